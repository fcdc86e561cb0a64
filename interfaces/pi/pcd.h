// The platform configuration database as the standard PPI and protocol present it: GUID-qualified tokens.
#pragma once

#include "uefi/base.h"

enum EFI_PCD_TYPE : UINT32 {
  EFI_PCD_TYPE_8,
  EFI_PCD_TYPE_16,
  EFI_PCD_TYPE_32,
  EFI_PCD_TYPE_64,
  EFI_PCD_TYPE_BOOL,
  EFI_PCD_TYPE_PTR
};

// PcdName is pool the caller frees, or NULL when the database keeps no names.
struct EFI_PCD_INFO {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  CHAR8* PcdName;
};
static_assert(sizeof(EFI_PCD_INFO) == 24);

// Called after a token's value changes; TokenData may be updated in place.
using EFI_PCD_PROTOCOL_CALLBACK = void(EFIAPI*)(const EFI_GUID* Guid, UINTN CallBackToken, void* TokenData,
                                                UINTN TokenDataSize);
using EFI_PEI_PCD_PPI_CALLBACK = EFI_PCD_PROTOCOL_CALLBACK;

// The PPI and the protocol have the same members in the same order.
#define TOLV_PCD_STANDARD_MEMBERS(Callback)                                                                 \
  void(EFIAPI * SetSku)(UINTN SkuId);                                                                       \
  UINT8(EFIAPI* Get8)(const EFI_GUID* Guid, UINTN TokenNumber);                                             \
  UINT16(EFIAPI* Get16)(const EFI_GUID* Guid, UINTN TokenNumber);                                           \
  UINT32(EFIAPI* Get32)(const EFI_GUID* Guid, UINTN TokenNumber);                                           \
  UINT64(EFIAPI* Get64)(const EFI_GUID* Guid, UINTN TokenNumber);                                           \
  void*(EFIAPI * GetPtr)(const EFI_GUID* Guid, UINTN TokenNumber);                                          \
  BOOLEAN(EFIAPI* GetBool)(const EFI_GUID* Guid, UINTN TokenNumber);                                        \
  UINTN(EFIAPI* GetSize)(const EFI_GUID* Guid, UINTN TokenNumber);                                          \
  EFI_STATUS(EFIAPI* Set8)(const EFI_GUID* Guid, UINTN TokenNumber, UINT8 Value);                           \
  EFI_STATUS(EFIAPI* Set16)(const EFI_GUID* Guid, UINTN TokenNumber, UINT16 Value);                         \
  EFI_STATUS(EFIAPI* Set32)(const EFI_GUID* Guid, UINTN TokenNumber, UINT32 Value);                         \
  EFI_STATUS(EFIAPI* Set64)(const EFI_GUID* Guid, UINTN TokenNumber, UINT64 Value);                         \
  EFI_STATUS(EFIAPI* SetPtr)(const EFI_GUID* Guid, UINTN TokenNumber, UINTN* SizeOfValue, void* Buffer);    \
  EFI_STATUS(EFIAPI* SetBool)(const EFI_GUID* Guid, UINTN TokenNumber, BOOLEAN Value);                      \
  EFI_STATUS(EFIAPI* CallbackOnSet)(const EFI_GUID* Guid, UINTN CallBackToken, Callback CallBackFunction);  \
  EFI_STATUS(EFIAPI* CancelCallback)(const EFI_GUID* Guid, UINTN CallBackToken, Callback CallBackFunction); \
  EFI_STATUS(EFIAPI* GetNextToken)(const EFI_GUID* Guid, UINTN* TokenNumber);                               \
  EFI_STATUS(EFIAPI* GetNextTokenSpace)(const EFI_GUID** Guid);

inline constexpr EFI_GUID EFI_PEI_PCD_PPI_GUID = {
    0x01f34d25, 0x4de2, 0x23ad, {0x3f, 0xf3, 0x36, 0x35, 0x3f, 0xf3, 0x23, 0xf1}};
struct EFI_PEI_PCD_PPI {
  TOLV_PCD_STANDARD_MEMBERS(EFI_PEI_PCD_PPI_CALLBACK)
};
static_assert(sizeof(EFI_PEI_PCD_PPI) == 18 * 8);

inline constexpr EFI_GUID EFI_PCD_PROTOCOL_GUID = {
    0x13a3f0f6, 0x264a, 0x3ef0, {0xf2, 0xe0, 0xde, 0xc5, 0x12, 0x34, 0x2f, 0x34}};
struct EFI_PCD_PROTOCOL {
  TOLV_PCD_STANDARD_MEMBERS(EFI_PCD_PROTOCOL_CALLBACK)
};
static_assert(sizeof(EFI_PCD_PROTOCOL) == 18 * 8);
static_assert(offsetof(EFI_PCD_PROTOCOL, Set8) == 64);
static_assert(offsetof(EFI_PCD_PROTOCOL, GetNextTokenSpace) == 136);

#undef TOLV_PCD_STANDARD_MEMBERS

inline constexpr EFI_GUID EFI_GET_PCD_INFO_PPI_GUID = {
    0xa60c6b59, 0xe459, 0x425d, {0x9c, 0x69, 0x0b, 0xcc, 0x9c, 0xb2, 0x7d, 0x81}};
struct EFI_GET_PCD_INFO_PPI {
  EFI_STATUS(EFIAPI* GetInfo)(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* PcdInfo);
  UINTN(EFIAPI* GetSku)();
};

inline constexpr EFI_GUID EFI_GET_PCD_INFO_PROTOCOL_GUID = {
    0xfd0f4478, 0x0efd, 0x461d, {0xba, 0x2d, 0xe5, 0x8c, 0x45, 0xfd, 0x5f, 0x5e}};
struct EFI_GET_PCD_INFO_PROTOCOL {
  EFI_STATUS(EFIAPI* GetInfo)(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* PcdInfo);
  UINTN(EFIAPI* GetSku)();
};
