// The library's performance mask: measurement off. An image that needs another defines the constant itself.
#include "libraries/dxe-services/performance.h"

extern const UINT8 PERFORMANCE_PROPERTY_MASK = 0;
