// UDP over IPv4: a driver that binds to the IPv4 service of a card, and a child per endpoint. Each endpoint
// has an IPv4 child of its own (protocol 17) with the endpoint's addresses, so demultiplexing is by port only.
#include "firmware-core/network/udp4/udp4_driver.h"

#include <string.h>

#include "firmware-core/network/common/net_driver.h"
#include "foundation/collections/lists.h"
#include "foundation/defer.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/net/dpc.h"
#include "libraries/net/packet_buffer.h"
#include "uefi/network/udp4.h"

namespace {

constexpr UINT8 UDP_PROTOCOL = 17, ICMP_PROTOCOL = 1;
constexpr UINT32 UDP_HEADER = 8;
constexpr UINT32 UDP_LARGEST_DATA = 65535 - 20 - UDP_HEADER;
constexpr UINTN UDP_QUEUE_LARGEST = 128;  // datagrams held for an endpoint that posted no receive
constexpr UINT16 UDP_EPHEMERAL_FIRST = 49152;

constexpr UINT64 UDP_SERVICE_SIGNATURE = SIGNATURE_64('U', 'd', 'p', 'S', 'e', 'r', 'v', 'e');
constexpr UINT64 UDP_INSTANCE_SIGNATURE = SIGNATURE_64('U', 'd', 'p', 'C', 'h', 'i', 'l', 'd');

struct UDP_SERVICE;

struct UDP_INSTANCE {
  LIST_LINK Link;
  UINT64 Signature;
  UDP_SERVICE* Service;
  EFI_HANDLE Handle;
  EFI_UDP4_PROTOCOL Protocol;
  EFI_HANDLE IpChild;
  EFI_IP4_PROTOCOL* Ip;
  bool Configured;
  bool Destroying;
  EFI_UDP4_CONFIG_DATA Config;  // StationPort holds the port in use, chosen or given
  EFI_IP4_COMPLETION_TOKEN IpRx;
  bool RxPosted;
  LIST_LINK Waiting;  // UDP_WAITER: receive tokens not yet answered
  LIST_LINK Queued;   // UDP_DATAGRAM: datagrams not yet delivered
  UINTN QueuedCount;
  LIST_LINK Sending;     // UDP_SENDING
  EFI_STATUS IcmpError;  // an ICMP error for the next receive, or EFI_SUCCESS
};

struct UDP_SERVICE {
  UINT64 Signature;
  EFI_HANDLE Controller;
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  EFI_HANDLE IpChild;  // opened BY_DRIVER so that the IPv4 driver's Stop reaches this one
  EFI_IP4_PROTOCOL* Ip;
  LIST_LINK Instances;
  UINT16 NextPort;
};

struct UDP_WAITER {
  LIST_LINK Link;
  EFI_UDP4_COMPLETION_TOKEN* Token;
};

// A received datagram in one block: the record, then the payload. The receiver owns it from delivery until it
// signals RecycleSignal, whose notify frees it; it refers to no instance, so recycling stays safe after the
// endpoint is gone.
struct UDP_DATAGRAM {
  LIST_LINK Link;
  EFI_UDP4_RECEIVE_DATA Rx;
  UINT8 Data[];
};

// A datagram on its way out: the IPv4 token and transmit data, the header, and the caller's fragments behind
// the header's.
struct UDP_SENDING {
  LIST_LINK Link;
  UDP_INSTANCE* Instance;
  EFI_UDP4_COMPLETION_TOKEN* Token;
  EFI_IP4_COMPLETION_TOKEN IpToken;
  EFI_IP4_OVERRIDE_DATA Override;
  UINT8 Header[UDP_HEADER];
  EFI_IP4_TRANSMIT_DATA TxData;  // last: FragmentTable grows past its end
};

EFI_STATUS EFIAPI UdpSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI UdpStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI UdpStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*);

NET_DRIVER Driver = NET_DRIVER_INIT(UdpSupported, UdpStart, UdpStop, u"UDP Network Service Driver", u"UDP4 Controller");

EFI_HANDLE DriverHandle() { return Driver.Binding.DriverBindingHandle; }

UDP_INSTANCE* InstanceOf(EFI_UDP4_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Instance = BASE_CR(This, UDP_INSTANCE, Protocol);
  return Instance->Signature == UDP_INSTANCE_SIGNATURE ? Instance : nullptr;
}

UDP_SERVICE* ServiceOf(EFI_SERVICE_BINDING_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Service = BASE_CR(This, UDP_SERVICE, Binding);
  return Service->Signature == UDP_SERVICE_SIGNATURE ? Service : nullptr;
}

bool Same(const EFI_IPv4_ADDRESS& A, const EFI_IPv4_ADDRESS& B) { return memcmp(A.Addr, B.Addr, 4) == 0; }

// The ones'-complement sum over a run that starts Before bytes into the summed data.
UINT16 SumAt(UINT16 Total, const UINT8* Bytes, UINT32 Length, UINT32 Before) {
  UINT16 Part = NetChecksumBytes(Bytes, Length);
  if (Before & 1) Part = UINT16(Part << 8 | Part >> 8);
  return NetChecksumAdd(Total, Part);
}

UINT16 PseudoSum(const EFI_IPv4_ADDRESS& Source, const EFI_IPv4_ADDRESS& Destination, UINT16 Length) {
  UINT8 Pseudo[12];
  memcpy(Pseudo, Source.Addr, 4);
  memcpy(Pseudo + 4, Destination.Addr, 4);
  Pseudo[8] = 0;
  Pseudo[9] = UDP_PROTOCOL;
  NetPut16(Pseudo + 10, Length);
  return NetChecksumBytes(Pseudo, sizeof(Pseudo));
}

// The address the endpoint sends from: its own, or the interface's default once it has one.
EFI_STATUS StationAddress(UDP_INSTANCE* Instance, EFI_IPv4_ADDRESS* Address) {
  if (!Instance->Config.UseDefaultAddress) {
    *Address = Instance->Config.StationAddress;
    return EFI_SUCCESS;
  }
  EFI_IP4_MODE_DATA Mode{};
  TRY(Instance->Ip->GetModeData(Instance->Ip, &Mode, nullptr, nullptr));
  if (!Mode.IsConfigured || NetIp4IsZero(Mode.ConfigData.StationAddress)) return EFI_NO_MAPPING;
  *Address = Mode.ConfigData.StationAddress;
  return EFI_SUCCESS;
}

// ---- Receiving ---------------------------------------------------------------------------------------------

void EFIAPI DatagramRecycle(EFI_EVENT Event, void* Context) {
  LibBootServices->CloseEvent(Event);
  PoolFree(Context);
}

void QueueFree(UDP_INSTANCE* Instance) {
  while (!ListIsEmpty(&Instance->Queued)) {
    auto* Datagram = reinterpret_cast<UDP_DATAGRAM*>(ListFirst(&Instance->Queued));
    ListRemove(&Datagram->Link);
    LibBootServices->CloseEvent(Datagram->Rx.RecycleSignal);
    PoolFree(Datagram);
  }
  Instance->QueuedCount = 0;
}

void WaiterFinish(UDP_WAITER* Waiter, EFI_STATUS Status, EFI_UDP4_RECEIVE_DATA* Rx) {
  ListRemove(&Waiter->Link);
  Waiter->Token->Status = Status;
  Waiter->Token->Packet.RxData = Rx;
  LibBootServices->SignalEvent(Waiter->Token->Event);
  PoolFree(Waiter);
}

// Pairs waiting tokens with queued datagrams, and answers the first waiting token with an ICMP error.
void Deliver(UDP_INSTANCE* Instance) {
  while (!ListIsEmpty(&Instance->Waiting)) {
    auto* Waiter = reinterpret_cast<UDP_WAITER*>(ListFirst(&Instance->Waiting));
    if (EFI_ERROR(Instance->IcmpError)) {
      const EFI_STATUS Error = Instance->IcmpError;
      Instance->IcmpError = EFI_SUCCESS;
      WaiterFinish(Waiter, Error, nullptr);
      continue;
    }
    if (ListIsEmpty(&Instance->Queued)) return;
    auto* Datagram = reinterpret_cast<UDP_DATAGRAM*>(ListFirst(&Instance->Queued));
    ListRemove(&Datagram->Link);
    --Instance->QueuedCount;
    WaiterFinish(Waiter, EFI_SUCCESS, &Datagram->Rx);
  }
}

// Copies the IPv4 payload out of its fragments; NULL when it is longer than Largest or memory is short.
UINT8* PayloadCopy(const EFI_IP4_RECEIVE_DATA* Rx, UINT32 Length) {
  auto* Bytes = static_cast<UINT8*>(PoolAlloc(Length ? Length : 1));
  if (!Bytes) return nullptr;
  UINT32 At = 0;
  for (UINT32 Index = 0; Index < Rx->FragmentCount && At < Length; ++Index) {
    const UINT32 Take =
        Rx->FragmentTable[Index].FragmentLength < Length - At ? Rx->FragmentTable[Index].FragmentLength : Length - At;
    memcpy(Bytes + At, Rx->FragmentTable[Index].FragmentBuffer, Take);
    At += Take;
  }
  if (At < Length) {
    PoolFree(Bytes);
    return nullptr;
  }
  return Bytes;
}

void UdpArrived(UDP_INSTANCE* Instance, const EFI_IP4_HEADER* Header, const UINT8* Packet, UINT32 Length) {
  if (Length < UDP_HEADER) return;
  const UINT16 SourcePort = NetGet16(Packet), DestinationPort = NetGet16(Packet + 2), UdpLength = NetGet16(Packet + 4);
  if (UdpLength < UDP_HEADER || UdpLength > Length) return;
  if (NetGet16(Packet + 6) != 0) {
    const UINT16 Sum =
        SumAt(PseudoSum(Header->SourceAddress, Header->DestinationAddress, UdpLength), Packet, UdpLength, 0);
    if (Sum != 0xFFFF) return;
  }
  const EFI_UDP4_CONFIG_DATA& Config = Instance->Config;
  if (!Config.AcceptAnyPort && DestinationPort != Config.StationPort) return;
  if (Config.RemotePort && SourcePort != Config.RemotePort) return;
  if (!NetIp4IsZero(Config.RemoteAddress) && !Same(Config.RemoteAddress, Header->SourceAddress)) return;
  if (Instance->QueuedCount >= UDP_QUEUE_LARGEST) return;

  const UINT32 DataLength = UdpLength - UDP_HEADER;
  auto* Datagram = static_cast<UDP_DATAGRAM*>(PoolAllocZeroed(sizeof(UDP_DATAGRAM) + DataLength));
  if (!Datagram) return;
  if (EFI_ERROR(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, DatagramRecycle, Datagram,
                                             &Datagram->Rx.RecycleSignal))) {
    PoolFree(Datagram);
    return;
  }
  memcpy(Datagram->Data, Packet + UDP_HEADER, DataLength);
  LibRuntimeServices->GetTime(&Datagram->Rx.TimeStamp, nullptr);
  Datagram->Rx.UdpSession = {Header->SourceAddress, SourcePort, Header->DestinationAddress, DestinationPort};
  Datagram->Rx.DataLength = DataLength;
  Datagram->Rx.FragmentCount = 1;
  Datagram->Rx.FragmentTable[0] = {DataLength, Datagram->Data};
  ListInsertTail(&Instance->Queued, &Datagram->Link);
  ++Instance->QueuedCount;
}

// Destination unreachable for a datagram that this endpoint sent: the next receive reports it.
void IcmpArrived(UDP_INSTANCE* Instance, const UINT8* Packet, UINT32 Length) {
  static constexpr EFI_STATUS UNREACHABLE[] = {EFI_NETWORK_UNREACHABLE, EFI_HOST_UNREACHABLE, EFI_PROTOCOL_UNREACHABLE,
                                               EFI_PORT_UNREACHABLE};
  if (Length < 8 + 20 || Packet[0] != 3 || Packet[1] >= 4) return;
  const UINT8* Inner = Packet + 8;
  const UINT32 InnerHeader = UINT32(Inner[0] & 0x0F) * 4;
  if (InnerHeader < 20 || Length < 8 + InnerHeader + 4 || Inner[9] != UDP_PROTOCOL) return;
  if (NetGet16(Inner + InnerHeader) != Instance->Config.StationPort) return;
  Instance->IcmpError = UNREACHABLE[Packet[1]];
}

void ReceivePost(UDP_INSTANCE* Instance) {
  if (Instance->RxPosted || !Instance->Configured || Instance->Destroying) return;
  Instance->IpRx.Status = EFI_NOT_READY;
  Instance->IpRx.Packet.RxData = nullptr;
  Instance->RxPosted = !EFI_ERROR(Instance->Ip->Receive(Instance->Ip, &Instance->IpRx));
}

// Runs at TPL_CALLBACK when the IPv4 child completes the receive. A cancelled receive is not posted again; a
// failing post leaves it for the next call on the endpoint, never spinning.
void EFIAPI IpReceived(EFI_EVENT, void* Context) {
  auto* Instance = static_cast<UDP_INSTANCE*>(Context);
  Instance->RxPosted = false;
  const EFI_STATUS Status = Instance->IpRx.Status;
  if (EFI_IP4_RECEIVE_DATA* Rx = Instance->IpRx.Packet.RxData; Status == EFI_SUCCESS && Rx) {
    if (Rx->Header && Rx->DataLength <= 65535) {
      if (UINT8* Packet = PayloadCopy(Rx, Rx->DataLength)) {
        if (Rx->Header->Protocol == UDP_PROTOCOL) UdpArrived(Instance, Rx->Header, Packet, Rx->DataLength);
        if (Rx->Header->Protocol == ICMP_PROTOCOL) IcmpArrived(Instance, Packet, Rx->DataLength);
        PoolFree(Packet);
      }
    }
    LibBootServices->SignalEvent(Rx->RecycleSignal);
    Deliver(Instance);
  }
  if (Status != EFI_ABORTED) ReceivePost(Instance);
}

// ---- Sending -----------------------------------------------------------------------------------------------

void SendingFree(UDP_SENDING* Sending) {
  if (Sending->IpToken.Event) LibBootServices->CloseEvent(Sending->IpToken.Event);
  PoolFree(Sending);
}

// Runs at TPL_CALLBACK when the IPv4 child is done with the datagram.
void EFIAPI IpSent(EFI_EVENT, void* Context) {
  auto* Sending = static_cast<UDP_SENDING*>(Context);
  ListRemove(&Sending->Link);
  Sending->Token->Status = Sending->IpToken.Status;
  LibBootServices->SignalEvent(Sending->Token->Event);
  SendingFree(Sending);
}

bool TokenHeld(UDP_INSTANCE* Instance, EFI_UDP4_COMPLETION_TOKEN* Token) {
  bool Held = false;
  NetEach<UDP_WAITER>(&Instance->Waiting, [&](UDP_WAITER* Waiter) {
    Held |= Waiter->Token == Token || Waiter->Token->Event == Token->Event;
  });
  NetEach<UDP_SENDING>(&Instance->Sending, [&](UDP_SENDING* Sending) {
    Held |= Sending->Token == Token || Sending->Token->Event == Token->Event;
  });
  return Held;
}

EFI_STATUS TransmitCheck(UDP_INSTANCE* Instance, const EFI_UDP4_COMPLETION_TOKEN* Token) {
  if (!Token || !Token->Event || !Token->Packet.TxData) return EFI_INVALID_PARAMETER;
  const EFI_UDP4_TRANSMIT_DATA* Tx = Token->Packet.TxData;
  if (!Tx->FragmentCount) return EFI_INVALID_PARAMETER;
  UINT64 Total = 0;
  for (UINT32 Index = 0; Index < Tx->FragmentCount; ++Index) {
    const EFI_UDP4_FRAGMENT_DATA& Fragment = Tx->FragmentTable[Index];
    if (!Fragment.FragmentBuffer || !Fragment.FragmentLength) return EFI_INVALID_PARAMETER;
    Total += Fragment.FragmentLength;
  }
  if (Total != Tx->DataLength) return EFI_INVALID_PARAMETER;
  if (const EFI_UDP4_SESSION_DATA* Session = Tx->UdpSessionData) {
    if (NetIp4IsZero(Session->DestinationAddress) || !Session->DestinationPort) return EFI_INVALID_PARAMETER;
    if (!NetIp4IsZero(Session->SourceAddress) && !Instance->Config.UseDefaultAddress &&
        !Same(Session->SourceAddress, Instance->Config.StationAddress))
      return EFI_INVALID_PARAMETER;
  } else if (NetIp4IsZero(Instance->Config.RemoteAddress) || !Instance->Config.RemotePort) {
    return EFI_INVALID_PARAMETER;
  }
  if (Tx->GatewayAddress && (NetIp4IsMulticast(*Tx->GatewayAddress) || NetIp4IsBroadcast(*Tx->GatewayAddress)))
    return EFI_INVALID_PARAMETER;
  return Tx->DataLength > UDP_LARGEST_DATA ? EFI_BAD_BUFFER_SIZE : EFI_SUCCESS;
}

// ---- The protocol ------------------------------------------------------------------------------------------

bool PortInUse(UDP_SERVICE* Service, const UDP_INSTANCE* Asking, UINT16 Port) {
  bool Used = false;
  NetEach<UDP_INSTANCE>(&Service->Instances, [&](UDP_INSTANCE* Other) {
    Used |= Other != Asking && Other->Configured && Other->Config.StationPort == Port;
  });
  return Used;
}

UINT16 PortChoose(UDP_SERVICE* Service, const UDP_INSTANCE* Asking) {
  for (UINT32 Tries = 0; Tries < 65536 - UDP_EPHEMERAL_FIRST; ++Tries) {
    const UINT16 Port = Service->NextPort;
    Service->NextPort = Port == 0xFFFF ? UDP_EPHEMERAL_FIRST : UINT16(Port + 1);
    if (!PortInUse(Service, Asking, Port)) return Port;
  }
  return 0;
}

// Aborts every token the endpoint holds and drops what it queued; the IPv4 child is left configured.
void InstanceFlush(UDP_INSTANCE* Instance) {
  NetEach<UDP_WAITER>(&Instance->Waiting, [&](UDP_WAITER* Waiter) { WaiterFinish(Waiter, EFI_ABORTED, nullptr); });
  NetEach<UDP_SENDING>(&Instance->Sending,
                       [&](UDP_SENDING* Sending) { Instance->Ip->Cancel(Instance->Ip, &Sending->IpToken); });
  // A child that never completes a cancelled token must not leave it to point at freed memory.
  NetEach<UDP_SENDING>(&Instance->Sending, [&](UDP_SENDING* Sending) {
    ListRemove(&Sending->Link);
    Sending->Token->Status = EFI_ABORTED;
    LibBootServices->SignalEvent(Sending->Token->Event);
    SendingFree(Sending);
  });
  QueueFree(Instance);
  Instance->IcmpError = EFI_SUCCESS;
}

void InstanceReset(UDP_INSTANCE* Instance) {
  if (!Instance->Configured) return;
  InstanceFlush(Instance);
  Instance->Ip->Configure(Instance->Ip, nullptr);  // completes the receive with EFI_ABORTED
  if (Instance->RxPosted) {
    Instance->Ip->Cancel(Instance->Ip, &Instance->IpRx);
    Instance->RxPosted = false;
  }
  Instance->Configured = false;
}

bool SameEndpoint(const EFI_UDP4_CONFIG_DATA& A, const EFI_UDP4_CONFIG_DATA& B) {
  return A.UseDefaultAddress == B.UseDefaultAddress && A.AllowDuplicatePort == B.AllowDuplicatePort &&
         (A.UseDefaultAddress || (Same(A.StationAddress, B.StationAddress) && Same(A.SubnetMask, B.SubnetMask))) &&
         (!B.StationPort || A.StationPort == B.StationPort) && Same(A.RemoteAddress, B.RemoteAddress) &&
         A.RemotePort == B.RemotePort;
}

EFI_IP4_CONFIG_DATA IpConfigOf(const EFI_UDP4_CONFIG_DATA& Config) {
  EFI_IP4_CONFIG_DATA Ip{};
  Ip.DefaultProtocol = UDP_PROTOCOL;
  Ip.AcceptIcmpErrors = TRUE;
  Ip.AcceptBroadcast = Config.AcceptBroadcast;
  Ip.AcceptPromiscuous = Config.AcceptPromiscuous;
  Ip.UseDefaultAddress = Config.UseDefaultAddress;
  Ip.StationAddress = Config.StationAddress;
  Ip.SubnetMask = Config.SubnetMask;
  Ip.TypeOfService = Config.TypeOfService;
  Ip.TimeToLive = Config.TimeToLive;
  Ip.DoNotFragment = Config.DoNotFragment;
  Ip.ReceiveTimeout = Config.ReceiveTimeout;
  Ip.TransmitTimeout = Config.TransmitTimeout;
  return Ip;
}

EFI_STATUS EFIAPI UdpGetModeData(EFI_UDP4_PROTOCOL* This, EFI_UDP4_CONFIG_DATA* UdpConfigData,
                                 EFI_IP4_MODE_DATA* Ip4ModeData, EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                 EFI_SIMPLE_NETWORK_MODE* SnpModeData) {
  UDP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  NET_CALLBACK_LEVEL Level;
  if (Instance->Configured && UdpConfigData) *UdpConfigData = Instance->Config;
  const EFI_STATUS Lower = Instance->Ip->GetModeData(Instance->Ip, Ip4ModeData, MnpConfigData, SnpModeData);
  if (!Instance->Configured && UdpConfigData) return EFI_NOT_STARTED;
  return Lower == EFI_NOT_STARTED ? EFI_SUCCESS : Lower;
}

EFI_STATUS EFIAPI UdpConfigure(EFI_UDP4_PROTOCOL* This, EFI_UDP4_CONFIG_DATA* UdpConfigData) {
  UDP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  NET_CALLBACK_LEVEL Level;
  if (!UdpConfigData) {
    InstanceReset(Instance);
    return EFI_SUCCESS;
  }
  EFI_UDP4_CONFIG_DATA Config = *UdpConfigData;
  if (!Config.UseDefaultAddress) {
    if (!NetIp4MaskIsContiguous(Config.SubnetMask) || NetIp4IsMulticast(Config.StationAddress) ||
        NetIp4IsBroadcast(Config.StationAddress))
      return EFI_INVALID_PARAMETER;
  }
  if (NetIp4IsMulticast(Config.RemoteAddress) || NetIp4IsBroadcast(Config.RemoteAddress)) {
    if (!Config.AcceptBroadcast && !NetIp4IsMulticast(Config.RemoteAddress)) return EFI_INVALID_PARAMETER;
  }
  if (Instance->Configured) {
    // Only what the IPv4 child can take again changes on a configured endpoint.
    if (!SameEndpoint(Instance->Config, Config)) return EFI_ALREADY_STARTED;
    Config.StationPort = Instance->Config.StationPort;
    EFI_IP4_CONFIG_DATA Ip = IpConfigOf(Config);
    Instance->Ip->Configure(Instance->Ip, nullptr);
    Instance->RxPosted = false;
    const EFI_STATUS Status = Instance->Ip->Configure(Instance->Ip, &Ip);
    if (EFI_ERROR(Status) && Status != EFI_NO_MAPPING) {
      InstanceFlush(Instance);
      Instance->Configured = false;
      return Status;
    }
    Instance->Config = Config;
    ReceivePost(Instance);
    return Status;
  }
  if (Config.StationPort) {
    if (!Config.AllowDuplicatePort && PortInUse(Instance->Service, Instance, Config.StationPort))
      return EFI_ACCESS_DENIED;
  } else if (!(Config.StationPort = PortChoose(Instance->Service, Instance))) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_IP4_CONFIG_DATA Ip = IpConfigOf(Config);
  const EFI_STATUS Status = Instance->Ip->Configure(Instance->Ip, &Ip);
  if (EFI_ERROR(Status) && Status != EFI_NO_MAPPING) return Status;
  Instance->Config = Config;
  Instance->Configured = true;
  ReceivePost(Instance);
  return Status;
}

EFI_STATUS EFIAPI UdpGroups(EFI_UDP4_PROTOCOL* This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS* MulticastAddress) {
  UDP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || (JoinFlag && !MulticastAddress)) return EFI_INVALID_PARAMETER;
  if (MulticastAddress && !NetIp4IsMulticast(*MulticastAddress)) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  return Instance->Ip->Groups(Instance->Ip, JoinFlag, MulticastAddress);
}

EFI_STATUS EFIAPI UdpRoutes(EFI_UDP4_PROTOCOL* This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS* SubnetAddress,
                            EFI_IPv4_ADDRESS* SubnetMask, EFI_IPv4_ADDRESS* GatewayAddress) {
  UDP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || !SubnetAddress || !SubnetMask || !GatewayAddress) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  return Instance->Ip->Routes(Instance->Ip, DeleteRoute, SubnetAddress, SubnetMask, GatewayAddress);
}

EFI_STATUS EFIAPI UdpTransmit(EFI_UDP4_PROTOCOL* This, EFI_UDP4_COMPLETION_TOKEN* Token) {
  UDP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  TRY(TransmitCheck(Instance, Token));
  NET_CALLBACK_LEVEL Level;
  if (TokenHeld(Instance, Token)) return EFI_ACCESS_DENIED;
  ReceivePost(Instance);
  const EFI_UDP4_TRANSMIT_DATA* Tx = Token->Packet.TxData;
  const EFI_UDP4_CONFIG_DATA& Config = Instance->Config;
  EFI_IPv4_ADDRESS Source;
  TRY(StationAddress(Instance, &Source));
  EFI_IPv4_ADDRESS Destination = Config.RemoteAddress;
  UINT16 SourcePort = Config.StationPort, DestinationPort = Config.RemotePort;
  if (const EFI_UDP4_SESSION_DATA* Session = Tx->UdpSessionData) {
    Destination = Session->DestinationAddress;
    DestinationPort = Session->DestinationPort;
    if (Session->SourcePort) SourcePort = Session->SourcePort;
    if (!NetIp4IsZero(Session->SourceAddress)) Source = Session->SourceAddress;
  }

  const UINTN Size = sizeof(UDP_SENDING) + sizeof(EFI_IP4_FRAGMENT_DATA) * Tx->FragmentCount;
  auto* Sending = static_cast<UDP_SENDING*>(PoolAllocZeroed(Size));
  if (!Sending) return EFI_OUT_OF_RESOURCES;
  Defer Free([&] { SendingFree(Sending); });
  TRY(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IpSent, Sending, &Sending->IpToken.Event));
  Sending->Instance = Instance;
  Sending->Token = Token;
  const UINT16 Length = UINT16(UDP_HEADER + Tx->DataLength);
  NetPut16(Sending->Header, SourcePort);
  NetPut16(Sending->Header + 2, DestinationPort);
  NetPut16(Sending->Header + 4, Length);
  UINT16 Sum = SumAt(PseudoSum(Source, Destination, Length), Sending->Header, UDP_HEADER, 0);
  UINT32 Before = UDP_HEADER;
  EFI_IP4_TRANSMIT_DATA& IpTx = Sending->TxData;
  IpTx.FragmentTable[0] = {UDP_HEADER, Sending->Header};
  for (UINT32 Index = 0; Index < Tx->FragmentCount; ++Index) {
    const EFI_UDP4_FRAGMENT_DATA& Fragment = Tx->FragmentTable[Index];
    Sum = SumAt(Sum, static_cast<const UINT8*>(Fragment.FragmentBuffer), Fragment.FragmentLength, Before);
    Before += Fragment.FragmentLength;
    IpTx.FragmentTable[Index + 1] = {Fragment.FragmentLength, Fragment.FragmentBuffer};
  }
  UINT16 Checksum = UINT16(~Sum);
  if (!Checksum) Checksum = 0xFFFF;
  memcpy(Sending->Header + 6, &Checksum, 2);  // the sum was taken in memory order, so it is stored as it is
  IpTx.DestinationAddress = Destination;
  IpTx.TotalDataLength = Length;
  IpTx.FragmentCount = Tx->FragmentCount + 1;
  Sending->Override = {Source, {}, UDP_PROTOCOL, Config.TypeOfService, Config.TimeToLive, Config.DoNotFragment};
  if (Tx->GatewayAddress) Sending->Override.GatewayAddress = *Tx->GatewayAddress;
  IpTx.OverrideData = &Sending->Override;
  Sending->IpToken.Packet.TxData = &IpTx;
  Token->Status = EFI_NOT_READY;
  ListInsertTail(&Instance->Sending, &Sending->Link);
  if (EFI_STATUS Status = Instance->Ip->Transmit(Instance->Ip, &Sending->IpToken); EFI_ERROR(Status)) {
    ListRemove(&Sending->Link);
    return Status;
  }
  Free.Dismiss();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UdpReceive(EFI_UDP4_PROTOCOL* This, EFI_UDP4_COMPLETION_TOKEN* Token) {
  UDP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || !Token || !Token->Event) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  if (TokenHeld(Instance, Token)) return EFI_ACCESS_DENIED;
  auto* Waiter = static_cast<UDP_WAITER*>(PoolAllocZeroed(sizeof(UDP_WAITER)));
  if (!Waiter) return EFI_OUT_OF_RESOURCES;
  Waiter->Token = Token;
  Token->Status = EFI_NOT_READY;
  Token->Packet.RxData = nullptr;
  ListInsertTail(&Instance->Waiting, &Waiter->Link);
  ReceivePost(Instance);
  Deliver(Instance);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UdpCancel(EFI_UDP4_PROTOCOL* This, EFI_UDP4_COMPLETION_TOKEN* Token) {
  UDP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  if (!Token) {
    InstanceFlush(Instance);
    return EFI_SUCCESS;
  }
  bool Found = false;
  NetEach<UDP_WAITER>(&Instance->Waiting, [&](UDP_WAITER* Waiter) {
    if (Waiter->Token != Token) return;
    Found = true;
    WaiterFinish(Waiter, EFI_ABORTED, nullptr);
  });
  NetEach<UDP_SENDING>(&Instance->Sending, [&](UDP_SENDING* Sending) {
    if (Sending->Token != Token) return;
    Found = true;
    if (EFI_ERROR(Instance->Ip->Cancel(Instance->Ip, &Sending->IpToken))) {
      ListRemove(&Sending->Link);
      Token->Status = EFI_ABORTED;
      LibBootServices->SignalEvent(Token->Event);
      SendingFree(Sending);
    }
  });
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI UdpPoll(EFI_UDP4_PROTOCOL* This) {
  UDP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  {
    NET_CALLBACK_LEVEL Level;
    ReceivePost(Instance);
  }
  return Instance->Ip->Poll(Instance->Ip);
}

// ---- Service binding ---------------------------------------------------------------------------------------

EFI_STATUS EFIAPI UdpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle);

void InstanceFree(UDP_INSTANCE* Instance) {
  if (Instance->IpRx.Event) LibBootServices->CloseEvent(Instance->IpRx.Event);
  Instance->Signature = 0;
  PoolFree(Instance);
}

EFI_STATUS EFIAPI UdpCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* ChildHandle) {
  UDP_SERVICE* Service = ServiceOf(This);
  if (!Service || !ChildHandle) return EFI_INVALID_PARAMETER;
  auto* Instance = static_cast<UDP_INSTANCE*>(PoolAllocZeroed(sizeof(UDP_INSTANCE)));
  if (!Instance) return EFI_OUT_OF_RESOURCES;
  Instance->Signature = UDP_INSTANCE_SIGNATURE;
  Instance->Service = Service;
  Instance->Protocol = {UdpGetModeData, UdpConfigure, UdpGroups, UdpRoutes,
                        UdpTransmit,    UdpReceive,   UdpCancel, UdpPoll};
  ListInit(&Instance->Waiting);
  ListInit(&Instance->Queued);
  ListInit(&Instance->Sending);
  Defer Undo([&] {
    NetIpChildClose(Service->Controller, DriverHandle(), &Instance->IpChild, &Instance->Ip);
    InstanceFree(Instance);
  });
  TRY(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IpReceived, Instance, &Instance->IpRx.Event));
  TRY(NetIpChildOpen(Service->Controller, DriverHandle(), &Instance->IpChild, &Instance->Ip));
  TRY(NetChildInstall(ChildHandle, EFI_UDP4_PROTOCOL_GUID, &Instance->Protocol, Instance->IpChild, DriverHandle()));
  Instance->Handle = *ChildHandle;
  NET_CALLBACK_LEVEL Level;
  ListInsertTail(&Service->Instances, &Instance->Link);
  Undo.Dismiss();
  return EFI_SUCCESS;
}

EFI_STATUS InstanceDestroy(UDP_INSTANCE* Instance) {
  if (Instance->Destroying) return EFI_SUCCESS;
  UDP_SERVICE* Service = Instance->Service;
  Instance->Destroying = true;
  if (EFI_STATUS Status = NetChildUninstall(Instance->Handle, EFI_UDP4_PROTOCOL_GUID, &Instance->Protocol,
                                            Instance->IpChild, DriverHandle());
      EFI_ERROR(Status)) {
    Instance->Destroying = false;
    return Status;
  }
  {
    NET_CALLBACK_LEVEL Level;
    InstanceReset(Instance);
    ListRemove(&Instance->Link);
  }
  NetIpChildClose(Service->Controller, DriverHandle(), &Instance->IpChild, &Instance->Ip);
  DpcRunQueued();
  InstanceFree(Instance);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UdpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle) {
  return NetDestroyChild(ServiceOf(This), ChildHandle, InstanceDestroy);
}

// ---- Binding -----------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI UdpSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  return NetSupportedOver(Controller, This->DriverBindingHandle, EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID,
                          EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID);
}

void ServiceRelease(UDP_SERVICE* Service) {
  NetIpChildClose(Service->Controller, DriverHandle(), &Service->IpChild, &Service->Ip);
  Service->Signature = 0;
  PoolFree(Service);
}

EFI_STATUS EFIAPI UdpStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  auto* Service = static_cast<UDP_SERVICE*>(PoolAllocZeroed(sizeof(UDP_SERVICE)));
  if (!Service) return EFI_OUT_OF_RESOURCES;
  Service->Signature = UDP_SERVICE_SIGNATURE;
  Service->Controller = Controller;
  Service->Binding = {UdpCreateChild, UdpDestroyChild};
  Service->NextPort = UDP_EPHEMERAL_FIRST;
  ListInit(&Service->Instances);
  Defer Undo([&] { ServiceRelease(Service); });
  TRY(NetIpChildOpen(Controller, DriverHandle(), &Service->IpChild, &Service->Ip));
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(&Service->Controller, &EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID,
                                                         &Service->Binding, nullptr));
  Undo.Dismiss();
  ++Driver.Started;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UdpStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE* ChildHandleBuffer) {
  return NetServiceOverIpStop<UDP_SERVICE, UDP_INSTANCE>(
      Driver, EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID, EFI_IP4_PROTOCOL_GUID, ServiceOf, InstanceDestroy, ServiceRelease,
      Controller, NumberOfChildren, ChildHandleBuffer);
}

}  // namespace

EFI_STATUS Udp4DriverInstall(EFI_HANDLE ImageHandle) { return NetDriverInstall(ImageHandle, &Driver); }
EFI_STATUS Udp4DriverUninstall() { return NetDriverUninstall(&Driver); }
