// The partition schemes on tables built here byte by byte: what each finds, and what it refuses.
#include "firmware-core/storage/partition/partition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "firmware-core/storage/disk-io/disk_io.h"
#include "firmware-core/storage/disk_fixture.h"
#include "firmware-core/storage/fat/fat_driver.h"
#include "foundation/services/services.h"
#include "support/fake_boot_services.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/storage/simple_file_system.h"

namespace {
// The GPT and MBR builders below lay out their tables in blocks of this size; the El Torito image
// uses 2048 and passes that to Find itself.
constexpr UINT32 BLOCK = 512;
constexpr EFI_GUID DATA_TYPE = {0x0fc63daf, 0x8483, 0x4772, {0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4}};

// Sink must stay the first member: the finder gets a pointer to it, and Add casts that pointer
// back to the whole Collected to reach the vector.
struct Collected {
  PARTITION_SINK Sink{Add};
  std::vector<PARTITION_FOUND> Found;
  static EFI_STATUS Add(PARTITION_SINK* Sink, const PARTITION_FOUND& Found) {
    reinterpret_cast<Collected*>(Sink)->Found.push_back(Found);
    return EFI_SUCCESS;
  }
};

// Packed fields, read by value.
template <typename T>
T Value(T Field) {
  // The EXPECT macros take their arguments by const reference, and a packed field may lie at an
  // address unfit for its type. The copy returned here can be bound.
  return Field;
}

// Copies with memcpy because offsets such as 446 and 510 need not suit the alignment of T. Bytes
// land in host order, so the tables are right on a little-endian host. There is no bounds check:
// At plus the size of T must lie inside Disk.
template <typename T>
void Put(std::vector<UINT8>& Disk, size_t At, const T& Value) {
  std::memcpy(Disk.data() + At, &Value, sizeof(Value));
}

// Goes through LibBootServices, so that pointer must be set before a GPT table is built. The tests
// build theirs inside the test body, when the fixture's Fake already exists.
UINT32 Crc(const void* Data, size_t Size) {
  UINT32 Value = 0;
  LibBootServices->CalculateCrc32(Data, Size, &Value);
  return Value;
}

class PartitionTest : public ::testing::Test {
 protected:
  using FINDER = EFI_STATUS (*)(EFI_BLOCK_IO_PROTOCOL*, EFI_DISK_IO_PROTOCOL*, PARTITION_SINK*);
  // Runs one scheme over a memory disk made from Bytes. Disk is declared before DiskIo, which is
  // set up on its block I/O, and so outlives it. Found is overwritten whatever the status, so a
  // test may reuse one vector for several calls without old results adding up.
  EFI_STATUS Find(FINDER Finder, std::vector<UINT8> Bytes, std::vector<PARTITION_FOUND>* Found, UINT32 Block = BLOCK) {
    MemoryDisk Disk(std::move(Bytes), Block);
    DISK_IO_INSTANCE DiskIo{};
    DiskIoInstanceInit(&DiskIo, Disk.BlockIo());
    Collected Sink;
    const EFI_STATUS Status = Finder(Disk.BlockIo(), &DiskIo.DiskIo, &Sink.Sink);
    *Found = Sink.Found;
    return Status;
  }
  void TearDown() override { ScratchRemoveAll(); }
  FakeBootServices Fake;
};

// ---- GPT -------------------------------------------------------------------------------------------------------

constexpr UINT64 GPT_BLOCKS = 2048;
// 128 entries of 128 bytes fill 16384 bytes, or 32 blocks. With the primary array at block 2 it
// ends at block 33, which makes 34 the first usable block.
constexpr UINT32 GPT_ENTRIES = 128;

// Start and End are both inclusive, as on disk: 34 to 1033 is 1000 blocks.
struct GptEntry {
  EFI_GUID Type;
  EFI_LBA Start, End;
};

// Writes one header and its entry array with matching CRCs. Count goes into the header alone,
// while the array CRC covers the bytes really passed, so a test can claim a false count and still
// have both CRCs agree with the data.
void WriteGptCopy(std::vector<UINT8>& Disk, EFI_LBA HeaderLba, EFI_LBA AlternateLba, EFI_LBA EntriesLba,
                  const std::vector<UINT8>& Entries, UINT32 Count = GPT_ENTRIES) {
  std::memcpy(Disk.data() + EntriesLba * BLOCK, Entries.data(), Entries.size());
  EFI_PARTITION_TABLE_HEADER Header{};
  Header.Header.Signature = EFI_PTAB_HEADER_ID;
  Header.Header.Revision = EFI_GPT_HEADER_REVISION;
  Header.Header.HeaderSize = sizeof(Header);
  Header.MyLBA = HeaderLba;
  Header.AlternateLBA = AlternateLba;
  Header.FirstUsableLBA = 34;
  // Block 2014. The backup array takes blocks 2015 to 2046 and the backup header block 2047, the
  // last of the disk.
  Header.LastUsableLBA = GPT_BLOCKS - 34;
  Header.DiskGUID = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  Header.PartitionEntryLBA = EntriesLba;
  Header.NumberOfPartitionEntries = Count;
  Header.SizeOfPartitionEntry = sizeof(EFI_PARTITION_ENTRY);
  Header.PartitionEntryArrayCRC32 = Crc(Entries.data(), Entries.size());
  // The header CRC is taken while its own field is still zero, and after the other fields are set.
  // A field changed below this line would make the header invalid.
  Header.Header.CRC32 = Crc(&Header, sizeof(Header));
  Put(Disk, HeaderLba * BLOCK, Header);
}

std::vector<UINT8> GptDisk(const std::vector<GptEntry>& Partitions) {
  std::vector<UINT8> Disk(GPT_BLOCKS * BLOCK);
  // The protective record at block 0 marks the disk as GPT. StartingLBA is a little-endian byte
  // array, so setting its first byte to 1 means block 1, where the primary header lies.
  MBR_PARTITION_RECORD Protective{};
  Protective.OSIndicator = PMBR_GPT_PARTITION;
  Protective.StartingLBA[0] = 1;
  Put(Disk, 446, Protective);
  Put(Disk, 510, UINT16(MBR_SIGNATURE));
  std::vector<UINT8> Entries(GPT_ENTRIES * sizeof(EFI_PARTITION_ENTRY));
  for (size_t Index = 0; Index < Partitions.size(); ++Index) {
    EFI_PARTITION_ENTRY Entry{};
    Entry.PartitionTypeGUID = Partitions[Index].Type;
    // The index makes the GUIDs differ: 0x1000 for the first entry, 0x1001 for the second.
    Entry.UniquePartitionGUID = {UINT32(0x1000 + Index), 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    Entry.StartingLBA = Partitions[Index].Start;
    Entry.EndingLBA = Partitions[Index].End;
    Put(Entries, Index * sizeof(Entry), Entry);
  }
  // The two headers name each other as alternate: block 1 points to 2047 and block 2047 to 1. Each
  // has an array of its own, at blocks 2 and 2015, so one copy can be damaged while the other
  // stays whole.
  WriteGptCopy(Disk, 1, GPT_BLOCKS - 1, 2, Entries);
  WriteGptCopy(Disk, GPT_BLOCKS - 1, 1, GPT_BLOCKS - 33, Entries);
  return Disk;
}

TEST_F(PartitionTest, GptGivesEachEntryAHardDriveNode) {
  std::vector<PARTITION_FOUND> Found;
  ASSERT_EQ(Find(PartitionFindGpt, GptDisk({{EFI_PART_TYPE_EFI_SYSTEM_PART_GUID, 34, 1033}, {DATA_TYPE, 1034, 2000}}),
                 &Found),
            EFI_SUCCESS);
  ASSERT_EQ(Found.size(), 2u);
  const auto& Esp = Found[0].Node.HardDrive;
  EXPECT_EQ(Value(Esp.PartitionNumber), 1u);
  EXPECT_EQ(Value(Esp.PartitionStart), 34u);
  // The end is inclusive: 1033 - 34 + 1 = 1000.
  EXPECT_EQ(Value(Esp.PartitionSize), 1000u);
  EXPECT_EQ(Value(Esp.MBRType), MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
  EXPECT_EQ(Value(Esp.SignatureType), SIGNATURE_TYPE_GUID);
  // The signature is the entry's unique GUID, not its type. Its first field is 0x1000, stored low
  // byte first as 00 10.
  EXPECT_EQ(Value(Esp.Signature[0]), 0x00);
  EXPECT_EQ(Value(Esp.Signature[1]), 0x10);
  EXPECT_TRUE(Found[0].System);
  EXPECT_EQ(Value(Found[0].Info.Type), PARTITION_TYPE_GPT);
  EXPECT_FALSE(Found[1].System);
  EXPECT_EQ(Found[1].End, 2000u);
}

TEST_F(PartitionTest, GptFallsBackToTheBackupWhenThePrimaryIsDamaged) {
  // The cases damage the primary copy and leave the backup at the end of the disk as it was, so
  // the same single partition must be found every time.
  const struct {
    const char* What;
    std::function<void(std::vector<UINT8>&)> Damage;
  } Cases[] = {
      {"header CRC", [](auto& Disk) { Disk[BLOCK + 16] ^= 1; }},
      {"entry CRC", [](auto& Disk) { Disk[2 * BLOCK + 40] ^= 1; }},
      {"absurd entry count",
       [](auto& Disk) {
         // Lifts the 32 blocks of the primary array and writes them back with fresh CRCs, so the
         // count is what is wrong here and not a checksum.
         std::vector<UINT8> Entries(Disk.begin() + 2 * BLOCK, Disk.begin() + 34 * BLOCK);
         WriteGptCopy(Disk, 1, GPT_BLOCKS - 1, 2, Entries, 0x7FFFFFFF);
       }},
      {"entries inside the usable area",
       [](auto& Disk) {
         // Again the CRCs are valid. The array now starts at block 100, between the first usable
         // block 34 and the last, 2014, where partitions may lie.
         std::vector<UINT8> Entries(Disk.begin() + 2 * BLOCK, Disk.begin() + 34 * BLOCK);
         WriteGptCopy(Disk, 1, GPT_BLOCKS - 1, 100, Entries);
       }},
      {"no signature", [](auto& Disk) { Disk[BLOCK] = 0; }},
  };
  for (const auto& Case : Cases) {
    auto Disk = GptDisk({{DATA_TYPE, 34, 99}});
    Case.Damage(Disk);
    std::vector<PARTITION_FOUND> Found;
    EXPECT_EQ(Find(PartitionFindGpt, Disk, &Found), EFI_SUCCESS) << Case.What;
    ASSERT_EQ(Found.size(), 1u) << Case.What;
    // The entry CRC case flips the low bit of the partition's ending block, turning 99 into 98.
    // Seeing 99 therefore shows that the entry came from the backup.
    EXPECT_EQ(Found[0].End, 99u) << Case.What;
  }
  // With both copies damaged there is no table.
  auto Disk = GptDisk({{DATA_TYPE, 34, 99}});
  // Byte 16 of a header is where its stored CRC begins, so this breaks the primary and the next
  // line does the same to the backup.
  Disk[BLOCK + 16] ^= 1;
  Disk[(GPT_BLOCKS - 1) * BLOCK + 16] ^= 1;
  std::vector<PARTITION_FOUND> Found;
  EXPECT_TRUE(EFI_ERROR(Find(PartitionFindGpt, Disk, &Found)));
  EXPECT_TRUE(Found.empty());
}

TEST_F(PartitionTest, GptRefusesEntriesThatOverlapOrLeaveTheUsableArea) {
  std::vector<PARTITION_FOUND> Found;
  ASSERT_EQ(Find(PartitionFindGpt,
                 GptDisk({{DATA_TYPE, 34, 500},
                          {DATA_TYPE, 400, 600},          // overlaps the first
                          {DATA_TYPE, 1900, GPT_BLOCKS},  // past the last usable block
                          {DATA_TYPE, 800, 700},          // ends before it starts
                          {DATA_TYPE, 2, 20},             // over the entry array
                          {DATA_TYPE, 501, 1000}}),
                 &Found),
            EFI_SUCCESS);
  // A bad entry is dropped alone and the rest of the table still counts. The last entry, 501 to
  // 1000, is accepted although the refused 400 to 600 crosses it, so a refused entry reserves no
  // blocks.
  ASSERT_EQ(Found.size(), 2u);
  EXPECT_EQ(Value(Found[0].Node.HardDrive.PartitionNumber), 1u);
  // Numbers follow the slot in the array, not the count of accepted entries: the sixth entry stays
  // number 6.
  EXPECT_EQ(Value(Found[1].Node.HardDrive.PartitionNumber), 6u);
}

// ---- MBR -------------------------------------------------------------------------------------------------------

constexpr UINT64 MBR_BLOCKS = 4096;

// Fills one of the four 16-byte slots that start at byte 446 of the block and signs the block.
// Other slots are kept, so a later call can add to a table or replace one slot of it. What Start
// counts from depends on the record: the disk for block 0, the record itself for a logical
// partition, the start of the extended partition for a link.
void PutRecord(std::vector<UINT8>& Disk, EFI_LBA Lba, UINTN Slot, UINT8 Type, UINT32 Start, UINT32 Size) {
  MBR_PARTITION_RECORD Record{};
  Record.OSIndicator = Type;
  std::memcpy(Record.StartingLBA, &Start, 4);
  std::memcpy(Record.SizeInLBA, &Size, 4);
  Put(Disk, Lba * BLOCK + 446 + Slot * 16, Record);
  Put(Disk, Lba * BLOCK + 510, UINT16(MBR_SIGNATURE));
}

std::vector<UINT8> MbrDisk() {
  std::vector<UINT8> Disk(MBR_BLOCKS * BLOCK);
  // The disk signature, stored low byte first, so the device path node's signature begins with
  // 0x0D.
  Put(Disk, 440, UINT32(0xCAFEF00D));
  PutRecord(Disk, 0, 0, EFI_PARTITION, 2048, 1024);
  PutRecord(Disk, 0, 1, EXTENDED_DOS_PARTITION, 3072, 1000);
  // Logical 5 at 3072+63, link to the next record at extended+500; logical 6 there.
  PutRecord(Disk, 3072, 0, 0x83, 63, 100);
  // Links count from the extended partition: 3072 + 500 = 3572, the block the next record is
  // written to.
  PutRecord(Disk, 3072, 1, EXTENDED_DOS_PARTITION, 500, 400);
  PutRecord(Disk, 3572, 0, 0x83, 10, 200);
  return Disk;
}

TEST_F(PartitionTest, MbrFindsPrimariesAndTheExtendedChain) {
  std::vector<PARTITION_FOUND> Found;
  ASSERT_EQ(Find(PartitionFindMbr, MbrDisk(), &Found), EFI_SUCCESS);
  ASSERT_EQ(Found.size(), 3u);
  // The extended partition is a container and is not reported itself. Logical partitions number
  // from 5 however few primaries there are. Their starts are 3072 + 63 = 3135 and 3572 + 10 =
  // 3582.
  const struct {
    UINT32 Number;
    EFI_LBA Start, Size;
  } Expected[] = {{1, 2048, 1024}, {5, 3135, 100}, {6, 3582, 200}};
  for (size_t Index = 0; Index < 3; ++Index) {
    const auto& Node = Found[Index].Node.HardDrive;
    EXPECT_EQ(Value(Node.PartitionNumber), Expected[Index].Number);
    EXPECT_EQ(Value(Node.PartitionStart), Expected[Index].Start);
    EXPECT_EQ(Value(Node.PartitionSize), Expected[Index].Size);
    EXPECT_EQ(Value(Node.SignatureType), SIGNATURE_TYPE_MBR);
    EXPECT_EQ(Value(Node.Signature[0]), 0x0D);
  }
  EXPECT_TRUE(Found[0].System);
  EXPECT_FALSE(Found[1].System);
}

TEST_F(PartitionTest, MbrRefusesHostileTables) {
  // A fault in block 0 rejects the whole table, while a fault in the extended chain ends the chain
  // and keeps what was found before. The loop from 3572 to 3072 still gives all three partitions
  // once; the first record linking to itself never reaches logical 6, leaving two. In the last
  // case 3572 + 10 + 900 = 4482 lies beyond the extended partition's end at 4072, so logical 6 is
  // dropped.
  const struct {
    const char* What;
    std::function<void(std::vector<UINT8>&)> Damage;
    size_t Partitions;  // SIZE_MAX: no table at all
  } Cases[] = {
      {"overlapping primaries", [](auto& Disk) { PutRecord(Disk, 0, 2, 0x83, 2500, 100); }, SIZE_MAX},
      {"a primary past the disk", [](auto& Disk) { PutRecord(Disk, 0, 2, 0x83, 4000, 200); }, SIZE_MAX},
      {"a boot flag that is no flag", [](auto& Disk) { Disk[446] = 0x12; }, SIZE_MAX},
      {"an extended chain that loops", [](auto& Disk) { PutRecord(Disk, 3572, 1, EXTENDED_DOS_PARTITION, 0, 400); }, 3},
      {"a link back to the first record", [](auto& Disk) { PutRecord(Disk, 3072, 1, EXTENDED_DOS_PARTITION, 0, 9); },
       2},
      {"a logical partition past the extended one", [](auto& Disk) { PutRecord(Disk, 3572, 0, 0x83, 10, 900); }, 2},
  };
  for (const auto& Case : Cases) {
    auto Disk = MbrDisk();
    Case.Damage(Disk);
    std::vector<PARTITION_FOUND> Found;
    const EFI_STATUS Status = Find(PartitionFindMbr, Disk, &Found);
    if (Case.Partitions == SIZE_MAX) {
      EXPECT_EQ(Status, EFI_NOT_FOUND) << Case.What;
    } else {
      EXPECT_EQ(Status, EFI_SUCCESS) << Case.What;
      EXPECT_EQ(Found.size(), Case.Partitions) << Case.What;
    }
  }
}

TEST_F(PartitionTest, MbrLeavesAFatBootSectorAlone) {
  const std::string Image = ScratchPath("floppy.img");
  // With -C, mkfs.fat creates the file itself and fails if it already exists, so a leftover from
  // an earlier run has to go first.
  std::remove(Image.c_str());
  ASSERT_EQ(RunTool("mkfs.fat -C " + Image + " 1440"), 0) << "mkfs.fat is needed";
  std::vector<PARTITION_FOUND> Found;
  // A FAT boot sector carries the same two signature bytes at 510 as an MBR, so the signature
  // alone can't decide; the bytes where the records would be are boot code or data.
  EXPECT_EQ(Find(PartitionFindMbr, ReadFileBytes(Image), &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Find(PartitionFindGpt, ReadFileBytes(Image), &Found), EFI_NOT_FOUND);
}

// ---- El Torito -------------------------------------------------------------------------------------------------

std::vector<UINT8> CdImage(UINT16 Sectors, UINT32 Rba) {
  std::vector<UINT8> Disk(64 * 2048);
  // ISO 9660 volume descriptors start at sector 16, and El Torito fixes the boot record at sector
  // 17. Its field at 0x47 gives the sector of the boot catalog, here 20.
  UINT8* Record = Disk.data() + 17 * 2048;
  std::memcpy(Record + 1, "CD001", 5);
  Record[6] = 1;
  std::memcpy(Record + 7, "EL TORITO SPECIFICATION", 23);
  Put(Disk, 17 * 2048 + 0x47, UINT32(20));
  UINT8* Catalog = Disk.data() + 20 * 2048;
  Catalog[0] = 1;
  Catalog[1] = 0xEF;
  Catalog[30] = 0x55;
  Catalog[31] = 0xAA;
  // The 16-bit words of the catalog's first entry must add up to zero. The checksum field at 28 is
  // still zero while summing: 0xEF01 + 0xAA55 leaves 0x9956 in 16 bits, so 0x66AA is stored. The
  // other bytes of the entry must be set before this.
  UINT16 Sum = 0;
  for (int Index = 0; Index < 32; Index += 2) Sum = UINT16(Sum + (Catalog[Index] | Catalog[Index + 1] << 8));
  Put(Disk, 20 * 2048 + 28, UINT16(-Sum));
  Catalog[32] = 0x88;
  // The second catalog entry starts at byte 32. Its sector count at 38 is in units of 512 bytes,
  // while the start at 40 is in 2048-byte blocks.
  Put(Disk, 20 * 2048 + 38, Sectors);
  Put(Disk, 20 * 2048 + 40, Rba);
  return Disk;
}

TEST_F(PartitionTest, ElToritoGivesTheBootImageACdromNode) {
  std::vector<PARTITION_FOUND> Found;
  ASSERT_EQ(Find(PartitionFindElTorito, CdImage(16, 30), &Found, 2048), EFI_SUCCESS);
  ASSERT_EQ(Found.size(), 1u);
  EXPECT_EQ(Value(Found[0].Node.CdRom.Header).SubType, MEDIA_CDROM_DP);
  EXPECT_EQ(Value(Found[0].Node.CdRom.BootEntry), 0u);
  EXPECT_EQ(Value(Found[0].Node.CdRom.PartitionStart), 30u);
  // 16 sectors of 512 bytes are 8192 bytes, or 4 blocks of the disc.
  EXPECT_EQ(Value(Found[0].Node.CdRom.PartitionSize), 4u);
  // A boot image that claims more than the disk is clipped to it; one past the disk is refused.
  ASSERT_EQ(Find(PartitionFindElTorito, CdImage(0xFFFF, 60), &Found, 2048), EFI_SUCCESS);
  ASSERT_EQ(Found.size(), 1u);
  EXPECT_EQ(Found[0].End, 63u);
  // A start beyond the disk drops the image but not the catalog, so the scheme still succeeds with
  // nothing found. A wrong checksum, below, means there is no catalog.
  ASSERT_EQ(Find(PartitionFindElTorito, CdImage(4, 9999), &Found, 2048), EFI_SUCCESS);
  EXPECT_TRUE(Found.empty());
  auto Broken = CdImage(16, 30);
  Broken[20 * 2048 + 28] ^= 1;
  EXPECT_EQ(Find(PartitionFindElTorito, Broken, &Found, 2048), EFI_NOT_FOUND);
}

// ---- The three drivers on one disk -----------------------------------------------------------------------------

#pragma pack(push, 1)
struct DISK_PATH {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Pci;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

class StorageStackTest : public PartitionTest {
 protected:
  // Takes the last handle with a driver binding as the one just installed. This relies on
  // HandlesWith listing handles in the order they were made.
  EFI_DRIVER_BINDING_PROTOCOL* Binding(EFI_STATUS (*Install)(EFI_HANDLE, EFI_SYSTEM_TABLE*)) {
    EXPECT_EQ(Install(nullptr, &Fake.SystemTable), EFI_SUCCESS);
    auto Bindings = Fake.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL_GUID);
    void* Interface = nullptr;
    LibBootServices->HandleProtocol(Bindings.back(), &EFI_DRIVER_BINDING_PROTOCOL_GUID, &Interface);
    return static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(Interface);
  }
  // Start is called only when Supported accepts, as the driver model demands. The caller gets the
  // status of whichever step refused.
  static EFI_STATUS Connect(EFI_DRIVER_BINDING_PROTOCOL* Driver, EFI_HANDLE Controller) {
    const EFI_STATUS Status = Driver->Supported(Driver, Controller, nullptr);
    return EFI_ERROR(Status) ? Status : Driver->Start(Driver, Controller, nullptr);
  }
};

TEST_F(StorageStackTest, StartsAndStopsDiskIoPartitionsAndFatOnAGptDisk) {
  // A FAT volume from mkfs.fat and mcopy, laid into the system partition.
  const std::string Volume = ScratchPath("esp.img");
  std::remove(Volume.c_str());
  // 500 blocks of 1024 bytes are 1000 blocks of 512, exactly the size of the system partition at
  // 34 to 1033. A larger volume would run into the next partition when copied in below.
  ASSERT_EQ(RunTool("mkfs.fat -C " + Volume + " 500"), 0) << "mkfs.fat is needed";
  ASSERT_EQ(RunTool("echo booted | MTOOLS_SKIP_CHECK=1 mcopy -i " + Volume + " - ::loader.conf"), 0);
  auto Bytes = GptDisk({{EFI_PART_TYPE_EFI_SYSTEM_PART_GUID, 34, 1033}, {DATA_TYPE, 1034, 2000}});
  const auto Esp = ReadFileBytes(Volume);
  std::memcpy(Bytes.data() + 34 * BLOCK, Esp.data(), Esp.size());
  MemoryDisk Disk(std::move(Bytes));
  DISK_PATH Path = {{{ACPI_DEVICE_PATH, ACPI_DP, {12, 0}}, 0x0A0341D0, 0},
                    {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, 4},
                    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(LibBootServices->InstallMultipleProtocolInterfaces(&Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path,
                                                               &EFI_BLOCK_IO_PROTOCOL_GUID, Disk.BlockIo(), nullptr),
            EFI_SUCCESS);
  EFI_DRIVER_BINDING_PROTOCOL* DiskIo = Binding(DiskIoDriverInstall);
  EFI_DRIVER_BINDING_PROTOCOL* Partition = Binding(PartitionDriverInstall);
  EFI_DRIVER_BINDING_PROTOCOL* Fat = Binding(FatDriverInstall);

  ASSERT_EQ(Connect(DiskIo, Controller), EFI_SUCCESS);
  ASSERT_EQ(Connect(Partition, Controller), EFI_SUCCESS);
  EXPECT_EQ(Partition->Supported(Partition, Controller, nullptr), EFI_ALREADY_STARTED);
  // The partition driver holds the whole disk, so no file system claims it.
  EXPECT_NE(Fat->Supported(Fat, Controller, nullptr), EFI_SUCCESS);
  auto Children = Fake.HandlesWith(EFI_PARTITION_INFO_PROTOCOL_GUID);
  ASSERT_EQ(Children.size(), 2u);
  // The system partition's handle also carries its type GUID as a protocol, which is how it is
  // told from the other child.
  ASSERT_EQ(Fake.HandlesWith(EFI_PART_TYPE_EFI_SYSTEM_PART_GUID).size(), 1u);
  EFI_HANDLE EspHandle = Fake.HandlesWith(EFI_PART_TYPE_EFI_SYSTEM_PART_GUID)[0];
  void* Interface;
  ASSERT_EQ(LibBootServices->HandleProtocol(EspHandle, &EFI_BLOCK_IO_PROTOCOL_GUID, &Interface), EFI_SUCCESS);
  EXPECT_TRUE(static_cast<EFI_BLOCK_IO_PROTOCOL*>(Interface)->Media->LogicalPartition);
  // A child counts blocks from its own start: 1000 blocks, so the last is 999.
  EXPECT_EQ(static_cast<EFI_BLOCK_IO_PROTOCOL*>(Interface)->Media->LastBlock, 999u);
  ASSERT_EQ(LibBootServices->HandleProtocol(EspHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Interface), EFI_SUCCESS);
  // A child's path is the disk's path with one node added. Skipping the ACPI and PCI nodes, 18
  // bytes, lands on the node the partition driver made.
  const auto* Node = reinterpret_cast<const UINT8*>(Interface) + sizeof(ACPI_HID_DEVICE_PATH) + sizeof(PCI_DEVICE_PATH);
  EXPECT_EQ(Node[0], MEDIA_DEVICE_PATH);
  EXPECT_EQ(Node[1], MEDIA_HARDDRIVE_DP);

  for (EFI_HANDLE Child : Children) ASSERT_EQ(Connect(DiskIo, Child), EFI_SUCCESS);
  ASSERT_EQ(Connect(Fat, EspHandle), EFI_SUCCESS);
  // The second partition holds nothing but zeros, so the FAT driver must turn it down.
  for (EFI_HANDLE Child : Children)
    if (Child != EspHandle) EXPECT_NE(Connect(Fat, Child), EFI_SUCCESS);
  ASSERT_EQ(Fake.HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID).size(), 1u);

  ASSERT_EQ(LibBootServices->HandleProtocol(EspHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface), EFI_SUCCESS);
  auto* FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(Interface);
  EFI_FILE_PROTOCOL* Root;
  ASSERT_EQ(FileSystem->OpenVolume(FileSystem, &Root), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* File;
  // The file was stored as loader.conf: lookup ignores case.
  ASSERT_EQ(Root->Open(Root, &File, u"LOADER.CONF", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  char Text[16] = {};
  // Size goes in as the room in Text and comes back as the bytes read, 7 here with the newline
  // that echo adds.
  UINTN Size = sizeof(Text);
  ASSERT_EQ(File->Read(File, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(std::string(Text, Size), "booted\n");

  ASSERT_EQ(LibBootServices->HandleProtocol(Fat->DriverBindingHandle, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &Interface),
            EFI_SUCCESS);
  auto* Names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(Interface);
  CHAR16* Name;
  // The FAT driver names a controller only while it manages it: the system partition, but not the
  // whole disk.
  EXPECT_EQ(Names->GetControllerName(Names, EspHandle, nullptr, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ(Names->GetControllerName(Names, Controller, nullptr, "en", &Name), EFI_UNSUPPORTED);
  EXPECT_EQ(Names->GetDriverName(Names, "fr", &Name), EFI_UNSUPPORTED);

  // Open files hold the volume; once they are closed everything comes apart in order.
  EXPECT_EQ(Fat->Stop(Fat, EspHandle, 0, nullptr), EFI_ACCESS_DENIED);
  File->Close(File);
  Root->Close(Root);
  EXPECT_EQ(Fat->Stop(Fat, EspHandle, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Partition->Stop(Partition, Controller, Children.size(), Children.data()), EFI_DEVICE_ERROR)
      << "children still hold disk I/O of their own";
  for (EFI_HANDLE Child : Children) EXPECT_EQ(DiskIo->Stop(DiskIo, Child, 0, nullptr), EFI_SUCCESS);
  // The list is read again so that the next stop names children that exist now, whatever the
  // refused one did.
  Children = Fake.HandlesWith(EFI_PARTITION_INFO_PROTOCOL_GUID);
  EXPECT_EQ(Partition->Stop(Partition, Controller, Children.size(), Children.data()), EFI_SUCCESS);
  // Stopping takes two calls: the first with the children to remove, this one with none to let go
  // of the disk itself. The whole disk's disk I/O is stopped after that.
  EXPECT_EQ(Partition->Stop(Partition, Controller, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(DiskIo->Stop(DiskIo, Controller, 0, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Fake.HandlesWith(EFI_PARTITION_INFO_PROTOCOL_GUID).empty());
  // The device path and block I/O that the test installed itself are all that is left.
  EXPECT_EQ(Fake.ProtocolCount(Controller), 2u);
  EXPECT_EQ(Fake.LiveBlocks(), 0u);
}

TEST_F(StorageStackTest, LeavesAnUnpartitionedDiskToTheFileSystem) {
  const std::string Volume = ScratchPath("whole.img");
  std::remove(Volume.c_str());
  ASSERT_EQ(RunTool("mkfs.fat -C " + Volume + " 1440"), 0) << "mkfs.fat is needed";
  MemoryDisk Disk(ReadFileBytes(Volume));
  DISK_PATH Path = {{{ACPI_DEVICE_PATH, ACPI_DP, {12, 0}}, 0x0A0341D0, 0},
                    {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, 4},
                    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(LibBootServices->InstallMultipleProtocolInterfaces(&Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path,
                                                               &EFI_BLOCK_IO_PROTOCOL_GUID, Disk.BlockIo(), nullptr),
            EFI_SUCCESS);
  EFI_DRIVER_BINDING_PROTOCOL* DiskIo = Binding(DiskIoDriverInstall);
  EFI_DRIVER_BINDING_PROTOCOL* Partition = Binding(PartitionDriverInstall);
  EFI_DRIVER_BINDING_PROTOCOL* Fat = Binding(FatDriverInstall);
  ASSERT_EQ(Connect(DiskIo, Controller), EFI_SUCCESS);
  // Every connect scans such a disk again: its first sector, which two schemes look at, is read once.
  const UINTN Before = Disk.Reads();
  // After finding no scheme the partition driver must let go of the disk again, or the FAT driver
  // could not claim it below.
  EXPECT_EQ(Connect(Partition, Controller), EFI_NOT_FOUND);
  EXPECT_EQ(Disk.Reads() - Before, 2u) << "the first sector and the place of a CD's boot record";
  ASSERT_EQ(Connect(Fat, Controller), EFI_SUCCESS);
  EXPECT_EQ(Fat->Stop(Fat, Controller, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(DiskIo->Stop(DiskIo, Controller, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Fake.LiveBlocks(), 0u);
}
}  // namespace
