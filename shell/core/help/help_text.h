// The help-text parser: finds a command's manual page in its registered help text or in a ".man" file and
// collects the sections that the caller asks for.
#pragma once

#include "shell/shell_protocol.h"

// The shell protocol's GetHelpText. *HelpText is a new pool string of the chosen lines, each ending in CR LF.
EFI_STATUS EFIAPI ShellProtoGetHelpText(const CHAR16* Command, const CHAR16* Sections, CHAR16** HelpText);
EFI_STATUS ShellManGetHelp(const CHAR16* ManFileName, const CHAR16* Command, const CHAR16* Sections, CHAR16** HelpText);
// A new pool copy that ends in ".man"; NULL for NULL.
CHAR16* ShellManAddExtension(const CHAR16* Name);
EFI_STATUS ShellManOpenFile(const CHAR16* Name, SHELL_FILE_HANDLE* Handle);

// The in-memory page: *Text moves to the line after the title.
EFI_STATUS ShellManFindTitleInText(const CHAR16** Text, const CHAR16* Command);
// HelpText and Size (its capacity in bytes) grow as lines are taken.
EFI_STATUS ShellManFindSectionsInText(const CHAR16* Text, const CHAR16* Sections, CHAR16** HelpText, UINTN* Size);

// The page in a file, read line by line. *Ascii tells how the file is encoded.
EFI_STATUS ShellManFindTitleInFile(SHELL_FILE_HANDLE Handle, const CHAR16* Command, BOOLEAN* Ascii);
enum SHELL_MAN_TITLE_MATCH { SHELL_MAN_NO_TITLE, SHELL_MAN_OTHER_TITLE, SHELL_MAN_TITLE_MATCHES };
SHELL_MAN_TITLE_MATCH ShellManMatchTitleLine(const CHAR16* Line, const CHAR16* BaseName);
EFI_STATUS ShellManFindSectionsInFile(SHELL_FILE_HANDLE Handle, const CHAR16* Sections, CHAR16** HelpText, UINTN* Size,
                                      BOOLEAN Ascii);
