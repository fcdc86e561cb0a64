// The console on COM1: UCS-2 text out as UTF-8 with VT100 escapes for colour, cursor and clearing; the
// terminal's bytes in as keys.
#include "firmware-core/boards/qemu/serial_console.h"

#include "firmware-core/boards/board.h"
#include "firmware-core/boards/qemu/serial_port.h"
#include "firmware-core/console/console_keys.h"
#include "foundation/status.h"
#include "uefi/device_path.h"

namespace {
// Presents the serial line as the firmware's text output and text input protocols. Output calls
// send characters or escape sequences and update OutputMode in step, because the terminal is never
// asked where its cursor is. Input calls draw on ByteNext, which empties Pending before it polls
// the UART, so a byte taken early by the wait event or by a failed escape match can still become a
// key. SerialConsoleInputOpen has to run before anyone waits for a key, as it creates the event
// and stores the boot services its handler uses.
constexpr INT32 DEFAULT_ATTRIBUTE = INT32(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
// How long the rest of an escape sequence may take to arrive after its ESC.
constexpr UINTN ESCAPE_WAIT_MICROSECONDS = 2000;
constexpr UINTN ESCAPE_WAIT_STEPS = 20;

// The terminal's colour numbers for the firmware's eight base colours.
constexpr UINT8 ANSI_COLOURS[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Packed because a device path is walked by adding each node's length to its address: padding
// between members would put the next node where no reader looks.
struct __attribute__((packed)) CONSOLE_DEVICE_PATH {
  ACPI_HID_DEVICE_PATH Acpi;
  UART_DEVICE_PATH Uart;
  VENDOR_DEVICE_PATH Terminal;
  EFI_DEVICE_PATH_PROTOCOL End;
};

// The product number goes in the upper half, above the fixed vendor half: 0x0501 gives 0x050141D0.
constexpr UINT32 EISA_PNP_ID(UINT32 Product) { return (Product << 16) | 0x41D0; }

const CONSOLE_DEVICE_PATH DEVICE_PATH = {
    .Acpi = {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, EISA_PNP_ID(0x0501), 0},
    .Uart = {{MESSAGING_DEVICE_PATH, MSG_UART_DP, {sizeof(UART_DEVICE_PATH), 0}}, 0, 115200, 8, 1, 1},
    .Terminal = {{MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, EFI_VT_UTF8_GUID},
    .End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

// Callers read this through Output.Mode, so each function that moves the cursor or changes the
// colour must update it as well as send the escape.
SIMPLE_TEXT_OUTPUT_MODE OutputMode = {
    .MaxMode = 1, .Mode = 0, .Attribute = DEFAULT_ATTRIBUTE, .CursorColumn = 0, .CursorRow = 0, .CursorVisible = TRUE};

void Send(const CHAR8* Text) { SerialPortWriteText(Text); }

void SendNumber(UINTN Value) {
  // Twenty digits hold the largest 64-bit value, and the last element stays zero as the
  // terminator. Digits are filled from the end: 115 puts '5', '1', '1' at 19, 18 and 17, and
  // sending starts at 17. The do loop makes zero come out as "0".
  CHAR8 Digits[21] = {};
  UINTN At = sizeof(Digits) - 1;
  do {
    Digits[--At] = CHAR8('0' + Value % 10);
    Value /= 10;
  } while (Value);
  Send(Digits + At);
}

// Three bytes are enough because callers pass a single UCS-2 unit, at most 0xFFFF. For example
// 0x2500 becomes E2 94 80. The buffer has no terminator, so it is sent with a count.
void SendUtf8(UINT32 Code) {
  UINT8 Bytes[3];
  UINTN Count;
  if (Code < 0x80) {
    Bytes[0] = UINT8(Code), Count = 1;
  } else if (Code < 0x800) {
    Bytes[0] = UINT8(0xC0 | Code >> 6), Bytes[1] = UINT8(0x80 | (Code & 0x3F)), Count = 2;
  } else {
    Bytes[0] = UINT8(0xE0 | Code >> 12), Bytes[1] = UINT8(0x80 | ((Code >> 6) & 0x3F));
    Bytes[2] = UINT8(0x80 | (Code & 0x3F)), Count = 3;
  }
  SerialPortWrite(Bytes, Count);
}

// Each sequence starts with 0, which clears an earlier bold. Light gray on black (0x07) gives
// "0;37;40"; attribute 0x0E has the bright bit and base colour 6, which maps to 3, so it gives
// "0;1;33;40".
void SendAttribute(UINTN Attribute) {
  Send("\x1b[0;");
  if (Attribute & EFI_BRIGHT) Send("1;");
  SendNumber(30 + ANSI_COLOURS[Attribute & 7]);
  Send(";");
  SendNumber(40 + ANSI_COLOURS[(Attribute >> 4) & 7]);
  Send("m");
}

// The terminal counts from one and takes the row first: column 0, row 0 is sent as "1;1".
void SendCursor(UINTN Column, UINTN Row) {
  Send("\x1b[");
  SendNumber(Row + 1);
  Send(";");
  SendNumber(Column + 1);
  Send("H");
}

// Follows the terminal's line wrap without sending anything: after column 79 the column is 0 on
// the next row. On the last row the row number stays, since the screen scrolls instead.
void Advance() {
  if (++OutputMode.CursorColumn >= INT32(SERIAL_CONSOLE_COLUMNS)) {
    OutputMode.CursorColumn = 0;
    if (OutputMode.CursorRow < INT32(SERIAL_CONSOLE_ROWS) - 1) ++OutputMode.CursorRow;
  }
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* String) {
  if (!String) return EFI_INVALID_PARAMETER;
  for (; *String; ++String) {
    const CHAR16 Char = *String;
    switch (Char) {
      case CHAR_CARRIAGE_RETURN:
        Send("\r");
        OutputMode.CursorColumn = 0;
        break;
      case CHAR_LINEFEED:
        Send("\n");
        // A line feed moves down only; the column is kept, so text needs a carriage return as well
        // to begin at the left.
        if (OutputMode.CursorRow < INT32(SERIAL_CONSOLE_ROWS) - 1) ++OutputMode.CursorRow;
        break;
      case CHAR_BACKSPACE:
        // At column 0 nothing is sent, which keeps the tracked column from going negative.
        if (OutputMode.CursorColumn > 0) {
          Send("\b");
          --OutputMode.CursorColumn;
        }
        break;
      default:
        // A lone surrogate cannot be shown; it becomes the replacement character.
        SendUtf8(Char >= 0xD800 && Char <= 0xDFFF ? 0xFFFD : Char);
        Advance();
        break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* String) {
  if (!String) return EFI_INVALID_PARAMETER;
  for (; *String; ++String) {
    // These are the characters that OutputString would replace, so the caller learns beforehand
    // that the text will not show as written.
    if (*String >= 0xD800 && *String <= 0xDFFF) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN ModeNumber, UINTN* Columns, UINTN* Rows) {
  if (!Columns || !Rows) return EFI_INVALID_PARAMETER;
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  *Columns = SERIAL_CONSOLE_COLUMNS;
  *Rows = SERIAL_CONSOLE_ROWS;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) {
  // The colours go first, so that a terminal which erases with its current background uses the
  // console's.
  SendAttribute(UINTN(OutputMode.Attribute));
  Send("\x1b[2J\x1b[H");
  OutputMode.CursorColumn = OutputMode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber) {
  // With a single mode there is nothing to switch; setting it amounts to clearing the screen.
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  OutputMode.Mode = 0;
  return ClearScreen(This);
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Attribute) {
  // Four bits of foreground and three of background make 0x7F the highest attribute; a refused
  // value changes neither the terminal nor OutputMode.
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  OutputMode.Attribute = INT32(Attribute);
  SendAttribute(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Column, UINTN Row) {
  if (Column >= SERIAL_CONSOLE_COLUMNS || Row >= SERIAL_CONSOLE_ROWS) return EFI_UNSUPPORTED;
  SendCursor(Column, Row);
  OutputMode.CursorColumn = INT32(Column);
  OutputMode.CursorRow = INT32(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN Visible) {
  Send(Visible ? "\x1b[?25h" : "\x1b[?25l");
  OutputMode.CursorVisible = Visible ? TRUE : FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutputReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN) {
  // Set before ClearScreen, which sends whatever attribute is stored here.
  OutputMode.Attribute = DEFAULT_ATTRIBUTE;
  EnableCursor(This, TRUE);
  return ClearScreen(This);
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Output = {
    .Reset = OutputReset,
    .OutputString = OutputString,
    .TestString = TestString,
    .QueryMode = QueryMode,
    .SetMode = SetMode,
    .SetAttribute = SetAttribute,
    .ClearScreen = ClearScreen,
    .SetCursorPosition = SetCursorPosition,
    .EnableCursor = EnableCursor,
    .Mode = &OutputMode,
};

// ---- Input ------------------------------------------------------------------------------------------------

// Bytes read from the UART but not yet turned into a key.
UINT8 Pending[8];
// The valid bytes are Pending[0] up to this count, oldest first.
UINTN PendingCount;

bool ByteNext(UINT8* Byte, bool Wait) {
  if (PendingCount > 0) {
    *Byte = Pending[0];
    for (UINTN Index = 1; Index < PendingCount; ++Index) Pending[Index - 1] = Pending[Index];
    --PendingCount;
    return true;
  }
  // Without Wait the UART is polled once. With it there are up to 21 polls with 20 stalls of 100
  // microseconds between them, 2000 in all, for each byte asked for.
  for (UINTN Step = 0;; ++Step) {
    if (SerialPortRead(Byte)) return true;
    if (!Wait || Step == ESCAPE_WAIT_STEPS) return false;
    BoardStall(ESCAPE_WAIT_MICROSECONDS / ESCAPE_WAIT_STEPS);
  }
}

// Bytes beyond the eight that Pending holds are dropped.
void PendingPush(const UINT8* Bytes, UINTN Count) {
  for (UINTN Index = 0; Index < Count && PendingCount < sizeof(Pending); ++Index)
    Pending[PendingCount++] = Bytes[Index];
}

// After an ESC: a known sequence is its key; anything else is ESC itself, and the bytes after it stay pending.
EFI_INPUT_KEY EscapeRead() {
  UINT8 Sequence[6];
  UINTN Length = 0;
  // Ends on a known key, on a mismatch, after six bytes, or when no byte comes in time. A lone Esc
  // press takes the last way with Length 0, so nothing is pushed back.
  while (Length < sizeof(Sequence) && ByteNext(&Sequence[Length], true)) {
    ++Length;
    UINT16 ScanCode;
    const TERMINAL_MATCH Match = TerminalSequenceMatch(Sequence, Length, &ScanCode);
    if (Match == TERMINAL_MATCH::KEY) return {ScanCode, CHAR_NULL};
    if (Match == TERMINAL_MATCH::NONE) break;
  }
  PendingPush(Sequence, Length);
  return {SCAN_ESC, CHAR_NULL};
}

// UTF-8 from the terminal; a malformed sequence gives the replacement character.
CHAR16 Utf8Read(UINT8 Lead) {
  const UINTN Extra = Lead >= 0xF0 ? 3 : Lead >= 0xE0 ? 2 : Lead >= 0xC0 ? 1 : 0;
  if (Extra == 0) return 0xFFFD;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
  // bytes. E2 94 80 starts with 2, becomes 0x94, then 0x2500.
  UINT32 Code = Lead & (0x3F >> Extra);
  for (UINTN Index = 0; Index < Extra; ++Index) {
    UINT8 Next;
    if (!ByteNext(&Next, true) || (Next & 0xC0) != 0x80) return 0xFFFD;
    Code = Code << 6 | (Next & 0x3F);
  }
  // A key carries one UCS-2 unit, so characters beyond 0xFFFF cannot be delivered.
  return Code > 0xFFFF ? 0xFFFD : CHAR16(Code);
}

EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
  if (!Key) return EFI_INVALID_PARAMETER;
  UINT8 Byte;
  // Only the first byte is taken without waiting; once an ESC or a UTF-8 lead byte has been read,
  // the helpers may stall for the rest.
  if (!ByteNext(&Byte, false)) return EFI_NOT_READY;
  if (Byte == 0x1B) {
    *Key = EscapeRead();
  } else if (Byte == 0x7F) {
    *Key = {SCAN_NULL, CHAR_BACKSPACE};
  } else if (Byte >= 0x80) {
    *Key = {SCAN_NULL, Utf8Read(Byte)};
  } else {
    *Key = {SCAN_NULL, CHAR16(Byte)};
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InputReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) {
  // Both sources are emptied, otherwise keys typed before the reset would still be delivered.
  PendingCount = 0;
  UINT8 Byte;
  while (SerialPortRead(&Byte)) {
  }
  return EFI_SUCCESS;
}

EFI_SIMPLE_TEXT_INPUT_PROTOCOL Input = {.Reset = InputReset, .ReadKeyStroke = ReadKeyStroke, .WaitForKey = nullptr};
EFI_BOOT_SERVICES* Services;

// Runs when a caller waits for a key: the event is signalled once a byte is there.
void EFIAPI WaitForKeyNotify(EFI_EVENT Event, void*) {
  UINT8 Byte;
  if (PendingCount > 0) {
    Services->SignalEvent(Event);
  } else if (SerialPortRead(&Byte)) {
    // Polling removes the byte from the UART, so it is kept for the ReadKeyStroke that follows the
    // signal.
    PendingPush(&Byte, 1);
    Services->SignalEvent(Event);
  }
}
}  // namespace

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* SerialConsoleOutput() { return &Output; }

EFI_STATUS SerialConsoleInputOpen(EFI_BOOT_SERVICES* BootServices, EFI_SIMPLE_TEXT_INPUT_PROTOCOL** Opened) {
  // Stored before the event exists, because WaitForKeyNotify signals through it.
  Services = BootServices;
  // The event is created once; later calls hand out the same Input with the same event.
  if (!Input.WaitForKey) {
    TRY(BootServices->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, nullptr, &Input.WaitForKey));
  }
  *Opened = &Input;
  return EFI_SUCCESS;
}

const void* SerialConsoleDevicePath() { return &DEVICE_PATH; }
