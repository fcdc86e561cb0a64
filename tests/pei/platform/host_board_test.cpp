// HostBoardEarly's steps and main flow against a fake CMOS, fw_cfg, PCI space, MSRs and CPUID on EarlyCore's
// services: the boot mode, RAM sizes, permanent memory, HOBs, tokens, chipset writes and the Xen leaves.
#include <array>
#include <cstring>
#include <vector>

#include "libraries/pei-platform/pei_platform.h"
#include "pei/platform/host-board/host_board_early.h"
#include "platform_machine.h"
#include "support/fake_fw_cfg.h"
#include "tolv/guids.h"

namespace {
using platform_test::PlatformMachine;
using platform_test::Tokens;
using Bytes = std::vector<UINT8>;

constexpr UINT64 GiB = 0x40000000;
constexpr UINT64 MiB = 0x100000;

struct Installed {
  UINT64 Base = 0, Length = 0;
  int Calls = 0;
} Memory;
EFI_STATUS EFIAPI RecordMemory(const EFI_PEI_SERVICES**, EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  Memory = {Base, Length, Memory.Calls + 1};
  return EFI_SUCCESS;
}

struct Resource {
  UINT32 Type, Attributes;
  UINT64 Base, Length;
  bool operator==(const Resource&) const = default;
};
struct Allocation {
  UINT64 Base, Length;
  UINT32 Type;
  bool operator==(const Allocation&) const = default;
};

struct HostBoard : PlatformMachine {
  HostBoard() : FwCfg(1, Machine) {
    ::HostBoard = {};
    Memory = {};
    Private.ServicesTable.InstallPeiMemory = RecordMemory;
    InstallTokens();
    Machine.Ports[0x70] = {.Write = [this](UINT8, UINT32 Value) { CmosIndex = UINT8(Value & 0x7F); }};
    Machine.Ports[0x71] = {.Read = [this](UINT8) -> UINT32 { return Cmos[CmosIndex]; },
                           .Write = [this](UINT8, UINT32 Value) { Cmos[CmosIndex] = UINT8(Value); }};
    Machine.Ports[0x92] = {.Read = [this](UINT8) -> UINT32 { return Port92; },
                           .Write = [this](UINT8, UINT32 Value) { Port92 = UINT8(Value); }};
    // MTRRs with 8 variable pairs and a 36-bit width.
    Machine.Cpuid[{1, 0}].Edx = 1U << 12;
    Machine.Cpuid[{0x80000000, 0}].Eax = 0x80000008;
    Machine.Cpuid[{0x80000008, 0}].Eax = 36;
    Machine.Msrs[0xFE] = 0x508;
    LockBox.assign(0x1000, 0xA5);
    Machine.Memory[0x806000] = LockBox;
    Machine.Memory[0x900000] = Bytes(0x900000, 0xFF);
    FwCfgProbe(nullptr, nullptr);
  }
  // RAM below 4 GiB (above 16 MiB in 64 KiB units) and above, in CMOS.
  void Ram(UINT64 Low, UINT64 High) {
    const UINT64 LowBlocks = (Low - 16 * MiB) >> 16;
    Cmos[0x34] = UINT8(LowBlocks);
    Cmos[0x35] = UINT8(LowBlocks >> 8);
    const UINT64 HighBlocks = High >> 16;
    Cmos[0x5B] = UINT8(HighBlocks);
    Cmos[0x5C] = UINT8(HighBlocks >> 8);
    Cmos[0x5D] = UINT8(HighBlocks >> 16);
  }
  void Bridge(UINT16 Id) {
    Machine.PciConfig(0, 0, 0)[2] = UINT8(Id);
    Machine.PciConfig(0, 0, 0)[3] = UINT8(Id >> 8);
  }
  void HostS3(bool Offered) { FwCfg.AddFile("etc/system-states", {0x80, 0, 0, UINT8(Offered ? 0x83 : 0), 0, 0x80}); }
  std::vector<Resource> Resources() {
    std::vector<Resource> Found;
    for (auto* Hob : Hobs<EFI_HOB_RESOURCE_DESCRIPTOR>(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR)) {
      Found.push_back({Hob->ResourceType, Hob->ResourceAttribute, Hob->PhysicalStart, Hob->ResourceLength});
    }
    return Found;
  }
  std::vector<Allocation> Allocations() {
    std::vector<Allocation> Found;
    for (auto* Hob : Hobs<EFI_HOB_MEMORY_ALLOCATION>(EFI_HOB_TYPE_MEMORY_ALLOCATION)) {
      const auto& D = Hob->AllocDescriptor;
      if (D.MemoryBaseAddress < 0x2000000) Found.push_back({D.MemoryBaseAddress, D.MemoryLength, UINT32(D.MemoryType)});
    }
    return Found;
  }
  bool LockBoxZeroed() {
    const Bytes& Area = Machine.Memory[0x806000];
    return std::all_of(Area.begin(), Area.end(), [](UINT8 Byte) { return Byte == 0; });
  }
  bool Run() {
    return Halts([this] { EXPECT_EQ(BoardEarlyMain(nullptr, Services()), EFI_SUCCESS); });
  }

  FakeFwCfg FwCfg;
  std::array<UINT8, 128> Cmos{};
  UINT8 CmosIndex = 0;
  UINT8 Port92 = 0;
  Bytes LockBox;
};

TEST_F(HostBoard, CmosShutdownStatusChoosesTheBootModeAndIsCleared) {
  const struct {
    UINT8 Status;
    EFI_BOOT_MODE Mode;
  } Cases[] = {{0xFE, BOOT_ON_S3_RESUME}, {0x00, BOOT_WITH_FULL_CONFIGURATION}, {0x5A, BOOT_WITH_FULL_CONFIGURATION}};
  for (const auto& [Status, Mode] : Cases) {
    Cmos[0x0F] = Status;
    BoardBootModeInit();
    EFI_BOOT_MODE Got = 0xFF;
    PeiSvcGetBootMode(&Got);
    EXPECT_EQ(Got, Mode) << int(Status);
    EXPECT_EQ(Cmos[0x0F], 0) << int(Status);
  }
  void* Ppi = nullptr;
  EXPECT_EQ(PeiSvcLocatePpi(&EFI_PEI_MASTER_BOOT_MODE_PPI_GUID, 0, nullptr, &Ppi), EFI_SUCCESS);
}

TEST_F(HostBoard, RamSizesAndTheAddressWidthComeFromCmos) {
  Cmos[0x34] = 0x00;
  Cmos[0x35] = 0x3F;
  EXPECT_EQ(BoardLowRamSize(), 0x40000000u);
  const struct {
    UINT64 High;
    UINT8 Width;
  } Cases[] = {{0, 36}, {4 * GiB, 36}, {60 * GiB, 36}, {64 * GiB, 37}, {124 * GiB, 37}, {125 * GiB, 38}};
  for (const auto& [High, Width] : Cases) {
    Ram(GiB, High);
    EXPECT_EQ(BoardHighRamSize(), High);
    BoardAddressWidthInit();
    EXPECT_EQ(::HostBoard.PhysAddressWidth, Width) << High / GiB << " GiB";
  }
}

TEST_F(HostBoard, PermanentMemoryIsTheTopOfLowRamOrTheS3Area) {
  const struct {
    UINT64 Low;
    bool S3;
    EFI_STATUS Status;
    UINT64 Base, Length;
  } Cases[] = {
      {2 * GiB, false, EFI_SUCCESS, 2 * GiB - 67379200, 67379200},
      {82 * MiB, false, EFI_SUCCESS, 18 * MiB, 64 * MiB},
      {84 * MiB, false, EFI_SUCCESS, 84 * MiB - 67379200, 67379200},
      {18 * MiB + 0x10000, false, EFI_SUCCESS, 18 * MiB, 0x10000},
      {18 * MiB, false, EFI_OUT_OF_RESOURCES, 0, 0},
      {16 * MiB, false, EFI_OUT_OF_RESOURCES, 0, 0},
      {2 * GiB, true, EFI_SUCCESS, 0x818000, 0x8000},
  };
  for (const auto& [Low, S3, Status, Base, Length] : Cases) {
    Memory = {};
    Ram(Low, 0);
    ::HostBoard.PhysAddressWidth = 36;
    ::HostBoard.CurrentBootMode = S3 ? BOOT_ON_S3_RESUME : BOOT_WITH_FULL_CONFIGURATION;
    EXPECT_EQ(BoardPeiMemoryInit(), Status) << Low / MiB;
    EXPECT_EQ(Memory.Calls, Status == EFI_SUCCESS ? 1 : 0) << Low / MiB;
    EXPECT_EQ(Memory.Base, Base) << Low / MiB;
    EXPECT_EQ(Memory.Length, Length) << Low / MiB;
  }
}

TEST_F(HostBoard, WithTooLittleLowRamTheBoardHaltsBeforeDescribingAnything) {
  Ram(18 * MiB, 0);
  Bridge(HOST_BRIDGE_Q35);
  EXPECT_TRUE(Run());
  EXPECT_EQ(Memory.Calls, 0);
  EXPECT_TRUE(Resources().empty());
}

TEST_F(HostBoard, HostSwitchesAcceptOnlyTheirShortShapes) {
  const struct {
    Bytes Contents;
    EFI_STATUS Status;
    BOOLEAN Value;
  } Cases[] = {
      {{'y', '\r', '\n'}, EFI_SUCCESS, TRUE},
      {{'1', '\n'}, EFI_SUCCESS, TRUE},
      {{'N'}, EFI_SUCCESS, FALSE},
      {{'0', '\r', '\n'}, EFI_SUCCESS, FALSE},
      {{'y', 'e', 's', '\n'}, EFI_BAD_BUFFER_SIZE, 9},
      {{'x'}, EFI_PROTOCOL_ERROR, 9},
      {{'0', '\r'}, EFI_PROTOCOL_ERROR, 9},
      {{}, EFI_PROTOCOL_ERROR, 9},
      {{'1', ' ', '\n'}, EFI_PROTOCOL_ERROR, 9},
  };
  int Index = 0;
  for (const auto& [Contents, Status, Value] : Cases) {
    const std::string Name = "opt/tolv/Switch" + std::to_string(Index++);
    FwCfg.AddFile(Name, Contents);
    BOOLEAN Got = 9;
    EXPECT_EQ(BoardReadFwCfgBool(Name.c_str(), &Got), Status) << Name;
    EXPECT_EQ(Got, Value) << Name;
  }
  BOOLEAN Got = 9;
  EXPECT_EQ(BoardReadFwCfgBool("opt/tolv/Missing", &Got), EFI_NOT_FOUND);
}

TEST_F(HostBoard, ANormalBootOnQ35DescribesTheMachine) {
  Ram(2 * GiB, 4 * GiB);
  Bridge(HOST_BRIDGE_Q35);
  HostS3(true);
  FwCfg.AddFile("opt/tolv/PcdSetNxForStack", {'y'});
  FwCfg.AddFile("opt/tolv/PcdPropertiesTableEnable", {'0', '\n'});
  Machine.PciConfig(0, 0x1F, 0)[0x40] = 0x01;  // a low bit that the PM base keeps
  Cmos[0x0F] = 0x00;
  ASSERT_FALSE(Run());

  EXPECT_EQ(Memory.Base, 2 * GiB - 67379200);
  const std::vector<Resource> Expected = {
      {EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, 0, 0xA0000},
      {EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, MiB, 2 * GiB - MiB},
      {EFI_RESOURCE_SYSTEM_MEMORY, 0x3C03, 4 * GiB, 4 * GiB},
      {EFI_RESOURCE_IO, 0x3, 0xC000, 0x4000},
      {EFI_RESOURCE_MEMORY_MAPPED_IO, 0x407, 0xA0000, 0x60000},
      {EFI_RESOURCE_MEMORY_MAPPED_IO, 0x407, 0xC0000000, 0xFC000000 - 0xC0000000},
      {EFI_RESOURCE_MEMORY_MAPPED_IO, 0x407, 0xFEC00000, 0x1000},
      {EFI_RESOURCE_MEMORY_MAPPED_IO, 0x407, 0xFED00000, 0x400},
      {EFI_RESOURCE_MEMORY_MAPPED_IO, 0x407, 0xFED1C000, 0x4000},
      {EFI_RESOURCE_MEMORY_MAPPED_IO, 0x407, 0xFEE00000, MiB},
  };
  EXPECT_EQ(Resources(), Expected);
  const std::vector<Allocation> Reserved = {
      {0x818000, 0x8000, EfiACPIMemoryNVS},      {0x810000, 0x8000, EfiACPIMemoryNVS},
      {0x807000, 0x1000, EfiACPIMemoryNVS},      {0x800000, 0x6000, EfiACPIMemoryNVS},
      {0x806000, 0x1000, EfiACPIMemoryNVS},      {0x820000, 0xE0000, EfiACPIMemoryNVS},
      {0x900000, 0x900000, EfiBootServicesData},
  };
  EXPECT_EQ(Allocations(), Reserved);
  EXPECT_TRUE(LockBoxZeroed());
  auto Volumes = Hobs<EFI_HOB_FIRMWARE_VOLUME>(EFI_HOB_TYPE_FV);
  ASSERT_EQ(Volumes.size(), 1u);
  EXPECT_EQ(Volumes[0]->BaseAddress, 0x900000u);
  EXPECT_EQ(Volumes[0]->Length, 0x900000u);
  void* FvInfo = nullptr;
  EXPECT_EQ(PeiSvcLocatePpi(&EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID, 0, nullptr, &FvInfo), EFI_SUCCESS);
  const EFI_HOB_GUID_TYPE* Types = PeiHobFirstGuid(&MEMORY_TYPE_INFORMATION_GUID);
  ASSERT_NE(Types, nullptr);
  EXPECT_EQ(Types->Header.HobLength - sizeof(*Types), 64u);
  auto Cpus = Hobs<EFI_HOB_CPU>(EFI_HOB_TYPE_CPU);
  ASSERT_EQ(Cpus.size(), 1u);
  EXPECT_EQ(Cpus[0]->SizeOfMemorySpace, 36);
  EXPECT_EQ(Cpus[0]->SizeOfIoSpace, 16);

  EXPECT_EQ(Tokens[2], HOST_BRIDGE_Q35);
  EXPECT_NE(Tokens[3], 0u);
  EXPECT_EQ(Tokens[3] % 0x10000, 0u) << "the runtime buffer is aligned";
  EXPECT_EQ(Tokens[1], 1u);
  EXPECT_EQ(Tokens.count(5), 1u);
  EXPECT_EQ(Tokens[5], 0u);
  EXPECT_EQ(Tokens.count(4), 0u) << "no Xen";

  auto Config32 = [&](UINT8 Device, UINT8 Register) {
    UINT32 Value;
    std::memcpy(&Value, &Machine.PciConfig(0, Device, 0)[Register], 4);
    return Value;
  };
  EXPECT_EQ(Config32(0x1F, 0x40), 0xB001u);
  EXPECT_EQ(Machine.PciConfig(0, 0x1F, 0)[0x04] & 1, 1);
  EXPECT_EQ(Machine.PciConfig(0, 0x1F, 0)[0x44] & 0x80, 0x80);
  EXPECT_EQ(Config32(0x1F, 0xF0), 0xFED1C001u);
  EXPECT_EQ(Port92 & 2, 2);

  EXPECT_EQ(Machine.Msrs[0x2FF], 0xC06u) << "write-back by default";
  EXPECT_EQ(Machine.Msrs[0x250], 0x0606060606060606ULL);
  EXPECT_EQ(Machine.Msrs[0x259], 0u) << "0xA0000-0xBFFFF uncacheable";
  EXPECT_EQ(Machine.Msrs[0x200], 2 * GiB) << "the hole below 4 GiB is uncacheable";
  EXPECT_EQ(Machine.Msrs[0x201], 0xF80000800u);
}

TEST_F(HostBoard, AResumeRebuildsOnlyWhatTheResumeNeeds) {
  Ram(2 * GiB, 0);
  Bridge(HOST_BRIDGE_I440FX);
  HostS3(true);
  Cmos[0x0F] = 0xFE;
  ASSERT_FALSE(Run());
  EXPECT_EQ(Memory.Base, 0x818000u);
  EXPECT_TRUE(Resources().empty());
  EXPECT_TRUE(Allocations().empty());
  EXPECT_FALSE(LockBoxZeroed());
  EXPECT_EQ(Machine.Memory[0x806000], LockBox);
  EXPECT_TRUE(Hobs<EFI_HOB_FIRMWARE_VOLUME>(EFI_HOB_TYPE_FV).empty());
  EXPECT_EQ(PeiHobFirstGuid(&MEMORY_TYPE_INFORMATION_GUID), nullptr);
  void* FvInfo = nullptr;
  EXPECT_NE(PeiSvcLocatePpi(&EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID, 0, nullptr, &FvInfo), EFI_SUCCESS);
  EXPECT_EQ(Tokens[2], HOST_BRIDGE_I440FX);
  EXPECT_EQ(Hobs<EFI_HOB_CPU>(EFI_HOB_TYPE_CPU).size(), 1u);
  EXPECT_EQ(Machine.Msrs[0x2FF], 0xC06u) << "MTRR defaults on every boot";
}

TEST_F(HostBoard, OnI440fxThePciWindowStartsAtTheTopOfLowRamOr2GiB) {
  const struct {
    UINT64 Low;
    UINT64 WindowBase;
  } Cases[] = {{GiB, 0x80000000}, {3 * GiB, 3 * GiB}};
  for (const auto& [Low, WindowBase] : Cases) {
    Ram(Low, 0);
    ::HostBoard.HostBridgeDeviceId = HOST_BRIDGE_I440FX;
    const size_t Before = Resources().size();
    BoardMemMapInit();
    const auto After = Resources();
    ASSERT_GT(After.size(), Before + 2);
    EXPECT_EQ(After[Before + 2].Base, WindowBase);
    EXPECT_EQ(After[Before + 2].Base + After[Before + 2].Length, 0xFC000000u);
  }
}

TEST_F(HostBoard, PowerManagementAlreadyOnOrAnUnknownBridgeIsLeftAlone) {
  ::HostBoard.HostBridgeDeviceId = HOST_BRIDGE_I440FX;
  Machine.PciConfig(0, 1, 3)[0x80] = 0x01;
  Machine.PciConfig(0, 1, 3)[0x40] = 0x41;
  BoardMiscInit();
  EXPECT_EQ(Machine.PciConfig(0, 1, 3)[0x40], 0x41);
  EXPECT_EQ(Machine.PciConfig(0, 1, 3)[0x04], 0);
  EXPECT_EQ(Tokens[2], HOST_BRIDGE_I440FX);

  Tokens.clear();
  ::HostBoard.HostBridgeDeviceId = 0x1234;
  BoardMiscInit();
  EXPECT_EQ(Tokens.count(2), 0u);
}

struct Xen : HostBoard {
  // A hypervisor at Leaf with Pages hypercall pages behind MSR 0x40000000.
  void Hypervisor(UINT32 Leaf, UINT32 Pages) {
    Machine.Cpuid[{Leaf, 0}] = {0x40000002, 0x566E6558, 0x65584D4D, 0x4D4D566E};  // "XenVMMXenVMM"
    Machine.Cpuid[{Leaf + 1, 0}].Eax = 0x0004000D;
    Machine.Cpuid[{Leaf + 2, 0}] = {Pages, 0x40000000, 0, 0};
  }
  void InfoTable(const std::vector<std::array<UINT64, 3>>& Entries) {
    Bytes Table(0x1000, 0);
    std::memcpy(Table.data(), "XenHVMTOLV", 11);
    const UINT64 E820 = 0x1100;
    const UINT32 Count = UINT32(Entries.size());
    std::memcpy(&Table[28], &E820, 8);
    std::memcpy(&Table[36], &Count, 4);
    for (UINTN Index = 0; Index < Entries.size(); ++Index) {
      UINT8* Entry = &Table[0x100 + 20 * Index];
      std::memcpy(Entry, &Entries[Index][0], 8);
      std::memcpy(Entry + 8, &Entries[Index][1], 8);
      const UINT32 Type = UINT32(Entries[Index][2]);
      std::memcpy(Entry + 16, &Type, 4);
    }
    Machine.Memory[0x1000] = Table;
  }
};

TEST_F(Xen, TheProbeFindsTheSignatureOnlyInTheHypervisorLeaves) {
  const struct {
    UINT32 Leaf;
    bool Found;
  } Cases[] = {{0x40000000, true}, {0x40000100, true}, {0x4000FF00, true}, {0x40010000, false}};
  for (const auto& [Leaf, Found] : Cases) {
    Machine.Cpuid.clear();
    Machine.Cpuid[{0x40000000, 0}] = {0x40000001, 0x4B4D564B, 0x564B4D56, 0x0000004D};  // another hypervisor
    Hypervisor(Leaf, 1);
    ::HostBoard = {};
    EXPECT_EQ(XenProbeHypervisor(), Found) << std::hex << Leaf;
    EXPECT_EQ(::HostBoard.XenCpuidBase, Found ? Leaf : 0) << std::hex << Leaf;
    EXPECT_EQ(::HostBoard.RunningOnXen, Found);
  }
}

TEST_F(Xen, TheHostsMemoryMapDescribesItsRam) {
  const struct {
    const char* What;
    std::vector<std::array<UINT64, 3>> Entries;
    std::vector<Resource> Expected;
  } Cases[] = {
      {"no entries", {}, {}},
      {"RAM only, tested by its base",
       {{0, 0x9F000, 1}, {0xF0000, 0x10000, 2}, {0xFFFFF000, 0x2000, 1}, {0x100000000, GiB, 1}},
       {{0, 0x3C07, 0, 0x9F000}, {0, 0x3C07, 0xFFFFF000, 0x2000}, {0, 0x3C03, 0x100000000, GiB}}},
  };
  Hypervisor(0x40000000, 1);
  XenProbeHypervisor();
  for (const auto& [What, Entries, Expected] : Cases) {
    const size_t Before = Resources().size();
    InfoTable(Entries);
    XenMemMapInit();
    const auto After = Resources();
    EXPECT_EQ(std::vector<Resource>(After.begin() + Before, After.end()), Expected) << What;
  }
  const size_t Before = Resources().size();
  Machine.Memory[0x1000][0] = 'Q';
  XenMemMapInit();
  EXPECT_EQ(Resources().size(), Before) << "no table, no RAM";
}

TEST_F(Xen, ThePlatformStepRegistersTheHypercallPagesAndTellsTheDxePhase) {
  Hypervisor(0x40000100, 2);
  ASSERT_TRUE(XenProbeHypervisor());
  Machine.MsrWrites.clear();
  EXPECT_EQ(XenPlatformInit(), EFI_SUCCESS);
  const EFI_HOB_GUID_TYPE* Hob = PeiHobFirstGuid(&XEN_INFO_HOB_GUID);
  ASSERT_NE(Hob, nullptr);
  ASSERT_EQ(Hob->Header.HobLength - sizeof(*Hob), 24u);
  const auto* Data = reinterpret_cast<const UINT8*>(Hob + 1);
  UINT64 Pages;
  std::memcpy(&Pages, Data, 8);
  EXPECT_EQ(Pages % 0x1000, 0u);
  const std::vector<std::pair<UINT32, UINT64>> Writes = {{0x40000000, Pages}, {0x40000000, Pages + 0x1001}};
  EXPECT_EQ(Machine.MsrWrites, Writes);
  EXPECT_EQ(Data[16] | Data[17] << 8, 4) << "major";
  EXPECT_EQ(Data[18] | Data[19] << 8, 13) << "minor";
  EXPECT_EQ(Tokens[4], 1u);
  EXPECT_EQ(Resources().back(), (Resource{EFI_RESOURCE_MEMORY_RESERVED, 0x407, 0xFC000000, 16 * MiB}));

  ::HostBoard = {};
  ExhaustMemory();
  Tokens.clear();
  Hypervisor(0x40000000, 2);
  XenProbeHypervisor();
  Machine.MsrWrites.clear();
  EXPECT_EQ(XenPlatformInit(), EFI_SUCCESS);
  EXPECT_TRUE(Machine.MsrWrites.empty()) << "no pages, no MSR writes";
  EXPECT_EQ(Tokens[4], 1u) << "the token is still set";
  ::HostBoard = {};
  EXPECT_EQ(XenPlatformInit(), EFI_NOT_FOUND);
}

TEST_F(Xen, OnXenTheBoardLeavesOutThePciWindowAndTheFixedMmio) {
  Ram(2 * GiB, 0);
  Bridge(HOST_BRIDGE_I440FX);
  Hypervisor(0x40000000, 1);
  InfoTable({{0, 0x9F000, 1}, {MiB, GiB, 1}});
  ASSERT_FALSE(Run());
  for (const auto& Found : Resources()) {
    EXPECT_FALSE(Found.Type == EFI_RESOURCE_MEMORY_MAPPED_IO && Found.Base >= 0x80000000) << std::hex << Found.Base;
  }
  EXPECT_EQ(Resources().front(), (Resource{0, 0x3C07, 0, 0x9F000}));
  EXPECT_EQ(Tokens[4], 1u);
}
}  // namespace
