// Events: creation with their groups, signalling, checking, waiting and closing. Event handles are checked against
// the set of live events, so a closed event is refused without its memory being read.
#include "firmware-core/boards/board.h"
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/events/events_private.h"
#include "firmware-core/dxe/support/index.h"

namespace {
struct EVENT_STATE {
  LIST_LINK All;
  POINTER_SET Live;
  UINTN Counted;
};

constinit EVENT_STATE Events{};

constexpr UINT32 KNOWN_TYPE_BITS = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;

bool SameGroup(const CORE_EVENT* Event, const EFI_GUID& Group) { return Event->InGroup && Event->Group == Group; }
}  // namespace

void CoreEventsInit() {
  TplReset();
  ListInit(&Events.All);
  Events.Live.Reset();
  Events.Counted = 0;
  TimerReset();
}

CORE_EVENT* EventFromHandle(EFI_EVENT Event) {
  return Event && Events.Live.Contains(Event) ? static_cast<CORE_EVENT*>(Event) : nullptr;
}

bool CoreEventIsValid(EFI_EVENT Event) { return EventFromHandle(Event) != nullptr; }
UINTN CoreCallerEventCount() { return Events.Counted; }

EFI_STATUS EventCreate(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const void* Context,
                       const EFI_GUID* Group, bool Counted, EFI_EVENT* Event) {
  if (!Event) return EFI_INVALID_PARAMETER;
  // The two special types are groups under another name.
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (Group) return EFI_INVALID_PARAMETER;
    Group = Type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES
                                                  : &EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;
    Type = (Type & EVT_RUNTIME) | EVT_NOTIFY_SIGNAL;
  }
  if ((Type & ~KNOWN_TYPE_BITS) != 0) return EFI_INVALID_PARAMETER;
  if ((Type & EVT_NOTIFY_WAIT) && (Type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
  if (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    if (!Notify || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }
  if (Group && (Type & EVT_NOTIFY_WAIT)) return EFI_INVALID_PARAMETER;
  auto* Record = static_cast<CORE_EVENT*>(CoreAlloc(sizeof(CORE_EVENT)));
  if (!Record) return EFI_OUT_OF_RESOURCES;
  Record->Type = Type;
  Record->NotifyTpl = NotifyTpl;
  Record->Notify = Notify;
  Record->Context = const_cast<void*>(Context);
  Record->Counted = Counted;
  if (Group) {
    Record->Group = *Group;
    Record->InGroup = true;
  }
  ListInit(&Record->NotifyLink);
  ListInit(&Record->TimerLink);
  {
    EVENT_LOCK Lock;
    if (EFI_ERROR(Events.Live.Insert(Record))) {
      CoreFree(Record);
      return EFI_OUT_OF_RESOURCES;
    }
    ListInsertTail(&Events.All, &Record->AllLink);
    if (Counted) ++Events.Counted;
  }
  *Event = Record;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    const void* NotifyContext, const EFI_GUID* EventGroup, EFI_EVENT* Event) {
  return EventCreate(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, true, Event);
}

EFI_STATUS EFIAPI CoreCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, void* NotifyContext,
                                  EFI_EVENT* Event) {
  return EventCreate(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, true, Event);
}

void EventSignalOne(CORE_EVENT* Event) {
  if (Event->SignalCount != 0) return;
  Event->SignalCount = 1;
  if (Event->Type & EVT_NOTIFY_SIGNAL) EventQueueNotify(Event);
}

namespace {
void SignalGroupLocked(const EFI_GUID& Group) {
  for (LIST_LINK* Link = Events.All.Next; Link != &Events.All; Link = Link->Next) {
    CORE_EVENT* Member = BASE_CR(Link, CORE_EVENT, AllLink);
    if (SameGroup(Member, Group)) EventSignalOne(Member);
  }
}
}  // namespace

EFI_STATUS EFIAPI CoreSignalEvent(EFI_EVENT Event) {
  EVENT_LOCK Lock;
  CORE_EVENT* Record = EventFromHandle(Event);
  if (!Record) return EFI_INVALID_PARAMETER;
  if (Record->InGroup)
    SignalGroupLocked(Record->Group);
  else
    EventSignalOne(Record);
  return EFI_SUCCESS;
}

void CoreSignalGroup(const EFI_GUID& Group) {
  EVENT_LOCK Lock;
  SignalGroupLocked(Group);
}

namespace {
// The check of CheckEvent and WaitForEvent, without letting time pass.
EFI_STATUS CheckOnce(EFI_EVENT Event) {
  {
    EVENT_LOCK Lock;
    CORE_EVENT* Record = EventFromHandle(Event);
    if (!Record || (Record->Type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
    if (Record->SignalCount) {
      Record->SignalCount = 0;
      return EFI_SUCCESS;
    }
    if (!(Record->Type & EVT_NOTIFY_WAIT)) return EFI_NOT_READY;
    // The wait notify runs when the lock drops; it may signal this very event.
    EventQueueNotify(Record);
  }
  EVENT_LOCK Lock;
  CORE_EVENT* Record = EventFromHandle(Event);
  if (!Record) return EFI_NOT_READY;
  if (Record->SignalCount) {
    Record->SignalCount = 0;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}
}  // namespace

EFI_STATUS EFIAPI CoreCheckEvent(EFI_EVENT Event) {
  const EFI_STATUS Status = CheckOnce(Event);
  if (Status == EFI_NOT_READY) BoardPoll();
  return Status;
}

EFI_STATUS EFIAPI CoreWaitForEvent(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index) {
  if (NumberOfEvents == 0 || !Event || !Index) return EFI_INVALID_PARAMETER;
  if (CoreCurrentTpl() != TPL_APPLICATION) return EFI_UNSUPPORTED;
  for (;;) {
    for (UINTN Which = 0; Which < NumberOfEvents; ++Which) {
      const EFI_STATUS Status = CheckOnce(Event[Which]);
      if (Status != EFI_NOT_READY) {
        *Index = Which;
        return Status;
      }
    }
    BoardIdle();
  }
}

EFI_STATUS EFIAPI CoreCloseEvent(EFI_EVENT Event) {
  {
    EVENT_LOCK Lock;
    CORE_EVENT* Record = EventFromHandle(Event);
    if (!Record) return EFI_INVALID_PARAMETER;
    EventUnqueueNotify(Record);
    TimerDisarm(Record);
    ListRemove(&Record->AllLink);
    Events.Live.Remove(Record);
    if (Record->Counted) --Events.Counted;
  }
  CoreProtocolNotifyEventClosed(Event);
  CoreFree(Event);
  return EFI_SUCCESS;
}
