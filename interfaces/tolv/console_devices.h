// Marks that the boot manager (or the board) puts on a handle to make it one of the active consoles: the console
// splitter joins every handle that carries one. Each is installed with a NULL interface.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID EFI_CONSOLE_IN_DEVICE_GUID = {
    0xa5999c16, 0x80b2, 0x463c, {0xaa, 0x56, 0x2a, 0xbd, 0xa6, 0x1b, 0x90, 0xc1}};
inline constexpr EFI_GUID EFI_CONSOLE_OUT_DEVICE_GUID = {
    0xac669fb6, 0xe25d, 0x48f7, {0xa0, 0x36, 0xbc, 0x75, 0xe1, 0x35, 0xe0, 0xc0}};
inline constexpr EFI_GUID EFI_STANDARD_ERROR_DEVICE_GUID = {
    0xd7e7e3e5, 0x7565, 0x43e4, {0xb5, 0xcc, 0x31, 0xbe, 0xf8, 0x35, 0x3f, 0xbb}};
