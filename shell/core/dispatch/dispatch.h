// Running one command line: preparation (aliases, variables, the help switch), pipes, the choice between an
// internal command, a script, an image and a drive change, and "lasterror".
#pragma once

#include "shell/core/shell_core.h"

enum SHELL_COMMAND_TYPE : UINT32 {
  SHELL_COMMAND_INTERNAL = 0,
  SHELL_COMMAND_SCRIPT = 1,
  SHELL_COMMAND_IMAGE = 2,
  SHELL_COMMAND_DRIVE_CHANGE = 3,
  SHELL_COMMAND_NONE = 4,
};

// One "for" variable, created and owned by the for command; the running script holds their list.
struct SCRIPT_VAR_SUBST {
  LIST_LINK Link;
  CHAR16* Value;
  CHAR16* Key;  // the text to replace, such as "%a"
};

// Line is the caller's; CommandStatus (or NULL) receives an internal command's or an image's status.
EFI_STATUS ShellRunCommand(const CHAR16* Line);
EFI_STATUS ShellRunCommandLine(const CHAR16* Line, UINT64* CommandStatus);
SHELL_COMMAND_TYPE ShellGetCommandType(const CHAR16* Word);
BOOLEAN ShellHasPipe(const CHAR16* Line);
// The first '|' that is neither escaped nor quoted (a quote never closed quotes nothing), or NULL.
CHAR16* ShellFindPipe(CHAR16* Line);
EFI_STATUS ShellRunPipedLine(CHAR16* Line);
EFI_STATUS ShellVerifyPipeParts(CHAR16* Line);
EFI_STATUS ShellVerifyPipePart(CHAR16* Part);
EFI_STATUS ShellRunPipe(CHAR16* Line, SHELL_FILE_HANDLE Input);
EFI_STATUS ShellChangeDrive(const CHAR16* Word);
EFI_STATUS ShellSetLastError(UINT32 Code);
EFI_STATUS ShellRunWithRedirection(SHELL_COMMAND_TYPE Type, CHAR16* Line, CHAR16* FirstWord,
                                   EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, UINT64* CommandStatus);
EFI_STATUS ShellRunCommandByType(SHELL_COMMAND_TYPE Type, CHAR16* Line, CHAR16* FirstWord,
                                 EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, UINT64* CommandStatus);
EFI_STATUS ShellRunInternalCommand(CHAR16* Line, CHAR16* FirstWord, EFI_SHELL_PARAMETERS_PROTOCOL* Parameters,
                                   UINT64* CommandStatus);
BOOLEAN ShellStrEqualNoCase(const CHAR16* First, const CHAR16* Second);
BOOLEAN ShellIsScriptOnlyKeyword(const CHAR16* Word);

// Preparation. A function that takes CHAR16** may free the pool line and hand back a new one.
EFI_STATUS ShellPrepareCommandLine(CHAR16** Line);
EFI_STATUS ShellTrimBlanks(CHAR16** Line);
// NULL Text gives NULL. With Escaped, an occurrence right after '^' is skipped.
CHAR16* ShellFindUnescaped(CHAR16* Text, const CHAR16* Search, BOOLEAN Escaped);
BOOLEAN ShellIsValidVarRef(const CHAR16* FirstPercent, const CHAR16* SecondPercent);
EFI_STATUS ShellResolveAlias(CHAR16** Word);
EFI_STATUS ShellSubstituteAlias(CHAR16** Line);
// A new pool line, or NULL when memory runs out.
CHAR16* ShellSubstituteVariables(const CHAR16* Line);
EFI_STATUS ShellSubstituteVariablesInPlace(CHAR16** Line);
EFI_STATUS ShellStripUnsetVarRefs(CHAR16* Line);
EFI_STATUS ShellRewriteHelpSwitch(CHAR16** Line);
