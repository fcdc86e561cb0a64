// The level-2 profile: files, mappings, variables, date and time. Its constructor and destructor, its frame
// settings, the routines that several of its commands share, and the halves of cp and rm that mv reuses.
#pragma once

#include "shell/core/command-frame/command_frame.h"
#include "uefi/system_table.h"

// The profile's string package; set by the constructor.
extern EFI_HII_HANDLE Level2HiiHandle;
extern const SHELL_PROFILE LEVEL2;

EFI_STATUS EFIAPI Level2ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI Level2ProfileUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
const CHAR16* Level2GetManFileName();

// A new pool string: Path made full (the current directory in front of a relative one, the current volume's
// root in front of one that starts with '\'), cleaned, trailing '*' removed. NULL without a current directory
// where one is needed, or without memory.
CHAR16* Level2MakeFullPath(const CHAR16* Path);
// Success when every ancestor of Path opens.
EFI_STATUS Level2CheckParentPath(const CHAR16* Path);
// The first of Count characters of First that differs from Second ('a'-'z' folded), or NULL.
const CHAR16* Level2CompareNoCaseN(const CHAR16* First, const CHAR16* Second, UINTN Count);
// A new pool copy without double quotes; of two quotes in a row one stays.
EFI_STATUS Level2CopyWithoutQuotes(const CHAR16* Source, CHAR16** Copy);

// The console's cursor row: a message printed at column 0 of it starts its line afresh.
INT32 Level2CursorRow();

// The handlers.
SHELL_STATUS EFIAPI CmdAttrib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdCd(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdCp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdLoad(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdMap(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdMkdir(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdMv(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdParse(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdReset(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdSet(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdLs(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdRm(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdVol(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdDate(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdTime(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdTimezone(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The syntax of date and time texts: an optional '-' (when allowed), then a digit, then only digits and
// Separator, with MinSeparators to MaxSeparators separators.
BOOLEAN DateTimeCheckFormat(const CHAR16* Text, CHAR16 Separator, UINTN MinSeparators, UINTN MaxSeparators,
                            BOOLEAN AllowLeadingMinus);

// One field of a standard-format line: column 1 is the table name, column n the n-th field, unquoted and
// unescaped. A new pool string, or NULL when the line has fewer columns (or memory ran out: *OutOfMemory).
CHAR16* ParseLineField(const CHAR16* Line, UINT64 Column, BOOLEAN* OutOfMemory);
