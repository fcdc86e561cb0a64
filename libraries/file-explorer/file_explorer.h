// What a file picker of the setup pages walks volumes with: a volume's root and its label, and string copies.
#pragma once

#include "uefi/storage/simple_file_system.h"

// The root directory of the simple file system on VolumeHandle, or NULL.
EFI_FILE_PROTOCOL* FileExpOpenRoot(EFI_HANDLE VolumeHandle);
// Pool volume-label information of File's file system, or NULL. The caller frees it.
EFI_FILE_SYSTEM_VOLUME_LABEL* FileExpVolumeLabel(EFI_FILE_PROTOCOL* File);
// A pool copy of String, or NULL.
CHAR16* FileExpStrDup(const CHAR16* String);
