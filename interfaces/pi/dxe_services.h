// The DXE services table: the global coherency domain (memory and I/O space maps) and the dispatcher.
#pragma once

#include "uefi/system_table.h"

enum EFI_GCD_MEMORY_TYPE : UINT32 {
  EfiGcdMemoryTypeNonExistent,
  EfiGcdMemoryTypeReserved,
  EfiGcdMemoryTypeSystemMemory,
  EfiGcdMemoryTypeMemoryMappedIo,
  EfiGcdMemoryTypePersistent,
  EfiGcdMemoryTypeMoreReliable,
  EfiGcdMemoryTypeUnaccepted,
  EfiGcdMemoryTypeMaximum
};
static_assert(sizeof(EFI_GCD_MEMORY_TYPE) == 4);

enum EFI_GCD_IO_TYPE : UINT32 { EfiGcdIoTypeNonExistent, EfiGcdIoTypeReserved, EfiGcdIoTypeIo, EfiGcdIoTypeMaximum };

enum EFI_GCD_ALLOCATE_TYPE : UINT32 {
  EfiGcdAllocateAnySearchBottomUp,
  EfiGcdAllocateMaxAddressSearchBottomUp,
  EfiGcdAllocateAddress,
  EfiGcdAllocateAnySearchTopDown,
  EfiGcdAllocateMaxAddressSearchTopDown,
  EfiGcdMaxAllocateType
};

// Capabilities and Attributes use the EFI_MEMORY_* bits of the memory map.
struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;
  UINT64 Attributes;
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56);
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, ImageHandle) == 40);

struct EFI_GCD_IO_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GCD_IO_TYPE GcdIoType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_IO_SPACE_DESCRIPTOR) == 40);

inline constexpr EFI_GUID EFI_DXE_SERVICES_TABLE_GUID = {
    0x05ad34ba, 0x6f02, 0x4214, {0x95, 0x2e, 0x4d, 0xa0, 0x39, 0x8e, 0x2b, 0xb9}};
constexpr UINT64 DXE_SERVICES_SIGNATURE = 0x565245535f455844ULL;  // "DXE_SERV"
constexpr UINT32 DXE_SPECIFICATION_MAJOR_REVISION = 1;
constexpr UINT32 DXE_SPECIFICATION_MINOR_REVISION = 70;
constexpr UINT32 DXE_SERVICES_REVISION = (DXE_SPECIFICATION_MAJOR_REVISION << 16) | DXE_SPECIFICATION_MINOR_REVISION;

struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Global coherency domain services: memory space.
  EFI_STATUS(EFIAPI* AddMemorySpace)(EFI_GCD_MEMORY_TYPE GcdMemoryType, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                     UINT64 Capabilities);
  EFI_STATUS(EFIAPI* AllocateMemorySpace)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                          UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS* BaseAddress,
                                          EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
  EFI_STATUS(EFIAPI* FreeMemorySpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI* RemoveMemorySpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI* GetMemorySpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                               EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor);
  EFI_STATUS(EFIAPI* SetMemorySpaceAttributes)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Attributes);
  // The map is pool the caller frees.
  EFI_STATUS(EFIAPI* GetMemorySpaceMap)(UINTN* NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR** MemorySpaceMap);

  // I/O space.
  EFI_STATUS(EFIAPI* AddIoSpace)(EFI_GCD_IO_TYPE GcdIoType, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI* AllocateIoSpace)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_IO_TYPE GcdIoType, UINTN Alignment,
                                      UINT64 Length, EFI_PHYSICAL_ADDRESS* BaseAddress, EFI_HANDLE ImageHandle,
                                      EFI_HANDLE DeviceHandle);
  EFI_STATUS(EFIAPI* FreeIoSpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI* RemoveIoSpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI* GetIoSpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_IO_SPACE_DESCRIPTOR* Descriptor);
  EFI_STATUS(EFIAPI* GetIoSpaceMap)(UINTN* NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR** IoSpaceMap);

  // Dispatcher services.
  EFI_STATUS(EFIAPI* Dispatch)();
  EFI_STATUS(EFIAPI* Schedule)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID* FileName);
  EFI_STATUS(EFIAPI* Trust)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID* FileName);

  // Volumes found in memory.
  EFI_STATUS(EFIAPI* ProcessFirmwareVolume)(const void* FirmwareVolumeHeader, UINTN Size,
                                            EFI_HANDLE* FirmwareVolumeHandle);

  EFI_STATUS(EFIAPI* SetMemorySpaceCapabilities)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Capabilities);
};
static_assert(offsetof(DXE_SERVICES, GetMemorySpaceMap) == 72);
static_assert(offsetof(DXE_SERVICES, Dispatch) == 128);
static_assert(offsetof(DXE_SERVICES, ProcessFirmwareVolume) == 152);
static_assert(sizeof(DXE_SERVICES) == 168);
using EFI_DXE_SERVICES = DXE_SERVICES;
