// The shell's own parameters protocol, and the one way a line becomes arguments (blanks, quotes, '^').
#pragma once

#include "shell/core/dispatch/dispatch.h"

// Never NULL: no hit gives Text's terminator. An Escape of 0 means no escape character.
CHAR16* ShellFindFirstUnescapedChar(CHAR16* Text, const CHAR16* Set, CHAR16 Escape);
// The blank after the argument at Text, or its terminator; NULL when a quote is not closed.
CHAR16* ShellFindParamEnd(CHAR16* Text);
EFI_STATUS ShellGetNextParam(CHAR16** Walker, CHAR16** Argument, UINTN BufferSize, BOOLEAN RemoveQuotes);
// *Argv is a pool array of Argc pool strings.
EFI_STATUS ShellSplitCommandLine(const CHAR16* Line, BOOLEAN RemoveQuotes, CHAR16*** Argv, UINTN* Argc);
EFI_STATUS ShellParamsInstall(EFI_SHELL_PARAMETERS_PROTOCOL** Instance, BOOLEAN* RootShell);
EFI_STATUS ShellParamsUninstall(EFI_SHELL_PARAMETERS_PROTOCOL* Instance);
// Saves the old vector in *SavedArgv/*SavedArgc when given, else frees it.
EFI_STATUS ShellParamsSwapArgv(EFI_SHELL_PARAMETERS_PROTOCOL* Instance, const CHAR16* NewLine, SHELL_COMMAND_TYPE Kind,
                               CHAR16*** SavedArgv, UINTN* SavedArgc);
void ShellParamsRestoreArgv(EFI_SHELL_PARAMETERS_PROTOCOL* Instance, CHAR16*** SavedArgv, UINTN* SavedArgc);
