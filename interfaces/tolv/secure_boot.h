// The platform's own secure-boot variables: "SecureBootEnable" (whether secure boot is wanted from the next
// reset on) and "CustomMode" (the key databases may be written without signatures), both one byte, 0 or 1,
// stored with attributes 3 (non-volatile, boot services), and the key-configuration form set.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID SECURE_BOOT_ENABLE_VARIABLE_GUID = {
    0xf0a30bc7, 0xaf08, 0x4556, {0x99, 0xc4, 0x00, 0x10, 0x09, 0xc9, 0x3a, 0x44}};
inline constexpr CHAR16 SECURE_BOOT_ENABLE_NAME[] = u"SecureBootEnable";
inline constexpr EFI_GUID CUSTOM_MODE_VARIABLE_GUID = {
    0xc076ec0c, 0x7028, 0x4399, {0xa0, 0x72, 0x71, 0xee, 0x5c, 0x44, 0x8b, 0x9f}};
inline constexpr CHAR16 CUSTOM_MODE_NAME[] = u"CustomMode";
inline constexpr UINT32 SECURE_BOOT_PLATFORM_ATTRIBUTES = 0x3;

// The "Secure Boot Configuration" form set, its package list and its varstore.
inline constexpr EFI_GUID SB_CFG_FORMSET_GUID = {
    0x5daf50a5, 0xea81, 0x4de2, {0x8f, 0x9b, 0xca, 0xbd, 0xa9, 0xcf, 0x5c, 0x14}};
// Marks the key-configuration image as started.
inline constexpr EFI_GUID SB_CFG_CALLER_ID_GUID = {
    0xf921a31a, 0x5d3d, 0x46dc, {0xbf, 0xe1, 0x08, 0xf1, 0x09, 0x70, 0xe5, 0xe6}};
