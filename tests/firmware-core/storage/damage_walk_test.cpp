// Volumes and partition tables with bytes flipped at random (fixed seeds): every walk ends, every read stays
// inside the medium (the sanitizers watch), and nothing found lies outside the disk.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "firmware-core/storage/disk-io/disk_io.h"
#include "firmware-core/storage/disk_fixture.h"
#include "firmware-core/storage/fat/fat.h"
#include "firmware-core/storage/partition/partition.h"
#include "support/fake_boot_services.h"

namespace {
constexpr int ROUNDS = 300;

TEST(DamagedVolumes, EveryWalkEndsAndStaysOnTheMedium) {
  const std::string Image = ScratchPath("volume.img");
  const std::string Data = ScratchPath("data.bin");
  std::remove(Image.c_str());
  ASSERT_EQ(RunTool("mkfs.fat -C -F 12 " + Image + " 1440"), 0) << "mkfs.fat is needed";
  WriteFileBytes(Data, std::vector<UINT8>(20000, 'd'));
  const std::string Mtools = "MTOOLS_SKIP_CHECK=1 ";
  ASSERT_EQ(RunTool(Mtools + "mmd -i " + Image + " ::one ::one/two ::three && " + Mtools + "mcopy -i " + Image + " " +
                    Data + " '::one/a long name.bin' && " + Mtools + "mcopy -i " + Image + " " + Data +
                    " ::one/two/B.BIN && " + Mtools + "mcopy -i " + Image + " " + Data + " ::C.BIN"),
            0);
  const auto Pristine = ReadFileBytes(Image);
  std::mt19937 Random(20261228);
  int Mounted = 0;
  for (int Round = 0; Round < ROUNDS; ++Round) {
    FakeBootServices Fake;
    auto Bytes = Pristine;
    // The boot sector, both tables, the root and the first clusters of data.
    std::uniform_int_distribution<size_t> Where(0, 48 * 1024 - 1);
    for (int Flip = 0; Flip < 12; ++Flip) Bytes[Where(Random)] ^= UINT8(1u << (Random() % 8));
    MemoryDisk Disk(std::move(Bytes));
    DISK_IO_INSTANCE DiskIo{};
    DiskIoInstanceInit(&DiskIo, Disk.BlockIo());
    FAT_INSTANCE Instance{};
    if (FatInstanceInit(&Instance, Disk.BlockIo(), &DiskIo.DiskIo) != EFI_SUCCESS) continue;
    ++Mounted;
    EFI_FILE_PROTOCOL* Root;
    ASSERT_EQ(Instance.FileSystem.OpenVolume(&Instance.FileSystem, &Root), EFI_SUCCESS);
    VolumeWalk(Root, 0);
    // Writing on a damaged volume may fail, but it must end and stay on the medium too.
    EFI_FILE_PROTOCOL* File;
    if (Root->Open(Root, &File, u"one\\new file.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                   0) == EFI_SUCCESS) {
      std::vector<UINT8> Text(5000, 't');
      UINTN Size = Text.size();
      File->Write(File, &Size, Text.data());
      File->Delete(File);
    }
    Root->Close(Root);
    EXPECT_EQ(FatInstanceRelease(&Instance), EFI_SUCCESS);
    EXPECT_EQ(Fake.LiveBlocks(), 0u) << "round " << Round;
  }
  // Most rounds leave a volume that still mounts, so the walks above were real.
  EXPECT_GT(Mounted, ROUNDS / 2);
  ScratchRemoveAll();
}

struct Bounds {
  PARTITION_SINK Sink{Add};
  UINT64 LastBlock;
  size_t Found = 0;
  static EFI_STATUS Add(PARTITION_SINK* Sink, const PARTITION_FOUND& Found) {
    auto* Self = reinterpret_cast<Bounds*>(Sink);
    EXPECT_LE(Found.Start, Found.End);
    EXPECT_LE(Found.End, Self->LastBlock);
    ++Self->Found;
    return EFI_SUCCESS;
  }
};

TEST(DamagedPartitionTables, NothingFoundLiesOutsideTheDisk) {
  // A disk with a protective MBR, GPT copies and an extended MBR chain all at once, for every scheme to chew on.
  std::vector<UINT8> Pristine(4096 * 512);
  std::mt19937 Random(4096);
  for (size_t Index = 0; Index < 64 * 512; ++Index) Pristine[Index] = UINT8(Random());
  const UINT8 Entries[4][16] = {{0x80, 0, 0, 0, 0xEE, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0x0F, 0, 0},
                                {0, 0, 0, 0, 0x05, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x04, 0, 0},
                                {0, 0, 0, 0, 0x83, 0, 0, 0, 0x00, 0x0C, 0, 0, 0x00, 0x02, 0, 0},
                                {}};
  std::memcpy(Pristine.data() + 446, Entries, sizeof(Entries));
  Pristine[510] = 0x55;
  Pristine[511] = 0xAA;
  std::memcpy(Pristine.data() + 512, "EFI PART", 8);
  std::memcpy(Pristine.data() + 2048 * 512 + 510, "\x55\xAA", 2);
  std::memcpy(Pristine.data() + 17 * 2048 + 1,
              "CD001\x01"
              "EL TORITO SPECIFICATION",
              29);
  using FINDER = EFI_STATUS (*)(EFI_BLOCK_IO_PROTOCOL*, EFI_DISK_IO_PROTOCOL*, PARTITION_SINK*);
  const FINDER Finders[] = {PartitionFindGpt, PartitionFindMbr, PartitionFindElTorito};
  for (int Round = 0; Round < ROUNDS; ++Round) {
    FakeBootServices Fake;
    auto Bytes = Pristine;
    std::uniform_int_distribution<size_t> Where(0, 40 * 1024 - 1);
    for (int Flip = 0; Flip < 16; ++Flip) Bytes[Where(Random)] = UINT8(Random());
    MemoryDisk Disk(std::move(Bytes));
    DISK_IO_INSTANCE DiskIo{};
    DiskIoInstanceInit(&DiskIo, Disk.BlockIo());
    for (FINDER Finder : Finders) {
      Bounds Sink;
      Sink.LastBlock = Disk.Media().LastBlock;
      Finder(Disk.BlockIo(), &DiskIo.DiskIo, &Sink.Sink);
    }
    EXPECT_EQ(Fake.LiveBlocks(), 0u);
  }
}
}  // namespace
