// TCP over IPv4: the driver binding over a card's IPv4 service, the service binding with a child per
// connection, the protocol members, the clock of the connections and each configured child's device path.
// Each child has an IPv4 child of its own (protocol 6) with its addresses, so demultiplexing is by port only.
#include "firmware-core/network/tcp4/tcp4_driver.h"

#include <string.h>

#include "firmware-core/network/common/net_driver.h"
#include "firmware-core/network/tcp4/tcp4_connection.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/machine/seam.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/net/dpc.h"

namespace {

// Ports from here to 65535 are the ones PortChoose hands out, 16384 in all. That is 2 to the power
// 14, which the 0x3FFF mask in TcpStart relies on.
constexpr UINT16 EPHEMERAL_FIRST = 49152;
constexpr UINT64 TICK = 100000;  // 10 ms in 100 ns units: the connections' clock
// Must stay equal to TICK, which is 100000 units of 100 ns. ClockTick adds this amount per tick,
// so changing one without the other makes every connection timeout run fast or slow.
constexpr UINT64 TICK_MS = 10;
constexpr UINT64 BACKGROUND = 500000;  // 50 ms: progress for callers that only wait on their tokens

constexpr UINT64 TCP_SERVICE_SIGNATURE = SIGNATURE_64('T', 'c', 'p', 'S', 'e', 'r', 'v', 'e');
constexpr UINT64 TCP_INSTANCE_SIGNATURE = SIGNATURE_64('T', 'c', 'p', 'C', 'h', 'i', 'l', 'd');

// Taken as a whole when the caller gives no ControlOption. When one is given, InstanceConfigure
// copies it as it stands, so a zero in it is not replaced from here.
constexpr EFI_TCP4_OPTION OPTION_DEFAULT = {
    .ReceiveBufferSize = 0x10000,
    .SendBufferSize = 0x10000,
    .MaxSynBackLog = 0,
    .ConnectionTimeout = 0,
    .DataRetries = 8,
    .FinTimeout = 0,
    .TimeWaitTimeout = 0,
    .KeepAliveProbes = 0,
    .KeepAliveTime = 0,
    .KeepAliveInterval = 0,
    .EnableNagle = FALSE,
    .EnableTimeStamp = FALSE,
    .EnableWindowScaling = TRUE,
    .EnableSelectiveAck = FALSE,
    .EnablePathMtuDiscovery = FALSE,
};

EFI_STATUS EFIAPI TcpSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI TcpStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI TcpStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*);

NET_DRIVER Driver = NET_DRIVER_INIT(TcpSupported, TcpStart, TcpStop, u"TCP Network Service Driver", u"TCP4 Controller");
EFI_EVENT ExitBootServicesEvent;

EFI_HANDLE DriverHandle() { return Driver.Binding.DriverBindingHandle; }

// Steps back from the embedded Protocol member to the record around it. Null or a wrong signature
// gives nullptr, which the protocol members turn into EFI_INVALID_PARAMETER.
TCP_INSTANCE* InstanceOf(EFI_TCP4_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Instance = BASE_CR(This, TCP_INSTANCE, Protocol);
  return Instance->Signature == TCP_INSTANCE_SIGNATURE ? Instance : nullptr;
}

TCP_SERVICE* ServiceOf(EFI_SERVICE_BINDING_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Service = BASE_CR(This, TCP_SERVICE, Binding);
  return Service->Signature == TCP_SERVICE_SIGNATURE ? Service : nullptr;
}

// ---- The clock -----------------------------------------------------------------------------------------------

// Runs at TPL_NOTIFY, so that time passes for a caller that polls at TPL_CALLBACK.
void EFIAPI ClockTick(EFI_EVENT, void* Context) { static_cast<TCP_SERVICE*>(Context)->Now += TICK_MS; }

void ServiceRun(TCP_SERVICE* Service) {
  NetEach<TCP_INSTANCE>(&Service->Instances, [](TCP_INSTANCE* Instance) { TcpConnectionRun(Instance); });
}

// The timers run only while a child is configured, so that an idle card costs nothing.
void ClockSet(TCP_SERVICE* Service, bool Running) {
  // Serves both directions with the same three calls, since SetTimer ignores the period when the
  // kind is TimerCancel.
  const EFI_TIMER_DELAY Kind = Running ? TimerPeriodic : TimerCancel;
  LibBootServices->SetTimer(Service->Tick, Kind, TICK);
  LibBootServices->SetTimer(Service->Background, Kind, BACKGROUND);
  LibBootServices->SetTimer(Service->Pace, Kind, TICK);
}

// Runs at TPL_CALLBACK.
void EFIAPI BackgroundRun(EFI_EVENT, void* Context) { ServiceRun(static_cast<TCP_SERVICE*>(Context)); }

// Runs at TPL_CALLBACK when the IPv4 child completes the receive; Poll takes the same path by itself.
void EFIAPI IpReceived(EFI_EVENT, void* Context) { TcpConnectionRun(static_cast<TCP_INSTANCE*>(Context)); }

// Only sets the flag. Freeing memory at this point would change the memory map that the caller of
// ExitBootServices has just read.
void EFIAPI BootServicesEnding(EFI_EVENT, void*) { TcpBootServicesEnded = true; }

// ---- Configuration -------------------------------------------------------------------------------------------

bool PortInUse(TCP_SERVICE* Service, const TCP_INSTANCE* Asking, UINT16 Port) {
  // A port counts as taken only while its owner is Configured, so InstanceReset gives it back
  // merely by clearing that flag. The asking child is left out so that it cannot collide with
  // itself.
  bool Used = false;
  NetEach<TCP_INSTANCE>(&Service->Instances, [&](TCP_INSTANCE* Other) {
    Used |= Other != Asking && Other->Configured && Other->Config.AccessPoint.StationPort == Port;
  });
  return Used;
}

// Tries each ephemeral port at most once, starting at NextPort, and returns 0 when all are taken.
// NextPort moves on even past a port that is handed out, so a port just released is not reused at
// once. With NextPort at 65535, that port is tested and the next search starts at 49152.
UINT16 PortChoose(TCP_SERVICE* Service, const TCP_INSTANCE* Asking) {
  for (UINT32 Tries = 0; Tries < 65536 - EPHEMERAL_FIRST; ++Tries) {
    const UINT16 Port = Service->NextPort;
    Service->NextPort = Port == 0xFFFF ? EPHEMERAL_FIRST : UINT16(Port + 1);
    if (!PortInUse(Service, Asking, Port)) return Port;
  }
  return 0;
}

EFI_STATUS ConfigCheck(const EFI_TCP4_CONFIG_DATA& Config) {
  const EFI_TCP4_ACCESS_POINT& Point = Config.AccessPoint;
  // With the default address the station address and mask are not looked at, because the IPv4
  // child supplies them.
  if (!Point.UseDefaultAddress) {
    if (!NetIp4MaskIsContiguous(Point.SubnetMask) || NetIp4IsZero(Point.StationAddress) ||
        NetIp4IsMulticast(Point.StationAddress) || NetIp4IsBroadcast(Point.StationAddress))
      return EFI_INVALID_PARAMETER;
  }
  if (NetIp4IsMulticast(Point.RemoteAddress) || NetIp4IsBroadcast(Point.RemoteAddress)) return EFI_INVALID_PARAMETER;
  // Only active opens are served, which matches TcpAccept. This stands before the test for a
  // missing remote end, so a passive configuration with a zero remote address gets EFI_UNSUPPORTED
  // and not EFI_INVALID_PARAMETER.
  if (!Point.ActiveFlag) return EFI_UNSUPPORTED;
  if (NetIp4IsZero(Point.RemoteAddress) || !Point.RemotePort) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// The card's path and a node with both ends of the connection, as boot options and the iSCSI table name it.
EFI_STATUS DevicePathInstall(TCP_INSTANCE* Instance, const EFI_IP4_MODE_DATA& Mode) {
  IPv4_DEVICE_PATH Node{};
  Node.Header.Type = MESSAGING_DEVICE_PATH;
  Node.Header.SubType = MSG_IPv4_DP;
  DevPathSetNodeLength(&Node, sizeof(Node));
  const EFI_TCP4_ACCESS_POINT& Point = Instance->Config.AccessPoint;
  // Local and not Point.StationAddress, which does not hold the address in use when the default
  // address was asked for.
  Node.LocalIpAddress = Instance->Local;
  Node.RemoteIpAddress = Point.RemoteAddress;
  Node.LocalPort = Point.StationPort;
  Node.RemotePort = Point.RemotePort;
  Node.Protocol = TCP_PROTOCOL;
  Node.StaticIpAddress = !Point.UseDefaultAddress;
  Node.SubnetMask = Point.UseDefaultAddress ? Mode.ConfigData.SubnetMask : Point.SubnetMask;
  // A default route is one with both subnet and mask zero. The loop does not stop at the first, so
  // the last one found gives the gateway; with none, the gateway stays zero from the initialiser.
  for (UINT32 Index = 0; Index < Mode.RouteCount && Mode.RouteTable; ++Index) {
    const EFI_IP4_ROUTE_TABLE& Route = Mode.RouteTable[Index];
    if (NetIp4IsZero(Route.SubnetAddress) && NetIp4IsZero(Route.SubnetMask))
      Node.GatewayIpAddress = Route.GatewayAddress;
  }
  // Built by hand: the device-path utilities may not be there yet when the network starts.
  const EFI_DEVICE_PATH_PROTOCOL* Card = DevPathOfHandle(Instance->Service->Controller);
  // Counts the card's nodes without their end node. A node length below 4, the size of a node
  // header, ends the walk, since a length of 0 would keep it on the same node for good. Without a
  // card path the size is 0 and the result is just the IPv4 node and the end.
  UINTN CardSize = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* At = Card; At && !DevPathIsEnd(At) && DevPathNodeLength(At) >= 4;
       At = DevPathNextNode(At))
    CardSize += DevPathNodeLength(At);
  // The last 4 bytes are for the end node. A card path with nodes of 12, 6 and 37 bytes gives
  // CardSize 55, and with the 27 bytes of the IPv4 node the allocation is 86.
  auto* Path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAlloc(CardSize + sizeof(Node) + 4));
  if (!Path) return EFI_OUT_OF_RESOURCES;
  auto* Bytes = reinterpret_cast<UINT8*>(Path);
  if (CardSize) memcpy(Bytes, Card, CardSize);
  memcpy(Bytes + CardSize, &Node, sizeof(Node));
  DevPathSetEndNode(Bytes + CardSize + sizeof(Node));
  // The handle database keeps the pointer and makes no copy, so Path has to live until
  // DevicePathRemove. If the install fails, nobody else holds it and it is freed here.
  if (EFI_STATUS Status = LibBootServices->InstallMultipleProtocolInterfaces(
          &Instance->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path, nullptr);
      EFI_ERROR(Status)) {
    PoolFree(Path);
    return Status;
  }
  Instance->DevicePath = Path;
  return EFI_SUCCESS;
}

void DevicePathRemove(TCP_INSTANCE* Instance) {
  // Null means nothing is installed, which makes a second call harmless. The uninstall comes
  // before the free because the handle database refers to this very memory.
  if (!Instance->DevicePath) return;
  LibBootServices->UninstallMultipleProtocolInterfaces(Instance->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                       Instance->DevicePath, nullptr);
  PoolFree(Instance->DevicePath);
  Instance->DevicePath = nullptr;
}

// Aborts the connection and returns the child to its unconfigured state.
void InstanceReset(TCP_INSTANCE* Instance) {
  // Both Configure with null and InstanceDestroy come here whatever the child's state. Returning
  // early keeps ConfiguredCount from being lowered twice for one configuration.
  if (!Instance->Configured) return;
  // First of all the steps, because the reset segment can go out only while the IPv4 child is
  // still configured.
  TcpConnectionAbort(Instance, EFI_ABORTED, true);
  Instance->Ip->Poll(Instance->Ip);  // lets the reset leave before the IPv4 child lets go of its tokens
  // A datagram delivered but not yet taken in goes back to the IPv4 child, which would keep it otherwise.
  if (Instance->RxPosted && Instance->IpRx.Status == EFI_SUCCESS && Instance->IpRx.Packet.RxData) {
    LibBootServices->SignalEvent(Instance->IpRx.Packet.RxData->RecycleSignal);
    Instance->RxPosted = false;
  }
  Instance->Ip->Configure(Instance->Ip, nullptr);
  // A receive still marked EFI_NOT_READY after the unconfigure is still pending, so it is
  // cancelled; IpRx lies inside the record and must not be written to later.
  if (Instance->RxPosted && Instance->IpRx.Status == EFI_NOT_READY) Instance->Ip->Cancel(Instance->Ip, &Instance->IpRx);
  Instance->RxPosted = false;
  // All is true because the IPv4 child has been unconfigured by now. Before that its transmit
  // tokens could still point into these segments.
  TcpOutgoingReap(Instance, true);
  TcpConnectionRelease(Instance);
  DevicePathRemove(Instance);
  Instance->Configured = false;
  // The last configured child to leave stops the service's timers; InstanceConfigure starts them
  // again on the step from 0 to 1.
  if (--Instance->Service->ConfiguredCount == 0) ClockSet(Instance->Service, false);
}

// Works from the checks through the port, the IPv4 child and the buffers to the device path, and
// sets Configured only when nothing can fail any more. A failure on the way undoes the steps
// taken, so the child stays unconfigured and may be configured again.
EFI_STATUS InstanceConfigure(TCP_INSTANCE* Instance, const EFI_TCP4_CONFIG_DATA& Given) {
  TRY(ConfigCheck(Given));
  EFI_TCP4_CONFIG_DATA Config = Given;
  // The options are copied into the record and ControlOption is pointed at the copy, so the
  // caller's structure need not outlive this call.
  Instance->Option = Given.ControlOption ? *Given.ControlOption : OPTION_DEFAULT;
  Config.ControlOption = &Instance->Option;
  EFI_TCP4_ACCESS_POINT& Point = Config.AccessPoint;
  // Port 0 asks for an ephemeral one. A port named by the caller is not limited to the ephemeral
  // range, but it must not belong to another configured child of this service.
  if (Point.StationPort) {
    if (PortInUse(Instance->Service, Instance, Point.StationPort)) return EFI_ACCESS_DENIED;
  } else if (!(Point.StationPort = PortChoose(Instance->Service, Instance))) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_IP4_CONFIG_DATA Ip{};
  Ip.DefaultProtocol = TCP_PROTOCOL;
  Ip.UseDefaultAddress = Point.UseDefaultAddress;
  Ip.StationAddress = Point.StationAddress;
  Ip.SubnetMask = Point.SubnetMask;
  Ip.TypeOfService = Config.TypeOfService;
  Ip.TimeToLive = Config.TimeToLive ? Config.TimeToLive : 64;
  TRY(Instance->Ip->Configure(Instance->Ip, &Ip));
  // Covers each early return below, until Dismiss.
  Defer Unconfigure([&] { Instance->Ip->Configure(Instance->Ip, nullptr); });
  EFI_IP4_MODE_DATA Mode{};
  TRY(Instance->Ip->GetModeData(Instance->Ip, &Mode, nullptr, nullptr));
  // With the default address, the IPv4 child can accept the configuration before it has an
  // address. Without one there is no source for the segments or their checksums, so the caller is
  // told to try later.
  if (!Mode.IsConfigured || NetIp4IsZero(Mode.ConfigData.StationAddress)) return EFI_NO_MAPPING;
  // Config and Local go into the record before TcpConnectionInit, which expects StationPort to be
  // chosen already.
  Instance->Config = Config;
  Instance->Local = Mode.ConfigData.StationAddress;
  TRY(TcpConnectionInit(Instance));
  // MaxPacketSize leaves out the IPv4 header, so only the TCP header is taken off: 1480 gives
  // 1460. A value of 40 or less is not used, and 536 stands in for it.
  Instance->ReceiveMss = Mode.MaxPacketSize > 40 ? Mode.MaxPacketSize - TCP_HEADER : 536;
  if (EFI_STATUS Status = DevicePathInstall(Instance, Mode); EFI_ERROR(Status)) {
    // Undoes TcpConnectionInit only; the IPv4 child is unconfigured by the deferred step on
    // return.
    TcpConnectionRelease(Instance);
    return Status;
  }
  Unconfigure.Dismiss();
  Instance->Configured = true;
  if (Instance->Service->ConfiguredCount++ == 0) ClockSet(Instance->Service, true);
  TcpConnectionRun(Instance);  // posts the first receive
  return EFI_SUCCESS;
}

// ---- The protocol --------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI TcpGetModeData(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONNECTION_STATE* State,
                                 EFI_TCP4_CONFIG_DATA* ConfigData, EFI_IP4_MODE_DATA* Ip4ModeData,
                                 EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData, EFI_SIMPLE_NETWORK_MODE* SnpModeData) {
  TCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  // Holds TPL_CALLBACK until the function returns, so that BackgroundRun and IpReceived, which run
  // at that level, cannot change the connection halfway through. ClockTick still gets in, as it
  // runs at TPL_NOTIFY.
  NET_CALLBACK_LEVEL Level;
  if (!Instance->Configured) {
    // The lower layers can be asked even before Configure. The answer is still EFI_NOT_STARTED,
    // and ConfigData is left untouched.
    if (Ip4ModeData || MnpConfigData || SnpModeData)
      Instance->Ip->GetModeData(Instance->Ip, Ip4ModeData, MnpConfigData, SnpModeData);
    if (State) *State = Tcp4StateClosed;
    return EFI_NOT_STARTED;
  }
  if (State) *State = Instance->State;
  if (ConfigData) {
    // The structure assignment below would replace the caller's ControlOption with a pointer into
    // this record. It is kept aside and put back, and the options are copied to where it points
    // unless it is null.
    EFI_TCP4_OPTION* Option = ConfigData->ControlOption;
    *ConfigData = Instance->Config;
    if (Instance->Config.AccessPoint.UseDefaultAddress) ConfigData->AccessPoint.StationAddress = Instance->Local;
    ConfigData->ControlOption = Option;
    if (Option) *Option = Instance->Option;
  }
  const EFI_STATUS Lower = Instance->Ip->GetModeData(Instance->Ip, Ip4ModeData, MnpConfigData, SnpModeData);
  // EFI_NOT_STARTED from below would read as if this child were not configured, which it is, so it
  // is reported as success.
  return Lower == EFI_NOT_STARTED ? EFI_SUCCESS : Lower;
}

EFI_STATUS EFIAPI TcpConfigure(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONFIG_DATA* ConfigData) {
  TCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  NET_CALLBACK_LEVEL Level;
  if (!ConfigData) {
    InstanceReset(Instance);
    return EFI_SUCCESS;
  }
  // A configured child has to be reset with a null ConfigData before it takes new settings.
  if (Instance->Configured) return EFI_ACCESS_DENIED;
  return InstanceConfigure(Instance, *ConfigData);
}

EFI_STATUS EFIAPI TcpRoutes(EFI_TCP4_PROTOCOL* This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS* SubnetAddress,
                            EFI_IPv4_ADDRESS* SubnetMask, EFI_IPv4_ADDRESS* GatewayAddress) {
  TCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || !SubnetAddress || !SubnetMask || !GatewayAddress) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  return Instance->Ip->Routes(Instance->Ip, DeleteRoute, SubnetAddress, SubnetMask, GatewayAddress);
}

bool TokenBusy(const TCP_INSTANCE* Instance, const EFI_TCP4_COMPLETION_TOKEN* Token) {
  // Two tokens that share an event count as the same, since their owner could not tell which of
  // them was finished.
  const auto Same = [&](const EFI_TCP4_COMPLETION_TOKEN* Other) {
    return Other && (Other == Token || Other->Event == Token->Event);
  };
  bool Busy = (Instance->ConnectToken && Same(&Instance->ConnectToken->CompletionToken)) ||
              (Instance->CloseToken && Same(&Instance->CloseToken->CompletionToken));
  for (UINTN Index = 0; Index < Instance->SendCount; ++Index) Busy |= Same(&Instance->Sends[Index]->CompletionToken);
  for (UINTN Index = 0; Index < Instance->ReceiveCount; ++Index)
    Busy |= Same(&Instance->Receives[Index]->CompletionToken);
  return Busy;
}

EFI_STATUS EFIAPI TcpConnect(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONNECTION_TOKEN* Token) {
  TCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || !Token || !Token->CompletionToken.Event) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  // Connected outlasts the connection itself, so after one has ended the child must be configured
  // anew before it can connect again.
  if (Instance->Connected || Instance->State != Tcp4StateClosed) return EFI_ACCESS_DENIED;
  Token->CompletionToken.Status = EFI_NOT_READY;
  Instance->ConnectToken = Token;
  return TcpConnectionOpen(Instance);
}

EFI_STATUS EFIAPI TcpAccept(EFI_TCP4_PROTOCOL* This, EFI_TCP4_LISTEN_TOKEN* Token) {
  if (!InstanceOf(This) || !Token || !Token->CompletionToken.Event) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}

// What a new transmit or receive meets on a connection that cannot take it.
EFI_STATUS ClosedStatus(const TCP_INSTANCE* Instance) {
  // The reason the connection ended comes first. Failing that, a child on which Connect was not
  // called answers EFI_NOT_STARTED, and any other state, such as SYN-SENT, EFI_ACCESS_DENIED.
  if (EFI_ERROR(Instance->Error)) return Instance->Error;
  return Instance->State == Tcp4StateClosed && !Instance->Connected ? EFI_NOT_STARTED : EFI_ACCESS_DENIED;
}

EFI_STATUS TransmitCheck(const EFI_TCP4_IO_TOKEN* Token) {
  if (!Token || !Token->CompletionToken.Event || !Token->Packet.TxData) return EFI_INVALID_PARAMETER;
  const EFI_TCP4_TRANSMIT_DATA* Tx = Token->Packet.TxData;
  if (!Tx->FragmentCount || !Tx->DataLength) return EFI_INVALID_PARAMETER;
  // 64 bits wide so that the sum of 32-bit lengths does not wrap. Two fragments of 0x80000000
  // bytes add up to 0x100000000, which matches no DataLength, where a 32-bit sum would give 0.
  UINT64 Total = 0;
  for (UINT32 Index = 0; Index < Tx->FragmentCount; ++Index) {
    if (!Tx->FragmentTable[Index].FragmentBuffer && Tx->FragmentTable[Index].FragmentLength)
      return EFI_INVALID_PARAMETER;
    Total += Tx->FragmentTable[Index].FragmentLength;
  }
  return Total == Tx->DataLength ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI TcpTransmit(EFI_TCP4_PROTOCOL* This, EFI_TCP4_IO_TOKEN* Token) {
  TCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  TRY(TransmitCheck(Token));
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  const EFI_TCP4_CONNECTION_STATE State = Instance->State;
  // CLOSE-WAIT still takes data: the peer has closed its direction, not this one.
  if (State != Tcp4StateEstablished && State != Tcp4StateCloseWait) return ClosedStatus(Instance);
  // Once a FIN is queued its place in the sequence comes right after the data already accepted, so
  // nothing may be added.
  if (Instance->FinQueued) return EFI_ACCESS_DENIED;
  if (TokenBusy(Instance, &Token->CompletionToken)) return EFI_ACCESS_DENIED;
  if (Instance->SendCount == TCP_TOKENS_LARGEST) return EFI_OUT_OF_RESOURCES;
  Token->CompletionToken.Status = EFI_NOT_READY;
  Instance->Sends[Instance->SendCount++] = Token;
  // Moves data into the send ring right away, so the token may already be finished when this call
  // returns.
  TcpConnectionRun(Instance);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TcpReceive(EFI_TCP4_PROTOCOL* This, EFI_TCP4_IO_TOKEN* Token) {
  TCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || !Token || !Token->CompletionToken.Event || !Token->Packet.RxData) return EFI_INVALID_PARAMETER;
  const EFI_TCP4_RECEIVE_DATA* Rx = Token->Packet.RxData;
  if (!Rx->DataLength || !Rx->FragmentCount) return EFI_INVALID_PARAMETER;
  UINT64 Room = 0;
  for (UINT32 Index = 0; Index < Rx->FragmentCount; ++Index) {
    if (!Rx->FragmentTable[Index].FragmentBuffer && Rx->FragmentTable[Index].FragmentLength)
      return EFI_INVALID_PARAMETER;
    Room += Rx->FragmentTable[Index].FragmentLength;
  }
  // The fragments may hold more than DataLength but not less, unlike a transmit, where both must
  // be equal.
  if (Room < Rx->DataLength) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  // Takes in what has already arrived, so that the tests below judge the present state and not
  // that of the last timer run.
  TcpConnectionRun(Instance);
  const bool Unread = TcpUnread(Instance) != 0;
  // Bytes that came before the peer's FIN can still be read; the FIN is reported only when none
  // are left. With ReadSeq 1000, RcvNxt 1001 and PeerClosed set, the one number between them is
  // the FIN itself, so nothing is unread.
  if (!Unread && Instance->PeerClosed) return EFI_CONNECTION_FIN;
  if (!Unread && Instance->State == Tcp4StateClosed) return ClosedStatus(Instance);
  if (Instance->State == Tcp4StateSynSent || Instance->State == Tcp4StateSynReceived) return EFI_ACCESS_DENIED;
  if (TokenBusy(Instance, &Token->CompletionToken)) return EFI_ACCESS_DENIED;
  if (Instance->ReceiveCount == TCP_TOKENS_LARGEST) return EFI_OUT_OF_RESOURCES;
  Token->CompletionToken.Status = EFI_NOT_READY;
  Instance->Receives[Instance->ReceiveCount++] = Token;
  // The second run fills the token just queued from bytes that are already in the ring.
  TcpConnectionRun(Instance);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TcpClose(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CLOSE_TOKEN* Token) {
  TCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || !Token || !Token->CompletionToken.Event) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  if (Instance->CloseToken) return EFI_ACCESS_DENIED;
  Token->CompletionToken.Status = EFI_NOT_READY;
  // In SYN-SENT there is no connection yet to close in order, so a plain close is handled as an
  // abort too.
  if (Token->AbortOnClose || Instance->State == Tcp4StateSynSent) {
    // Nothing here waits, allocates or frees: the abort also serves while boot services end.
    TcpConnectionAbort(Instance, EFI_ABORTED, true);
    // This token was not stored in CloseToken, so the abort does not fail it along with the others
    // and it can report success.
    TcpTokenFinish(&Token->CompletionToken, EFI_SUCCESS);
    return EFI_SUCCESS;
  }
  const EFI_TCP4_CONNECTION_STATE State = Instance->State;
  if (State != Tcp4StateEstablished && State != Tcp4StateCloseWait) {
    // A connection already on its way down refuses a second close, while one that is fully closed
    // has nothing left to do and finishes the token at once.
    if (State != Tcp4StateClosed) return EFI_ACCESS_DENIED;
    TcpTokenFinish(&Token->CompletionToken, EFI_SUCCESS);
    return EFI_SUCCESS;
  }
  if (Instance->FinQueued) return EFI_ACCESS_DENIED;
  // From here the connection holds the token until the close is done or an abort fails it, so the
  // caller must keep it in place.
  Instance->CloseToken = Token;
  TcpConnectionClose(Instance);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TcpCancel(EFI_TCP4_PROTOCOL* This, EFI_TCP4_COMPLETION_TOKEN* Token) {
  TCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  bool Found = false;
  // A transmit already partly in the ring is left to finish: its bytes will be sent in any case.
  const auto Sweep = [&](EFI_TCP4_IO_TOKEN** Tokens, UINTN& Count, UINTN Keep) {
    // Index stays where it is after a removal, because the next token has moved into that slot.
    // With Count 3 and Index 1, one pointer moves down, slot 2 is cleared and Count becomes 2.
    for (UINTN Index = Keep; Index < Count;) {
      if (Token && &Tokens[Index]->CompletionToken != Token) {
        ++Index;
        continue;
      }
      EFI_TCP4_IO_TOKEN* Cancelled = Tokens[Index];
      memmove(Tokens + Index, Tokens + Index + 1, (Count - Index - 1) * sizeof(Tokens[0]));
      Tokens[--Count] = nullptr;
      // Finished only after it has left the array, so that whoever the event wakes finds the token
      // free for use again.
      TcpTokenFinish(&Cancelled->CompletionToken, EFI_ABORTED);
      Found = true;
    }
  };
  Sweep(Instance->Sends, Instance->SendCount, Instance->SendTaken ? 1 : 0);
  Sweep(Instance->Receives, Instance->ReceiveCount, 0);
  // A null Token sweeps both queues and succeeds even if they were empty. A named token must be
  // found in one of them: a connect or close token, or a transmit kept because it is partly in the
  // ring, gives EFI_NOT_FOUND.
  if (!Token) return EFI_SUCCESS;
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Reading the clock's event is what lets time pass on a board whose clock moves only while someone waits.
EFI_STATUS EFIAPI TcpPoll(EFI_TCP4_PROTOCOL* This) {
  TCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  LibBootServices->CheckEvent(Instance->Service->Pace);
  const EFI_STATUS Status = Instance->Ip->Poll(Instance->Ip);
  TcpConnectionRun(Instance);
  // EFI_NOT_READY from the IPv4 child only means that no packet was waiting, which is no failure
  // for a caller that polls in a loop.
  return Status == EFI_NOT_READY ? EFI_SUCCESS : Status;
}

// ---- Service binding -----------------------------------------------------------------------------------------

void InstanceFree(TCP_INSTANCE* Instance) {
  // Null when creating the event was the step that failed, as the record starts zeroed.
  if (Instance->IpRx.Event) LibBootServices->CloseEvent(Instance->IpRx.Event);
  Instance->Signature = 0;
  PoolFree(Instance);
}

EFI_STATUS EFIAPI TcpCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* ChildHandle) {
  TCP_SERVICE* Service = ServiceOf(This);
  if (!Service || !ChildHandle) return EFI_INVALID_PARAMETER;
  auto* Instance = static_cast<TCP_INSTANCE*>(PoolAllocZeroed(sizeof(TCP_INSTANCE)));
  if (!Instance) return EFI_OUT_OF_RESOURCES;
  Instance->Signature = TCP_INSTANCE_SIGNATURE;
  Instance->Service = Service;
  Instance->Protocol = {TcpGetModeData, TcpConfigure, TcpRoutes, TcpConnect, TcpAccept,
                        TcpTransmit,    TcpReceive,   TcpClose,  TcpCancel,  TcpPoll};
  ListInit(&Instance->Outgoing);
  // Undoes any part of the steps below. It may run before the IPv4 child is opened, and then finds
  // IpChild and Ip still zero.
  Defer Undo([&] {
    NetIpChildClose(Service->Controller, DriverHandle(), &Instance->IpChild, &Instance->Ip);
    InstanceFree(Instance);
  });
  TRY(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IpReceived, Instance, &Instance->IpRx.Event));
  TRY(NetIpChildOpen(Service->Controller, DriverHandle(), &Instance->IpChild, &Instance->Ip));
  TRY(NetChildInstall(ChildHandle, EFI_TCP4_PROTOCOL_GUID, &Instance->Protocol, Instance->IpChild, DriverHandle()));
  Instance->Handle = *ChildHandle;
  // The timer's ServiceRun walks this list at TPL_CALLBACK, so the link is added at that level.
  // Nothing after the protocol install can fail, so Undo has no installed protocol to take back.
  NET_CALLBACK_LEVEL Level;
  ListInsertTail(&Service->Instances, &Instance->Link);
  Undo.Dismiss();
  return EFI_SUCCESS;
}

EFI_STATUS InstanceDestroy(TCP_INSTANCE* Instance) {
  // Removing the protocol can lead back here for the same child. The nested call returns at once
  // and leaves the work to the outer one.
  if (Instance->Destroying) return EFI_SUCCESS;
  TCP_SERVICE* Service = Instance->Service;
  Instance->Destroying = true;
  {
    NET_CALLBACK_LEVEL Level;
    InstanceReset(Instance);
  }
  if (EFI_STATUS Status = NetChildUninstall(Instance->Handle, EFI_TCP4_PROTOCOL_GUID, &Instance->Protocol,
                                            Instance->IpChild, DriverHandle());
      EFI_ERROR(Status)) {
    // The child stays in the list and usable, though its connection is gone and it has to be
    // configured again. Clearing the flag lets a later destroy try once more.
    Instance->Destroying = false;
    return Status;
  }
  {
    NET_CALLBACK_LEVEL Level;
    ListRemove(&Instance->Link);
  }
  NetIpChildClose(Service->Controller, DriverHandle(), &Instance->IpChild, &Instance->Ip);
  // Deferred calls that are still queued may refer to this record, so they run before it is freed.
  DpcRunQueued();
  InstanceFree(Instance);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TcpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle) {
  return NetDestroyChild(ServiceOf(This), ChildHandle, InstanceDestroy);
}

// ---- Binding -------------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI TcpSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  return NetSupportedOver(Controller, This->DriverBindingHandle, EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID,
                          EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID);
}

void ServiceRelease(TCP_SERVICE* Service) {
  // Also cleans up after a TcpStart that failed halfway, hence the null test. The events go first,
  // so that no timer function runs on a service that is being taken apart.
  for (EFI_EVENT Event : {Service->Tick, Service->Background, Service->Pace})
    if (Event) LibBootServices->CloseEvent(Event);
  NetIpChildClose(Service->Controller, DriverHandle(), &Service->IpChild, &Service->Ip);
  Service->Signature = 0;
  PoolFree(Service);
}

// Creates the events without starting them; ClockSet does that for the first configured child. If
// a later one fails, the earlier ones are closed by the caller's Undo.
EFI_STATUS ClockCreate(TCP_SERVICE* Service) {
  TRY(LibBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ClockTick, Service, &Service->Tick));
  TRY(LibBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, BackgroundRun, Service,
                                   &Service->Background));
  // Has no notify function, because CheckEvent, which TcpPoll calls on it, refuses events of type
  // EVT_NOTIFY_SIGNAL.
  return LibBootServices->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Service->Pace);
}

EFI_STATUS EFIAPI TcpStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  auto* Service = static_cast<TCP_SERVICE*>(PoolAllocZeroed(sizeof(TCP_SERVICE)));
  if (!Service) return EFI_OUT_OF_RESOURCES;
  Service->Signature = TCP_SERVICE_SIGNATURE;
  Service->Controller = Controller;
  Service->Binding = {TcpCreateChild, TcpDestroyChild};
  // The low 14 bits of the counter give 0 to 16383, so the sum lies between 49152 and 65535 and
  // fits in 16 bits. Starting at a varying place makes it less likely that a restart reuses the
  // port of a connection the peer still remembers.
  Service->NextPort = UINT16(EPHEMERAL_FIRST + (SeamReadTsc() & 0x3FFF));
  ListInit(&Service->Instances);
  Defer Undo([&] { ServiceRelease(Service); });
  TRY(ClockCreate(Service));
  TRY(NetIpChildOpen(Controller, DriverHandle(), &Service->IpChild, &Service->Ip));
  // The last step that can fail, as from here others can find the service and create children on
  // it.
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(&Service->Controller, &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID,
                                                         &Service->Binding, nullptr));
  Undo.Dismiss();
  ++Driver.Started;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TcpStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE* ChildHandleBuffer) {
  return NetServiceOverIpStop<TCP_SERVICE, TCP_INSTANCE>(
      Driver, EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID, EFI_IP4_PROTOCOL_GUID, ServiceOf, InstanceDestroy, ServiceRelease,
      Controller, NumberOfChildren, ChildHandleBuffer);
}

}  // namespace

EFI_STATUS Tcp4DriverInstall(EFI_HANDLE ImageHandle) {
  TRY(LibBootServices->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, BootServicesEnding, nullptr,
                                   &ExitBootServicesEvent));
  return NetDriverInstall(ImageHandle, &Driver);
}

EFI_STATUS Tcp4DriverUninstall() {
  // If the driver cannot be removed, this returns with the event still open, since the connections
  // still depend on the flag it sets.
  TRY(NetDriverUninstall(&Driver));
  if (ExitBootServicesEvent) LibBootServices->CloseEvent(ExitBootServicesEvent);
  ExitBootServicesEvent = nullptr;
  return EFI_SUCCESS;
}
