// The dynamic command protocol: a command that another image adds to the shell.
#pragma once

#include <stddef.h>

#include "shell/shell_parameters.h"
#include "shell/shell_protocol.h"
#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID = {
    0x3c7200e9, 0x005f, 0x4ea4, {0x87, 0xde, 0xa3, 0xdf, 0xac, 0x8a, 0x27, 0xc3}};

struct EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL {
  const CHAR16* CommandName;
  SHELL_STATUS(EFIAPI* Handler)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* This, EFI_SYSTEM_TABLE* SystemTable,
                                EFI_SHELL_PARAMETERS_PROTOCOL* ShellParameters, EFI_SHELL_PROTOCOL* Shell);
  CHAR16*(EFIAPI* GetHelp)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* This, const CHAR8* Language);
};
static_assert(sizeof(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL) == 24);
