// Locks that serialise a record between a caller and event callbacks by raising the task priority level while
// held. Acquisition never waits: a held lock is refused.
#pragma once

#include "uefi/system_table.h"

constexpr UINTN TPL_LOCK_UNINITIALISED = 0;
constexpr UINTN TPL_LOCK_RELEASED = 1;
constexpr UINTN TPL_LOCK_ACQUIRED = 2;

struct TPL_LOCK {
  EFI_TPL Tpl;       // raised to while held
  EFI_TPL OwnerTpl;  // restored on release
  UINTN State;
};

TPL_LOCK* UefiLockInit(TPL_LOCK* Lock, EFI_TPL Tpl);
// EFI_ACCESS_DENIED when the lock is held; else raises the TPL and holds it.
EFI_STATUS UefiLockTryAcquire(TPL_LOCK* Lock);
void UefiLockRelease(TPL_LOCK* Lock);
