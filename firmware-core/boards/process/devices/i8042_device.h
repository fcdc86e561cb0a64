// The process board's i8042 keyboard controller on ports 0x60 (data) and 0x64 (status and command), with a
// keyboard behind it that types the scan codes a test hands it.
//
//   ProcessPortsRegister(ProcessI8042Port());
#pragma once

#include "firmware-core/boards/process/process_board.h"

PROCESS_PORT_DEVICE ProcessI8042Port();

// Forgets typed bytes and settings; present again.
void ProcessI8042Reset();
// Without a controller every port reads all ones.
void ProcessI8042SetPresent(bool Present);
// Scan codes as the controller hands them on (set 1).
void ProcessI8042Type(const UINT8* Bytes, UINTN Count);
// What the driver last set: the controller's configuration byte and the keyboard's lock lights.
UINT8 ProcessI8042Config();
UINT8 ProcessI8042Leds();
