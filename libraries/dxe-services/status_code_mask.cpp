// The library's status-code mask: progress, error and debug codes. An image that needs another defines the
// constant in one of its own sources.
#include "libraries/dxe-services/status_code.h"

extern const UINT8 STATUS_CODE_PROPERTY_MASK = 0x07;
