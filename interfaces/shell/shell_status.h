// Shell status values, and the vendor GUIDs of the shell's environment and alias variables.
#pragma once

#include "uefi/base.h"

// A command's result: the low number of the matching EFI status.
enum SHELL_STATUS : UINT32 {
  SHELL_SUCCESS = 0,
  SHELL_LOAD_ERROR = 1,
  SHELL_INVALID_PARAMETER = 2,
  SHELL_UNSUPPORTED = 3,
  SHELL_BAD_BUFFER_SIZE = 4,
  SHELL_BUFFER_TOO_SMALL = 5,
  SHELL_NOT_READY = 6,
  SHELL_DEVICE_ERROR = 7,
  SHELL_WRITE_PROTECTED = 8,
  SHELL_OUT_OF_RESOURCES = 9,
  SHELL_VOLUME_CORRUPTED = 10,
  SHELL_VOLUME_FULL = 11,
  SHELL_NO_MEDIA = 12,
  SHELL_MEDIA_CHANGED = 13,
  SHELL_NOT_FOUND = 14,
  SHELL_ACCESS_DENIED = 15,
  SHELL_TIMEOUT = 18,
  SHELL_NOT_STARTED = 19,
  SHELL_ALREADY_STARTED = 20,
  SHELL_ABORTED = 21,
  SHELL_INCOMPATIBLE_VERSION = 25,
  SHELL_SECURITY_VIOLATION = 26,
  SHELL_NOT_EQUAL = 27
};
static_assert(sizeof(SHELL_STATUS) == 4);

// Environment variables are UEFI variables under this GUID, their values UCS-2 text with the terminator.
inline constexpr EFI_GUID SHELL_ENV_VARIABLE_GUID = {
    0x158def5a, 0xf656, 0x419c, {0xb0, 0x27, 0x7a, 0x31, 0x92, 0xc0, 0x79, 0xd2}};
// Aliases likewise, named by the alias in lower case.
inline constexpr EFI_GUID SHELL_ALIAS_GUID = {
    0x0053d9d6, 0x2659, 0x4599, {0xa2, 0x6b, 0xef, 0x45, 0x36, 0xe6, 0x31, 0xa9}};
