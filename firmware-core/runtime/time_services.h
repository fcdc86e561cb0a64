// GetTime, SetTime, GetWakeupTime and SetWakeupTime over the CMOS real-time clock, and the monotonic counter.
#pragma once

#include "uefi/system_table.h"

// Fills the time members of the runtime services and the monotonic counters of both tables. Needs the
// variable services: the time zone and the counter's high half are kept in variables.
EFI_STATUS TimeServicesInstall(EFI_SYSTEM_TABLE* SystemTable);

// Whether every field of Time is one that SetTime accepts.
bool TimeIsValid(const EFI_TIME& Time);
