// The timestamp protocol: a free-running counter and its frequency.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID EFI_TIMESTAMP_PROTOCOL_GUID = {
    0xafbfde41, 0x2e6e, 0x4262, {0xba, 0x65, 0x62, 0xb9, 0x23, 0x6e, 0x54, 0x95}};

// The counter counts up at Frequency hertz and wraps to zero after EndValue.
struct EFI_TIMESTAMP_PROPERTIES {
  UINT64 Frequency;
  UINT64 EndValue;
};

struct EFI_TIMESTAMP_PROTOCOL {
  UINT64(EFIAPI* GetTimestamp)();
  EFI_STATUS(EFIAPI* GetProperties)(EFI_TIMESTAMP_PROPERTIES* Properties);
};
