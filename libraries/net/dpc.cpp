// Deferred procedure calls.
#include "libraries/net/dpc.h"

#include "foundation/services/services.h"

DPC_PROTOCOL* DpcLibProtocol = nullptr;

EFI_STATUS EFIAPI DpcLibInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  void* Interface = nullptr;
  if (!EFI_ERROR(SystemTable->BootServices->LocateProtocol(&DPC_PROTOCOL_GUID, nullptr, &Interface))) {
    DpcLibProtocol = static_cast<DPC_PROTOCOL*>(Interface);
  }
  return EFI_SUCCESS;
}

EFI_STATUS DpcQueue(EFI_TPL DpcTpl, DPC_PROCEDURE Procedure, void* Context) {
  if (DpcLibProtocol == nullptr) return EFI_NOT_READY;
  return DpcLibProtocol->Queue(DpcLibProtocol, DpcTpl, Procedure, Context);
}

EFI_STATUS DpcRunQueued() {
  if (DpcLibProtocol == nullptr) return EFI_NOT_READY;
  return DpcLibProtocol->Dispatch(DpcLibProtocol);
}
