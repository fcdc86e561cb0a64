// Disk I/O over block I/O: byte-addressed reads and writes, the unaligned ends through a bounce buffer; the
// driver installs it on every block I/O handle. Disk I/O 2 answers at once and then signals the token.
#pragma once

#include "uefi/storage/block_io.h"
#include "uefi/storage/disk_io.h"
#include "uefi/system_table.h"

struct DISK_IO_INSTANCE {
  UINT64 Signature;
  EFI_DISK_IO_PROTOCOL DiskIo;
  EFI_DISK_IO2_PROTOCOL DiskIo2;
  EFI_BLOCK_IO_PROTOCOL* BlockIo;
};

void DiskIoInstanceInit(DISK_IO_INSTANCE* Instance, EFI_BLOCK_IO_PROTOCOL* BlockIo);
EFI_STATUS DiskIoDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS DiskIoDriverUninstall();
