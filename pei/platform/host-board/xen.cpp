// Xen HVM guests: the hypervisor's CPUID leaves, its memory map in the information table at 0x1000, and the
// hypercall pages, handed to the DXE phase in a HOB.
#include "foundation/machine/seam.h"
#include "libraries/base-additions/ascii_strings.h"
#include "libraries/pei-platform/pei_platform.h"
#include "libraries/pei-services/pei_library.h"
#include "libraries/processor/bit_field.h"
#include "libraries/processor/cpu.h"
#include "libraries/processor/pci_config.h"
#include "libraries/processor/port_access.h"
#include "pei/platform/host-board/host_board_early.h"
#include "pei/platform/host-board/mtrr.h"
#include "tolv/guids.h"
#include "tolv/pcd_tokens.h"

namespace {
constexpr UINT32 FIRST_LEAF = 0x40000000;
constexpr UINT32 LAST_LEAF = 0x4000FFFF;
constexpr UINT32 LEAF_STEP = 0x100;
constexpr UINT64 HVM_INFO_ADDRESS = 0x1000;
constexpr UINT32 E820_RAM = 1;
// More entries than any host writes: a larger count is taken as a damaged table.
constexpr UINT32 E820_MAX_ENTRIES = 128;

#pragma pack(push, 1)
struct XEN_HVM_INFO_TABLE {
  CHAR8 Signature[28];
  UINT64 E820Address;
  UINT32 E820Count;
};
struct E820_ENTRY {
  UINT64 Base;
  UINT64 Length;
  UINT32 Type;
};
struct XEN_INFO_HOB_DATA {
  UINT64 HypercallPages;
  UINT64 Reserved;
  UINT16 VersionMajor;
  UINT16 VersionMinor;
  UINT8 Pad[4];
};
#pragma pack(pop)
static_assert(offsetof(XEN_HVM_INFO_TABLE, E820Count) == 36);
static_assert(sizeof(E820_ENTRY) == 20);
static_assert(sizeof(XEN_INFO_HOB_DATA) == 24);
}  // namespace

BOOLEAN XenProbeHypervisor() {
  if (HostBoard.XenCpuidBase != 0) return TRUE;
  for (UINT32 Leaf = FIRST_LEAF; Leaf <= LAST_LEAF; Leaf += LEAF_STEP) {
    UINT32 Registers[3] = {};
    CpuCpuid(Leaf, nullptr, &Registers[0], &Registers[1], &Registers[2]);
    CHAR8 Signature[13] = {};
    __builtin_memcpy(Signature, Registers, 12);
    if (AsciiStrCompare(Signature, "XenVMMXenVMM") == 0) {
      HostBoard.XenCpuidBase = Leaf;
      HostBoard.RunningOnXen = TRUE;
      return TRUE;
    }
  }
  HostBoard.XenCpuidBase = 0;
  return FALSE;
}

EFI_STATUS XenReadHvmMemoryMap(const void** E820Table, UINT32* EntryCount) {
  const auto* Info = static_cast<const XEN_HVM_INFO_TABLE*>(SeamPhysical(HVM_INFO_ADDRESS, sizeof(XEN_HVM_INFO_TABLE)));
  if (!Info) return EFI_NOT_FOUND;
  CHAR8 Signature[sizeof(Info->Signature) + 1] = {};
  __builtin_memcpy(Signature, Info->Signature, sizeof(Info->Signature));
  if (AsciiStrCompare(Signature, "XenHVMTOLV") != 0) return EFI_NOT_FOUND;
  if (Info->E820Count > E820_MAX_ENTRIES) return EFI_VOLUME_CORRUPTED;
  const void* Table = SeamPhysical(Info->E820Address, UINT64(Info->E820Count) * sizeof(E820_ENTRY));
  if (!Table && Info->E820Count != 0) return EFI_NOT_FOUND;
  *E820Table = Table;
  *EntryCount = Info->E820Count;
  return EFI_SUCCESS;
}

void XenMemMapInit() {
  if (!HostBoard.RunningOnXen) return;
  const void* Table = nullptr;
  UINT32 Count = 0;
  if (EFI_ERROR(XenReadHvmMemoryMap(&Table, &Count))) return;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    E820_ENTRY Entry;
    __builtin_memcpy(&Entry, static_cast<const UINT8*>(Table) + Index * sizeof(Entry), sizeof(Entry));
    if (Entry.Type != E820_RAM) continue;
    if (Entry.Base > 0xFFFFFFFFULL) {
      BoardAddUntestedMemory(Entry.Base, Entry.Length);
    } else {
      BoardAddTestedMemory(Entry.Base, Entry.Length);
    }
    MtrrSetRangeType(Entry.Base, Entry.Length, MTRR_CACHE_WRITE_BACK);
  }
}

EFI_STATUS XenHypercallPagesInit(UINT32 BaseLeaf) {
  UINT32 Pages = 0;
  UINT32 Msr = 0;
  CpuCpuid(BaseLeaf + 2, &Pages, &Msr, nullptr, nullptr);
  auto* Address = static_cast<UINT8*>(PeiAllocPages(Pages));
  if (!Address) return EFI_OUT_OF_RESOURCES;
  for (UINT32 Index = 0; Index < Pages; ++Index) {
    CpuWriteMsr64(Msr, reinterpret_cast<UINT64>(Address) + UINT64(Index) * EFI_PAGE_SIZE + Index);
  }
  UINT32 Version = 0;
  CpuCpuid(BaseLeaf + 1, &Version, nullptr, nullptr, nullptr);
  const XEN_INFO_HOB_DATA Info = {reinterpret_cast<UINT64>(Address), 0, UINT16(Version >> 16), UINT16(Version), {}};
  PeiHobBuildGuidData(&XEN_INFO_HOB_GUID, &Info, sizeof(Info));
  return EFI_SUCCESS;
}

EFI_STATUS XenPlatformInit() {
  if (HostBoard.XenCpuidBase == 0) return EFI_NOT_FOUND;
  XenHypercallPagesInit(HostBoard.XenCpuidBase);
  BoardAddReservedRange(0xFC000000, 0x1000000, FALSE);
  PcdEarlyClientSetBool(XEN_GUEST_PCD_TOKEN, TRUE);
  return EFI_SUCCESS;
}
