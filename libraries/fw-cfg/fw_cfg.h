// The host's firmware-configuration device (fw_cfg): numbered items and a directory of named files, read through
// the selector port 0x510 and the data port 0x511. Reads only; the DMA interface is not used. Boot-services
// context, one caller at a time: the device has one current item and read position for the whole machine, so a
// select and its reads must not interleave with another's.
//
//   UINT32 Item;
//   UINTN Size;
//   if (FwCfgLookupFile("bootorder", &Item, &Size) == EFI_SUCCESS) {
//     FwCfgSelect(Item);
//     FwCfgRead(Size, Buffer);
//   }
#pragma once

#include "uefi/system_table.h"

constexpr UINT16 FW_CFG_SELECTOR_PORT = 0x510;
constexpr UINT16 FW_CFG_DATA_PORT = 0x511;

// Item numbers.
// An item number: 16 bits, passed as 32 and cut to 16 on select.
using FW_CFG_ITEM = UINT32;
constexpr FW_CFG_ITEM FW_CFG_ITEM_SIGNATURE = 0x00;
constexpr FW_CFG_ITEM FW_CFG_ITEM_INTERFACE_ID = 0x01;
constexpr FW_CFG_ITEM FW_CFG_ITEM_KERNEL_SIZE = 0x08;
constexpr FW_CFG_ITEM FW_CFG_ITEM_INITRD_SIZE = 0x0B;
constexpr FW_CFG_ITEM FW_CFG_ITEM_BOOT_MENU = 0x0E;
constexpr FW_CFG_ITEM FW_CFG_ITEM_KERNEL_DATA = 0x11;
constexpr FW_CFG_ITEM FW_CFG_ITEM_INITRD_DATA = 0x12;
constexpr FW_CFG_ITEM FW_CFG_ITEM_CMDLINE_SIZE = 0x14;
constexpr FW_CFG_ITEM FW_CFG_ITEM_CMDLINE_DATA = 0x15;
constexpr FW_CFG_ITEM FW_CFG_ITEM_SETUP_SIZE = 0x17;
constexpr FW_CFG_ITEM FW_CFG_ITEM_SETUP_DATA = 0x18;
constexpr FW_CFG_ITEM FW_CFG_ITEM_FILE_DIR = 0x19;

// "QEMU" read in order, as a little-endian u32.
constexpr UINT32 FW_CFG_SIGNATURE = 0x554D4551;

// One entry of the file directory; its numbers are big-endian on the wire.
struct FW_CFG_FILE {
  UINT32 Size;
  UINT16 Select;
  UINT16 Reserved;
  CHAR8 Name[56];
};
static_assert(sizeof(FW_CFG_FILE) == 64);

// Library constructor: decides once whether the device is there. Always succeeds.
EFI_STATUS EFIAPI FwCfgProbe(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
BOOLEAN FwCfgIsAvailable();

// Selects an item (its low 16 bits) and rewinds the host's read position to its start; done even without the
// device.
void FwCfgSelect(FW_CFG_ITEM Item);
// The next Size bytes of the selected item; zeros without the device, and then no port is touched.
void FwCfgRead(UINTN Size, void* Buffer);
// Little-endian values of the selected item; 0 without the device.
UINT16 FwCfgReadU16();
UINT32 FwCfgReadU32();
UINT64 FwCfgReadU64();

// The item and size of the first directory entry named Name. EFI_UNSUPPORTED without the device,
// EFI_NOT_FOUND when no entry has the name; the outputs are untouched then.
EFI_STATUS FwCfgLookupFile(const CHAR8* Name, UINT32* Item, UINTN* Size);
// TRUE when the host enables the S3 sleep state in "etc/system-states".
BOOLEAN FwCfgS3Supported();

// Internal: the availability flag, and the port read without it.
extern BOOLEAN FwCfgAvailableFlag;
void FwCfgReadFifo(UINTN Size, void* Buffer);
