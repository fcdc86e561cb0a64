// Performance-measurement hooks. Measurement is switched off in this system: the hooks take nothing.
#pragma once

#include "uefi/base.h"

extern const UINT8 PERFORMANCE_PROPERTY_MASK;  // bit 0: measurement on; the library's value is 0

EFI_STATUS PerfStart(const void* Handle, const CHAR8* Token, const CHAR8* Module, UINT64 TimeStamp);
EFI_STATUS PerfEnd(const void* Handle, const CHAR8* Token, const CHAR8* Module, UINT64 TimeStamp);
// The key of the next measurement after LogEntryKey, with its fields; 0 when the walk ends (here at once).
UINTN PerfGetEntry(UINTN LogEntryKey, const void** Handle, const CHAR8** Token, const CHAR8** Module,
                   UINT64* StartTimeStamp, UINT64* EndTimeStamp);
BOOLEAN PerfIsEnabled();
