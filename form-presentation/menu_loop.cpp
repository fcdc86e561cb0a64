// The menu loop: paints the form, keeps one line highlighted, shows its help, reads keys, moves and scrolls, runs
// the input of a selected question, confirms hot keys, and fills the user input for the browser.
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "painter.h"
#include "painter_strings.h"

namespace {

enum PAINTER_CONTROL_STATE : UINT32 {
  CfInitialise = 0,
  CfRepaint = 2,
  CfRefreshHighlight = 3,
  CfUpdateHelp = 4,
  CfPrepare = 5,
  CfReadKey = 6,
  CfScreenOperation = 7,
  CfSelect = 8,
  CfReset = 9,
  CfLeft = 10,
  CfRight = 11,
  CfUp = 12,
  CfPageUp = 13,
  CfPageDown = 14,
  CfDown = 15,
  CfNoOperation = 16,
  CfExit = 17,
  CfHotKey = 18,
};

enum PAINTER_SCREEN_OP : UINT32 {
  OpNone = 0,
  OpSelect = 1,
  OpUp = 2,
  OpDown = 3,
  OpLeft = 4,
  OpRight = 5,
  OpReset = 6,
  OpPageUp = 8,
  OpPageDown = 9,
  OpHotKey = 10,
};

struct OPERATION_STATE {
  PAINTER_SCREEN_OP Operation;
  PAINTER_CONTROL_STATE State;
};
constexpr OPERATION_STATE OPERATION_STATES[] = {
    {OpNone, CfNoOperation}, {OpSelect, CfSelect}, {OpUp, CfUp},         {OpDown, CfDown},         {OpLeft, CfLeft},
    {OpRight, CfRight},      {OpReset, CfReset},   {OpPageUp, CfPageUp}, {OpPageDown, CfPageDown}, {OpHotKey, CfHotKey},
};

struct SCAN_OPERATION {
  UINT32 ScanCode;
  PAINTER_SCREEN_OP Operation;
};
constexpr SCAN_OPERATION SCAN_OPERATIONS[] = {
    {SCAN_UP, OpUp},     {SCAN_DOWN, OpDown}, {SCAN_PAGE_UP, OpPageUp}, {SCAN_PAGE_DOWN, OpPageDown},
    {SCAN_ESC, OpReset}, {SCAN_LEFT, OpLeft}, {SCAN_RIGHT, OpRight},
};

struct HELP_ROWS {
  CHAR16* Rows = nullptr;
  UINT16 Width = 0;
  UINTN Count = 0;
  void Free() {
    PoolFree(Rows);
    Rows = nullptr;
    Count = 0;
  }
  const CHAR16* Row(UINTN I) const { return Rows + I * Width; }
};

struct CONFIRM_PART {
  UINT32 Bit;
  EFI_STRING_ID First, Later;
};
constexpr CONFIRM_PART CONFIRM_PARTS[] = {
    {PAINTER_ACTION_DISCARD, STR_CONFIRM_DISCARD, STR_CONFIRM_DISCARD},
    {PAINTER_ACTION_DEFAULT, STR_CONFIRM_DEFAULT, STR_CONFIRM_DEFAULT_LOWER},
    {PAINTER_ACTION_SUBMIT, STR_CONFIRM_SUBMIT, STR_CONFIRM_SUBMIT_LOWER},
    {PAINTER_ACTION_RESET, STR_CONFIRM_RESET, STR_CONFIRM_RESET_LOWER},
    {PAINTER_ACTION_EXIT, STR_CONFIRM_EXIT, STR_CONFIRM_EXIT_LOWER},
};

class MenuLoop {
 public:
  explicit MenuLoop(PAINTER_FORM* Form) : Form_(Form) {}
  EFI_STATUS Run();

 private:
  UINTN First() const { return gStatementArea.TopRow + 1; }
  UINTN Last() const { return gStatementArea.BottomRow - 2; }
  UINTN R() const { return Last() >= First() ? Last() - First() + 1 : 1; }
  BOOLEAN Modal() const { return (Form_->Attribute & PAINTER_FORM_MODAL) != 0; }
  BOOLEAN Empty() const { return ListIsEmpty(&gMenuOptions); }
  PAINTER_MENU_OPTION* Current() const { return Screen_.LastHighlighted; }
  BOOLEAN ShowsTop() const { return Screen_.Top == gMenuOptions.Next && Screen_.Hidden == 0; }

  void UpdateHelp();
  void PrintHelp();
  PAINTER_CONTROL_STATE ReadKey();
  PAINTER_CONTROL_STATE Decode();
  PAINTER_CONTROL_STATE Select();
  PAINTER_CONTROL_STATE Adjust(UINT16 Pending);
  void Up();
  void PageUp();
  void PageDown();
  BOOLEAN Down();
  void EndMove();

  PAINTER_FORM* Form_;
  PAINTER_SCREEN Screen_{};
  BOOLEAN Repaint_ = TRUE;
  BOOLEAN HelpUpdate_ = TRUE;
  PAINTER_SCREEN_OP Operation_ = OpNone;
  PAINTER_HOT_KEY* HotKey_ = nullptr;
  EFI_INPUT_KEY Key_{};
  HELP_ROWS Help_, MoreUp_, MoreDown_;
  BOOLEAN Paging_ = FALSE;
  UINTN Pages_ = 1;
  UINTN Page_ = 0;
};

void MenuLoop::UpdateHelp() {
  if (Modal()) return;
  if (Repaint_ || HelpUpdate_) {
    CHAR16* Text;
    if (Empty() || Current() == nullptr) {
      Text = static_cast<CHAR16*>(PoolAllocCopy(sizeof(u""), u""));
    } else {
      PAINTER_STATEMENT* Statement = Current()->Statement;
      const UINT16 HelpId = OpU16(Statement->OpCode, 4);
      const UINT8 Op = OpCodeOf(Statement);
      const BOOLEAN ClockFailed = (Op == EFI_IFR_DATE_OP && Statement->CurrentValue.Value.date.Month == 0xFF) ||
                                  (Op == EFI_IFR_TIME_OP && Statement->CurrentValue.Value.time.Hour == 0xFF);
      CHAR16* ClockText = ClockFailed ? PainterGetString(STR_CLOCK_FAIL, gPainterHiiHandle) : nullptr;
      if (HelpId == 0 || !PainterIsSelectable(Current())) {
        Text = ClockText != nullptr ? ClockText : static_cast<CHAR16*>(PoolAllocCopy(sizeof(u""), u""));
        ClockText = nullptr;
      } else {
        CHAR16* Own = PainterGetString(HelpId, Form_->HiiHandle);
        Text = ClockText == nullptr ? Own : FormatAppendPrint(Own, u"%s", ClockText);
        if (ClockText != nullptr) PoolFree(Own);
      }
      PoolFree(ClockText);
    }
    Help_.Free();
    Help_.Count = PainterWrapHelpText(Text, &Help_.Rows, &Help_.Width);
    PoolFree(Text);
    Page_ = 0;
    MoreUp_.Free();
    MoreDown_.Free();
    Paging_ = Help_.Count > R();
    if (Paging_) {
      CHAR16* Up = PainterGetString(STR_MORE_UP, gPainterHiiHandle);
      CHAR16* Down = PainterGetString(STR_MORE_DOWN, gPainterHiiHandle);
      MoreUp_.Count = PainterWrapHelpText(Up, &MoreUp_.Rows, &MoreUp_.Width);
      MoreDown_.Count = PainterWrapHelpText(Down, &MoreDown_.Rows, &MoreDown_.Width);
      PoolFree(Up);
      PoolFree(Down);
      // Tiny areas: the divisor of the page count stays at least one row.
      const UINTN PerPage = R() > 2 ? R() - 2 : 1;
      if (Help_.Count <= 2 * R() - 2) {
        Pages_ = 2;
      } else {
        Pages_ = 1 + (Help_.Count - R() + 1 + PerPage - 1) / PerPage;
      }
    } else {
      Pages_ = 1;
    }
  }
  PrintHelp();
  Repaint_ = HelpUpdate_ = FALSE;
}

void MenuLoop::PrintHelp() {
  const UINTN Right = gStatementArea.RightColumn;
  const UINTN Column = Right - gHelpWidth;
  auto Marker = [&](const HELP_ROWS& Rows, UINTN StartRow) {
    const UINTN W = Rows.Count > 0 ? PainterDisplayColumns(Rows.Row(0)) : 0;
    for (UINTN I = 0; I < Rows.Count; I++) {
      PainterSetAttribute(PainterColorHelp());
      PainterPrintAtWithWidth(Column, StartRow + I, u"", gHelpWidth);
      PainterSetAttribute(PainterColorInfo());
      PainterPrintAt(Right > W + 2 ? Right - W - 2 : 0, StartRow + I, Rows.Row(I));
    }
  };
  PainterSetAttribute(PainterColorHelp());
  if (!Paging_) {
    UINTN Row = First();
    for (UINTN I = 0; I < Help_.Count && Row <= Last(); I++, Row++) {
      PainterPrintAtWithWidth(Column, Row, Help_.Row(I), gHelpWidth);
    }
    for (; Row <= Last(); Row++) PainterPrintAtWithWidth(Column, Row, u"", gHelpWidth);
    LibSystemTable->ConOut->SetCursorPosition(LibSystemTable->ConOut, Right - 1, Last());
    return;
  }
  const BOOLEAN LastPage = Page_ + 1 >= Pages_;
  UINTN Row = First(), FirstHelp = 0;
  if (Page_ > 0) {
    Marker(MoreUp_, First());
    Row = First() + MoreUp_.Count;
    FirstHelp = (R() > 2 ? R() - 2 : 1) * Page_ + 1;
  }
  const UINTN Stop = LastPage ? Last() + 1 : (Last() + 1 > MoreDown_.Count ? Last() + 1 - MoreDown_.Count : First());
  PainterSetAttribute(PainterColorHelp());
  for (UINTN I = FirstHelp; I < Help_.Count && Row < Stop; I++, Row++) {
    PainterPrintAtWithWidth(Column, Row, Help_.Row(I), gHelpWidth);
  }
  if (LastPage) {
    for (; Row <= Last(); Row++) PainterPrintAtWithWidth(Column, Row, u"", gHelpWidth);
    LibSystemTable->ConOut->SetCursorPosition(LibSystemTable->ConOut, Right - 1, Last());
  } else {
    Marker(MoreDown_, Last() + 1 - MoreDown_.Count);
  }
}

PAINTER_CONTROL_STATE MenuLoop::ReadKey() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = LibSystemTable->ConIn;
  for (;;) {
    const EFI_STATUS Status = In->ReadKeyStroke(In, &Key_);
    if (!EFI_ERROR(Status)) return Decode();
    if (Status != EFI_NOT_READY) continue;
    EFI_EVENT Events[2] = {In->WaitForKey, Form_->FormRefreshEvent};
    UINTN Index = 0;
    LibBootServices->WaitForEvent(Form_->FormRefreshEvent != nullptr ? 2 : 1, Events, &Index);
    if (Index == 1) {
      gKeepHighlight = TRUE;
      if (gPainterUserInput != nullptr) gPainterUserInput->Action = PAINTER_ACTION_NONE;
      return CfExit;
    }
  }
}

PAINTER_CONTROL_STATE MenuLoop::Decode() {
  PAINTER_MENU_OPTION* Line = Current();
  const BOOLEAN Usable = !Empty() && Line != nullptr && !Line->GrayOut && !Line->ReadOnly;
  const UINT8 Op = Line != nullptr ? OpCodeOf(Line->Statement) : 0;
  switch (Key_.UnicodeChar) {
    case u'\r':
      if (!Usable) return CfReadKey;
      Operation_ = OpSelect;
      gPendingAdjustKey = 0;
      return CfScreenOperation;
    case u'+':
    case u'-':
      if (Usable && (Op == EFI_IFR_DATE_OP || Op == EFI_IFR_TIME_OP ||
                     (Op == EFI_IFR_NUMERIC_OP && PainterGetNumericStep(Line->Statement->OpCode) != 0))) {
        return Adjust(Key_.UnicodeChar == u'+' ? SCAN_RIGHT : SCAN_LEFT);
      }
      if (!Usable) return CfReadKey;
      Operation_ = OpNone;
      return CfScreenOperation;
    case u' ':
      if (Usable && Op == EFI_IFR_CHECKBOX_OP) {
        Operation_ = OpSelect;
        return CfScreenOperation;
      }
      if (Empty()) return CfReadKey;
      Operation_ = OpNone;
      return CfScreenOperation;
    case u'^': Operation_ = OpUp; return CfScreenOperation;
    case u'V':
    case u'v': Operation_ = OpDown; return CfScreenOperation;
    case u'D':
    case u'd':
      if (!Paging_) return CfReadKey;
      if (Page_ + 1 < Pages_) Page_++;
      return CfUpdateHelp;
    case u'U':
    case u'u':
      if (!Paging_) return CfReadKey;
      if (Page_ > 0) Page_--;
      return CfUpdateHelp;
    case 0: break;
    default: Operation_ = OpNone; return CfScreenOperation;
  }
  for (const auto& Entry : SCAN_OPERATIONS) {
    if (Entry.ScanCode == Key_.ScanCode) {
      if (Modal() && Key_.ScanCode == SCAN_ESC) return CfReadKey;
      Operation_ = Entry.Operation;
      return CfScreenOperation;
    }
  }
  if (Modal()) return CfReadKey;
  HotKey_ = PainterFindHotKey(&Key_);
  if (HotKey_ == nullptr) return CfReadKey;
  Operation_ = OpHotKey;
  return CfScreenOperation;
}

PAINTER_CONTROL_STATE MenuLoop::Adjust(UINT16 Pending) {
  gPendingAdjustKey = Pending;
  CHAR16* Text = nullptr;
  const EFI_STATUS Status = PainterProcessOption(Current(), TRUE, &Text, TRUE);
  PoolFree(Text);
  gPendingAdjustKey = 0;
  if (!EFI_ERROR(Status)) return CfExit;
  Repaint_ = HelpUpdate_ = TRUE;
  return CfRepaint;
}

PAINTER_CONTROL_STATE MenuLoop::Select() {
  PAINTER_MENU_OPTION* Line = Current();
  const UINT8 Op = OpCodeOf(Line->Statement);
  if (Op == EFI_IFR_TEXT_OP) return CfRepaint;
  if (Op == EFI_IFR_ACTION_OP || Op == EFI_IFR_RESET_BUTTON_OP || Op == EFI_IFR_REF_OP) return CfExit;
  PainterPrintKeyHelp(Form_, Line->Statement, TRUE);
  CHAR16* Text = nullptr;
  const EFI_STATUS Status = PainterProcessOption(Line, TRUE, &Text, TRUE);
  PoolFree(Text);
  if (!EFI_ERROR(Status)) return CfExit;
  Repaint_ = HelpUpdate_ = TRUE;
  PainterPrintKeyHelp(Form_, Line->Statement, FALSE);
  return CfRepaint;
}

void MenuLoop::EndMove() {
  PainterUpdateStatus(1, FALSE);
  if (Screen_.Top != &gMenuOptions) PainterDateTimeHead(TRUE, &Screen_.Top);
  if (Screen_.Highlight != &gMenuOptions) PainterDateTimeHead(TRUE, &Screen_.Highlight);
  PainterSaveHighlightInfo(Screen_.Highlight, Screen_.Top, Screen_.Hidden);
}

void MenuLoop::Up() {
  HelpUpdate_ = TRUE;
  LIST_LINK* Saved = Screen_.Highlight;
  PAINTER_MENU_OPTION* Old = Current() != nullptr ? Current() : MenuOptionOf(Saved);
  LIST_LINK* Position = &Old->Link;
  PainterDateTimeHead(TRUE, &Position);
  Position = Position->Prev;
  const UINTN Gap = Old->Row > First() ? Old->Row - First() : 0;
  const INTN Distance = Position == &gMenuOptions ? -1 : PainterMoveToSelectable(TRUE, &Position, Gap, FALSE);
  if (Distance < 0) {
    Repaint_ = TRUE;
    if (ShowsTop()) {
      LIST_LINK* LastLine = gMenuOptions.Prev;
      Screen_.Top = PainterWalkUpRows(LastLine, Last() - First(), &Screen_.Hidden);
      Position = LastLine;
      PainterMoveToSelectable(TRUE, &Position, Last() - First(), TRUE);
      Screen_.Highlight = Position;
    } else {
      Screen_.Top = gMenuOptions.Next;
      Screen_.Hidden = 0;
      Screen_.Highlight = Saved;
    }
  } else {
    PAINTER_MENU_OPTION* New = MenuOptionOf(Position);
    Screen_.Highlight = Position;
    if (Old->Row < First() + UINTN(Distance) + New->Skip) {
      Screen_.Top = Position;
      Screen_.Hidden = 0;
      Repaint_ = TRUE;
    }
    if (!PainterIsSelectable(New) && PainterIsSelectable(Old) && R() >= UINTN(Distance) + New->Skip + 1) {
      Screen_.Highlight = Saved;
    }
  }
  EndMove();
}

void MenuLoop::PageUp() {
  Repaint_ = HelpUpdate_ = TRUE;
  if (Screen_.Hidden >= R()) {
    Screen_.Hidden -= R();
    Screen_.Highlight = Screen_.Top;
    return;
  }
  Screen_.Top = PainterWalkUpRows(Screen_.Top, R() - Screen_.Hidden, &Screen_.Hidden);
  LIST_LINK* Position = Screen_.Top;
  PainterMoveToSelectable(FALSE, &Position, Last() - First(), FALSE);
  Screen_.Highlight = Position;
  EndMove();
}

void MenuLoop::PageDown() {
  Repaint_ = HelpUpdate_ = TRUE;
  LIST_LINK* Link = Screen_.Top;
  PAINTER_MENU_OPTION* TopLine = MenuOptionOf(Link);
  if (TopLine->Row == 0) PainterUpdateSkip(TopLine);
  UINTN Total = First() + (TopLine->Skip > Screen_.Hidden ? TopLine->Skip - Screen_.Hidden : 0);
  while (Total <= Last() + 1 && Link->Next != &gMenuOptions) {
    Link = Link->Next;
    PAINTER_MENU_OPTION* Line = MenuOptionOf(Link);
    if (Line->Row == 0) PainterUpdateSkip(Line);
    Total += Line->Skip;
  }
  if (Total <= Last() + 1) {
    Repaint_ = FALSE;
    LIST_LINK* Position = gMenuOptions.Prev;
    PainterMoveToSelectable(TRUE, &Position, Total - First(), TRUE);
    Screen_.Highlight = Position;
  } else {
    PAINTER_MENU_OPTION* Reached = MenuOptionOf(Link);
    if (Link == Screen_.Top) {
      Screen_.Hidden += R();
    } else {
      const INTN Seen = INTN(Reached->Skip) + INTN(Last()) - INTN(Total) + 1;
      Screen_.Hidden = Seen > 0 ? UINTN(Seen) : 0;
      Screen_.Top = Link;
    }
    LIST_LINK* Position = Link;
    PainterMoveToSelectable(FALSE, &Position, Last() - First(), TRUE);
    Screen_.Highlight = Position;
  }
  EndMove();
}

// Returns TRUE when the down is to be repeated from the new line.
BOOLEAN MenuLoop::Down() {
  HelpUpdate_ = TRUE;
  LIST_LINK* Saved = Screen_.Highlight;
  const UINTN H = Screen_.Highlight == Screen_.Top ? Screen_.Hidden : 0;
  LIST_LINK* Position = Current() != nullptr ? &Current()->Link : Screen_.Highlight;
  PainterDateTimeHead(FALSE, &Position);
  PAINTER_MENU_OPTION* Old = MenuOptionOf(Position);
  const BOOLEAN OldWasLast = Position->Next == &gMenuOptions;
  Position = Position->Next;
  const UINTN E = Old->Row + Old->Skip - H;
  INTN Distance;
  if (E > Last() + 1) {
    Distance = OldWasLast ? -1 : 0;
  } else {
    Distance = Position == &gMenuOptions ? -1 : PainterMoveToSelectable(FALSE, &Position, Last() + 1 - E, FALSE);
  }
  if (Distance < 0) {
    if (!ShowsTop()) {
      Screen_.Top = gMenuOptions.Next;
      Repaint_ = TRUE;
    }
    Position = gMenuOptions.Next;
    PainterMoveToSelectable(FALSE, &Position, Last() - First(), TRUE);
    Screen_.Highlight = Position;
    Screen_.Hidden = 0;
    EndMove();
    return FALSE;
  }
  PainterDateTimeHead(FALSE, &Position);
  PAINTER_MENU_OPTION* New = MenuOptionOf(Position);
  if (New->Row == 0) PainterUpdateSkip(New);
  Screen_.Highlight = Position;
  const UINTN B = E + UINTN(Distance) + New->Skip - 1;
  if (B > Last()) {
    UINTN Scroll = B - Last();
    PainterDateTimeHead(FALSE, &Screen_.Top);
    PAINTER_MENU_OPTION* TopLine = MenuOptionOf(Screen_.Top);
    const UINTN Remaining = TopLine->Skip > Screen_.Hidden ? TopLine->Skip - Screen_.Hidden : 0;
    if (Scroll >= Remaining) {
      Scroll -= Remaining;
      Screen_.Top = Screen_.Top->Next;
      while (Screen_.Top != Screen_.Highlight && MenuOptionOf(Screen_.Top)->Skip <= Scroll) {
        Scroll -= MenuOptionOf(Screen_.Top)->Skip;
        Screen_.Top = Screen_.Top->Next;
      }
      Screen_.Hidden = Screen_.Top == Screen_.Highlight && Scroll >= New->Skip ? 0 : Scroll;
    } else {
      Screen_.Hidden += Scroll;
    }
    Repaint_ = TRUE;
  } else if (!PainterIsSelectable(New)) {
    EndMove();
    return TRUE;
  }
  if (!PainterIsSelectable(New) && PainterIsSelectable(Old) && R() >= UINTN(Distance) + New->Skip + 1) {
    Screen_.Highlight = Saved;
  }
  EndMove();
  return FALSE;
}

EFI_STATUS MenuLoop::Run() {
  gModalMargin = UINT16((gStatementArea.RightColumn - gStatementArea.LeftColumn) / 6);
  PainterPlaceHighlight(Form_, &Screen_.Top, &Screen_.Highlight, &Screen_.Hidden);
  if (!Empty() && gPainterUserInput != nullptr) {
    gPainterUserInput->SelectedStatement = MenuOptionOf(Screen_.Highlight)->Statement;
  }
  LibSystemTable->ConOut->EnableCursor(LibSystemTable->ConOut, FALSE);

  PAINTER_CONTROL_STATE State = CfInitialise;
  for (;;) {
    switch (State) {
      case CfInitialise:
        if (Form_->HiiHandle != gLastHiiHandle ||
            __builtin_memcmp(&Form_->FormSetGuid, &gLastFormSetGuid, sizeof(EFI_GUID)) != 0) {
          PainterClearRect(gStatementArea.LeftColumn, gStatementArea.RightColumn, gStatementArea.TopRow,
                           gStatementArea.BottomRow - 1, PainterColorFieldText());
        }
        State = CfRepaint;
        break;
      case CfRepaint: {
        State = CfRefreshHighlight;
        BOOLEAN Repainted = FALSE;
        if (Repaint_ && !Empty()) {
          const EFI_STATUS Status = PainterRepaint(&Screen_);
          if (EFI_ERROR(Status)) {
            Help_.Free();
            MoreUp_.Free();
            MoreDown_.Free();
            return gKeepHighlight ? EFI_SUCCESS : Status;
          }
          Repainted = TRUE;
        } else if (Repaint_) {
          PainterRepaint(&Screen_);
        }
        PainterRefreshHighlight(&Screen_, Repainted);
        State = CfUpdateHelp;
        break;
      }
      case CfRefreshHighlight:
        PainterRefreshHighlight(&Screen_, FALSE);
        State = CfUpdateHelp;
        break;
      case CfUpdateHelp:
        UpdateHelp();
        State = CfPrepare;
        break;
      case CfPrepare:
        Operation_ = OpNone;
        State = CfReadKey;
        break;
      case CfReadKey: State = ReadKey(); break;
      case CfScreenOperation:
        if (Operation_ != OpReset && Operation_ != OpHotKey && Empty()) {
          State = CfReadKey;
          break;
        }
        State = CfNoOperation;
        for (const auto& Entry : OPERATION_STATES) {
          if (Entry.Operation == Operation_) {
            State = Entry.State;
            break;
          }
        }
        break;
      case CfSelect: State = Select(); break;
      case CfReset:
        if (!PainterFormExitAllowed()) {
          Repaint_ = HelpUpdate_ = TRUE;
          State = CfRepaint;
        } else {
          if (gPainterUserInput != nullptr) gPainterUserInput->Action = PAINTER_ACTION_FORM_EXIT;
          State = CfExit;
        }
        break;
      case CfLeft:
      case CfRight: {
        PAINTER_MENU_OPTION* Line = Current();
        const UINT8 Op = Line != nullptr ? OpCodeOf(Line->Statement) : 0;
        if (Op == EFI_IFR_DATE_OP || Op == EFI_IFR_TIME_OP) {
          if (State == CfLeft && Line->Sequence > 0) Screen_.Highlight = Line->Link.Prev;
          if (State == CfRight && Line->Sequence < 2) Screen_.Highlight = Line->Link.Next;
        }
        State = CfRepaint;
        break;
      }
      case CfUp:
        Up();
        State = CfRepaint;
        break;
      case CfPageUp:
        PageUp();
        State = CfRepaint;
        break;
      case CfPageDown:
        PageDown();
        State = CfRepaint;
        break;
      case CfDown:
        if (Down()) {
          // The next down starts from the line just reached.
          Screen_.LastHighlighted = MenuOptionOf(Screen_.Highlight);
          Operation_ = OpDown;
          State = CfScreenOperation;
        } else {
          State = CfRepaint;
        }
        break;
      case CfNoOperation: State = CfRepaint; break;
      case CfHotKey:
        if (PainterConfirmHotKey(HotKey_->Action)) {
          if (gPainterUserInput != nullptr) {
            gPainterUserInput->Action = HotKey_->Action;
            if ((HotKey_->Action & PAINTER_ACTION_DEFAULT) != 0) gPainterUserInput->DefaultId = HotKey_->DefaultId;
          }
          State = CfExit;
        } else {
          Repaint_ = HelpUpdate_ = TRUE;
          State = CfRepaint;
        }
        break;
      case CfExit:
      default:
        PainterSetAttribute(0x07);
        Help_.Free();
        MoreUp_.Free();
        MoreDown_.Free();
        return EFI_SUCCESS;
    }
  }
}

}  // namespace

EFI_STATUS PainterMenuLoop(PAINTER_FORM* Form) { return MenuLoop(Form).Run(); }

PAINTER_HOT_KEY* PainterFindHotKey(const EFI_INPUT_KEY* Key) {
  EFI_LIST_ENTRY* Head = &gPainterForm->HotKeyListHead;
  for (auto* Link = Head->ForwardLink; Link != nullptr && Link != Head; Link = Link->ForwardLink) {
    PAINTER_HOT_KEY* HotKey = HotKeyOf(Link);
    if (HotKey->KeyData != nullptr && HotKey->KeyData->ScanCode == Key->ScanCode) return HotKey;
  }
  return nullptr;
}

BOOLEAN PainterConfirmHotKey(UINT32 Action) {
  if ((Action & 0x1F) == 0) return TRUE;
  CHAR16* Message = nullptr;
  for (const auto& Part : CONFIRM_PARTS) {
    if ((Action & Part.Bit) == 0) continue;
    CHAR16* Longer = Message == nullptr
                         ? FormatAppendPrint(nullptr, u"%s", PainterString(Part.First))
                         : FormatAppendPrint(Message, u"%s%s", PainterString(STR_JOIN_AND), PainterString(Part.Later));
    PoolFree(Message);
    Message = Longer;
  }
  CHAR16* Full = FormatAppendPrint(Message, u"%s", PainterString(STR_QUESTION_MARK));
  PoolFree(Message);
  const CHAR16 Answers[] = {PainterString(STR_YES_KEY)[0], PainterString(STR_NO_KEY)[0], 0};
  const CHAR16* Lines[] = {PainterString(STR_EMPTY), Full != nullptr ? Full : u"?", PainterString(STR_CONFIRM_PROMPT),
                           PainterString(STR_EMPTY)};
  const EFI_INPUT_KEY Key = PainterDialogUntil(Answers, TRUE, Lines, 4);
  PoolFree(Full);
  return Key.ScanCode != SCAN_ESC && (Key.UnicodeChar | 0x20) == (Answers[0] | 0x20);
}

UINT64 PainterGetNumericStep(const EFI_IFR_OP_HEADER* Op) {
  switch (OpU8(Op, 13) & 0x3) {
    case 0: return OpU8(Op, 16);
    case 1: return OpU16(Op, 18);
    case 2: return OpU32(Op, 22);
    default: return OpU64(Op, 30);
  }
}
