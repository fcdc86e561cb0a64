// The debug switch.
#include "foundation/debug/debug_switch.h"

namespace {
constexpr UINT8 DEBUG_CODE_BIT = 0x04;
}

BOOLEAN DebugCodeIsOn() { return (DEBUG_FEATURE_BYTE & DEBUG_CODE_BIT) != 0; }
