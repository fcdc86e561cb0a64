// The DHCPv4 service of a card: a managed-network child of type 0x0800 (configured while an exchange runs or
// a lease is held), and its children, of which one at a time may run an exchange. Discover, offers, request
// and acknowledgement go by broadcast with the broadcast flag set, since no address is held yet.
#include "firmware-core/network/dhcp4/dhcp4_driver.h"

#include <string.h>

#include "firmware-core/network/common/net_driver.h"
#include "foundation/collections/lists.h"
#include "foundation/defer.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/net/dpc.h"
#include "uefi/network/dhcp4.h"
#include "uefi/network/managed_network.h"

namespace {

// Obtains an IPv4 address for the children of a card's DHCP service. Configure takes a child from
// Dhcp4Stopped to Dhcp4Init, and one exchange carries it through Dhcp4Selecting and
// Dhcp4Requesting to Dhcp4Bound. Received frames pass from the token's notify through a queued
// call to DatagramArrived and ReplyArrived, while TimerTick resends or gives up; both finish
// through ExchangeEnd. The children share the service's Active pointer, its clock and one
// managed-network child. MnpRefresh reads Active and Running, so both must be set before it is
// called.
constexpr UINT16 IP_ETHER_TYPE = 0x0800;
constexpr UINT8 IP_UDP = 17;
// BOOTP_FIXED ends before the four-byte cookie, BOOTP_OPTIONS behind it: 236 + 4 = 240. Offsets
// into a received BOOTP message count from its own header, while a message being built has 20 + 8
// = 28 bytes in front of it.
constexpr UINTN IP_HEADER = 20, UDP_HEADER = 8, BOOTP_FIXED = 236, BOOTP_OPTIONS = 240;
constexpr UINTN MESSAGE_LARGEST = 576;               // what every server may send
constexpr UINTN PACKET_ROOM = MESSAGE_LARGEST + 64;  // our own messages, options included
// In units of 100 ns, as are Now and every Deadline; a timeout in seconds is therefore multiplied
// by 10000000.
constexpr UINT64 TICK = 1000000;                     // 100 ms
constexpr UINT32 DEFAULT_TIMEOUTS[] = {4, 8, 16, 32};

constexpr UINT64 SERVICE_SIGNATURE = SIGNATURE_64('D', 'h', 'c', 'p', 'S', 'e', 'r', 'v');
constexpr UINT64 INSTANCE_SIGNATURE = SIGNATURE_64('D', 'h', 'c', 'p', 'C', 'h', 'l', 'd');

struct DHCP_SERVICE;

// One child made by the service binding. State tells how far the protocol has come, Running
// whether the managed network is needed for it: a child that holds a lease is Dhcp4Bound with
// Running false.
struct DHCP_INSTANCE {
  LIST_LINK Link;
  UINT64 Signature;
  DHCP_SERVICE* Service;
  EFI_HANDLE Handle;
  EFI_DHCP4_PROTOCOL Protocol;
  bool Destroying;
  EFI_DHCP4_STATE State;
  bool Configured;
  // A failed copy never reaches this field, since Configure builds the new one aside and then
  // swaps it in.
  EFI_DHCP4_CONFIG_DATA Config;  // its lists are our own copies
  EFI_EVENT Completion;          // of a Start still running; NULL for a blocking one
  EFI_STATUS Result;             // of the last exchange
  bool Running;
  // Copied into messages and compared with replies as raw memory, so its byte order does not
  // matter.
  UINT32 Xid;
  // Index into the timeout list of the current phase; it starts again at 0 when discovering turns
  // into requesting.
  UINT32 Try;
  UINT64 Deadline;
  // Offered comes from the selected offer and is only what the request asks for. Client is filled
  // by the acknowledgement alone, so it stays zero until a lease exists.
  EFI_IPv4_ADDRESS Offered, Server, Router, Mask, Client;
  UINT32 LeaseTime;
  // Owned by the child: replaced by the next acknowledgement and freed when the child is
  // destroyed.
  EFI_DHCP4_PACKET* Reply;  // the acknowledgement, pool
};

// What the children of one card share. It is allocated zeroed by DhcpStart, and its Signature lets
// ServiceOf tell it from another binding's structure.
struct DHCP_SERVICE {
  UINT64 Signature;
  EFI_HANDLE Controller;
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  EFI_HANDLE MnpChild;
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp;
  // Read right after MnpRefresh to learn whether the managed-network child is ready to send.
  bool MnpConfigured;
  bool Stopping;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN RxToken;
  bool RxPosted;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN TxToken;
  EFI_EVENT Timer;
  // A clock that moves only with TimerTick, so it measures time between ticks and not the time of
  // day.
  UINT64 Now;
  UINT8 Mac[6];
  LIST_LINK Instances;
  // Configure claims it before any exchange runs, and other children are then refused a
  // configuration. It becomes free when the exchange fails or the child is stopped, unconfigured
  // or destroyed.
  DHCP_INSTANCE* Active;  // the child whose exchange runs or whose lease is held
  // Raised before each use, so that two exchanges of this card in a row differ in their number.
  UINT32 NextXid;
};

// Declared ahead because the initialiser of Driver names them, while their bodies need the service
// and child code below.
EFI_STATUS EFIAPI DhcpSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI DhcpStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI DhcpStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*);

NET_DRIVER Driver =
    NET_DRIVER_INIT(DhcpSupported, DhcpStart, DhcpStop, u"DHCP Protocol Driver", u"DHCPv4 (RFC2131) Controller");

EFI_HANDLE DriverHandle() { return Driver.Binding.DriverBindingHandle; }

// Finds the child around the Protocol member that callers hold. A null pointer or a wrong
// signature gives null, which the protocol functions turn into EFI_INVALID_PARAMETER.
DHCP_INSTANCE* InstanceOf(EFI_DHCP4_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Instance = BASE_CR(This, DHCP_INSTANCE, Protocol);
  return Instance->Signature == INSTANCE_SIGNATURE ? Instance : nullptr;
}

DHCP_SERVICE* ServiceOf(EFI_SERVICE_BINDING_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Service = BASE_CR(This, DHCP_SERVICE, Binding);
  return Service->Signature == SERVICE_SIGNATURE ? Service : nullptr;
}

UINT32 Get32(const UINT8* At) { return UINT32(At[0]) << 24 | UINT32(At[1]) << 16 | UINT32(At[2]) << 8 | At[3]; }

// The ones' complement sum of 16-bit words, with carries folded back into the low half: a Sum of
// 0x2345F folds to 0x3461 and returns 0xCB9E. For a header being built, the checksum field must
// still be zero. A last odd byte would not be counted; an IPv4 header has an even length.
UINT16 HeaderChecksum(const UINT8* Header, UINTN Length) {
  UINT32 Sum = 0;
  for (UINTN Index = 0; Index + 1 < Length; Index += 2) Sum += NetGet16(Header + Index);
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return UINT16(~Sum);
}

// ---- Options ----------------------------------------------------------------------------------------------

// Walks the options of a BOOTP message of Length bytes (from its header on): the options field, then the file
// and server-name fields when option 52 says they are overloaded. Fn(Code, Length, Data) for each option.
template <typename Visit>
bool OptionsWalk(const UINT8* Message, UINTN Length, Visit&& Fn) {
  // The number is the cookie 99, 130, 83, 99 that MessageStart writes. Without it the bytes behind
  // the fixed part are not DHCP options.
  if (Length < BOOTP_OPTIONS || Get32(Message + BOOTP_FIXED) != 0x63825363) return false;
  UINT8 Overload = 0;
  // Walks one range and returns false when an option runs past its end. A range that ends without
  // an END option still counts as whole.
  auto Area = [&](UINTN From, UINTN To) {
    for (UINTN At = From; At < To;) {
      const UINT8 Code = Message[At];
      // A pad is a single byte without a length, so it must be stepped over before the length is
      // read.
      if (Code == DHCP4_OPTION_PAD) {
        ++At;
        continue;
      }
      if (Code == DHCP4_OPTION_END) return true;
      // The first test makes sure that the length byte exists before the second reads it. Fn has
      // by then seen the options before the bad one, so a caller must drop what it gathered when
      // the walk returns false.
      if (At + 2 > To || At + 2 + Message[At + 1] > To) return false;
      const UINT8 Size = Message[At + 1];
      // Noted here and used only after the options field is finished, because the other two fields
      // hold options just when this one says so.
      if (Code == DHCP4_OPTION_OVERLOAD && Size == 1) Overload = Message[At + 2];
      Fn(Code, Size, Message + At + 2);
      At += 2 + Size;
    }
    return true;
  };
  if (!Area(BOOTP_OPTIONS, Length)) return false;
  // Bit 0 stands for the 128-byte file field at 108, bit 1 for the 64-byte server name at 44. A
  // value of 3 walks both, the file field first.
  if ((Overload & 1) && !Area(108, 236)) return false;
  if ((Overload & 2) && !Area(44, 108)) return false;
  return true;
}

// ---- Sending ----------------------------------------------------------------------------------------------

struct MESSAGE {
  UINT8 Bytes[PACKET_ROOM];
  UINTN Length;  // of the BOOTP part so far
};

// Appends one option behind those already there. One that does not fit is left out without a sign
// to the caller, and Length then stays as it was.
void OptionAdd(MESSAGE& Message, UINT8 Code, UINT8 Length, const void* Data) {
  if (BOOTP_OPTIONS + Message.Length + 2 + Length + 1 > sizeof(Message.Bytes) - IP_HEADER - UDP_HEADER) return;
  // Length counts from the BOOTP header, so the 28 bytes of the IP and UDP headers are added to
  // reach the place in the buffer.
  UINT8* At = Message.Bytes + IP_HEADER + UDP_HEADER + Message.Length;
  At[0] = Code;
  At[1] = Length;
  memcpy(At + 2, Data, Length);
  Message.Length += 2 + Length;
}

// Lays down the fixed BOOTP part, the cookie and the message type. It must come before any
// OptionAdd, since it clears the buffer and sets the Length from which options are appended.
void MessageStart(DHCP_INSTANCE* Instance, MESSAGE& Message, UINT8 Type) {
  // The zeros matter later: they are the unset header fields, the checksum fields while summing,
  // and the pad options behind END.
  memset(Message.Bytes, 0, sizeof(Message.Bytes));
  UINT8* Bootp = Message.Bytes + IP_HEADER + UDP_HEADER;
  Bootp[0] = BOOTP_REQUEST;
  Bootp[1] = 1;
  Bootp[2] = 6;
  memcpy(Bootp + 4, &Instance->Xid, 4);
  NetPut16(Bootp + 10, 0x8000);  // replies by broadcast: no address is held yet
  // The client's own address goes in only when it is held. A request during the exchange leaves
  // the field zero and names the wanted address in an option.
  if (Instance->State == Dhcp4Bound || Type == DHCP4_MESSAGE_RELEASE) memcpy(Bootp + 12, &Instance->Client, 4);
  memcpy(Bootp + 28, Instance->Service->Mac, 6);
  const UINT8 Cookie[4] = {99, 130, 83, 99};
  memcpy(Bootp + BOOTP_FIXED, Cookie, 4);
  Message.Length = BOOTP_OPTIONS;
  OptionAdd(Message, DHCP4_OPTION_MESSAGE_TYPE, 1, &Type);
}

// Adds the configured options, closes the list, puts the IP and UDP headers in front and
// transmits. Nothing may be appended afterwards, as END is already written.
void MessageSend(DHCP_INSTANCE* Instance, MESSAGE& Message) {
  DHCP_SERVICE* Service = Instance->Service;
  for (UINT32 Index = 0; Index < Instance->Config.OptionCount; ++Index) {
    const EFI_DHCP4_PACKET_OPTION* Option = Instance->Config.OptionList[Index];
    // The message type is already in place from MessageStart; a second one from the configuration
    // could contradict it.
    if (Option->OpCode != DHCP4_OPTION_MESSAGE_TYPE) OptionAdd(Message, Option->OpCode, Option->Length, Option->Data);
  }
  UINT8* Bootp = Message.Bytes + IP_HEADER + UDP_HEADER;
  Bootp[Message.Length++] = DHCP4_OPTION_END;
  // A plain discover has 240 + 3 + 7 + 1 = 251 bytes and is filled up to 300, which makes 308 with
  // the UDP header and 328 in all.
  if (Message.Length < 300) Message.Length = 300;  // the BOOTP minimum
  const UINTN Udp = UDP_HEADER + Message.Length, Total = IP_HEADER + Udp;
  UINT8* Ip = Message.Bytes;
  Ip[0] = 0x45;
  NetPut16(Ip + 2, UINT16(Total));
  Ip[8] = 64;
  Ip[9] = IP_UDP;
  if (Instance->State == Dhcp4Bound) memcpy(Ip + 12, &Instance->Client, 4);
  memset(Ip + 16, 0xFF, 4);
  // Must follow the other header fields, because the sum covers them all.
  NetPut16(Ip + 10, HeaderChecksum(Ip, IP_HEADER));
  UINT8* UdpHeader = Ip + IP_HEADER;
  NetPut16(UdpHeader, DHCP4_CLIENT_PORT);
  NetPut16(UdpHeader + 2, DHCP4_SERVER_PORT);
  NetPut16(UdpHeader + 4, UINT16(Udp));  // checksum 0: none, as IPv4 allows
  EFI_MAC_ADDRESS To;
  memset(&To, 0, sizeof(To));
  memset(To.Addr, 0xFF, 6);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx{};
  Tx.DestinationAddress = &To;
  Tx.ProtocolType = IP_ETHER_TYPE;
  Tx.DataLength = UINT32(Total);
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {UINT32(Total), Message.Bytes};
  Service->TxToken.Packet.TxData = &Tx;
  Service->Mnp->Transmit(Service->Mnp, &Service->TxToken);
  Service->TxToken.Packet.TxData = nullptr;
}

// Used for the first discover and for each retry; the message is built anew each time, with the
// same Xid, so an answer to an earlier copy still counts.
void DiscoverSend(DHCP_INSTANCE* Instance) {
  MESSAGE Message;
  MessageStart(Instance, Message, DHCP4_MESSAGE_DISCOVER);
  const UINT8 Wanted[] = {DHCP4_OPTION_SUBNET_MASK, DHCP4_OPTION_ROUTER, DHCP4_OPTION_DOMAIN_NAME_SERVER,
                          DHCP4_OPTION_LEASE_TIME, DHCP4_OPTION_SERVER_IDENTIFIER};
  OptionAdd(Message, DHCP4_OPTION_PARAMETER_REQUEST_LIST, sizeof(Wanted), Wanted);
  MessageSend(Instance, Message);
}

// Names both the offered address and the chosen server, so that other servers which made an offer
// can see that theirs was not taken.
void RequestSend(DHCP_INSTANCE* Instance) {
  MESSAGE Message;
  MessageStart(Instance, Message, DHCP4_MESSAGE_REQUEST);
  OptionAdd(Message, DHCP4_OPTION_REQUESTED_ADDRESS, 4, &Instance->Offered);
  OptionAdd(Message, DHCP4_OPTION_SERVER_IDENTIFIER, 4, &Instance->Server);
  const UINT8 Wanted[] = {DHCP4_OPTION_SUBNET_MASK, DHCP4_OPTION_ROUTER, DHCP4_OPTION_DOMAIN_NAME_SERVER,
                          DHCP4_OPTION_LEASE_TIME, DHCP4_OPTION_SERVER_IDENTIFIER};
  OptionAdd(Message, DHCP4_OPTION_PARAMETER_REQUEST_LIST, sizeof(Wanted), Wanted);
  MessageSend(Instance, Message);
}

// Seconds to wait for the present Try, or 0 when the tries are used up. The caller's list applies
// only if both its count and its pointer are set; otherwise the four defaults do, which add up to
// 4 + 8 + 16 + 32 = 60 seconds.
UINT32 TimeoutOf(const DHCP_INSTANCE* Instance, bool Discover) {
  const UINT32 Count = Discover ? Instance->Config.DiscoverTryCount : Instance->Config.RequestTryCount;
  const UINT32* List = Discover ? Instance->Config.DiscoverTimeout : Instance->Config.RequestTimeout;
  if (Count && List) return Instance->Try < Count ? List[Instance->Try] : 0;
  return Instance->Try < 4 ? DEFAULT_TIMEOUTS[Instance->Try] : 0;
}

// ---- The exchange ----------------------------------------------------------------------------------------

EFI_STATUS Callback(DHCP_INSTANCE* Instance, EFI_DHCP4_EVENT Event, EFI_DHCP4_PACKET* Packet) {
  if (!Instance->Config.Dhcp4Callback) return EFI_SUCCESS;
  return Instance->Config.Dhcp4Callback(&Instance->Protocol, Instance->Config.CallbackContext, Instance->State, Event,
                                        Packet, nullptr);
}

void MnpRefresh(DHCP_SERVICE* Service);

// Ends the running exchange with Result. The completion is signalled last: its notify may destroy the child.
void ExchangeEnd(DHCP_INSTANCE* Instance, EFI_STATUS Result) {
  // Cleared before MnpRefresh, which would otherwise keep the managed network configured.
  Instance->Running = false;
  Instance->Result = Result;
  // Only a failure gives up Active. After success the child keeps it, since it now holds the
  // lease.
  if (EFI_ERROR(Result)) {
    Instance->State = Dhcp4Init;
    if (Instance->Service->Active == Instance) Instance->Service->Active = nullptr;
  }
  MnpRefresh(Instance->Service);
  // Taken out of the child before the signal: a notify may start a new exchange, whose own event
  // must not be wiped, or may free the child altogether.
  const EFI_EVENT Completion = Instance->Completion;
  Instance->Completion = nullptr;
  if (Completion) LibBootServices->SignalEvent(Completion);
}

// A packet of the wire message for the callback and the mode data; pool, the caller frees.
EFI_DHCP4_PACKET* PacketOf(const UINT8* Bootp, UINTN Length) {
  const UINTN Size = offsetof(EFI_DHCP4_PACKET, Dhcp4) + Length;
  // The block is never smaller than the whole structure, even for a short message, while Size and
  // Length record only the bytes in use.
  auto* Packet = static_cast<EFI_DHCP4_PACKET*>(
      PoolAllocZeroed(Size < sizeof(EFI_DHCP4_PACKET) ? sizeof(EFI_DHCP4_PACKET) : Size));
  if (!Packet) return nullptr;
  Packet->Size = UINT32(Size);
  Packet->Length = UINT32(Length);
  memcpy(&Packet->Dhcp4, Bootp, Length);
  return Packet;
}

// Takes a reply one step further in the exchange. Xid and hardware address must match, since
// broadcast replies for other clients arrive here too. What the type means depends on State: a
// second offer that comes while requesting is ignored.
void ReplyArrived(DHCP_INSTANCE* Instance, const UINT8* Bootp, UINTN Length) {
  if (Length < BOOTP_OPTIONS || Bootp[0] != BOOTP_REPLY || memcmp(Bootp + 4, &Instance->Xid, 4) != 0 ||
      memcmp(Bootp + 28, Instance->Service->Mac, 6) != 0)
    return;
  UINT8 Type = 0;
  EFI_IPv4_ADDRESS Server{}, Router{}, Mask{};
  UINT32 Lease = 0;
  // Values are gathered in locals first, so a message with broken options changes nothing in the
  // child. If an option occurs twice, the later one counts.
  const bool Sound = OptionsWalk(Bootp, Length, [&](UINT8 Code, UINT8 Size, const UINT8* Data) {
    if (Code == DHCP4_OPTION_MESSAGE_TYPE && Size == 1) Type = Data[0];
    if (Code == DHCP4_OPTION_SERVER_IDENTIFIER && Size == 4) memcpy(&Server, Data, 4);
    // This option may list several routers; a Size of 8 holds two, and the first is taken.
    if (Code == DHCP4_OPTION_ROUTER && Size >= 4) memcpy(&Router, Data, 4);
    if (Code == DHCP4_OPTION_SUBNET_MASK && Size == 4) memcpy(&Mask, Data, 4);
    if (Code == DHCP4_OPTION_LEASE_TIME && Size == 4) Lease = Get32(Data);
  });
  if (!Sound) return;
  EFI_DHCP4_PACKET* Packet = PacketOf(Bootp, Length);
  if (!Packet) return;
  // Frees the packet on each way out except the accepted acknowledgement, so a callback may use it
  // only during the call.
  Defer Free([&] { PoolFree(Packet); });
  if (Instance->State == Dhcp4Selecting && Type == DHCP4_MESSAGE_OFFER) {
    // Any error from the callback skips this offer.
    if (EFI_ERROR(Callback(Instance, Dhcp4RcvdOffer, Packet))) return;
    if (EFI_ERROR(Callback(Instance, Dhcp4SelectOffer, Packet))) return;
    memcpy(&Instance->Offered, Bootp + 16, 4);
    Instance->Server = Server;
    // State, Try and Deadline change before the request goes out, so that TimerTick from now on
    // counts request tries and resends requests instead of discovers.
    Instance->State = Dhcp4Requesting;
    Instance->Try = 0;
    Instance->Deadline = Instance->Service->Now + UINT64(TimeoutOf(Instance, false)) * 10000000;
    Callback(Instance, Dhcp4SendRequest, nullptr);
    RequestSend(Instance);
    return;
  }
  if (Instance->State != Dhcp4Requesting) return;
  if (Type == DHCP4_MESSAGE_NAK) {
    Callback(Instance, Dhcp4RcvdNak, Packet);
    // The child may be gone once this returns, hence nothing touches Instance afterwards.
    return ExchangeEnd(Instance, EFI_NO_RESPONSE);
  }
  if (Type != DHCP4_MESSAGE_ACK) return;
  if (EFI_ERROR(Callback(Instance, Dhcp4RcvdAck, Packet))) return ExchangeEnd(Instance, EFI_ABORTED);
  memcpy(&Instance->Client, Bootp + 16, 4);
  Instance->Router = Router;
  Instance->Mask = Mask;
  Instance->LeaseTime = Lease;
  // An acknowledgement without a server identifier keeps the server of the offer, which a later
  // release needs.
  if (Server.Addr[0] || Server.Addr[1] || Server.Addr[2] || Server.Addr[3]) Instance->Server = Server;
  PoolFree(Instance->Reply);
  // The packet now belongs to the child, so the deferred free has to be dismissed; otherwise the
  // mode data would hand out freed memory.
  Instance->Reply = Packet;
  Free.Dismiss();
  Instance->State = Dhcp4Bound;
  Callback(Instance, Dhcp4BoundCompleted, nullptr);
  ExchangeEnd(Instance, EFI_SUCCESS);
}

// An IPv4 datagram from the wire: only whole UDP datagrams to the client port pass.
void DatagramArrived(DHCP_SERVICE* Service, const UINT8* Bytes, UINTN Length) {
  if (!Service->Active || !Service->Active->Running) return;
  if (Length < IP_HEADER || (Bytes[0] >> 4) != 4) return;
  // The low four bits count 32-bit words, so 5 means 20 bytes. Total may be less than Length, as
  // short Ethernet frames carry padding.
  const UINTN Header = UINTN(Bytes[0] & 15) * 4, Total = NetGet16(Bytes + 2);
  if (Header < IP_HEADER || Total < Header + UDP_HEADER || Total > Length) return;
  // The mask 0x3FFF covers the more-fragments bit and the offset but not the don't-fragment bit:
  // 0x4000 passes, 0x2000 does not.
  if (Bytes[9] != IP_UDP || (NetGet16(Bytes + 6) & 0x3FFF) != 0) return;  // fragments are not for us
  const UINT8* Udp = Bytes + Header;
  const UINTN UdpLength = NetGet16(Udp + 4);
  if (NetGet16(Udp + 2) != DHCP4_CLIENT_PORT || UdpLength < UDP_HEADER || UdpLength > Total - Header) return;
  ReplyArrived(Service->Active, Udp + UDP_HEADER, UdpLength - UDP_HEADER);
}

// Runs at TPL_CALLBACK, queued by the receive token's notify.
void EFIAPI ReceiveDpc(void* Context) {
  auto* Service = static_cast<DHCP_SERVICE*>(Context);
  NetMnpReceiveDone(Service, [&](EFI_MANAGED_NETWORK_RECEIVE_DATA* Rx) {
    DatagramArrived(Service, static_cast<UINT8*>(Rx->PacketData), Rx->DataLength);
  });
}

// Does no work on the token itself; it only queues ReceiveDpc, which handles the packet later.
void EFIAPI ReceiveNotify(EFI_EVENT, void* Context) { DpcQueue(TPL_CALLBACK, ReceiveDpc, Context); }

// Runs at TPL_CALLBACK every TICK: the retries of the running exchange.
void EFIAPI TimerTick(EFI_EVENT, void* Context) {
  auto* Service = static_cast<DHCP_SERVICE*>(Context);
  Service->Now += TICK;
  DHCP_INSTANCE* Instance = Service->Active;
  if (!Instance || !Instance->Running || Service->Now < Instance->Deadline) return;
  ++Instance->Try;
  // A running exchange is either selecting or requesting, so this one test picks both the timeout
  // list and the message to repeat.
  const bool Discover = Instance->State == Dhcp4Selecting;
  const UINT32 Timeout = TimeoutOf(Instance, Discover);
  if (!Timeout) {
    Callback(Instance, Dhcp4Fail, nullptr);
    return ExchangeEnd(Instance, EFI_TIMEOUT);
  }
  Instance->Deadline = Service->Now + UINT64(Timeout) * 10000000;
  Discover ? DiscoverSend(Instance) : RequestSend(Instance);
  DpcRunQueued();
}

// The managed-network child is configured while an exchange runs, so that an idle card costs nothing.
void MnpRefresh(DHCP_SERVICE* Service) {
  // States what is wanted instead of toggling, so it can be called after any change of Active or
  // Running.
  NetMnpRefresh(Service, Service->Active && Service->Active->Running, IP_ETHER_TYPE, TICK);
}

// ---- The protocol -----------------------------------------------------------------------------------------

void ConfigFree(EFI_DHCP4_CONFIG_DATA& Config) {
  PoolFree(Config.DiscoverTimeout);
  PoolFree(Config.RequestTimeout);
  for (UINT32 Index = 0; Config.OptionList && Index < Config.OptionCount; ++Index) PoolFree(Config.OptionList[Index]);
  PoolFree(Config.OptionList);
  Config = {};
}

// Makes a deep copy of the lists, so the caller may drop its own after Configure. The callback and
// its context are taken over as plain pointers and must stay valid.
EFI_STATUS ConfigCopy(const EFI_DHCP4_CONFIG_DATA& From, EFI_DHCP4_CONFIG_DATA& To) {
  To = From;
  // The pointers just copied are still the caller's. They must be cleared before Undo exists, or a
  // failure would free the caller's memory.
  To.DiscoverTimeout = To.RequestTimeout = nullptr;
  To.OptionList = nullptr;
  To.OptionCount = 0;
  Defer Undo([&] { ConfigFree(To); });
  if (From.DiscoverTryCount && From.DiscoverTimeout) {
    To.DiscoverTimeout = static_cast<UINT32*>(PoolAllocCopy(From.DiscoverTryCount * 4, From.DiscoverTimeout));
    if (!To.DiscoverTimeout) return EFI_OUT_OF_RESOURCES;
  }
  if (From.RequestTryCount && From.RequestTimeout) {
    To.RequestTimeout = static_cast<UINT32*>(PoolAllocCopy(From.RequestTryCount * 4, From.RequestTimeout));
    if (!To.RequestTimeout) return EFI_OUT_OF_RESOURCES;
  }
  if (From.OptionCount) {
    To.OptionList = static_cast<EFI_DHCP4_PACKET_OPTION**>(PoolAllocZeroed(From.OptionCount * sizeof(void*)));
    if (!To.OptionList) return EFI_OUT_OF_RESOURCES;
    for (UINT32 Index = 0; Index < From.OptionCount; ++Index) {
      const EFI_DHCP4_PACKET_OPTION* Option = From.OptionList[Index];
      // An option is a code byte, a length byte and its data: with a Length of 4, six bytes are
      // copied.
      To.OptionList[Index] = static_cast<EFI_DHCP4_PACKET_OPTION*>(PoolAllocCopy(2 + Option->Length, Option));
      if (!To.OptionList[Index]) return EFI_OUT_OF_RESOURCES;
      // Raised only after the entry is filled, so Undo frees just the options copied so far.
      To.OptionCount = Index + 1;
    }
  }
  Undo.Dismiss();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DhcpGetModeData(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_MODE_DATA* Mode) {
  DHCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || !Mode) return EFI_INVALID_PARAMETER;
  NET_CALLBACK_LEVEL Level;
  *Mode = {};
  Mode->State = Instance->State;
  // The lists inside still belong to the child. They last until it is configured again,
  // unconfigured or destroyed.
  Mode->ConfigData = Instance->Config;
  Mode->ClientAddress = Instance->Client;
  memcpy(Mode->ClientMacAddress.Addr, Instance->Service->Mac, 6);
  Mode->ServerAddress = Instance->Server;
  Mode->RouterAddress = Instance->Router;
  Mode->SubnetMask = Instance->Mask;
  Mode->LeaseTime = Instance->LeaseTime;
  // Offered only with a lease: after a release the old packet is still stored but no longer
  // describes anything held.
  Mode->ReplyPacket = Instance->State == Dhcp4Bound ? Instance->Reply : nullptr;
  return EFI_SUCCESS;
}

// Null Data unconfigures the child and gives up Active; other Data replaces the configuration. A
// child that is bound keeps its lease and State when it is given new Data.
EFI_STATUS EFIAPI DhcpConfigure(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_CONFIG_DATA* Data) {
  DHCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  if (Data && ((Data->DiscoverTryCount && !Data->DiscoverTimeout) || (Data->RequestTryCount && !Data->RequestTimeout) ||
               (Data->OptionCount && !Data->OptionList)))
    return EFI_INVALID_PARAMETER;
  NET_CALLBACK_LEVEL Level;
  DHCP_SERVICE* Service = Instance->Service;
  // In the middle of an exchange the configuration must stay, because TimerTick and the message
  // code read its lists.
  if (Instance->State != Dhcp4Stopped && Instance->State != Dhcp4Init && Instance->State != Dhcp4Bound)
    return EFI_ACCESS_DENIED;
  if (Data && Service->Active && Service->Active != Instance) return EFI_ACCESS_DENIED;
  if (!Data) {
    ConfigFree(Instance->Config);
    Instance->Configured = false;
    Instance->State = Dhcp4Stopped;
    if (Service->Active == Instance) Service->Active = nullptr;
    return EFI_SUCCESS;
  }
  EFI_DHCP4_CONFIG_DATA Copy;
  // Copied before the old one is freed: a failure then leaves the child as it was, and Data may
  // itself point to lists obtained from GetModeData.
  TRY(ConfigCopy(*Data, Copy));
  ConfigFree(Instance->Config);
  Instance->Config = Copy;
  Instance->Configured = true;
  if (Instance->State == Dhcp4Stopped) Instance->State = Dhcp4Init;
  Service->Active = Instance;
  return EFI_SUCCESS;
}

// Starts an exchange from Dhcp4Init. With an event it returns once the discover is out; without
// one it waits and returns the outcome. A child with a lease gets EFI_ALREADY_STARTED and must
// release it first.
EFI_STATUS EFIAPI DhcpStartExchange(EFI_DHCP4_PROTOCOL* This, EFI_EVENT CompletionEvent) {
  DHCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  DHCP_SERVICE* Service = Instance->Service;
  {
    // Level lives only in this block, so neither DpcRunQueued nor the blocking wait runs under it.
    NET_CALLBACK_LEVEL Level;
    if (Instance->State == Dhcp4Stopped || !Instance->Configured) return EFI_NOT_STARTED;
    if (Instance->State != Dhcp4Init) return EFI_ALREADY_STARTED;
    UINT32 Interrupts;
    EFI_SIMPLE_NETWORK_MODE Mode;
    Service->Mnp->GetModeData(Service->Mnp, nullptr, &Mode);
    (void)Interrupts;
    if (!Mode.MediaPresent) return EFI_NO_MEDIA;
    // A fresh number for every exchange makes late replies to an earlier one fail the check in
    // ReplyArrived.
    Instance->Xid = ++Service->NextXid;
    Instance->State = Dhcp4Selecting;
    Instance->Try = 0;
    Instance->Running = true;
    Instance->Completion = CompletionEvent;
    Instance->Deadline = Service->Now + UINT64(TimeoutOf(Instance, true)) * 10000000;
    Service->Active = Instance;
    MnpRefresh(Service);
    // MnpRefresh returns nothing, so this flag shows whether it worked. The child goes back to
    // Dhcp4Init and can be started again.
    if (!Service->MnpConfigured) {
      Instance->Running = false;
      Instance->Completion = nullptr;
      Instance->State = Dhcp4Init;
      return EFI_DEVICE_ERROR;
    }
    if (EFI_ERROR(Callback(Instance, Dhcp4SendDiscover, nullptr))) {
      // The caller learns of this failure from the return value, so its event must not be
      // signalled as well.
      Instance->Completion = nullptr;
      ExchangeEnd(Instance, EFI_ABORTED);
      return EFI_ABORTED;
    }
    DiscoverSend(Instance);
  }
  DpcRunQueued();
  if (CompletionEvent) return EFI_SUCCESS;
  // Blocking: the background poll and the timer carry the exchange; time passes in small steps.
  while (Instance->Running) {
    Service->Mnp->Poll(Service->Mnp);
    LibBootServices->Stall(1000);
  }
  return Instance->Result;
}

EFI_STATUS EFIAPI DhcpRenewRebind(EFI_DHCP4_PROTOCOL* This, BOOLEAN, EFI_EVENT) {
  DHCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  if (Instance->State == Dhcp4Stopped) return EFI_NOT_STARTED;
  // The lease is kept for the life of the boot: nothing here renews it.
  return Instance->State == Dhcp4Bound ? EFI_UNSUPPORTED : EFI_ACCESS_DENIED;
}

// Tells the server that the address is given back, then forgets it. The configuration stays, so a
// new exchange can follow at once.
EFI_STATUS EFIAPI DhcpRelease(EFI_DHCP4_PROTOCOL* This) {
  DHCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  NET_CALLBACK_LEVEL Level;
  if (Instance->State != Dhcp4Bound) return EFI_ACCESS_DENIED;
  DHCP_SERVICE* Service = Instance->Service;
  Instance->Running = true;  // for the managed network's configuration only
  MnpRefresh(Service);
  // If the managed network cannot be configured, only the message is dropped; the lease is given
  // up here all the same.
  if (Service->MnpConfigured) {
    MESSAGE Message;
    MessageStart(Instance, Message, DHCP4_MESSAGE_RELEASE);
    OptionAdd(Message, DHCP4_OPTION_SERVER_IDENTIFIER, 4, &Instance->Server);
    MessageSend(Instance, Message);
  }
  Instance->Running = false;
  // State and addresses change only after sending, because the message takes the client's address,
  // and its use as IP source, from them.
  Instance->State = Dhcp4Init;
  Instance->Client = Instance->Server = Instance->Router = Instance->Mask = {};
  MnpRefresh(Service);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DhcpStopExchange(EFI_DHCP4_PROTOCOL* This) {
  DHCP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  {
    NET_CALLBACK_LEVEL Level;
    Instance->State = Dhcp4Stopped;
    if (Instance->Service->Active == Instance) Instance->Service->Active = nullptr;
    if (Instance->Running) {
      ExchangeEnd(Instance, EFI_ABORTED);
    } else {
      MnpRefresh(Instance->Service);
    }
  }
  return EFI_SUCCESS;
}

// Makes a new packet out of Seed: its fixed part, its options without the deleted and replaced
// ones, then the appended ones. With options 53, 51 and 12 in Seed, deleting 51 and appending 12
// gives 53, the new 12 and END. The caller owns the result.
EFI_STATUS EFIAPI DhcpBuild(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_PACKET* Seed, UINT32 DeleteCount, UINT8* DeleteList,
                            UINT32 AppendCount, EFI_DHCP4_PACKET_OPTION** AppendList, EFI_DHCP4_PACKET** NewPacket) {
  if (!InstanceOf(This) || !Seed || !NewPacket || (DeleteCount && !DeleteList) || (AppendCount && !AppendList))
    return EFI_INVALID_PARAMETER;
  if (Seed->Length < BOOTP_OPTIONS || Seed->Length > Seed->Size) return EFI_INVALID_PARAMETER;
  const auto* Bytes = reinterpret_cast<const UINT8*>(&Seed->Dhcp4);
  UINTN Room = Seed->Length + 1;
  for (UINT32 Index = 0; Index < AppendCount; ++Index) Room += 2 + AppendList[Index]->Length;
  // Copies the fixed part and the cookie only; the options are written one by one behind them.
  EFI_DHCP4_PACKET* Packet = PacketOf(Bytes, BOOTP_OPTIONS);
  if (!Packet) return EFI_OUT_OF_RESOURCES;
  EFI_DHCP4_PACKET* Grown = static_cast<EFI_DHCP4_PACKET*>(
      PoolRealloc(offsetof(EFI_DHCP4_PACKET, Dhcp4) + BOOTP_OPTIONS, offsetof(EFI_DHCP4_PACKET, Dhcp4) + Room, Packet));
  if (!Grown) {
    PoolFree(Packet);
    return EFI_OUT_OF_RESOURCES;
  }
  Packet = Grown;
  Packet->Size = UINT32(offsetof(EFI_DHCP4_PACKET, Dhcp4) + Room);
  auto* Out = reinterpret_cast<UINT8*>(&Packet->Dhcp4);
  UINTN At = BOOTP_OPTIONS;
  // An appended code also removes the old option of that code, so the new value does not stand
  // beside the old one.
  auto Put = [&](UINT8 Code, UINT8 Size, const UINT8* Data) {
    for (UINT32 Index = 0; Index < DeleteCount; ++Index)
      if (DeleteList[Index] == Code) return;
    for (UINT32 Index = 0; Index < AppendCount; ++Index)
      if (AppendList[Index]->OpCode == Code) return;
    Out[At] = Code;
    Out[At + 1] = Size;
    memcpy(Out + At + 2, Data, Size);
    At += 2 + Size;
  };
  if (!OptionsWalk(Bytes, Seed->Length, Put)) {
    PoolFree(Packet);
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 Index = 0; Index < AppendCount; ++Index) {
    const EFI_DHCP4_PACKET_OPTION* Option = AppendList[Index];
    Out[At] = Option->OpCode;
    Out[At + 1] = Option->Length;
    memcpy(Out + At + 2, Option->Data, Option->Length);
    At += 2 + Option->Length;
  }
  Out[At++] = DHCP4_OPTION_END;
  Packet->Length = UINT32(At);
  *NewPacket = Packet;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DhcpTransmitReceive(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN* Token) {
  if (!InstanceOf(This) || !Token) return EFI_INVALID_PARAMETER;
  // Unicast exchanges need the IPv4 layer, which this client does without.
  return EFI_UNSUPPORTED;
}

// Lists the options of Packet without copying them. Called with a count of 0 it tells how many
// there are; pads and END are not counted.
EFI_STATUS EFIAPI DhcpParse(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_PACKET* Packet, UINT32* OptionCount,
                            EFI_DHCP4_PACKET_OPTION** PacketOptionList) {
  if (!InstanceOf(This) || !Packet || !OptionCount) return EFI_INVALID_PARAMETER;
  if (*OptionCount && !PacketOptionList) return EFI_INVALID_PARAMETER;
  if (Packet->Length > Packet->Size || Packet->Length < BOOTP_OPTIONS) return EFI_INVALID_PARAMETER;
  const auto* Bytes = reinterpret_cast<const UINT8*>(&Packet->Dhcp4);
  UINT32 Found = 0;
  const UINT32 Room = *OptionCount;
  // Data points behind the code and length bytes, so Data - 2 is the option's start. The entries
  // lie inside Packet and last only as long as it does. With room for 2 and 5 found, the first two
  // are stored, the count becomes 5 and the result is EFI_BUFFER_TOO_SMALL.
  const bool Sound = OptionsWalk(Bytes, Packet->Length, [&](UINT8, UINT8, const UINT8* Data) {
    if (Found < Room)
      PacketOptionList[Found] = reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(const_cast<UINT8*>(Data - 2));
    ++Found;
  });
  if (!Sound) return EFI_INVALID_PARAMETER;
  *OptionCount = Found;
  return Found > Room ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

// ---- Service binding --------------------------------------------------------------------------------------

EFI_STATUS EFIAPI DhcpCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* ChildHandle) {
  DHCP_SERVICE* Service = ServiceOf(This);
  if (!Service || !ChildHandle) return EFI_INVALID_PARAMETER;
  auto* Instance = static_cast<DHCP_INSTANCE*>(PoolAllocZeroed(sizeof(DHCP_INSTANCE)));
  if (!Instance) return EFI_OUT_OF_RESOURCES;
  Defer Free([&] { PoolFree(Instance); });
  Instance->Signature = INSTANCE_SIGNATURE;
  Instance->Service = Service;
  Instance->State = Dhcp4Stopped;
  Instance->Protocol = {DhcpGetModeData,  DhcpConfigure, DhcpStartExchange,   DhcpRenewRebind, DhcpRelease,
                        DhcpStopExchange, DhcpBuild,     DhcpTransmitReceive, DhcpParse};
  // The child must be filled in by now, since installing the protocol makes it visible to others.
  // A failure here frees it through the deferred call.
  TRY(NetChildInstall(ChildHandle, EFI_DHCP4_PROTOCOL_GUID, &Instance->Protocol, Service->MnpChild, DriverHandle(),
                      EFI_MANAGED_NETWORK_PROTOCOL_GUID));
  Instance->Handle = *ChildHandle;
  NET_CALLBACK_LEVEL Level;
  ListInsertTail(&Service->Instances, &Instance->Link);
  Free.Dismiss();
  return EFI_SUCCESS;
}

// Takes the protocol away first and frees afterwards. If the uninstall is refused, the child stays
// fully usable and can be destroyed later.
EFI_STATUS InstanceDestroy(DHCP_INSTANCE* Instance) {
  if (Instance->Destroying) return EFI_SUCCESS;
  DHCP_SERVICE* Service = Instance->Service;
  // Uninstalling can make a user of the protocol stop and destroy this same child again; that
  // inner call then returns success without doing anything.
  Instance->Destroying = true;
  if (EFI_STATUS Status = NetChildUninstall(Instance->Handle, EFI_DHCP4_PROTOCOL_GUID, &Instance->Protocol,
                                            Service->MnpChild, DriverHandle(), EFI_MANAGED_NETWORK_PROTOCOL_GUID);
      EFI_ERROR(Status)) {
    Instance->Destroying = false;
    return Status;
  }
  NET_CALLBACK_LEVEL Level;
  Instance->Completion = nullptr;  // a child that goes away signals nobody
  // Ending the exchange here also clears Running, so a blocking wait would see its end.
  if (Instance->Running) ExchangeEnd(Instance, EFI_ABORTED);
  if (Service->Active == Instance) Service->Active = nullptr;
  MnpRefresh(Service);
  ListRemove(&Instance->Link);
  ConfigFree(Instance->Config);
  PoolFree(Instance->Reply);
  Instance->Signature = 0;
  PoolFree(Instance);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DhcpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle) {
  return NetDestroyChild(ServiceOf(This), ChildHandle, InstanceDestroy);
}

// ---- Binding ----------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI DhcpSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  return NetSupportedOver(Controller, This->DriverBindingHandle, EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID,
                          EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID);
}

void ServiceRelease(DHCP_SERVICE* Service) {
  NetMnpEventsClose(Service);
  Service->Signature = 0;
  PoolFree(Service);
}

EFI_STATUS MnpChildRelease(DHCP_SERVICE* Service) {
  return NetMnpChildClose(Service->Controller, DriverHandle(), &Service->MnpChild, Service->Mnp);
}

// The service binding is installed last, so no child can be created before the managed-network
// child, the address and the events exist.
EFI_STATUS ServiceStart(DHCP_SERVICE* Service) {
  TRY(NetMnpChildOpen(Service->Controller, DriverHandle(), &Service->MnpChild, &Service->Mnp, Service->Mac));
  // Transaction numbers differ between cards and boots of the same card only by the address; enough here.
  Service->NextXid =
      UINT32(Service->Mac[2]) << 24 | UINT32(Service->Mac[3]) << 16 | UINT32(Service->Mac[4]) << 8 | Service->Mac[5];
  TRY(NetMnpEventsCreate(Service, ReceiveNotify, TimerTick));
  return LibBootServices->InstallMultipleProtocolInterfaces(
      &Service->Controller, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, &Service->Binding, nullptr);
}

EFI_STATUS EFIAPI DhcpStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  auto* Service = static_cast<DHCP_SERVICE*>(PoolAllocZeroed(sizeof(DHCP_SERVICE)));
  if (!Service) return EFI_OUT_OF_RESOURCES;
  Service->Signature = SERVICE_SIGNATURE;
  Service->Controller = Controller;
  Service->Binding = {DhcpCreateChild, DhcpDestroyChild};
  ListInit(&Service->Instances);
  // ServiceStart does not undo its own steps, so both releases have to cope with a service that is
  // only partly set up.
  if (EFI_STATUS Status = ServiceStart(Service); EFI_ERROR(Status)) {
    MnpChildRelease(Service);
    ServiceRelease(Service);
    return Status;
  }
  // Counted only after everything has succeeded.
  ++Driver.Started;
  return EFI_SUCCESS;
}

// The order is by position: finding the service, destroying a child, closing the managed-network
// child, releasing the service.
constexpr NET_SERVICE_STEPS<DHCP_SERVICE, DHCP_INSTANCE> SERVICE_STEPS = {ServiceOf, InstanceDestroy, MnpChildRelease,
                                                                          ServiceRelease};

EFI_STATUS EFIAPI DhcpStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, UINTN NumberOfChildren,
                           EFI_HANDLE* ChildHandleBuffer) {
  return NetServiceStop(Driver, EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, SERVICE_STEPS, Controller, NumberOfChildren,
                        ChildHandleBuffer);
}

}  // namespace

// Driver is one static object, so these two work on the same installation and belong together as a
// pair.
EFI_STATUS Dhcp4DriverInstall(EFI_HANDLE ImageHandle) { return NetDriverInstall(ImageHandle, &Driver); }
EFI_STATUS Dhcp4DriverUninstall() { return NetDriverUninstall(&Driver); }
