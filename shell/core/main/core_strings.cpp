// The shell core's string package: the ids and the blob come from shell.strings, generated beside this file.
#include "shell_strings.h"
