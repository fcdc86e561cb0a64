// Read-modify-write and repeated accesses to I/O ports.
#pragma once

#include "uefi/base.h"

// Each returns the value written back.
UINT8 IoPortOr8(UINTN Port, UINT8 OrData);
UINT16 IoPortOr16(UINTN Port, UINT16 OrData);
UINT32 IoPortAndThenOr32(UINTN Port, UINT32 AndData, UINT32 OrData);

// Count bytes between the one port and Buffer, in order.
void IoPortReadFifo8(UINTN Port, UINTN Count, void* Buffer);
void IoPortWriteFifo8(UINTN Port, UINTN Count, const void* Buffer);
