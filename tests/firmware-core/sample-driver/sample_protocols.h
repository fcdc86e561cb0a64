// What the sample driver and its tests share: the protocol it binds to and the one it installs when bound.
#pragma once

#include "uefi/base.h"

// Put on a controller by the test; the driver opens it BY_DRIVER.
inline constexpr EFI_GUID SAMPLE_CONTROLLER_PROTOCOL_GUID = {
    0x5e3b8a41, 0x0c7d, 0x4f2e, {0x9a, 0x51, 0x2d, 0x6f, 0x80, 0x13, 0xc4, 0x7b}};
struct SAMPLE_CONTROLLER_PROTOCOL {
  UINT32 Value;
};

// Installed by the driver on a controller it started on.
inline constexpr EFI_GUID SAMPLE_BOUND_PROTOCOL_GUID = {
    0xa7c24f19, 0x6e35, 0x4b80, {0x8d, 0x02, 0x51, 0x9e, 0x3a, 0xf6, 0x27, 0xd4}};
struct SAMPLE_BOUND_PROTOCOL {
  UINT32 ControllerValue;  // what the controller's protocol held
  UINT32 TimerTicks;       // how often the driver's timer fired before it bound
  UINT32 Loads;            // this copy's count of entries: 1 unless two loads share globals
};

// The variable the driver sets at its entry.
inline constexpr EFI_GUID SAMPLE_VARIABLE_GUID = {
    0x1d0f5b7e, 0x93a2, 0x4c6b, {0xb4, 0x18, 0x7f, 0xe2, 0x05, 0x6a, 0x9c, 0x31}};
