// The graphics console: text cells drawn through the graphics output protocol's Blt.
#include "firmware-core/console/graphics/graphics_console.h"

#include "firmware-core/console/console_driver.h"
#include "firmware-core/console/console_marks.h"
#include "firmware-core/console/graphics/glyphs.h"
#include "foundation/defer.h"
#include "foundation/memory/pool.h"
#include "foundation/services/started_table.h"
#include "foundation/status.h"
#include "tolv/boot_manager.h"
#include "tolv/pcd.h"
#include "uefi/console/graphics_output.h"
#include "uefi/console/simple_text.h"
#include "uefi/driver-model/driver_model.h"

namespace {
// Draws text on a display by turning characters into 8x16 blocks of pixels and sending them
// through the controller's graphics output. Start claims the display, measures and clears it, then
// publishes a text protocol whose calls get back to their GRAPHICS_CONSOLE from the This pointer.
// The text is held twice, as pixels and as cells in memory, and both must change together, since
// the cursor is drawn and removed by repainting from the cells. A mode change settles the grid and
// its origin before the clear that relies on them. Stop withdraws the console marks and the
// protocol before it frees anything.
constexpr INT32 DEFAULT_ATTRIBUTE = INT32(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
constexpr UINTN MAX_CONSOLES = 4;
constexpr UINTN CURSOR_ROWS = 2;  // the cursor underlines the bottom of its cell
// The same handle is offered for both roles; ConsoleMarksAdd decides which of them it gets, and
// the result is kept in Marked for Stop.
constexpr UINT8 ROLES = CONSOLE_ROLE_OUTPUT | CONSOLE_ROLE_ERROR;

struct TEXT_SIZE {
  UINTN Columns, Rows;
};
// The fixed modes; the whole screen comes after them.
constexpr TEXT_SIZE FIXED_MODES[] = {{80, 25}, {80, 50}, {100, 31}};
constexpr UINTN FIXED_MODE_COUNT = sizeof(FIXED_MODES) / sizeof(FIXED_MODES[0]);
// With three fixed modes this is 4, so mode numbers run from 0 to 3 and number 3 is the whole
// screen.
constexpr UINTN MODE_COUNT = FIXED_MODE_COUNT + 1;

// The firmware's sixteen colours.
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL PALETTE[16] = {
    {0x00, 0x00, 0x00, 0}, {0xAA, 0x00, 0x00, 0}, {0x00, 0xAA, 0x00, 0}, {0xAA, 0xAA, 0x00, 0},
    {0x00, 0x00, 0xAA, 0}, {0xAA, 0x00, 0xAA, 0}, {0x00, 0x55, 0xAA, 0}, {0xAA, 0xAA, 0xAA, 0},
    {0x55, 0x55, 0x55, 0}, {0xFF, 0x55, 0x55, 0}, {0x55, 0xFF, 0x55, 0}, {0xFF, 0xFF, 0x55, 0},
    {0x55, 0x55, 0xFF, 0}, {0xFF, 0x55, 0xFF, 0}, {0x55, 0xFF, 0xFF, 0}, {0xFF, 0xFF, 0xFF, 0},
};

// What a cell shows, kept so that it can be repainted without reading the screen back. The
// attribute holds the foreground in its low four bits and the background in the next three: 0x1F
// is colour 15 on colour 1.
struct CELL {
  CHAR16 Char;
  UINT8 Attribute;
};

// One started display. The structure is allocated zeroed, so Width and Height of 0 make the first
// ScreenFollow measure the screen.
struct GRAPHICS_CONSOLE {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  EFI_HANDLE Controller;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop;
  // The roles that ConsoleMarksAdd reported, handed back to ConsoleMarksRemove; 0 while the handle
  // has no marks.
  UINT8 Marked;
  UINTN Width, Height;  // the screen's pixels
  TEXT_SIZE Modes[MODE_COUNT];
  // The grid of the current mode and the pixel at which its top left cell starts. SetMode changes
  // the four together.
  UINTN Columns, Rows, OriginX, OriginY;
  bool CursorHidden;  // while a call draws
  CELL* Cells;        // Columns x Rows of the current mode, owned
  // Counts cells, not bytes. It may exceed Columns x Rows, since a smaller text mode or screen
  // keeps the larger buffer.
  UINTN CellRoom;     // cells that Cells holds: those of the whole screen
};

EFI_SYSTEM_TABLE* System;
EFI_BOOT_SERVICES* Services;
EFI_HANDLE BindingHandle;
// Supported, Start, Stop and the component name look a controller up here to tell whether this
// driver already runs on it.
STARTED_TABLE<GRAPHICS_CONSOLE, MAX_CONSOLES> Consoles;

// Works back from the embedded Protocol to the structure around it, so This must be the very
// interface that Start installed, not a copy of it.
GRAPHICS_CONSOLE* ConsoleOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) { return BASE_CR(This, GRAPHICS_CONSOLE, Protocol); }

GRAPHICS_CONSOLE* ConsoleOn(EFI_HANDLE Controller) { return Consoles.Of(Controller); }

// Products are compared in pixels. On an 800x600 screen 80x25 needs 640x400 and fits, 100x31 needs
// 800x496 and fits, but 80x50 needs 640x800 and does not.
bool Fits(const GRAPHICS_CONSOLE* Console, const TEXT_SIZE& Size) {
  return Size.Columns > 0 && Size.Rows > 0 && Size.Columns * GLYPH_WIDTH <= Console->Width &&
         Size.Rows * GLYPH_HEIGHT <= Console->Height;
}

// The screen as the graphics output has it now: a loader may have set another mode since the last look. Text
// modes are measured on it, and the cells have room for the whole screen.
EFI_STATUS ScreenFollow(GRAPHICS_CONSOLE* Console) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = Console->Gop->Mode->Info;
  if (!Info) return EFI_DEVICE_ERROR;
  // An unchanged size leaves the buffer and the measured mode alone, which makes it cheap to call
  // this at the start of each mode query or mode change.
  if (Info->HorizontalResolution == Console->Width && Info->VerticalResolution == Console->Height) return EFI_SUCCESS;
  // Division drops a partial cell at the edge: 1366x768 gives 170 columns, using 1360 pixels, and
  // 48 rows.
  const TEXT_SIZE Whole = {Info->HorizontalResolution / GLYPH_WIDTH, Info->VerticalResolution / GLYPH_HEIGHT};
  if (Whole.Columns * Whole.Rows > Console->CellRoom) {
    // The new buffer is obtained before the old one is freed, so running out of memory leaves the
    // console with its former cells and measurements.
    auto* Cells = static_cast<CELL*>(PoolAllocZeroed(Whole.Columns * Whole.Rows * sizeof(CELL)));
    if (!Cells) return EFI_OUT_OF_RESOURCES;
    if (Console->Cells) PoolFree(Console->Cells);
    Console->Cells = Cells;
    Console->CellRoom = Whole.Columns * Whole.Rows;
  }
  // The size is recorded after the allocation has succeeded. Recorded earlier, a failed call would
  // make the next one see an unchanged screen and return success without enough room.
  Console->Width = Info->HorizontalResolution;
  Console->Height = Info->VerticalResolution;
  Console->Modes[FIXED_MODE_COUNT] = Whole;
  return EFI_SUCCESS;
}

// ---- Drawing ----------------------------------------------------------------------------------------------------

const UINT8* GlyphFor(CHAR16 Char, bool* Known) {
  const UINT8* Glyph = ConsoleGlyphFind(Char);
  *Known = Glyph != nullptr;
  // A character without a glyph is shown as the replacement character, or as a question mark if
  // the font lacks that too. The result can still be null, which CellDraw paints as plain
  // background.
  if (!Glyph) Glyph = ConsoleGlyphFind(0xFFFD);
  if (!Glyph) Glyph = ConsoleGlyphFind(u'?');
  return Glyph;
}

// Paints one cell from its stored character and attribute. The caller must have updated Cells
// first, and Column and Row must lie inside the grid, because they index the array unchecked.
void CellDraw(GRAPHICS_CONSOLE* Console, UINTN Column, UINTN Row) {
  const CELL& Cell = Console->Cells[Row * Console->Columns + Column];
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fore = PALETTE[Cell.Attribute & 0x0F];
  // Three bits are enough for the background, so it comes from the first eight colours, while the
  // foreground may use all sixteen.
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL Back = PALETTE[(Cell.Attribute >> 4) & 0x07];
  bool Known;
  const UINT8* Glyph = GlyphFor(Cell.Char, &Known);
  // The underline is decided here for whichever cell is painted, so repainting a cell with
  // CursorHidden set is what erases the cursor.
  const bool Cursor = Console->Mode.CursorVisible && !Console->CursorHidden &&
                      UINTN(Console->Mode.CursorColumn) == Column && UINTN(Console->Mode.CursorRow) == Row;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixels[GLYPH_HEIGHT * GLYPH_WIDTH];
  for (UINTN Y = 0; Y < GLYPH_HEIGHT; ++Y) {
    const UINT8 Bits = Glyph ? Glyph[Y] : 0;
    // With 16 rows and a cursor of 2, rows 14 and 15 are filled with the foreground colour.
    const bool Underline = Cursor && Y >= GLYPH_HEIGHT - CURSOR_ROWS;
    for (UINTN X = 0; X < GLYPH_WIDTH; ++X)
      Pixels[Y * GLYPH_WIDTH + X] = (Underline || (Bits & (0x80 >> X))) ? Fore : Back;
  }
  Console->Gop->Blt(Console->Gop, Pixels, EfiBltBufferToVideo, 0, 0, Console->OriginX + Column * GLYPH_WIDTH,
                    Console->OriginY + Row * GLYPH_HEIGHT, GLYPH_WIDTH, GLYPH_HEIGHT, 0);
}

// Callers bracket a change with this: true repaints the old cell without the underline, then false
// paints it at the position that holds afterwards. The flag is set even when the cursor is
// invisible, so the pair must be completed on each path.
void CursorDraw(GRAPHICS_CONSOLE* Console, bool Hidden) {
  Console->CursorHidden = Hidden;
  if (Console->Mode.CursorVisible) CellDraw(Console, UINTN(Console->Mode.CursorColumn), UINTN(Console->Mode.CursorRow));
}

void Fill(GRAPHICS_CONSOLE* Console, UINTN X, UINTN Y, UINTN Width, UINTN Height, UINT8 Attribute) {
  // A video fill reads a single pixel from the buffer, so the address of one colour is enough.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour = PALETTE[(Attribute >> 4) & 0x07];
  Console->Gop->Blt(Console->Gop, &Colour, EfiBltVideoFill, 0, 0, X, Y, Width, Height, 0);
}

// The text moves up a row; the new last row is blank in the current attribute.
void Scroll(GRAPHICS_CONSOLE* Console) {
  const UINTN Columns = Console->Columns, Rows = Console->Rows;
  // The cursor must be hidden by now, or its underline would be copied up with the text.
  // OutputString sees to that before it handles the first character.
  Console->Gop->Blt(Console->Gop, nullptr, EfiBltVideoToVideo, Console->OriginX, Console->OriginY + GLYPH_HEIGHT,
                    Console->OriginX, Console->OriginY, Columns * GLYPH_WIDTH, (Rows - 1) * GLYPH_HEIGHT, 0);
  // Going upwards is what makes the overlapping move work: each entry is read from one row ahead
  // before that row is overwritten. For 80x25 this moves 1920 cells and leaves 1920 to 1999 to be
  // blanked.
  for (UINTN Index = 0; Index < Columns * (Rows - 1); ++Index) Console->Cells[Index] = Console->Cells[Index + Columns];
  const UINT8 Attribute = UINT8(Console->Mode.Attribute);
  for (UINTN Index = Columns * (Rows - 1); Index < Columns * Rows; ++Index) Console->Cells[Index] = {u' ', Attribute};
  Fill(Console, Console->OriginX, Console->OriginY + (Rows - 1) * GLYPH_HEIGHT, Columns * GLYPH_WIDTH, GLYPH_HEIGHT,
       Attribute);
}

// Moves down and leaves the column as it is, so text needs a carriage return as well to begin at
// the left edge. On the last row the cursor stays and the text moves instead.
void LineFeed(GRAPHICS_CONSOLE* Console) {
  if (Console->Mode.CursorRow < INT32(Console->Rows) - 1) {
    ++Console->Mode.CursorRow;
  } else {
    Scroll(Console);
  }
}

// ---- Simple text output -----------------------------------------------------------------------------------------

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  if (!This || !String) return EFI_INVALID_PARAMETER;
  GRAPHICS_CONSOLE* Console = ConsoleOf(This);
  auto& Mode = Console->Mode;
  // Hidden for the whole string, so that the underline is not painted and erased again for each
  // character.
  CursorDraw(Console, true);
  bool Unknown = false;
  for (; *String; ++String) {
    const CHAR16 Char = *String;
    if (Char == CHAR_CARRIAGE_RETURN) {
      Mode.CursorColumn = 0;
    } else if (Char == CHAR_LINEFEED) {
      LineFeed(Console);
    } else if (Char == CHAR_BACKSPACE) {
      // Steps back without erasing, and stops at column 0 rather than going to the row above.
      if (Mode.CursorColumn > 0) --Mode.CursorColumn;
    } else if (Char >= 0x20 && Char != 0x7F) {
      bool Known;
      GlyphFor(Char, &Known);
      // Remembered across the string: one missing glyph does not stop the output, it changes the
      // final status to a warning.
      Unknown |= !Known;
      // Cursor row and column stay inside the grid between characters, which keeps this index in
      // range. In 80x25 the last cell is 24 * 80 + 79 = 1999.
      Console->Cells[UINTN(Mode.CursorRow) * Console->Columns + UINTN(Mode.CursorColumn)] = {Char,
                                                                                             UINT8(Mode.Attribute)};
      CellDraw(Console, UINTN(Mode.CursorColumn), UINTN(Mode.CursorRow));
      // Past the last column the text goes on at the start of the next row, scrolling only from the last.
      if (++Mode.CursorColumn >= INT32(Console->Columns)) {
        Mode.CursorColumn = 0;
        LineFeed(Console);
      }
    }
  }
  CursorDraw(Console, false);
  return Unknown ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  if (!This || !String) return EFI_INVALID_PARAMETER;
  for (; *String; ++String) {
    // Characters below 0x20 pass without a glyph, since OutputString does not draw them.
    if (*String >= 0x20 && !ConsoleGlyphFind(*String)) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns, UINTN* Rows) {
  if (!This || !Columns || !Rows) return EFI_INVALID_PARAMETER;
  GRAPHICS_CONSOLE* Console = ConsoleOf(This);
  TRY(ScreenFollow(Console));
  // Mode numbers stay fixed even where a mode does not fit: on 800x600 mode 1 is refused while
  // modes 2 and 3 remain usable. Callers have to query each number below MaxMode.
  if (ModeNumber >= MODE_COUNT || !Fits(Console, Console->Modes[ModeNumber])) return EFI_UNSUPPORTED;
  *Columns = Console->Modes[ModeNumber].Columns;
  *Rows = Console->Modes[ModeNumber].Rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  if (!This) return EFI_INVALID_PARAMETER;
  GRAPHICS_CONSOLE* Console = ConsoleOf(This);
  const UINT8 Attribute = UINT8(Console->Mode.Attribute);
  // The cells are reset along with the pixels; otherwise a later cursor move would repaint the old
  // character from memory.
  for (UINTN Index = 0; Index < Console->Columns * Console->Rows; ++Index) Console->Cells[Index] = {u' ', Attribute};
  const UINTN Right = Console->OriginX + Console->Columns * GLYPH_WIDTH;
  const UINTN Bottom = Console->OriginY + Console->Rows * GLYPH_HEIGHT;
  Fill(Console, Console->OriginX, Console->OriginY, Console->Columns * GLYPH_WIDTH, Console->Rows * GLYPH_HEIGHT,
       Attribute);
  // A clear screen also blanks the border, where a progress bar or a logo may still stand.
  if (Console->OriginY > 0) Fill(Console, 0, 0, Console->Width, Console->OriginY, 0);
  // The border is filled in black whatever the attribute is. For 80x25 on 800x600 the text starts
  // at 80,100 and ends at 720,500, leaving strips of 800x100 above and below and of 80x400 at the
  // sides.
  if (Bottom < Console->Height) Fill(Console, 0, Bottom, Console->Width, Console->Height - Bottom, 0);
  if (Console->OriginX > 0) Fill(Console, 0, Console->OriginY, Console->OriginX, Bottom - Console->OriginY, 0);
  if (Right < Console->Width)
    Fill(Console, Right, Console->OriginY, Console->Width - Right, Bottom - Console->OriginY, 0);
  // No hiding is needed before this move, because the fill has already painted over the old
  // underline.
  Console->Mode.CursorColumn = Console->Mode.CursorRow = 0;
  CursorDraw(Console, false);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber) {
  if (!This) return EFI_INVALID_PARAMETER;
  GRAPHICS_CONSOLE* Console = ConsoleOf(This);
  // Measured again first, so that the fit and the centring below use the screen's present size.
  TRY(ScreenFollow(Console));
  if (ModeNumber >= MODE_COUNT || !Fits(Console, Console->Modes[ModeNumber])) return EFI_UNSUPPORTED;
  Console->Mode.Mode = INT32(ModeNumber);
  Console->Columns = Console->Modes[ModeNumber].Columns;
  Console->Rows = Console->Modes[ModeNumber].Rows;
  // Centres the grid. On 1024x768, 80x25 covers 640x400, so the origin is 192,184. The subtraction
  // cannot wrap, because Fits has just held.
  Console->OriginX = (Console->Width - Console->Columns * GLYPH_WIDTH) / 2;
  Console->OriginY = (Console->Height - Console->Rows * GLYPH_HEIGHT) / 2;
  // The clear is necessary: cells are addressed by Row * Columns + Column, so a new column count
  // makes the old contents meaningless.
  return ClearScreen(This);
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
  if (!This) return EFI_INVALID_PARAMETER;
  // Seven bits cover four of foreground and three of background; a higher value would ask for a
  // background that the drawing masks off.
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  // Affects text written and areas cleared from now on. Cells already on the screen keep the
  // attribute they were stored with.
  ConsoleOf(This)->Mode.Attribute = INT32(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
  if (!This) return EFI_INVALID_PARAMETER;
  GRAPHICS_CONSOLE* Console = ConsoleOf(This);
  // Refused before anything changes, which upholds the range that OutputString and CellDraw index
  // with.
  if (Column >= Console->Columns || Row >= Console->Rows) return EFI_UNSUPPORTED;
  CursorDraw(Console, true);
  Console->Mode.CursorColumn = INT32(Column);
  Console->Mode.CursorRow = INT32(Row);
  CursorDraw(Console, false);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  if (!This) return EFI_INVALID_PARAMETER;
  GRAPHICS_CONSOLE* Console = ConsoleOf(This);
  // Drawn with the old visibility, so a cursor that is being switched off is erased here;
  // afterwards the second call would paint nothing.
  CursorDraw(Console, true);
  Console->Mode.CursorVisible = Visible ? TRUE : FALSE;
  CursorDraw(Console, false);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN) {
  if (!This) return EFI_INVALID_PARAMETER;
  GRAPHICS_CONSOLE* Console = ConsoleOf(This);
  // Set before SetMode, whose clear fills the screen with the current attribute and then draws the
  // cursor if it is visible.
  Console->Mode.Attribute = DEFAULT_ATTRIBUTE;
  Console->Mode.CursorVisible = TRUE;
  return SetMode(This, 0);
}

// ---- Driver binding ---------------------------------------------------------------------------------------------

// A handle that already speaks text is not a display to start on: the console splitter's console-out handle
// carries the graphics output of the display it joined, and a start there would blank the screen (and the
// boot logo on it) before failing to install a second text output.
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  // Has to come before the text check, because a display that this driver runs on carries text
  // output too and would be reported as another's.
  if (ConsoleOn(Controller)) return EFI_SUCCESS;
  void* Text;
  if (!EFI_ERROR(Services->HandleProtocol(Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Text)))
    return EFI_ALREADY_STARTED;
  void* Gop;
  // Opening by driver is a trial: it fails if the protocol is absent or another driver holds it.
  // The close gives it straight back, since Supported must leave no claim behind.
  TRY(Services->OpenProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Gop, BindingHandle, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER));
  Services->CloseProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, BindingHandle, Controller);
  return EFI_SUCCESS;
}

// The display starts in the resolution that the platform's tokens name, when it has a mode of that size: the
// platform settings put the user's choice there, and the boot manager its boot and setup resolutions.
void UsePreferredMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop) {
  void* Interface = nullptr;
  if (EFI_ERROR(Services->LocateProtocol(&PCD_TOKEN_PROTOCOL_GUID, nullptr, &Interface)) || !Interface) return;
  auto* Tokens = static_cast<PCD_TOKEN_PROTOCOL*>(Interface);
  const UINT32 Width = Tokens->Get32(VIDEO_WIDTH_PCD_TOKEN);
  const UINT32 Height = Tokens->Get32(VIDEO_HEIGHT_PCD_TOKEN);
  // A zero in either token means no preference, and the display keeps its mode.
  if (Width == 0 || Height == 0) return;
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Current = Gop->Mode->Info;
  // Setting a mode clears the display, so one that is already of the wanted size is left alone.
  if (Gop->Mode->Mode < Gop->Mode->MaxMode && Current && Current->HorizontalResolution == Width &&
      Current->VerticalResolution == Height)
    return;
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; ++Mode) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
    if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &Size, &Info)) || !Info) continue;
    const bool Wanted = Info->HorizontalResolution == Width && Info->VerticalResolution == Height;
    // QueryMode allocates Info for its caller. The comparison is made before this because Info
    // cannot be read afterwards.
    Services->FreePool(Info);
    // If setting fails, the search goes on, as a later mode may have the same size in another
    // pixel format.
    if (Wanted && !EFI_ERROR(Gop->SetMode(Gop, Mode))) return;
  }
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  TRY(Supported(This, Controller, Remaining));
  if (ConsoleOn(Controller)) return EFI_SUCCESS;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop;
  TRY(Services->OpenProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, reinterpret_cast<void**>(&Gop),
                             BindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  // These guards run in reverse order on an early return, so each failure below undoes just what
  // had been done up to it.
  Defer CloseGop(
      [&] { Services->CloseProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, BindingHandle, Controller); });
  if (!Gop->Mode || Gop->Mode->MaxMode == 0) return EFI_UNSUPPORTED;
  UsePreferredMode(Gop);
  // A mode number out of range or missing information means that no mode is set yet; mode 0 is
  // then set so that there is a size to measure.
  if (Gop->Mode->Mode >= Gop->Mode->MaxMode || !Gop->Mode->Info) TRY(Gop->SetMode(Gop, 0));

  PoolPtr<GRAPHICS_CONSOLE> Console(static_cast<GRAPHICS_CONSOLE*>(PoolAllocZeroed(sizeof(GRAPHICS_CONSOLE))));
  if (!Console) return EFI_OUT_OF_RESOURCES;
  Console->Controller = Controller;
  Console->Gop = Gop;
  for (UINTN Index = 0; Index < FIXED_MODE_COUNT; ++Index) Console->Modes[Index] = FIXED_MODES[Index];
  Defer FreeCells([&] {
    if (Console->Cells) PoolFree(Console->Cells);
  });
  TRY(ScreenFollow(Console.Get()));
  // Reset selects mode 0, so a screen smaller than 640x400 cannot be started.
  if (!Fits(Console.Get(), Console->Modes[0])) return EFI_UNSUPPORTED;
  Console->Protocol = {.Reset = Reset,
                       .OutputString = OutputString,
                       .TestString = TestString,
                       .QueryMode = QueryMode,
                       .SetMode = SetMode,
                       .SetAttribute = SetAttribute,
                       .ClearScreen = ClearScreen,
                       .SetCursorPosition = SetCursorPosition,
                       .EnableCursor = EnableCursor,
                       .Mode = &Console->Mode};
  Console->Mode = {.MaxMode = INT32(MODE_COUNT),
                   .Mode = 0,
                   .Attribute = DEFAULT_ATTRIBUTE,
                   .CursorColumn = 0,
                   .CursorRow = 0,
                   .CursorVisible = TRUE};
  // Run before the protocol is published, so that the grid, the origin and the cells are ready for
  // the first caller.
  TRY(Reset(&Console->Protocol, FALSE));
  TRY(Consoles.Add(Console.Get()));
  Defer Forget([&] { Consoles.Forget(Console.Get()); });
  TRY(Services->InstallMultipleProtocolInterfaces(&Console->Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                  &Console->Protocol, nullptr));
  // From here on the start has succeeded, and the structure, its cells and the open graphics
  // output belong to the running console until Stop.
  Forget.Dismiss();
  FreeCells.Dismiss();
  CloseGop.Dismiss();
  GRAPHICS_CONSOLE* Started = Console.Release();
  void* Path = nullptr;
  Services->HandleProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path);
  // Marking follows the installation, so the handle already offers text output when it joins.
  // Without a device path there is nothing to compare with the variables, and Marked stays 0.
  if (Path) Started->Marked = ConsoleMarksAdd(System, Controller, static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path), ROLES);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
  GRAPHICS_CONSOLE* Console = ConsoleOn(Controller);
  if (!Console) return EFI_DEVICE_ERROR;
  // The splitter has to let go of the handle first, because the uninstall below is refused while a
  // user still holds the protocol.
  ConsoleMarksRemove(Services, Controller, Console->Marked);
  Console->Marked = 0;
  if (EFI_ERROR(Services->UninstallMultipleProtocolInterfaces(Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                              &Console->Protocol, nullptr))) {
    void* Path = nullptr;
    Services->HandleProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path);
    // The console goes on running after a refused uninstall, so it is marked again and its new
    // roles are recorded for the next Stop.
    if (Path)
      Console->Marked = ConsoleMarksAdd(System, Controller, static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path), ROLES);
    return EFI_DEVICE_ERROR;
  }
  Services->CloseProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, BindingHandle, Controller);
  // Taken out of the table before the memory is freed, so that no lookup can return a dangling
  // console.
  Consoles.Forget(Console);
  PoolFree(Console->Cells);
  PoolFree(Console);
  return EFI_SUCCESS;
}

// ---- Component name -----------------------------------------------------------------------------------------

const CHAR16* ControllerNameOf(EFI_HANDLE Controller, EFI_HANDLE Child) {
  // The driver makes no child handles, so a question about a child gets no name.
  return !Child && ConsoleOn(Controller) ? u"Graphics Console" : nullptr;
}

CONSOLE_DRIVER Driver = {.Binding = {.Supported = Supported, .Start = Start, .Stop = Stop},
                         .DriverName = u"Graphics Console Driver",
                         .ControllerName = ControllerNameOf};
}  // namespace

EFI_STATUS GraphicsConsoleDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  System = SystemTable;
  Services = SystemTable->BootServices;
  Consoles.Clear();
  TRY(ConsoleDriverInstall(Services, ImageHandle, &Driver));
  // The agent handle for opening and closing the graphics output. A close must name the same agent
  // as its open, so the handle is kept for the driver's lifetime.
  BindingHandle = Driver.Binding.DriverBindingHandle;
  return EFI_SUCCESS;
}
