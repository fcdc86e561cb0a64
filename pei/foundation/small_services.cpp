// The small services: boot mode in the PHIT, status codes and resets forwarded to their PPIs, the security check
// of PEIMs and nested volumes, and the placeholder CPU I/O and PCI configuration PPIs.
#include "pei/foundation/private.h"

EFI_STATUS EFIAPI PeiFndGetBootMode(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE* BootMode) {
  if (BootMode == nullptr) return EFI_INVALID_PARAMETER;
  *BootMode = PeiPrivateFromServices(PeiServices)->Phit->BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFndSetBootMode(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE BootMode) {
  PeiPrivateFromServices(PeiServices)->Phit->BootMode = BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFndReportStatusCode(const EFI_PEI_SERVICES** PeiServices, EFI_STATUS_CODE_TYPE Type,
                                         EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                         const EFI_STATUS_CODE_DATA* Data) {
  EFI_PEI_PROGRESS_CODE_PPI* StatusCode;
  if (EFI_ERROR((*PeiServices)
                    ->LocatePpi(PeiServices, &EFI_PEI_STATUS_CODE_PPI_GUID, 0, nullptr,
                                reinterpret_cast<void**>(&StatusCode)))) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return StatusCode->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
}

EFI_STATUS EFIAPI PeiFndResetSystem(const EFI_PEI_SERVICES** PeiServices) {
  EFI_PEI_RESET_PPI* Reset;
  if (!EFI_ERROR((*PeiServices)
                     ->LocatePpi(PeiServices, &EFI_PEI_RESET_PPI_GUID, 0, nullptr, reinterpret_cast<void**>(&Reset)))) {
    return Reset->ResetSystem(PeiServices);
  }
  if (StatusCodeErrorEnabled()) StatusCodeReport(EFI_ERROR_CODE | EFI_ERROR_MINOR, PEI_CODE_RESET_NOT_AVAILABLE);
  return EFI_NOT_AVAILABLE_YET;
}

void EFIAPI PeiFndResetSystem2(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, void* ResetData) {
  EFI_PEI_RESET2_PPI* Reset;
  if (!EFI_ERROR(PeiSvcLocatePpi(&EFI_PEI_RESET2_PPI_GUID, 0, nullptr, reinterpret_cast<void**>(&Reset)))) {
    Reset->ResetSystem(ResetType, ResetStatus, DataSize, ResetData);
    return;
  }
  if (StatusCodeErrorEnabled()) StatusCodeReport(EFI_ERROR_CODE | EFI_ERROR_MINOR, PEI_CODE_RESET_NOT_AVAILABLE);
}

namespace {
// The first security PPI wins. As a dispatch notification it runs after the PEIM that installed it returns.
EFI_STATUS EFIAPI PeiSecurityPpiNotify(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR*, void* Ppi) {
  PEI_FOUNDATION_PRIVATE* Private = PeiPrivateFromServices(const_cast<const EFI_PEI_SERVICES**>(PeiServices));
  if (Private->SecurityPpi == nullptr) Private->SecurityPpi = static_cast<EFI_PEI_SECURITY2_PPI*>(Ppi);
  return EFI_SUCCESS;
}

const EFI_PEI_NOTIFY_DESCRIPTOR SECURITY_NOTIFY = {
    .Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    .Guid = const_cast<EFI_GUID*>(&EFI_PEI_SECURITY2_PPI_GUID),
    .Notify = PeiSecurityPpiNotify,
};
}  // namespace

void PeiSecurityNotifyRegister(const EFI_PEI_SERVICES** PeiServices, PEI_FOUNDATION_PRIVATE* OldCoreData) {
  if (OldCoreData != nullptr) return;
  (*PeiServices)->NotifyPpi(PeiServices, &SECURITY_NOTIFY);
}

EFI_STATUS PeiVerifyPeim(PEI_FOUNDATION_PRIVATE* Private, EFI_PEI_FV_HANDLE VolumeHandle,
                         EFI_PEI_FILE_HANDLE FileHandle, UINT32 AuthenticationStatus) {
  if (Private->SecurityPpi != nullptr) {
    BOOLEAN Defer = FALSE;
    const EFI_STATUS Status = Private->SecurityPpi->AuthenticationState(
        PeiServicesOf(Private), Private->SecurityPpi, AuthenticationStatus, VolumeHandle, FileHandle, &Defer);
    return Defer ? EFI_SECURITY_VIOLATION : Status;
  }
  if ((AuthenticationStatus & EFI_AUTH_STATUS_IMAGE_SIGNED) != 0 &&
      (AuthenticationStatus & (EFI_AUTH_STATUS_NOT_TESTED | EFI_AUTH_STATUS_TEST_FAILED)) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_NOT_FOUND;
}

// No header checksum is computed in this phase: every volume is accepted.
EFI_STATUS PeiVerifyFv(const EFI_FIRMWARE_VOLUME_HEADER*) { return EFI_SUCCESS; }

// Placeholders until a PEI module installs real accessors: they touch no port and no memory.
namespace {
EFI_STATUS EFIAPI PeiStubCpuIoMemRead(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, EFI_PEI_CPU_IO_PPI_WIDTH,
                                      UINT64, UINTN, void*) {
  return EFI_NOT_AVAILABLE_YET;
}
EFI_STATUS EFIAPI PeiStubCpuIoMemWrite(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, EFI_PEI_CPU_IO_PPI_WIDTH,
                                       UINT64, UINTN, void*) {
  return EFI_NOT_AVAILABLE_YET;
}
EFI_STATUS EFIAPI PeiStubCpuIoIoRead(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, EFI_PEI_CPU_IO_PPI_WIDTH,
                                     UINT64, UINTN, void*) {
  return EFI_NOT_AVAILABLE_YET;
}
EFI_STATUS EFIAPI PeiStubCpuIoIoWrite(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, EFI_PEI_CPU_IO_PPI_WIDTH,
                                      UINT64, UINTN, void*) {
  return EFI_NOT_AVAILABLE_YET;
}
UINT8 EFIAPI PeiStubCpuIoIoRead8(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64) { return 0; }
void EFIAPI PeiStubCpuIoIoWrite8(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64, UINT8) {}
UINT16 EFIAPI PeiStubCpuIoIoRead16(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64) { return 0; }
void EFIAPI PeiStubCpuIoIoWrite16(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64, UINT16) {}
UINT32 EFIAPI PeiStubCpuIoIoRead32(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64) { return 0; }
void EFIAPI PeiStubCpuIoIoWrite32(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64, UINT32) {}
UINT64 EFIAPI PeiStubCpuIoIoRead64(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64) { return 0; }
void EFIAPI PeiStubCpuIoIoWrite64(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64, UINT64) {}
UINT8 EFIAPI PeiStubCpuIoMemRead8(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64) { return 0; }
void EFIAPI PeiStubCpuIoMemWrite8(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64, UINT8) {}
UINT16 EFIAPI PeiStubCpuIoMemRead16(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64) { return 0; }
void EFIAPI PeiStubCpuIoMemWrite16(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64, UINT16) {}
UINT32 EFIAPI PeiStubCpuIoMemRead32(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64) { return 0; }
void EFIAPI PeiStubCpuIoMemWrite32(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64, UINT32) {}
UINT64 EFIAPI PeiStubCpuIoMemRead64(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64) { return 0; }
void EFIAPI PeiStubCpuIoMemWrite64(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64, UINT64) {}

EFI_STATUS EFIAPI PeiStubPciCfgRead(const EFI_PEI_SERVICES**, const EFI_PEI_PCI_CFG2_PPI*, EFI_PEI_PCI_CFG_PPI_WIDTH,
                                    UINT64, void*) {
  return EFI_NOT_AVAILABLE_YET;
}
EFI_STATUS EFIAPI PeiStubPciCfgWrite(const EFI_PEI_SERVICES**, const EFI_PEI_PCI_CFG2_PPI*, EFI_PEI_PCI_CFG_PPI_WIDTH,
                                     UINT64, void*) {
  return EFI_NOT_AVAILABLE_YET;
}
EFI_STATUS EFIAPI PeiStubPciCfgModify(const EFI_PEI_SERVICES**, const EFI_PEI_PCI_CFG2_PPI*, EFI_PEI_PCI_CFG_PPI_WIDTH,
                                      UINT64, void*, void*) {
  return EFI_NOT_AVAILABLE_YET;
}
}  // namespace

EFI_PEI_CPU_IO_PPI PEI_STUB_CPU_IO_PPI = {
    .Mem = {PeiStubCpuIoMemRead, PeiStubCpuIoMemWrite},
    .Io = {PeiStubCpuIoIoRead, PeiStubCpuIoIoWrite},
    .IoRead8 = PeiStubCpuIoIoRead8,
    .IoRead16 = PeiStubCpuIoIoRead16,
    .IoRead32 = PeiStubCpuIoIoRead32,
    .IoRead64 = PeiStubCpuIoIoRead64,
    .IoWrite8 = PeiStubCpuIoIoWrite8,
    .IoWrite16 = PeiStubCpuIoIoWrite16,
    .IoWrite32 = PeiStubCpuIoIoWrite32,
    .IoWrite64 = PeiStubCpuIoIoWrite64,
    .MemRead8 = PeiStubCpuIoMemRead8,
    .MemRead16 = PeiStubCpuIoMemRead16,
    .MemRead32 = PeiStubCpuIoMemRead32,
    .MemRead64 = PeiStubCpuIoMemRead64,
    .MemWrite8 = PeiStubCpuIoMemWrite8,
    .MemWrite16 = PeiStubCpuIoMemWrite16,
    .MemWrite32 = PeiStubCpuIoMemWrite32,
    .MemWrite64 = PeiStubCpuIoMemWrite64,
};

EFI_PEI_PCI_CFG2_PPI PEI_STUB_PCI_CFG_PPI = {
    .Read = PeiStubPciCfgRead,
    .Write = PeiStubPciCfgWrite,
    .Modify = PeiStubPciCfgModify,
    .Segment = 0,
};
