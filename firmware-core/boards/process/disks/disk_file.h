// The process board's disks: each image file given becomes a virtio-like disk with block I/O, its media size
// taken from the file and read-only when the file is; a folder becomes a FAT image built at start with mtools.
#pragma once

#include "uefi/storage/block_io.h"
#include "uefi/system_table.h"

constexpr UINTN PROCESS_MAX_DISKS = 8;
constexpr UINT32 PROCESS_DISK_BLOCK_SIZE = 512;
// The first disk sits at PciRoot(0x0)/Pci(0x4,0x0), the next at Pci(0x5,0x0), and so on.
constexpr UINT8 PROCESS_DISK_FIRST_PCI_DEVICE = 4;

// Adds Path as the next disk. A folder is copied into a FAT image in ScratchFolder first. Fails, with a line on
// standard error, when the file cannot be opened or the image cannot be made.
EFI_STATUS ProcessDiskAdd(const char* Path, const char* ScratchFolder);
// Installs every disk added so far: one handle each, with its device path and block I/O. It suits
// ProcessDeviceAdd.
EFI_STATUS ProcessDisksInstall(EFI_SYSTEM_TABLE* SystemTable);
// Closes the files and forgets the disks.
void ProcessDisksReset();

// The block I/O of disk Index, for tests; NULL when there is none.
EFI_BLOCK_IO_PROTOCOL* ProcessDiskBlockIo(UINTN Index);
