// The early phase's memory: one HOB list that starts with the PHIT at the bottom of the PEI temporary RAM and
// grows upward; pages are taken downward from the top of free memory; pool blocks are HOBs themselves.
#include "pei/foundation/private.h"

namespace {
constexpr UINT16 CREATE_HOB_MAX_LENGTH = 0xFFF8;
constexpr UINTN POOL_MAX_SIZE = 0xFFF0;

void WriteEndOfList(void* At) {
  auto* End = static_cast<EFI_HOB_GENERIC_HEADER*>(At);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
}

bool PageTypeAllowed(UINT32 MemoryType) {
  switch (MemoryType) {
    case EfiReservedMemoryType:
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
    case EfiACPIReclaimMemory:
    case EfiACPIMemoryNVS: return true;
    default: return false;
  }
}
}  // namespace

EFI_STATUS PeiHobBuildHandoffTable(UINT32 BootMode, UINT64 MemoryBegin, UINT64 MemoryLength) {
  auto* Phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(MemoryBegin);
  Phit->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  Phit->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Phit->Header.Reserved = 0;
  Phit->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Phit->BootMode = BootMode;
  Phit->EfiMemoryTop = MemoryBegin + MemoryLength;
  Phit->EfiMemoryBottom = MemoryBegin;
  Phit->EfiFreeMemoryTop = MemoryBegin + MemoryLength;
  Phit->EfiEndOfHobList = MemoryBegin + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Phit->EfiFreeMemoryBottom = Phit->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  WriteEndOfList(reinterpret_cast<void*>(Phit->EfiEndOfHobList));
  return EFI_SUCCESS;
}

void PeiFoundationInitMemory(PEI_FOUNDATION_PRIVATE* Private, const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                             PEI_FOUNDATION_PRIVATE* OldCoreData) {
  Private->SwitchStackSignal = FALSE;
  if (OldCoreData != nullptr) return;
  Private->MemoryInstalled = FALSE;
  Private->Phit = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(SecCoreData->PeiTemporaryRamBase);
  PeiHobBuildHandoffTable(BOOT_WITH_FULL_CONFIGURATION, reinterpret_cast<UINT64>(SecCoreData->PeiTemporaryRamBase),
                          SecCoreData->PeiTemporaryRamSize);
  Private->Services = &Private->ServicesTable;
}

EFI_STATUS EFIAPI PeiFndGetHobList(const EFI_PEI_SERVICES** PeiServices, void** HobList) {
  if ((PeiSettings.DebugPropertyMask & 0x04) != 0 && HobList == nullptr) return EFI_INVALID_PARAMETER;
  *HobList = PeiPrivateFromServices(PeiServices)->Phit;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFndCreateHob(const EFI_PEI_SERVICES** PeiServices, UINT16 Type, UINT16 Length, void** Hob) {
  TRY(PeiFndGetHobList(PeiServices, Hob));
  auto* Phit = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(*Hob);
  if (Length > CREATE_HOB_MAX_LENGTH) return EFI_INVALID_PARAMETER;
  const UINT16 Aligned = static_cast<UINT16>((Length + 7) & ~7);
  if (Aligned > Phit->EfiFreeMemoryTop - Phit->EfiFreeMemoryBottom) return EFI_OUT_OF_RESOURCES;

  auto* Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(Phit->EfiEndOfHobList);
  Header->HobType = Type;
  Header->HobLength = Aligned;
  Header->Reserved = 0;
  *Hob = Header;
  Phit->EfiEndOfHobList += Aligned;
  WriteEndOfList(reinterpret_cast<void*>(Phit->EfiEndOfHobList));
  Phit->EfiFreeMemoryBottom = Phit->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFndInstallPeiMemory(const EFI_PEI_SERVICES** PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin,
                                         UINT64 MemoryLength) {
  PEI_FOUNDATION_PRIVATE* Private = PeiPrivateFromServices(PeiServices);
  if (Private->MemoryInstalled) return EFI_SUCCESS;
  Private->PermanentBase = MemoryBegin;
  Private->PermanentLength = MemoryLength;
  Private->PermanentFreeTop = MemoryBegin + MemoryLength;
  Private->SwitchStackSignal = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFndAllocatePages(const EFI_PEI_SERVICES** PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                      EFI_PHYSICAL_ADDRESS* Memory) {
  if (!PageTypeAllowed(MemoryType)) return EFI_INVALID_PARAMETER;
  PEI_FOUNDATION_PRIVATE* Private = PeiPrivateFromServices(PeiServices);
  EFI_PHYSICAL_ADDRESS* Top;
  EFI_PHYSICAL_ADDRESS Bottom;
  if (Private->MemoryInstalled) {
    Top = &Private->Phit->EfiFreeMemoryTop;
    Bottom = Private->Phit->EfiFreeMemoryBottom;
  } else if (Private->SwitchStackSignal) {
    Top = &Private->PermanentFreeTop;
    Bottom = Private->PermanentBase;
  } else {
    return EFI_NOT_AVAILABLE_YET;
  }

  *Top &= ~EFI_PHYSICAL_ADDRESS(EFI_PAGE_SIZE - 1);
  if (*Top < Bottom || *Top - Bottom < sizeof(EFI_HOB_MEMORY_ALLOCATION)) return EFI_OUT_OF_RESOURCES;
  const UINT64 Available = (*Top - Bottom - sizeof(EFI_HOB_MEMORY_ALLOCATION)) >> EFI_PAGE_SHIFT;
  if (Available < Pages) return EFI_OUT_OF_RESOURCES;
  *Top -= EFI_PAGES_TO_SIZE(Pages);
  *Memory = *Top;
  PeiHobBuildMemoryAllocation(*Top, EFI_PAGES_TO_SIZE(Pages), MemoryType);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFndAllocatePool(const EFI_PEI_SERVICES** PeiServices, UINTN Size, void** Buffer) {
  if (Size > POOL_MAX_SIZE) return EFI_OUT_OF_RESOURCES;
  void* Hob;
  const EFI_STATUS Status =
      (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_POOL, static_cast<UINT16>(Size + 8), &Hob);
  if (EFI_ERROR(Status)) return Status;
  *Buffer = static_cast<UINT8*>(Hob) + sizeof(EFI_HOB_MEMORY_POOL);
  return Status;
}
