// The level-3 profile: the interactive commands type (alias cat), touch, ver, alias, cls, echo, pause, getmtc
// and help, and their string package.
#pragma once

#include "shell/core/command-frame/command_frame.h"
#include "shell/core/registry/command_registry.h"

inline constexpr EFI_GUID LEVEL3_HII_PACKAGE_LIST_GUID = {
    0x4344558d, 0x4ef9, 0x4725, {0xb1, 0xe4, 0x33, 0x76, 0xe8, 0xd6, 0x97, 0x4f}};

// Set by the constructor; NULL while the profile is not registered.
extern EFI_HII_HANDLE Level3HiiHandle;
extern const SHELL_PROFILE LEVEL3;

EFI_STATUS EFIAPI Level3ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI Level3ProfileUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
const CHAR16* Level3GetManFileName();

SHELL_STATUS EFIAPI CmdType(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdTouch(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdVer(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdAlias(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdCls(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdEcho(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdPause(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdGetmtc(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdHelp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Prints every alias, a '*' before the volatile ones.
SHELL_STATUS AliasPrintList();

// Prints one open file; with both flags FALSE the encoding follows a byte-order mark at its start.
EFI_STATUS TypeFile(SHELL_FILE_HANDLE File, BOOLEAN Ascii, BOOLEAN Ucs2);
EFI_STATUS TouchSetTimeNow(SHELL_FILE_HANDLE File);
EFI_STATUS TouchRecursive(const CHAR16* Name, SHELL_FILE_HANDLE File, BOOLEAN Recursive);

// Inserts Name into the sorted buffer of NUL-ended names that ends in an empty one; Size is in bytes.
EFI_STATUS HelpInsertSortedName(CHAR16** Buffer, UINTN* Size, const CHAR16* Name);
