// A file system of one flat root directory in test memory, with switches for the failures a disk can have.
// Reading the root lists its files; it has no volume label.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uefi/storage/simple_file_system.h"

class FakeFileSystem {
 public:
  FakeFileSystem();
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Protocol() { return &Protocol_; }

  std::map<std::u16string, std::vector<UINT8>> Files;
  bool FailReads = false;
  bool ShortWrites = false;
  int OpenFiles = 0;  // handles not yet closed, the root included

 private:
  struct HANDLE {
    EFI_FILE_PROTOCOL File;
    FakeFileSystem* Owner;
    std::u16string Name;  // empty: the root
    UINT64 Position;
  };
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** New, const CHAR16* Name, UINT64 Mode,
                                UINT64 Attributes);
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL* This);
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL* This, UINTN* Size, void* Buffer);
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL* This, UINTN* Size, const void* Buffer);
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position);
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* Size, void* Buffer);
  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN Size, const void* Buffer);
  HANDLE* NewHandle(const std::u16string& Name);

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol_{};
  FakeFileSystem* Self_ = this;  // found again from Protocol_
  std::vector<std::unique_ptr<HANDLE>> Handles_;
};
