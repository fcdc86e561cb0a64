// Painting the display lines into the statement area, walking the lines by rows, and the highlight memory that
// brings a form back with the same line highlighted and the same line on top.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "painter.h"

namespace {

UINTN FirstRow() { return gStatementArea.TopRow + 1; }
UINTN LastRow() { return gStatementArea.BottomRow - 2; }
BOOLEAN Modal() { return (gPainterForm->Attribute & PAINTER_FORM_MODAL) != 0; }
BOOLEAN IsDateOrTime(const PAINTER_MENU_OPTION* Line) {
  return OpCodeOf(Line->Statement) == EFI_IFR_DATE_OP || OpCodeOf(Line->Statement) == EFI_IFR_TIME_OP;
}

void PrintLineText(PAINTER_MENU_OPTION* Line, UINTN Column, UINTN Row, const CHAR16* Text, UINTN Width,
                   BOOLEAN Highlighted) {
  if (!Highlighted) {
    PainterPrintAtWithWidth(Column, Row, Text, Width);
    return;
  }
  PainterSetAttribute(PainterColorFieldHighlight());
  const UINTN Printed = PainterPrintAt(Column, Row, Text);
  PainterSetLineAttribute(Line, FALSE);
  if (Printed < Width) PainterPrintAtWithWidth(Column + Printed, Row, u"", Width - Printed);
}

// Draws Text cut at the option width into the option column; returns the rows it took on the screen.
UINTN DrawOptionSide(PAINTER_MENU_OPTION* Line, const CHAR16* Text, UINTN HiddenRows, UINTN LastRowToDraw,
                     BOOLEAN Highlighted) {
  const UINT16 Width = gOptionWidth > 1 ? UINT16(gOptionWidth - 1) : 1;
  UINTN Row = Line->Row, Hidden = HiddenRows, Used = 0, Index = 0;
  UINT16 Glyph = 1;
  CHAR16* Piece = nullptr;
  while (PainterWrapLineByWidth(Text, Width, &Glyph, &Index, &Piece) != 0) {
    const BOOLEAN More = Text[Index] != 0;
    if (Hidden == 0) {
      if (Row <= LastRowToDraw) {
        UINTN Field = gOptionWidth;
        if (IsDateOrTime(Line)) {
          Field = Line->Sequence < 2 ? PainterDisplayColumns(Piece) : (gOptionWidth > 7 ? gOptionWidth - 7 : 1);
        }
        PrintLineText(Line, Line->OptionColumn, Row, Piece, Field, Highlighted);
      }
      Used++;
      if (More) {
        Row++;
        if (Used >= Line->Skip && !IsDateOrTime(Line)) Line->Skip++;
      }
    } else {
      Hidden--;
    }
    PoolFree(Piece);
    if (!More) break;
  }
  return Used;
}

}  // namespace

void PainterSetLineAttribute(PAINTER_MENU_OPTION* Line, BOOLEAN Highlighted) {
  if (Highlighted) {
    PainterSetAttribute(PainterColorFieldHighlight());
  } else if (Line->GrayOut) {
    PainterSetAttribute(PainterColorGrayed());
  } else if (OpCodeOf(Line->Statement) == EFI_IFR_SUBTITLE_OP) {
    PainterSetAttribute(PainterColorSubtitle());
  } else {
    PainterSetAttribute(PainterColorFieldText());
  }
}

void PainterAdjustOptionString(PAINTER_MENU_OPTION* Line, CHAR16* Text, BOOLEAN MoveColumn) {
  UINTN Lead = 0;
  while (Text[Lead] == u' ') Lead++;
  if (Lead != 0) {
    MemCopy(Text, Text + Lead, (StrLength(Text + Lead) + 1) * sizeof(CHAR16));
    if (MoveColumn) Line->OptionColumn += Lead;
  }
  const UINT8 Flags = OpU8(Line->Statement->OpCode, 13);
  struct SUPPRESS {
    UINT8 Op, Bit;
    UINTN Part, From, Count;
  };
  constexpr SUPPRESS RULES[] = {
      {EFI_IFR_DATE_OP, 0x2, 0, 1, 2}, {EFI_IFR_DATE_OP, 0x4, 1, 0, 2}, {EFI_IFR_DATE_OP, 0x1, 2, 0, 4},
      {EFI_IFR_TIME_OP, 0x1, 0, 1, 2}, {EFI_IFR_TIME_OP, 0x2, 1, 0, 2}, {EFI_IFR_TIME_OP, 0x4, 2, 0, 2},
  };
  const UINTN Length = StrLength(Text);
  for (const auto& Rule : RULES) {
    if (Rule.Op != OpCodeOf(Line->Statement) || (Flags & Rule.Bit) == 0 || Rule.Part != Line->Sequence) continue;
    for (UINTN I = Rule.From; I < Rule.From + Rule.Count && I < Length; I++) Text[I] = u' ';
  }
}

EFI_STATUS PainterDisplayLine(PAINTER_MENU_OPTION* Line, UINTN PromptOffset, UINTN LeftEdge, UINTN HiddenRows,
                              UINTN LastRowToDraw, BOOLEAN Highlighted, BOOLEAN AdjustColumn) {
  PainterSetLineAttribute(Line, FALSE);
  CHAR16* Option = nullptr;
  TRY(PainterProcessOption(Line, FALSE, &Option, FALSE));

  UINTN OptionRows = 0;
  if (Option != nullptr) {
    if (IsDateOrTime(Line)) PainterAdjustOptionString(Line, Option, AdjustColumn);
    OptionRows = DrawOptionSide(Line, Option, HiddenRows, LastRowToDraw, Highlighted);
    PoolFree(Option);
    Highlighted = FALSE;
  }

  UINT16 Kind = 1;
  const UINT16 Width = PainterGetPromptWidth(Line, &Kind);
  UINTN PromptRows = 0;
  if (Line->Description == nullptr || Line->Description[0] == 0) {
    if (HiddenRows == 0 && Line->Row <= LastRowToDraw) {
      PainterPrintAtWithWidth(LeftEdge, Line->Row, u"", PromptOffset + Width + Kind);
    }
    PromptRows = 1;
  } else {
    UINTN Row = Line->Row, Hidden = HiddenRows, Index = 0;
    UINT16 Glyph = 1;
    CHAR16* Piece = nullptr;
    BOOLEAN First = TRUE;
    while (PainterWrapLineByWidth(Line->Description, Width, &Glyph, &Index, &Piece) != 0) {
      const BOOLEAN More = Line->Description[Index] != 0;
      if (Hidden == 0) {
        if (Row <= LastRowToDraw) {
          PainterPrintAtWithWidth(LeftEdge, Row, u"", PromptOffset);
          if (First && OpCodeOf(Line->Statement) == EFI_IFR_REF_OP && Line->PromptColumn >= 2) {
            PainterPrintCharAt(Line->PromptColumn - 2, Row, GEOMETRICSHAPE_RIGHT_TRIANGLE);
          }
          PrintLineText(Line, Line->PromptColumn, Row, Piece, Width + Kind, Highlighted);
        }
        First = FALSE;
        PromptRows++;
        if (More) Row++;
      } else {
        Hidden--;
      }
      PoolFree(Piece);
      if (!More) break;
    }
  }
  Highlighted = FALSE;

  if (OpCodeOf(Line->Statement) == EFI_IFR_TEXT_OP && OpU16(Line->Statement->OpCode, 6) != 0) {
    CHAR16* Second = PainterGetString(OpU16(Line->Statement->OpCode, 6), Line->HiiHandle);
    OptionRows = DrawOptionSide(Line, Second, HiddenRows, LastRowToDraw, FALSE);
    PoolFree(Second);
  }

  if (PainterHasOptionColumn(Line) && OptionRows != PromptRows) {
    const UINTN Smaller = OptionRows < PromptRows ? OptionRows : PromptRows;
    const UINTN Larger = OptionRows < PromptRows ? PromptRows : OptionRows;
    for (UINTN Row = Line->Row + Smaller; Row < Line->Row + Larger && Row <= LastRowToDraw; Row++) {
      if (OptionRows < PromptRows) {
        PainterPrintAtWithWidth(Line->OptionColumn, Row, u"", gOptionWidth);
      } else {
        PainterPrintAtWithWidth(LeftEdge, Row, u"", PromptOffset + Kind + Width);
      }
    }
  }
  return EFI_SUCCESS;
}

BOOLEAN PainterOptionHasText(PAINTER_MENU_OPTION* Line) {
  if (Line->Description != nullptr && Line->Description[0] != 0) return TRUE;
  CHAR16* Option = nullptr;
  if (EFI_ERROR(PainterProcessOption(Line, FALSE, &Option, FALSE))) return FALSE;
  const BOOLEAN Has = Option != nullptr && Option[0] != 0;
  PoolFree(Option);
  if (Has) return TRUE;
  if (OpCodeOf(Line->Statement) != EFI_IFR_TEXT_OP || OpU16(Line->Statement->OpCode, 6) == 0) return FALSE;
  CHAR16* Second = PainterGetString(OpU16(Line->Statement->OpCode, 6), Line->HiiHandle);
  const BOOLEAN HasSecond = Second != nullptr && Second[0] != 0;
  PoolFree(Second);
  return HasSecond;
}

BOOLEAN PainterIsSelectable(PAINTER_MENU_OPTION* Line) {
  return OpCodeOf(Line->Statement) != EFI_IFR_SUBTITLE_OP && !Line->GrayOut && !Line->ReadOnly &&
         PainterOptionHasText(Line);
}

BOOLEAN PainterHasOptionColumn(PAINTER_MENU_OPTION* Line) {
  UINT16 Kind = 1;
  PainterGetPromptWidth(Line, &Kind);
  return Kind != 2;
}

BOOLEAN PainterIsListEnd(BOOLEAN GoUp, LIST_LINK* Link) { return (GoUp ? Link->Prev : Link->Next) == &gMenuOptions; }

INTN PainterMoveToSelectable(BOOLEAN GoUp, LIST_LINK** Position, UINTN GapToTop, BOOLEAN FindInForm) {
  LIST_LINK* Link = *Position;
  if (Link == &gMenuOptions) return -1;
  UINTN Passed = 0;
  for (;;) {
    PAINTER_MENU_OPTION* Line = MenuOptionOf(Link);
    if (Line->Row == 0) PainterUpdateSkip(Line);
    if (PainterIsSelectable(Line)) break;
    if (Passed + Line->Skip > GapToTop) {
      if (FindInForm) {
        LIST_LINK* Back = GoUp ? Link->Next : Link->Prev;
        if (Back != &gMenuOptions) Link = Back;
      }
      break;
    }
    Passed += Line->Skip;
    if (PainterIsListEnd(GoUp, Link)) {
      *Position = Link;
      return -1;
    }
    Link = GoUp ? Link->Prev : Link->Next;
  }
  *Position = Link;
  return INTN(Passed);
}

BOOLEAN PainterDateTimeHead(BOOLEAN ToFirst, LIST_LINK** Position) {
  PAINTER_MENU_OPTION* Line = MenuOptionOf(*Position);
  if (!IsDateOrTime(Line)) return FALSE;
  const BOOLEAN NotLast = Line->Sequence != 2;
  if (ToFirst) {
    for (UINTN I = Line->Sequence; I > 0; I--) *Position = (*Position)->Prev;
  } else {
    for (UINTN I = Line->Sequence; I < 2; I++) *Position = (*Position)->Next;
  }
  return NotLast;
}

LIST_LINK* PainterWalkUpRows(LIST_LINK* From, UINTN Rows, UINTN* Hidden) {
  LIST_LINK* Link = From;
  UINTN Wanted = Rows;
  *Hidden = 0;
  while (Link->Prev != &gMenuOptions) {
    Link = Link->Prev;
    PAINTER_MENU_OPTION* Line = MenuOptionOf(Link);
    if (Line->Row == 0) PainterUpdateSkip(Line);
    if (Line->Skip >= Wanted) {
      *Hidden = Line->Skip - Wanted;
      return Link;
    }
    Wanted -= Line->Skip;
  }
  return Link;
}

UINT16 PainterGetQuestionId(const EFI_IFR_OP_HEADER* Op) { return OpLength(Op) >= 13 ? OpU16(Op, 6) : 0; }

// ---- Highlight memory -------------------------------------------------------------------------------------------

namespace {

BOOLEAN SameBytes(const EFI_IFR_OP_HEADER* A, const EFI_IFR_OP_HEADER* Copy) {
  if (A == nullptr || Copy == nullptr || OpLength(A) < OpLength(Copy)) return FALSE;
  return MemCompare(A, Copy, OpLength(Copy)) == 0;
}

UINTN OpcodeIndex(const EFI_IFR_OP_HEADER* Op) {
  UINTN Count = 0;
  for (LIST_LINK* Link = gMenuOptions.Next; Link != &gMenuOptions; Link = Link->Next) {
    const PAINTER_MENU_OPTION* Line = MenuOptionOf(Link);
    if (Line->Statement->OpCode == Op) break;
    if (SameBytes(Line->Statement->OpCode, Op)) Count++;
  }
  return Count;
}

BOOLEAN MemoryForThisForm() {
  return gPainterForm->HiiHandle == gHighlight.HiiHandle && gPainterForm->FormId == gHighlight.FormId;
}

BOOLEAN Matches(PAINTER_STATEMENT* Statement, UINT16 QuestionId, const EFI_IFR_OP_HEADER* Copy, UINTN Index) {
  if (!MemoryForThisForm()) return FALSE;
  if (QuestionId != 0) return PainterGetQuestionId(Statement->OpCode) == QuestionId;
  return SameBytes(Statement->OpCode, Copy) && (Index == 0 || Index == OpcodeIndex(Statement->OpCode));
}

BOOLEAN MatchHighlightLine(PAINTER_MENU_OPTION* Line) {
  return Matches(Line->Statement, gHighlight.HLTQuestionId, gHighlight.HLTOpCode, gHighlight.HLTIndex) &&
         Line->Sequence == gHighlight.HLTSequence;
}

LIST_LINK* FindLine(BOOLEAN (*Accept)(PAINTER_MENU_OPTION*)) {
  for (LIST_LINK* Link = gMenuOptions.Next; Link != &gMenuOptions; Link = Link->Next) {
    if (Accept(MenuOptionOf(Link))) return Link;
  }
  return nullptr;
}

LIST_LINK* FindStatementLine(PAINTER_STATEMENT* Statement) {
  for (LIST_LINK* Link = gMenuOptions.Next; Link != &gMenuOptions; Link = Link->Next) {
    if (MenuOptionOf(Link)->Statement == Statement) return Link;
  }
  return nullptr;
}

void Remember(UINT16* QuestionId, EFI_IFR_OP_HEADER** Copy, UINTN* Index, PAINTER_STATEMENT* Statement) {
  *QuestionId = PainterGetQuestionId(Statement->OpCode);
  PoolFree(*Copy);
  *Copy = nullptr;
  *Index = 0;
  if (*QuestionId == 0) {
    *Copy = static_cast<EFI_IFR_OP_HEADER*>(PoolAllocCopy(OpLength(Statement->OpCode), Statement->OpCode));
    *Index = OpcodeIndex(Statement->OpCode);
  }
}

UINTN ScreenGap() {
  const INTN Gap = INTN(gStatementArea.BottomRow - 1) - INTN(gStatementArea.TopRow + 1);
  return Gap < 1 ? 1 : UINTN(Gap);
}

// The top line that shows Highlight at the bottom of the first screen.
LIST_LINK* TopFor(LIST_LINK* Highlight, UINTN* Hidden) {
  const UINTN G = ScreenGap();
  PAINTER_MENU_OPTION* Line = MenuOptionOf(Highlight);
  if (Line->Skip >= G) {
    *Hidden = 0;
    return Highlight;
  }
  return PainterWalkUpRows(Highlight, G - Line->Skip, Hidden);
}

}  // namespace

void PainterFreeHighlightInfo() {
  PoolFree(gHighlight.HLTOpCode);
  PoolFree(gHighlight.TOPOpCode);
  MemZero(&gHighlight, sizeof(gHighlight));
}

void PainterPlaceHighlight(PAINTER_FORM* Form, LIST_LINK** Top, LIST_LINK** Highlight, UINTN* Hidden) {
  const UINTN G = ScreenGap();
  LIST_LINK* First = gMenuOptions.Next;
  *Hidden = 0;
  auto FirstSelectable = [&] {
    *Top = *Highlight = First;
    *Hidden = 0;
    if (First != &gMenuOptions) PainterMoveToSelectable(FALSE, Highlight, G, TRUE);
  };
  auto RememberedTop = [&](LIST_LINK* Found) {
    PainterUpdateSkip(MenuOptionOf(Found));
    LIST_LINK* TopLine = FindLine([](PAINTER_MENU_OPTION* Line) {
      return Matches(Line->Statement, gHighlight.TOPQuestionId, gHighlight.TOPOpCode, gHighlight.TOPIndex);
    });
    if (TopLine != nullptr) {
      PainterDateTimeHead(TRUE, &TopLine);
      PainterUpdateSkip(MenuOptionOf(TopLine));
      *Top = TopLine;
      *Hidden = gHighlight.SkipValue;
    } else {
      *Top = TopFor(Found, Hidden);
    }
  };

  if (gKeepHighlight && MemoryForThisForm()) {
    LIST_LINK* Found = FindLine(MatchHighlightLine);
    if (Found != nullptr) {
      *Highlight = Found;
      RememberedTop(Found);
    } else {
      FirstSelectable();
    }
  } else if (Form->HighLightedStatement != nullptr && (Matches(Form->HighLightedStatement, gHighlight.HLTQuestionId,
                                                               gHighlight.HLTOpCode, gHighlight.HLTIndex) ||
                                                       FindStatementLine(Form->HighLightedStatement) != nullptr)) {
    LIST_LINK* Found = nullptr;
    if (Matches(Form->HighLightedStatement, gHighlight.HLTQuestionId, gHighlight.HLTOpCode, gHighlight.HLTIndex)) {
      Found = FindLine(MatchHighlightLine);
      if (Found == nullptr) Found = FindStatementLine(Form->HighLightedStatement);
      if (Found != nullptr) {
        *Highlight = Found;
        RememberedTop(Found);
      }
    } else {
      Found = FindStatementLine(Form->HighLightedStatement);
      *Highlight = Found;
      *Top = TopFor(Found, Hidden);
    }
    if (Found == nullptr) {
      FirstSelectable();
    } else {
      PainterDateTimeHead(TRUE, Top);
    }
  } else {
    FirstSelectable();
  }
  gKeepHighlight = FALSE;
  PainterSaveHighlightInfo(*Highlight, *Top, *Hidden);
}

void PainterSaveHighlightInfo(LIST_LINK* Highlight, LIST_LINK* Top, UINTN Hidden) {
  gHighlight.HiiHandle = gPainterForm->HiiHandle;
  gHighlight.FormId = gPainterForm->FormId;
  gHighlight.SkipValue = UINT16(Hidden);
  if (ListIsEmpty(&gMenuOptions) || Highlight == nullptr || Highlight == &gMenuOptions) {
    if (gPainterUserInput != nullptr) gPainterUserInput->SelectedStatement = nullptr;
    gHighlight.HLTSequence = 0;
    gHighlight.HLTQuestionId = gHighlight.TOPQuestionId = 0;
    gHighlight.HLTIndex = gHighlight.TOPIndex = 0;
    PoolFree(gHighlight.HLTOpCode);
    PoolFree(gHighlight.TOPOpCode);
    gHighlight.HLTOpCode = gHighlight.TOPOpCode = nullptr;
    return;
  }
  PAINTER_MENU_OPTION* Line = MenuOptionOf(Highlight);
  if (gPainterUserInput != nullptr) gPainterUserInput->SelectedStatement = Line->Statement;
  gHighlight.HLTSequence = Line->Sequence;
  Remember(&gHighlight.HLTQuestionId, &gHighlight.HLTOpCode, &gHighlight.HLTIndex, Line->Statement);
  PAINTER_MENU_OPTION* TopLine = MenuOptionOf(Top != nullptr && Top != &gMenuOptions ? Top : Highlight);
  Remember(&gHighlight.TOPQuestionId, &gHighlight.TOPOpCode, &gHighlight.TOPIndex, TopLine->Statement);
}

// ---- Full repaint and highlight refresh -------------------------------------------------------------------------

EFI_STATUS PainterRepaint(PAINTER_SCREEN* Screen) {
  const UINTN Left = gStatementArea.LeftColumn, Right = gStatementArea.RightColumn;
  const UINTN M = Modal() ? gModalMargin : 0;
  const UINTN ArrowColumn = Left + gPromptWidth + gOptionWidth + 1;
  auto BlankRow = [&](UINTN Row, BOOLEAN LeaveHelp) {
    if (Modal()) {
      PainterPrintAtWithWidth(Left + M, Row, u"", (Right - Left) - 2 * M);
    } else {
      const UINTN Width = LeaveHelp ? (Right - gHelpWidth) - Left : Right - Left;
      PainterPrintAtWithWidth(Left, Row, u"", Width);
    }
  };

  Screen->UpArrow = Screen->DownArrow = FALSE;
  UINTN Row = FirstRow();
  PainterSetAttribute(PainterColorFieldText());
  Screen->UpArrow = Screen->Top != gMenuOptions.Next;
  BlankRow(gStatementArea.TopRow, FALSE);
  if (Screen->UpArrow) {
    PainterSetAttribute(PainterColorArrow());
    PainterPrintCharAt(ArrowColumn, gStatementArea.TopRow, ARROW_UP);
    PainterSetAttribute(PainterColorFieldText());
  }
  for (LIST_LINK* Link = Screen->Top; Link != &gMenuOptions && Link != nullptr; Link = Link->Next) {
    PAINTER_MENU_OPTION* Line = MenuOptionOf(Link);
    Line->Row = Row;
    Line->PromptColumn = Left + 3 + M + (Line->NestInStatement ? 2 : 0);
    Line->OptionColumn = Left + gPromptWidth + 3 + M;
    const BOOLEAN IsTop = Link == Screen->Top;
    const BOOLEAN IsHighlight = Link == Screen->Highlight;
    const BOOLEAN Lit = IsHighlight && PainterIsSelectable(Line);
    TRY(PainterDisplayLine(Line, Line->PromptColumn - Left, Left + M, IsTop ? Screen->Hidden : 0, LastRow(), Lit,
                           TRUE));
    if (IsHighlight) Screen->LastHighlighted = Line;
    const UINTN Taken = IsTop ? (Line->Skip > Screen->Hidden ? Line->Skip - Screen->Hidden : 0) : Line->Skip;
    Row += Taken;
    if (Row > LastRow()) {
      if (Link->Next != &gMenuOptions) Screen->DownArrow = TRUE;
      Row = LastRow() + 1;
      break;
    }
  }
  PainterSetAttribute(PainterColorFieldText());
  for (; Row <= LastRow(); Row++) BlankRow(Row, TRUE);
  BlankRow(gStatementArea.BottomRow - 1, FALSE);
  if (Screen->DownArrow) {
    PainterSetAttribute(PainterColorArrow());
    PainterPrintCharAt(ArrowColumn, gStatementArea.BottomRow - 1, ARROW_DOWN);
    PainterSetAttribute(PainterColorFieldText());
  }
  return EFI_SUCCESS;
}

void PainterRefreshHighlight(PAINTER_SCREEN* Screen, BOOLEAN Repainted) {
  PainterSaveHighlightInfo(Screen->Highlight, Screen->Top, Screen->Hidden);
  if (ListIsEmpty(&gMenuOptions)) {
    PainterPrintKeyHelp(gPainterForm, nullptr, FALSE);
    return;
  }
  if (Repainted && Screen->LastHighlighted != nullptr && &Screen->LastHighlighted->Link == Screen->Highlight) {
    PainterPrintKeyHelp(gPainterForm, Screen->LastHighlighted->Statement, FALSE);
    return;
  }
  if (Screen->Highlight == nullptr || Screen->Highlight == &gMenuOptions) return;
  PAINTER_MENU_OPTION* Line = MenuOptionOf(Screen->Highlight);
  if (Line == Screen->LastHighlighted) return;
  const UINTN Left = gStatementArea.LeftColumn;
  if (Screen->LastHighlighted != nullptr) {
    PAINTER_MENU_OPTION* Old = Screen->LastHighlighted;
    PainterDisplayLine(Old, Old->PromptColumn - Left, Left, &Old->Link == Screen->Top ? Screen->Hidden : 0, LastRow(),
                       FALSE, FALSE);
  }
  Screen->LastHighlighted = Line;
  PainterPrintKeyHelp(gPainterForm, Line->Statement, FALSE);
  if (PainterIsSelectable(Line)) {
    PainterDisplayLine(Line, Line->PromptColumn - Left, Left, &Line->Link == Screen->Top ? Screen->Hidden : 0,
                       LastRow(), TRUE, FALSE);
  }
}
