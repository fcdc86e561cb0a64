// The x64 hand-off: a new stack, identity page tables for the whole physical address space, and the jump into
// the DXE core with the HOB list.
#include "foundation/status.h"
#include "libraries/pei-platform/pei_platform.h"
#include "libraries/pei-services/pei_library.h"
#include "libraries/processor/bit_field.h"
#include "libraries/processor/cpu.h"
#include "libraries/processor/pci_config.h"
#include "libraries/processor/port_access.h"
#include "pei/platform/handoff-loader/handoff_loader.h"
#include "pi/status_code.h"
#include "tolv/pcd_tokens.h"

namespace {
// Leaves the early phase's stack and page tables behind and starts the DXE core on new ones.
// HandoffStartDxeCore drives this: it allocates the stack first, because the table builder needs
// the stack's range to decide which large pages to split. The builder fills one block from front
// to back and sets NoExecuteStack, which the fill code then reads. The CR3 load, the stack HOB
// update and the jump come last, in that order, and control does not return.
constexpr UINT64 PAGE_PRESENT = 1ULL << 0;
constexpr UINT64 PAGE_WRITABLE = 1ULL << 1;
constexpr UINT64 PAGE_SIZE_BIT = 1ULL << 7;
constexpr UINT64 PAGE_NO_EXECUTE = 1ULL << 63;
constexpr UINT64 SIZE_4K = 0x1000;
constexpr UINT64 SIZE_2M = 0x200000;
constexpr UINT64 SIZE_1G = 0x40000000;
constexpr UINT32 EFER_MSR = 0xC0000080;
constexpr UINT64 EFER_NXE = 0x800;
constexpr UINT32 STACK_OR_TABLES_MISSING = EFI_SOFTWARE_PEI_MODULE | EFI_SW_EC_OUT_OF_RESOURCES;

// Both ranges are half-open, so ranges that only touch do not overlap: a stack at 0x7FE0000 of
// 0x20000 bytes ends at 0x8000000 and leaves the 2 MiB page starting there whole.
bool Overlaps(UINT64 Address, UINT64 Size, UINT64 StackBase, UINT64 StackSize) {
  return StackBase + StackSize > Address && Address + Size > StackBase;
}

// Callers must not assume a cleared page, so they write all 512 entries; they need no null check,
// as failure stops here.
UINT64* NewTablePage() {
  auto* Page = static_cast<UINT64*>(PeiAllocPages(1));
  if (!Page) HandoffFatal(STACK_OR_TABLES_MISSING);
  return Page;
}

// Whether the stack is to be non-executable: the host asked for it and the processor can do it.
bool StackNoExecute() {
  static_assert(NX_FOR_STACK_PCD_TOKEN == 1);
  if (!PcdEarlyClientGetBool(NX_FOR_STACK_PCD_TOKEN)) return false;
  UINT32 Edx = 0;
  CpuCpuid(0x80000001, nullptr, nullptr, nullptr, &Edx);
  return (Edx & (1U << 20)) != 0;
}

bool NoExecuteStack;

void FillDirectory(UINT64* Directory, UINT64 Address, UINT64 StackBase, UINT64 StackSize) {
  for (UINTN Index = 0; Index < 512; ++Index, Address += SIZE_2M) {
    if (NoExecuteStack && Overlaps(Address, SIZE_2M, StackBase, StackSize)) {
      HandoffSplit2MPage(Address, &Directory[Index], StackBase, StackSize);
    } else {
      Directory[Index] = Address | PAGE_PRESENT | PAGE_WRITABLE | PAGE_SIZE_BIT;
    }
  }
}
}  // namespace

UINT8 HandoffAddressWidth() {
  UINT32 Width = 0;
  // The CPU HOB takes precedence over CPUID. BoardMiscInit puts the width computed from the RAM
  // size there, so the tables need not span everything the processor could address.
  if (const auto* Cpu = static_cast<const EFI_HOB_CPU*>(PeiHobFirstOfType(EFI_HOB_TYPE_CPU))) {
    Width = Cpu->SizeOfMemorySpace;
  } else {
    UINT32 MaxLeaf = 0;
    CpuCpuid(0x80000000, &MaxLeaf, nullptr, nullptr, nullptr);
    Width = 36;
    if (MaxLeaf > 0x80000007) {
      UINT32 Eax = 0;
      CpuCpuid(0x80000008, &Eax, nullptr, nullptr, nullptr);
      Width = Eax & 0xFF;
    }
  }
  // Four table levels of 9 index bits each plus the 12-bit page offset translate 48 bits, the most
  // these tables can map.
  return UINT8(Width > 48 ? 48 : Width);
}

UINT64 HandoffCreatePageTables(UINT64 StackBase, UINT64 StackSize) {
  UINT32 MaxLeaf = 0;
  UINT32 Edx = 0;
  CpuCpuid(0x80000000, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf > 0x80000000) CpuCpuid(0x80000001, nullptr, nullptr, nullptr, &Edx);
  const bool Page1G = HANDOFF_BUILD_SETTINGS.Use1GPages && MaxLeaf > 0x80000000 && (Edx & (1U << 26));
  NoExecuteStack = StackNoExecute();

  const UINTN Width = HandoffAddressWidth();
  // A top-level entry spans 512 GiB (39 bits) and a PDPT entry 1 GiB (30 bits). Width 36 gives 1
  // and 64 entries; width 40 gives 2 and 512.
  const UINTN Pml4Entries = Width <= 39 ? 1 : UINTN(1) << (Width - 39);
  const UINTN PdptEntries = Width <= 39 ? (Width >= 30 ? UINTN(1) << (Width - 30) : 1) : 512;
  // With 2 MiB pages, width 36 takes (64 + 1) * 1 + 1 = 66 pages. Pages made by splitting are not
  // counted here; NewTablePage allocates them separately.
  const UINTN Pages = Page1G ? Pml4Entries + 1 : (PdptEntries + 1) * Pml4Entries + 1;
  auto* Block = static_cast<UINT64*>(PeiAllocPages(Pages));
  if (!Block) return 0;
  UINT64* Pml4 = Block;
  UINT64* Next = Block + 512;
  // Only the first Pml4Entries slots are filled below, so the rest must read as not present.
  __builtin_memset(Pml4, 0, SIZE_4K);

  UINT64 Address = 0;
  for (UINTN Top = 0; Top < Pml4Entries; ++Top) {
    UINT64* Pdpt = Next;
    Next += 512;
    Pml4[Top] = reinterpret_cast<UINT64>(Pdpt) | PAGE_PRESENT | PAGE_WRITABLE;
    if (Page1G) {
      for (UINTN Index = 0; Index < 512; ++Index, Address += SIZE_1G) {
        if (NoExecuteStack && Overlaps(Address, SIZE_1G, StackBase, StackSize)) {
          HandoffSplit1GPage(Address, &Pdpt[Index], StackBase, StackSize);
        } else {
          Pdpt[Index] = Address | PAGE_PRESENT | PAGE_WRITABLE | PAGE_SIZE_BIT;
        }
      }
      continue;
    }
    for (UINTN Index = 0; Index < 512; ++Index) {
      if (Index >= PdptEntries) {
        Pdpt[Index] = 0;
        continue;
      }
      UINT64* Directory = Next;
      Next += 512;
      Pdpt[Index] = reinterpret_cast<UINT64>(Directory) | PAGE_PRESENT | PAGE_WRITABLE;
      FillDirectory(Directory, Address, StackBase, StackSize);
      Address += SIZE_1G;
    }
  }
  // NXE has to be on before these tables reach CR3, since bit 63 of an entry is reserved until
  // then.
  if (NoExecuteStack) HandoffEnableNx();
  return reinterpret_cast<UINT64>(Pml4);
}

void HandoffSplit1GPage(UINT64 PhysicalAddress, UINT64* Entry, UINT64 StackBase, UINT64 StackSize) {
  UINT64* Directory = NewTablePage();
  *Entry = reinterpret_cast<UINT64>(Directory) | PAGE_PRESENT | PAGE_WRITABLE;
  FillDirectory(Directory, PhysicalAddress, StackBase, StackSize);
}

void HandoffSplit2MPage(UINT64 PhysicalAddress, UINT64* Entry, UINT64 StackBase, UINT64 StackSize) {
  UINT64* Table = NewTablePage();
  *Entry = reinterpret_cast<UINT64>(Table) | PAGE_PRESENT | PAGE_WRITABLE;
  for (UINTN Index = 0; Index < 512; ++Index, PhysicalAddress += SIZE_4K) {
    Table[Index] = PhysicalAddress | PAGE_PRESENT | PAGE_WRITABLE;
    // The stack is page-aligned and a whole number of pages, so testing each page's start is
    // enough. For a stack at 0x7FE0000 this marks entries 480 to 511 of the table for 0x7E00000.
    if (PhysicalAddress >= StackBase && PhysicalAddress < StackBase + StackSize) Table[Index] |= PAGE_NO_EXECUTE;
  }
}

void HandoffEnableNx() { CpuWriteMsr64(EFER_MSR, CpuReadMsr64(EFER_MSR) | EFER_NXE); }

void HandoffRewriteStackHob(UINT64 BaseAddress, UINT64 Length) {
  for (auto* Hob = static_cast<EFI_HOB_MEMORY_ALLOCATION*>(PeiHobFirstOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION)); Hob;
       Hob = static_cast<EFI_HOB_MEMORY_ALLOCATION*>(
           PeiHobNextOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, reinterpret_cast<UINT8*>(Hob) + Hob->Header.HobLength))) {
    if (!(Hob->AllocDescriptor.Name == EFI_HOB_MEMORY_ALLOC_STACK_GUID)) continue;
    // The old stack's range is recorded as boot-services data before the HOB is overwritten, or
    // that memory would no longer be described as allocated.
    PeiHobBuildMemoryAllocation(Hob->AllocDescriptor.MemoryBaseAddress, Hob->AllocDescriptor.MemoryLength,
                                EfiBootServicesData);
    Hob->AllocDescriptor.MemoryBaseAddress = BaseAddress;
    Hob->AllocDescriptor.MemoryLength = Length;
    return;
  }
}

void HandoffStartDxeCore(EFI_PHYSICAL_ADDRESS EntryPoint, void* HobList) {
  EFI_PEI_VECTOR_HANDOFF_INFO_PPI* Vectors = nullptr;
  if (!EFI_ERROR(
          PeiSvcLocatePpi(&EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID, 0, nullptr, reinterpret_cast<void**>(&Vectors))) &&
      Vectors && Vectors->Info) {
    // Counting from 1 includes the terminating entry, so the HOB's reader can find the end: two
    // entries plus the terminator give 3.
    UINTN Count = 1;
    while (Vectors->Info[Count - 1].Attribute != EFI_VECTOR_HANDOFF_LAST_ENTRY) ++Count;
    PeiHobBuildGuidData(&EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID, Vectors->Info, Count * sizeof(EFI_VECTOR_HANDOFF_INFO));
  }

  auto* Stack = static_cast<UINT8*>(PeiAllocPages(HANDOFF_STACK_PAGES));
  if (!Stack) HandoffFatal(STACK_OR_TABLES_MISSING);
  const UINT64 StackBase = reinterpret_cast<UINT64>(Stack);
  // The stack grows down from 16 bytes below its top. StackBase is page-aligned, so this is
  // StackBase + 0x1FFF0.
  void* StackPointer = reinterpret_cast<void*>((StackBase + HANDOFF_STACK_SIZE - 0x10 + 0xF) & ~UINT64(0xF));

  UINT64 PageTables = 0;
  if (HANDOFF_BUILD_SETTINGS.BuildPageTables) {
    PageTables = HandoffCreatePageTables(StackBase, HANDOFF_STACK_SIZE);
    if (PageTables == 0) HandoffFatal(STACK_OR_TABLES_MISSING);
  }

  static const EFI_PEI_PPI_DESCRIPTOR EndOfPei = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                  &EFI_PEI_END_OF_PEI_PHASE_PPI_GUID, nullptr};
  PeiSvcInstallPpi(&EndOfPei);

  // The identity mapping keeps the running code and the old stack at the same addresses across
  // this load.
  if (HANDOFF_BUILD_SETTINGS.BuildPageTables) CpuWriteCr3(PageTables);
  HandoffRewriteStackHob(StackBase, HANDOFF_STACK_SIZE);
  CpuSwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(EntryPoint), HobList, nullptr, StackPointer);
}
