// The capsule-image hook.
#include "libraries/dxe-services/capsule_stub.h"

EFI_STATUS CapsuleImageStub(EFI_CAPSULE_HEADER* Capsule) { return EFI_UNSUPPORTED; }
