// The library's debug feature byte (debug-only code on); an image that defines its own keeps this file out of
// its link.
#include "foundation/debug/debug_switch.h"

extern const UINT8 DEBUG_FEATURE_BYTE = 0x2F;
