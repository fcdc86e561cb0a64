// HOB list searches.
#include "libraries/dxe-services/hob_list.h"

#include "libraries/dxe-services/tables_events.h"

namespace {
void* Head = nullptr;
constexpr UINTN BOOT_MODE_OFFSET = 12;
}  // namespace

EFI_STATUS EFIAPI HobListInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  SysConfigTableLookup(&EFI_HOB_LIST_GUID, &Head);
  return EFI_SUCCESS;
}

void* HobListHead() { return Head; }

void* HobNextOfType(UINT16 Type, const void* Start) {
  const auto* Hob = static_cast<const UINT8*>(Start);
  if (Hob == nullptr) return nullptr;
  for (;;) {
    EFI_HOB_GENERIC_HEADER Header;
    __builtin_memcpy(&Header, Hob, sizeof(Header));
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return nullptr;
    if (Header.HobType == Type) return const_cast<UINT8*>(Hob);
    // A length that does not cover its own header would walk in place for ever.
    if (Header.HobLength < sizeof(Header)) return nullptr;
    Hob += Header.HobLength;
  }
}

EFI_HOB_GUID_TYPE* HobNextGuid(const EFI_GUID* Guid, const void* Start) {
  for (auto* Hob = static_cast<EFI_HOB_GUID_TYPE*>(HobNextOfType(EFI_HOB_TYPE_GUID_EXTENSION, Start)); Hob != nullptr;
       Hob = static_cast<EFI_HOB_GUID_TYPE*>(
           HobNextOfType(EFI_HOB_TYPE_GUID_EXTENSION, reinterpret_cast<const UINT8*>(Hob) + Hob->Header.HobLength))) {
    if (Hob->Header.HobLength < sizeof(EFI_HOB_GUID_TYPE)) return nullptr;
    if (Hob->Name == *Guid) return Hob;
  }
  return nullptr;
}

EFI_HOB_GUID_TYPE* HobFirstGuid(const EFI_GUID* Guid) { return HobNextGuid(Guid, Head); }

UINT32 HobGetBootMode() {
  if (Head == nullptr) return 0;
  UINT32 BootMode;
  __builtin_memcpy(&BootMode, static_cast<const UINT8*>(Head) + BOOT_MODE_OFFSET, sizeof(BootMode));
  return BootMode;
}
