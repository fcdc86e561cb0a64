// EFI_FILE_PROTOCOL wrappers that test their arguments first: information, data, position, size, directory
// walks and the full path of an open handle. The firmware's statuses pass through unchanged.
#pragma once

#include "uefi/storage/simple_file_system.h"

// Directory entries are read into a buffer of this size: an EFI_FILE_INFO with room for 261 name characters.
inline constexpr UINTN FILE_HANDLE_DIR_ENTRY_SIZE = 602;

// A pool EFI_FILE_INFO, or NULL.
EFI_FILE_INFO* FileHandleQueryInfo(EFI_FILE_PROTOCOL* File);
EFI_STATUS FileHandleApplyInfo(EFI_FILE_PROTOCOL* File, const EFI_FILE_INFO* Info);
EFI_STATUS FileHandleReadData(EFI_FILE_PROTOCOL* File, UINTN* Size, void* Buffer);
EFI_STATUS FileHandleWriteData(EFI_FILE_PROTOCOL* File, UINTN* Size, const void* Buffer);
EFI_STATUS FileHandleCloseChecked(EFI_FILE_PROTOCOL* File);
// Delete also closes the handle.
EFI_STATUS FileHandleDeleteChecked(EFI_FILE_PROTOCOL* File);
EFI_STATUS FileHandleSeek(EFI_FILE_PROTOCOL* File, UINT64 Position);
EFI_STATUS FileHandleTell(EFI_FILE_PROTOCOL* File, UINT64* Position);
EFI_STATUS FileHandleFlushChecked(EFI_FILE_PROTOCOL* File);
// EFI_DEVICE_ERROR when the information cannot be read.
EFI_STATUS FileHandleQuerySize(EFI_FILE_PROTOCOL* File, UINT64* Size);
EFI_STATUS FileHandleApplySize(EFI_FILE_PROTOCOL* File, UINT64 Size);
// EFI_SUCCESS for a directory, EFI_NOT_FOUND for anything else, EFI_INVALID_PARAMETER when it cannot be told.
EFI_STATUS FileHandleIsDir(EFI_FILE_PROTOCOL* File);

// Directory walk: DirFirst allocates the entry buffer and reads the first entry (EFI_NOT_FOUND for an empty
// directory, with *Buffer NULL); DirNext reads the following ones into it and, at the end, frees it and sets
// *NoFile. After a read error of DirNext the caller frees the buffer.
EFI_STATUS FileHandleDirFirst(EFI_FILE_PROTOCOL* Dir, EFI_FILE_INFO** Buffer);
EFI_STATUS FileHandleDirNext(EFI_FILE_PROTOCOL* Dir, EFI_FILE_INFO* Buffer, BOOLEAN* NoFile);

// The handle's name from its volume's root: "\" for the root, "\efi\" for a directory, "\efi\boot.nsi" for a
// file. The caller frees *FullName.
EFI_STATUS FileHandleFullPath(EFI_FILE_PROTOCOL* File, CHAR16** FullName);
