// The partition driver: a child handle with block I/O, a device path ending in HD() or CDROM(), and partition
// information for every partition of a GPT (the backup when the primary is damaged), an MBR with its extended
// chain, or an El Torito boot catalog.
#pragma once

#include "uefi/device-path/device_path.h"
#include "uefi/storage/block_io.h"
#include "uefi/storage/disk_io.h"
#include "uefi/storage/partition.h"
#include "uefi/system_table.h"

// One partition found by a scheme, in blocks of the disk.
struct PARTITION_FOUND {
  EFI_LBA Start;
  EFI_LBA End;  // inclusive
  union {
    HARDDRIVE_DEVICE_PATH HardDrive;
    CDROM_DEVICE_PATH CdRom;
  } Node;
  EFI_PARTITION_INFO_PROTOCOL Info;
  bool System;
};

// Receives each partition found; its failure ends the walk.
struct PARTITION_SINK {
  EFI_STATUS (*Add)(PARTITION_SINK* Sink, const PARTITION_FOUND& Found);
};

// Each scheme answers EFI_NOT_FOUND when the disk holds none of its tables, EFI_SUCCESS after adding its
// partitions (none, when every entry was refused).
EFI_STATUS PartitionFindGpt(EFI_BLOCK_IO_PROTOCOL* BlockIo, EFI_DISK_IO_PROTOCOL* DiskIo, PARTITION_SINK* Sink);
EFI_STATUS PartitionFindMbr(EFI_BLOCK_IO_PROTOCOL* BlockIo, EFI_DISK_IO_PROTOCOL* DiskIo, PARTITION_SINK* Sink);
EFI_STATUS PartitionFindElTorito(EFI_BLOCK_IO_PROTOCOL* BlockIo, EFI_DISK_IO_PROTOCOL* DiskIo, PARTITION_SINK* Sink);

EFI_STATUS PartitionDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS PartitionDriverUninstall();
