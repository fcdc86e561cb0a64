// The script engine: loads a .nsh file into lines and runs them with %0-%9 and variables substituted, labels
// skipped, echo, and the script-control commands moving the current line.
#pragma once

#include "shell/core/shell_core.h"

// How deep scripts may call scripts before the stack would run out; deeper gives EFI_OUT_OF_RESOURCES.
inline constexpr UINTN SHELL_SCRIPT_MAX_DEPTH = 32;

// File may be NULL (the script is opened by Path). CommandLine is the whole line, such as "test.nsh a b".
EFI_STATUS ShellRunScriptFile(const CHAR16* Path, SHELL_FILE_HANDLE File, const CHAR16* CommandLine,
                              EFI_SHELL_PARAMETERS_PROTOCOL* Parameters);
EFI_STATUS ShellRunScriptHandle(SHELL_FILE_HANDLE File, const CHAR16* Path);
