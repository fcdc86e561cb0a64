// The storage tests' memory disk and tool runners.
#include "firmware-core/storage/disk_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

// Gives the storage tests a block device in memory, along with helpers to run tools, handle
// scratch files, build FAT disks and use files through the firmware's file protocol. MemoryDisk
// hands out a block protocol whose static functions find their disk again with Of and pass each
// transfer through Check before touching the bytes. Paths from ScratchPath are collected in one
// list for the process, which ScratchRemoveAll empties. FatDiskImage and FatDiskVolume share one
// layout, with the volume starting at block 2048, so they must change together.
MemoryDisk::MemoryDisk(std::vector<UINT8> Bytes, UINT32 BlockSize) : Bytes_(std::move(Bytes)) {
  Media_.MediaId = 1;
  Media_.MediaPresent = TRUE;
  Media_.BlockSize = BlockSize;
  // Bytes must hold at least one block, as this is a count less one: 1474560 bytes in blocks of
  // 512 give 2880 blocks and a LastBlock of 2879. A partial block at the end cannot be reached.
  Media_.LastBlock = Bytes_.size() / BlockSize - 1;
  Protocol_.BlockIo = {EFI_BLOCK_IO_PROTOCOL_REVISION, &Media_, Reset, Read, Write, Flush};
  // The protocol points back at this object and at its Media_, so the disk must stay at its
  // address while the protocol is in use.
  Protocol_.Disk = this;
}

EFI_STATUS MemoryDisk::Check(UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) const {
  if (MediaId != Media_.MediaId) return EFI_MEDIA_CHANGED;
  if (!Buffer || Size % Media_.BlockSize) return EFI_BAD_BUFFER_SIZE;
  if (Media_.IoAlign > 1 && reinterpret_cast<UINTN>(Buffer) % Media_.IoAlign) return EFI_INVALID_PARAMETER;
  // The first test keeps the subtraction from wrapping, and comparing block counts avoids an
  // overflowing Lba + count. With LastBlock 7 and Lba 6, two blocks fit (2 > 2 is false) and three
  // are refused.
  if (Lba > Media_.LastBlock || Size / Media_.BlockSize > Media_.LastBlock + 1 - Lba) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryDisk::Reset(EFI_BLOCK_IO_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI MemoryDisk::Read(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  MemoryDisk* Disk = Of(This);
  if (EFI_STATUS Status = Disk->Check(MediaId, Lba, Size, Buffer); EFI_ERROR(Status)) return Status;
  ++Disk->Reads_;
  std::memcpy(Buffer, Disk->Bytes_.data() + Lba * Disk->Media_.BlockSize, Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryDisk::Write(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                                    void* Buffer) {
  MemoryDisk* Disk = Of(This);
  // Asked before Check, so a read-only disk answers write-protected even when the other arguments
  // are bad.
  if (Disk->Media_.ReadOnly) return EFI_WRITE_PROTECTED;
  if (EFI_STATUS Status = Disk->Check(MediaId, Lba, Size, Buffer); EFI_ERROR(Status)) return Status;
  ++Disk->Writes_;
  std::memcpy(Disk->Bytes_.data() + Lba * Disk->Media_.BlockSize, Buffer, Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryDisk::Flush(EFI_BLOCK_IO_PROTOCOL*) { return EFI_SUCCESS; }

// Returns the shell's exit code, which is nonzero when the tool is not installed, or -1 when the
// command was ended by a signal or could not be started.
int RunTool(const std::string& Command) {
  const int Status = std::system((Command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// Collects standard output only and drops the exit code, so an empty string can mean a failed
// command as well as a silent one. Bytes are appended by count, so zeros in the output survive.
std::string ToolOutput(const std::string& Command) {
  std::string Output;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (!Pipe) return Output;
  char Buffer[4096];
  for (size_t Count; (Count = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0;) Output.append(Buffer, Count);
  pclose(Pipe);
  return Output;
}

std::vector<UINT8> ReadFileBytes(const std::string& Path) {
  // Opening at the end makes tellg give the size. If the file cannot be opened, the size is taken
  // as 0, the later calls do nothing and the result is empty.
  std::ifstream File(Path, std::ios::binary | std::ios::ate);
  std::vector<UINT8> Bytes(File ? size_t(File.tellg()) : 0);
  File.seekg(0);
  File.read(reinterpret_cast<char*>(Bytes.data()), std::streamsize(Bytes.size()));
  return Bytes;
}

void WriteFileBytes(const std::string& Path, const std::vector<UINT8>& Bytes) {
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

namespace {
// The scratch files of this process, removed after each test and, failing that, when the process ends.
struct SCRATCH {
  std::vector<std::string> Paths;
  void RemoveAll() {
    for (const auto& Path : Paths) RunTool("rm -rf '" + Path + "'");
    Paths.clear();
  }
  ~SCRATCH() { RemoveAll(); }
};

SCRATCH& Scratch() {
  // Built on first use and destroyed at process exit, which is when the destructor removes what a
  // test that stopped early left behind.
  static SCRATCH Files;
  return Files;
}
}  // namespace

void ScratchRemoveAll() { Scratch().RemoveAll(); }

// Must be called inside a running test, whose name goes into the path. Process id, suite and test
// keep parallel runs apart, while the same Name in the same test gives the same path again.
std::string ScratchPath(const std::string& Name) {
  const auto* Test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string Path =
      std::string("tolv-") + std::to_string(getpid()) + "-" + Test->test_suite_name() + "-" + Test->name() + "-" + Name;
  // A slash, as in the names of parameterized tests, would point into another directory, and a
  // quote would end the quoting in RemoveAll's command. The temporary directory is added
  // afterwards, so its own slashes stay.
  for (char& Char : Path)
    if (Char == '/' || Char == '\'') Char = '_';
  Scratch().Paths.push_back(::testing::TempDir() + Path);
  return Scratch().Paths.back();
}

// Builds an MBR disk with one FAT partition that holds Given as given.txt. An empty result means
// that a tool failed.
std::vector<UINT8> FatDiskImage(const std::string& Label, UINT32 VolumeBlocks, const std::string& Given) {
  const std::string Volume = ScratchPath("volume-" + Label + ".img");
  std::remove(Volume.c_str());
  // mkfs.fat counts in units of 1024 bytes, hence half the number of 512-byte blocks. With -C it
  // creates the file itself, which is why an old one is removed first.
  if (RunTool("mkfs.fat -C -n " + Label + " " + Volume + " " + std::to_string(VolumeBlocks / 2)) != 0) return {};
  const std::string Text = ScratchPath("given-" + Label + ".txt");
  WriteFileBytes(Text, std::vector<UINT8>(Given.begin(), Given.end()));
  if (RunTool("MTOOLS_SKIP_CHECK=1 mcopy -i " + Volume + " " + Text + " ::given.txt") != 0) return {};
  // 2048 blocks before the volume and 64 after it, so the partition does not reach the end of the
  // disk.
  std::vector<UINT8> Disk((2048 + VolumeBlocks + 64) * 512ULL);
  const auto Bytes = ReadFileBytes(Volume);
  std::memcpy(Disk.data() + 2048 * 512, Bytes.data(), std::min<size_t>(Bytes.size(), VolumeBlocks * 512ULL));
  const UINT8 Entry[8] = {0x80, 0, 0, 0, 0x0C, 0, 0, 0};  // active, FAT32 with LBA
  std::memcpy(Disk.data() + 446, Entry, sizeof(Entry));
  // Start and length in blocks go to bytes 8 to 15 of the first partition entry. The table wants
  // them little-endian, which the copy relies on the host to be.
  const UINT32 Place[2] = {2048, VolumeBlocks};
  std::memcpy(Disk.data() + 446 + 8, Place, sizeof(Place));
  Disk[510] = 0x55;
  Disk[511] = 0xAA;
  return Disk;
}

// VolumeBlocks must be the number the disk was built with, and Disk must not be the empty result
// of a failed build.
std::vector<UINT8> FatDiskVolume(const std::vector<UINT8>& Disk, UINT32 VolumeBlocks) {
  return std::vector<UINT8>(Disk.begin() + 2048 * 512, Disk.begin() + (2048 + VolumeBlocks) * 512ULL);
}

std::string FileReadAll(EFI_FILE_PROTOCOL* Root, const CHAR16* Name) {
  EFI_FILE_PROTOCOL* File;
  if (Root->Open(Root, &File, Name, EFI_FILE_MODE_READ, 0) != EFI_SUCCESS) return {};
  std::string Data;
  char Buffer[64 * 1024];
  // Read replaces Size with the amount it delivered, so the full buffer size is set again for each
  // turn. A read error ends the loop like the end of the file and the data so far is returned.
  for (UINTN Size = sizeof(Buffer); File->Read(File, &Size, Buffer) == EFI_SUCCESS && Size > 0; Size = sizeof(Buffer))
    Data.append(Buffer, Size);
  File->Close(File);
  return Data;
}

EFI_STATUS FileWriteAll(EFI_FILE_PROTOCOL* Root, const CHAR16* Name, const std::string& Data) {
  EFI_FILE_PROTOCOL* File;
  const EFI_STATUS Opened =
      Root->Open(Root, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (Opened != EFI_SUCCESS) return Opened;
  UINTN Size = Data.size();
  const EFI_STATUS Status = File->Write(File, &Size, const_cast<char*>(Data.data()));
  const EFI_STATUS Closed = File->Close(File);
  // The file is closed in either case; a write error takes precedence over one from closing.
  return Status != EFI_SUCCESS ? Status : Closed;
}

// Directory entries are read into a record with room for the longest name.
size_t VolumeWalk(EFI_FILE_PROTOCOL* Directory, int Depth) {
  size_t Seen = 0;
  for (int Entries = 0; Entries < 512; ++Entries) {
    // A name of 255 characters and its terminator takes 512 bytes, which fits in the 600 added.
    // The alignment is for the 64-bit fields of EFI_FILE_INFO.
    alignas(8) UINT8 Buffer[SIZE_OF_EFI_FILE_INFO + 600];
    UINTN Size = sizeof(Buffer);
    if (Directory->Read(Directory, &Size, Buffer) != EFI_SUCCESS || Size == 0) break;
    ++Seen;
    const auto* Info = reinterpret_cast<EFI_FILE_INFO*>(Buffer);
    // The entries for the directory itself and its parent would send the walk back up. The test
    // also skips other names that begin with two dots.
    if (Info->FileName[0] == u'.' && (Info->FileName[1] == 0 || Info->FileName[1] == u'.')) continue;
    EFI_FILE_PROTOCOL* Child;
    if (Directory->Open(Directory, &Child, Info->FileName, EFI_FILE_MODE_READ, 0) != EFI_SUCCESS) continue;
    if (Info->Attribute & EFI_FILE_DIRECTORY) {
      if (Depth < 4) Seen += VolumeWalk(Child, Depth + 1);
    } else {
      // At most the first 96 KiB are read and the result is ignored: the point is to follow the
      // file's clusters, and on a damaged volume an error is a fair answer.
      std::vector<UINT8> Data(96 * 1024);
      UINTN DataSize = Data.size();
      Child->Read(Child, &DataSize, Data.data());
    }
    Child->Close(Child);
  }
  return Seen;
}
