// The debug1 profile: its string package, its commands and the small helpers that several of them share.
#pragma once

#include "shell/core/command-frame/command_frame.h"
#include "shell/core/registry/command_registry.h"

inline constexpr EFI_GUID DEBUG1_HII_PACKAGE_LIST_GUID = {
    0x25f200aa, 0xd3cb, 0x470a, {0xbf, 0x51, 0xe7, 0xd1, 0x62, 0xd2, 0x2e, 0x6f}};

// The profile's bit in the shell's profile mask.
inline constexpr UINT32 DEBUG1_PROFILE_BIT = 0x2;

// Set by the constructor; NULL while the profile is not registered.
extern EFI_HII_HANDLE Debug1HiiHandle;
extern const SHELL_PROFILE DEBUG1;

EFI_STATUS EFIAPI Debug1ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI Debug1ProfileUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
const CHAR16* Debug1GetManFileName();

SHELL_STATUS EFIAPI CmdEdit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdHexedit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdSetsize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdComp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdMode(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdMemmap(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdEficompress(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdEfidecompress(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdDmem(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdLoadpcirom(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdMm(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdSetvar(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdSermode(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdDblk(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdDmpstore(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdPci(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdSmbiosview(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Prints DataSize bytes at Data as rows of 16: the offset's low 32 bits, the bytes in hexadecimal and as text.
void Debug1HexDump(UINTN Indent, UINTN Offset, UINTN DataSize, const void* Data);
CHAR16 Debug1UpcaseChar(CHAR16 Char);
// The caller checks that Char is a hexadecimal digit.
UINTN Debug1HexDigitValue(CHAR16 Char);
EFI_STATUS Debug1FindConfigTable(const EFI_GUID* Guid, void** Table);
// Exactly 8-4-4-4-12 hexadecimal digits joined by '-'; anything else is EFI_INVALID_PARAMETER.
EFI_STATUS Debug1ParseGuidText(const CHAR16* Text, EFI_GUID* Guid);
