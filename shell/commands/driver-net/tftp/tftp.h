// The tftp command library: its profile, its string package and the one command.
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID TFTP_HII_PACKAGE_LIST_GUID = {
    0x0874698a, 0xfeef, 0x4573, {0x8c, 0x12, 0xce, 0xc4, 0x39, 0x0e, 0x60, 0x59}};

EFI_STATUS EFIAPI TftpProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI TftpProfileUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
