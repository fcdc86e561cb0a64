// Task-priority locks.
#include "libraries/net/tpl_lock.h"

#include "foundation/services/services.h"

TPL_LOCK* UefiLockInit(TPL_LOCK* Lock, EFI_TPL Tpl) {
  *Lock = {.Tpl = Tpl, .OwnerTpl = TPL_APPLICATION, .State = TPL_LOCK_RELEASED};
  return Lock;
}

EFI_STATUS UefiLockTryAcquire(TPL_LOCK* Lock) {
  if (Lock->State == TPL_LOCK_ACQUIRED) return EFI_ACCESS_DENIED;
  Lock->OwnerTpl = LibBootServices->RaiseTPL(Lock->Tpl);
  Lock->State = TPL_LOCK_ACQUIRED;
  return EFI_SUCCESS;
}

void UefiLockRelease(TPL_LOCK* Lock) {
  Lock->State = TPL_LOCK_RELEASED;
  LibBootServices->RestoreTPL(Lock->OwnerTpl);
}
