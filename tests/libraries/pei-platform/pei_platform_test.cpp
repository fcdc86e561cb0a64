#include "libraries/pei-platform/pei_platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A services table whose HOB list is a byte buffer and whose other services record what they were given.
struct FakePeiServices {
  EFI_PEI_SERVICES Table{};
  const EFI_PEI_SERVICES* Pointer = &Table;
  alignas(8) std::vector<UINT8> Hobs = std::vector<UINT8>(0x20000);
  UINTN HobsUsed = 0;
  UINTN CreateCalls = 0;
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  EFI_PHYSICAL_ADDRESS MemoryBase = 0;
  UINT64 MemoryLength = 0;
  EFI_PEI_FILE_HANDLE Shadowed = nullptr;
  alignas(16) UINT8 Idt[8 + 256] = {};
  PCD_TOKEN_PPI* Pcd = nullptr;
  static FakePeiServices* Current;

  FakePeiServices() {
    Current = this;
    Table.CreateHob = [](const EFI_PEI_SERVICES**, UINT16 Type, UINT16 Length, void** Hob) EFIAPI {
      FakePeiServices& Self = *Current;
      Self.CreateCalls++;
      Length = UINT16((Length + 7) & ~7);  // as the foundation keeps the list aligned
      if (Self.HobsUsed + Length > Self.Hobs.size()) return EFI_OUT_OF_RESOURCES;
      auto* Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(Self.Hobs.data() + Self.HobsUsed);
      *Header = {Type, Length, 0};
      Self.HobsUsed += Length;
      *Hob = Header;
      return EFI_SUCCESS;
    };
    Table.SetBootMode = [](const EFI_PEI_SERVICES**, EFI_BOOT_MODE Mode) EFIAPI {
      Current->BootMode = Mode;
      return EFI_SUCCESS;
    };
    Table.GetBootMode = [](const EFI_PEI_SERVICES**, EFI_BOOT_MODE* Mode) EFIAPI {
      *Mode = Current->BootMode;
      return EFI_SUCCESS;
    };
    Table.InstallPeiMemory = [](const EFI_PEI_SERVICES**, EFI_PHYSICAL_ADDRESS Base, UINT64 Length) EFIAPI {
      Current->MemoryBase = Base;
      Current->MemoryLength = Length;
      return EFI_SUCCESS;
    };
    Table.RegisterForShadow = [](EFI_PEI_FILE_HANDLE File) EFIAPI {
      Current->Shadowed = File;
      return EFI_SUCCESS;
    };
    Table.LocatePpi = [](const EFI_PEI_SERVICES**, const EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR**,
                         void** Ppi) EFIAPI {
      if (Current->Pcd == nullptr || *Guid != PCD_TOKEN_PPI_GUID || Instance != 0) return EFI_NOT_FOUND;
      *Ppi = Current->Pcd;
      return EFI_SUCCESS;
    };
    const IA32_DESCRIPTOR Idtr = {255, reinterpret_cast<UINTN>(Idt + 8)};
    CpuWriteIdtr(&Idtr);
    PeiSvcTableSet(&Pointer);
  }
};
FakePeiServices* FakePeiServices::Current = nullptr;

constexpr EFI_GUID NAME = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};

}  // namespace

TEST(PeiHobBuilders, RefusesGuidHobsWhoseLengthWouldNotFitSixteenBits) {
  FakePeiServices Services;
  UINT8* Largest = static_cast<UINT8*>(PeiHobBuildGuid(&NAME, PEI_GUID_HOB_MAX_DATA));
  ASSERT_NE(Largest, nullptr);
  auto* Hob = reinterpret_cast<EFI_HOB_GUID_TYPE*>(Largest - sizeof(EFI_HOB_GUID_TYPE));
  EXPECT_EQ(Hob->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(Hob->Header.HobLength, 0xFFF8);
  EXPECT_EQ(Hob->Name, NAME);

  const UINTN Calls = Services.CreateCalls;
  EXPECT_EQ(PeiHobBuildGuid(&NAME, PEI_GUID_HOB_MAX_DATA + 1), nullptr);
  EXPECT_EQ(PeiHobBuildGuid(&NAME, 0x10000), nullptr) << "would have become a 24-byte HOB";
  EXPECT_EQ(PeiHobBuildGuidData(&NAME, Largest, 0x20000), nullptr);
  EXPECT_EQ(Services.CreateCalls, Calls) << "nothing was created";
}

TEST(PeiHobBuilders, CopiesGuidDataAndBuildsTheCpuHob) {
  FakePeiServices Services;
  const UINT8 Data[5] = {1, 2, 3, 4, 5};
  auto* Copy = static_cast<UINT8*>(PeiHobBuildGuidData(&NAME, Data, sizeof(Data)));
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(std::memcmp(Copy, Data, sizeof(Data)), 0);
  EXPECT_EQ(reinterpret_cast<EFI_HOB_GUID_TYPE*>(Copy - 24)->Header.HobLength, 32);

  const UINTN Before = Services.HobsUsed;
  Services.Hobs[Before + 10] = 0xEE;
  PeiHobBuildCpu(48, 16);
  const auto* Cpu = reinterpret_cast<const EFI_HOB_CPU*>(Services.Hobs.data() + Before);
  EXPECT_EQ(Cpu->Header.HobType, EFI_HOB_TYPE_CPU);
  EXPECT_EQ(Cpu->Header.HobLength, 16);
  EXPECT_EQ(Cpu->SizeOfMemorySpace, 48);
  EXPECT_EQ(Cpu->SizeOfIoSpace, 16);
  for (UINT8 Byte : Cpu->Reserved) EXPECT_EQ(Byte, 0);

  Services.HobsUsed = Services.Hobs.size();
  EXPECT_EQ(PeiHobBuildGuid(&NAME, 8), nullptr) << "a full HOB list";
  PeiHobBuildCpu(48, 16);
}

TEST(PeiServiceWrappers, ReachTheServicesThroughTheTableBelowTheIdt) {
  FakePeiServices Services;
  EXPECT_EQ(PeiSvcSetBootMode(BOOT_ON_S3_RESUME), EFI_SUCCESS);
  EXPECT_EQ(PeiBootModeGet(), BOOT_ON_S3_RESUME);
  EXPECT_EQ(BoardInstallPermanentMemory(0x1000000, 0x4000000), EFI_SUCCESS);
  EXPECT_EQ(Services.MemoryBase, 0x1000000u);
  EXPECT_EQ(Services.MemoryLength, 0x4000000u);
  int File;
  EXPECT_EQ(PeiSvcRegisterForShadow(&File), EFI_SUCCESS);
  EXPECT_EQ(Services.Shadowed, &File);
}

namespace {
std::vector<UINT64> Stored;
}

TEST(PcdEarlyClient, FindsThePpiOnEveryCallAndReturnsTheValuesGiven) {
  FakePeiServices Services;
  EXPECT_EQ(PcdEarlyClientLocate(), nullptr);
  EXPECT_EQ(PcdEarlyClientSet16(2, 0x29C0), 0x29C0) << "nothing to set, and still the value";
  EXPECT_FALSE(PcdEarlyClientGetBool(1));

  PCD_TOKEN_PPI Pcd{};
  Pcd.Set16 = [](UINTN Token, UINT16 Value) EFIAPI {
    Stored.push_back(Token << 32 | Value);
    return EFI_DEVICE_ERROR;
  };
  Pcd.Set64 = [](UINTN Token, UINT64 Value) EFIAPI {
    Stored.push_back(Value);
    return EFI_SUCCESS;
  };
  Pcd.SetBool = [](UINTN Token, BOOLEAN Value) EFIAPI {
    Stored.push_back(Token << 32 | Value);
    return EFI_SUCCESS;
  };
  Pcd.GetBool = [](UINTN Token) EFIAPI -> BOOLEAN { return Token == 1; };
  Services.Pcd = &Pcd;
  Stored.clear();
  EXPECT_EQ(PcdEarlyClientSet16(2, 0x29C0), 0x29C0);
  EXPECT_EQ(PcdEarlyClientSet64(3, 0x12345678ABull), 0x12345678ABu);
  EXPECT_EQ(PcdEarlyClientSetBool(4, TRUE), TRUE);
  EXPECT_TRUE(PcdEarlyClientGetBool(1));
  EXPECT_FALSE(PcdEarlyClientGetBool(5));
  EXPECT_EQ(Stored, (std::vector<UINT64>{UINT64(2) << 32 | 0x29C0, 0x12345678AB, UINT64(4) << 32 | 1}));
}
