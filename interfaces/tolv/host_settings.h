// The platform settings: the variable "PlatformConfig" that keeps the preferred resolution of the graphics
// console, and the GUIDs of the platform settings form.
#pragma once

#include <stddef.h>

#include "uefi/base.h"

inline constexpr EFI_GUID HOST_SETTINGS_FORMSET_GUID = {
    0xef453859, 0xf013, 0x4ac8, {0xa2, 0xe1, 0x8a, 0x82, 0xb3, 0x45, 0xef, 0xf0}};
inline constexpr EFI_GUID HOST_SETTINGS_PACKAGE_GUID = {
    0xca627c3e, 0xf51f, 0x4df2, {0x81, 0xf6, 0x5b, 0xe1, 0xc5, 0xd1, 0x0b, 0x32}};

// The firmware file of HostBoardSetup.
inline constexpr EFI_GUID HOST_BOARD_SETUP_FILE_GUID = {
    0xf2652aa0, 0x2915, 0x4dc6, {0xb4, 0x61, 0x85, 0x6a, 0x6f, 0x28, 0x51, 0x15}};

inline constexpr CHAR16 HOST_SETTINGS_VARIABLE_NAME[] = u"PlatformConfig";
inline constexpr UINT32 HOST_SETTINGS_VARIABLE_ATTRIBUTES = 0x7;  // NV, BS, RT

// The contents of "PlatformConfig"; a shorter variable holds no resolution, a longer one is read by its start.
struct HOST_SETTINGS_DATA {
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
};
static_assert(sizeof(HOST_SETTINGS_DATA) == 8);

// The varstore "MainFormState" (id 1) of the form.
struct HOST_SETTINGS_FORM_STATE {
  CHAR16 CurrentPreferredResolution[16];
  UINT32 NextPreferredResolution;
};
static_assert(sizeof(HOST_SETTINGS_FORM_STATE) == 36);
static_assert(offsetof(HOST_SETTINGS_FORM_STATE, NextPreferredResolution) == 32);
