// The driver-1 profile: connect, devices, openinfo, disconnect, reconnect, unload, drvdiag, dh, drivers, devtree
// and drvcfg, their string package, and the connect routines that reconnect shares.
#pragma once

#include "shell/core/command-frame/command_frame.h"
#include "shell/core/registry/command_registry.h"
#include "uefi/device-path/device_path.h"

inline constexpr EFI_GUID DRIVER1_HII_PACKAGE_LIST_GUID = {
    0x0af0b742, 0x63ec, 0x45bd, {0x8d, 0xb6, 0x71, 0xad, 0x7f, 0x2f, 0xe8, 0xe8}};

// Set by the constructor; NULL while the profile is not registered.
extern EFI_HII_HANDLE Driver1HiiHandle;
extern const SHELL_PROFILE DRIVER1;
// TRUE while reconnect runs: connect then takes one more handle.
extern BOOLEAN ReconnectActive;

EFI_STATUS EFIAPI Driver1ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI Driver1ProfileUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
const CHAR16* Driver1GetManFileName();

SHELL_STATUS EFIAPI CmdConnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdDevices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdOpeninfo(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdDisconnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdReconnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdUnload(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdDrvdiag(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdDh(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdDrivers(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdDevtree(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdDrvcfg(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Connecting.
EFI_STATUS ConnectHandles(EFI_HANDLE Controller, EFI_HANDLE Driver, BOOLEAN Recursive, BOOLEAN Output,
                          BOOLEAN AlwaysOutput);
EFI_STATUS ConnectFromHandlePair(EFI_HANDLE Handle1, EFI_HANDLE Handle2, BOOLEAN Recursive, BOOLEAN Output);
EFI_STATUS ConnectConsoleVariables(const CHAR16* Name);
EFI_STATUS ConnectAlongDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path);
EFI_STATUS ConnectAllRootBridges();

// Shared by the commands of the profile.
// The command's SHELL_STATUS for a driver-model call's final status.
SHELL_STATUS Driver1StatusFromEfi(EFI_STATUS Status);
// TRUE when Handle carries Protocol (a test open by the shell's image).
BOOLEAN Driver1HasProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol);
// A handle typed as its hexadecimal index; FALSE when the word is no number. *Handle is NULL for an index that
// names no handle.
BOOLEAN Driver1ReadHandle(const CHAR16* Word, EFI_HANDLE* Handle);
// An ASCII pool copy of a "-l" value, or NULL.
CHAR8* Driver1AsciiCopy(const CHAR16* Text);
// The count of handles related to Driver and/or Controller by Mask.
UINT64 Driver1RelationCount(EFI_HANDLE Driver, EFI_HANDLE Controller, UINT64 Mask);
