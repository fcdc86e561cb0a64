// Task priority levels: raising masks the notify functions at or below the new level; restoring runs those that
// were queued meanwhile, highest level first, each at its own level.
#include "firmware-core/boards/board.h"
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/events/events_private.h"
#include "foundation/machine/seam.h"

namespace {
constexpr UINTN LEVELS = TPL_HIGH_LEVEL + 1;

struct TPL_STATE {
  EFI_TPL Current;
  UINT32 PendingMask;  // bit N: a notify queued at level N
  LIST_LINK Queues[LEVELS];
  bool AtRuntime;  // the operating system owns the interrupt flag
};

TPL_STATE Tpl;

UINTN HighestPending() { return Tpl.PendingMask ? 31 - __builtin_clz(Tpl.PendingMask) : 0; }

void SetLevel(EFI_TPL Level) {
  Tpl.Current = Level;
  if (Tpl.AtRuntime) return;
  if (Level >= TPL_HIGH_LEVEL)
    SeamInterruptsDisable();
  else
    SeamInterruptsEnable();
}

// Runs the queued notify functions of Level, each with the lock dropped. A function may close its own event or
// signal others; the record is left alone once its function has been called.
void DispatchLevel(EFI_TPL Level) {
  SetLevel(TPL_HIGH_LEVEL);
  LIST_LINK* Queue = &Tpl.Queues[Level];
  while (!ListIsEmpty(Queue)) {
    CORE_EVENT* Event = BASE_CR(Queue->Next, CORE_EVENT, NotifyLink);
    ListRemove(&Event->NotifyLink);
    Event->Queued = false;
    if (Event->Type & EVT_NOTIFY_SIGNAL) Event->SignalCount = 0;
    const EFI_EVENT_NOTIFY Notify = Event->Notify;
    void* Context = Event->Context;
    SetLevel(Level);
    Notify(Event, Context);
    SetLevel(TPL_HIGH_LEVEL);
  }
  // Level came from HighestPending, so it is below 32.
  Tpl.PendingMask &= ~(UINT32(1) << Level);  // NOLINT(clang-analyzer-core.BitwiseShift)
}
}  // namespace

void TplReset() {
  Tpl.Current = TPL_APPLICATION;
  Tpl.PendingMask = 0;
  Tpl.AtRuntime = false;
  for (auto& Queue : Tpl.Queues) ListInit(&Queue);
}

void CoreTplEnterRuntime() { Tpl.AtRuntime = true; }

EFI_TPL CoreCurrentTpl() { return Tpl.Current; }

EFI_TPL EFIAPI CoreRaiseTpl(EFI_TPL NewTpl) {
  const EFI_TPL Old = Tpl.Current;
  if (NewTpl > TPL_HIGH_LEVEL) NewTpl = TPL_HIGH_LEVEL;
  if (NewTpl > Old) SetLevel(NewTpl);
  return Old;
}

void EFIAPI CoreRestoreTpl(EFI_TPL OldTpl) {
  if (OldTpl > TPL_HIGH_LEVEL) OldTpl = TPL_HIGH_LEVEL;
  // Restoring upwards is a caller's mistake; it changes nothing.
  if (OldTpl > Tpl.Current) return;
  for (UINTN Level = HighestPending(); Tpl.PendingMask && Level > OldTpl; Level = HighestPending()) {
    DispatchLevel(Level);
  }
  SetLevel(OldTpl);
}

void EventQueueNotify(CORE_EVENT* Event) {
  if (Event->Queued) return;
  ListInsertTail(&Tpl.Queues[Event->NotifyTpl], &Event->NotifyLink);
  Event->Queued = true;
  Tpl.PendingMask |= UINT32(1) << Event->NotifyTpl;
}

void EventUnqueueNotify(CORE_EVENT* Event) {
  if (!Event->Queued) return;
  ListRemove(&Event->NotifyLink);
  Event->Queued = false;
}

EVENT_LOCK::EVENT_LOCK() { OldTpl = CoreRaiseTpl(TPL_HIGH_LEVEL); }
EVENT_LOCK::~EVENT_LOCK() { CoreRestoreTpl(OldTpl); }
