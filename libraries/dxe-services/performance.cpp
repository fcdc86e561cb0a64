// The switched-off performance hooks.
#include "libraries/dxe-services/performance.h"

EFI_STATUS PerfStart(const void* Handle, const CHAR8* Token, const CHAR8* Module, UINT64 TimeStamp) {
  return EFI_SUCCESS;
}

EFI_STATUS PerfEnd(const void* Handle, const CHAR8* Token, const CHAR8* Module, UINT64 TimeStamp) {
  return EFI_SUCCESS;
}

UINTN PerfGetEntry(UINTN LogEntryKey, const void** Handle, const CHAR8** Token, const CHAR8** Module,
                   UINT64* StartTimeStamp, UINT64* EndTimeStamp) {
  return 0;
}

BOOLEAN PerfIsEnabled() { return (PERFORMANCE_PROPERTY_MASK & 0x01) != 0; }
