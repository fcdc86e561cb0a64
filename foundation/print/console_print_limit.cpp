// The library's console print limit; an image that defines its own keeps this file out of its link.
#include "foundation/print/print.h"

extern const UINT32 CONSOLE_PRINT_MAX_CHARS = 320;
