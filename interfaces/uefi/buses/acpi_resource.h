// ACPI resource descriptors as firmware hands them over: the QWORD address-space descriptor and the end tag,
// which describe root bridge apertures and PCI BARs.
#pragma once

#include "uefi/base.h"

#pragma pack(push, 1)
struct EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR {
  UINT8 Desc;  // ACPI_ADDRESS_SPACE_DESCRIPTOR
  UINT16 Len;  // bytes after this field: 0x2B
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  UINT64 AddrSpaceGranularity;
  UINT64 AddrRangeMin;
  UINT64 AddrRangeMax;
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
};
static_assert(sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 46);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrRangeMin) == 14);

struct EFI_ACPI_END_TAG_DESCRIPTOR {
  UINT8 Desc;  // ACPI_END_TAG_DESCRIPTOR
  UINT8 Checksum;
};
static_assert(sizeof(EFI_ACPI_END_TAG_DESCRIPTOR) == 2);
#pragma pack(pop)

constexpr UINT8 ACPI_ADDRESS_SPACE_DESCRIPTOR = 0x8A;
constexpr UINT8 ACPI_END_TAG_DESCRIPTOR = 0x79;

constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_MEM = 0x00;
constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_IO = 0x01;
constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_BUS = 0x02;

// SpecificFlag of a memory range.
constexpr UINT8 EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE = 0x06;
constexpr UINT8 EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_NON_CACHEABLE = 0x00;
