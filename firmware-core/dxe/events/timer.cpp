// Timer events and the clock: the board's tick advances the system time and signals the timer events that fell
// due, from a notify function just below TPL_HIGH_LEVEL. Stall waits on the board.
#include "firmware-core/boards/board.h"
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/events/events_private.h"

namespace {
constexpr UINT64 TICK_PERIOD = 100000;  // 10 ms in 100 ns units

struct TIMER_STATE {
  UINT64 SystemTime;
  LIST_LINK Armed;  // by trigger time
  EFI_EVENT CheckTimers;
  bool Running;
};

TIMER_STATE Timers;

void Arm(CORE_EVENT* Event, UINT64 TriggerTime) {
  Event->TriggerTime = TriggerTime;
  LIST_LINK* Link = Timers.Armed.Next;
  while (Link != &Timers.Armed && BASE_CR(Link, CORE_EVENT, TimerLink)->TriggerTime <= TriggerTime) Link = Link->Next;
  ListInsertTail(Link, &Event->TimerLink);
  Event->TimerArmed = true;
}

void EFIAPI CheckTimers(EFI_EVENT, void*) {
  EVENT_LOCK Lock;
  while (!ListIsEmpty(&Timers.Armed)) {
    CORE_EVENT* Event = BASE_CR(Timers.Armed.Next, CORE_EVENT, TimerLink);
    if (Event->TriggerTime > Timers.SystemTime) break;
    TimerDisarm(Event);
    EventSignalOne(Event);
    if (Event->Period) {
      UINT64 Next = Event->TriggerTime + Event->Period;
      if (Next <= Timers.SystemTime) Next = Timers.SystemTime + Event->Period;
      Arm(Event, Next);
    }
  }
}

void Tick(UINT64 Elapsed) {
  EVENT_LOCK Lock;
  Timers.SystemTime += Elapsed;
  if (ListIsEmpty(&Timers.Armed)) return;
  if (BASE_CR(Timers.Armed.Next, CORE_EVENT, TimerLink)->TriggerTime <= Timers.SystemTime)
    EventSignalOne(EventFromHandle(Timers.CheckTimers));
}
}  // namespace

void TimerReset() {
  Timers = TIMER_STATE{};
  ListInit(&Timers.Armed);
  if (EFI_ERROR(EventCreate(EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL - 1, CheckTimers, nullptr, nullptr, false,
                            &Timers.CheckTimers)))
    BoardFatal("no memory for the timer event");
}

void TimerDisarm(CORE_EVENT* Event) {
  if (!Event->TimerArmed) return;
  ListRemove(&Event->TimerLink);
  Event->TimerArmed = false;
}

UINT64 CoreSystemTime() { return Timers.SystemTime; }

void CoreTimerStart() {
  Timers.Running = true;
  BoardTimerStart(TICK_PERIOD, Tick);
}

void CoreTimerStop() {
  if (!Timers.Running) return;
  Timers.Running = false;
  BoardTimerStop();
}

EFI_STATUS EFIAPI CoreSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  EVENT_LOCK Lock;
  CORE_EVENT* Record = EventFromHandle(Event);
  if (!Record || !(Record->Type & EVT_TIMER) || Type > TimerRelative) return EFI_INVALID_PARAMETER;
  TimerDisarm(Record);
  Record->Period = 0;
  if (Type == TimerCancel) return EFI_SUCCESS;
  if (Type == TimerPeriodic) Record->Period = TriggerTime ? TriggerTime : 1;
  // A time of 0 falls due at the next tick.
  Arm(Record, Timers.SystemTime + (TriggerTime ? TriggerTime : 1));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreStall(UINTN Microseconds) {
  BoardStall(Microseconds);
  return EFI_SUCCESS;
}
