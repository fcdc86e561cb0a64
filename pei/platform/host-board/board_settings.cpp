// HostBoardEarly's build settings: the fixed memory layout that SEC, the early phase and S3 resume share.
#include "pei/platform/host-board/host_board_early.h"
#include "tolv/fixed_memory.h"

// Gives board_early.cpp its fixed addresses, sizes and build switches. The volumes lie end to end:
// 0x820000 + 0xE0000 is the DXE volume's 0x900000, which ends at 0x1200000, the lowest base of
// permanent memory on a full boot, so moving one affects the next.
const HOST_BOARD_SETTINGS HOST_BOARD_BUILD_SETTINGS = {
    .PeiVolumeBase = 0x820000,
    .PeiVolumeSize = 0xE0000,
    .DxeVolumeBase = 0x900000,
    .DxeVolumeSize = 0x900000,
    .AcpiPmBase = 0xB000,
    .S3MemoryBase = S3_MEMORY_BASE,
    .S3MemorySize = S3_MEMORY_SIZE,
    .FixedRange2Base = SEC_STACK_BASE,
    .FixedRange2Size = 0x8000,
    .FixedRange3Base = SEC_PAGE_TABLES_BASE,
    .FixedRange3Size = SEC_PAGE_TABLES_SIZE,
    .LockBoxBase = LOCK_BOX_BASE,
    .LockBoxSize = LOCK_BOX_SIZE,
    .FixedRange4Base = SEC_DESCRIPTOR_TABLES_BASE,
    .FixedRange4Size = SEC_DESCRIPTOR_TABLES_SIZE,
    .PostVolumeEnd = 0x1410000,
    .RuntimeBufferUnit = 0x10000,
    .Use1GPages = FALSE,
    .LocalApicBase = 0xFEE00000,
    .Smm = FALSE,
};
