// TokenStoreEarly: the token services of the early phase, over the database copy in the HOB list.
#pragma once

#include "pcd/format/pcd_database.h"
#include "pcd/format/pcd_wrappers.h"
#include "pi/pei_services.h"

// Declares the early phase's token services. PcdEarlyEntry runs first and builds the database HOB
// through PcdEarlyBuildHandoff; the other functions look that HOB up when called and depend on it.
// The PcdPpi functions are entries of the installed PPIs and pass their work on to the workers and
// the shared decoding rules.
EFI_STATUS EFIAPI PcdEarlyEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
EFI_STATUS PcdEarlyBuildHandoff(EFI_PEI_FILE_HANDLE FileHandle);
EFI_STATUS PcdEarlyLocateOwnDatabase(EFI_PEI_FILE_HANDLE FileHandle, const PCD_DATABASE_HEADER** Image,
                                     UINTN* ImageSize);

// TokenNumber is one-based here and in the other workers, while a LocalIndex is zero-based: token
// 1 has index 0.
void* PcdEarlyGetWorker(UINTN TokenNumber, UINTN GetSize);
void* PcdEarlyGetExWorker(const EFI_GUID* Guid, UINTN ExTokenNumber, UINTN GetSize);
// Size is both input and output: for a pointer value that is too long it returns the maximum.
EFI_STATUS PcdEarlySetWorker(UINTN TokenNumber, void* Data, UINTN* Size, BOOLEAN IsPointer);
EFI_STATUS PcdEarlySetExWorker(UINTN ExTokenNumber, const EFI_GUID* Guid, void* Data, UINTN* Size, BOOLEAN IsPointer);
EFI_STATUS PcdEarlyGetHiiVariable(const EFI_GUID* Guid, const CHAR16* Name, void** Data, UINTN* Size);
EFI_STATUS PcdEarlyCallbackWorker(UINTN ExTokenNumber, const EFI_GUID* Guid, PCD_CALLBACK Callback, BOOLEAN Register);
void PcdEarlyInvokeCallbacks(UINTN ExTokenNumber, const EFI_GUID* Guid, UINTN TokenNumber, void* Data, UINTN Size);
EFI_STATUS PcdEarlyGetInfoWorker(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* Info);

// The decoding rules on the early database, at the current SKU.
UINT32 PcdEarlyLocalToken(UINTN LocalIndex);
UINT32 PcdEarlySkuResolve(UINT32 Word, UINTN DatumSize);
const UINT8* PcdEarlySkuIdList(UINTN Offset);
UINTN PcdEarlySizeTableIndex(UINTN LocalIndex);
UINTN PcdEarlyGetPtrSize(UINTN LocalIndex, BOOLEAN Maximum);
BOOLEAN PcdEarlySetPtrSize(UINTN LocalIndex, UINTN* Size);
// Yields a one-based token number, or 0 if there is no match; subtract 1 before using it as a
// LocalIndex.
UINTN PcdEarlyExTokenToLocal(const EFI_GUID* Guid, UINTN ExTokenNumber);
CHAR8* PcdEarlyTokenName(UINTN LocalIndex, BOOLEAN OnlyTokenSpace);
EFI_STATUS PcdEarlyGetInfoEx(const EFI_GUID* Guid, UINTN ExTokenNumber, EFI_PCD_INFO* Info);

void EFIAPI PcdPpiSetSku(UINTN SkuId);
UINTN EFIAPI PcdPpiGetSku();
UINTN EFIAPI PcdPpiGetSize(UINTN TokenNumber);
UINTN EFIAPI PcdPpiGetSizeEx(const EFI_GUID* Guid, UINTN ExTokenNumber);
EFI_STATUS EFIAPI PcdPpiCallbackOnSet(const EFI_GUID* Guid, UINTN TokenNumber, PCD_CALLBACK Callback);
EFI_STATUS EFIAPI PcdPpiCancelCallback(const EFI_GUID* Guid, UINTN TokenNumber, PCD_CALLBACK Callback);
// TokenNumber and, below, Guid are cursors: zero or null starts a walk, and its end resets them.
EFI_STATUS EFIAPI PcdPpiGetNextToken(const EFI_GUID* Guid, UINTN* TokenNumber);
EFI_STATUS EFIAPI PcdPpiGetNextTokenSpace(const EFI_GUID** Guid);
