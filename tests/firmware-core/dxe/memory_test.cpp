// Pages, the memory map and the pool, through the boot services.
#include <gmock/gmock.h>

#include <algorithm>
#include <vector>

#include "firmware-core/boards/process/process_board.h"
#include "pi/dxe_services.h"
#include "pi/hob.h"
#include "support/core_test.h"

namespace {
struct MAP {
  std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
};

class MemoryTest : public CoreTest {
 protected:
  MAP Map() {
    MAP Result;
    UINTN Size = 0;
    EXPECT_EQ(Bs()->GetMemoryMap(&Size, nullptr, &Result.Key, &Result.DescriptorSize, &Result.Version),
              EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Bytes(Size + 4 * Result.DescriptorSize);
    Size = Bytes.size();
    EXPECT_EQ(Bs()->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Bytes.data()), &Result.Key,
                                 &Result.DescriptorSize, &Result.Version),
              EFI_SUCCESS);
    for (UINTN Offset = 0; Offset < Size; Offset += Result.DescriptorSize) {
      EFI_MEMORY_DESCRIPTOR Descriptor;
      memcpy(&Descriptor, Bytes.data() + Offset, sizeof(Descriptor));
      Result.Descriptors.push_back(Descriptor);
    }
    return Result;
  }

  const EFI_MEMORY_DESCRIPTOR* Holding(const MAP& Map, UINT64 Address) {
    for (const auto& Descriptor : Map.Descriptors)
      if (Address >= Descriptor.PhysicalStart &&
          Address < Descriptor.PhysicalStart + EFI_PAGES_TO_SIZE(Descriptor.NumberOfPages))
        return &Descriptor;
    return nullptr;
  }
};

TEST_F(MemoryTest, MapCoversTheRamInOrderWithoutOverlapsAndMergesNeighbours) {
  const MAP Result = Map();
  EXPECT_GE(Result.DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ(Result.Version, EFI_MEMORY_DESCRIPTOR_VERSION);
  UINT64 Pages = 0;
  for (UINTN Index = 0; Index < Result.Descriptors.size(); ++Index) {
    const auto& Descriptor = Result.Descriptors[Index];
    Pages += Descriptor.NumberOfPages;
    if (Index == 0) continue;
    const auto& Before = Result.Descriptors[Index - 1];
    const UINT64 BeforeEnd = Before.PhysicalStart + EFI_PAGES_TO_SIZE(Before.NumberOfPages);
    EXPECT_LE(BeforeEnd, Descriptor.PhysicalStart);
    EXPECT_FALSE(BeforeEnd == Descriptor.PhysicalStart && Before.Type == Descriptor.Type &&
                 Before.Attribute == Descriptor.Attribute)
        << "neighbours of one kind left unmerged at " << std::hex << Descriptor.PhysicalStart;
  }
  EXPECT_EQ(EFI_PAGES_TO_SIZE(Pages), PROCESS_RAM_SIZE);
}

TEST_F(MemoryTest, AddressSpaceReservedThroughTheGcdIsReservedInTheMap) {
  DXE_SERVICES* Dxe = nullptr;
  for (UINTN Index = 0; Index < St()->NumberOfTableEntries; ++Index)
    if (!memcmp(&St()->ConfigurationTable[Index].VendorGuid, &EFI_DXE_SERVICES_TABLE_GUID, sizeof(EFI_GUID)))
      Dxe = static_cast<DXE_SERVICES*>(St()->ConfigurationTable[Index].VendorTable);
  ASSERT_NE(Dxe, nullptr);
  // Like the PCI Express configuration window: outside the RAM, and an operating system must see it reserved.
  constexpr UINT64 Window = 0xB0000000, Length = 0x200000;
  ASSERT_EQ(Dxe->AddMemorySpace(EfiGcdMemoryTypeReserved, Window, Length, EFI_MEMORY_UC), EFI_SUCCESS);
  const MAP After = Map();
  const EFI_MEMORY_DESCRIPTOR* Reserved = Holding(After, Window + Length - 1);
  ASSERT_NE(Reserved, nullptr);
  EXPECT_EQ(Reserved->Type, UINT32(EfiReservedMemoryType));
  EXPECT_EQ(Reserved->PhysicalStart, Window);
  EXPECT_EQ(Holding(After, Window + Length), nullptr) << "no more than was reserved";

  // Device registers are not listed unless a runtime service reaches them.
  ASSERT_EQ(Dxe->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xC0000000, 0x1000, EFI_MEMORY_UC), EFI_SUCCESS);
  EXPECT_EQ(Holding(Map(), 0xC0000000), nullptr);
}

TEST_F(MemoryTest, AllocatesAnywhereBelowAMaximumAndAtAFixedAddress) {
  EFI_PHYSICAL_ADDRESS Any = 0;
  ASSERT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiLoaderData, 3, &Any), EFI_SUCCESS);
  EXPECT_EQ(Any % EFI_PAGE_SIZE, 0u);

  EFI_PHYSICAL_ADDRESS Below = PROCESS_RAM_BASE + 0x800000 - 1;
  ASSERT_EQ(Bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 2, &Below), EFI_SUCCESS);
  EXPECT_LE(Below + 2 * EFI_PAGE_SIZE, PROCESS_RAM_BASE + 0x800000);

  EFI_PHYSICAL_ADDRESS Fixed = PROCESS_RAM_BASE + 0x1000000;
  ASSERT_EQ(Bs()->AllocatePages(AllocateAddress, EfiRuntimeServicesData, 4, &Fixed), EFI_SUCCESS);
  EXPECT_EQ(Fixed, PROCESS_RAM_BASE + 0x1000000);
  EFI_PHYSICAL_ADDRESS Again = Fixed + EFI_PAGE_SIZE;
  EXPECT_EQ(Bs()->AllocatePages(AllocateAddress, EfiLoaderData, 1, &Again), EFI_NOT_FOUND);

  const MAP Result = Map();
  ASSERT_NE(Holding(Result, Fixed), nullptr);
  EXPECT_EQ(Holding(Result, Fixed)->Type, UINT32(EfiRuntimeServicesData));
  EXPECT_TRUE(Holding(Result, Fixed)->Attribute & EFI_MEMORY_RUNTIME);
  EXPECT_EQ(Holding(Result, Any)->Type, UINT32(EfiLoaderData));

  EXPECT_EQ(Bs()->FreePages(Any, 3), EFI_SUCCESS);
  EXPECT_EQ(Bs()->FreePages(Below, 2), EFI_SUCCESS);
  EXPECT_EQ(Bs()->FreePages(Fixed, 4), EFI_SUCCESS);
  const MAP After = Map();
  EXPECT_EQ(Holding(After, Fixed)->Type, UINT32(EfiConventionalMemory));
}

TEST_F(MemoryTest, RefusesWrongPageRequests) {
  EFI_PHYSICAL_ADDRESS Address = PROCESS_RAM_BASE + 0x2000001;
  const struct {
    const char* What;
    EFI_STATUS Status;
  } Cases[] = {
      {"unaligned fixed address", Bs()->AllocatePages(AllocateAddress, EfiLoaderData, 1, &Address)},
      {"conventional type", Bs()->AllocatePages(AllocateAnyPages, EfiConventionalMemory, 1, &Address)},
      {"type beyond the standard ones", Bs()->AllocatePages(AllocateAnyPages, EFI_MEMORY_TYPE(0x20), 1, &Address)},
      {"no output", Bs()->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, nullptr)},
      {"more than the RAM", Bs()->AllocatePages(AllocateAnyPages, EfiLoaderData, 0x40000, &Address)},
      {"freeing free pages", Bs()->FreePages(PROCESS_RAM_BASE + 0x10000000, 1)},
      {"freeing outside the RAM", Bs()->FreePages(0x1000, 1)},
      {"freeing unaligned", Bs()->FreePages(PROCESS_RAM_BASE + 0x10, 1)},
  };
  const EFI_STATUS Expected[] = {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER,
                                 EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES,  EFI_NOT_FOUND,
                                 EFI_NOT_FOUND,         EFI_INVALID_PARAMETER};
  for (UINTN Index = 0; Index < sizeof(Cases) / sizeof(Cases[0]); ++Index)
    EXPECT_EQ(Cases[Index].Status, Expected[Index]) << Cases[Index].What;
}

TEST_F(MemoryTest, MapKeyChangesWithTheMapAndSmallBuffersAreTold) {
  const UINTN Before = Map().Key;
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &Address), EFI_SUCCESS);
  EXPECT_NE(Map().Key, Before);
  UINTN Size = 1;
  EFI_MEMORY_DESCRIPTOR One;
  UINTN Key, DescriptorSize;
  UINT32 Version;
  EXPECT_EQ(Bs()->GetMemoryMap(&Size, &One, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size % DescriptorSize, 0u);
  EXPECT_GT(Size, DescriptorSize);
  EXPECT_EQ(Bs()->FreePages(Address, 1), EFI_SUCCESS);
}

TEST_F(MemoryTest, PoolServesEverySizeIncludingZeroAndRefusesBadFrees) {
  std::vector<void*> Blocks;
  for (UINTN Size : {UINTN(0), UINTN(1), UINTN(24), UINTN(4000), UINTN(5000), UINTN(100000)}) {
    void* Block = nullptr;
    ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, Size, &Block), EFI_SUCCESS) << Size;
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(reinterpret_cast<UINTN>(Block) % 8, 0u);
    memset(Block, 0x5A, Size);
    Blocks.push_back(Block);
  }
  for (void* Block : Blocks) EXPECT_EQ(Bs()->FreePool(Block), EFI_SUCCESS);
  EXPECT_EQ(Bs()->FreePool(Blocks[0]), EFI_INVALID_PARAMETER) << "a second free of one block";
  EXPECT_EQ(Bs()->FreePool(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->FreePool(reinterpret_cast<void*>(0x10)), EFI_INVALID_PARAMETER) << "outside any memory";
  EXPECT_EQ(Bs()->FreePool(reinterpret_cast<void*>(PROCESS_RAM_BASE + 0x10000000)), EFI_INVALID_PARAMETER)
      << "free memory";
  void* Block = nullptr;
  EXPECT_EQ(Bs()->AllocatePool(EfiConventionalMemory, 8, &Block), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CoreCensus().RefusedFrees, RefusedFreesBefore() + 3) << "the census counts each refusal";
  AllowRefusedFrees();
}

TEST_F(MemoryTest, PoolBlocksLieInPagesOfTheirType) {
  void* Block = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiRuntimeServicesData, 64, &Block), EFI_SUCCESS);
  const MAP Now = Map();
  const auto* Descriptor = Holding(Now, reinterpret_cast<UINTN>(Block));
  ASSERT_NE(Descriptor, nullptr);
  EXPECT_EQ(Descriptor->Type, UINT32(EfiRuntimeServicesData));
  EXPECT_EQ(Bs()->FreePool(Block), EFI_SUCCESS);
}

// What the pool has taken from the page map: pages of boot-services data, and the descriptors of the map, which
// every FreePool searches.
struct POOL_FOOTPRINT {
  UINT64 Pages = 0;
  size_t Descriptors = 0;
};

// Allocation costs the same however full the pool: a block comes off its size class's free list, so once freed
// blocks have come back from the quarantine a round of allocate-and-free pairs takes no page from the map, with
// 100,000 blocks held as with none, and the chunks of those blocks merge in the map instead of lengthening it.
TEST_F(MemoryTest, PoolAllocationReusesFreedBlocksHoweverFullThePool) {
  auto Footprint = [&] {
    POOL_FOOTPRINT Result;
    const MAP Now = Map();
    Result.Descriptors = Now.Descriptors.size();
    for (const auto& Descriptor : Now.Descriptors)
      if (Descriptor.Type == EfiBootServicesData) Result.Pages += Descriptor.NumberOfPages;
    return Result;
  };
  // Pages taken by a round of 10,000 pairs of mixed sizes.
  auto Round = [&] {
    const UINT64 Before = Footprint().Pages;
    for (UINTN Index = 0; Index < 10000; ++Index) {
      void* Block = nullptr;
      EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 16 + (Index * 37) % 900, &Block), EFI_SUCCESS);
      Bs()->FreePool(Block);
    }
    return Footprint().Pages - Before;
  };
  const POOL_FOOTPRINT Start = Footprint();
  UINTN Rounds = 1;
  while (Round() != 0 && Rounds < 5) ++Rounds;
  ASSERT_LT(Rounds, 5u) << "rounds of pairs on an empty pool still take pages after the quarantine is full";

  std::vector<void*> Held;
  for (UINTN Index = 0; Index < 100000; ++Index) {
    void* Block = nullptr;
    ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 16 + (Index * 53) % 700, &Block), EFI_SUCCESS);
    Held.push_back(Block);
  }
  const POOL_FOOTPRINT Full = Footprint();
  EXPECT_GT(Full.Pages, Start.Pages + 10000) << "the held blocks are in pages of their own";
  EXPECT_EQ(Round(), 0u) << "with 100,000 blocks held, the pairs take pages instead of reusing freed blocks";
  EXPECT_LE(Full.Descriptors, Start.Descriptors + 2);
  for (void* Block : Held) EXPECT_EQ(Bs()->FreePool(Block), EFI_SUCCESS);
}

// A hand-off as the early phase leaves it: allocation HOBs that overlap one another and leftovers given back.
class HandOffTest : public MemoryTest {
 protected:
  static constexpr UINT64 MODULE = PROCESS_RAM_BASE + 0x400000;
  static constexpr UINT64 LEFTOVER = PROCESS_RAM_BASE + 0x600000;
  static constexpr UINT64 HIGH = 0x100000000ULL;

  template <typename T>
  T* Add(UINT8*& At, UINT16 Type) {
    auto* Hob = reinterpret_cast<T*>(At);
    memset(Hob, 0, sizeof(T));
    Hob->Header.HobType = Type;
    Hob->Header.HobLength = sizeof(T);
    At += sizeof(T);
    return Hob;
  }

  void Allocate(UINT8*& At, UINT64 Base, UINT64 Length, EFI_MEMORY_TYPE Type) {
    auto* Hob = Add<EFI_HOB_MEMORY_ALLOCATION>(At, EFI_HOB_TYPE_MEMORY_ALLOCATION);
    Hob->AllocDescriptor = {{}, Base, Length, Type, {}};
  }

  void EditHandOff(void* HobList) override {
    auto* Phit = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(HobList);
    // Keep the board's PHIT, CPU and resource HOBs; replace what follows them.
    UINT8* At = static_cast<UINT8*>(HobList);
    for (auto* Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(At); Hob->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION;
         Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(At))
      At += Hob->HobLength;
    Allocate(At, MODULE, 0x40000, EfiBootServicesData);
    auto* Module = Add<EFI_HOB_MEMORY_ALLOCATION_MODULE>(At, EFI_HOB_TYPE_MEMORY_ALLOCATION);
    Module->MemoryAllocationHeader = {EFI_HOB_MEMORY_ALLOC_MODULE_GUID, MODULE, 0x20000, EfiBootServicesCode, {}};
    Allocate(At, LEFTOVER, 0x100000, EfiBootServicesData);
    Allocate(At, LEFTOVER + 0x80000, 0x80000, EfiConventionalMemory);
    Allocate(At, PROCESS_RAM_BASE + PROCESS_RAM_SIZE - 0x1000, 0x100000, EfiACPIMemoryNVS);  // strays past the RAM
    // Memory above 4 GiB that the early phase left untested: the core takes it into the map all the same.
    auto* Untested = Add<EFI_HOB_RESOURCE_DESCRIPTOR>(At, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
    Untested->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
    Untested->ResourceAttribute = EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
                                  EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;
    Untested->PhysicalStart = HIGH;
    Untested->ResourceLength = 0x40000000;
    auto* End = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(At);
    *End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
    Phit->EfiEndOfHobList = reinterpret_cast<UINTN>(End);
  }
};

TEST_F(HandOffTest, OverlappingAllocationHobsAreTakenInOrder) {
  const MAP Result = Map();
  const struct {
    UINT64 Address;
    EFI_MEMORY_TYPE Type;
  } Cases[] = {
      {MODULE, EfiBootServicesCode},                // the module HOB over the core's data pages
      {MODULE + 0x30000, EfiBootServicesData},      // the rest of those pages
      {LEFTOVER, EfiBootServicesData},              // taken
      {LEFTOVER + 0x90000, EfiConventionalMemory},  // given back
      {PROCESS_RAM_BASE + PROCESS_RAM_SIZE - 0x1000, EfiACPIMemoryNVS},
      {PROCESS_RAM_BASE, EfiBootServicesData},  // the HOB list itself stays
  };
  for (const auto& Case : Cases) {
    const auto* Descriptor = Holding(Result, Case.Address);
    ASSERT_NE(Descriptor, nullptr) << std::hex << Case.Address;
    EXPECT_EQ(Descriptor->Type, UINT32(Case.Type)) << std::hex << Case.Address;
  }
  EXPECT_EQ(Holding(Result, PROCESS_RAM_BASE + PROCESS_RAM_SIZE), nullptr) << "the map stays inside the RAM";
  EXPECT_TRUE(Holding(Result, HIGH)->Attribute & EFI_MEMORY_WB);
}
}  // namespace
