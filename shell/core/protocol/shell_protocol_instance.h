// The shell's EFI_SHELL_PROTOCOL: files and roots, mappings and path conversion, environment, aliases, the
// current directory and break, execution of images and nested shells, and file lists with wildcards.
#pragma once

#include "shell/core/shell_core.h"
#include "uefi/console/simple_text.h"

extern EFI_SHELL_PROTOCOL ShellProtocolInstance;

// The message of the shell core's string package that the break-key monitor prints, by its documented number.
inline constexpr EFI_STRING_ID SHELL_CORE_STR_NO_INPUT_EX = 18;

// Installation; Uninstall also unregisters the eight key notifications.
EFI_STATUS ShellProtoInstall(EFI_SHELL_PROTOCOL** Out);
EFI_STATUS ShellProtoUninstall(EFI_SHELL_PROTOCOL* Instance);

// Files and roots.
EFI_STATUS EFIAPI ShellProtoOpenFileByName(const CHAR16* FileName, SHELL_FILE_HANDLE* FileHandle, UINT64 OpenMode);
EFI_STATUS EFIAPI ShellProtoCreateFile(const CHAR16* FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE* FileHandle);
EFI_STATUS EFIAPI ShellProtoDeleteFileByName(const CHAR16* FileName);
EFI_STATUS EFIAPI ShellProtoCloseFile(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI ShellProtoOpenRoot(EFI_DEVICE_PATH_PROTOCOL* DevicePath, SHELL_FILE_HANDLE* FileHandle);
EFI_STATUS EFIAPI ShellProtoOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE* FileHandle);
EFI_STATUS ShellFileOpenByDevPath(EFI_DEVICE_PATH_PROTOCOL* DevicePath, SHELL_FILE_HANDLE* FileHandle, UINT64 OpenMode,
                                  UINT64 Attributes);

// Mappings, path conversion and device names.
EFI_STATUS EFIAPI ShellProtoSetMap(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR16* Mapping);
const EFI_DEVICE_PATH_PROTOCOL* EFIAPI ShellProtoGetDevicePathFromMap(const CHAR16* Mapping);
const CHAR16* EFIAPI ShellProtoGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL** DevicePath);
EFI_DEVICE_PATH_PROTOCOL* EFIAPI ShellProtoGetDevicePathFromFilePath(const CHAR16* Path);
CHAR16* EFIAPI ShellProtoGetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path);
EFI_STATUS EFIAPI ShellProtoGetDeviceName(EFI_HANDLE DeviceHandle, UINT32 Flags, CHAR8* Language,
                                          CHAR16** BestDeviceName);
BOOLEAN ShellDevicePathHasSimpleFs(const EFI_DEVICE_PATH_PROTOCOL* Path);
BOOLEAN ShellDevicePathHasBlockIo(const EFI_DEVICE_PATH_PROTOCOL* Path);

// Environment, aliases, the current directory, page break and break. Returned strings are the shell's, kept
// until the running line ends (ShellKeepForFree).
const CHAR16* EFIAPI ShellProtoGetEnv(const CHAR16* Name);
const CHAR16* EFIAPI ShellProtoGetEnvEx(const CHAR16* Name, UINT32* Attributes);
EFI_STATUS EFIAPI ShellProtoSetEnv(const CHAR16* Name, const CHAR16* Value, BOOLEAN Volatile);
// No name checks; for the shell's own variables ("cwd", "lasterror", "profiles" ...).
EFI_STATUS ShellEnvSetWorker(const CHAR16* Name, const CHAR16* Value, BOOLEAN Volatile);
const CHAR16* EFIAPI ShellProtoGetAlias(const CHAR16* Alias, BOOLEAN* Volatile);
EFI_STATUS EFIAPI ShellProtoSetAlias(const CHAR16* Command, const CHAR16* Alias, BOOLEAN Replace, BOOLEAN Volatile);
EFI_STATUS ShellSetAliasWorker(const CHAR16* Command, const CHAR16* Alias, BOOLEAN Volatile);
// A new pool list of alias names, each followed by ';'.
CHAR16* ShellAliasListAll();
CHAR16* ShellLowerCaseInPlace(CHAR16* Text);
const CHAR16* EFIAPI ShellProtoGetCurDir(const CHAR16* FileSystemMapping);
EFI_STATUS EFIAPI ShellProtoSetCurDir(const CHAR16* FileSystem, const CHAR16* Dir);
void EFIAPI ShellProtoEnablePageBreak();
void EFIAPI ShellProtoDisablePageBreak();
BOOLEAN EFIAPI ShellProtoGetPageBreak();
BOOLEAN EFIAPI ShellProtoBatchIsActive();
BOOLEAN EFIAPI ShellProtoIsRootShell();
EFI_STATUS EFIAPI ShellProtoRegisterGuidName(const EFI_GUID* Guid, const CHAR16* GuidName);
EFI_STATUS EFIAPI ShellProtoGetGuidName(const EFI_GUID* Guid, const CHAR16** GuidName);
EFI_STATUS EFIAPI ShellProtoGetGuidFromName(const CHAR16* GuidName, EFI_GUID* Guid);
EFI_STATUS ShellRegisterBreakKeys();
EFI_STATUS EFIAPI ShellBreakKeyNotify(EFI_KEY_DATA* KeyData);

// Execution of images and nested shells.
EFI_STATUS EFIAPI ShellProtoExecute(EFI_HANDLE* ParentImageHandle, CHAR16* CommandLine, CHAR16** Environment,
                                    EFI_STATUS* StatusCode);
EFI_STATUS ShellRunImage(EFI_HANDLE* ParentImageHandle, const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                         const CHAR16* CommandLine, CHAR16** Environment, EFI_STATUS* StartImageStatus);

// File lists and wildcard search.
EFI_STATUS EFIAPI ShellProtoFindFiles(const CHAR16* FilePattern, EFI_SHELL_FILE_INFO** FileList);
EFI_STATUS EFIAPI ShellProtoFindFilesInDir(SHELL_FILE_HANDLE DirHandle, EFI_SHELL_FILE_INFO** FileList);
EFI_STATUS EFIAPI ShellProtoOpenFileList(CHAR16* Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO** FileList);
EFI_STATUS EFIAPI ShellProtoFreeFileList(EFI_SHELL_FILE_INFO** FileList);
EFI_STATUS EFIAPI ShellProtoRemoveDupInFileList(EFI_SHELL_FILE_INFO** FileList);
