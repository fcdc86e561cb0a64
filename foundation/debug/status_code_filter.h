// Which status codes an image reports, by class, fixed per image at build time. Needs no service table.
#pragma once

#include "pi/status_code.h"

// Bit 0 progress, bit 1 error, bit 2 debug codes. Each image supplies it; the DXE library's default is 0x07.
extern const UINT8 STATUS_CODE_PROPERTY_MASK;

inline BOOLEAN StatusCodeProgressEnabled() { return (STATUS_CODE_PROPERTY_MASK & 0x01) != 0; }
inline BOOLEAN StatusCodeErrorEnabled() { return (STATUS_CODE_PROPERTY_MASK & 0x02) != 0; }
inline BOOLEAN StatusCodeDebugEnabled() { return (STATUS_CODE_PROPERTY_MASK & 0x04) != 0; }

// Whether the class of a code of this type is on; codes of no known class are not.
inline BOOLEAN StatusCodeTypeEnabled(EFI_STATUS_CODE_TYPE Type) {
  switch (Type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE: return StatusCodeProgressEnabled();
    case EFI_ERROR_CODE: return StatusCodeErrorEnabled();
    case EFI_DEBUG_CODE: return StatusCodeDebugEnabled();
    default: return FALSE;
  }
}
