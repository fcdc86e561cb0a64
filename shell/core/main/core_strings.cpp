// The shell core's string package: the ids and the blob come from shell.strings, generated beside this file.
#include "shell_strings.h"

// Other parts of the core print some of these by their documented numbers.
static_assert(STR_SHELL_PROMPT == 2 && STR_SHELL_ENTER_TO_CONTINUE == 6 && STR_SHELL_ENTER_OR_QUIT == 7);
static_assert(STR_SHELL_NOT_RECOGNIZED == 8 && STR_SHELL_REDIRECT_FAILED == 13 &&
              STR_SHELL_REDUNDANT_REDIRECTION == 14);
static_assert(STR_SHELL_NO_INPUT_EX == 18);
