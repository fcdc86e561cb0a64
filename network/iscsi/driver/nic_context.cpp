// The per-controller context: its creation with the exit-boot-services event and the pass-thru handle, its
// release, and the device path of the session's connection.
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "network/iscsi/driver/iscsi_driver.h"
#include "uefi/device-path/device_path.h"

namespace {

// Makes and releases the memory block that carries a controller's session, its pass-thru protocol
// and its exit event. Creation puts the pass-thru protocol on a new handle right away, without a
// device path; the path is built from the live connection once the session is logged in. Removing
// the channel is a step of its own that may fail and be tried again, while freeing the context is
// final. The interfaces and the event's argument point into the context, so they must be gone
// before its memory is.
constexpr EFI_EXT_SCSI_PASS_THRU_MODE PASS_THRU_MODE = {
    2, EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL, 4};

// Runs at TPL_CALLBACK while boot services end: nothing may be freed here, so the session is only abandoned
// (its TCP connection aborted within a bounded wait) and the event stays.
void EFIAPI IscsiExitBootServicesNotify(EFI_EVENT, void* Context) {
  IscsiSessionAbandon(&static_cast<ISCSI_NIC_CONTEXT*>(Context)->Session);
}

void FillIpv4Node(IPv4_DEVICE_PATH* Node, const ISCSI_PORT_CONFIG& Config) {
  // With the port zeroed, the published path does not depend on the local port that this
  // connection happens to use.
  Node->LocalPort = 0;
  Node->StaticIpAddress = Config.InitiatorFromDhcp ? FALSE : TRUE;
  // A node may end before the gateway and the mask: one of 19 bytes gets just the two fields
  // above, while a full one of 27 bytes gets all four. Writing on regardless would run into the
  // next node.
  if (DevPathNodeLength(Node) != sizeof(IPv4_DEVICE_PATH)) return;
  Node->GatewayIpAddress = Config.Gateway;
  Node->SubnetMask = Config.SubnetMask;
}

}  // namespace

ISCSI_NIC_CONTEXT* IscsiNicContextCreate(EFI_HANDLE Image, EFI_HANDLE Controller) {
  auto* Context = static_cast<ISCSI_NIC_CONTEXT*>(PoolAllocZeroed(sizeof(ISCSI_NIC_CONTEXT)));
  if (!Context) return nullptr;
  Context->Signature = ISCSI_NIC_CONTEXT_SIGNATURE;
  Context->ImageHandle = Image;
  Context->ControllerHandle = Controller;
  // The notification receives the context itself, so the event has to be closed before the context
  // is freed, as both the failure path below and IscsiNicContextFree do.
  if (EFI_ERROR(LibBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IscsiExitBootServicesNotify, Context,
                                               &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, &Context->ExitBootServicesEvent))) {
    PoolFree(Context);
    return nullptr;
  }
  Context->PassThru = ISCSI_PASS_THRU_TEMPLATE;
  Context->PassThruMode = PASS_THRU_MODE;
  // The template carries no mode, so each context points the protocol at its own copy.
  Context->PassThru.Mode = &Context->PassThruMode;
  // PassThruHandle is still NULL from the zeroed allocation, which makes the firmware create a new
  // handle and store it there.
  if (EFI_ERROR(LibBootServices->InstallProtocolInterface(
          &Context->PassThruHandle, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Context->PassThru))) {
    LibBootServices->CloseEvent(Context->ExitBootServicesEvent);
    PoolFree(Context);
    return nullptr;
  }
  IscsiSessionReset(&Context->Session, FALSE);
  return Context;
}

EFI_STATUS IscsiNicContextRemoveChannel(ISCSI_NIC_CONTEXT* Context) {
  // Success on a missing handle makes the call repeatable: Stop removes the channel itself, and
  // IscsiNicContextFree then comes here again.
  if (!Context->PassThruHandle) return EFI_SUCCESS;
  // Both go together or neither does: a channel left without its path would be no disk at all.
  if (Context->ConnectionDevicePath) {
    TRY(LibBootServices->UninstallMultipleProtocolInterfaces(
        Context->PassThruHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Context->ConnectionDevicePath,
        &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID, &Context->PassThru, nullptr));
    PoolFree(Context->ConnectionDevicePath);
    Context->ConnectionDevicePath = nullptr;
  } else {
    TRY(LibBootServices->UninstallProtocolInterface(Context->PassThruHandle, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID,
                                                    &Context->PassThru));
  }
  Context->PassThruHandle = nullptr;
  return EFI_SUCCESS;
}

void IscsiNicContextFree(ISCSI_NIC_CONTEXT* Context) {
  // The status is dropped, so a caller whose channel may be in use must remove it first and give
  // up on failure, as Stop does.
  IscsiNicContextRemoveChannel(Context);
  LibBootServices->CloseEvent(Context->ExitBootServicesEvent);
  PoolFree(Context);
}

EFI_DEVICE_PATH_PROTOCOL* IscsiConnectionDevicePath(ISCSI_NIC_CONTEXT* Context) {
  ISCSI_SESSION_STATE* Session = &Context->Session;
  if (Session->State != ISCSI_SESSION_LOGGED_IN || ListIsEmpty(&Session->Connections)) return nullptr;
  const ISCSI_TCP_CONNECTION* Connection = ISCSI_CONNECTION_FROM_LINK(Session->Connections.Next);
  EFI_DEVICE_PATH_PROTOCOL* TcpPath = nullptr;
  if (EFI_ERROR(LibBootServices->HandleProtocol(Connection->TcpIo.Tcp4ChildHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                reinterpret_cast<void**>(&TcpPath))))
    return nullptr;
  // The nodes are changed below, so this works on a copy and leaves the TCP child's own path
  // alone. The copy passes to the caller.
  EFI_DEVICE_PATH_PROTOCOL* Path = DevPathDuplicate(TcpPath);
  if (!Path) return nullptr;
  for (EFI_DEVICE_PATH_PROTOCOL* Node = Path; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    if (DevPathNodeType(Node) != MESSAGING_DEVICE_PATH || DevPathNodeSubType(Node) != MSG_IPv4_DP) continue;
    // The node must at least reach past the static address flag, the last field that is written
    // unconditionally. Only the first IPv4 node is considered, whether it is filled or not.
    if (DevPathNodeLength(Node) >= offsetof(IPv4_DEVICE_PATH, GatewayIpAddress))
      FillIpv4Node(reinterpret_cast<IPv4_DEVICE_PATH*>(Node), Session->Config);
    break;
  }
  return Path;
}
