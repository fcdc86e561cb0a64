// SanInitiator's entry and unload, and its binding: one context per network controller that offers TCP4, one
// session logged in on it, and its SCSI channel on a child handle. Start and Stop run at TPL_CALLBACK or below.
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/net/driver_support.h"
#include "libraries/net/nic_identity.h"
#include "network/iscsi/config-form/config_form.h"
#include "network/iscsi/driver/boot_table.h"
#include "network/iscsi/driver/iscsi_driver.h"
#include "tolv/iscsi_setup.h"
#include "uefi/network/dhcp4.h"
#include "uefi/network/iscsi_initiator_name.h"

namespace {

// Binds the initiator to a network controller and takes it off again. Start builds a context, ties
// it to the controller through a TCP4 child and a marker protocol, then loads the settings, logs
// in and publishes the SCSI channel; Stop finds the context through that marker and undoes the
// steps. The marker also tells Supported that a controller is taken, and it outlives a failed
// login. Unload relies on the BY_DRIVER open of the TCP4 child to find the controllers it must
// disconnect. Entry and unload bracket all this by installing and removing the binding, the names
// and the configuration form.
constexpr UINT32 ISCSI_DRIVER_VERSION = 0xA;

EFI_ISCSI_INITIATOR_NAME_PROTOCOL InitiatorName = {IscsiInitiatorNameGet, IscsiInitiatorNameSet};

// A test open hands out no interface and needs no matching close, so Supported can ask as often as
// it likes without leaving a trace on the controller.
EFI_STATUS TestOpen(EFI_HANDLE Controller, const EFI_GUID* Protocol, EFI_DRIVER_BINDING_PROTOCOL* This) {
  return LibBootServices->OpenProtocol(Controller, Protocol, nullptr, This->DriverBindingHandle, Controller,
                                       EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

// The network controller behind Controller: the one that holds TCP4 on it when Controller is a TCP4 child, else
// Controller itself.
EFI_HANDLE NicOf(EFI_HANDLE Controller) {
  EFI_HANDLE Nic = NetFindNicHandle(Controller, &EFI_TCP4_PROTOCOL_GUID);
  return Nic ? Nic : Controller;
}

// The marker's interface is a member of the context, so its address leads back to the whole
// structure. NULL means that Start never got as far as installing the marker here, or that Stop
// has removed it.
ISCSI_NIC_CONTEXT* ContextOnNic(EFI_HANDLE Nic, EFI_HANDLE DriverHandle) {
  void* Marker = nullptr;
  if (EFI_ERROR(LibBootServices->OpenProtocol(Nic, &ISCSI_PRIVATE_TAG_GUID, &Marker, DriverHandle, Nic,
                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return nullptr;
  return ISCSI_NIC_CONTEXT_FROM_MARKER(Marker);
}

void UninstallBindingAndNames(EFI_HANDLE ImageHandle) {
  LibBootServices->UninstallMultipleProtocolInterfaces(
      ImageHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &IscsiDriverBinding, &EFI_COMPONENT_NAME_PROTOCOL_GUID,
      &IscsiComponentName, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &IscsiComponentName2, nullptr);
}

// The TCP4 child that ties the controller to the driver, opened BY_DRIVER.
EFI_STATUS OpenTcp4Child(ISCSI_NIC_CONTEXT* Context) {
  const EFI_HANDLE Driver = Context->ImageHandle;
  // The child handle is stored in the context before the open is tried, so that CloseTcp4Child can
  // destroy the child when only the open fails.
  TRY(NetCreateServiceChild(Context->ControllerHandle, Driver, &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID,
                            &Context->Tcp4ChildHandle));
  void* Tcp4 = nullptr;
  return LibBootServices->OpenProtocol(Context->Tcp4ChildHandle, &EFI_TCP4_PROTOCOL_GUID, &Tcp4, Driver,
                                       Context->ControllerHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
}

void CloseTcp4Child(ISCSI_NIC_CONTEXT* Context) {
  // Without a child there is nothing to undo: Start also comes here when creating the child was
  // what failed.
  if (!Context->Tcp4ChildHandle) return;
  LibBootServices->CloseProtocol(Context->Tcp4ChildHandle, &EFI_TCP4_PROTOCOL_GUID, Context->ImageHandle,
                                 Context->ControllerHandle);
  NetDestroyServiceChild(Context->ControllerHandle, Context->ImageHandle, &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID,
                         Context->Tcp4ChildHandle);
  Context->Tcp4ChildHandle = nullptr;
}

EFI_STATUS LoginWithOneRedirection(ISCSI_NIC_CONTEXT* Context) {
  // EFI_MEDIA_CHANGED from the login asks for one more attempt. A second one is returned as it is,
  // and since it is an error code Start then fails instead of following redirections without end.
  const EFI_STATUS Status = IscsiLoginSession(Context);
  return Status == EFI_MEDIA_CHANGED ? IscsiLoginSession(Context) : Status;
}

// The pass-thru handle gets the connection's device path and becomes a child of the TCP4 child.
EFI_STATUS PublishChannel(ISCSI_NIC_CONTEXT* Context) {
  Context->ConnectionDevicePath = IscsiConnectionDevicePath(Context);
  if (!Context->ConnectionDevicePath) return EFI_DEVICE_ERROR;
  TRY(LibBootServices->InstallProtocolInterface(&Context->PassThruHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                EFI_NATIVE_INTERFACE, Context->ConnectionDevicePath));
  void* Tcp4 = nullptr;
  // This open records the pass-thru handle as a child of the TCP4 child. The firmware takes the
  // child list it hands to Stop from such records, and CloseChildOpens has to remove this one
  // again.
  const EFI_STATUS Status =
      LibBootServices->OpenProtocol(Context->Tcp4ChildHandle, &EFI_TCP4_PROTOCOL_GUID, &Tcp4, Context->ImageHandle,
                                    Context->PassThruHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  // Undoes the whole channel, including the pass-thru protocol installed when the context was
  // created. The cleared handle makes a later IscsiNicContextRemoveChannel succeed at once, and
  // the cleared path prevents a second free.
  if (EFI_ERROR(Status)) {
    LibBootServices->UninstallMultipleProtocolInterfaces(Context->PassThruHandle, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID,
                                                         &Context->PassThru, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                         Context->ConnectionDevicePath, nullptr);
    PoolFree(Context->ConnectionDevicePath);
    Context->ConnectionDevicePath = nullptr;
    Context->PassThruHandle = nullptr;
  }
  return Status;
}

// The opens made for the pass-thru handle: on the context's TCP4 child, and on the connection's when a session
// still has one.
void CloseChildOpens(ISCSI_NIC_CONTEXT* Context) {
  if (Context->Tcp4ChildHandle && Context->PassThruHandle)
    LibBootServices->CloseProtocol(Context->Tcp4ChildHandle, &EFI_TCP4_PROTOCOL_GUID, Context->ImageHandle,
                                   Context->PassThruHandle);
  ISCSI_SESSION_STATE* Session = &Context->Session;
  if (Session->ConnectionCount == 0 || ListIsEmpty(&Session->Connections)) return;
  ISCSI_TCP_CONNECTION* Connection = ISCSI_CONNECTION_FROM_LINK(Session->Connections.Next);
  LibBootServices->CloseProtocol(Connection->TcpIo.Tcp4ChildHandle, &EFI_TCP4_PROTOCOL_GUID, Context->ImageHandle,
                                 Context->PassThruHandle);
}

// A session abandoned when boot services ended keeps its aborted connection, since nothing could be freed
// then; a tear-down passes over a session that is no longer logged in.
void ReleaseAbandonedConnections(ISCSI_SESSION_STATE* Session) {
  // The loop ends only because dropping a connection takes it off the list. Stop runs this after
  // the tear-down, so a session that was closed normally arrives with an empty list and nothing
  // happens.
  while (!ListIsEmpty(&Session->Connections)) {
    ISCSI_TCP_CONNECTION* Connection = ISCSI_CONNECTION_FROM_LINK(ListFirst(&Session->Connections));
    IscsiSessionDropConnection(Connection);
    IscsiConnectionDestroy(Connection);
  }
}

}  // namespace

EFI_DRIVER_BINDING_PROTOCOL IscsiDriverBinding = {
    IscsiBindingSupported, IscsiBindingStart, IscsiBindingStop, ISCSI_DRIVER_VERSION, nullptr, nullptr,
};

EFI_STATUS IscsiCheckRemainingPath(const EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  if (!RemainingDevicePath) return EFI_SUCCESS;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = RemainingDevicePath; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    if (DevPathNodeType(Node) == MESSAGING_DEVICE_PATH && DevPathNodeSubType(Node) == MSG_ISCSI_DP) return EFI_SUCCESS;
    // A node shorter than its own header cannot be stepped over: with length 0 the next node would
    // be the same one and the walk would never end.
    if (DevPathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS IscsiHandleOpenedByDriver(EFI_HANDLE Handle, EFI_HANDLE DriverHandle, const EFI_GUID* ProtocolGuid) {
  const EFI_HANDLE Nic = NetFindNicHandle(Handle, ProtocolGuid);
  if (!Nic) return EFI_UNSUPPORTED;
  void* Interface = nullptr;
  // The open is a probe. EFI_ALREADY_STARTED means that this same driver already holds the
  // protocol for this controller, which is the answer looked for. If the open succeeds, the driver
  // did not hold it, so the new open is closed again and the handle reported as unsupported.
  const EFI_STATUS Status =
      LibBootServices->OpenProtocol(Handle, ProtocolGuid, &Interface, DriverHandle, Nic, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (Status == EFI_ALREADY_STARTED) return EFI_SUCCESS;
  if (!EFI_ERROR(Status)) LibBootServices->CloseProtocol(Handle, ProtocolGuid, DriverHandle, Nic);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI IscsiBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                        EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  // The marker is tested first, so a controller that was started is reported as such even if its
  // login failed and no channel exists.
  if (!EFI_ERROR(TestOpen(Controller, &ISCSI_PRIVATE_TAG_GUID, This))) return EFI_ALREADY_STARTED;
  if (EFI_ERROR(TestOpen(Controller, &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID, This))) return EFI_UNSUPPORTED;
  if (EFI_ERROR(IscsiCheckRemainingPath(RemainingDevicePath))) return EFI_UNSUPPORTED;
  // DHCP4 is demanded only when this controller's stored settings use it; with static settings a
  // missing DHCP4 service is no obstacle.
  if (IscsiNicUsesDhcp(Controller) && EFI_ERROR(TestOpen(Controller, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, This)))
    return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IscsiBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                    EFI_DEVICE_PATH_PROTOCOL*) {
  ISCSI_NIC_CONTEXT* Context = IscsiNicContextCreate(This->DriverBindingHandle, Controller);
  if (!Context) return EFI_OUT_OF_RESOURCES;
  // Until the marker is on the controller, Stop cannot find the context: this path releases it.
  EFI_STATUS Status = OpenTcp4Child(Context);
  // Controller is already a valid handle, so the marker is added to it and no new handle is made.
  if (!EFI_ERROR(Status))
    Status = LibBootServices->InstallProtocolInterface(&Controller, &ISCSI_PRIVATE_TAG_GUID, EFI_NATIVE_INTERFACE,
                                                       &Context->Marker);
  if (EFI_ERROR(Status)) {
    CloseTcp4Child(Context);
    IscsiNicContextFree(Context);
    return Status;
  }

  // From here on the marker stays, also after a failure: the port's page is the way to configure it.
  IscsiCfgUpdatePortList(This->DriverBindingHandle, Controller, TRUE);
  Status = IscsiLoadSessionConfig(Context);
  if (!EFI_ERROR(Status)) Status = LoginWithOneRedirection(Context);
  if (!EFI_ERROR(Status)) Status = PublishChannel(Context);
  if (EFI_ERROR(Status)) {
    // Only the session goes. The TCP4 child stays open BY_DRIVER and the marker stays installed,
    // so Stop and unload can still find this controller and release the context.
    IscsiSessionTearDown(&Context->Session);
    return Status;
  }
  // Set last, because the pass-thru code refuses commands until then; the boot table is published
  // after it.
  Context->Started = TRUE;
  IbftPublish();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IscsiBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                   EFI_HANDLE* ChildHandleBuffer) {
  // The firmware first calls Stop with the children and then, if that succeeds, with none. The
  // first call only closes the opens made for the pass-thru handle; the second does the real
  // release. A context has a single pass-thru handle, so the first entry of the buffer is enough.
  if (NumberOfChildren > 0) {
    EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru = nullptr;
    if (EFI_ERROR(LibBootServices->OpenProtocol(ChildHandleBuffer[0], &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID,
                                                reinterpret_cast<void**>(&PassThru), This->DriverBindingHandle,
                                                Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
      return EFI_DEVICE_ERROR;
    CloseChildOpens(ISCSI_NIC_CONTEXT_FROM_PASS_THRU(PassThru));
    return EFI_SUCCESS;
  }

  // Unload disconnects the TCP4 child handles, so Controller may be such a child here; the marker
  // and the port entry belong to the network controller behind it.
  const EFI_HANDLE Nic = NicOf(Controller);
  ISCSI_NIC_CONTEXT* Context = ContextOnNic(Nic, This->DriverBindingHandle);
  if (!Context) return EFI_DEVICE_ERROR;
  // The session goes first: its connection's open for the pass-thru handle must be closed before the handle
  // can go. When the channel cannot be removed, everything else stays so that a later Stop finds it.
  CloseChildOpens(Context);
  IscsiSessionTearDown(&Context->Session);
  ReleaseAbandonedConnections(&Context->Session);
  Context->Started = FALSE;
  // An early return leaves the marker, the TCP4 child and the context in place. The session is
  // gone by then, and with Started cleared the remaining channel answers requests with
  // EFI_DEVICE_ERROR.
  TRY(IscsiNicContextRemoveChannel(Context));
  CloseTcp4Child(Context);
  IscsiCfgUpdatePortList(This->DriverBindingHandle, Nic, FALSE);
  // The marker lies inside the context, so it must be uninstalled before the context is freed.
  LibBootServices->UninstallProtocolInterface(Nic, &ISCSI_PRIVATE_TAG_GUID, &Context->Marker);
  IbftPublish();
  IscsiNicContextFree(Context);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IscsiDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  void* Other = nullptr;
  // An initiator name protocol that is already present means another iSCSI initiator is loaded,
  // and this one declines to run beside it.
  if (!EFI_ERROR(LibBootServices->LocateProtocol(&EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, nullptr, &Other)))
    return EFI_ACCESS_DENIED;
  // The binding goes on the image handle itself, so the handle that contexts keep as ImageHandle
  // and the one used by unload are the same agent for opens and closes.
  TRY(UefiInstallDriverBindingNames(ImageHandle, SystemTable, &IscsiDriverBinding, ImageHandle, &IscsiComponentName,
                                    &IscsiComponentName2));
  EFI_HANDLE Handle = ImageHandle;
  EFI_STATUS Status = LibBootServices->InstallProtocolInterface(&Handle, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID,
                                                                EFI_NATIVE_INTERFACE, &InitiatorName);
  if (EFI_ERROR(Status)) {
    UninstallBindingAndNames(ImageHandle);
    return Status;
  }
  Status = IscsiCfgFormInstall();
  if (EFI_ERROR(Status)) {
    // Each failure removes what the earlier steps installed, so a failed entry leaves no protocol
    // whose code is about to be unloaded.
    UninstallBindingAndNames(ImageHandle);
    LibBootServices->UninstallProtocolInterface(ImageHandle, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, &InitiatorName);
  }
  return Status;
}

EFI_STATUS EFIAPI IscsiDriverUnload(EFI_HANDLE ImageHandle) {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  TRY(LibBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles));
  // From here the handle buffer is freed on each return, including the early ones that TRY makes.
  PoolPtr<EFI_HANDLE> Owned(Handles);
  const EFI_HANDLE Driver = IscsiDriverBinding.DriverBindingHandle;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (EFI_ERROR(IscsiHandleOpenedByDriver(Handles[Index], Driver, &EFI_TCP4_PROTOCOL_GUID))) continue;
    // One controller that cannot be disconnected ends the unload with its status, while the form,
    // the names and the binding are still installed. Controllers handled before it stay
    // disconnected.
    TRY(LibBootServices->DisconnectController(Handles[Index], Driver, nullptr));
  }
  TRY(IscsiCfgFormUninstall(Driver));
  void* Interface = nullptr;
  // Each name protocol is looked up before its removal, so one that is not installed does not make
  // the unload fail.
  if (!EFI_ERROR(LibBootServices->HandleProtocol(ImageHandle, &EFI_COMPONENT_NAME_PROTOCOL_GUID, &Interface)))
    LibBootServices->UninstallProtocolInterface(ImageHandle, &EFI_COMPONENT_NAME_PROTOCOL_GUID, Interface);
  if (!EFI_ERROR(LibBootServices->HandleProtocol(ImageHandle, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &Interface)))
    LibBootServices->UninstallProtocolInterface(ImageHandle, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, Interface);
  // The table is freed only after the name protocols are gone, since callers could reach it
  // through them.
  IscsiNameFreeControllerNames();
  return LibBootServices->UninstallMultipleProtocolInterfaces(
      ImageHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &IscsiDriverBinding, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID,
      &InitiatorName, nullptr);
}
