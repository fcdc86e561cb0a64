// The core's services that live in their own folders: each installs itself into the service tables here, once
// the boot services exist and before any driver runs.
#include "firmware-core/dxe/core_private.h"

EFI_STATUS CoreServicesInstall(EFI_SYSTEM_TABLE* SystemTable) { return EFI_SUCCESS; }
