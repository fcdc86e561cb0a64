// Memory-type information for the next boot: the reservation the early phase made (its HOB) is compared with
// what this boot used (the core's configuration table), and "MemoryTypeInformation" is rewritten when the
// reservation should grow, or when it does not exist yet.
#include "boot-manager/options/boot_extensions.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "libraries/dxe-services/hob_list.h"
#include "libraries/dxe-services/tables_events.h"
#include "tolv/guids.h"
#include "uefi/tables/configuration_tables.h"

namespace {

using MEMORY_TYPE_INFORMATION = EFI_MEMORY_TYPE_INFORMATION;

constexpr UINT32 MAX_MEMORY_TYPE = 15;  // the terminator's type
constexpr UINT32 BOOT_MODE_DEFAULT_SETTINGS = 4;
constexpr UINT32 BOOT_MODE_RECOVERY = 0x20;
constexpr UINT32 MINIMUM_PAGES = 4;
constexpr UINT32 NV_BS = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// The pages this boot used of Type, or FALSE when the usage table does not list it.
BOOLEAN UsedPages(const MEMORY_TYPE_INFORMATION* Usage, UINT32 Type, UINT32* Pages) {
  for (; Usage->Type != MAX_MEMORY_TYPE; Usage++) {
    if (Usage->Type == Type) {
      *Pages = Usage->NumberOfPages;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

UINT32 MemoryTypeInfoReservation(UINT32 Previous, UINT32 Current, BOOLEAN DefaultSettings) {
  UINT32 Next = Previous;
  if (Current + Current / 2 < Previous) {
    if (DefaultSettings) Next = Current + Current / 4;
  } else if (Current > Previous) {
    Next = Current + Current / 4;
  }
  if (Next != 0 && Next < MINIMUM_PAGES) Next = MINIMUM_PAGES;
  return Next;
}

void BootOptUpdateMemoryTypeInfo() {
  const UINT32 BootMode = HobGetBootMode();
  if (BootMode == BOOT_MODE_RECOVERY) return;
  BOOLEAN Exists = FALSE;
  if (BootMode != BOOT_MODE_DEFAULT_SETTINGS) {
    UINTN Size = 0;
    Exists = LibRuntimeServices->GetVariable(u"MemoryTypeInformation", &MEMORY_TYPE_INFORMATION_GUID, nullptr, &Size,
                                             nullptr) == EFI_BUFFER_TOO_SMALL;
  }
  void* Table = nullptr;
  EFI_HOB_GUID_TYPE* Hob = HobFirstGuid(&MEMORY_TYPE_INFORMATION_GUID);
  if (EFI_ERROR(SysConfigTableLookup(&MEMORY_TYPE_INFORMATION_GUID, &Table)) || Hob == nullptr) return;
  const auto* Usage = static_cast<const MEMORY_TYPE_INFORMATION*>(Table);

  // A copy of the HOB's data (HOBs stay as the early phase left them): entries up to and including the
  // terminator, within the HOB's length.
  const UINTN DataSize = Hob->Header.HobLength > sizeof(*Hob) ? Hob->Header.HobLength - sizeof(*Hob) : 0;
  const UINTN Capacity = DataSize / sizeof(MEMORY_TYPE_INFORMATION);
  PoolPtr<MEMORY_TYPE_INFORMATION> Copy(static_cast<MEMORY_TYPE_INFORMATION*>(PoolAllocCopy(DataSize, Hob + 1)));
  if (!Copy) return;
  MEMORY_TYPE_INFORMATION* Previous = Copy.Get();
  UINTN Count = 0;
  BOOLEAN Update = FALSE;
  for (; Count < Capacity && Previous[Count].Type != MAX_MEMORY_TYPE; Count++) {
    UINT32 Current = 0;
    if (!UsedPages(Usage, Previous[Count].Type, &Current)) continue;
    const UINT32 Next =
        MemoryTypeInfoReservation(Previous[Count].NumberOfPages, Current, BootMode == BOOT_MODE_DEFAULT_SETTINGS);
    if (Next != Previous[Count].NumberOfPages) {
      Previous[Count].NumberOfPages = Next;
      Update = TRUE;
    }
  }
  if (Count == Capacity) return;  // no terminator inside the HOB
  if (Update || !Exists) {
    BootOptSetVariableOrReport(u"MemoryTypeInformation", &MEMORY_TYPE_INFORMATION_GUID, NV_BS,
                               (Count + 1) * sizeof(MEMORY_TYPE_INFORMATION), Previous);
  }
}
