// The initiator's stored settings: the initiator name protocol over "I_NAME", and the per-controller session and
// CHAP records, which are read only whole and only with the NULs that end their texts.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/services/variables.h"
#include "foundation/status.h"
#include "libraries/base-additions/ascii_strings.h"
#include "libraries/net/nic_identity.h"
#include "network/iscsi/session/iscsi_session.h"
#include "tolv/iscsi_setup.h"
#include "uefi/network/iscsi_initiator_name.h"

EFI_STATUS IscsiControllerVariableName(EFI_HANDLE Controller, CHAR16* Name) {
  EFI_MAC_ADDRESS Mac;
  UINTN Size = 0;
  TRY(NetQueryMacAddress(Controller, &Mac, &Size));
  if (Size > sizeof(Mac.Addr)) Size = sizeof(Mac.Addr);
  IscsiFormatMacString(Mac.Addr, Size, NetVlanIdFromPath(Controller), Name);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IscsiInitiatorNameGet(EFI_ISCSI_INITIATOR_NAME_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  if (!BufferSize || !Buffer) return EFI_INVALID_PARAMETER;
  return LibRuntimeServices->GetVariable(const_cast<CHAR16*>(ISCSI_INITIATOR_NAME_VARIABLE),
                                         &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, nullptr, BufferSize, Buffer);
}

EFI_STATUS EFIAPI IscsiInitiatorNameSet(EFI_ISCSI_INITIATOR_NAME_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  if (!BufferSize || !Buffer) return EFI_INVALID_PARAMETER;
  if (*BufferSize > ISCSI_NAME_MAX_SIZE) {
    *BufferSize = ISCSI_NAME_MAX_SIZE;
    return EFI_INVALID_PARAMETER;
  }
  // The size counts the NUL: a name must end exactly at the last byte.
  auto* Name = static_cast<CHAR8*>(Buffer);
  if (*BufferSize == 0 || Name[*BufferSize - 1] != 0) return EFI_INVALID_PARAMETER;
  TRY(IscsiNameCheck(Name, *BufferSize - 1));
  return LibRuntimeServices->SetVariable(const_cast<CHAR16*>(ISCSI_INITIATOR_NAME_VARIABLE),
                                         &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, ISCSI_VARIABLE_ATTRIBUTES,
                                         *BufferSize, Buffer);
}

EFI_STATUS IscsiReadSettings(const CHAR16* Name, const EFI_GUID* Vendor, void* Record, UINTN Size) {
  void* Value = nullptr;
  UINTN ValueSize = 0;
  TRY(VarReadAlloc(Name, Vendor, &Value, &ValueSize));
  PoolPtr<UINT8> Owner(static_cast<UINT8*>(Value));
  if (ValueSize != Size) return EFI_VOLUME_CORRUPTED;
  MemCopy(Record, Value, Size);
  return EFI_SUCCESS;
}

BOOLEAN IscsiTextIsEnded(const CHAR8* Text, UINTN Size) { return AsciiStrLenBounded(Text, Size) < Size; }

BOOLEAN IscsiPortConfigIsSound(const ISCSI_PORT_CONFIG* Config) {
  return IscsiTextIsEnded(Config->TargetName, sizeof(Config->TargetName));
}

BOOLEAN IscsiChapSettingsAreSound(const ISCSI_CHAP_SETTINGS* Settings) {
  return IscsiTextIsEnded(Settings->ChapName, sizeof(Settings->ChapName)) &&
         IscsiTextIsEnded(Settings->ChapSecret, sizeof(Settings->ChapSecret)) &&
         IscsiTextIsEnded(Settings->ReverseChapName, sizeof(Settings->ReverseChapName)) &&
         IscsiTextIsEnded(Settings->ReverseChapSecret, sizeof(Settings->ReverseChapSecret));
}

BOOLEAN IscsiNicUsesDhcp(EFI_HANDLE Controller) {
  CHAR16 Name[ISCSI_MAC_TEXT_MAX];
  if (EFI_ERROR(IscsiControllerVariableName(Controller, Name))) return FALSE;
  ISCSI_PORT_CONFIG Config;
  if (EFI_ERROR(IscsiReadSettings(Name, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, &Config, sizeof(Config)))) {
    return FALSE;
  }
  return Config.Enabled && Config.InitiatorFromDhcp;
}
