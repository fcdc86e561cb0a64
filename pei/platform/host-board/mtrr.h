// The memory-type range registers: whole register sets, and cache types on address ranges turned into fixed
// bytes below 1 MiB and variable base/mask pairs above, merged with what is already programmed.
#pragma once

#include "uefi/base.h"

constexpr UINT32 MTRR_CACHE_UNCACHEABLE = 0;
constexpr UINT32 MTRR_CACHE_WRITE_COMBINING = 1;
constexpr UINT32 MTRR_CACHE_WRITE_THROUGH = 4;
constexpr UINT32 MTRR_CACHE_WRITE_PROTECTED = 5;
constexpr UINT32 MTRR_CACHE_WRITE_BACK = 6;
constexpr UINT32 MTRR_CACHE_INVALID = 7;  // no type yet, or an invalid combination

constexpr UINTN MTRR_FIXED_COUNT = 11;
constexpr UINTN MTRR_VARIABLE_MAX = 32;
// The last variable MTRRs stay the operating system's.
constexpr UINT32 MTRR_RESERVED_FOR_OS = 2;

struct MTRR_VARIABLE_PAIR {
  UINT64 Base;
  UINT64 Mask;
};

struct MTRR_REGISTER_SET {
  UINT64 Fixed[MTRR_FIXED_COUNT];
  MTRR_VARIABLE_PAIR Variables[MTRR_VARIABLE_MAX];
  UINT64 DefaultType;
};

struct MTRR_VARIABLE_RANGE {
  UINT64 BaseAddress;
  UINT64 Length;
  UINT64 Type;
  UINT32 Msr;
  BOOLEAN Valid;
  BOOLEAN Used;
};

struct MTRR_CHANGE_CONTEXT {
  UINT64 Cr4;
  BOOLEAN InterruptState;
};

BOOLEAN MtrrIsSupported();
UINT32 MtrrVariableCount();
UINT32 MtrrVariableCountIfSupported();
UINT32 MtrrFirmwareVariableCount();
UINT32 MtrrDefaultType(const MTRR_REGISTER_SET* Settings = nullptr);
MTRR_REGISTER_SET* MtrrReadAllSettings(MTRR_REGISTER_SET* Settings);
MTRR_REGISTER_SET* MtrrWriteAllSettings(MTRR_REGISTER_SET* Settings);
EFI_STATUS MtrrSetRangeType(UINT64 BaseAddress, UINT64 Length, UINT32 Type);
UINT32 MtrrGetAddressType(const MTRR_REGISTER_SET* Settings, UINT64 Address);
