// Shell status values, and the vendor GUIDs of the shell's environment and alias variables.
#pragma once

#include "uefi/base.h"

// A command's result, 32 bits: the low number of the matching EFI status.
using SHELL_STATUS = UINT32;
inline constexpr SHELL_STATUS SHELL_SUCCESS = 0;
inline constexpr SHELL_STATUS SHELL_LOAD_ERROR = 1;
inline constexpr SHELL_STATUS SHELL_INVALID_PARAMETER = 2;
inline constexpr SHELL_STATUS SHELL_UNSUPPORTED = 3;
inline constexpr SHELL_STATUS SHELL_BAD_BUFFER_SIZE = 4;
inline constexpr SHELL_STATUS SHELL_BUFFER_TOO_SMALL = 5;
inline constexpr SHELL_STATUS SHELL_NOT_READY = 6;
inline constexpr SHELL_STATUS SHELL_DEVICE_ERROR = 7;
inline constexpr SHELL_STATUS SHELL_WRITE_PROTECTED = 8;
inline constexpr SHELL_STATUS SHELL_OUT_OF_RESOURCES = 9;
inline constexpr SHELL_STATUS SHELL_VOLUME_CORRUPTED = 10;
inline constexpr SHELL_STATUS SHELL_VOLUME_FULL = 11;
inline constexpr SHELL_STATUS SHELL_NO_MEDIA = 12;
inline constexpr SHELL_STATUS SHELL_MEDIA_CHANGED = 13;
inline constexpr SHELL_STATUS SHELL_NOT_FOUND = 14;
inline constexpr SHELL_STATUS SHELL_ACCESS_DENIED = 15;
inline constexpr SHELL_STATUS SHELL_TIMEOUT = 18;
inline constexpr SHELL_STATUS SHELL_NOT_STARTED = 19;
inline constexpr SHELL_STATUS SHELL_ALREADY_STARTED = 20;
inline constexpr SHELL_STATUS SHELL_ABORTED = 21;
inline constexpr SHELL_STATUS SHELL_INCOMPATIBLE_VERSION = 25;
inline constexpr SHELL_STATUS SHELL_SECURITY_VIOLATION = 26;
inline constexpr SHELL_STATUS SHELL_NOT_EQUAL = 27;

// Environment variables are UEFI variables under this GUID, their values UCS-2 text with the terminator.
inline constexpr EFI_GUID SHELL_ENV_VARIABLE_GUID = {
    0x158def5a, 0xf656, 0x419c, {0xb0, 0x27, 0x7a, 0x31, 0x92, 0xc0, 0x79, 0xd2}};
// Aliases likewise, named by the alias in lower case.
inline constexpr EFI_GUID SHELL_ALIAS_GUID = {
    0x0053d9d6, 0x2659, 0x4599, {0xa2, 0x6b, 0xef, 0x45, 0x36, 0xe6, 0x31, 0xa9}};
