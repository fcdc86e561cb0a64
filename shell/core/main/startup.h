// The shell's start-up options, and the start-up step: a file named on the command line, or startup.nsh after
// a countdown.
#pragma once

#include "shell/core/shell_core.h"

// Reads the shell library's parameters (at start-up, the shell's own instance) into ShellCore.Startup.
EFI_STATUS ShellParseStartupOptions();
EFI_STATUS ShellRunStartup(EFI_DEVICE_PATH_PROTOCOL* ImageDevicePath, EFI_DEVICE_PATH_PROTOCOL* ImageFilePath);
