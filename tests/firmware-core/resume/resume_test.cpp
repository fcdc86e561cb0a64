// The boot's side of S3 on the fake machine: what the save-state protocol writes, the executor replays; the
// chipset's registers come back after a reset; a damaged script stops the replay; the executor hands the resume
// module its status and transfer; the FACS is found through the host's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firmware-core/resume/resume_services.h"
#include "support/fake_machine.h"
#include "uefi/tables/acpi_table.h"
#include "uefi/tables/configuration_tables.h"

namespace {
using Bytes = std::vector<UINT8>;
constexpr UINT64 WINDOW = 0x6000000;
constexpr UINT16 PM_TIMER = 0xB008;

struct Resume : ::testing::Test {
  Resume() : Machine(FakeMachine::Reset()), Storage(sizeof(BOOT_SCRIPT_TABLE) + 4096) {
    BootScriptTableInit(Table(), 4096);
    SaveState = S3SaveStateOver(Table());
    Machine.Memory[WINDOW] = Bytes(0x100);
    UINT32 Ticks = 0;
    Machine.Ports[PM_TIMER] = {.Read = [Ticks](UINT8) mutable { return Ticks += 1000; }};
  }
  BOOT_SCRIPT_TABLE* Table() { return reinterpret_cast<BOOT_SCRIPT_TABLE*>(Storage.data()); }
  std::vector<UINT32> WritesTo(UINT16 Port) {
    std::vector<UINT32> Values;
    for (const auto& Access : Machine.AccessesOf(Port))
      if (Access.Write) Values.push_back(Access.Value);
    return Values;
  }
  FakeMachine& Machine;
  Bytes Storage;
  EFI_S3_SAVE_STATE_PROTOCOL* SaveState;
};

TEST_F(Resume, WhatTheProtocolWritesTheExecutorReplaysInOrder) {
  const UINT8 Ports[] = {0x12, 0x34};
  const UINT32 Words[] = {0x11223344, 0x55667788};
  const UINT16 Fill = 0xBEEF;
  const UINT32 PciValue = 0xCAFE0001;
  const UINT8 Or = 0x80, KeepLow = 0x0F;
  const UINT8 Mark[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  Machine.PciConfig(0, 31, 0)[0x44] = 0x25;
  Machine.Ports[0x70] = {.Read = [](UINT8) { return 0x3C; }};
  ASSERT_EQ(SaveState->Write(SaveState, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, UINT32(EfiBootScriptWidthUint8), UINT64(0x80),
                             UINTN(2), Ports),
            EFI_SUCCESS);
  ASSERT_EQ(SaveState->Write(SaveState, EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE, UINT32(EfiBootScriptWidthUint8),
                             UINT64(0x70), &Or, &KeepLow),
            EFI_SUCCESS);
  ASSERT_EQ(SaveState->Write(SaveState, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, UINT32(EfiBootScriptWidthUint32),
                             UINT64(WINDOW), UINTN(2), Words),
            EFI_SUCCESS);
  ASSERT_EQ(SaveState->Write(SaveState, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, UINT32(EfiBootScriptWidthFillUint16),
                             UINT64(WINDOW + 0x10), UINTN(3), &Fill),
            EFI_SUCCESS);
  ASSERT_EQ(SaveState->Write(SaveState, EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE, UINT32(EfiBootScriptWidthUint32),
                             BOOT_SCRIPT_PCI_ADDRESS(0, 31, 0, 0x40), UINTN(1), &PciValue),
            EFI_SUCCESS);
  ASSERT_EQ(SaveState->Write(SaveState, EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE, UINT32(EfiBootScriptWidthUint8),
                             BOOT_SCRIPT_PCI_ADDRESS(0, 31, 0, 0x44), &Or, &KeepLow),
            EFI_SUCCESS);
  ASSERT_EQ(SaveState->Write(SaveState, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN(2000)), EFI_SUCCESS);
  ASSERT_EQ(SaveState->Write(SaveState, EFI_BOOT_SCRIPT_INFORMATION_OPCODE, UINT32(sizeof(Mark)), Mark), EFI_SUCCESS);
  EXPECT_TRUE(Machine.Log.empty()) << "nothing reaches the machine before the replay";

  ASSERT_EQ(BootScriptReplay(Table()), EFI_SUCCESS);
  EXPECT_EQ(WritesTo(0x80), std::vector<UINT32>{0x12}) << "a plain width steps the port";
  EXPECT_EQ(WritesTo(0x81), std::vector<UINT32>{0x34});
  EXPECT_EQ(WritesTo(0x70), std::vector<UINT32>{0x8C}) << "(0x3C AND 0x0F) OR 0x80";
  UINT32 Memory[2];
  std::memcpy(Memory, Machine.Memory[WINDOW].data(), 8);
  EXPECT_EQ(Memory[0], Words[0]);
  EXPECT_EQ(Memory[1], Words[1]);
  for (int Index = 0; Index < 3; ++Index) {
    UINT16 Value;
    std::memcpy(&Value, Machine.Memory[WINDOW].data() + 0x10 + 2 * Index, 2);
    EXPECT_EQ(Value, Fill) << Index;
  }
  UINT32 Pci;
  std::memcpy(&Pci, Machine.PciConfig(0, 31, 0).data() + 0x40, 4);
  EXPECT_EQ(Pci, PciValue);
  EXPECT_EQ(Machine.PciConfig(0, 31, 0)[0x44], 0x85);
  EXPECT_GE(Machine.AccessesOf(PM_TIMER).size(), 7u) << "2 ms at 3.58 MHz is about 7160 ticks";
}

TEST_F(Resume, TheProtocolRefusesWhatItCannotKeep) {
  const UINT8 Value = 1;
  EXPECT_EQ(SaveState->Write(SaveState, EFI_BOOT_SCRIPT_DISPATCH_OPCODE, UINT64(0x1234)), EFI_UNSUPPORTED);
  EXPECT_EQ(SaveState->Write(SaveState, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, UINT32(EfiBootScriptWidthMaximum),
                             UINT64(0x80), UINTN(1), &Value),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(SaveState->Write(SaveState, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, UINT32(EfiBootScriptWidthUint8), UINT64(0x80),
                             UINTN(1), nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(SaveState->Insert(SaveState, TRUE, nullptr, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN(1)), EFI_UNSUPPORTED);
  EXPECT_EQ(Table()->Used, 0u);

  const Bytes Big(3000, 0x5A);
  EXPECT_EQ(SaveState->Write(SaveState, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, UINT32(EfiBootScriptWidthUint8), UINT64(0x80),
                             Big.size(), Big.data()),
            EFI_SUCCESS);
  const UINT32 Used = Table()->Used;
  EXPECT_EQ(SaveState->Write(SaveState, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, UINT32(EfiBootScriptWidthUint8), UINT64(0x80),
                             Big.size(), Big.data()),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Table()->Used, Used) << "a full table stays as it was";
}

TEST_F(Resume, ADamagedScriptStopsTheReplayWhereItIsDamaged) {
  const UINT8 Value = 0x42;
  ASSERT_EQ(SaveState->Write(SaveState, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, UINT32(EfiBootScriptWidthUint8), UINT64(0x80),
                             UINTN(1), &Value),
            EFI_SUCCESS);
  auto* Entry = reinterpret_cast<BOOT_SCRIPT_ENTRY*>(Table() + 1);
  const struct {
    const char* What;
    void (*Damage)(BOOT_SCRIPT_TABLE*, BOOT_SCRIPT_ENTRY*);
    EFI_STATUS Status;
  } Cases[] = {
      {"sound", [](BOOT_SCRIPT_TABLE*, BOOT_SCRIPT_ENTRY*) {}, EFI_SUCCESS},
      {"used beyond capacity", [](BOOT_SCRIPT_TABLE* T, BOOT_SCRIPT_ENTRY*) { T->Used = T->Capacity + 8; },
       EFI_VOLUME_CORRUPTED},
      {"no signature", [](BOOT_SCRIPT_TABLE* T, BOOT_SCRIPT_ENTRY*) { T->Signature = 0; }, EFI_VOLUME_CORRUPTED},
      {"an entry of length 0", [](BOOT_SCRIPT_TABLE*, BOOT_SCRIPT_ENTRY* E) { E->Length = 0; }, EFI_VOLUME_CORRUPTED},
      {"an entry past the end", [](BOOT_SCRIPT_TABLE*, BOOT_SCRIPT_ENTRY* E) { E->Length = 0x1000; },
       EFI_VOLUME_CORRUPTED},
      {"more values than it holds", [](BOOT_SCRIPT_TABLE*, BOOT_SCRIPT_ENTRY* E) { E->Count = 100; },
       EFI_VOLUME_CORRUPTED},
      {"an unknown width", [](BOOT_SCRIPT_TABLE*, BOOT_SCRIPT_ENTRY* E) { E->Width = 99; }, EFI_UNSUPPORTED},
      {"a 64-bit port", [](BOOT_SCRIPT_TABLE*, BOOT_SCRIPT_ENTRY* E) { E->Width = EfiBootScriptWidthUint64; },
       EFI_UNSUPPORTED},
  };
  const Bytes Sound = Storage;
  for (const auto& [What, Damage, Status] : Cases) {
    Storage = Sound;
    Machine.Log.clear();
    Damage(Table(), Entry);
    EXPECT_EQ(BootScriptReplay(Table()), Status) << What;
    EXPECT_EQ(WritesTo(0x80).size(), Status == EFI_SUCCESS ? 1u : 0u) << What;
  }
  EXPECT_EQ(BootScriptReplay(nullptr), EFI_VOLUME_CORRUPTED);
}

TEST_F(Resume, TheChipsetsRegistersComeBackAfterAReset) {
  const struct {
    const char* What;
    UINT16 HostBridge;
    std::vector<std::tuple<UINT8, UINT8, UINT8, UINT8>> Registers;  // device, function, offset, value
  } Machines[] = {
      {"q35",
       0x29C0,
       {{0, 0, 0x60, 0x01},
        {0, 0, 0x63, 0xB0},
        {0, 0, 0x90, 0x30},
        {0, 0, 0x96, 0x33},
        {0, 0, 0x9D, 0x02},
        {31, 0, 0x40, 0x01},
        {31, 0, 0x41, 0xB0},
        {31, 0, 0x44, 0x80},
        {31, 0, 0x60, 0x0A},
        {31, 0, 0x6B, 0x0B},
        {31, 0, 0xF0, 0x01}}},
      {"i440FX",
       0x1237,
       {{0, 0, 0x59, 0x30},
        {0, 0, 0x5F, 0x33},
        {0, 0, 0x72, 0x02},
        {1, 0, 0x60, 0x0A},
        {1, 0, 0x63, 0x0B},
        {1, 3, 0x40, 0x01},
        {1, 3, 0x41, 0xB0},
        {1, 3, 0x80, 0x01}}},
  };
  for (const auto& [What, HostBridge, Registers] : Machines) {
    FakeMachine& Fresh = FakeMachine::Reset();
    BootScriptTableInit(Table(), 4096);
    Fresh.PciConfig(0, 0, 0)[2] = UINT8(HostBridge);
    Fresh.PciConfig(0, 0, 0)[3] = UINT8(HostBridge >> 8);
    for (const auto& [Device, Function, Offset, Value] : Registers)
      Fresh.PciConfig(0, Device, Function)[Offset] = Value;
    ASSERT_EQ(ChipsetStateRecord(Table()), EFI_SUCCESS) << What;
    for (const auto& [Device, Function, Offset, Value] : Registers) Fresh.PciConfig(0, Device, Function)[Offset] = 0;
    ASSERT_EQ(BootScriptReplay(Table()), EFI_SUCCESS) << What;
    for (const auto& [Device, Function, Offset, Value] : Registers) {
      EXPECT_EQ(Fresh.PciConfig(0, Device, Function)[Offset], Value)
          << What << " " << int(Device) << "." << int(Function) << " register " << std::hex << int(Offset);
    }
  }
  FakeMachine::Reset().PciConfig(0, 0, 0)[2] = 0x34;
  BootScriptTableInit(Table(), 4096);
  EXPECT_EQ(ChipsetStateRecord(Table()), EFI_SUCCESS);
  EXPECT_EQ(Table()->Used, 0u) << "nothing to keep of a host bridge it does not know";
}

struct {
  void* Context = nullptr;
  S3_RESUME_STATE* State = nullptr;
} Returned;
void EFIAPI ReturnEntry(void* Context, void* State) {
  Returned.Context = Context;
  Returned.State = static_cast<S3_RESUME_STATE*>(State);
}

TEST_F(Resume, TheExecutorReplaysItsScriptAndReturnsWithItsStatusAndTransfer) {
  // The executor finds its script by physical address.
  constexpr UINT64 SCRIPT = 0x6100000;
  Machine.Memory[SCRIPT] = Bytes(sizeof(BOOT_SCRIPT_TABLE) + 256);
  auto* Script = reinterpret_cast<BOOT_SCRIPT_TABLE*>(Machine.Memory[SCRIPT].data());
  BootScriptTableInit(Script, 256);
  EFI_S3_SAVE_STATE_PROTOCOL* Protocol = S3SaveStateOver(Script);
  const UINT8 Value = 0x42;
  ASSERT_EQ(Protocol->Write(Protocol, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, UINT32(EfiBootScriptWidthUint8), UINT64(0x80),
                            UINTN(1), &Value),
            EFI_SUCCESS);
  BOOT_SCRIPT_EXECUTOR_CONTEXT* Executor = ExecutorImagePlace(nullptr);
  ASSERT_EQ(Executor->Entry, reinterpret_cast<UINT64>(&BootScriptExecutorEntry));
  Executor->Script = SCRIPT;
  S3_WAKE_CONTEXT Context = {};
  for (const bool Damaged : {false, true}) {
    if (Damaged) Script->Signature = 0;
    Returned = {};
    S3_RESUME_STATE State = {.ReturnEntry = reinterpret_cast<UINT64>(&ReturnEntry), .ReturnStack = 0x1000};
    reinterpret_cast<S3_RETURN_ENTRY>(Executor->Entry)(&Context, &State);
    EXPECT_EQ(Returned.Context, &Context);
    EXPECT_EQ(Returned.State, &State);
    EXPECT_EQ(UINT64(State.ReturnStatus), Damaged ? EFI_VOLUME_CORRUPTED : EFI_SUCCESS);
    ASSERT_EQ(UINT64(State.Transfer), reinterpret_cast<UINT64>(&BootScriptRealModeTransfer));
  }
  EXPECT_EQ(WritesTo(0x80), std::vector<UINT32>{0x42}) << "once: the damaged script was not replayed";
  reinterpret_cast<S3_TRANSFER_ROUTINE>(&BootScriptRealModeTransfer)(0x9A000, 0);
  EXPECT_EQ(BootScriptLastTransferVector(), 0x9A000u);
}

// A root pointer, root tables and a FADT in a window of the fake machine.
struct Tables : Resume {
  static constexpr UINT64 XSDT = WINDOW + 0x1000, RSDT = WINDOW + 0x1100, FADT = WINDOW + 0x1200;
  Tables() {
    Machine.Memory[XSDT] = Bytes(0x1000);
    Rsdp.Signature = EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_SIGNATURE;
    Rsdp.Revision = 2;
    Rsdp.XsdtAddress = XSDT;
    Rsdp.RsdtAddress = UINT32(RSDT);
    Root(XSDT, EFI_ACPI_XSDT_SIGNATURE, 8);
    Root(RSDT, EFI_ACPI_RSDT_SIGNATURE, 4);
    auto* Fadt = Header(FADT);
    Fadt->Signature = EFI_ACPI_FADT_SIGNATURE;
    Fadt->Length = 244;
    Entry = {EFI_ACPI_20_TABLE_GUID, &Rsdp};
    System.NumberOfTableEntries = 1;
    System.ConfigurationTable = &Entry;
  }
  EFI_ACPI_DESCRIPTION_HEADER* Header(UINT64 Address) {
    return reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(Machine.Memory[XSDT].data() + (Address - XSDT));
  }
  void Root(UINT64 Address, UINT32 Signature, UINTN EntrySize) {
    auto* Table = Header(Address);
    Table->Signature = Signature;
    Table->Length = UINT32(sizeof(*Table) + EntrySize);
    std::memcpy(reinterpret_cast<UINT8*>(Table) + sizeof(*Table), &FADT, EntrySize);
  }
  void Control(UINT32 Facs, UINT64 XFacs) {
    std::memcpy(reinterpret_cast<UINT8*>(Header(FADT)) + 36, &Facs, 4);
    std::memcpy(reinterpret_cast<UINT8*>(Header(FADT)) + 132, &XFacs, 8);
  }
  EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER Rsdp = {};
  EFI_CONFIGURATION_TABLE Entry = {};
  EFI_SYSTEM_TABLE System = {};
};

TEST_F(Tables, TheFacsIsTheFadtsExtendedControlOrElseItsOldOne) {
  Control(0x1111000, 0x2222000);
  EXPECT_EQ(AcpiFacsAddress(&System), 0x2222000u);
  Control(0x1111000, 0);
  EXPECT_EQ(AcpiFacsAddress(&System), 0x1111000u);
  Rsdp.XsdtAddress = 0x123;  // nothing there: the old root table is read
  EXPECT_EQ(AcpiFacsAddress(&System), 0x1111000u);
  Header(FADT)->Length = 36;  // too short for either field
  EXPECT_EQ(AcpiFacsAddress(&System), 0u);
  System.NumberOfTableEntries = 0;
  EXPECT_EQ(AcpiFacsAddress(&System), 0u);
}
}  // namespace
