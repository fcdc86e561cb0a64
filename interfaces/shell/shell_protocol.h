// The shell protocol (version 2.1): execution, environment, aliases, mappings, files and GUID names.
#pragma once

#include "shell/shell_status.h"
#include "uefi/list_entry.h"
#include "uefi/storage/simple_file_system.h"
#include "uefi/system_table.h"

struct EFI_SHELL_PROTOCOL;
inline constexpr EFI_GUID EFI_SHELL_PROTOCOL_GUID = {
    0x6302d008, 0x7f9b, 0x4f30, {0x87, 0xac, 0x60, 0xc9, 0xfe, 0xf5, 0xda, 0x4e}};
constexpr UINT32 EFI_SHELL_MAJOR_VERSION = 2;
constexpr UINT32 EFI_SHELL_MINOR_VERSION = 1;

// A file as the shell hands it out: a volume's file, or one of the shell's own console, variable and memory
// files, which have the same interface.
using SHELL_FILE_HANDLE = EFI_FILE_PROTOCOL*;

// One file of a list: the list's head is a zero-filled record of its own, allocated by whoever makes the list.
struct EFI_SHELL_FILE_INFO {
  EFI_LIST_ENTRY Link;
  EFI_STATUS Status;
  const CHAR16* FullName;
  const CHAR16* FileName;
  SHELL_FILE_HANDLE Handle;
  EFI_FILE_INFO* Info;
};
static_assert(sizeof(EFI_SHELL_FILE_INFO) == 56);
static_assert(offsetof(EFI_SHELL_FILE_INFO, FullName) == 24);

using EFI_SHELL_DEVICE_NAME_FLAGS = UINT32;
constexpr EFI_SHELL_DEVICE_NAME_FLAGS EFI_DEVICE_NAME_USE_COMPONENT_NAME = 0x00000001;
constexpr EFI_SHELL_DEVICE_NAME_FLAGS EFI_DEVICE_NAME_USE_DEVICE_PATH = 0x00000002;

// Strings returned as const belong to the shell; others are pool the caller frees.
struct EFI_SHELL_PROTOCOL {
  EFI_STATUS(EFIAPI* Execute)(EFI_HANDLE* ParentImageHandle, CHAR16* CommandLine, CHAR16** Environment,
                              EFI_STATUS* StatusCode);
  const CHAR16*(EFIAPI* GetEnv)(const CHAR16* Name);
  EFI_STATUS(EFIAPI* SetEnv)(const CHAR16* Name, const CHAR16* Value, BOOLEAN Volatile);
  const CHAR16*(EFIAPI* GetAlias)(const CHAR16* Alias, BOOLEAN* Volatile);
  EFI_STATUS(EFIAPI* SetAlias)(const CHAR16* Command, const CHAR16* Alias, BOOLEAN Replace, BOOLEAN Volatile);
  EFI_STATUS(EFIAPI* GetHelpText)(const CHAR16* Command, const CHAR16* Sections, CHAR16** HelpText);
  const EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* GetDevicePathFromMap)(const CHAR16* Mapping);
  const CHAR16*(EFIAPI* GetMapFromDevicePath)(EFI_DEVICE_PATH_PROTOCOL** DevicePath);
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* GetDevicePathFromFilePath)(const CHAR16* Path);
  CHAR16*(EFIAPI* GetFilePathFromDevicePath)(const EFI_DEVICE_PATH_PROTOCOL* Path);
  EFI_STATUS(EFIAPI* SetMap)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR16* Mapping);
  const CHAR16*(EFIAPI* GetCurDir)(const CHAR16* FileSystemMapping);
  EFI_STATUS(EFIAPI* SetCurDir)(const CHAR16* FileSystem, const CHAR16* Dir);
  EFI_STATUS(EFIAPI* OpenFileList)(CHAR16* Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO** FileList);
  EFI_STATUS(EFIAPI* FreeFileList)(EFI_SHELL_FILE_INFO** FileList);
  EFI_STATUS(EFIAPI* RemoveDupInFileList)(EFI_SHELL_FILE_INFO** FileList);
  BOOLEAN(EFIAPI* BatchIsActive)();
  BOOLEAN(EFIAPI* IsRootShell)();
  void(EFIAPI* EnablePageBreak)();
  void(EFIAPI* DisablePageBreak)();
  BOOLEAN(EFIAPI* GetPageBreak)();
  EFI_STATUS(EFIAPI* GetDeviceName)(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CHAR8* Language,
                                    CHAR16** BestDeviceName);
  EFI_FILE_INFO*(EFIAPI* GetFileInfo)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI* SetFileInfo)(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO* FileInfo);
  EFI_STATUS(EFIAPI* OpenFileByName)(const CHAR16* FileName, SHELL_FILE_HANDLE* FileHandle, UINT64 OpenMode);
  EFI_STATUS(EFIAPI* CloseFile)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI* CreateFile)(const CHAR16* FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE* FileHandle);
  EFI_STATUS(EFIAPI* ReadFile)(SHELL_FILE_HANDLE FileHandle, UINTN* ReadSize, void* Buffer);
  EFI_STATUS(EFIAPI* WriteFile)(SHELL_FILE_HANDLE FileHandle, UINTN* BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* DeleteFile)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI* DeleteFileByName)(const CHAR16* FileName);
  EFI_STATUS(EFIAPI* GetFilePosition)(SHELL_FILE_HANDLE FileHandle, UINT64* Position);
  EFI_STATUS(EFIAPI* SetFilePosition)(SHELL_FILE_HANDLE FileHandle, UINT64 Position);
  EFI_STATUS(EFIAPI* FlushFile)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI* FindFiles)(const CHAR16* FilePattern, EFI_SHELL_FILE_INFO** FileList);
  EFI_STATUS(EFIAPI* FindFilesInDir)(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO** FileList);
  EFI_STATUS(EFIAPI* GetFileSize)(SHELL_FILE_HANDLE FileHandle, UINT64* Size);
  EFI_STATUS(EFIAPI* OpenRoot)(EFI_DEVICE_PATH_PROTOCOL* DevicePath, SHELL_FILE_HANDLE* FileHandle);
  EFI_STATUS(EFIAPI* OpenRootByHandle)(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE* FileHandle);
  // Signalled when the user asks to stop the running command.
  EFI_EVENT ExecutionBreak;
  UINT32 MajorVersion;
  UINT32 MinorVersion;
  // Version 2.1.
  EFI_STATUS(EFIAPI* RegisterGuidName)(const EFI_GUID* Guid, const CHAR16* GuidName);
  EFI_STATUS(EFIAPI* GetGuidName)(const EFI_GUID* Guid, const CHAR16** GuidName);
  EFI_STATUS(EFIAPI* GetGuidFromName)(const CHAR16* GuidName, EFI_GUID* Guid);
  const CHAR16*(EFIAPI* GetEnvEx)(const CHAR16* Name, UINT32* Attributes);
};
static_assert(offsetof(EFI_SHELL_PROTOCOL, OpenFileList) == 104);
static_assert(offsetof(EFI_SHELL_PROTOCOL, GetDeviceName) == 168);
static_assert(offsetof(EFI_SHELL_PROTOCOL, OpenRootByHandle) == 304);
static_assert(offsetof(EFI_SHELL_PROTOCOL, ExecutionBreak) == 312);
static_assert(offsetof(EFI_SHELL_PROTOCOL, MajorVersion) == 320);
static_assert(offsetof(EFI_SHELL_PROTOCOL, RegisterGuidName) == 328);
static_assert(sizeof(EFI_SHELL_PROTOCOL) == 360);
