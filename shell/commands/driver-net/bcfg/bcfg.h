// bcfg: lists, adds, removes and moves boot and driver options, sets their optional data, and makes hot keys.
#pragma once

#include "shell/shell_status.h"
#include "uefi/device-path/device_path.h"
#include "uefi/hii/hii_package.h"
#include "uefi/system_table.h"

inline constexpr EFI_GUID BCFG_HII_PACKAGE_LIST_GUID = {
    0x5f5f605d, 0x1583, 0x4a2d, {0xa6, 0xb2, 0xeb, 0x12, 0xda, 0xb4, 0xa2, 0xb6}};

enum BCFG_TARGET : UINT32 { BcfgTargetBoot = 0, BcfgTargetDriver = 1, BcfgTargetNone = 2 };
enum BCFG_OPERATION_KIND : UINT32 {
  BcfgOpDump = 0,
  BcfgOpAdd = 1,
  BcfgOpAddp = 2,
  BcfgOpAddh = 3,
  BcfgOpRm = 4,
  BcfgOpMv = 5,
  BcfgOpOpt = 6,
  BcfgOpNone = 7,
};

// The parsed request; the handler owns FileText, DescText and OrderCopy, the package owns OptText.
struct BCFG_OPERATION {
  BCFG_TARGET TargetList;
  BCFG_OPERATION_KIND Operation;
  UINT16 Position;
  UINT16 DestPosition;
  UINT64 HandleNumber;
  CHAR16* FileText;
  CHAR16* DescText;
  UINT16* OrderCopy;
  const CHAR16* OptText;
};

// Set while the command is registered.
extern EFI_HII_HANDLE BcfgHiiHandle;

EFI_STATUS BcfgRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable, const CHAR16* ProfileName);
EFI_STATUS BcfgUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
const CHAR16* BcfgGetManFileName();
SHELL_STATUS EFIAPI CmdBcfg(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
void BcfgOperationInit(BCFG_OPERATION* Operation);

SHELL_STATUS BcfgDumpOptions(const CHAR16* Prefix, UINTN Count, const UINT16* Order, BOOLEAN Verbose);
SHELL_STATUS BcfgAddOption(UINTN Position, const CHAR16* FileName, const CHAR16* Description, const UINT16* Order,
                           UINTN Count, BCFG_TARGET Target, BOOLEAN UseHandle, UINTN HandleIndex);
SHELL_STATUS BcfgRemoveOption(BCFG_TARGET Target, const UINT16* Order, UINTN Count, UINT16 Position);
SHELL_STATUS BcfgMoveOption(BCFG_TARGET Target, const UINT16* Order, UINTN Count, UINT16 Source, UINT16 Destination);
EFI_STATUS BcfgGetImageFilePath(EFI_HANDLE ImageHandle, EFI_DEVICE_PATH_PROTOCOL** Path);

SHELL_STATUS BcfgSetOption(const CHAR16* Text, const UINT16* Order, UINTN Count, BCFG_TARGET Target);
EFI_STATUS BcfgSetOptionalData(UINT16 Number, UINTN DataSize, const void* Data, BCFG_TARGET Target);
EFI_STATUS BcfgGetOptionCrc(UINT32* Crc, UINT16 BootOption);

// Shared by the files of the command.
inline constexpr UINT32 BCFG_VARIABLE_ATTRIBUTES = 7;  // non-volatile, boot services, runtime
void BcfgOptionName(CHAR16* Buffer, UINTN BufferSize, BCFG_TARGET Target, UINT16 Number);
const CHAR16* BcfgOrderName(BCFG_TARGET Target);
// A load option's variable read whole into pool; EFI_NOT_FOUND and the other read failures as GetVariable.
EFI_STATUS BcfgReadVariable(const CHAR16* Name, UINT8** Data, UINTN* Size);
