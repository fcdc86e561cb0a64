// The popups for a browser status: the message of each status, the choice dialogs and the self-closing warning.
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "painter.h"
#include "painter_strings.h"

namespace {

struct STATUS_MESSAGE {
  UINT32 Status;
  EFI_STRING_ID Message;
};
constexpr STATUS_MESSAGE STATUS_MESSAGES[] = {
    {PAINTER_STATUS_SUBMIT_FAIL, STR_SAVE_FAILED},
    {PAINTER_STATUS_FORM_NOT_FOUND, STR_FORM_NOT_FOUND},
    {PAINTER_STATUS_FORM_SUPPRESSED, STR_FORM_SUPPRESSED},
    {PAINTER_STATUS_PATH_CONVERT_FAIL, STR_PATH_CONVERT_FAIL},
    {PAINTER_STATUS_SUBMIT_NO_SUBMIT_IF, STR_NO_SUBMIT_IF_FAIL},
    {PAINTER_STATUS_RECONNECT_REQUIRED, STR_RECONNECT_REQUIRED},
    {PAINTER_STATUS_RECONNECT_FAILED, STR_RECONNECT_FAILED},
    {PAINTER_STATUS_RECONNECT_CHANGES, STR_RECONNECT_CHANGES},
};

struct STATUS_CHOICE {
  UINT32 Status;
  EFI_STRING_ID Prompt, First, Second;  // First answers PAINTER_ACTION_DISCARD, Second PAINTER_ACTION_GOTO
};
constexpr STATUS_CHOICE STATUS_CHOICES[] = {
    {PAINTER_STATUS_SUBMIT_FAIL, STR_DISCARD_OR_GOTO, STR_DISCARD_KEY, STR_GOTO_KEY},
    {PAINTER_STATUS_SUBMIT_NO_SUBMIT_IF, STR_DISCARD_OR_CHECK, STR_DISCARD_KEY, STR_CHECK_KEY},
    {PAINTER_STATUS_RECONNECT_CHANGES, STR_SAVE_OR_DISCARD, STR_NO_KEY, STR_YES_KEY},
};

const EFI_IFR_OP_HEADER* ConditionOpcode() {
  const PAINTER_STATEMENT* Statement = gPainterForm->HighLightedStatement;
  return Statement == nullptr ? nullptr : Statement->OpCode;
}

void WarningWithCountdown(const CHAR16* Message, UINT8 Seconds) {
  EFI_EVENT WaitEvent = nullptr, Timer = nullptr;
  PAINTER_COUNTDOWN_CONTEXT Context{nullptr, &Seconds, const_cast<CHAR16*>(Message)};
  if (EFI_ERROR(LibBootServices->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, PainterEmptyNotify, nullptr, &WaitEvent))) {
    return;
  }
  Context.WaitEvent = WaitEvent;
  if (EFI_ERROR(LibBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PainterWarningCountdown,
                                             &Context, &Timer))) {
    LibBootServices->CloseEvent(WaitEvent);
    return;
  }
  LibBootServices->SignalEvent(Timer);
  LibBootServices->SetTimer(Timer, TimerPeriodic, 10000000);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = LibSystemTable->ConIn;
  for (;;) {
    EFI_INPUT_KEY Key{};
    const EFI_STATUS Status = In->ReadKeyStroke(In, &Key);
    if (!EFI_ERROR(Status) && Key.UnicodeChar == u'\r') break;
    if (Status != EFI_NOT_READY) continue;
    EFI_EVENT Events[2] = {WaitEvent, In->WaitForKey};
    UINTN Index = 1;
    LibBootServices->WaitForEvent(2, Events, &Index);
    if (Index == 0) break;
  }
  LibBootServices->CloseEvent(Timer);
  LibBootServices->CloseEvent(WaitEvent);
}

}  // namespace

void PainterShowBrowserStatus() {
  const UINT32 Status = gPainterForm->BrowserStatus;
  if (Status == 0) return;

  const EFI_IFR_OP_HEADER* Op = ConditionOpcode();
  EFI_STRING_ID FromOpcode = 0;
  UINT8 Timeout = 0;
  if (Status == PAINTER_STATUS_WARNING_IF) {
    FromOpcode = OpU16(Op, 2);
    Timeout = OpU8(Op, 4);
  } else if ((Status == PAINTER_STATUS_NO_SUBMIT_IF && Op != nullptr && Op->OpCode == EFI_IFR_NO_SUBMIT_IF_OP) ||
             (Status == PAINTER_STATUS_INCONSISTENT_IF && Op != nullptr && Op->OpCode == EFI_IFR_INCONSISTENT_IF_OP)) {
    FromOpcode = OpU16(Op, 2);
  }
  CHAR16* Owned = FromOpcode != 0 ? PainterGetString(FromOpcode, gPainterForm->HiiHandle) : nullptr;
  const CHAR16* Message = Owned;
  if (Message == nullptr) Message = gPainterForm->ErrorString;
  if (Message == nullptr) {
    EFI_STRING_ID Id = STR_BROWSER_ERROR;
    for (const auto& Entry : STATUS_MESSAGES) {
      if (Entry.Status == Status) Id = Entry.Message;
    }
    Message = PainterString(Id);
  }

  const STATUS_CHOICE* Choice = nullptr;
  for (const auto& Entry : STATUS_CHOICES) {
    if (Entry.Status == Status) Choice = &Entry;
  }
  if (Choice != nullptr) {
    const CHAR16 Answers[] = {PainterString(Choice->First)[0], PainterString(Choice->Second)[0], 0};
    const CHAR16* Lines[] = {PainterString(STR_EMPTY), Message, PainterString(Choice->Prompt),
                             PainterString(STR_EMPTY)};
    const EFI_INPUT_KEY Key = PainterDialogUntil(Answers, FALSE, Lines, 4);
    if (gPainterUserInput != nullptr) {
      gPainterUserInput->Action =
          (Key.UnicodeChar | 0x20) == (Answers[0] | 0x20) ? PAINTER_ACTION_DISCARD : PAINTER_ACTION_GOTO;
    }
  } else if (Status == PAINTER_STATUS_WARNING_IF && Timeout != 0) {
    WarningWithCountdown(Message, Timeout);
  } else {
    const CHAR16* Lines[] = {PainterString(STR_EMPTY), Message, PainterString(STR_PRESS_ENTER),
                             PainterString(STR_EMPTY)};
    PainterDialogUntil(u"\r", FALSE, Lines, 4);
  }
  PoolFree(Owned);
}
