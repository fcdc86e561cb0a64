// The fake IPv4 service: one record per child, delivery by protocol, transmit completed at once.
#include "firmware-core/network/fake_ip4.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "foundation/net/net_address.h"
#include "libraries/net/packet_buffer.h"

// An IPv4 service in memory stands in for a real one, so that layers above it can be tested
// without a network. Install publishes the service binding, and on request the configuration
// protocol, on a handle; each child made through it is a record of this type. What a child sends
// is added to the service's Sent list and shown to Peer. What a test injects waits in Queue until
// Poll or DeliverQueued hands it to the receive tokens of matching children. The binding and
// configuration functions find their service through Current, so Install has to come before them
// and one service is in use at a time.
struct FAKE_IP4_CHILD {
  EFI_IP4_PROTOCOL Protocol;  // first: the protocol pointer is the record's
  FakeIp4* Service;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  // Set while the protocol is being uninstalled, since that can lead back into DestroyChild for
  // the same child.
  bool Destroying = false;
  EFI_IP4_CONFIG_DATA Config{};
  // Tokens waiting for a datagram, oldest first; they belong to the caller and are in the list at
  // most once.
  std::vector<EFI_IP4_COMPLETION_TOKEN*> Receives;
};

namespace {

// Set by Install; the last service installed is the one that the calls use.
FakeIp4* Current = nullptr;

// The cast holds only while Protocol stays the first member of the record.
FAKE_IP4_CHILD* ChildOf(const EFI_IP4_PROTOCOL* This) {
  return reinterpret_cast<FAKE_IP4_CHILD*>(const_cast<EFI_IP4_PROTOCOL*>(This));
}

// A delivered datagram: the receive data (with room for its fragments), its header and payload, freed by its
// recycle event.
struct DELIVERED {
  // Raw bytes, because the receive data ends in a fragment table whose length differs from
  // datagram to datagram. The receive data points into Header and Payload, so the three live and
  // die together.
  std::vector<UINT8> RxBytes;
  EFI_IP4_HEADER Header;
  BYTES Payload;
  EFI_IP4_RECEIVE_DATA* Rx() { return reinterpret_cast<EFI_IP4_RECEIVE_DATA*>(RxBytes.data()); }
};

// Runs when the receiver signals RecycleSignal. It frees the whole record, so the header and
// fragments may not be read after the signal.
void EFIAPI Recycle(EFI_EVENT Event, void* Context) {
  Current->Bs->CloseEvent(Event);
  delete static_cast<DELIVERED*>(Context);
}

// A child that uses the default address has STATION, whatever address its own configuration holds.
EFI_IPv4_ADDRESS StationOf(const FAKE_IP4_CHILD* Child) {
  return Child->Config.UseDefaultAddress ? FakeIp4::STATION : Child->Config.StationAddress;
}

// Fills the mode data even for an unconfigured child and then returns EFI_NOT_STARTED; either
// output may be null.
EFI_STATUS EFIAPI GetModeData(const EFI_IP4_PROTOCOL* This, EFI_IP4_MODE_DATA* Mode, EFI_MANAGED_NETWORK_CONFIG_DATA*,
                              EFI_SIMPLE_NETWORK_MODE* Snp) {
  FAKE_IP4_CHILD* Child = ChildOf(This);
  if (Snp) *Snp = {};
  if (Mode) {
    *Mode = {};
    Mode->IsStarted = Child->Configured;
    Mode->MaxPacketSize = 1480;
    Mode->ConfigData = Child->Config;
    // While NoMapping is set, a configured child counts as started but not as configured, the
    // state in which a caller waits for its address.
    Mode->IsConfigured = Child->Configured && !Child->Service->NoMapping;
    if (Mode->IsConfigured) Mode->ConfigData.StationAddress = StationOf(Child);
  }
  return Child->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

// Ends the waiting receives without data; both a reset by Configure and the destruction of a child
// come through here.
void Abort(FAKE_IP4_CHILD* Child) {
  for (EFI_IP4_COMPLETION_TOKEN* Token : Child->Receives) {
    Token->Status = EFI_ABORTED;
    Token->Packet.RxData = nullptr;
    Child->Service->Bs->SignalEvent(Token->Event);
  }
  Child->Receives.clear();
}

EFI_STATUS EFIAPI Configure(EFI_IP4_PROTOCOL* This, EFI_IP4_CONFIG_DATA* Config) {
  FAKE_IP4_CHILD* Child = ChildOf(This);
  // A null configuration resets the child and gives its waiting tokens back.
  if (!Config) {
    Abort(Child);
    Child->Configured = false;
    return EFI_SUCCESS;
  }
  Child->Config = *Config;
  // Set even when EFI_NO_MAPPING is returned below, so the child can already queue receives and
  // works once NoMapping is cleared.
  Child->Configured = true;
  if (Config->UseDefaultAddress) ++Child->Service->DefaultConfigures;
  return Config->UseDefaultAddress && Child->Service->NoMapping ? EFI_NO_MAPPING : EFI_SUCCESS;
}

// Group and route changes are accepted and leave no trace.
EFI_STATUS EFIAPI Groups(EFI_IP4_PROTOCOL*, BOOLEAN, EFI_IPv4_ADDRESS*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI Routes(EFI_IP4_PROTOCOL*, BOOLEAN, EFI_IPv4_ADDRESS*, EFI_IPv4_ADDRESS*, EFI_IPv4_ADDRESS*) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Transmit(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token) {
  FAKE_IP4_CHILD* Child = ChildOf(This);
  if (!Child->Configured) return EFI_NOT_STARTED;
  if (Child->Service->NoMapping && Child->Config.UseDefaultAddress) return EFI_NO_MAPPING;
  // Zero means that sends fail, a positive number is used up by one per send, and a negative one
  // sets no limit. With 2, two sends go through and the third gets EFI_DEVICE_ERROR.
  if (Child->Service->SendsBeforeFailure == 0) return EFI_DEVICE_ERROR;
  if (Child->Service->SendsBeforeFailure > 0) --Child->Service->SendsBeforeFailure;
  const EFI_IP4_TRANSMIT_DATA* Tx = Token->Packet.TxData;
  IP4_DATAGRAM Datagram{StationOf(Child), Tx->DestinationAddress, Child->Config.DefaultProtocol, {}};
  // Override data replaces the source address and protocol of the child for this one datagram.
  if (Tx->OverrideData) {
    Datagram.Source = Tx->OverrideData->SourceAddress;
    Datagram.Protocol = Tx->OverrideData->Protocol;
  }
  for (UINT32 Index = 0; Index < Tx->FragmentCount; ++Index) {
    const auto* Bytes = static_cast<const UINT8*>(Tx->FragmentTable[Index].FragmentBuffer);
    Datagram.Payload.insert(Datagram.Payload.end(), Bytes, Bytes + Tx->FragmentTable[Index].FragmentLength);
  }
  // The fragments must add up to the declared length; otherwise nothing is recorded and the token
  // is not signalled.
  if (Datagram.Payload.size() != Tx->TotalDataLength) return EFI_INVALID_PARAMETER;
  // Taken before the signal, because a notification may destroy the child; from there on only the
  // service is used.
  FakeIp4* Service = Child->Service;
  Service->Sent.push_back(Datagram);
  Token->Status = EFI_SUCCESS;
  Service->Bs->SignalEvent(Token->Event);
  // Peer comes after the datagram is recorded and the token completed, so a reply that it injects
  // follows the finished send.
  if (Service->Peer) Service->Peer(Datagram);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Receive(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token) {
  FAKE_IP4_CHILD* Child = ChildOf(This);
  if (!Child->Configured) return EFI_NOT_STARTED;
  // A token that already waits may not be queued again.
  if (std::find(Child->Receives.begin(), Child->Receives.end(), Token) != Child->Receives.end())
    return EFI_ACCESS_DENIED;
  Child->Receives.push_back(Token);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Cancel(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token) {
  FAKE_IP4_CHILD* Child = ChildOf(This);
  auto Found = std::find(Child->Receives.begin(), Child->Receives.end(), Token);
  if (Found == Child->Receives.end()) return EFI_NOT_FOUND;
  // Taken off the list before the signal, so the notification may queue the same token again.
  Child->Receives.erase(Found);
  Token->Status = EFI_ABORTED;
  Token->Packet.RxData = nullptr;
  Child->Service->Bs->SignalEvent(Token->Event);
  return EFI_SUCCESS;
}

// Time passes while a caller polls, so that its time-outs come.
EFI_STATUS EFIAPI Poll(EFI_IP4_PROTOCOL* This) {
  // Fetched first, since a delivery may lead to the destruction of this child.
  FakeIp4* Service = ChildOf(This)->Service;
  Service->DeliverQueued();
  // Each poll takes 1 ms, so a caller with a time-out of one second gives up after about 1000
  // polls.
  Service->Bs->Stall(1000);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* Handle) {
  auto* Child = new FAKE_IP4_CHILD{};
  // The functions stand in the order of the protocol's members.
  Child->Protocol = {GetModeData, Configure, Groups, Routes, Transmit, Receive, Cancel, Poll};
  Child->Service = Current;
  EFI_STATUS Status =
      Current->Bs->InstallMultipleProtocolInterfaces(Handle, &EFI_IP4_PROTOCOL_GUID, &Child->Protocol, nullptr);
  if (EFI_ERROR(Status)) {
    delete Child;
    return Status;
  }
  // The handle is known only now: a null handle passed in is replaced by a new one during the
  // installation.
  Child->Handle = *Handle;
  Current->Children.push_back(Child);
  return EFI_SUCCESS;
}

// Uninstalls first and frees last. If the interface is still held and the uninstall fails, the
// child stays in the list and can be used or destroyed later.
EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE Handle) {
  auto& Children = Current->Children;
  auto Found =
      std::find_if(Children.begin(), Children.end(), [&](FAKE_IP4_CHILD* Child) { return Child->Handle == Handle; });
  if (Found == Children.end()) return EFI_UNSUPPORTED;
  FAKE_IP4_CHILD* Child = *Found;
  if (Child->Destroying) return EFI_SUCCESS;  // asked again by a layer above while it goes
  Child->Destroying = true;
  EFI_STATUS Status =
      Current->Bs->UninstallMultipleProtocolInterfaces(Handle, &EFI_IP4_PROTOCOL_GUID, &Child->Protocol, nullptr);
  if (EFI_ERROR(Status)) {
    Child->Destroying = false;
    return Status;
  }
  // The tokens are given back once the protocol is gone from the handle and before the record that
  // lists them is freed.
  Abort(Child);
  // Uninstalling may have destroyed other children meanwhile.
  Found = std::find(Children.begin(), Children.end(), Child);
  if (Found != Children.end()) Children.erase(Found);
  delete Child;
  return EFI_SUCCESS;
}

// ---- The configuration protocol ------------------------------------------------------------------------------

FakeIp4* ServiceOfConfig(EFI_IP4_CONFIG2_PROTOCOL*) { return Current; }

// The usual two-step read: a buffer that is too small gets the needed size in DataSize and nothing
// is copied. A size of zero skips the copy, as Data may then be null.
EFI_STATUS Answer(UINTN* DataSize, void* Data, const void* Bytes, UINTN Size) {
  if (*DataSize < Size) {
    *DataSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = Size;
  if (Size) std::memcpy(Data, Bytes, Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigGetData(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN* DataSize,
                                void* Data) {
  // Data may be null only together with a size of zero, which is how a caller asks for the size.
  if (!DataSize || (!Data && *DataSize)) return EFI_INVALID_PARAMETER;
  FakeIp4::CONFIG_ITEMS& Items = ServiceOfConfig(This)->Items;
  switch (Type) {
    case Ip4Config2DataTypeInterfaceInfo: {
      std::vector<UINT8> Bytes(sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) +
                               Items.Routes.size() * sizeof(EFI_IP4_ROUTE_TABLE));
      auto* Info = reinterpret_cast<EFI_IP4_CONFIG2_INTERFACE_INFO*>(Bytes.data());
      std::copy(Items.Name.begin(), Items.Name.end(), Info->Name);
      Info->IfType = 1;
      Info->HwAddressSize = 6;
      const UINT8 Mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
      std::memcpy(Info->HwAddress.Addr, Mac, 6);
      Info->StationAddress = Items.Station;
      Info->SubnetMask = Items.Mask;
      Info->RouteTableSize = UINT32(Items.Routes.size());
      // The routes lie directly behind the fixed part, in the same block.
      if (!Items.Routes.empty())
        std::memcpy(Info + 1, Items.Routes.data(), Items.Routes.size() * sizeof(EFI_IP4_ROUTE_TABLE));
      EFI_STATUS Status = Answer(DataSize, Data, Bytes.data(), Bytes.size());
      if (!EFI_ERROR(Status)) {
        // Set in the caller's copy, because the local bytes vanish on return and a pointer into
        // them would be dead.
        static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO*>(Data)->RouteTable =
            reinterpret_cast<EFI_IP4_ROUTE_TABLE*>(static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO*>(Data) + 1);
      }
      return Status;
    }
    case Ip4Config2DataTypePolicy: return Answer(DataSize, Data, &Items.Policy, sizeof(Items.Policy));
    case Ip4Config2DataTypeDnsServer:
      // An empty server list is reported as not found, not as success with zero bytes.
      if (Items.Dns.empty()) return EFI_NOT_FOUND;
      return Answer(DataSize, Data, Items.Dns.data(), Items.Dns.size() * sizeof(EFI_IPv4_ADDRESS));
    default: return EFI_NOT_FOUND;
  }
}

EFI_STATUS EFIAPI ConfigSetData(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN DataSize,
                                void* Data) {
  if (!Data) return EFI_INVALID_PARAMETER;
  FakeIp4* Service = ServiceOfConfig(This);
  FakeIp4::CONFIG_ITEMS& Items = Service->Items;
  const auto* Bytes = static_cast<const UINT8*>(Data);
  // Recorded before the checks, so a test also sees the settings that were refused.
  Items.Sets.push_back({Type, BYTES(Bytes, Bytes + DataSize)});
  switch (Type) {
    case Ip4Config2DataTypePolicy:
      if (DataSize != 4) return EFI_BAD_BUFFER_SIZE;
      std::memcpy(&Items.Policy, Data, 4);
      // A change to DHCP forgets the servers set by hand; station, mask and routes stay.
      if (Items.Policy == Ip4Config2PolicyDhcp) Items.Dns.clear();
      return EFI_SUCCESS;
    case Ip4Config2DataTypeManualAddress:
      // The policy is checked before the size, so under DHCP data of a wrong size also gets
      // EFI_WRITE_PROTECTED.
      if (Items.Policy == Ip4Config2PolicyDhcp) return EFI_WRITE_PROTECTED;
      // An entry is 4 bytes of address and 4 of mask. A longer list is accepted, but only its
      // first entry is used.
      if (DataSize == 0 || DataSize % 8) return EFI_BAD_BUFFER_SIZE;
      std::memcpy(&Items.Station, Bytes, 4);
      std::memcpy(&Items.Mask, Bytes + 4, 4);
      // Callers wait on these events for the new address, so they are signalled after it has been
      // stored.
      for (EFI_EVENT Event : Items.AddressEvents) Service->Bs->SignalEvent(Event);
      return EFI_SUCCESS;
    case Ip4Config2DataTypeGateway:
      if (Items.Policy == Ip4Config2PolicyDhcp) return EFI_WRITE_PROTECTED;
      if (DataSize == 0 || DataSize % 4) return EFI_BAD_BUFFER_SIZE;
      // One route with zero subnet and mask, which is a default route; of several gateways only
      // the first is kept.
      Items.Routes = {{{}, {}, {}}};
      std::memcpy(&Items.Routes[0].GatewayAddress, Bytes, 4);
      return EFI_SUCCESS;
    case Ip4Config2DataTypeDnsServer:
      if (Items.Policy == Ip4Config2PolicyDhcp) return EFI_WRITE_PROTECTED;
      if (DataSize == 0 || DataSize % 4) return EFI_BAD_BUFFER_SIZE;
      // Here the whole list is kept: 8 bytes make two servers.
      Items.Dns.assign(reinterpret_cast<const EFI_IPv4_ADDRESS*>(Bytes),
                       reinterpret_cast<const EFI_IPv4_ADDRESS*>(Bytes) + DataSize / 4);
      return EFI_SUCCESS;
    default: return EFI_UNSUPPORTED;
  }
}

// Only events for the manual address are stored. For another type the call succeeds without
// effect, and a later unregister finds nothing.
EFI_STATUS EFIAPI ConfigRegister(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_EVENT Event) {
  if (!Event) return EFI_INVALID_PARAMETER;
  if (Type == Ip4Config2DataTypeManualAddress) ServiceOfConfig(This)->Items.AddressEvents.push_back(Event);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigUnregister(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_EVENT Event) {
  auto& Events = ServiceOfConfig(This)->Items.AddressEvents;
  auto Found = std::find(Events.begin(), Events.end(), Event);
  if (Found == Events.end()) return EFI_NOT_FOUND;
  // Removes one entry, so an event registered twice has to be unregistered twice.
  Events.erase(Found);
  return EFI_SUCCESS;
}

}  // namespace

// Frees the records only; taking the protocols off their handles is the work of Uninstall.
FakeIp4::~FakeIp4() {
  for (FAKE_IP4_CHILD* Child : Children) delete Child;
}

EFI_STATUS FakeIp4::Install(EFI_BOOT_SERVICES* BootServices, EFI_HANDLE OnCard, bool WithConfig) {
  // Set before the protocols are published, because installing them can already bring calls in.
  Current = this;
  Bs = BootServices;
  Card = OnCard;
  Binding = {CreateChild, DestroyChild};
  Config2 = {ConfigSetData, ConfigGetData, ConfigRegister, ConfigUnregister};
  // Uninstall has to name the same set of protocols that was installed, so the choice is
  // remembered.
  HasConfig = WithConfig;
  if (WithConfig) {
    return Bs->InstallMultipleProtocolInterfaces(&Card, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, &Binding,
                                                 &EFI_IP4_CONFIG2_PROTOCOL_GUID, &Config2, nullptr);
  }
  return Bs->InstallMultipleProtocolInterfaces(&Card, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, &Binding, nullptr);
}

EFI_STATUS FakeIp4::Uninstall() {
  // Destroying one child may take others with it, so the list is read afresh on each turn.
  while (!Children.empty()) {
    if (EFI_ERROR(DestroyChild(&Binding, Children.back()->Handle))) return EFI_DEVICE_ERROR;
  }
  if (HasConfig) {
    return Bs->UninstallMultipleProtocolInterfaces(Card, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, &Binding,
                                                   &EFI_IP4_CONFIG2_PROTOCOL_GUID, &Config2, nullptr);
  }
  return Bs->UninstallMultipleProtocolInterfaces(Card, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, &Binding, nullptr);
}

// Only queues. A Peer that injects a reply during Transmit therefore sees it delivered at a later
// poll, not inside the send.
void FakeIp4::Inject(const IP4_DATAGRAM& Datagram) { Queue.push_back(Datagram); }

void FakeIp4::DeliverQueued() {
  std::vector<IP4_DATAGRAM> Now;
  // The queue is taken over whole, so datagrams injected during the delivery wait for the next
  // call.
  Now.swap(Queue);
  for (const IP4_DATAGRAM& Datagram : Now) {
    for (FAKE_IP4_CHILD* Child : Children) {
      // A child without a waiting token misses the datagram; it is not kept for later.
      if (!Child->Configured || Child->Receives.empty()) continue;
      // Protocol 1 is ICMP; a child of another protocol gets such datagrams too if it accepts ICMP
      // errors.
      const bool Icmp = Datagram.Protocol == 1 && Child->Config.AcceptIcmpErrors;
      if (Datagram.Protocol != Child->Config.DefaultProtocol && !Icmp) continue;
      EFI_IP4_COMPLETION_TOKEN* Token = Child->Receives.front();
      // Removed before the signal, so the notification can queue the same token again.
      Child->Receives.erase(Child->Receives.begin());
      auto* Delivered = new DELIVERED{};
      // Each matching child gets a copy of its own, because each recycles it in its own time.
      Delivered->Payload = Datagram.Payload;
      Delivered->Header.Version = 4;
      Delivered->Header.HeaderLength = 5;
      Delivered->Header.TimeToLive = 64;
      Delivered->Header.Protocol = Datagram.Protocol;
      Delivered->Header.SourceAddress = Datagram.Source;
      Delivered->Header.DestinationAddress = Datagram.Destination;
      const size_t Size = Delivered->Payload.size();
      // With FragmentSize 4, ten bytes make three pieces of 4, 4 and 2. Zero means one piece, and
      // an empty payload still gets one fragment of length 0.
      const size_t Piece = FragmentSize ? FragmentSize : (Size ? Size : 1);
      const size_t Pieces = Size ? (Size + Piece - 1) / Piece : 1;
      Delivered->RxBytes.assign(sizeof(EFI_IP4_RECEIVE_DATA) + Pieces * sizeof(EFI_IP4_FRAGMENT_DATA), 0);
      EFI_IP4_RECEIVE_DATA* Rx = Delivered->Rx();
      Rx->Header = &Delivered->Header;
      Rx->HeaderLength = 20;
      Rx->DataLength = UINT32(Size);
      Rx->FragmentCount = UINT32(Pieces);
      for (size_t Index = 0; Index < Pieces; ++Index) {
        const size_t At = Index * Piece;
        // The last piece is cut to what is left: at offset 8 of 10 it is 2 bytes, not 4.
        Rx->FragmentTable[Index] = {UINT32(std::min(Piece, Size - std::min(Size, At))),
                                    Delivered->Payload.data() + std::min(Size, At)};
      }
      // From here on the record belongs to the receiver, who frees it by signalling this event.
      Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Recycle, Delivered, &Rx->RecycleSignal);
      Token->Status = EFI_SUCCESS;
      Token->Packet.RxData = Delivered->Rx();
      Bs->SignalEvent(Token->Event);
    }
  }
}

// A negative Checksum asks for the right one. Any other value is written as it is, so a test can
// send zero, meaning none, or a wrong sum.
BYTES FakeIp4::Udp(UINT16 SourcePort, UINT16 DestinationPort, const BYTES& Data, int Checksum,
                   const EFI_IPv4_ADDRESS& Source, const EFI_IPv4_ADDRESS& Destination) {
  const UINT16 Length = UINT16(8 + Data.size());
  BYTES Packet = {UINT8(SourcePort >> 8),
                  UINT8(SourcePort),
                  UINT8(DestinationPort >> 8),
                  UINT8(DestinationPort),
                  UINT8(Length >> 8),
                  UINT8(Length),
                  0,
                  0};
  Packet.insert(Packet.end(), Data.begin(), Data.end());
  if (Checksum >= 0) {
    Packet[6] = UINT8(Checksum >> 8);
    Packet[7] = UINT8(Checksum);
    return Packet;
  }
  // The sum also covers a pseudo-header of both addresses, protocol 17 and the UDP length; the
  // checksum field itself is still zero at this point.
  BYTES Pseudo(Source.Addr, Source.Addr + 4);
  Pseudo.insert(Pseudo.end(), Destination.Addr, Destination.Addr + 4);
  Pseudo.insert(Pseudo.end(), {0, 17, UINT8(Length >> 8), UINT8(Length)});
  Pseudo.insert(Pseudo.end(), Packet.begin(), Packet.end());
  UINT16 Sum = UINT16(~NetChecksumBytes(Pseudo.data(), UINT32(Pseudo.size())));
  // Zero in the field would mean that there is no checksum, so a computed zero is sent as 0xFFFF.
  if (!Sum) Sum = 0xFFFF;
  // Copied without a byte swap, as the sum is taken to be in memory order already.
  std::memcpy(&Packet[6], &Sum, 2);
  return Packet;
}
