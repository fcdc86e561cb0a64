// The network-1 profile: ping and ifconfig, and their string package.
#pragma once

#include "shell/core/command-frame/command_frame.h"
#include "shell/core/registry/command_registry.h"

inline constexpr EFI_GUID NETWORK1_HII_PACKAGE_LIST_GUID = {
    0x373aad50, 0x4e8e, 0x4141, {0xb2, 0x4b, 0x37, 0xe6, 0x6c, 0x32, 0x28, 0xd9}};

// Set by the constructor; NULL while the profile is not registered.
extern EFI_HII_HANDLE Network1HiiHandle;
extern const SHELL_PROFILE NETWORK1;

EFI_STATUS EFIAPI Network1ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI Network1ProfileUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
const CHAR16* Network1GetManFileName();

SHELL_STATUS EFIAPI CmdPing(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdIfconfig(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
