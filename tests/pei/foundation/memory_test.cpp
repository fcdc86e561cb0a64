// The HOB list and the memory services: the PHIT, CreateHob, pool and pages before and after InstallPeiMemory.
#include <gtest/gtest.h>

#include "support/pei_machine.h"

namespace {
using pei_test::CoreFixture;

struct Memory : ::testing::Test, CoreFixture {
  EFI_HOB_HANDOFF_INFO_TABLE* Phit() { return Private.Phit; }
  EFI_STATUS CreateHob(UINT16 Length, void** Hob) {
    return (*Services())->CreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, Length, Hob);
  }
  EFI_STATUS Pages(UINT32 Type, UINTN Count, EFI_PHYSICAL_ADDRESS* Memory) {
    return (*Services())->AllocatePages(Services(), static_cast<EFI_MEMORY_TYPE>(Type), Count, Memory);
  }
  alignas(4096) UINT8 Permanent[0x10000];
};

TEST_F(Memory, FreshListIsThePhitAndAnEndHob) {
  const UINT64 Base = reinterpret_cast<UINT64>(HandOff.PeiTemporaryRamBase);
  ASSERT_EQ(reinterpret_cast<UINT64>(Phit()), Base);
  EXPECT_EQ(Phit()->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Phit()->Version, 9u);
  EXPECT_EQ(Phit()->EfiMemoryTop, Base + HandOff.PeiTemporaryRamSize);
  void* List;
  ASSERT_EQ((*Services())->GetHobList(Services(), &List), EFI_SUCCESS);
  EXPECT_EQ(List, Phit());
  EXPECT_EQ((*Services())->GetHobList(Services(), nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(Memory, CreateHobAlignsLengthsAndRefusesWhatDoesNotFit) {
  // A fresh fixture already holds the start tables; measure from where the list ends now.
  const UINT64 Bottom = Phit()->EfiFreeMemoryBottom;
  void* Hob;
  ASSERT_EQ(CreateHob(13, &Hob), EFI_SUCCESS);
  EXPECT_EQ(static_cast<EFI_HOB_GENERIC_HEADER*>(Hob)->HobLength, 16);
  EXPECT_EQ(Phit()->EfiFreeMemoryBottom, Bottom + 16);
  EXPECT_EQ(CreateHob(0xFFF9, &Hob), EFI_INVALID_PARAMETER);
  ASSERT_EQ(CreateHob(0xFFF8, &Hob), EFI_OUT_OF_RESOURCES);  // the heap holds 64 KiB in all
  Phit()->EfiFreeMemoryTop = Phit()->EfiFreeMemoryBottom + 0xFFF8;
  EXPECT_EQ(CreateHob(0xFFF8, &Hob), EFI_SUCCESS);
}

TEST_F(Memory, PoolIsAHobOfItsOwn) {
  Phit()->EfiFreeMemoryTop = Phit()->EfiFreeMemoryBottom + 0x20000;
  void* Buffer;
  ASSERT_EQ((*Services())->AllocatePool(Services(), 0xFFF0, &Buffer), EFI_SUCCESS);
  auto* Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(static_cast<UINT8*>(Buffer) - 8);
  EXPECT_EQ(Hob->HobType, EFI_HOB_TYPE_MEMORY_POOL);
  EXPECT_EQ(Hob->HobLength, 0xFFF8);
  EXPECT_EQ((*Services())->AllocatePool(Services(), 0xFFF1, &Buffer), EFI_OUT_OF_RESOURCES);
}

TEST_F(Memory, PagesComeFromPermanentMemoryOnceInstalled) {
  EFI_PHYSICAL_ADDRESS Address;
  EXPECT_EQ(Pages(EfiBootServicesData, 1, &Address), EFI_NOT_AVAILABLE_YET);
  const UINT64 Base = reinterpret_cast<UINT64>(Permanent);
  ASSERT_EQ((*Services())->InstallPeiMemory(Services(), Base, sizeof(Permanent)), EFI_SUCCESS);
  EXPECT_TRUE(Private.SwitchStackSignal);

  const struct {
    UINT32 Type;
    UINTN Count;
    EFI_STATUS Status;
  } Cases[] = {
      {EfiConventionalMemory, 1, EFI_INVALID_PARAMETER},
      {EfiMemoryMappedIO, 1, EFI_INVALID_PARAMETER},
      {EfiBootServicesData, 0, EFI_SUCCESS},            // the aligned top, an empty allocation
      {EfiBootServicesData, 16, EFI_OUT_OF_RESOURCES},  // no room for the pages and their HOB
      {EfiACPIMemoryNVS, 2, EFI_SUCCESS},
      {EfiBootServicesCode, 13, EFI_SUCCESS},  // the last pages: 48 bytes below them stay for nothing else
      {EfiBootServicesCode, 1, EFI_OUT_OF_RESOURCES},
  };
  UINT64 Top = Base + sizeof(Permanent);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Count);
    ASSERT_EQ(Pages(Case.Type, Case.Count, &Address), Case.Status);
    if (EFI_ERROR(Case.Status)) continue;
    Top -= Case.Count * EFI_PAGE_SIZE;
    EXPECT_EQ(Address, Top);
    auto* Hob = static_cast<EFI_HOB_MEMORY_ALLOCATION*>(PeiHobFirstOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION));
    while (Hob->AllocDescriptor.MemoryBaseAddress != Top || Hob->AllocDescriptor.MemoryLength != Case.Count * 4096) {
      Hob = static_cast<EFI_HOB_MEMORY_ALLOCATION*>(
          PeiHobNextOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, reinterpret_cast<UINT8*>(Hob) + Hob->Header.HobLength));
      ASSERT_NE(Hob, nullptr);
    }
    EXPECT_EQ(Hob->AllocDescriptor.MemoryType, Case.Type);
  }
}

TEST_F(Memory, BootModeLivesInThePhit) {
  EFI_BOOT_MODE Mode = 5;
  ASSERT_EQ((*Services())->GetBootMode(Services(), &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode, BOOT_WITH_FULL_CONFIGURATION);
  ASSERT_EQ((*Services())->SetBootMode(Services(), BOOT_ON_S3_RESUME), EFI_SUCCESS);
  ASSERT_EQ((*Services())->GetBootMode(Services(), &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode, BOOT_ON_S3_RESUME);
  EXPECT_EQ(Phit()->BootMode, BOOT_ON_S3_RESUME);
  EXPECT_EQ((*Services())->GetBootMode(Services(), nullptr), EFI_INVALID_PARAMETER);
}
}  // namespace
