// Loading a controller's session configuration when the driver starts on it.
#include "foundation/status.h"
#include "network/iscsi/session/iscsi_session.h"
#include "tolv/iscsi_setup.h"
#include "uefi/network/iscsi_initiator_name.h"

EFI_STATUS IscsiLoadSessionConfig(ISCSI_NIC_CONTEXT* Context) {
  ISCSI_SESSION_STATE* Session = &Context->Session;
  Session->InitiatorNameSize = sizeof(Session->InitiatorName);
  TRY(IscsiInitiatorNameGet(nullptr, &Session->InitiatorNameSize, Session->InitiatorName));
  if (!IscsiTextIsEnded(Session->InitiatorName, Session->InitiatorNameSize)) return EFI_VOLUME_CORRUPTED;

  CHAR16 Name[ISCSI_MAC_TEXT_MAX];
  TRY(IscsiControllerVariableName(Context->ControllerHandle, Name));

  TRY(IscsiReadSettings(Name, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, &Session->Config, sizeof(Session->Config)));
  if (!IscsiPortConfigIsSound(&Session->Config)) return EFI_VOLUME_CORRUPTED;
  if (!Session->Config.Enabled) return EFI_ABORTED;

  ISCSI_CHAP_SETTINGS* Chap = &Session->Chap.Settings;
  TRY(IscsiReadSettings(Name, &ISCSI_CHAP_CONFIG_GUID, Chap, sizeof(*Chap)));
  if (!IscsiChapSettingsAreSound(Chap)) return EFI_VOLUME_CORRUPTED;

  if (Session->Config.InitiatorFromDhcp) {
    return IscsiDhcpConfigure(Context->ImageHandle, Context->ControllerHandle, &Session->Config);
  }
  return EFI_SUCCESS;
}
