// The event record and what the task-priority, event and timer files share.
#pragma once

#include "foundation/collections/lists.h"
#include "uefi/system_table.h"

struct CORE_EVENT {
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY Notify;
  void* Context;
  EFI_GUID Group;
  bool InGroup;
  bool Counted;  // created by a caller, not by the core for itself
  UINTN SignalCount;
  LIST_LINK NotifyLink;  // in the queue of its notify level while queued
  bool Queued;
  LIST_LINK AllLink;
  UINT64 TriggerTime;
  UINT64 Period;
  LIST_LINK TimerLink;
  bool TimerArmed;
};

// Raised to TPL_HIGH_LEVEL while the event records change.
struct EVENT_LOCK {
  EFI_TPL OldTpl;
  EVENT_LOCK();
  ~EVENT_LOCK();
};

// Called with the event lock held.
void EventQueueNotify(CORE_EVENT* Event);
void EventUnqueueNotify(CORE_EVENT* Event);
void EventSignalOne(CORE_EVENT* Event);
void TimerDisarm(CORE_EVENT* Event);

CORE_EVENT* EventFromHandle(EFI_EVENT Event);
EFI_STATUS EventCreate(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const void* Context,
                       const EFI_GUID* Group, bool Counted, EFI_EVENT* Event);
void TplReset();
void TimerReset();
UINTN CoreCallerEventCount();
