// ACPI and SMBIOS from the host's fw_cfg as QEMU lays them out: the loader's result as the operating system sees
// it, damaged command lists refused, the table protocol's additions, and write pointers through DMA.
#include "firmware-core/tables/tables.h"

#include <cstring>
#include <string>

#include "firmware-core/boards/process/devices/host_tables.h"
#include "firmware-core/boards/process/process_board.h"
#include "support/core_test.h"
#include "uefi/tables/configuration_tables.h"
#include "uefi/tables/smbios.h"

namespace {
constexpr UINT32 HEADER_SIZE = sizeof(EFI_ACPI_DESCRIPTION_HEADER);
constexpr CHAR8 TABLES[] = "etc/acpi/tables";
constexpr CHAR8 RSDP[] = "etc/acpi/rsdp";

// The host's device for every test of this program: registered once, its contents set afresh by each test.
PROCESS_FW_CFG FwCfg;
PROCESS_HOST_TABLES Host;
UINT8 HostFile[16];  // a file of the host that write pointers reach

// fw_cfg's DMA interface on ports 0x514 to 0x51B: select, skip, read and write, on the device above.
struct DMA_DEVICE {
  UINT32 High;
  UINTN Reads;
} Dma;

UINT32 Swap(UINT32 Value) { return __builtin_bswap32(Value); }

UINT32 DmaRead(void*, UINT16, UINT8) { return 0; }
void DmaWrite(void*, UINT16 Port, UINT8, UINT32 Value) {
  if (Port == 0x514) {
    Dma.High = Swap(Value);
    return;
  }
  auto* Access = reinterpret_cast<UINT32*>(UINTN(Dma.High) << 32 | Swap(Value));
  const UINT32 Control = Swap(Access[0]);
  const UINT32 Length = Swap(Access[1]);
  const UINT64 Address = UINT64(Swap(Access[2])) << 32 | Swap(Access[3]);
  if (Control & 0x08) {
    FwCfg.Selected = UINT16(Control >> 16);
    FwCfg.Position = 0;
  }
  if (Control & 0x04) FwCfg.Position += Length;
  if (Control & 0x02) {
    auto* To = reinterpret_cast<UINT8*>(Address);
    for (UINT32 Index = 0; Index < Length; Index++) To[Index] = UINT8(ProcessFwCfgRead(&FwCfg, 0x511, 1));
    Dma.Reads++;
  }
  if (Control & 0x10) {
    const PROCESS_FW_CFG_ITEM* Item = nullptr;
    for (UINTN Index = 0; Index < FwCfg.Count; Index++)
      if (FwCfg.Items[Index].Key == FwCfg.Selected) Item = &FwCfg.Items[Index];
    if (!Item || Item->Data != HostFile || FwCfg.Position + Length > sizeof(HostFile)) {
      Access[0] = Swap(1);
      return;
    }
    std::memcpy(HostFile + FwCfg.Position, reinterpret_cast<const void*>(Address), Length);
    FwCfg.Position += Length;
  }
  Access[0] = 0;
}

void WireOnce() {
  static bool Wired = false;
  if (Wired) return;
  Wired = ProcessPortsRegister({0x510, 2, &FwCfg, ProcessFwCfgRead, ProcessFwCfgWrite}) &&
          ProcessPortsRegister({0x514, 8, nullptr, DmaRead, DmaWrite});
  ASSERT_TRUE(Wired);
}

// The device holds Tables (and, when asked, the host's write-pointer file); DMA only when asked.
void HostOffers(const PROCESS_HOST_TABLES& Tables, bool WithDma = false) {
  WireOnce();
  if (&Tables != &Host) Host = Tables;
  ProcessFwCfgInit(&FwCfg);
  FwCfg.Fixed[4] = WithDma ? 3 : 1;
  ASSERT_TRUE(ProcessHostTablesAdd(&FwCfg, &Host));
  std::memset(HostFile, 0, sizeof(HostFile));
  ASSERT_TRUE(ProcessFwCfgAddFile(&FwCfg, "etc/vmgenid_addr", HostFile, sizeof(HostFile)));
}

UINT8 Sum(const void* Bytes, UINTN Size) {
  UINT8 Total = 0;
  for (UINTN Index = 0; Index < Size; Index++) Total = UINT8(Total + static_cast<const UINT8*>(Bytes)[Index]);
  return Total;
}

template <typename T>
T Field(const void* Base, UINTN Offset) {
  T Value;
  std::memcpy(&Value, static_cast<const UINT8*>(Base) + Offset, sizeof(T));
  return Value;
}

std::string SignatureOf(UINT64 Address) { return std::string(reinterpret_cast<const char*>(Address), 4); }

class TablesTest : public CoreTest {
 protected:
  void SetUp() override {
    ProcessHostTablesBuild(&Host);
    HostOffers(Host);
    CoreTest::SetUp();
  }

  void* ConfigurationTable(const EFI_GUID& Guid) const {
    for (UINTN Index = 0; Index < St()->NumberOfTableEntries; Index++)
      if (St()->ConfigurationTable[Index].VendorGuid == Guid) return St()->ConfigurationTable[Index].VendorTable;
    return nullptr;
  }

  EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp() const {
    return static_cast<EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(ConfigurationTable(EFI_ACPI_20_TABLE_GUID));
  }

  // The signatures that a root list names, in order.
  std::vector<std::string> Listed(UINT64 List, UINTN Width) const {
    const auto* Header = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(List);
    std::vector<std::string> Names;
    for (UINTN At = HEADER_SIZE; At < Header->Length; At += Width)
      Names.push_back(SignatureOf(Width == 4 ? Field<UINT32>(Header, At) : Field<UINT64>(Header, At)));
    return Names;
  }

  EFI_ACPI_TABLE_PROTOCOL* AcpiTable() {
    void* Interface = nullptr;
    EXPECT_EQ(Bs()->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &Interface), EFI_SUCCESS);
    return static_cast<EFI_ACPI_TABLE_PROTOCOL*>(Interface);
  }

  // Runs the loader on the host's current list; what it loaded is freed again.
  EFI_STATUS RunLoader() {
    TABLE_LOADER_RESULT Loaded;
    const EFI_STATUS Status = TableLoaderRun(&Loaded);
    if (!EFI_ERROR(Status)) TableLoaderFree(&Loaded);
    return Status;
  }
};

void ExpectWholeTable(UINT64 Address, const char* Signature) {
  ASSERT_NE(Address, 0u) << Signature;
  EXPECT_LT(Address, 0x100000000ull) << Signature;
  EXPECT_EQ(SignatureOf(Address), Signature);
  const UINT32 Length = Field<UINT32>(reinterpret_cast<void*>(Address), 4);
  EXPECT_EQ(Sum(reinterpret_cast<void*>(Address), Length), 0) << Signature << " checksum";
}

TEST_F(TablesTest, LoadedAcpiTablesAreLinkedAndSummedAsTheOperatingSystemReadsThem) {
  auto* Root = Rsdp();
  ASSERT_NE(Root, nullptr);
  EXPECT_EQ(ConfigurationTable(ACPI_10_TABLE_GUID), Root);
  EXPECT_EQ(std::memcmp(Root, "RSD PTR ", 8), 0);
  EXPECT_EQ(Sum(Root, 20), 0);
  EXPECT_EQ(Sum(Root, Root->Length), 0);
  ExpectWholeTable(Root->RsdtAddress, "RSDT");
  ExpectWholeTable(Root->XsdtAddress, "XSDT");
  EXPECT_EQ(Listed(Root->RsdtAddress, 4), std::vector<std::string>{"FACP"});
  EXPECT_EQ(Listed(Root->XsdtAddress, 8), std::vector<std::string>{"FACP"});

  const UINT64 Fadt = Field<UINT64>(reinterpret_cast<void*>(Root->XsdtAddress), HEADER_SIZE);
  ExpectWholeTable(Fadt, "FACP");
  const void* FadtBytes = reinterpret_cast<void*>(Fadt);
  ExpectWholeTable(Field<UINT32>(FadtBytes, 40), "DSDT");
  EXPECT_EQ(Field<UINT64>(FadtBytes, 140), Field<UINT32>(FadtBytes, 40));
  EXPECT_EQ(SignatureOf(Field<UINT32>(FadtBytes, 36)), "FACS");
  EXPECT_EQ(Field<UINT64>(FadtBytes, 132), Field<UINT32>(FadtBytes, 36));
  EXPECT_EQ(Field<UINT32>(FadtBytes, 36) % 64, 0u) << "the FACS keeps its alignment";
}

TEST_F(TablesTest, SmbiosEntryPointDescribesTheCopiedStructures) {
  const auto* Entry = static_cast<const SMBIOS_TABLE_ENTRY_POINT*>(ConfigurationTable(SMBIOS_TABLE_GUID));
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(ConfigurationTable(SMBIOS3_TABLE_GUID), nullptr);
  EXPECT_EQ(Sum(Entry, Entry->EntryPointLength), 0);
  EXPECT_EQ(Sum(reinterpret_cast<const UINT8*>(Entry) + 0x10, 15), 0);
  EXPECT_EQ(Entry->NumberOfSmbiosStructures, 2);
  EXPECT_EQ(Entry->TableLength, Host.SmbiosTablesSize);
  EXPECT_EQ(Entry->MaxStructureSize, 27 + 14);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(UINTN(Entry->TableAddress)), Host.SmbiosTables, Host.SmbiosTablesSize),
            0);
}

TEST_F(TablesTest, DamagedCommandListsAreRefusedAndLeaveNothingAllocated) {
  const PROCESS_HOST_TABLES Good = Host;
  const struct {
    const char* What;
    bool (*Damage)(PROCESS_HOST_TABLES&);
  } Cases[] = {
      {"pointer field past its blob",
       [](PROCESS_HOST_TABLES& T) { return ProcessLoaderAddPointer(&T, TABLES, TABLES, T.TablesSize - 2, 4); }},
      {"pointer width 3", [](PROCESS_HOST_TABLES& T) { return ProcessLoaderAddPointer(&T, TABLES, TABLES, 0, 3); }},
      {"pointer into an unallocated blob",
       [](PROCESS_HOST_TABLES& T) { return ProcessLoaderAddPointer(&T, TABLES, "etc/none", 0, 4); }},
      {"pointer beyond its source blob",
       [](PROCESS_HOST_TABLES& T) {
         T.Tables[PROCESS_TABLES_FACS + 9] = 1;  // offset 0x100 into a blob of 36 bytes
         return ProcessLoaderAddPointer(&T, TABLES, RSDP, PROCESS_TABLES_FACS + 8, 8);
       }},
      {"checksum range that wraps",
       [](PROCESS_HOST_TABLES& T) { return ProcessLoaderAddChecksum(&T, TABLES, 9, 0xFFFFFFF0u, 0x20); }},
      {"checksum byte past the blob",
       [](PROCESS_HOST_TABLES& T) { return ProcessLoaderAddChecksum(&T, TABLES, T.TablesSize, 0, 4); }},
      {"allocation of a file the host lacks",
       [](PROCESS_HOST_TABLES& T) { return ProcessLoaderAllocate(&T, "etc/none", 64, 1); }},
      {"second allocation of one blob",
       [](PROCESS_HOST_TABLES& T) { return ProcessLoaderAllocate(&T, TABLES, 64, 1); }},
      {"alignment that is no power of two",
       [](PROCESS_HOST_TABLES& T) { return ProcessLoaderAllocate(&T, "etc/vmgenid_addr", 24, 1); }},
      {"name without its end",
       [](PROCESS_HOST_TABLES& T) {
         const bool Added = ProcessLoaderAddChecksum(&T, TABLES, 9, 0, 4);
         std::memset(T.Loader + T.LoaderSize - 124, 'x', 56);
         return Added;
       }},
      {"list cut inside a command",
       [](PROCESS_HOST_TABLES& T) {
         T.LoaderSize -= 3;
         return true;
       }},
      {"write pointer without DMA",
       [](PROCESS_HOST_TABLES& T) { return ProcessLoaderWritePointer(&T, "etc/vmgenid_addr", TABLES, 0, 0, 8); }},
  };
  for (const auto& [What, Damage] : Cases) {
    PROCESS_HOST_TABLES Damaged = Good;
    ASSERT_TRUE(Damage(Damaged)) << What;
    HostOffers(Damaged);
    const CORE_CENSUS Before = CoreCensus();
    const EFI_STATUS Status = RunLoader();
    EXPECT_TRUE(Status == EFI_PROTOCOL_ERROR || Status == EFI_UNSUPPORTED) << What << ": " << Status;
    EXPECT_EQ(CoreCensus().Pages, Before.Pages) << What;
    EXPECT_EQ(CoreCensus().PoolBlocks, Before.PoolBlocks) << What;
  }
  // The same device with the good list loads.
  HostOffers(Good);
  EXPECT_EQ(RunLoader(), EFI_SUCCESS);
}

TEST_F(TablesTest, RootPointerOrListsThatAreNotWholeAreRefused) {
  const PROCESS_HOST_TABLES Good = Host;
  const struct {
    const char* What;
    void (*Damage)(PROCESS_HOST_TABLES&);
  } Cases[] = {
      {"root pointer signature", [](PROCESS_HOST_TABLES& T) { T.Rsdp[0] = 'X'; }},
      {"root pointer length beyond its blob", [](PROCESS_HOST_TABLES& T) { T.Rsdp[20] = 200; }},
      {"RSDT length between entries",
       [](PROCESS_HOST_TABLES& T) { T.Tables[PROCESS_TABLES_RSDT + 4] = HEADER_SIZE + 3; }},
      {"XSDT longer than its blob", [](PROCESS_HOST_TABLES& T) { T.Tables[PROCESS_TABLES_XSDT + 5] = 1; }},
      {"FADT longer than its blob", [](PROCESS_HOST_TABLES& T) { T.Tables[PROCESS_TABLES_FADT + 5] = 4; }},
  };
  for (const auto& [What, Damage] : Cases) {
    PROCESS_HOST_TABLES Damaged = Good;
    Damage(Damaged);
    HostOffers(Damaged);
    TABLE_LOADER_RESULT Loaded;
    ASSERT_EQ(TableLoaderRun(&Loaded), EFI_SUCCESS) << What;
    const CORE_CENSUS Before = CoreCensus();
    EXPECT_EQ(AcpiTablesAdopt(St(), &Loaded), EFI_VOLUME_CORRUPTED) << What;
    EXPECT_EQ(CoreCensus().Pages, Before.Pages) << What;
    TableLoaderFree(&Loaded);
  }
}

TEST_F(TablesTest, InstalledTableJoinsBothListsUntilUninstalled) {
  EFI_ACPI_TABLE_PROTOCOL* Protocol = AcpiTable();
  ASSERT_NE(Protocol, nullptr);
  auto* Root = Rsdp();
  ASSERT_NE(Root, nullptr);
  std::vector<UINT8> Ibft(48 + 16, 0);
  std::memcpy(Ibft.data(), "iBFT", 4);
  Ibft[4] = UINT8(Ibft.size());
  Ibft[9] = 0x5A;  // a wrong checksum, which the protocol fixes
  UINTN Key = 0;
  ASSERT_EQ(Protocol->InstallAcpiTable(Protocol, Ibft.data(), Ibft.size(), &Key), EFI_SUCCESS);
  EXPECT_EQ(Listed(Root->XsdtAddress, 8), (std::vector<std::string>{"FACP", "iBFT"}));
  EXPECT_EQ(Listed(Root->RsdtAddress, 4), (std::vector<std::string>{"FACP", "iBFT"}));
  const UINT64 Copy = Field<UINT64>(reinterpret_cast<void*>(Root->XsdtAddress), HEADER_SIZE + 8);
  ExpectWholeTable(Copy, "iBFT");
  ExpectWholeTable(Root->RsdtAddress, "RSDT");
  ExpectWholeTable(Root->XsdtAddress, "XSDT");
  EXPECT_EQ(Sum(Root, 20), 0);
  EXPECT_EQ(Sum(Root, Root->Length), 0);

  EXPECT_EQ(Protocol->UninstallAcpiTable(Protocol, Key), EFI_SUCCESS);
  EXPECT_EQ(Listed(Root->XsdtAddress, 8), std::vector<std::string>{"FACP"});
  EXPECT_EQ(Listed(Root->RsdtAddress, 4), std::vector<std::string>{"FACP"});
  ExpectWholeTable(Root->XsdtAddress, "XSDT");
  EXPECT_EQ(Sum(Root, Root->Length), 0);
  EXPECT_EQ(Protocol->UninstallAcpiTable(Protocol, Key), EFI_NOT_FOUND);
}

TEST_F(TablesTest, InstallRefusesBadArgumentsAndSecondCopiesOfTheHostsOwnTables) {
  EFI_ACPI_TABLE_PROTOCOL* Protocol = AcpiTable();
  ASSERT_NE(Protocol, nullptr);
  std::vector<UINT8> Table(HEADER_SIZE, 0);
  std::memcpy(Table.data(), "SSDT", 4);
  Table[4] = HEADER_SIZE;
  std::vector<UINT8> Fadt = Table;
  std::memcpy(Fadt.data(), "FACP", 4);
  UINTN Key = 0;
  const struct {
    const void* Buffer;
    UINTN Size;
    UINTN* Key;
    EFI_STATUS Expected;
  } Cases[] = {
      {nullptr, HEADER_SIZE, &Key, EFI_INVALID_PARAMETER},
      {Table.data(), HEADER_SIZE, nullptr, EFI_INVALID_PARAMETER},
      {Table.data(), HEADER_SIZE + 1, &Key, EFI_INVALID_PARAMETER},
      {Table.data(), 8, &Key, EFI_INVALID_PARAMETER},
      {Fadt.data(), HEADER_SIZE, &Key, EFI_ACCESS_DENIED},
  };
  for (const auto& [Buffer, Size, KeyOut, Expected] : Cases)
    EXPECT_EQ(Protocol->InstallAcpiTable(Protocol, Buffer, Size, KeyOut), Expected) << Size;
  EXPECT_EQ(Listed(Rsdp()->XsdtAddress, 8), std::vector<std::string>{"FACP"});
}

TEST_F(TablesTest, WritePointerTellsTheHostWhereTheBlobLies) {
  PROCESS_HOST_TABLES Tables = Host;
  ASSERT_TRUE(ProcessLoaderWritePointer(&Tables, "etc/vmgenid_addr", TABLES, 4, PROCESS_TABLES_DSDT, 8));
  HostOffers(Tables, true);
  TABLE_LOADER_RESULT Loaded;
  ASSERT_EQ(TableLoaderRun(&Loaded), EFI_SUCCESS);
  const UINT64 Written = Field<UINT64>(HostFile, 4);
  EXPECT_EQ(SignatureOf(Written), "DSDT");
  EXPECT_EQ(Field<UINT32>(HostFile, 0), 0u) << "bytes before the offset stay";
  TableLoaderFree(&Loaded);

  // A write past the end of the host's file is refused before anything is sent.
  Tables = Host;
  ASSERT_TRUE(ProcessLoaderWritePointer(&Tables, "etc/vmgenid_addr", TABLES, sizeof(HostFile) - 4, 0, 8));
  HostOffers(Tables, true);
  EXPECT_EQ(RunLoader(), EFI_PROTOCOL_ERROR);
}

TEST_F(TablesTest, WithDmaEachBlobIsReadInOneTransferAndTheTablesAreWhole) {
  HostOffers(Host, true);
  Dma.Reads = 0;
  TABLE_LOADER_RESULT Loaded;
  ASSERT_EQ(TableLoaderRun(&Loaded), EFI_SUCCESS);
  EXPECT_EQ(Dma.Reads, 1 + Loaded.BlobCount) << "the command list, then each blob";
  const TABLE_BLOB* Root = nullptr;
  for (UINTN Index = 0; Index < Loaded.BlobCount; Index++)
    if (std::string(Loaded.Blobs[Index].Name) == RSDP) Root = &Loaded.Blobs[Index];
  ASSERT_NE(Root, nullptr);
  const auto* Pointer = reinterpret_cast<const EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(Root->Bytes);
  EXPECT_EQ(Sum(Pointer, Pointer->Length), 0);
  ExpectWholeTable(Pointer->XsdtAddress, "XSDT");
  EXPECT_EQ(Listed(Pointer->XsdtAddress, 8), std::vector<std::string>{"FACP"});
  TableLoaderFree(&Loaded);
}

TEST_F(TablesTest, SmbiosThatIsNotWholeIsRefused) {
  const PROCESS_HOST_TABLES Good = Host;
  const struct {
    const char* What;
    void (*Damage)(PROCESS_HOST_TABLES&);
  } Cases[] = {
      {"structure cut inside its strings", [](PROCESS_HOST_TABLES& T) { T.SmbiosTablesSize = 36; }},
      {"formatted area longer than the table", [](PROCESS_HOST_TABLES& T) { T.SmbiosTables[1] = 200; }},
      {"formatted area shorter than a header", [](PROCESS_HOST_TABLES& T) { T.SmbiosTables[1] = 3; }},
      {"anchor without its intermediate part", [](PROCESS_HOST_TABLES& T) { T.SmbiosAnchor[0x10] = 'X'; }},
      {"anchor length that is not its size", [](PROCESS_HOST_TABLES& T) { T.SmbiosAnchor[5] = 0x1E; }},
      {"anchor of no known kind", [](PROCESS_HOST_TABLES& T) { T.SmbiosAnchor[1] = 'X'; }},
  };
  for (const auto& [What, Damage] : Cases) {
    PROCESS_HOST_TABLES Damaged = Good;
    Damage(Damaged);
    HostOffers(Damaged);
    const CORE_CENSUS Before = CoreCensus();
    EXPECT_EQ(SmbiosTablesInstall(St()), EFI_VOLUME_CORRUPTED) << What;
    EXPECT_EQ(CoreCensus().Pages, Before.Pages) << What;
    EXPECT_EQ(CoreCensus().PoolBlocks, Before.PoolBlocks) << What;
  }
}

TEST_F(TablesTest, Smbios3EntryPointGetsTheTablesAddressAndSize) {
  PROCESS_HOST_TABLES Tables = Host;
  const UINT8 Anchor[24] = {'_', 'S', 'M', '3', '_', 0, 24, 3, 0, 0, 1, 0};
  std::memcpy(Tables.SmbiosAnchor, Anchor, sizeof(Anchor));
  Tables.SmbiosAnchorSize = sizeof(Anchor);
  HostOffers(Tables);
  ASSERT_EQ(SmbiosTablesInstall(St()), EFI_SUCCESS);
  ForgetLeaks();  // the tables stay for the operating system
  const auto* Entry = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT*>(ConfigurationTable(SMBIOS3_TABLE_GUID));
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Sum(Entry, Entry->EntryPointLength), 0);
  EXPECT_EQ(Entry->TableMaximumSize, Host.SmbiosTablesSize);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(Entry->TableAddress), Host.SmbiosTables, Host.SmbiosTablesSize), 0);

  // Without its end-of-table structure a 3.0 table cannot be walked to its end.
  Tables.SmbiosTablesSize -= 6;
  HostOffers(Tables);
  EXPECT_EQ(SmbiosTablesInstall(St()), EFI_VOLUME_CORRUPTED);
}

class NoHostTablesTest : public TablesTest {
 protected:
  void SetUp() override {
    ProcessHostTablesBuild(&Host);
    HostOffers(Host);
    FwCfg.Fixed[0] = 'X';  // no fw_cfg signature: no device
    // The host's tables are set up here in place of the parent's, which would offer a device.
    CoreTest::SetUp();  // NOLINT(bugprone-parent-virtual-call)
  }
};

TEST_F(NoHostTablesTest, WithoutFwCfgThereAreNoTablesButDecompressionRemains) {
  EXPECT_EQ(ConfigurationTable(EFI_ACPI_20_TABLE_GUID), nullptr);
  EXPECT_EQ(ConfigurationTable(ACPI_10_TABLE_GUID), nullptr);
  EXPECT_EQ(ConfigurationTable(SMBIOS_TABLE_GUID), nullptr);
  void* Interface = nullptr;
  EXPECT_EQ(Bs()->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(Bs()->LocateProtocol(&EFI_DECOMPRESS_PROTOCOL_GUID, nullptr, &Interface), EFI_SUCCESS);
}
}  // namespace

class SmbiosProtocolTest : public TablesTest {
 protected:
  EFI_SMBIOS_PROTOCOL* Smbios() {
    EFI_SMBIOS_PROTOCOL* Protocol = nullptr;
    EXPECT_EQ(Bs()->LocateProtocol(&EFI_SMBIOS_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Protocol)),
              EFI_SUCCESS);
    return Protocol;
  }
  // The table as the operating system reads it: each structure's type and handle, and its strings.
  std::string Table() {
    const auto* Entry = static_cast<const SMBIOS_TABLE_ENTRY_POINT*>(ConfigurationTable(SMBIOS_TABLE_GUID));
    EXPECT_EQ(Sum(Entry, Entry->EntryPointLength), 0);
    EXPECT_EQ(Sum(reinterpret_cast<const UINT8*>(Entry) + 0x10, 15), 0);
    const auto* Bytes = reinterpret_cast<const UINT8*>(UINTN(Entry->TableAddress));
    std::string Text;
    UINTN Offset = 0;
    for (UINTN Index = 0; Index < Entry->NumberOfSmbiosStructures; ++Index) {
      Text += std::to_string(Bytes[Offset]) + "#" + std::to_string(Bytes[Offset + 2] | Bytes[Offset + 3] << 8);
      Offset += Bytes[Offset + 1];
      if (Bytes[Offset] == 0) Offset += 1;
      while (Bytes[Offset] != 0) {
        Text += std::string(" ") + reinterpret_cast<const char*>(Bytes + Offset);
        Offset += std::strlen(reinterpret_cast<const char*>(Bytes + Offset)) + 1;
      }
      Offset += 1;
      Text += ";";
    }
    EXPECT_EQ(Offset, Entry->TableLength);
    return Text;
  }
};

TEST_F(SmbiosProtocolTest, RecordsAddedUpdatedAndRemovedReachTheTableBeforeItsEnd) {
  EFI_SMBIOS_PROTOCOL* Protocol = Smbios();
  ASSERT_NE(Protocol, nullptr);
  EXPECT_EQ(Protocol->MajorVersion, 2);
  EXPECT_EQ(Protocol->MinorVersion, 8);
  EXPECT_EQ(Table(), "1#256 Tolv Process;127#257;");

  // A BIOS record with two strings gets the lowest free handle.
  UINT8 Bios[] = {0, 18, 0xFF, 0xFF, 1, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'V', 'e', 'n', 0, '1', '.', '0', 0, 0};
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(Protocol->Add(Protocol, nullptr, &Handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(Bios)), EFI_SUCCESS);
  EXPECT_EQ(Handle, 0);
  EXPECT_EQ(Table(), "1#256 Tolv Process;0#0 Ven 1.0;127#257;");

  UINTN Number = 2;
  CHAR8 Longer[] = "2.71828";
  ASSERT_EQ(Protocol->UpdateString(Protocol, &Handle, &Number, Longer), EFI_SUCCESS);
  Number = 1;
  CHAR8 Shorter[] = "V";
  ASSERT_EQ(Protocol->UpdateString(Protocol, &Handle, &Number, Shorter), EFI_SUCCESS);
  EXPECT_EQ(Table(), "1#256 Tolv Process;0#0 V 2.71828;127#257;");

  // Walks: all records in order, or one type.
  std::string Walk;
  EFI_SMBIOS_TABLE_HEADER* Record;
  for (EFI_SMBIOS_HANDLE At = SMBIOS_HANDLE_PI_RESERVED;
       Protocol->GetNext(Protocol, &At, nullptr, &Record, nullptr) == EFI_SUCCESS;)
    Walk += std::to_string(Record->Type) + " ";
  EXPECT_EQ(Walk, "1 127 0 ");
  EFI_SMBIOS_TYPE Type = 0;
  EFI_SMBIOS_HANDLE At = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(Protocol->GetNext(Protocol, &At, &Type, &Record, nullptr), EFI_SUCCESS);
  EXPECT_EQ(At, Handle);
  EXPECT_EQ(Protocol->GetNext(Protocol, &At, &Type, &Record, nullptr), EFI_NOT_FOUND);

  ASSERT_EQ(Protocol->Remove(Protocol, Handle), EFI_SUCCESS);
  EXPECT_EQ(Table(), "1#256 Tolv Process;127#257;");
  EXPECT_EQ(Protocol->Remove(Protocol, Handle), EFI_INVALID_PARAMETER);
}

TEST_F(SmbiosProtocolTest, RefusesTakenHandlesBadRecordsAndStringsItCannotHold) {
  EFI_SMBIOS_PROTOCOL* Protocol = Smbios();
  ASSERT_NE(Protocol, nullptr);
  const std::string Before = Table();
  UINT8 Taken[] = {11, 5, 0, 1, 1, 'x', 0, 0};  // the host's type 1 has handle 256
  EFI_SMBIOS_HANDLE Handle = 0x100;
  EXPECT_EQ(Protocol->Add(Protocol, nullptr, &Handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(Taken)),
            EFI_ALREADY_STARTED);
  UINT8 Short[] = {11, 3, 0, 0, 0, 0};
  Handle = SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ(Protocol->Add(Protocol, nullptr, &Handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(Short)),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Table(), Before);

  Handle = 0x100;
  const struct {
    UINTN Number;
    std::string Text;
    EFI_STATUS Expected;
  } Cases[] = {
      {3, "third", EFI_NOT_FOUND},  // the record has two strings
      {0, "none", EFI_INVALID_PARAMETER},
      {1, std::string(SMBIOS_STRING_MAX_LENGTH + 1, 'L'), EFI_UNSUPPORTED},
      {1, "", EFI_UNSUPPORTED},
  };
  for (const auto& Case : Cases) {
    UINTN Number = Case.Number;
    std::string Text = Case.Text;
    EXPECT_EQ(Protocol->UpdateString(Protocol, &Handle, &Number, Text.data()), Case.Expected) << Case.Text;
  }
  EXPECT_EQ(Table(), Before);
}
