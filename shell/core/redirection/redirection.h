// Redirection of a command's standard streams to files, variables and NUL, by swapping the parameters'
// handles and the system table's consoles for the command's run.
#pragma once

#include "shell/core/shell_core.h"

struct SAVED_CONSOLE_POINTERS {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_HANDLE StandardErrorHandle;
};

// Line is cut in place at the first operator.
EFI_STATUS ShellSetupRedirection(EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, CHAR16* Line, SHELL_FILE_HANDLE* SavedStdIn,
                                 SHELL_FILE_HANDLE* SavedStdOut, SHELL_FILE_HANDLE* SavedStdErr,
                                 SAVED_CONSOLE_POINTERS* SavedConsole);
EFI_STATUS ShellRestoreRedirection(EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, SHELL_FILE_HANDLE* SavedStdIn,
                                   SHELL_FILE_HANDLE* SavedStdOut, SHELL_FILE_HANDLE* SavedStdErr,
                                   SAVED_CONSOLE_POINTERS* SavedConsole);
void ShellUpdateSystemTableCrc(EFI_SYSTEM_TABLE* SystemTable);
// EFI_SUCCESS when the file begins with FF FE, EFI_BUFFER_TOO_SMALL when not.
EFI_STATUS ShellFileHasUnicodeTag(const CHAR16* FileName);
void ShellBlankQuotedText(CHAR16* Text);
// Both cut Text in place; NULL for an empty name.
CHAR16* ShellGetRedirTargetName(CHAR16* Text);
CHAR16* ShellGetRedirVarName(CHAR16* Text);
void ShellSkipUnicodeTag(SHELL_FILE_HANDLE* File);
EFI_STATUS ShellWriteUnicodeTag(SHELL_FILE_HANDLE File);
