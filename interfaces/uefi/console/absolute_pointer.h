// The absolute pointer protocol: touch screens and tablets.
#pragma once

#include "uefi/base.h"

struct EFI_ABSOLUTE_POINTER_PROTOCOL;
inline constexpr EFI_GUID EFI_ABSOLUTE_POINTER_PROTOCOL_GUID = {
    0x8d59d32b, 0xc655, 0x4ae9, {0x9b, 0x15, 0xf2, 0x59, 0x04, 0x99, 0x2a, 0x43}};

constexpr UINT32 EFI_ABSP_SupportsAltActive = 0x00000001;
constexpr UINT32 EFI_ABSP_SupportsPressureAsZ = 0x00000002;

struct EFI_ABSOLUTE_POINTER_MODE {
  UINT64 AbsoluteMinX;
  UINT64 AbsoluteMinY;
  UINT64 AbsoluteMinZ;
  UINT64 AbsoluteMaxX;
  UINT64 AbsoluteMaxY;
  UINT64 AbsoluteMaxZ;
  UINT32 Attributes;
};
static_assert(sizeof(EFI_ABSOLUTE_POINTER_MODE) == 56);

constexpr UINT32 EFI_ABSP_TouchActive = 0x00000001;
constexpr UINT32 EFI_ABS_AltActive = 0x00000002;

struct EFI_ABSOLUTE_POINTER_STATE {
  UINT64 CurrentX;
  UINT64 CurrentY;
  UINT64 CurrentZ;
  UINT32 ActiveButtons;
};
static_assert(sizeof(EFI_ABSOLUTE_POINTER_STATE) == 32);

struct EFI_ABSOLUTE_POINTER_PROTOCOL {
  EFI_STATUS(EFIAPI* Reset)(EFI_ABSOLUTE_POINTER_PROTOCOL* This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI* GetState)(EFI_ABSOLUTE_POINTER_PROTOCOL* This, EFI_ABSOLUTE_POINTER_STATE* State);
  EFI_EVENT WaitForInput;
  EFI_ABSOLUTE_POINTER_MODE* Mode;
};
