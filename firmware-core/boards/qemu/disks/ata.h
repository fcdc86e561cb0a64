// What the AHCI and IDE drivers share: one ATA or ATAPI device behind a port or channel, its block I/O built on
// the controller's one routine that runs a command, and the identify and media steps.
#pragma once

#include "uefi/buses/pci_io.h"
#include "uefi/device-path/device_path.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/storage/block_io.h"

constexpr UINT8 ATA_CMD_READ_SECTORS = 0x20;
constexpr UINT8 ATA_CMD_READ_SECTORS_EXT = 0x24;
constexpr UINT8 ATA_CMD_READ_DMA_EXT = 0x25;
constexpr UINT8 ATA_CMD_WRITE_SECTORS = 0x30;
constexpr UINT8 ATA_CMD_WRITE_SECTORS_EXT = 0x34;
constexpr UINT8 ATA_CMD_WRITE_DMA_EXT = 0x35;
constexpr UINT8 ATA_CMD_PACKET = 0xA0;
constexpr UINT8 ATA_CMD_IDENTIFY_PACKET = 0xA1;
constexpr UINT8 ATA_CMD_READ_DMA = 0xC8;
constexpr UINT8 ATA_CMD_WRITE_DMA = 0xCA;
constexpr UINT8 ATA_CMD_FLUSH_CACHE = 0xE7;
constexpr UINT8 ATA_CMD_FLUSH_CACHE_EXT = 0xEA;
constexpr UINT8 ATA_CMD_IDENTIFY = 0xEC;

constexpr UINT8 ATA_STATUS_ERR = 0x01;
constexpr UINT8 ATA_STATUS_DRQ = 0x08;
constexpr UINT8 ATA_STATUS_DF = 0x20;
constexpr UINT8 ATA_STATUS_DRDY = 0x40;
constexpr UINT8 ATA_STATUS_BSY = 0x80;

constexpr UINT32 ATA_SECTOR_SIZE = 512;
constexpr UINT32 ATAPI_CD_BLOCK_SIZE = 2048;
constexpr UINTN ATAPI_PACKET_SIZE = 12;

// One command as the controller is to run it. A packet command carries its CDB; Bytes of Buffer move in the
// direction Write says (none when Bytes is 0).
struct ATA_REQUEST {
  UINT8 Opcode;
  UINT8 Features;
  UINT64 Lba;
  UINT32 Count;  // sectors; 65536 at most
  const UINT8* Cdb;
  void* Buffer;
  UINTN Bytes;
  bool Write;
};

struct ATA_DEVICE;
using ATA_RUN = EFI_STATUS (*)(ATA_DEVICE* Device, const ATA_REQUEST& Request);

constexpr UINT64 ATA_DEVICE_SIGNATURE = SIGNATURE_64('Q', 'A', 't', 'a', 'D', 'e', 'v', 'i');

// A device that a controller found: the child handle's block I/O, and how the controller reaches it.
struct ATA_DEVICE {
  UINT64 Signature;
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO_MEDIA Media;
  bool Atapi;
  bool Lba48;
  UINT8 ReadOpcode, WriteOpcode;  // chosen by the controller: DMA or PIO, 28 or 48 bits
  UINT32 MaxBlocks;               // per command
  ATA_RUN Run;
  void* Controller;  // the driver's own record of the port or channel
  EFI_HANDLE Handle;
  EFI_DEVICE_PATH_PROTOCOL* Path;  // pool, while the handle exists
};

// Runs IDENTIFY (or IDENTIFY PACKET DEVICE for an ATAPI device) and fills Device's media and block I/O: size,
// sector size and addressing for a disk; a CD's media through AtapiMediaDetect. Device->Run, Atapi and the
// opcodes for both widths must be set; the 28-bit opcodes are used where the disk lacks 48-bit addressing.
struct ATA_OPCODES {
  UINT8 Read28, Write28, Read48, Write48;
};
EFI_STATUS AtaDeviceIdentify(ATA_DEVICE* Device, const ATA_OPCODES& Opcodes);

// Sees whether an ATAPI device has a medium and reads its capacity: 2048-byte blocks, read-only.
EFI_STATUS AtapiMediaDetect(ATA_DEVICE* Device);

// The child's handle: Parent's path with Node appended, block I/O, and the BY_CHILD_CONTROLLER open of the
// controller's PCI I/O. Undone by AtaDeviceUninstall.
EFI_STATUS AtaDeviceInstall(ATA_DEVICE* Device, EFI_HANDLE Controller, EFI_HANDLE DriverHandle,
                            const EFI_DEVICE_PATH_PROTOCOL* ParentPath, const EFI_DEVICE_PATH_PROTOCOL* Node);
EFI_STATUS AtaDeviceUninstall(ATA_DEVICE* Device, EFI_HANDLE Controller, EFI_HANDLE DriverHandle);
// The device behind a child handle's block I/O, or NULL when that handle is not one of ATA_DEVICE.
ATA_DEVICE* AtaDeviceOfHandle(EFI_HANDLE Child, EFI_HANDLE Controller, EFI_HANDLE DriverHandle);

// What the AHCI and IDE bindings share. Supported: Controller's PCI I/O is free and its class code is mass
// storage with SubClass (and Interface, unless it is negative); a remaining path must begin with a messaging
// node of NodeSubType.
EFI_STATUS AtaControllerSupported(EFI_HANDLE Controller, EFI_HANDLE DriverHandle,
                                  const EFI_DEVICE_PATH_PROTOCOL* Remaining, UINT8 NodeSubType, UINT8 SubClass,
                                  INT16 Interface);
// Opens the PCI I/O BY_DRIVER and reads the device path; a failure leaves nothing open.
EFI_STATUS AtaControllerOpen(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, EFI_PCI_IO_PROTOCOL** PciIo,
                             EFI_DEVICE_PATH_PROTOCOL** Path);
void AtaControllerClose(EFI_HANDLE Controller, EFI_HANDLE DriverHandle);
// Stop with children: takes each child away; EFI_DEVICE_ERROR when one stays.
EFI_STATUS AtaChildrenStop(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, UINTN Count, EFI_HANDLE* Children);

// Checks a block I/O request against Media, as every disk driver must before it moves a byte.
EFI_STATUS DiskRequestCheck(const EFI_BLOCK_IO_MEDIA& Media, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                            const void* Buffer);
