// The display library: colours, printing at a position, the page around the statements (frame, title, banner,
// footer with key help and hot-key help), status marks, the dialog box and the exit policy.
#include <iterator>

#include "display_library_strings.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "painter.h"
#include "tolv/setup_pages.h"

namespace {

inline constexpr EFI_GUID PAINTER_LIB_PACKAGE_GUID = {
    0x99fdc8fd, 0x849b, 0x4eba, {0xad, 0x13, 0xfb, 0x96, 0x99, 0xc9, 0x0a, 0x4d}};
// The GUID of the system's own extension opcodes (labels, banner lines, form-set class).
inline constexpr EFI_GUID EXTENSION_OPCODE_GUID = {
    0x0f0b1735, 0x87a0, 0x4193, {0xb2, 0x66, 0x53, 0x8c, 0x38, 0xaf, 0x48, 0xce}};

// Build-time colour bytes of this build.
constexpr UINT8 HIGHLIGHT_FOREGROUND = 0x07;
constexpr UINT8 HIGHLIGHT_BACKGROUND = 0x00;
constexpr UINT8 FIELD_FOREGROUND = 0x00;
constexpr UINT8 SUBTITLE_FOREGROUND = 0x01;

constexpr UINT16 CLASS_ORDINARY = 1;
constexpr UINT16 CLASS_FRONT_PAGE = 2;
constexpr UINTN BLANK_COUNT = 1000;
constexpr UINTN BANNER_ENTRIES = 6 * 3;
constexpr UINTN WORK_CHARS = 0x8000;  // 64 KB

EFI_SCREEN_DESCRIPTOR Screen;
UINTN FooterHeight;
UINT16 FormSetClass = CLASS_ORDINARY;
UINT16* Banner;
BOOLEAN FullRedraw = TRUE;
EFI_HII_HANDLE LibHiiHandle;
CHAR16* LibStrings[STR_SAVE_PROMPT + 1];
CHAR16* Blanks;
CHAR16 WorkText[WORK_CHARS];
CHAR16 WorkSegment[WORK_CHARS];
const CHAR16 FALLBACK[] = u"!";

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out() { return LibSystemTable->ConOut; }

const CHAR16* LibText(EFI_STRING_ID Id) {
  return Id < std::size(LibStrings) && LibStrings[Id] != nullptr ? LibStrings[Id] : FALLBACK;
}

void ScreenFromConsole() {
  UINTN Columns = 80, Rows = 25;
  if (Out() != nullptr && Out()->Mode != nullptr) Out()->QueryMode(Out(), UINTN(Out()->Mode->Mode), &Columns, &Rows);
  Screen = {0, Columns, 0, Rows};
}

BOOLEAN GuidAt(const EFI_IFR_OP_HEADER* Op, UINTN Offset, const EFI_GUID& Guid) {
  if (OpLength(Op) < Offset + sizeof(EFI_GUID)) return FALSE;
  return MemCompare(reinterpret_cast<const UINT8*>(Op) + Offset, &Guid, sizeof(EFI_GUID)) == 0;
}

void ScanClassOpcode(const EFI_IFR_OP_HEADER* Op) {
  if (Op == nullptr) return;
  if (Op->OpCode == EFI_IFR_FORM_SET_OP) {
    if (GuidAt(Op, 2, FRONT_PAGE_FORMS_GUID)) FormSetClass = CLASS_FRONT_PAGE;
    const UINTN Classes = OpU8(Op, 22) & 0x3;
    for (UINTN I = 0; I < Classes; I++) {
      if (GuidAt(Op, 23 + I * sizeof(EFI_GUID), FRONT_PAGE_FORMS_GUID)) FormSetClass = CLASS_FRONT_PAGE;
    }
    return;
  }
  if (Op->OpCode != EFI_IFR_GUID_OP || !GuidAt(Op, 2, EXTENSION_OPCODE_GUID) || OpLength(Op) < 19) return;
  const UINT8 Type = OpU8(Op, 18);
  if (Type == 1 && FormSetClass == CLASS_FRONT_PAGE && OpLength(Op) >= 24) {
    const UINT16 Line = OpU16(Op, 21);
    const UINT8 Alignment = OpU8(Op, 23);
    if (Line < 6 && Alignment < 3) {
      if (Banner == nullptr) Banner = static_cast<UINT16*>(PoolAllocZeroed(BANNER_ENTRIES * sizeof(UINT16)));
      if (Banner != nullptr) Banner[Line * 3 + Alignment] = OpU16(Op, 19);
    }
  } else if (Type == 4 && OpLength(Op) >= 21 && OpU16(Op, 19) == CLASS_FRONT_PAGE) {
    FormSetClass = CLASS_FRONT_PAGE;
  }
}

void ScanFormSetOpcodes(PAINTER_FORM* Form) {
  for (auto* Link = Form->StatementListOSF.ForwardLink; Link != nullptr && Link != &Form->StatementListOSF;
       Link = Link->ForwardLink) {
    ScanClassOpcode(StatementOf(Link)->OpCode);
  }
  for (auto* Link = Form->StatementListHead.ForwardLink; Link != nullptr && Link != &Form->StatementListHead;
       Link = Link->ForwardLink) {
    PAINTER_STATEMENT* Statement = StatementOf(Link);
    ScanClassOpcode(Statement->OpCode);
    for (auto* Nested = Statement->NestedStatements.ForwardLink;
         Nested != nullptr && Nested != &Statement->NestedStatements; Nested = Nested->ForwardLink) {
      ScanClassOpcode(StatementOf(Nested)->OpCode);
    }
  }
}

void DrawBanner(PAINTER_FORM* Form) {
  PainterClearRect(Screen.LeftColumn, Screen.RightColumn, Screen.TopRow, Screen.TopRow + 5, 0x71);
  if (Banner == nullptr) return;
  const UINTN Width = Screen.RightColumn - Screen.LeftColumn;
  for (UINTN Line = 0; Line < 6; Line++) {
    for (UINTN Alignment = 0; Alignment < 3; Alignment++) {
      const UINT16 Id = Banner[Line * 3 + Alignment];
      if (Id == 0) continue;
      CHAR16* Text = PainterGetString(Id, Form->HiiHandle);
      const UINTN Column = Alignment == 0   ? Screen.LeftColumn + 1
                           : Alignment == 1 ? Screen.LeftColumn + Width / 3
                                            : Screen.LeftColumn + 2 * Width / 3;
      PainterPrintAtWithWidth(Column, Screen.TopRow + Line, Text, 0);
      PoolFree(Text);
    }
  }
}

void DrawHorizontal(UINTN Row, CHAR16 Left, CHAR16 Right) {
  const UINTN Run = Screen.RightColumn - Screen.LeftColumn - 2;
  PainterPrintCharAt(Screen.LeftColumn, Row, Left);
  for (UINTN I = 0; I < Run; I++) PainterPrintCharAt(PAINTER_CURRENT_POSITION, Row, BOXDRAW_HORIZONTAL);
  PainterPrintCharAt(Screen.RightColumn - 1, Row, Right);
}

void DrawSides(UINTN Row) {
  PainterPrintCharAt(Screen.LeftColumn, Row, BOXDRAW_VERTICAL);
  PainterPrintCharAt(Screen.RightColumn - 1, Row, BOXDRAW_VERTICAL);
}

void DrawFrameAndTitle(PAINTER_FORM* Form) {
  const UINTN L = Screen.LeftColumn, R = Screen.RightColumn, T = Screen.TopRow, B = Screen.BottomRow;
  const UINTN F = FooterHeight;
  if (FormSetClass == CLASS_FRONT_PAGE) {
    PainterClearRect(L, R, B - F - 1, B - 2, 0x07);
    return;
  }
  PainterSetAttribute(0x1F);
  DrawHorizontal(T, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  DrawSides(T + 1);
  DrawHorizontal(T + 2, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);

  // A title wider than the box is cut to it rather than centred off the screen.
  CHAR16* Title = PainterGetString(Form->FormTitle, Form->HiiHandle);
  const UINTN Inside = R - L - 2;
  UINTN Columns = PainterDisplayColumns(Title);
  if (Columns > Inside) {
    Title[Inside] = 0;
    Columns = Inside;
  }
  UINTN Column = (L + R - (Columns + 1)) / 2;
  if (Column < L + 1) Column = L + 1;
  PainterPrintAtWithWidth(L + 1, T + 1, u"", Column - (L + 1));
  PainterPrintAtWithWidth(Column, T + 1, Title, R - Column - 1);
  PoolFree(Title);

  DrawHorizontal(B - F - 1, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  for (UINTN Row = B - F; Row <= B - 3; Row++) DrawSides(Row);
  DrawHorizontal(B - 2, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);
}

// Widths of tiny screen areas end at 0 instead of wrapping around.
UINTN Less(UINTN A, UINTN B) { return A > B ? A - B : 0; }

void PrintCell(UINTN Column, UINTN Row, const CHAR16* Text, UINTN Width) {
  PainterPrintAtWithWidth(Column, Row, Text, Width);
}

}  // namespace

UINT8 PainterColorPopupText() { return 0x17; }
UINT8 PainterColorPopupBackground() { return 0x07; }
UINT8 PainterColorPickHighlight() { return 0x3F; }
UINT8 PainterColorArrow() { return 0x7C; }
UINT8 PainterColorInfo() { return 0x7E; }
UINT8 PainterColorHelp() { return 0x71; }
UINT8 PainterColorGrayed() { return 0x78; }
UINT8 PainterColorFieldHighlight() { return HIGHLIGHT_FOREGROUND | HIGHLIGHT_BACKGROUND; }
UINT8 PainterColorFieldText() { return FIELD_FOREGROUND | 0x70; }
UINT8 PainterColorSubtitle() { return SUBTITLE_FOREGROUND | 0x70; }

EFI_STATUS EFIAPI PainterLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  LibHiiHandle = HiiPackageListAdd(&PAINTER_LIB_PACKAGE_GUID, ImageHandle, DisplayLibraryStrings, nullptr);
  for (EFI_STRING_ID Id = STR_ENTER_SELECT; Id <= STR_SAVE_PROMPT; Id++) {
    LibStrings[Id] = LibHiiHandle == nullptr ? nullptr : HiiStringGetBestLang(LibHiiHandle, Id, nullptr);
    if (LibStrings[Id] == nullptr) LibStrings[Id] = static_cast<CHAR16*>(PoolAllocCopy(sizeof(FALLBACK), FALLBACK));
  }
  Blanks = static_cast<CHAR16*>(PoolAlloc((BLANK_COUNT + 1) * sizeof(CHAR16)));
  if (Blanks != nullptr) {
    PainterFillChar16(Blanks, BLANK_COUNT, u' ');
    Blanks[BLANK_COUNT] = 0;
  }
  FullRedraw = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PainterLibDestructor(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (LibHiiHandle != nullptr) HiiPackageListRemove(LibHiiHandle);
  LibHiiHandle = nullptr;
  for (auto& String : LibStrings) {
    PoolFree(String);
    String = nullptr;
  }
  PoolFree(Blanks);
  Blanks = nullptr;
  PoolFree(Banner);
  Banner = nullptr;
  return EFI_SUCCESS;
}

void PainterSetAttribute(UINTN Attribute) { Out()->SetAttribute(Out(), Attribute); }

EFI_STATUS PainterDrawFormFrame(PAINTER_FORM* Form, EFI_SCREEN_DESCRIPTOR* StatementArea) {
  if (Form == nullptr || StatementArea == nullptr) return EFI_INVALID_PARAMETER;
  FooterHeight = BrowserListCount(&Form->HotKeyListHead) / 3 + 4;
  ScreenFromConsole();
  if (Form->ScreenDimensions != nullptr) {
    const EFI_SCREEN_DESCRIPTOR& Area = *Form->ScreenDimensions;
    if (Area.RightColumn > Screen.RightColumn || Area.BottomRow > Screen.BottomRow) return EFI_INVALID_PARAMETER;
    if (!(Area.RightColumn > Area.LeftColumn && Area.BottomRow > Area.TopRow &&
          Area.RightColumn - Area.LeftColumn > 2 && Area.BottomRow - Area.TopRow > FooterHeight + 10)) {
      return EFI_INVALID_PARAMETER;
    }
    Screen = Area;
  } else if (Screen.RightColumn <= 2 || Screen.BottomRow <= FooterHeight + 10) {
    return EFI_INVALID_PARAMETER;
  }

  FormSetClass = CLASS_ORDINARY;
  ScanFormSetOpcodes(Form);
  *StatementArea = {Screen.LeftColumn, Screen.RightColumn, Screen.TopRow + (FormSetClass == CLASS_FRONT_PAGE ? 6 : 3),
                    Screen.BottomRow - FooterHeight - 1};

  const BOOLEAN Modal = (Form->Attribute & PAINTER_FORM_MODAL) != 0;
  if (FullRedraw || Modal) {
    PainterSetAttribute(0x07);
    PainterClearRect(0, Screen.RightColumn, 0, Screen.BottomRow - 1, 0x00);
    FullRedraw = FALSE;
  }
  if (Modal) return EFI_SUCCESS;
  if (FormSetClass == CLASS_FRONT_PAGE) DrawBanner(Form);
  DrawFrameAndTitle(Form);
  PainterUpdateStatus(2, Form->SettingChangedFlag);
  return EFI_SUCCESS;
}

void PainterPrintHotKeyHelp(PAINTER_FORM* Form, BOOLEAN Show) {
  const UINTN L = Screen.LeftColumn, W3 = (Screen.RightColumn - Screen.LeftColumn) / 3, B = Screen.BottomRow;
  struct CELL {
    UINTN Column, Width;
  };
  const CELL Cells[3] = {{L + 2 * W3, Less(W3, 1)}, {L + W3, W3}, {L + 2, Less(W3, 2)}};
  UINTN Index = 0;
  for (auto* Link = Form->HotKeyListHead.ForwardLink; Link != nullptr && Link != &Form->HotKeyListHead;
       Link = Link->ForwardLink, Index++) {
    const PAINTER_HOT_KEY* HotKey = HotKeyOf(Link);
    const CELL& Cell = Cells[Index % 3];
    const UINTN Row = (B - 4) - Index / 3;
    if (!Show || HotKey->HelpString == nullptr) {
      PainterPrintAtWithWidth(Cell.Column, Row, u"", Cell.Width);
      continue;
    }
    // Printed from a copy cut to the cell; the browser's string stays as it is.
    CHAR16 Cut[256];
    StrCopyNSafe(Cut, 256, HotKey->HelpString, Cell.Width < 255 ? Cell.Width : 255);
    PainterPrintAtWithWidth(Cell.Column, Row, Cut, Cell.Width);
  }
  if (Show) {
    const UINTN Row = (B - 4) - Index / 3;
    if (Index % 3 == 0) {
      PainterPrintAtWithWidth(Cells[0].Column, Row, u"", Cells[0].Width);
      PainterPrintAtWithWidth(Cells[1].Column, Row, u"", Cells[1].Width);
    } else if (Index % 3 == 1) {
      PainterPrintAtWithWidth(Cells[1].Column, Row, u"", Cells[1].Width);
    }
  }
}

void PainterPrintKeyHelp(PAINTER_FORM* Form, PAINTER_STATEMENT* Statement, BOOLEAN Selected) {
  if (Form == nullptr) return;
  PainterSetAttribute(0x07);
  if ((Form->Attribute & PAINTER_FORM_MODAL) != 0) return;
  const UINTN L = Screen.LeftColumn, R = Screen.RightColumn, B = Screen.BottomRow, F = FooterHeight;
  const UINTN W3 = (R - L) / 3;
  const UINTN LeftColumn = L + 2, LeftWidth = Less(L + W3, L + 2);
  const UINTN MiddleColumn = L + W3, MiddleWidth = W3;
  const UINTN RightColumn = L + 2 * W3, RightWidth = Less(R - 1, RightColumn);
  const UINTN Bottom = B - 3, TopRow = B - F;
  const CHAR16* EscText = FormSetClass == CLASS_FRONT_PAGE ? u"" : LibText(STR_ESC_EXIT);

  CHAR16 Move[64], MoveAll[64];
  FormatSPrint(Move, sizeof(Move), u"%c%c%s", ARROW_UP, ARROW_DOWN, LibText(STR_MOVE_HIGHLIGHT));
  FormatSPrint(MoveAll, sizeof(MoveAll), u"%c%c%c%c%s", ARROW_UP, ARROW_DOWN, ARROW_RIGHT, ARROW_LEFT,
               LibText(STR_MOVE_HIGHLIGHT));

  struct FOOTER {
    const CHAR16 *BottomLeft, *BottomMiddle, *BottomRight, *TopLeft, *TopMiddle, *TopRight;
    BOOLEAN HotKeys;
  };
  FOOTER Footer{};
  const UINT8 Op = OpCodeOf(Statement);
  if (Statement == nullptr) {
    Footer = {u"", u"", EscText, u"", nullptr, nullptr, TRUE};
  } else if (Op == EFI_IFR_CHECKBOX_OP) {
    Footer = {Move, LibText(STR_TOGGLE_CHECKBOX), EscText, u"", nullptr, nullptr, TRUE};
  } else if (!Selected) {
    switch (Op) {
      case EFI_IFR_SUBTITLE_OP:
      case EFI_IFR_TEXT_OP: Footer = {Move, u"", EscText, u"", nullptr, nullptr, TRUE}; break;
      case EFI_IFR_PASSWORD_OP:
      case EFI_IFR_ACTION_OP:
      case EFI_IFR_RESET_BUTTON_OP:
      case EFI_IFR_REF_OP:
      case EFI_IFR_STRING_OP: Footer = {Move, LibText(STR_ENTER_SELECT), EscText, u"", nullptr, nullptr, TRUE}; break;
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP:
        Footer = {MoveAll, LibText(STR_ENTER_SELECT), EscText, LibText(STR_ADJUST_VALUE), nullptr, nullptr, TRUE};
        break;
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_ORDERED_LIST_OP:
      case EFI_IFR_NUMERIC_OP: {
        const BOOLEAN Steps = Op == EFI_IFR_NUMERIC_OP && PainterGetNumericStep(Statement->OpCode) != 0;
        Footer = {Move, LibText(STR_ENTER_SELECT), EscText, Steps ? LibText(STR_ADJUST_VALUE) : u"", nullptr, nullptr,
                  TRUE};
        break;
      }
      default: return;
    }
  } else {
    switch (Op) {
      case EFI_IFR_REF_OP: Footer = {u"", u"", u"", u"", nullptr, nullptr, FALSE}; break;
      case EFI_IFR_SUBTITLE_OP:
      case EFI_IFR_TEXT_OP:
      case EFI_IFR_PASSWORD_OP:
      case EFI_IFR_ACTION_OP:
      case EFI_IFR_RESET_BUTTON_OP:
      case EFI_IFR_STRING_OP:
        Footer = {u"", LibText(STR_ENTER_COMPLETE), LibText(STR_ESC_EXIT_ENTRY), u"", nullptr, nullptr, FALSE};
        break;
      case EFI_IFR_NUMERIC_OP:
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP: {
        const BOOLEAN Hex = (OpU8(Statement->OpCode, 13) & 0x20) != 0 && Op == EFI_IFR_NUMERIC_OP;
        Footer = {u"",
                  LibText(STR_ENTER_COMPLETE),
                  LibText(STR_ESC_EXIT_ENTRY),
                  u"",
                  LibText(Hex ? STR_HEX_INPUT : STR_DECIMAL_INPUT),
                  u"",
                  FALSE};
        break;
      }
      case EFI_IFR_ONE_OF_OP:
        Footer = {Move, LibText(STR_ENTER_COMPLETE), LibText(STR_ESC_EXIT_ENTRY), u"", u"", u"", FALSE};
        break;
      case EFI_IFR_ORDERED_LIST_OP:
        Footer = {Move,
                  LibText(STR_ENTER_COMPLETE),
                  LibText(STR_ESC_EXIT_ENTRY),
                  LibText(STR_MOVE_UP),
                  u"",
                  LibText(STR_MOVE_DOWN),
                  FALSE};
        break;
      default: return;
    }
  }
  PainterPrintHotKeyHelp(Form, Footer.HotKeys);
  PainterSetAttribute(0x07);
  PainterPrintAtWithWidth(L + 1, Bottom, u"", 1);
  PainterPrintAtWithWidth(L + 1, TopRow, u"", 1);
  PrintCell(LeftColumn, Bottom, Footer.BottomLeft, LeftWidth);
  PrintCell(MiddleColumn, Bottom, Footer.BottomMiddle, MiddleWidth);
  PrintCell(RightColumn, Bottom, Footer.BottomRight, RightWidth);
  PrintCell(LeftColumn, TopRow, Footer.TopLeft, LeftWidth);
  if (Footer.TopMiddle != nullptr) PrintCell(MiddleColumn, TopRow, Footer.TopMiddle, MiddleWidth);
  if (Footer.TopRight != nullptr) PrintCell(RightColumn, TopRow, Footer.TopRight, RightWidth);
}

void PainterUpdateStatus(UINTN Kind, BOOLEAN Show) {
  if (Screen.RightColumn == 0 || Screen.BottomRow == 0) ScreenFromConsole();
  const UINTN W3 = (Screen.RightColumn - Screen.LeftColumn) / 3;
  const UINTN Row = Screen.BottomRow - 1;
  UINTN Column;
  const CHAR16* Text;
  UINTN Attribute;
  if (Kind == 1) {
    Column = Screen.LeftColumn + W3, Text = LibText(STR_INPUT_ERROR), Attribute = 0x0C;
  } else if (Kind == 2) {
    Column = Screen.LeftColumn + 2 * W3, Text = LibText(STR_CHANGED), Attribute = 0x0E;
  } else {
    return;
  }
  if (Show) {
    PainterSetAttribute(Attribute);
    PainterPrintAt(Column, Row, Text);
  } else {
    PainterSetAttribute(0x00);
    PainterPrintAtWithWidth(Column, Row, u"", PainterDisplayColumns(Text));
  }
}

namespace {
CHAR16 Folded(CHAR16 C) { return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') ? CHAR16(C | 0x20) : C; }
}  // namespace

EFI_INPUT_KEY PainterDialogUntil(const CHAR16* Accept, BOOLEAN AllowEsc, const CHAR16* const* Lines, UINTN Count) {
  for (;;) {
    EFI_INPUT_KEY Key{};
    const CHAR16* L[6] = {};
    for (UINTN I = 0; I < Count && I < 5; I++) L[I] = Lines[I];
    PainterCreateDialog(&Key, L[0], L[1], L[2], L[3], L[4], nullptr);
    if (AllowEsc && Key.ScanCode == SCAN_ESC) return Key;
    for (const CHAR16* A = Accept; A != nullptr && *A != 0; A++) {
      if (Key.UnicodeChar != 0 && Folded(Key.UnicodeChar) == Folded(*A)) return Key;
    }
  }
}

void EFIAPI PainterCreateDialog(EFI_INPUT_KEY* Key, ...) {
  if (Screen.RightColumn == 0 || Screen.BottomRow == 0) ScreenFromConsole();
  const UINTN DW = Screen.RightColumn - Screen.LeftColumn, DH = Screen.BottomRow - Screen.TopRow;
  const CHAR16* Lines[16];
  UINTN Count = 0;
  VA_LIST Arguments;
  VA_START(Arguments, Key);
  for (const CHAR16* Line; Count < 16 && (Line = VA_ARG(Arguments, const CHAR16*)) != nullptr;) Lines[Count++] = Line;
  __builtin_ms_va_end(Arguments);

  // Lines wider than the screen are cut to a box of DW - 2 columns.
  const UINTN Room = DW > 4 ? DW - 4 : 1;
  UINTN S = 0;
  for (UINTN I = 0; I < Count; I++) {
    const UINTN Width = PainterDisplayColumns(Lines[I]) + 1;
    if (Width > S) S = Width;
  }
  if (S > Room + 1) S = Room + 1;

  const INT32 OldAttribute = Out()->Mode->Attribute;
  const BOOLEAN OldCursor = Out()->Mode->CursorVisible;
  Out()->EnableCursor(Out(), FALSE);
  PainterSetAttribute(PainterColorPopupText());

  const UINTN C0 = Screen.LeftColumn + (DW - (S + 2 < DW ? S + 2 : DW)) / 2 + 1;
  const UINTN C1 = C0 + S + 1;
  const UINTN Box = Count + 2 < DH ? Count + 2 : DH;
  UINTN R0 = Screen.TopRow + (DH - Box) / 2;
  R0 = R0 > Screen.TopRow ? R0 - 1 : Screen.TopRow;

  PainterPrintCharAt(C0, R0, BOXDRAW_DOWN_RIGHT);
  for (UINTN C = C0 + 1; C + 1 < C1; C++) PainterPrintCharAt(PAINTER_CURRENT_POSITION, R0, BOXDRAW_HORIZONTAL);
  PainterPrintCharAt(C1 - 1, R0, BOXDRAW_DOWN_LEFT);
  for (UINTN I = 0; I < Count; I++) {
    const UINTN Row = R0 + 1 + I;
    const CHAR16* Text = Lines[I];
    if (Text[0] == u' ') {
      PainterClearRect(C0 + 1, C1 - 1, Row, Row, 0x07);
      Text++;
    } else {
      PainterClearRect(C0, C1, Row, Row, PainterColorPopupText());
    }
    CHAR16 Cut[512];
    StrCopyNSafe(Cut, 512, Text, (S > 1 ? S - 1 : 1) < 511 ? (S > 1 ? S - 1 : 1) : 511);
    const UINTN Width = PainterDisplayColumns(Cut);
    UINTN Column = Screen.LeftColumn + (DW > Width + 1 ? (DW - (Width + 1)) / 2 : 0) + 1;
    if (Column < C0 + 1) Column = C0 + 1;
    if (Cut[0] != 0) PainterPrintAt(Column, Row, Cut);
    PainterSetAttribute(PainterColorPopupText());
    PainterPrintCharAt(C0, Row, BOXDRAW_VERTICAL);
    PainterPrintCharAt(C1 - 1, Row, BOXDRAW_VERTICAL);
  }
  const UINTN Last = R0 + Count + 1;
  PainterPrintCharAt(C0, Last, BOXDRAW_UP_RIGHT);
  for (UINTN C = C0 + 1; C + 1 < C1; C++) PainterPrintCharAt(PAINTER_CURRENT_POSITION, Last, BOXDRAW_HORIZONTAL);
  PainterPrintCharAt(C1 - 1, Last, BOXDRAW_UP_LEFT);

  if (Key != nullptr) PainterWaitForKey(Key);
  PainterSetAttribute(UINTN(OldAttribute));
  Out()->EnableCursor(Out(), OldCursor);
}

BOOLEAN PainterFormExitAllowed() { return FormSetClass != CLASS_FRONT_PAGE; }

UINT64 PainterFormTimeout(PAINTER_FORM*) { return 0; }

void PainterClearScreen() {
  PainterSetAttribute(0x07);
  Out()->ClearScreen(Out());
  FullRedraw = TRUE;
}

void PainterClearRect(UINTN Left, UINTN Right, UINTN Top, UINTN Bottom, UINTN Attribute) {
  PainterSetAttribute(Attribute);
  for (UINTN Row = Top; Row <= Bottom; Row++) PainterPrintAtWithWidth(Left, Row, u"", Right > Left ? Right - Left : 0);
  Out()->SetCursorPosition(Out(), Left, Top);
}

UINTN EFIAPI PainterPrintAtFormat(UINTN Width, UINTN Column, UINTN Row, const CHAR16* Format, ...) {
  if (Column != PAINTER_CURRENT_POSITION) Out()->SetCursorPosition(Out(), Column, Row);
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  FormatVSPrint(WorkText, sizeof(WorkText), Format, Arguments);
  __builtin_ms_va_end(Arguments);

  // The console's last cell is never written: writing it would scroll the screen.
  UINTN Limit = ~UINTN(0);
  const UINTN Columns = Screen.RightColumn != 0 ? Screen.RightColumn : 80;
  const UINTN Rows = Screen.BottomRow != 0 ? Screen.BottomRow : 25;
  const UINTN CursorRow = UINTN(Out()->Mode->CursorRow), CursorColumn = UINTN(Out()->Mode->CursorColumn);
  if (CursorRow + 1 >= Rows && CursorColumn < Columns) Limit = Columns - 1 - CursorColumn;

  UINTN Attribute = UINTN(Out()->Mode->Attribute) & ~UINTN(0x80);
  PainterSetAttribute(Attribute);
  UINTN Printed = 0, Used = 0, Step = 1, Length = 0;
  auto Flush = [&] {
    if (Length == 0) return;
    WorkSegment[Length] = 0;
    Out()->OutputString(Out(), WorkSegment);
    Length = 0;
  };
  for (const CHAR16* C = WorkText; *C != 0; C++) {
    if (*C == NARROW_CHAR || *C == WIDE_CHAR) {
      Flush();
      Step = *C == WIDE_CHAR ? 2 : 1;
      PainterSetAttribute(Step == 2 ? (Attribute | 0x80) : Attribute);
      continue;
    }
    if (Used + Step > Limit) break;
    WorkSegment[Length++] = *C;
    Printed++;
    Used += Step;
    if (Length + 1 >= WORK_CHARS) Flush();
  }
  Flush();
  PainterSetAttribute(Attribute);
  if (Used < Width) {
    // A fill never runs past its row (nor into the screen's last cell).
    UINTN Fill = Width - Used;
    const UINTN RowLeft =
        Less(Columns, CursorColumn + Used) - (CursorRow + 1 >= Rows && CursorColumn + Used < Columns ? 1 : 0);
    if (Fill > RowLeft) Fill = RowLeft;
    while (Fill > 0 && Blanks != nullptr) {
      const UINTN Part = Fill < BLANK_COUNT ? Fill : BLANK_COUNT;
      const CHAR16 Saved = Blanks[Part];
      Blanks[Part] = 0;
      Out()->OutputString(Out(), Blanks);
      Blanks[Part] = Saved;
      Fill -= Part;
    }
  }
  return Printed;
}

UINTN PainterPrintAt(UINTN Column, UINTN Row, const CHAR16* String) {
  return PainterPrintAtFormat(0, Column, Row, u"%s", String);
}

UINTN PainterPrintAtWithWidth(UINTN Column, UINTN Row, const CHAR16* String, UINTN Width) {
  return PainterPrintAtFormat(Width, Column, Row, u"%s", String);
}

UINTN PainterPrintCharAt(UINTN Column, UINTN Row, CHAR16 Char) {
  return PainterPrintAtFormat(0, Column, Row, u"%c", Char);
}

EFI_STATUS PainterWaitForKey(EFI_INPUT_KEY* Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = LibSystemTable->ConIn;
  for (;;) {
    const EFI_STATUS Status = In->ReadKeyStroke(In, Key);
    if (!EFI_ERROR(Status)) return Status;
    if (Status == EFI_NOT_READY) {
      UINTN Index;
      LibBootServices->WaitForEvent(1, &In->WaitForKey, &Index);
    }
  }
}

UINT32 EFIAPI PainterAskSaveOnExit() {
  EFI_INPUT_KEY Key;
  LibSystemTable->ConIn->ReadKeyStroke(LibSystemTable->ConIn, &Key);
  const CHAR16 Answers[] = {LibText(STR_Y)[0], LibText(STR_N)[0], 0};
  const CHAR16* Lines[] = {u"", LibText(STR_NOT_SAVED), LibText(STR_SAVE_PROMPT), u""};
  Key = PainterDialogUntil(Answers, TRUE, Lines, 4);
  if (Key.ScanCode == SCAN_ESC) return PAINTER_ACTION_NONE;
  return (Key.UnicodeChar | 0x20) == (Answers[0] | 0x20) ? PAINTER_ACTION_SUBMIT : PAINTER_ACTION_DISCARD;
}
