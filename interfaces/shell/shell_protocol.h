// The shell protocol: files, mappings, environment, aliases, help and execution, as the shell offers them to
// its commands and to the images it starts.
#pragma once

#include <stddef.h>

#include "uefi/base.h"
#include "uefi/device_path.h"
#include "uefi/list_entry.h"
#include "uefi/simple_file_system.h"

inline constexpr EFI_GUID EFI_SHELL_PROTOCOL_GUID = {
    0x6302d008, 0x7f9b, 0x4f30, {0x87, 0xac, 0x60, 0xc9, 0xfe, 0xf5, 0xda, 0x4e}};

using SHELL_FILE_HANDLE = EFI_FILE_PROTOCOL*;

// The result of a command, the low number of the matching EFI status.
using SHELL_STATUS = UINT32;
inline constexpr SHELL_STATUS SHELL_SUCCESS = 0;
inline constexpr SHELL_STATUS SHELL_LOAD_ERROR = 1;
inline constexpr SHELL_STATUS SHELL_INVALID_PARAMETER = 2;
inline constexpr SHELL_STATUS SHELL_UNSUPPORTED = 3;
inline constexpr SHELL_STATUS SHELL_BAD_BUFFER_SIZE = 4;
inline constexpr SHELL_STATUS SHELL_BUFFER_TOO_SMALL = 5;
inline constexpr SHELL_STATUS SHELL_NOT_READY = 6;
inline constexpr SHELL_STATUS SHELL_DEVICE_ERROR = 7;
inline constexpr SHELL_STATUS SHELL_WRITE_PROTECTED = 8;
inline constexpr SHELL_STATUS SHELL_OUT_OF_RESOURCES = 9;
inline constexpr SHELL_STATUS SHELL_VOLUME_CORRUPTED = 10;
inline constexpr SHELL_STATUS SHELL_VOLUME_FULL = 11;
inline constexpr SHELL_STATUS SHELL_NO_MEDIA = 12;
inline constexpr SHELL_STATUS SHELL_MEDIA_CHANGED = 13;
inline constexpr SHELL_STATUS SHELL_NOT_FOUND = 14;
inline constexpr SHELL_STATUS SHELL_ACCESS_DENIED = 15;
inline constexpr SHELL_STATUS SHELL_TIMEOUT = 18;
inline constexpr SHELL_STATUS SHELL_NOT_STARTED = 19;
inline constexpr SHELL_STATUS SHELL_ALREADY_STARTED = 20;
inline constexpr SHELL_STATUS SHELL_ABORTED = 21;
inline constexpr SHELL_STATUS SHELL_INCOMPATIBLE_VERSION = 25;
inline constexpr SHELL_STATUS SHELL_SECURITY_VIOLATION = 26;
inline constexpr SHELL_STATUS SHELL_NOT_EQUAL = 27;

// One file of a file list. The list head is a record of the same type whose Link heads the list.
struct EFI_SHELL_FILE_INFO {
  EFI_LIST_ENTRY Link;
  EFI_STATUS Status;
  const CHAR16* FullName;
  const CHAR16* FileName;
  SHELL_FILE_HANDLE Handle;
  EFI_FILE_INFO* Info;
};
static_assert(sizeof(EFI_SHELL_FILE_INFO) == 56);
static_assert(offsetof(EFI_SHELL_FILE_INFO, Status) == 16);
static_assert(offsetof(EFI_SHELL_FILE_INFO, Info) == 48);

using EFI_SHELL_DEVICE_NAME_FLAGS = UINT32;
inline constexpr EFI_SHELL_DEVICE_NAME_FLAGS EFI_DEVICE_NAME_USE_COMPONENT_NAME = 0x00000001;
inline constexpr EFI_SHELL_DEVICE_NAME_FLAGS EFI_DEVICE_NAME_USE_DEVICE_PATH = 0x00000002;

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
  EFI_EVENT ExecutionBreak;
  UINT32 MajorVersion;
  UINT32 MinorVersion;
  EFI_STATUS(EFIAPI* RegisterGuidName)(const EFI_GUID* Guid, const CHAR16* GuidName);
  EFI_STATUS(EFIAPI* GetGuidName)(const EFI_GUID* Guid, const CHAR16** GuidName);
  EFI_STATUS(EFIAPI* GetGuidFromName)(const CHAR16* GuidName, EFI_GUID* Guid);
  const CHAR16*(EFIAPI* GetEnvEx)(const CHAR16* Name, UINT32* Attributes);
};
static_assert(offsetof(EFI_SHELL_PROTOCOL, GetFileInfo) == 22 * 8);
static_assert(offsetof(EFI_SHELL_PROTOCOL, ExecutionBreak) == 39 * 8);
static_assert(offsetof(EFI_SHELL_PROTOCOL, MajorVersion) == 40 * 8);
static_assert(offsetof(EFI_SHELL_PROTOCOL, RegisterGuidName) == 41 * 8);
static_assert(sizeof(EFI_SHELL_PROTOCOL) == 45 * 8);
