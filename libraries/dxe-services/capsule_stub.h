// The capsule-image hook: no capsule image is processed in this system.
#pragma once

#include "uefi/system_table.h"

// EFI_UNSUPPORTED for every capsule.
EFI_STATUS CapsuleImageStub(EFI_CAPSULE_HEADER* Capsule);
