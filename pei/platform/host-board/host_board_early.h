// HostBoardEarly: describes the virtual machine to the rest of the firmware: boot mode, RAM, permanent memory,
// resources, fixed reservations, the DXE volume, cache types, host switches and the power-management block.
#pragma once

#include "pi/boot_mode.h"
#include "pi/hob.h"
#include "pi/pei_services.h"

// Declares the constants, the shared state and the steps with which BoardEarlyMain describes the
// machine. HOST_BOARD_SETTINGS is fixed at build time, whereas HostBoard is filled in while the
// steps run, so a step may read a state field only after it has been set. When RunningOnXen is
// set, XenMemMapInit replaces BoardRamInit and XenPlatformInit runs in addition.
struct HOST_BOARD_SETTINGS {
  UINT64 PeiVolumeBase, PeiVolumeSize;
  UINT64 DxeVolumeBase, DxeVolumeSize;
  UINT16 AcpiPmBase;
  UINT64 S3MemoryBase, S3MemorySize;
  UINT64 FixedRange2Base, FixedRange2Size;
  UINT64 FixedRange3Base, FixedRange3Size;
  UINT64 LockBoxBase, LockBoxSize;
  UINT64 FixedRange4Base, FixedRange4Size;
  UINT64 PostVolumeEnd;
  // Alignment in bytes of the reserved runtime buffer.
  UINT64 RuntimeBufferUnit;
  BOOLEAN Use1GPages;
  UINT64 LocalApicBase;
  // With S3 enabled, this also keeps the DXE volume in NVS memory.
  BOOLEAN Smm;
};
extern const HOST_BOARD_SETTINGS HOST_BOARD_BUILD_SETTINGS;

// Module state, zero at load.
struct HOST_BOARD_STATE {
  UINT16 HostBridgeDeviceId;
  EFI_BOOT_MODE CurrentBootMode;
  BOOLEAN HostS3Enabled;
  BOOLEAN RunningOnXen;
  UINT32 XenCpuidBase;
  // At least 36 once set; the page-table estimate subtracts 30 from it and relies on that floor.
  UINT8 PhysAddressWidth;
};
extern HOST_BOARD_STATE HostBoard;

constexpr UINT16 HOST_BRIDGE_I440FX = 0x1237;
constexpr UINT16 HOST_BRIDGE_Q35 = 0x29C0;

struct MEMORY_TYPE_INFORMATION {
  UINT32 Type;
  // Counted in 4 KiB pages.
  UINT32 NumberOfPages;
};
static_assert(sizeof(MEMORY_TYPE_INFORMATION) == 8);

EFI_STATUS EFIAPI BoardEarlyMain(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
UINT8 CmosRead8(UINT8 Index);
UINT8 CmosWrite8(UINT8 Index, UINT8 Value);
UINT32 BoardLowRamSize();
UINT64 BoardHighRamSize();
void BoardAddTestedMemory(UINT64 Base, UINT64 Size);
void BoardAddUntestedMemory(UINT64 Base, UINT64 Size);
void BoardAddMmioRange(UINT64 Base, UINT64 Size);
void BoardAddReservedRange(UINT64 Base, UINT64 Size, BOOLEAN Cacheable);
// The ByEnd forms take an exclusive end, which must not be below Base.
void BoardAddTestedMemoryByEnd(UINT64 Base, UINT64 End);
void BoardAddMmioRangeByEnd(UINT64 Base, UINT64 End);
EFI_STATUS BoardReadFwCfgBool(const CHAR8* FileName, BOOLEAN* Value);
UINT32 BoardPageTableMemoryEstimate();

void BoardBootModeInit();
void BoardAddressWidthInit();
EFI_STATUS BoardPeiMemoryInit();
void BoardRamInit();
void BoardMemoryInit();
void BoardReserveRuntimeBuffer();
void BoardPublishFvs();
void BoardMemMapInit();
void BoardApplyFwCfgSettings();
void BoardMiscInit();

// Xen HVM guests.
BOOLEAN XenProbeHypervisor();
EFI_STATUS XenReadHvmMemoryMap(const void** E820Table, UINT32* EntryCount);
void XenMemMapInit();
EFI_STATUS XenHypercallPagesInit(UINT32 BaseLeaf);
EFI_STATUS XenPlatformInit();
