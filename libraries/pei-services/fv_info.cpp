// Announcing a firmware volume with the FV-info PPIs. The PPI, its names and its descriptor live in pool; a
// failed allocation installs nothing.
#include "libraries/pei-services/pei_library.h"

namespace {
EFI_GUID* CopiedName(const EFI_GUID* Name) {
  return Name != nullptr ? static_cast<EFI_GUID*>(PeiAllocCopyPool(sizeof(EFI_GUID), Name)) : nullptr;
}
}  // namespace

EFI_STATUS PeiFvInfoPpiInstallWorker(BOOLEAN IsInfo, const EFI_GUID* FvFormat, void* FvInfo, UINT32 FvInfoSize,
                                     const EFI_GUID* ParentFvName, const EFI_GUID* ParentFileName,
                                     UINT32 AuthenticationStatus) {
  const UINTN Size = IsInfo ? sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI) : sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI);
  auto* Ppi = static_cast<EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI*>(PeiAllocZeroPool(Size));
  if (Ppi == nullptr) return EFI_OUT_OF_RESOURCES;
  if (!IsInfo) Ppi->AuthenticationStatus = AuthenticationStatus;
  Ppi->FvFormat = FvFormat != nullptr ? *FvFormat : EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  Ppi->FvInfo = FvInfo;
  Ppi->FvInfoSize = FvInfoSize;
  Ppi->ParentFvName = CopiedName(ParentFvName);
  Ppi->ParentFileName = CopiedName(ParentFileName);
  if ((ParentFvName != nullptr && Ppi->ParentFvName == nullptr) ||
      (ParentFileName != nullptr && Ppi->ParentFileName == nullptr)) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* Descriptor = static_cast<EFI_PEI_PPI_DESCRIPTOR*>(PeiAllocPool(sizeof(EFI_PEI_PPI_DESCRIPTOR)));
  if (Descriptor == nullptr) return EFI_OUT_OF_RESOURCES;
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid =
      const_cast<EFI_GUID*>(IsInfo ? &EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID : &EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID);
  Descriptor->Ppi = Ppi;
  return PeiSvcInstallPpi(Descriptor);
}

EFI_STATUS PeiSvcInstallFvInfoPpi(const EFI_GUID* FvFormat, void* FvInfo, UINT32 FvInfoSize,
                                  const EFI_GUID* ParentFvName, const EFI_GUID* ParentFileName) {
  return PeiFvInfoPpiInstallWorker(TRUE, FvFormat, FvInfo, FvInfoSize, ParentFvName, ParentFileName, 0);
}

EFI_STATUS PeiSvcInstallFvInfo2Ppi(const EFI_GUID* FvFormat, void* FvInfo, UINT32 FvInfoSize,
                                   const EFI_GUID* ParentFvName, const EFI_GUID* ParentFileName,
                                   UINT32 AuthenticationStatus) {
  return PeiFvInfoPpiInstallWorker(FALSE, FvFormat, FvInfo, FvInfoSize, ParentFvName, ParentFileName,
                                   AuthenticationStatus);
}

const void* MemScanGuid(const void* Buffer, UINTN Length, const EFI_GUID* Guid) {
  const auto* Bytes = static_cast<const UINT8*>(Buffer);
  for (UINTN Offset = 0; Offset + sizeof(EFI_GUID) <= (Length & ~UINTN(0xF)); Offset += sizeof(EFI_GUID)) {
    if (__builtin_memcmp(Bytes + Offset, Guid, sizeof(EFI_GUID)) == 0) return Bytes + Offset;
  }
  return nullptr;
}
