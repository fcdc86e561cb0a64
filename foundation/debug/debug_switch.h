// The switch for debug-only code, fixed per image at build time. Needs no service table.
#pragma once

#include "uefi/base.h"

// Bit 2 switches debug-only code on. The library's value is 0x2F; an image that needs another defines the constant
// in one of its own sources (the shell: 0xFF).
extern const UINT8 DEBUG_FEATURE_BYTE;
BOOLEAN DebugCodeIsOn();
