// The typed members of the token PPI and protocol, the same in both phases: a getter of width N reads N bytes
// where the phase's get worker points, a setter passes the value's address and width to its set worker.
#pragma once

#include "tolv/pcd.h"

// Bound at link time to the workers of the phase that links the wrappers.
void* PcdPhaseGet(UINTN TokenNumber, UINTN Size);
void* PcdPhaseGetEx(const EFI_GUID* Guid, UINTN ExTokenNumber, UINTN Size);
EFI_STATUS PcdPhaseSet(UINTN TokenNumber, void* Data, UINTN* Size, BOOLEAN IsPointer);
EFI_STATUS PcdPhaseSetEx(UINTN ExTokenNumber, const EFI_GUID* Guid, void* Data, UINTN* Size, BOOLEAN IsPointer);
EFI_STATUS PcdPhaseGetInfo(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* Info);

UINT8 EFIAPI PcdProtoGet8(UINTN TokenNumber);
UINT16 EFIAPI PcdProtoGet16(UINTN TokenNumber);
UINT32 EFIAPI PcdProtoGet32(UINTN TokenNumber);
UINT64 EFIAPI PcdProtoGet64(UINTN TokenNumber);
void* EFIAPI PcdProtoGetPtr(UINTN TokenNumber);
BOOLEAN EFIAPI PcdProtoGetBool(UINTN TokenNumber);
UINT8 EFIAPI PcdProtoGet8Ex(const EFI_GUID* Guid, UINTN ExTokenNumber);
UINT16 EFIAPI PcdProtoGet16Ex(const EFI_GUID* Guid, UINTN ExTokenNumber);
UINT32 EFIAPI PcdProtoGet32Ex(const EFI_GUID* Guid, UINTN ExTokenNumber);
UINT64 EFIAPI PcdProtoGet64Ex(const EFI_GUID* Guid, UINTN ExTokenNumber);
void* EFIAPI PcdProtoGetPtrEx(const EFI_GUID* Guid, UINTN ExTokenNumber);
BOOLEAN EFIAPI PcdProtoGetBoolEx(const EFI_GUID* Guid, UINTN ExTokenNumber);
EFI_STATUS EFIAPI PcdProtoSet8(UINTN TokenNumber, UINT8 Value);
EFI_STATUS EFIAPI PcdProtoSet16(UINTN TokenNumber, UINT16 Value);
EFI_STATUS EFIAPI PcdProtoSet32(UINTN TokenNumber, UINT32 Value);
EFI_STATUS EFIAPI PcdProtoSet64(UINTN TokenNumber, UINT64 Value);
EFI_STATUS EFIAPI PcdProtoSetPtr(UINTN TokenNumber, UINTN* SizeOfBuffer, void* Buffer);
EFI_STATUS EFIAPI PcdProtoSetBool(UINTN TokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI PcdProtoSet8Ex(const EFI_GUID* Guid, UINTN ExTokenNumber, UINT8 Value);
EFI_STATUS EFIAPI PcdProtoSet16Ex(const EFI_GUID* Guid, UINTN ExTokenNumber, UINT16 Value);
EFI_STATUS EFIAPI PcdProtoSet32Ex(const EFI_GUID* Guid, UINTN ExTokenNumber, UINT32 Value);
EFI_STATUS EFIAPI PcdProtoSet64Ex(const EFI_GUID* Guid, UINTN ExTokenNumber, UINT64 Value);
EFI_STATUS EFIAPI PcdProtoSetPtrEx(const EFI_GUID* Guid, UINTN ExTokenNumber, UINTN* SizeOfBuffer, void* Buffer);
EFI_STATUS EFIAPI PcdProtoSetBoolEx(const EFI_GUID* Guid, UINTN ExTokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI PcdProtoGetInfo(UINTN TokenNumber, EFI_PCD_INFO* PcdInfo);
EFI_STATUS EFIAPI PcdProtoGetInfoEx(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* PcdInfo);
