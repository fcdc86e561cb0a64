// EarlyCore's build-time settings and constants.
#include "pei/foundation/private.h"
#include "tolv/early_phase.h"

PEI_FOUNDATION_SETTINGS PeiSettings = {
    .MaxVolumes = 6,
    .MaxPeimsPerVolume = 32,
    .PpiSlots = 64,
    .MaxNewStackSize = 0x20000,
    .TeBeforePe32 = 1,
    .SearchUnregisteredVolumes = 0,
    .FixedAddressLoading = 0,
    .ShadowOnS3 = 0,
    .ShadowOnNormalBoot = 1,
    .DebugPropertyMask = 0x2F,
    .PerformancePropertyMask = 0x00,
    .FixedPeiCodePages = 0,
    .FixedBootCodePages = 0,
    .FixedRuntimeCodePages = 0,
};

const EFI_GUID IMAGE_CALLER_ID_GUID = EARLY_CORE_CALLER_ID_GUID;
const UINT8 STATUS_CODE_PROPERTY_MASK = 0x07;
