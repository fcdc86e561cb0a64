// The process board's CMOS: 128 bytes of battery RAM behind ports 0x70 and 0x71, with a real-time clock that
// runs with the host's clock from whatever time it was last set to. It keeps the format that status register B
// chooses (BCD or binary, 12 or 24 hours). The board registers it with one line:
//
//   ProcessPortsRegister({0x70, 2, &Cmos, ProcessCmosRead, ProcessCmosWrite});
#pragma once

#include "uefi/base.h"

struct PROCESS_CMOS {
  UINT8 Index;
  UINT8 Ram[128];
  INT64 Offset;        // seconds from the host's clock to this clock
  INT64 (*HostNow)();  // seconds since 1970 (UTC)
  UINT32 UpdateReads;  // status A reads that still report an update in progress
};

// Starts the clock at the host's time, in BCD with 24 hours.
void ProcessCmosInit(PROCESS_CMOS* Cmos);
UINT32 ProcessCmosRead(void* Context, UINT16 Port, UINT8 Width);
void ProcessCmosWrite(void* Context, UINT16 Port, UINT8 Width, UINT32 Value);
