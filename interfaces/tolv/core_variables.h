// Variables that the firmware core keeps for itself, under its own vendor GUIDs.
#pragma once

#include "uefi/base.h"

// Kept by the time services: the time zone and daylight flags that the clock itself cannot hold.
inline constexpr EFI_GUID TOLV_TIME_SETTINGS_VARIABLE_GUID = {
    0xd3bf15c5, 0xff77, 0x40c6, {0xb2, 0xf9, 0xdd, 0x29, 0x84, 0x26, 0x08, 0x2f}};
inline constexpr const CHAR16* TOLV_TIME_SETTINGS_VARIABLE_NAME = u"TimeSettings";
struct TOLV_TIME_SETTINGS {
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Reserved;
};
static_assert(sizeof(TOLV_TIME_SETTINGS) == 4);

// Kept by the monotonic counter: the high 32 bits, raised at every start.
inline constexpr EFI_GUID TOLV_MONOTONIC_COUNTER_VARIABLE_GUID = {
    0xb53777dc, 0x5b1f, 0x4f63, {0x91, 0x1f, 0x19, 0x56, 0x82, 0x01, 0x8c, 0xd5}};
inline constexpr const CHAR16* TOLV_MONOTONIC_COUNTER_VARIABLE_NAME = u"MonotonicCounter";
