// What the probes share: their report on COM1, a line at a time, and the connection of every handle.
#pragma once

#include "uefi/system_table.h"

// Writes Line to COM1, waiting for the transmitter before each byte.
void ProbeSend(const CHAR8* Line);
// Formats a line of at most 255 characters and sends it.
void EFIAPI ProbeSay(const CHAR8* Format, ...);
// Connects every handle recursively, as a boot manager would before it looks for devices.
void ProbeConnectEverything();
