// What the network drivers of the core share: a binding with English names under both component-name
// protocols, installed on a handle of its own; a driver that stands on another's service; list walks, the
// callback level and big-endian fields.
#pragma once

#include "foundation/collections/lists.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/net/dpc.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/network/ip4.h"
#include "uefi/network/managed_network.h"
#include "uefi/system_table.h"

struct NET_DRIVER {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  EFI_COMPONENT_NAME2_PROTOCOL Name2;
  EFI_COMPONENT_NAME_PROTOCOL Name;
  const CHAR16* DriverName;
  const CHAR16* ControllerName;
  UINTN Started;  // controllers that Start took and Stop has not given back
};

// Installs the binding and both names on a new handle; ImageHandle owns it.
EFI_STATUS NetDriverInstall(EFI_HANDLE ImageHandle, NET_DRIVER* Driver);
EFI_STATUS NetDriverUninstall(NET_DRIVER* Driver);
// The card that Stop is about: Controller itself when it carries the driver's service binding, else the card for
// which the driver opened Controller's Lower protocol BY_DRIVER (Stop then comes for a child of the layer below
// being destroyed beneath the service). NULL when it is neither.
EFI_HANDLE NetCardOf(EFI_HANDLE Controller, const EFI_GUID& ServiceBinding, EFI_HANDLE DriverHandle,
                     const EFI_GUID& Lower = EFI_MANAGED_NETWORK_PROTOCOL_GUID);
// True while any installed network driver manages a controller: the image must then stay whole.
bool NetDriversBusy();

EFI_STATUS EFIAPI NetGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language, CHAR16** Name);
EFI_STATUS EFIAPI NetGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                       const CHAR8* Language, CHAR16** Name);
EFI_STATUS EFIAPI NetGetDriverName1(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language, CHAR16** Name);
EFI_STATUS EFIAPI NetGetControllerName1(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                        const CHAR8* Language, CHAR16** Name);

#define NET_DRIVER_INIT(Supported, Start, Stop, DriverText, ControllerText) \
  {                                                                         \
      .Binding = {Supported, Start, Stop, 0xa, nullptr, nullptr},           \
      .Name2 = {NetGetDriverName, NetGetControllerName, "en"},              \
      .Name = {NetGetDriverName1, NetGetControllerName1, "eng"},            \
      .DriverName = DriverText,                                             \
      .ControllerName = ControllerText,                                     \
  }

// Supported for a driver whose service Own stands on the service Lower of the same controller.
EFI_STATUS NetSupportedOver(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, const EFI_GUID& Own, const EFI_GUID& Lower);
// A child of the service Lower on Controller, and its end; Destroy clears *Child and ignores a service that is
// already gone.
EFI_STATUS NetLowerChildCreate(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, const EFI_GUID& Lower,
                               EFI_HANDLE* Child);
void NetLowerChildDestroy(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, const EFI_GUID& Lower, EFI_HANDLE* Child);
// A managed-network child of Controller opened BY_DRIVER, and the card's address (which must be six bytes).
EFI_STATUS NetMnpChildOpen(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, EFI_HANDLE* Child,
                           EFI_MANAGED_NETWORK_PROTOCOL** Mnp, UINT8 (&Mac)[6]);
// Closes and destroys such a child; a child the service will not destroy stays, and the error says so.
EFI_STATUS NetMnpChildClose(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, EFI_HANDLE* Child,
                            EFI_MANAGED_NETWORK_PROTOCOL* Mnp);

// An IPv4 child of Card, opened BY_DRIVER so that the IPv4 driver's Stop reaches the driver above; on a failure
// nothing is left. Close undoes it (a NULL *Ip: only the child was made) and clears both.
EFI_STATUS NetIpChildOpen(EFI_HANDLE Card, EFI_HANDLE DriverHandle, EFI_HANDLE* Child, EFI_IP4_PROTOCOL** Ip);
void NetIpChildClose(EFI_HANDLE Card, EFI_HANDLE DriverHandle, EFI_HANDLE* Child, EFI_IP4_PROTOCOL** Ip);
// Installs a child's Protocol on *Handle and opens the Lower protocol of the layer's own child below (IPv4's by
// default) BY_CHILD_CONTROLLER for it; on a failure nothing is installed. Uninstall undoes it, or leaves the child
// as it was when the protocol will not go.
EFI_STATUS NetChildInstall(EFI_HANDLE* Handle, const EFI_GUID& Protocol, void* Interface, EFI_HANDLE LowerChild,
                           EFI_HANDLE DriverHandle, const EFI_GUID& Lower = EFI_IP4_PROTOCOL_GUID);
EFI_STATUS NetChildUninstall(EFI_HANDLE Handle, const EFI_GUID& Protocol, void* Interface, EFI_HANDLE LowerChild,
                             EFI_HANDLE DriverHandle, const EFI_GUID& Lower = EFI_IP4_PROTOCOL_GUID);

// Visits each record of a list. Fn may unlink and free the record it is given, no other.
template <typename T, typename Visit>
void NetEach(LIST_LINK* Head, Visit&& Fn) {
  for (LIST_LINK* Link = ListFirst(Head); !ListIsHead(Head, Link);) {
    LIST_LINK* Next = ListNext(Head, Link);
    Fn(reinterpret_cast<T*>(Link));
    Link = Next;
  }
}

// DestroyChild of a service whose children (records with Handle, linked in Service->Instances) Destroy ends.
template <typename SERVICE, typename INSTANCE>
EFI_STATUS NetDestroyChild(SERVICE* Service, EFI_HANDLE ChildHandle, EFI_STATUS (*Destroy)(INSTANCE*)) {
  if (!Service || !ChildHandle) return EFI_INVALID_PARAMETER;
  INSTANCE* Found = nullptr;
  NetEach<INSTANCE>(&Service->Instances, [&](INSTANCE* Instance) {
    if (Instance->Handle == ChildHandle) Found = Instance;
  });
  return Found ? Destroy(Found) : EFI_UNSUPPORTED;
}

template <typename T>
T* NetUnlinked(LIST_LINK* Link) {
  ListRemove(Link);
  return reinterpret_cast<T*>(Link);
}

// Stop's walk over a service's children (records with Handle and Destroying, linked first): those named, or
// all when none are. Destroying one may destroy others through the layers above, so each time it begins
// again at the head.
template <typename T, typename DESTROY>
EFI_STATUS NetDestroyNamedChildren(LIST_LINK* Children, UINTN Count, const EFI_HANDLE* Named, DESTROY&& Destroy) {
  for (;;) {
    T* Next = nullptr;
    NetEach<T>(Children, [&](T* Child) {
      bool Wanted = Count == 0;
      for (UINTN Index = 0; Index < Count; ++Index) Wanted |= Child->Handle == Named[Index];
      if (Wanted && !Child->Destroying && !Next) Next = Child;
    });
    if (!Next) return EFI_SUCCESS;
    if (EFI_ERROR(Destroy(Next))) return EFI_DEVICE_ERROR;
  }
}

// A service that reads frames of one kind straight from its own managed-network child keeps one receive posted,
// a transmit token and a periodic timer (SERVICE has Mnp, RxToken, RxPosted, TxToken, Timer, MnpConfigured and
// Stopping). The events: the receive's notify (which queues the service's receive DPC), the transmit token's, and
// the timer's; Close takes those that were made.
template <typename SERVICE>
EFI_STATUS NetMnpEventsCreate(SERVICE* Service, EFI_EVENT_NOTIFY ReceiveNotify, EFI_EVENT_NOTIFY TimerTick) {
  TRY(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ReceiveNotify, Service, &Service->RxToken.Event));
  TRY(LibBootServices->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Service->TxToken.Event));
  return LibBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TimerTick, Service, &Service->Timer);
}

template <typename SERVICE>
void NetMnpEventsClose(SERVICE* Service) {
  if (Service->Timer) LibBootServices->CloseEvent(Service->Timer);
  if (Service->RxToken.Event) LibBootServices->CloseEvent(Service->RxToken.Event);
  if (Service->TxToken.Event) LibBootServices->CloseEvent(Service->TxToken.Event);
}

// Posts the receive, unless it is posted already or the service is stopping or unconfigured.
template <typename SERVICE>
void NetMnpReceivePost(SERVICE* Service) {
  if (Service->RxPosted || Service->Stopping || !Service->MnpConfigured) return;
  Service->RxToken.Status = EFI_NOT_READY;
  Service->RxToken.Packet.RxData = nullptr;
  Service->RxPosted = !EFI_ERROR(Service->Mnp->Receive(Service->Mnp, &Service->RxToken));
}

// The end of the receive, in the DPC at TPL_CALLBACK that its notify queued: Arrived(Rx) for a frame, which is then
// recycled. A failed receive is posted again (unless it was cancelled); a failure to post leaves the service deaf
// until it is configured again, never spinning.
template <typename SERVICE, typename ARRIVED>
void NetMnpReceiveDone(SERVICE* Service, ARRIVED&& Arrived) {
  Service->RxPosted = false;
  const EFI_STATUS Status = Service->RxToken.Status;
  if (Status == EFI_SUCCESS && Service->RxToken.Packet.RxData) {
    EFI_MANAGED_NETWORK_RECEIVE_DATA* Rx = Service->RxToken.Packet.RxData;
    Arrived(Rx);
    LibBootServices->SignalEvent(Rx->RecycleEvent);
  }
  if (Status != EFI_ABORTED) NetMnpReceivePost(Service);
}

// When Wanted: configures the child for unicast and broadcast frames of EtherType, posts the receive and starts the
// timer every Tick. When not: stops the timer and unconfigures the child, which aborts the receive.
template <typename SERVICE>
void NetMnpRefresh(SERVICE* Service, bool Wanted, UINT16 EtherType, UINT64 Tick) {
  if (Wanted && !Service->MnpConfigured) {
    EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
    Config.ProtocolTypeFilter = EtherType;
    Config.EnableUnicastReceive = TRUE;
    Config.EnableBroadcastReceive = TRUE;
    if (EFI_ERROR(Service->Mnp->Configure(Service->Mnp, &Config))) return;
    Service->MnpConfigured = true;
    NetMnpReceivePost(Service);
    LibBootServices->SetTimer(Service->Timer, TimerPeriodic, Tick);
  } else if (!Wanted && Service->MnpConfigured) {
    LibBootServices->SetTimer(Service->Timer, TimerCancel, 0);
    Service->MnpConfigured = false;
    Service->Mnp->Configure(Service->Mnp, nullptr);
  }
}

// The steps of a service that stands on a child of the managed network, as its Stop needs them.
template <typename SERVICE, typename INSTANCE>
struct NET_SERVICE_STEPS {
  SERVICE* (*ServiceOf)(EFI_SERVICE_BINDING_PROTOCOL* Binding);
  EFI_STATUS (*InstanceDestroy)(INSTANCE* Instance);
  EFI_STATUS (*LowerRelease)(SERVICE* Service);  // its managed-network child
  void (*ServiceRelease)(SERVICE* Service);
};

// Stop of such a service (SERVICE has Controller, Binding, Stopping and Instances): the children named, or all and
// then the service, whose binding comes off before its lower child goes; a lower child that will not go puts the
// binding back. Stop may come for the card or for the lower child being destroyed beneath the service.
template <typename SERVICE, typename INSTANCE>
EFI_STATUS NetServiceStop(NET_DRIVER& Driver, const EFI_GUID& BindingGuid,
                          const NET_SERVICE_STEPS<SERVICE, INSTANCE>& Steps, EFI_HANDLE Controller, UINTN Count,
                          EFI_HANDLE* Named) {
  const EFI_HANDLE DriverHandle = Driver.Binding.DriverBindingHandle;
  EFI_HANDLE Card = NetCardOf(Controller, BindingGuid, DriverHandle);
  if (!Card) return EFI_DEVICE_ERROR;
  EFI_SERVICE_BINDING_PROTOCOL* Binding;
  TRY(LibBootServices->OpenProtocol(Card, &BindingGuid, reinterpret_cast<void**>(&Binding), DriverHandle, Card,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  SERVICE* Service = Steps.ServiceOf(Binding);
  if (!Service) return EFI_DEVICE_ERROR;
  TRY(NetDestroyNamedChildren<INSTANCE>(&Service->Instances, Count, Named, Steps.InstanceDestroy));
  if (Count) return EFI_SUCCESS;
  TRY(LibBootServices->UninstallMultipleProtocolInterfaces(Card, &BindingGuid, &Service->Binding, nullptr));
  Service->Stopping = true;
  if (EFI_ERROR(Steps.LowerRelease(Service))) {
    Service->Stopping = false;
    LibBootServices->InstallMultipleProtocolInterfaces(&Service->Controller, &BindingGuid, &Service->Binding, nullptr);
    return EFI_DEVICE_ERROR;
  }
  // A receive completion may still be queued for the service.
  DpcRunQueued();
  Steps.ServiceRelease(Service);
  --Driver.Started;
  return EFI_SUCCESS;
}

// Stop of a service that stands on IPv4 children (SERVICE has Binding and Instances; INSTANCE has Handle and
// Destroying, linked first): the children named, or all and then the service. Stop comes for the card, or for
// one of the IPv4 children when the IPv4 driver destroys it beneath the service; a lower child whose opens were
// closed already while its own children went holds nothing of the service's.
template <typename SERVICE, typename INSTANCE>
EFI_STATUS NetServiceOverIpStop(NET_DRIVER& Driver, const EFI_GUID& BindingGuid, const EFI_GUID& IpGuid,
                                SERVICE* (*ServiceOf)(EFI_SERVICE_BINDING_PROTOCOL*),
                                EFI_STATUS (*InstanceDestroy)(INSTANCE*), void (*ServiceRelease)(SERVICE*),
                                EFI_HANDLE Controller, UINTN Count, EFI_HANDLE* Named) {
  const EFI_HANDLE DriverHandle = Driver.Binding.DriverBindingHandle;
  EFI_HANDLE Card = NetCardOf(Controller, BindingGuid, DriverHandle, IpGuid);
  if (!Card) return EFI_SUCCESS;
  EFI_SERVICE_BINDING_PROTOCOL* Binding;
  TRY(LibBootServices->OpenProtocol(Card, &BindingGuid, reinterpret_cast<void**>(&Binding), DriverHandle, Card,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  SERVICE* Service = ServiceOf(Binding);
  if (!Service) return EFI_DEVICE_ERROR;
  TRY(NetDestroyNamedChildren<INSTANCE>(&Service->Instances, Count, Named, InstanceDestroy));
  if (Count) return EFI_SUCCESS;
  TRY(LibBootServices->UninstallMultipleProtocolInterfaces(Card, &BindingGuid, &Service->Binding, nullptr));
  ServiceRelease(Service);
  --Driver.Started;
  return EFI_SUCCESS;
}

// IPv4 addresses as the protocols carry them, in network order.
inline bool NetIp4IsZero(const EFI_IPv4_ADDRESS& Address) {
  return !Address.Addr[0] && !Address.Addr[1] && !Address.Addr[2] && !Address.Addr[3];
}
inline bool NetIp4IsMulticast(const EFI_IPv4_ADDRESS& Address) { return (Address.Addr[0] & 0xF0) == 0xE0; }
inline bool NetIp4IsBroadcast(const EFI_IPv4_ADDRESS& Address) {
  return (Address.Addr[0] & Address.Addr[1] & Address.Addr[2] & Address.Addr[3]) == 0xFF;
}
inline bool NetIp4MaskIsContiguous(const EFI_IPv4_ADDRESS& Mask) {
  const UINT32 Value =
      UINT32(Mask.Addr[0]) << 24 | UINT32(Mask.Addr[1]) << 16 | UINT32(Mask.Addr[2]) << 8 | Mask.Addr[3];
  return (~Value & (~Value + 1)) == 0;
}

// TPL_CALLBACK for the scope, as every entry point that touches a service's lists runs.
struct NET_CALLBACK_LEVEL {
  EFI_TPL Old;
  NET_CALLBACK_LEVEL() : Old(LibBootServices->RaiseTPL(TPL_CALLBACK)) {}
  ~NET_CALLBACK_LEVEL() { LibBootServices->RestoreTPL(Old); }
};

inline UINT16 NetGet16(const UINT8* At) { return UINT16(At[0] << 8 | At[1]); }
inline void NetPut16(UINT8* At, UINT16 Value) {
  At[0] = UINT8(Value >> 8);
  At[1] = UINT8(Value);
}
