// A file system with folders in test memory: absolute and relative opens with "." and "..", directory reads,
// file and volume-label information, and a count of the handles still open.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uefi/storage/simple_file_system.h"

class FakeTreeFileSystem {
 public:
  FakeTreeFileSystem();
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Protocol() { return &Protocol_; }

  // Paths from the root ("EFI\BOOT\a.efi"); a folder is every prefix of a file's path, and any path in Folders.
  std::map<std::u16string, std::vector<UINT8>> Files;
  std::vector<std::u16string> Folders;
  std::u16string Label = u"TOOLS";
  int OpenFiles = 0;

 private:
  struct HANDLE {
    EFI_FILE_PROTOCOL File;
    FakeTreeFileSystem* Owner;
    std::u16string Path;  // empty: the root
    UINT64 Position;      // a byte of a file, an entry of a folder
  };
  bool IsFolder(const std::u16string& Path) const;
  std::vector<std::pair<std::u16string, bool>> Children(const std::u16string& Folder) const;
  HANDLE* NewHandle(const std::u16string& Path);
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** New, const CHAR16* Name, UINT64 Mode,
                                UINT64 Attributes);
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL* This);
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL* This, UINTN* Size, void* Buffer);
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position);
  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position);
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* Size, void* Buffer);

  struct VOLUME {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    FakeTreeFileSystem* Owner;
  };
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL& Protocol_;
  VOLUME Volume_{};
  std::vector<std::unique_ptr<HANDLE>> Handles_;
};
