// The token services of both phases: the full token PPI and protocol (by number or by token space and Ex
// number) and the information PPI and protocol. The PI subsets are in pi/pcd.h.
#pragma once

#include "pi/pcd.h"

inline constexpr EFI_GUID PCD_TOKEN_PPI_GUID = {
    0x06e81c58, 0x4ad7, 0x44bc, {0x83, 0x90, 0xf1, 0x02, 0x65, 0xf7, 0x24, 0x80}};
inline constexpr EFI_GUID PCD_TOKEN_PROTOCOL_GUID = {
    0x11b34006, 0xd85b, 0x4d0a, {0xa2, 0x90, 0xd5, 0xa5, 0x71, 0x31, 0x0e, 0xf7}};
inline constexpr EFI_GUID PCD_TOKEN_INFO_PPI_GUID = {
    0x4d8b155b, 0xc059, 0x4c8f, {0x89, 0x26, 0x06, 0xfd, 0x43, 0x31, 0xdb, 0x8a}};
inline constexpr EFI_GUID PCD_TOKEN_INFO_PROTOCOL_GUID = {
    0x5be40f57, 0xfa68, 0x4610, {0xbb, 0xbf, 0xe9, 0xc5, 0xfc, 0xda, 0xd3, 0x65}};

// The database the early phase serves, handed to the DXE phase; and the early phase's callback slots.
inline constexpr EFI_GUID PCD_DATABASE_HOB_GUID = {
    0xea296d92, 0x0b69, 0x423c, {0x8c, 0x28, 0x33, 0xb4, 0xe0, 0xa9, 0x12, 0x68}};
inline constexpr EFI_GUID PCD_CALLBACK_HOB_GUID = {
    0x9b3ada4f, 0xae56, 0x4c24, {0x8d, 0xea, 0xf0, 0x3b, 0x75, 0x58, 0xae, 0x50}};

// TokenStoreLate's firmware file, whose raw section holds the DXE database.
inline constexpr EFI_GUID TOKEN_STORE_LATE_CALLER_ID_GUID = {
    0x80cf7257, 0x87ab, 0x47f9, {0xa3, 0xfe, 0xd5, 0x0b, 0x76, 0xd8, 0x95, 0x41}};

using PCD_CALLBACK = void(EFIAPI*)(const EFI_GUID* CallBackGuid, UINTN CallBackToken, void* TokenData,
                                   UINTN TokenDataSize);

// One table serves the early phase (as a PPI) and the DXE phase (as a protocol); clients rely on the slots.
struct PCD_TOKEN_PPI {
  void(EFIAPI* SetSku)(UINTN SkuId);

  UINT8(EFIAPI* Get8)(UINTN TokenNumber);
  UINT16(EFIAPI* Get16)(UINTN TokenNumber);
  UINT32(EFIAPI* Get32)(UINTN TokenNumber);
  UINT64(EFIAPI* Get64)(UINTN TokenNumber);
  void*(EFIAPI* GetPtr)(UINTN TokenNumber);
  BOOLEAN(EFIAPI* GetBool)(UINTN TokenNumber);
  UINTN(EFIAPI* GetSize)(UINTN TokenNumber);

  UINT8(EFIAPI* Get8Ex)(const EFI_GUID* Guid, UINTN ExTokenNumber);
  UINT16(EFIAPI* Get16Ex)(const EFI_GUID* Guid, UINTN ExTokenNumber);
  UINT32(EFIAPI* Get32Ex)(const EFI_GUID* Guid, UINTN ExTokenNumber);
  UINT64(EFIAPI* Get64Ex)(const EFI_GUID* Guid, UINTN ExTokenNumber);
  void*(EFIAPI* GetPtrEx)(const EFI_GUID* Guid, UINTN ExTokenNumber);
  BOOLEAN(EFIAPI* GetBoolEx)(const EFI_GUID* Guid, UINTN ExTokenNumber);
  UINTN(EFIAPI* GetSizeEx)(const EFI_GUID* Guid, UINTN ExTokenNumber);

  EFI_STATUS(EFIAPI* Set8)(UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI* Set16)(UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI* Set32)(UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI* Set64)(UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI* SetPtr)(UINTN TokenNumber, UINTN* SizeOfBuffer, void* Buffer);
  EFI_STATUS(EFIAPI* SetBool)(UINTN TokenNumber, BOOLEAN Value);

  EFI_STATUS(EFIAPI* Set8Ex)(const EFI_GUID* Guid, UINTN ExTokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI* Set16Ex)(const EFI_GUID* Guid, UINTN ExTokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI* Set32Ex)(const EFI_GUID* Guid, UINTN ExTokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI* Set64Ex)(const EFI_GUID* Guid, UINTN ExTokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI* SetPtrEx)(const EFI_GUID* Guid, UINTN ExTokenNumber, UINTN* SizeOfBuffer, void* Buffer);
  EFI_STATUS(EFIAPI* SetBoolEx)(const EFI_GUID* Guid, UINTN ExTokenNumber, BOOLEAN Value);

  EFI_STATUS(EFIAPI* CallbackOnSet)(const EFI_GUID* Guid, UINTN TokenNumber, PCD_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI* CancelCallback)(const EFI_GUID* Guid, UINTN TokenNumber, PCD_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI* GetNextToken)(const EFI_GUID* Guid, UINTN* TokenNumber);
  EFI_STATUS(EFIAPI* GetNextTokenSpace)(const EFI_GUID** Guid);
};
static_assert(sizeof(PCD_TOKEN_PPI) == 31 * 8);
static_assert(offsetof(PCD_TOKEN_PPI, Set16) == 16 * 8);
static_assert(offsetof(PCD_TOKEN_PPI, SetBool) == 20 * 8);
using PCD_TOKEN_PROTOCOL = PCD_TOKEN_PPI;

struct PCD_TOKEN_INFO_PPI {
  EFI_STATUS(EFIAPI* GetInfo)(UINTN TokenNumber, EFI_PCD_INFO* PcdInfo);
  EFI_STATUS(EFIAPI* GetInfoEx)(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* PcdInfo);
  UINTN(EFIAPI* GetSku)();
};
using PCD_TOKEN_INFO_PROTOCOL = PCD_TOKEN_INFO_PPI;
