// A disk for the storage tests: an image file made by the real tools, loaded into memory behind block I/O, and
// written back so that the same tools can judge what the drivers left. A missing tool fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uefi/storage/block_io.h"
#include "uefi/storage/simple_file_system.h"

class MemoryDisk {
 public:
  explicit MemoryDisk(std::vector<UINT8> Bytes, UINT32 BlockSize = 512);
  MemoryDisk(const MemoryDisk&) = delete;
  MemoryDisk& operator=(const MemoryDisk&) = delete;

  EFI_BLOCK_IO_PROTOCOL* BlockIo() { return &Protocol_.BlockIo; }
  EFI_BLOCK_IO_MEDIA& Media() { return Media_; }
  std::vector<UINT8>& Bytes() { return Bytes_; }
  UINTN Reads() const { return Reads_; }
  UINTN Writes() const { return Writes_; }

 private:
  struct WRAPPED {
    EFI_BLOCK_IO_PROTOCOL BlockIo;
    MemoryDisk* Disk;
  };
  static MemoryDisk* Of(EFI_BLOCK_IO_PROTOCOL* This) { return reinterpret_cast<WRAPPED*>(This)->Disk; }
  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL*, BOOLEAN);
  static EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL*, UINT32, EFI_LBA, UINTN, void*);
  static EFI_STATUS EFIAPI Write(EFI_BLOCK_IO_PROTOCOL*, UINT32, EFI_LBA, UINTN, void*);
  static EFI_STATUS EFIAPI Flush(EFI_BLOCK_IO_PROTOCOL*);
  EFI_STATUS Check(UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) const;

  std::vector<UINT8> Bytes_;
  EFI_BLOCK_IO_MEDIA Media_{};
  WRAPPED Protocol_{};
  UINTN Reads_ = 0;
  UINTN Writes_ = 0;
};

// Runs a shell command; its exit status.
int RunTool(const std::string& Command);
// Runs a shell command; what it printed on standard output.
std::string ToolOutput(const std::string& Command);
std::vector<UINT8> ReadFileBytes(const std::string& Path);
void WriteFileBytes(const std::string& Path, const std::vector<UINT8>& Bytes);
// A path in the temporary folder of this test and process; ScratchRemoveAll removes every such file (the
// fixtures call it after each test), and the process's end removes what is left.
std::string ScratchPath(const std::string& Name);
void ScratchRemoveAll();
// A disk of 512-byte blocks with an MBR whose one partition, at block 2048, holds a FAT volume of VolumeBlocks
// blocks made by mkfs.fat, with the file given.txt holding Given. Empty when a tool failed.
std::vector<UINT8> FatDiskImage(const std::string& Label, UINT32 VolumeBlocks, const std::string& Given);
// The volume of such a disk, for the tools to judge.
std::vector<UINT8> FatDiskVolume(const std::vector<UINT8>& Disk, UINT32 VolumeBlocks);
// A whole file below Root read, or written (created when new); the read is empty when the file cannot be opened.
std::string FileReadAll(EFI_FILE_PROTOCOL* Root, const CHAR16* Name);
EFI_STATUS FileWriteAll(EFI_FILE_PROTOCOL* Root, const CHAR16* Name, const std::string& Data);
// Opens, lists and reads everything below Directory, a few levels deep; how many entries it saw.
size_t VolumeWalk(EFI_FILE_PROTOCOL* Directory, int Depth);
