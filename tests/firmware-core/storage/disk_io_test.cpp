// Disk I/O over a memory disk: byte ranges of any alignment, against a copy of what the disk should hold.
#include "firmware-core/storage/disk-io/disk_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firmware-core/storage/disk_fixture.h"
#include "foundation/services/services.h"
#include "support/fake_boot_services.h"

namespace {
// The quotient term shifts the sequence every 251 bytes, so blocks of the disk differ from their
// neighbours: byte 0 is 0, while byte 512 is 3584 + 2, which is 2 modulo 256. Without it the
// values would repeat every 256 bytes and a read of the wrong block would compare equal.
std::vector<UINT8> Pattern(size_t Size) {
  std::vector<UINT8> Bytes(Size);
  for (size_t Index = 0; Index < Size; ++Index) Bytes[Index] = UINT8(Index * 7 + Index / 251);
  return Bytes;
}

TEST(DiskIo, ReadsAndWritesAnyByteRange) {
  FakeBootServices Fake;
  const struct {
    UINT32 BlockSize;
    UINT32 IoAlign;
  } Disks[] = {{512, 0}, {2048, 0}, {512, 64}};
  // The pair 511 and 2 straddles a 512-byte boundary, 512 and 512 is one whole block on a
  // small-block disk but the inside of a 2048-byte block, and the last range asks for nothing and
  // must still succeed.
  const struct {
    UINT64 Offset;
    UINTN Size;
  } Ranges[] = {{0, 1}, {511, 2}, {512, 512}, {100, 5000}, {1000, 64 * 1024 + 3}, {0, 160 * 1024}, {70000, 0}};
  for (const auto& Shape : Disks) {
    auto Expected = Pattern(256 * 1024);
    // The constructor takes the vector by value, so Expected stays a separate model of the disk.
    // It is carried from range to range, and later reads also check what earlier writes left.
    MemoryDisk Disk(Expected, Shape.BlockSize);
    Disk.Media().IoAlign = Shape.IoAlign;
    DISK_IO_INSTANCE Instance{};
    DiskIoInstanceInit(&Instance, Disk.BlockIo());
    EFI_DISK_IO_PROTOCOL* DiskIo = &Instance.DiskIo;
    for (const auto& Range : Ranges) {
      // One byte in, so that the buffer is misaligned whatever the disk asks.
      std::vector<UINT8> Buffer(Range.Size + 1);
      ASSERT_EQ(DiskIo->ReadDisk(DiskIo, 1, Range.Offset, Range.Size, Buffer.data() + 1), EFI_SUCCESS)
          << Shape.BlockSize << " " << Range.Offset;
      EXPECT_EQ(0, std::memcmp(Buffer.data() + 1, Expected.data() + Range.Offset, Range.Size));
      // The new data comes from the bytes just read, inverted and shifted by their index; the
      // first byte of the disk goes from 0 to 255.
      for (UINTN Index = 0; Index < Range.Size; ++Index) Buffer[Index + 1] = UINT8(~Buffer[Index + 1] + Index);
      ASSERT_EQ(DiskIo->WriteDisk(DiskIo, 1, Range.Offset, Range.Size, Buffer.data() + 1), EFI_SUCCESS);
      std::memcpy(Expected.data() + Range.Offset, Buffer.data() + 1, Range.Size);
      // Comparing the whole disk shows damage beside the range, as when a write of part of a block
      // loses the rest of it.
      EXPECT_EQ(Disk.Bytes(), Expected) << Shape.BlockSize << " " << Range.Offset << " " << Range.Size;
    }
  }
  EXPECT_EQ(Fake.LiveBlocks(), 0u);
}

TEST(DiskIo, RefusesRequestsTheMediumCannotTake) {
  FakeBootServices Fake;
  MemoryDisk Disk(Pattern(8192));
  DISK_IO_INSTANCE Instance{};
  DiskIoInstanceInit(&Instance, Disk.BlockIo());
  EFI_DISK_IO_PROTOCOL* DiskIo = &Instance.DiskIo;
  UINT8 Buffer[16];
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, 1, 8190, 4, Buffer), EFI_INVALID_PARAMETER);
  // The end of this range wraps: 2^64 - 2 plus 4 is 2, which a plain comparison of the sum with
  // the disk size would accept.
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, 1, ~UINT64(0) - 1, 4, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, 2, 0, 4, Buffer), EFI_MEDIA_CHANGED);
  // The flags change after the instance was set up, so the driver has to look at the medium at
  // each request.
  Disk.Media().ReadOnly = TRUE;
  EXPECT_EQ(DiskIo->WriteDisk(DiskIo, 1, 0, 4, Buffer), EFI_WRITE_PROTECTED);
  Disk.Media().MediaPresent = FALSE;
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, 1, 0, 4, Buffer), EFI_NO_MEDIA);
}

int Signalled;
void EFIAPI CountSignal(EFI_EVENT, void*) { ++Signalled; }

TEST(DiskIo, SecondRevisionSignalsItsToken) {
  FakeBootServices Fake;
  MemoryDisk Disk(Pattern(8192));
  DISK_IO_INSTANCE Instance{};
  DiskIoInstanceInit(&Instance, Disk.BlockIo());
  EFI_DISK_IO2_PROTOCOL* DiskIo = &Instance.DiskIo2;
  Signalled = 0;
  EFI_DISK_IO2_TOKEN Token{};
  ASSERT_EQ(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, nullptr, &Token.Event),
            EFI_SUCCESS);
  UINT8 Buffer[3];
  ASSERT_EQ(DiskIo->ReadDiskEx(DiskIo, 1, 10, &Token, sizeof(Buffer), Buffer), EFI_SUCCESS);
  EXPECT_EQ(Token.TransactionStatus, EFI_SUCCESS);
  EXPECT_EQ(Signalled, 1);
  EXPECT_EQ(Buffer[0], Pattern(8192)[10]);
  // With a token, the call itself succeeds and the failure arrives in TransactionStatus: bytes
  // 8191 to 8193 run past the 8192 on the disk. The same request without a token, below, returns
  // the error directly.
  ASSERT_EQ(DiskIo->ReadDiskEx(DiskIo, 1, 8191, &Token, sizeof(Buffer), Buffer), EFI_SUCCESS);
  EXPECT_EQ(Token.TransactionStatus, EFI_INVALID_PARAMETER);
  EXPECT_EQ(DiskIo->ReadDiskEx(DiskIo, 1, 8191, nullptr, sizeof(Buffer), Buffer), EFI_INVALID_PARAMETER);
  LibBootServices->CloseEvent(Token.Event);
}
}  // namespace
