// TokenStoreLate: the token services of the DXE phase over both databases.
#pragma once

#include "pcd/format/pcd_database.h"
#include "tolv/pcd.h"
#include "uefi/system_table.h"

EFI_STATUS EFIAPI PcdLateEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS PcdLateBuildDatabases();

void* PcdLateGetWorker(UINTN TokenNumber, UINTN GetSize);
void* PcdLateGetExWorker(const EFI_GUID* Guid, UINTN ExTokenNumber, UINTN GetSize);
EFI_STATUS PcdLateSetWorker(UINTN TokenNumber, void* Data, UINTN* Size, BOOLEAN IsPointer);
EFI_STATUS PcdLateSetExWorker(UINTN ExTokenNumber, const EFI_GUID* Guid, void* Data, UINTN* Size, BOOLEAN IsPointer);
EFI_STATUS PcdLateGetHiiVariable(const EFI_GUID* Guid, const CHAR16* Name, void** Data, UINTN* Size);
EFI_STATUS PcdLateSetHiiVariable(const EFI_GUID* Guid, const CHAR16* Name, UINT32 Attributes, const void* Data,
                                 UINTN DataSize, UINTN Offset);
EFI_STATUS PcdLateGetInfoWorker(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* Info);
UINTN PcdLateExTokenToLocal(const EFI_GUID* Guid, UINTN ExTokenNumber);
void EFIAPI PcdLateVariableLockNotify(EFI_EVENT Event, void* Context);

// The decoding rules over either database (IsPeiDatabase), at this driver's current SKU.
UINT32 PcdLateLocalToken(BOOLEAN IsPeiDatabase, UINTN LocalIndex);
UINT32 PcdLateSkuResolve(BOOLEAN IsPeiDatabase, UINT32 Word, UINTN DatumSize);
const UINT8* PcdLateSkuIdList(BOOLEAN IsPeiDatabase, UINTN Offset);
UINTN PcdLateSizeTableIndex(BOOLEAN IsPeiDatabase, UINTN LocalIndex);
UINTN PcdLateGetPtrSize(BOOLEAN IsPeiDatabase, UINTN LocalIndex, BOOLEAN Maximum);
BOOLEAN PcdLateSetPtrSize(BOOLEAN IsPeiDatabase, UINTN LocalIndex, UINTN* Size);
CHAR8* PcdLateTokenName(BOOLEAN IsPeiDatabase, UINTN LocalIndex, BOOLEAN OnlyTokenSpace);
EFI_STATUS PcdLateGetInfoEx(BOOLEAN IsPeiDatabase, const EFI_GUID* Guid, UINTN ExTokenNumber, EFI_PCD_INFO* Info);

void EFIAPI PcdProtoSetSku(UINTN SkuId);
UINTN EFIAPI PcdProtoGetSku();
UINTN EFIAPI PcdProtoGetSize(UINTN TokenNumber);
UINTN EFIAPI PcdProtoGetSizeEx(const EFI_GUID* Guid, UINTN ExTokenNumber);
EFI_STATUS EFIAPI PcdProtoCallbackOnSet(const EFI_GUID* Guid, UINTN TokenNumber, PCD_CALLBACK Callback);
EFI_STATUS EFIAPI PcdProtoCancelCallback(const EFI_GUID* Guid, UINTN TokenNumber, PCD_CALLBACK Callback);
EFI_STATUS EFIAPI PcdProtoGetNextToken(const EFI_GUID* Guid, UINTN* TokenNumber);
EFI_STATUS EFIAPI PcdProtoGetNextTokenSpace(const EFI_GUID** Guid);
