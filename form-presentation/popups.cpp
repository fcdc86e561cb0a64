// The popup box, the one-second count-down of a warning, and the password flow.
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "painter.h"
#include "painter_strings.h"

namespace {

constexpr EFI_STATUS PASSWORD_NOT_CHANGEABLE = EFI_STATUS(0xA000000000000002ULL);

void PressEnter(EFI_STRING_ID Message) {
  const CHAR16* Lines[] = {PainterString(STR_EMPTY), PainterString(Message), PainterString(STR_PRESS_ENTER),
                           PainterString(STR_EMPTY)};
  PainterDialogUntil(u"\r", FALSE, Lines, 4);
}

// Nothing to hand over: the browser is told to show the form again rather than take an empty value.
EFI_STATUS NothingToApply(EFI_STATUS Status) {
  gPainterUserInput->Action = PAINTER_ACTION_NONE;
  return Status;
}

}  // namespace

void PainterDrawPopupList(UINTN Width, UINTN Rows, const CHAR16* const* Lines) {
  const UINTN SW = gStatementArea.RightColumn - gStatementArea.LeftColumn;
  const UINTN SH = gStatementArea.BottomRow - gStatementArea.TopRow;
  PainterSetAttribute(PainterColorPopupText());
  if (Width + 2 > SW) Width = SW > 2 ? SW - 2 : 1;
  const UINTN L0 = gStatementArea.LeftColumn + (SW - Width - 2) / 2 + 1;
  const UINTN E = L0 + Width + 1;
  const UINTN Box = Rows + 2 < SH ? Rows + 2 : SH;
  UINTN T0 = gStatementArea.TopRow + (SH - Box) / 2;
  T0 = T0 > gStatementArea.TopRow ? T0 - 1 : gStatementArea.TopRow;

  PainterPrintCharAt(L0, T0, BOXDRAW_DOWN_RIGHT);
  for (UINTN I = 1; I < Width; I++) PainterPrintCharAt(PAINTER_CURRENT_POSITION, T0, BOXDRAW_HORIZONTAL);
  PainterPrintCharAt(PAINTER_CURRENT_POSITION, T0, BOXDRAW_DOWN_LEFT);
  for (UINTN K = 0; K < Rows; K++) {
    const UINTN Row = T0 + 1 + K;
    const CHAR16* Line = Lines[K];
    if (PainterStringWidth(Line) >= 2 || Line[0] == 0) PainterClearRect(L0, E, Row, Row, PainterColorPopupText());
    if (Line[0] == u' ') PainterClearRect(L0 + 1, E - 1, Row, Row, PainterColorPopupBackground());
    // Text wider than the box is cut to its inside.
    CHAR16 Cut[512];
    const UINTN Inside = Width > 1 ? Width - 1 : 1;
    StrCopyNSafe(Cut, 512, Line, Inside < 511 ? Inside : 511);
    const UINTN Columns = PainterDisplayColumns(Cut);
    UINTN Column = gStatementArea.LeftColumn + (SW > Columns + 1 ? (SW - (Columns + 1)) / 2 : 0) + 1;
    if (Column < L0 + 1) Column = L0 + 1;
    if (Cut[0] != 0) PainterPrintAt(Column, Row, Cut);
    PainterSetAttribute(PainterColorPopupText());
    PainterPrintCharAt(L0, Row, BOXDRAW_VERTICAL);
    PainterPrintCharAt(E - 1, Row, BOXDRAW_VERTICAL);
  }
  const UINTN Bottom = T0 + Rows + 1;
  PainterPrintCharAt(L0, Bottom, BOXDRAW_UP_RIGHT);
  for (UINTN I = 1; I < Width; I++) PainterPrintCharAt(PAINTER_CURRENT_POSITION, Bottom, BOXDRAW_HORIZONTAL);
  PainterPrintCharAt(PAINTER_CURRENT_POSITION, Bottom, BOXDRAW_UP_LEFT);
}

void EFIAPI PainterEmptyNotify(EFI_EVENT, void*) {}

void EFIAPI PainterWarningCountdown(EFI_EVENT, void* Context) {
  auto* Countdown = static_cast<PAINTER_COUNTDOWN_CONTEXT*>(Context);
  if (*Countdown->SecondsLeft == 0) {
    LibBootServices->SignalEvent(Countdown->WaitEvent);
    return;
  }
  CHAR16 Seconds[8];
  FormatSPrint(Seconds, sizeof(Seconds), u"%d", UINTN(*Countdown->SecondsLeft));
  PainterCreateDialog(nullptr, PainterString(STR_EMPTY), Countdown->Message, PainterString(STR_PRESS_ENTER),
                      PainterString(STR_EMPTY), Seconds, nullptr);
  (*Countdown->SecondsLeft)--;
}

void PainterPasswordErrorPopup() { PressEnter(STR_WRONG_PASSWORD); }

EFI_STATUS PainterPasswordProcess(PAINTER_MENU_OPTION* Line) {
  PAINTER_STATEMENT* Statement = Line->Statement;
  const UINTN MaxSize = OpU16(Statement->OpCode, 15);
  const UINTN Bytes = (MaxSize + 1) * sizeof(CHAR16);
  auto* Password = static_cast<CHAR16*>(PoolAllocZeroed(Bytes));
  if (Password == nullptr) return EFI_OUT_OF_RESOURCES;
  auto Check = [&](CHAR16* Text) {
    return Statement->PasswordCheck == nullptr ? EFI_UNSUPPORTED
                                               : Statement->PasswordCheck(gPainterForm, Statement, Text);
  };

  EFI_STATUS Status = Check(Password);
  if (Status == PASSWORD_NOT_CHANGEABLE || Status == EFI_UNSUPPORTED) {
    PoolFree(Password);
    return NothingToApply(EFI_SUCCESS);
  }
  if (EFI_ERROR(Status)) {
    Status = PainterReadString(Line, PainterString(STR_TYPE_PASSWORD), Password);
    if (EFI_ERROR(Status)) {
      PoolFree(Password);
      return Status;
    }
    Status = Check(Password);
    if (EFI_ERROR(Status)) {
      PoolFree(Password);
      if (Status == EFI_NOT_READY) {
        PainterPasswordErrorPopup();
        return EFI_NOT_READY;
      }
      return NothingToApply(EFI_SUCCESS);
    }
  }

  MemZero(Password, Bytes);
  Status = PainterReadString(Line, PainterString(STR_TYPE_NEW_PASSWORD), Password);
  if (EFI_ERROR(Status)) {
    Check(nullptr);
    PoolFree(Password);
    return Status;
  }
  auto* Confirm = static_cast<CHAR16*>(PoolAllocZeroed(Bytes));
  if (Confirm == nullptr) {
    Check(nullptr);
    PoolFree(Password);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = PainterReadString(Line, PainterString(STR_CONFIRM_PASSWORD), Confirm);
  if (EFI_ERROR(Status)) {
    Check(nullptr);
    PoolFree(Password);
    PoolFree(Confirm);
    return Status;
  }
  if (StrCompare(Password, Confirm) == 0) {
    const UINT16 Length = Statement->CurrentValue.BufferLen;
    auto* Copy = static_cast<UINT8*>(PoolAllocZeroed(Length));
    const UINTN Used = StrByteSize(Password);
    MemCopy(Copy, Password, Used < Length ? Used : Length);
    gPainterUserInput->InputValue.Buffer = Copy;
    gPainterUserInput->InputValue.BufferLen = Length;
    gPainterUserInput->InputValue.Type = Statement->CurrentValue.Type;
    gPainterUserInput->InputValue.Value.string =
        HiiStringSetAllLangs(gPainterForm->HiiHandle, gPainterUserInput->InputValue.Value.string, Password, nullptr);
    MemZero(Password, Bytes);
    MemZero(Confirm, Bytes);
    PoolFree(Password);
    PoolFree(Confirm);
    return EFI_SUCCESS;
  }
  Check(nullptr);
  PressEnter(STR_PASSWORDS_DIFFER);
  MemZero(Password, Bytes);
  MemZero(Confirm, Bytes);
  PoolFree(Password);
  PoolFree(Confirm);
  return EFI_INVALID_PARAMETER;
}
