// The shell's one state record.
#include "shell/core/shell_core.h"

SHELL_CORE_STATE ShellCore = {.InsertMode = TRUE};
