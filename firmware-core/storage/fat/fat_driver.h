// The FAT driver: a simple file system on every disk I/O handle that holds a FAT12, FAT16 or FAT32 volume.
#pragma once

#include "uefi/system_table.h"

EFI_STATUS FatDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS FatDriverUninstall();
