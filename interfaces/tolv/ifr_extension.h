// Our GUIDed IFR opcodes: labels where forms are updated at run time, banner texts, the form-set class and the
// page class. The form presentation engine reads them from the form packages of every form driver.
#pragma once

#include "uefi/hii/hii_ifr.h"

inline constexpr EFI_GUID IFR_EXTENSION_GUID = {
    0x0f0b1735, 0x87a0, 0x4193, {0xb2, 0x66, 0x53, 0x8c, 0x38, 0xaf, 0x48, 0xce}};

// Byte 18 of every extension opcode.
constexpr UINT8 IFR_EXTEND_OP_LABEL = 0;
constexpr UINT8 IFR_EXTEND_OP_BANNER = 1;
constexpr UINT8 IFR_EXTEND_OP_CLASS = 3;
constexpr UINT8 IFR_EXTEND_OP_PAGE_CLASS = 4;

// Banner alignment.
constexpr UINT8 IFR_BANNER_ALIGN_LEFT = 0;
constexpr UINT8 IFR_BANNER_ALIGN_CENTER = 1;
constexpr UINT8 IFR_BANNER_ALIGN_RIGHT = 2;

// The page class of a front-page form set.
constexpr UINT16 IFR_PAGE_CLASS_FRONT_PAGE = 2;

#pragma pack(push, 1)
struct IFR_GUID_LABEL {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Number;
};
static_assert(sizeof(IFR_GUID_LABEL) == 21);
static_assert(offsetof(IFR_GUID_LABEL, Number) == 19);

struct IFR_GUID_BANNER {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  EFI_STRING_ID Title;
  UINT16 LineNumber;
  UINT8 Alignment;
};
static_assert(sizeof(IFR_GUID_BANNER) == 24);
static_assert(offsetof(IFR_GUID_BANNER, Alignment) == 23);

struct IFR_GUID_CLASS {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Class;
};
static_assert(sizeof(IFR_GUID_CLASS) == 21);

struct IFR_GUID_PAGE_CLASS {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 PageClass;
};
static_assert(sizeof(IFR_GUID_PAGE_CLASS) == 21);
#pragma pack(pop)
