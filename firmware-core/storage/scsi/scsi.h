// The SCSI drivers: the bus driver puts a SCSI I/O child on every target and LUN that a channel's extended
// pass-thru reaches, and the disk driver puts block I/O on those that are disks or CD drives.
#pragma once

#include "uefi/system_table.h"

EFI_STATUS ScsiBusDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS ScsiBusDriverUninstall();
EFI_STATUS ScsiDiskDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS ScsiDiskDriverUninstall();
