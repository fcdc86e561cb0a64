// What the early platform modules share beyond the early-phase service library: builders of GUID and CPU HOBs,
// runtime pages, and thin wrappers over the PEI services that find the services table anew each time.
#pragma once

#include "libraries/pei-services/pei_library.h"
#include "tolv/pcd.h"

// The most data a GUID HOB holds: its 16-bit length must cover the 24-byte header too and stay 8-byte aligned.
constexpr UINTN PEI_GUID_HOB_MAX_DATA = 0xFFE0;

// The data area of a new GUID HOB named Guid, or NULL when it cannot be created or DataLength is above
// PEI_GUID_HOB_MAX_DATA.
void* PeiHobBuildGuid(const EFI_GUID* Guid, UINTN DataLength);
// The same, holding a copy of Data.
void* PeiHobBuildGuidData(const EFI_GUID* Guid, const void* Data, UINTN DataLength);
// The CPU HOB with the widths of the memory and I/O address spaces; nothing when it cannot be created.
void PeiHobBuildCpu(UINT8 MemoryWidth, UINT8 IoWidth);
// Pages of runtime-services data.
void* PeiAllocAlignedRuntimePages(UINTN Pages, UINTN Alignment);

EFI_STATUS PeiSvcSetBootMode(EFI_BOOT_MODE BootMode);
EFI_STATUS PeiSvcGetBootMode(EFI_BOOT_MODE* BootMode);
EFI_STATUS PeiSvcInstallPeiMemory(EFI_PHYSICAL_ADDRESS Base, UINT64 Length);
EFI_STATUS PeiSvcFfsFindNextVolume(UINTN Instance, EFI_PEI_FV_HANDLE* VolumeHandle);
EFI_STATUS PeiSvcFfsFindNextFile(EFI_FV_FILETYPE FileType, EFI_PEI_FV_HANDLE VolumeHandle,
                                 EFI_PEI_FILE_HANDLE* FileHandle);
EFI_STATUS PeiSvcRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle);
// The boot mode the services report.
EFI_BOOT_MODE PeiBootModeGet();
EFI_STATUS BoardInstallPermanentMemory(EFI_PHYSICAL_ADDRESS Base, UINT64 Length);

// The module HOB of an image loaded in this phase: boot-services code, with its file name and entry point.
void PeiHobBuildModuleAllocation(const EFI_GUID* ModuleName, UINT64 Base, UINT64 Length, UINT64 EntryPoint);

// The PCD token PPI, looked up anew on every call (the early phase moves it when memory arrives); NULL without
// one. The setters return the value given, not the PPI's status; without the PPI they set nothing and the
// getter gives FALSE.
PCD_TOKEN_PPI* PcdEarlyClientLocate();
UINT16 PcdEarlyClientSet16(UINTN TokenNumber, UINT16 Value);
UINT64 PcdEarlyClientSet64(UINTN TokenNumber, UINT64 Value);
BOOLEAN PcdEarlyClientSetBool(UINTN TokenNumber, BOOLEAN Value);
BOOLEAN PcdEarlyClientGetBool(UINTN TokenNumber);
