// S3 save state: the boot script that the resume path replays, and the marker that ends the boot-script phase.
#pragma once

#include "uefi/base.h"

struct EFI_S3_SAVE_STATE_PROTOCOL;
inline constexpr EFI_GUID EFI_S3_SAVE_STATE_PROTOCOL_GUID = {
    0xe857caf6, 0xc046, 0x45dc, {0xbe, 0x3f, 0xee, 0x07, 0x65, 0xfb, 0xa8, 0x87}};

using EFI_S3_BOOT_SCRIPT_POSITION = void*;

constexpr UINT16 EFI_BOOT_SCRIPT_IO_WRITE_OPCODE = 0x00;
constexpr UINT16 EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE = 0x01;
constexpr UINT16 EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE = 0x02;
constexpr UINT16 EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE = 0x03;
constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE = 0x04;
constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE = 0x05;
constexpr UINT16 EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE = 0x06;
constexpr UINT16 EFI_BOOT_SCRIPT_STALL_OPCODE = 0x07;
constexpr UINT16 EFI_BOOT_SCRIPT_DISPATCH_OPCODE = 0x08;
constexpr UINT16 EFI_BOOT_SCRIPT_DISPATCH_2_OPCODE = 0x09;
constexpr UINT16 EFI_BOOT_SCRIPT_INFORMATION_OPCODE = 0x0A;
constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG2_WRITE_OPCODE = 0x0B;
constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG2_READ_WRITE_OPCODE = 0x0C;
constexpr UINT16 EFI_BOOT_SCRIPT_IO_POLL_OPCODE = 0x0D;
constexpr UINT16 EFI_BOOT_SCRIPT_MEM_POLL_OPCODE = 0x0E;
constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG_POLL_OPCODE = 0x0F;
constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG2_POLL_OPCODE = 0x10;

enum EFI_BOOT_SCRIPT_WIDTH : UINT32 {
  EfiBootScriptWidthUint8,
  EfiBootScriptWidthUint16,
  EfiBootScriptWidthUint32,
  EfiBootScriptWidthUint64,
  EfiBootScriptWidthFifoUint8,
  EfiBootScriptWidthFifoUint16,
  EfiBootScriptWidthFifoUint32,
  EfiBootScriptWidthFifoUint64,
  EfiBootScriptWidthFillUint8,
  EfiBootScriptWidthFillUint16,
  EfiBootScriptWidthFillUint32,
  EfiBootScriptWidthFillUint64,
  EfiBootScriptWidthMaximum
};

// Write and Insert take the opcode's own arguments after OpCode; INFORMATION takes (UINT32 Size, void* Buffer).
struct EFI_S3_SAVE_STATE_PROTOCOL {
  EFI_STATUS(EFIAPI* Write)(const EFI_S3_SAVE_STATE_PROTOCOL* This, UINTN OpCode, ...);
  EFI_STATUS(EFIAPI* Insert)(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN BeforeOrAfter,
                             EFI_S3_BOOT_SCRIPT_POSITION* Position, UINTN OpCode, ...);
  EFI_STATUS(EFIAPI* Label)(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN BeforeOrAfter, BOOLEAN CreateIfNotFound,
                            EFI_S3_BOOT_SCRIPT_POSITION* Position, const CHAR8* Label);
  EFI_STATUS(EFIAPI* Compare)(const EFI_S3_SAVE_STATE_PROTOCOL* This, EFI_S3_BOOT_SCRIPT_POSITION Position1,
                              EFI_S3_BOOT_SCRIPT_POSITION Position2, UINTN* RelativePosition);
};

// Installed with a NULL interface once the platform has locked what the resume path must not change.
inline constexpr EFI_GUID EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID = {
    0x60ff8964, 0xe906, 0x41d0, {0xaf, 0xed, 0xf2, 0x41, 0xe9, 0x74, 0xe0, 0x8e}};
