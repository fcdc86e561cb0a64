// The typed members of the token services. A token without storage reads as 0.
#include "pcd/format/pcd_wrappers.h"

namespace {
template <typename T>
T ReadValue(const void* Address) {
  T Value = 0;
  if (Address) __builtin_memcpy(&Value, Address, sizeof(T));
  return Value;
}

template <typename T>
EFI_STATUS SetValue(UINTN TokenNumber, T Value) {
  UINTN Size = sizeof(T);
  return PcdPhaseSet(TokenNumber, &Value, &Size, FALSE);
}

template <typename T>
EFI_STATUS SetValueEx(const EFI_GUID* Guid, UINTN ExTokenNumber, T Value) {
  UINTN Size = sizeof(T);
  return PcdPhaseSetEx(ExTokenNumber, Guid, &Value, &Size, FALSE);
}
}  // namespace

UINT8 EFIAPI PcdProtoGet8(UINTN TokenNumber) { return ReadValue<UINT8>(PcdPhaseGet(TokenNumber, 1)); }
UINT16 EFIAPI PcdProtoGet16(UINTN TokenNumber) { return ReadValue<UINT16>(PcdPhaseGet(TokenNumber, 2)); }
UINT32 EFIAPI PcdProtoGet32(UINTN TokenNumber) { return ReadValue<UINT32>(PcdPhaseGet(TokenNumber, 4)); }
UINT64 EFIAPI PcdProtoGet64(UINTN TokenNumber) { return ReadValue<UINT64>(PcdPhaseGet(TokenNumber, 8)); }
void* EFIAPI PcdProtoGetPtr(UINTN TokenNumber) { return PcdPhaseGet(TokenNumber, 0); }
BOOLEAN EFIAPI PcdProtoGetBool(UINTN TokenNumber) { return ReadValue<BOOLEAN>(PcdPhaseGet(TokenNumber, 1)); }

UINT8 EFIAPI PcdProtoGet8Ex(const EFI_GUID* Guid, UINTN Ex) { return ReadValue<UINT8>(PcdPhaseGetEx(Guid, Ex, 1)); }
UINT16 EFIAPI PcdProtoGet16Ex(const EFI_GUID* Guid, UINTN Ex) { return ReadValue<UINT16>(PcdPhaseGetEx(Guid, Ex, 2)); }
UINT32 EFIAPI PcdProtoGet32Ex(const EFI_GUID* Guid, UINTN Ex) { return ReadValue<UINT32>(PcdPhaseGetEx(Guid, Ex, 4)); }
UINT64 EFIAPI PcdProtoGet64Ex(const EFI_GUID* Guid, UINTN Ex) { return ReadValue<UINT64>(PcdPhaseGetEx(Guid, Ex, 8)); }
void* EFIAPI PcdProtoGetPtrEx(const EFI_GUID* Guid, UINTN Ex) { return PcdPhaseGetEx(Guid, Ex, 0); }
BOOLEAN EFIAPI PcdProtoGetBoolEx(const EFI_GUID* Guid, UINTN Ex) {
  return ReadValue<BOOLEAN>(PcdPhaseGetEx(Guid, Ex, 1));
}

EFI_STATUS EFIAPI PcdProtoSet8(UINTN TokenNumber, UINT8 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI PcdProtoSet16(UINTN TokenNumber, UINT16 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI PcdProtoSet32(UINTN TokenNumber, UINT32 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI PcdProtoSet64(UINTN TokenNumber, UINT64 Value) { return SetValue(TokenNumber, Value); }
EFI_STATUS EFIAPI PcdProtoSetPtr(UINTN TokenNumber, UINTN* SizeOfBuffer, void* Buffer) {
  return PcdPhaseSet(TokenNumber, Buffer, SizeOfBuffer, TRUE);
}
EFI_STATUS EFIAPI PcdProtoSetBool(UINTN TokenNumber, BOOLEAN Value) { return SetValue(TokenNumber, Value); }

EFI_STATUS EFIAPI PcdProtoSet8Ex(const EFI_GUID* Guid, UINTN Ex, UINT8 Value) { return SetValueEx(Guid, Ex, Value); }
EFI_STATUS EFIAPI PcdProtoSet16Ex(const EFI_GUID* Guid, UINTN Ex, UINT16 Value) { return SetValueEx(Guid, Ex, Value); }
EFI_STATUS EFIAPI PcdProtoSet32Ex(const EFI_GUID* Guid, UINTN Ex, UINT32 Value) { return SetValueEx(Guid, Ex, Value); }
EFI_STATUS EFIAPI PcdProtoSet64Ex(const EFI_GUID* Guid, UINTN Ex, UINT64 Value) { return SetValueEx(Guid, Ex, Value); }
EFI_STATUS EFIAPI PcdProtoSetPtrEx(const EFI_GUID* Guid, UINTN Ex, UINTN* SizeOfBuffer, void* Buffer) {
  return PcdPhaseSetEx(Ex, Guid, Buffer, SizeOfBuffer, TRUE);
}
EFI_STATUS EFIAPI PcdProtoSetBoolEx(const EFI_GUID* Guid, UINTN Ex, BOOLEAN Value) {
  return SetValueEx(Guid, Ex, Value);
}

EFI_STATUS EFIAPI PcdProtoGetInfo(UINTN TokenNumber, EFI_PCD_INFO* PcdInfo) {
  return PcdPhaseGetInfo(nullptr, TokenNumber, PcdInfo);
}
EFI_STATUS EFIAPI PcdProtoGetInfoEx(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* PcdInfo) {
  return PcdPhaseGetInfo(Guid, TokenNumber, PcdInfo);
}
