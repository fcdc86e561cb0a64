// Memory-type information for the next boot.
#include "boot-manager/options/boot_extensions.h"

void BootOptUpdateMemoryTypeInfo() {}
