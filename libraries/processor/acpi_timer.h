// The ACPI power-management timer: a 24-bit counter at 3,579,545 Hz in the chipset's power-management I/O
// block, found through the PM base register of the host bridge's chipset.
#pragma once

#include "uefi/base.h"

constexpr UINT64 ACPI_TIMER_FREQUENCY = 3579545;
constexpr UINT64 ACPI_TIMER_END = 0xFFFFFF;
constexpr UINT16 HOST_BRIDGE_I440FX = 0x1237;
constexpr UINT16 HOST_BRIDGE_Q35 = 0x29C0;

// The timer's I/O port, 0 until a constructor has found it.
extern UINT32 AcpiTimerPort;

// Finds the port through the PM base register of the host bridge's chipset; EFI_UNSUPPORTED for a bridge
// other than the two above.
EFI_STATUS AcpiTimerLocate(UINT16 HostBridgeId);
// The early-phase constructor: reads the host bridge's device id, enables the power-management I/O block at
// 0xB000 when firmware has not done so yet, then finds the port.
EFI_STATUS AcpiTimerInitEarly();

// The counter: a 32-bit input from the timer port, of which the low 24 bits count.
UINT32 AcpiTimerRead();
inline UINT32 AcpiTimerCounter() { return AcpiTimerRead(); }
inline UINT32 AcpiTimerReadCounter() { return AcpiTimerRead(); }
// The frequency in Hz; the counter runs from *Start to *End (both optional) and wraps.
UINT64 AcpiTimerProperties(UINT64* Start, UINT64* End);
