// ping: ICMP echo requests over an IPv4 or IPv6 child, one a second, matched with their replies by sequence
// number and timestamp, with round trip times from the CPU's timer.
#include <string.h>

#include "foundation/collections/lists.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/services/services.h"
#include "network1_strings.h"
#include "pi/arch_protocols.h"
#include "shell/commands/driver-net/network1/network1_profile.h"
#include "uefi/network/ip4.h"
#include "uefi/network/ip4_config2.h"
#include "uefi/network/ip6.h"
#include "uefi/network/ip6_config.h"

namespace {

// Parses the command line, opens one IP child on a chosen interface and runs a session in which
// two notifies do the work while the main loop polls. The timer notify sends a request each second
// and drops those older than five seconds; the receive notify pairs replies with listed requests
// and posts the next receive. Both report through RunStatus, and the loop ends once that is no
// longer EFI_NOT_READY. The request list is changed at TPL_CALLBACK, so the notifies cannot
// interrupt each other. Outstanding tokens are cancelled before the child is destroyed, and the
// session is freed last.
constexpr SHELL_OPTION_SPEC PING_PARAM_TABLE[] = {{u"-l", SHELL_OPTION_VALUE},
                                                  {u"-n", SHELL_OPTION_VALUE},
                                                  {u"-_s", SHELL_OPTION_VALUE},
                                                  {u"-_ip6", SHELL_OPTION_FLAG},
                                                  {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC PING = {.Name = u"ping", .Profile = &NETWORK1, .Options = PING_PARAM_TABLE};

constexpr UINT32 PING_IP4 = 1, PING_IP6 = 2;
constexpr UINT32 PING_DEFAULT_COUNT = 10, PING_LARGEST_COUNT = 10000;
// The smallest size is the echo header itself, so a default request carries no payload beyond its
// timestamp.
constexpr UINT32 PING_HEADER = 16, PING_LARGEST_SIZE = 32768;
constexpr UINT64 PING_TIMEOUT_MS = 5000;
constexpr UINT64 PING_DEFAULT_PERIOD_FS = 358049;
constexpr UINT64 PING_FEMTOSECONDS_PER_MS = 1000000000000ull;
constexpr UINT64 PING_SECOND = 10000000;  // in 100 ns units
constexpr UINT32 PING_SIGNATURE = SIGNATURE_32('P', 'i', 'n', 'g');

struct PING_SESSION;

// The entry owns the token; the token owns its transmit data and event; the transmit data owns the request.
struct PING_SENT_ENTRY {
  // Must stay the first member: the list walks cast a LIST_LINK pointer straight to its entry.
  LIST_LINK Link;
  UINT16 Sequence;
  UINT64 Timestamp;
  EFI_IP4_COMPLETION_TOKEN* Token;  // the same layout for both versions
};

// State of one run, passed as the context of both notifies. It comes from zeroed pool, so a null
// handle, event or protocol pointer means that step was not reached, and the clean-up relies on
// this.
struct PING_SESSION {
  UINT32 Signature;
  EFI_HANDLE NicHandle;
  EFI_HANDLE ChildHandle;
  EFI_EVENT Timer;
  // EFI_NOT_READY while the run goes on. A notify or a user break replaces it, and any other value
  // ends the loop in PingSteps.
  EFI_STATUS RunStatus;
  LIST_LINK Sent;
  UINT16 ReplyCount;
  UINT16 SentCount;  // requests attempted, failed sends included
  UINT64 RttSum, RttMin, RttMax;
  UINT32 CountLimit;
  UINT32 BufferSize;
  UINT32 IpChoice;
  // At most one of the two pointers is set, the one that fits IpChoice, and only after the child
  // has been configured.
  EFI_IP4_PROTOCOL* Ip4;
  EFI_IP6_PROTOCOL* Ip6;
  EFI_IPv6_ADDRESS Source;
  EFI_IPv6_ADDRESS Destination;
  // One token serves all receives in turn. It lies inside the session, so it has to be cancelled
  // before the session is freed.
  EFI_IP4_COMPLETION_TOKEN ReceiveToken;
};

#pragma pack(push, 1)
// The layout on the wire, 1 + 1 + 2 + 2 + 2 + 8 = 16 bytes, hence the packing. The responder sends
// identifier, sequence and timestamp back unchanged, which is what makes the matching possible.
struct PING_ECHO_HEADER {
  UINT8 Type;
  UINT8 Code;
  UINT16 Checksum;
  UINT16 Identifier;
  UINT16 Sequence;  // host order, as the echo is matched, not read
  UINT64 Timestamp;
};
#pragma pack(pop)
static_assert(sizeof(PING_ECHO_HEADER) == PING_HEADER);

// The profile's state for the running ping.
const CHAR16* PingTargetText;
const CHAR16* PingSourceText;

// The clock: the CPU timer when its period is usable; otherwise the one-second ticks of the run's timer.
struct PING_TIME_BASE {
  EFI_CPU_ARCH_PROTOCOL* Cpu;
  UINT64 Last;
  UINT64 TicksPerMs;
  bool ByTick;
};
PING_TIME_BASE TimeBase;

const EFI_GUID& ServiceGuid(UINT32 Choice) {
  return Choice == PING_IP6 ? EFI_IP6_SERVICE_BINDING_PROTOCOL_GUID : EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
}
const EFI_GUID& ProtocolGuid(UINT32 Choice) {
  return Choice == PING_IP6 ? EFI_IP6_PROTOCOL_GUID : EFI_IP4_PROTOCOL_GUID;
}

// ---- The IP child's four operations, for either version ---------------------------------------------------

EFI_STATUS IpTransmit(PING_SESSION* Session, EFI_IP4_COMPLETION_TOKEN* Token) {
  // The choice rests on IpChoice alone, so the matching protocol pointer must already be set;
  // PingConfigureChild does that before the first transmit or receive.
  if (Session->IpChoice == PING_IP6)
    return Session->Ip6->Transmit(Session->Ip6, reinterpret_cast<EFI_IP6_COMPLETION_TOKEN*>(Token));
  return Session->Ip4->Transmit(Session->Ip4, Token);
}
EFI_STATUS IpReceive(PING_SESSION* Session, EFI_IP4_COMPLETION_TOKEN* Token) {
  if (Session->IpChoice == PING_IP6)
    return Session->Ip6->Receive(Session->Ip6, reinterpret_cast<EFI_IP6_COMPLETION_TOKEN*>(Token));
  return Session->Ip4->Receive(Session->Ip4, Token);
}
EFI_STATUS IpCancel(PING_SESSION* Session, EFI_IP4_COMPLETION_TOKEN* Token) {
  if (Session->IpChoice == PING_IP6)
    return Session->Ip6->Cancel(Session->Ip6, reinterpret_cast<EFI_IP6_COMPLETION_TOKEN*>(Token));
  return Session->Ip4->Cancel(Session->Ip4, Token);
}
EFI_STATUS IpPoll(PING_SESSION* Session) {
  return Session->IpChoice == PING_IP6 ? Session->Ip6->Poll(Session->Ip6) : Session->Ip4->Poll(Session->Ip4);
}
// False before the child is configured and after it is destroyed; callers test it before
// cancelling, as there is then no protocol to call.
bool IpKnown(const PING_SESSION* Session) { return Session->Ip4 || Session->Ip6; }

// ---- Time ---------------------------------------------------------------------------------------------------

EFI_STATUS PingInitTimeBase() {
  TimeBase = {};
  TRY(LibBootServices->LocateProtocol(&EFI_CPU_ARCH_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&TimeBase.Cpu)));
  UINT64 Period = 0;
  // If the timer cannot be read, the default period stands in: 1000000000000 / 358049 gives
  // 2792914 ticks per millisecond.
  if (EFI_ERROR(TimeBase.Cpu->GetTimerValue(TimeBase.Cpu, 0, &TimeBase.Last, &Period))) Period = PING_DEFAULT_PERIOD_FS;
  // A period of 0 or above a millisecond gives no usable tick count: requests then age by the run's ticks.
  if (Period == 0 || Period > PING_FEMTOSECONDS_PER_MS) {
    TimeBase.ByTick = true;
    TimeBase.TicksPerMs = 1;
    TimeBase.Last = 0;
    return EFI_SUCCESS;
  }
  // The check above keeps Period between 1 and a full millisecond, so the quotient is at least 1
  // and PingElapsedMs never divides by zero.
  TimeBase.TicksPerMs = PING_FEMTOSECONDS_PER_MS / Period;
  return EFI_SUCCESS;
}

// Each call outside tick mode also updates the stored time. When a reading fails, the clock is
// pushed on by 1000000 ticks, about 0.36 ms at the default period, so that time does not stand
// still and requests can still expire.
UINT64 PingNow() {
  if (TimeBase.ByTick) return TimeBase.Last;
  UINT64 Period;
  if (EFI_ERROR(TimeBase.Cpu->GetTimerValue(TimeBase.Cpu, 0, &TimeBase.Last, &Period))) TimeBase.Last += 1000000;
  return TimeBase.Last;
}

// Whole milliseconds, rounded down: at 2792914 ticks per millisecond a difference of 7000000 ticks
// gives 2. An end at or before the beginning gives 0 rather than a huge unsigned value.
UINT64 PingElapsedMs(UINT64 Begin, UINT64 End) { return End > Begin ? (End - Begin) / TimeBase.TicksPerMs : 0; }

// ---- Requests -----------------------------------------------------------------------------------------------

UINT16 PingIcmpChecksum(const UINT8* Buffer, UINT32 Length) {
  // The sum is returned without the final complement, so that partial sums can be added. 16384
  // words of 0xFFFF, the largest request, still fit in 32 bits.
  UINT32 Sum = 0;
  for (UINT32 Index = 0; Index + 1 < Length; Index += 2) Sum += UINT32(Buffer[Index] | Buffer[Index + 1] << 8);
  if (Length & 1) Sum += Buffer[Length - 1];
  // Two folds are needed because the first can carry again: 0x1FFFF becomes 0xFFFF + 1 = 0x10000,
  // and the second fold brings that to 1.
  Sum = (Sum & 0xFFFF) + (Sum >> 16);
  Sum += Sum >> 16;
  return UINT16(Sum);
}

bool PingIsIp4LinkLocal(const EFI_IPv6_ADDRESS& Address) {
  return Address.Addr[0] == 169 && Address.Addr[1] == 254 && Address.Addr[2] != 0 && Address.Addr[2] != 255;
}
bool PingIsIp4Zero(const EFI_IPv6_ADDRESS& Address) {
  return !Address.Addr[0] && !Address.Addr[1] && !Address.Addr[2] && !Address.Addr[3];
}

// Frees from the inside out, since each block is reached through the one that owns it. The entry
// must already be off the list; IpChoice has to be the one it was built with, as it selects the
// layout of the transmit data.
void PingFreeSentEntry(PING_SENT_ENTRY* Entry, UINT32 IpChoice) {
  if (!Entry) return;
  if (EFI_IP4_COMPLETION_TOKEN* Token = Entry->Token) {
    if (Token->Event) LibBootServices->CloseEvent(Token->Event);
    if (IpChoice == PING_IP6) {
      auto* Tx = reinterpret_cast<EFI_IP6_TRANSMIT_DATA*>(Token->Packet.TxData);
      if (Tx) PoolFree(Tx->FragmentTable[0].FragmentBuffer);
      PoolFree(Tx);
    } else if (EFI_IP4_TRANSMIT_DATA* Tx = Token->Packet.TxData) {
      PoolFree(Tx->FragmentTable[0].FragmentBuffer);
      PoolFree(Tx);
    }
    PoolFree(Token);
  }
  PoolFree(Entry);
}

// A still-pending transmit is cancelled first, so that the stack lets go of the token before it is freed.
void PingRetireEntry(PING_SESSION* Session, PING_SENT_ENTRY* Entry) {
  if (Entry->Token && Entry->Token->Status == EFI_NOT_READY && IpKnown(Session)) IpCancel(Session, Entry->Token);
  ListRemove(&Entry->Link);
  PingFreeSentEntry(Entry, Session->IpChoice);
}

// Builds a complete echo request and a token ready for IpTransmit, or returns null with everything
// released. On success the caller owns the token and frees it through PingFreeSentEntry.
EFI_IP4_COMPLETION_TOKEN* PingBuildRequestToken(PING_SESSION* Session, UINT64 Timestamp, UINT16 Sequence) {
  auto* Request = static_cast<UINT8*>(PoolAllocZeroed(Session->BufferSize));
  void* Tx =
      PoolAllocZeroed(Session->IpChoice == PING_IP6 ? sizeof(EFI_IP6_TRANSMIT_DATA) : sizeof(EFI_IP4_TRANSMIT_DATA));
  auto* Token = static_cast<EFI_IP4_COMPLETION_TOKEN*>(PoolAllocZeroed(sizeof(EFI_IP4_COMPLETION_TOKEN)));
  // Until the token is complete, its parts are not reliably linked to each other, so a failure
  // frees the three blocks one by one.
  auto Release = [&] {
    PoolFree(Request);
    PoolFree(Tx);
    PoolFree(Token);
    return nullptr;
  };
  if (!Request || !Tx || !Token) return Release();
  auto* Echo = reinterpret_cast<PING_ECHO_HEADER*>(Request);
  Echo->Sequence = Sequence;
  // The IPv6 transmit data names no destination: the child was configured with one, and the field
  // stays null from the zeroed allocation.
  if (Session->IpChoice == PING_IP6) {
    Echo->Type = 128;
    Echo->Timestamp = Timestamp;
    auto* Tx6 = static_cast<EFI_IP6_TRANSMIT_DATA*>(Tx);
    Tx6->DataLength = Session->BufferSize;
    Tx6->FragmentCount = 1;
    Tx6->FragmentTable[0] = {Session->BufferSize, Request};
    Token->Packet.TxData = reinterpret_cast<EFI_IP4_TRANSMIT_DATA*>(Tx6);
  } else {
    Echo->Type = 8;
    // Taken while checksum and timestamp are still zero; the timestamp's own sum is added
    // afterwards. This works because the sum does not depend on the order of the words and the
    // timestamp starts at an even offset. Sequence 1 at timestamp 0 sums to 8 + 1 = 9, and its
    // complement 0xFFF6 is stored.
    const UINT16 Sum = PingIcmpChecksum(Request, Session->BufferSize);
    Echo->Timestamp = Timestamp;
    const UINT16 Stamp = PingIcmpChecksum(reinterpret_cast<const UINT8*>(&Echo->Timestamp), sizeof(UINT64));
    Echo->Checksum = UINT16(~NetChecksumAdd(Sum, Stamp));
    auto* Tx4 = static_cast<EFI_IP4_TRANSMIT_DATA*>(Tx);
    // The IPv4 child is configured without a destination, so each packet has to carry it.
    memcpy(Tx4->DestinationAddress.Addr, Session->Destination.Addr, 4);
    Tx4->TotalDataLength = Session->BufferSize;
    Tx4->FragmentCount = 1;
    Tx4->FragmentTable[0] = {Session->BufferSize, Request};
    Token->Packet.TxData = Tx4;
  }
  // Any value but EFI_NOT_READY will do here: it keeps PingRetireEntry from cancelling a token
  // that the stack has not taken.
  Token->Status = EFI_ABORTED;
  // The notify does nothing, because a finished transmit says nothing about the reply; the entry
  // stays listed until a reply or the timeout retires it.
  if (EFI_ERROR(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoOpEventNotify, Session, &Token->Event)))
    return Release();
  return Token;
}

// Runs at TPL_CALLBACK. The entry is listed before the request leaves, so that a reply always finds it.
EFI_STATUS PingSendRequest(PING_SESSION* Session) {
  auto* Entry = static_cast<PING_SENT_ENTRY*>(PoolAllocZeroed(sizeof(PING_SENT_ENTRY)));
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  Entry->Timestamp = PingNow();
  // Sequences start at 1. SentCount goes up here only after a successful transmit, while
  // PingTimerNotify raises it after a failed one, so a number is not used twice once the timer is
  // running.
  Entry->Sequence = UINT16(Session->SentCount + 1);
  Entry->Token = PingBuildRequestToken(Session, Entry->Timestamp, Entry->Sequence);
  if (!Entry->Token) {
    PoolFree(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  ListInsertTail(&Session->Sent, &Entry->Link);
  // A refused token is not pending in the stack, so the entry is unlinked and freed without a
  // cancel.
  if (EFI_STATUS Status = IpTransmit(Session, Entry->Token); EFI_ERROR(Status)) {
    ListRemove(&Entry->Link);
    PingFreeSentEntry(Entry, Session->IpChoice);
    return Status;
  }
  ++Session->SentCount;
  return EFI_SUCCESS;
}

// ---- Replies ------------------------------------------------------------------------------------------------

EFI_STATUS PingRetireReply(PING_SESSION* Session, const PING_ECHO_HEADER& Reply) {
  // Both sequence and timestamp must agree, which turns away echoes that belong to another run. A
  // matched entry is removed at once, so a duplicate reply, or a second responder to a multicast
  // ping, finds nothing and is not counted.
  for (LIST_LINK* Link = ListFirst(&Session->Sent); !ListIsHead(&Session->Sent, Link);
       Link = ListNext(&Session->Sent, Link)) {
    auto* Entry = reinterpret_cast<PING_SENT_ENTRY*>(Link);
    if (Entry->Sequence != Reply.Sequence || Entry->Timestamp != Reply.Timestamp) continue;
    PingRetireEntry(Session, Entry);
    ++Session->ReplyCount;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// The first bytes of a reply, gathered across its fragments; false when it holds fewer than asked.
template <typename FRAGMENT>
bool PingCopyHead(const FRAGMENT* Fragments, UINT32 Count, UINT8* Into, UINT32 Wanted) {
  // With fragments of 10 and 30 bytes and 16 wanted, the first gives 10 and the second 6. A header
  // split across fragments is thus read whole.
  UINT32 Have = 0;
  for (UINT32 Index = 0; Index < Count && Have < Wanted; ++Index) {
    const UINT32 Take =
        Fragments[Index].FragmentLength < Wanted - Have ? Fragments[Index].FragmentLength : Wanted - Have;
    if (Take && !Fragments[Index].FragmentBuffer) return false;
    memcpy(Into + Have, Fragments[Index].FragmentBuffer, Take);
    Have += Take;
  }
  return Have == Wanted;
}

// The echo header of a reply that fits the run: from the target, of the run's length, of the right type.
bool PingReplyHeader(PING_SESSION* Session, PING_ECHO_HEADER* Reply, UINT8* Ttl) {
  if (Session->IpChoice == PING_IP6) {
    auto* Rx = reinterpret_cast<EFI_IP6_RECEIVE_DATA*>(Session->ReceiveToken.Packet.RxData);
    if (!Rx->Header || Rx->Header->NextHeader != 58) return false;
    // A multicast target is answered from each host's own address, so the source is compared only
    // for other targets.
    if (Session->Destination.Addr[0] != 0xFF &&
        memcmp(Rx->Header->SourceAddress.Addr, Session->Destination.Addr, 16) != 0)
      return false;
    if (Rx->DataLength != Session->BufferSize) return false;
    if (!PingCopyHead(Rx->FragmentTable, Rx->FragmentCount, reinterpret_cast<UINT8*>(Reply), PING_HEADER)) return false;
    *Ttl = Rx->Header->HopLimit;
    return Reply->Type == 129 && Reply->Code == 0;
  }
  EFI_IP4_RECEIVE_DATA* Rx = Session->ReceiveToken.Packet.RxData;
  if (!Rx->Header) return false;
  // 224 to 239 in the first byte is the IPv4 multicast range, where the responder's address
  // differs from the target's.
  const bool Multicast = Session->Destination.Addr[0] >= 224 && Session->Destination.Addr[0] <= 239;
  if (!Multicast && memcmp(Rx->Header->SourceAddress.Addr, Session->Destination.Addr, 4) != 0) return false;
  if (Rx->DataLength != Session->BufferSize) return false;
  if (!PingCopyHead(Rx->FragmentTable, Rx->FragmentCount, reinterpret_cast<UINT8*>(Reply), PING_HEADER)) return false;
  *Ttl = 0;
  return Reply->Type == 0 && Reply->Code == 0;
}

EFI_EVENT PingRecycleEvent(PING_SESSION* Session) {
  if (Session->IpChoice == PING_IP6)
    return reinterpret_cast<EFI_IP6_RECEIVE_DATA*>(Session->ReceiveToken.Packet.RxData)->RecycleSignal;
  return Session->ReceiveToken.Packet.RxData->RecycleSignal;
}

// Runs at TPL_CALLBACK for each completed receive.
void EFIAPI PingReplyNotify(EFI_EVENT, void* Context) {
  auto* Session = static_cast<PING_SESSION*>(Context);
  // RunStatus is tested so that an aborted run posts no further receive, and the signature so that
  // a session already torn down is left alone.
  if (!Session || Session->RunStatus == EFI_ABORTED || Session->Signature != PING_SIGNATURE ||
      !Session->ReceiveToken.Packet.RxData)
    return;
  PING_ECHO_HEADER Reply{};
  UINT8 Ttl = 0;
  if (PingReplyHeader(Session, &Reply, &Ttl) && !EFI_ERROR(PingRetireReply(Session, Reply))) {
    // The entry is already freed at this point, so the start time comes from the reply, whose
    // timestamp was just found equal to the entry's.
    const UINT64 Rtt = PingElapsedMs(Reply.Timestamp, PingNow());
    Session->RttSum += Rtt;
    if (Rtt < Session->RttMin) Session->RttMin = Rtt;
    if (Rtt > Session->RttMax) Session->RttMax = Rtt;
    ShellLibPrintHii(-1, -1, nullptr, STR_PING_REPLY, Network1HiiHandle, Session->BufferSize, PingTargetText,
                     Reply.Sequence, Ttl, Rtt > 0 ? u'=' : u'<', Rtt);
  }
  // Fetched now because the lines below clear RxData, through which the event is reached.
  const EFI_EVENT Recycle = PingRecycleEvent(Session);
  // Packets that were not ours also lead here, so the next receive is posted whether or not this
  // one counted. The run succeeds only when as many replies as CountLimit have been matched.
  if (Session->ReplyCount < Session->CountLimit) {
    Session->ReceiveToken.Status = EFI_ABORTED;
    Session->ReceiveToken.Packet.RxData = nullptr;
    // Without a posted receive no reply could arrive any more, so a failure here ends the run
    // instead of letting each request time out.
    if (EFI_ERROR(IpReceive(Session, &Session->ReceiveToken))) Session->RunStatus = EFI_ABORTED;
  } else {
    Session->RunStatus = EFI_SUCCESS;
  }
  // Gives the packet's buffers back to the IP driver. It comes last, when nothing reads the
  // received data any more.
  LibBootServices->SignalEvent(Recycle);
}

// Posts the first receive; PingReplyNotify posts the later ones with the same token and event. If
// it fails after the event was created, PingCleanUp closes the event.
EFI_STATUS PingPostReceive(PING_SESSION* Session) {
  Session->ReceiveToken = {};
  TRY(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PingReplyNotify, Session,
                                   &Session->ReceiveToken.Event));
  Session->ReceiveToken.Status = EFI_NOT_READY;
  return IpReceive(Session, &Session->ReceiveToken);
}

// ---- The tick -----------------------------------------------------------------------------------------------

// Runs at TPL_CALLBACK once a second: the next request, and the requests that waited too long.
void EFIAPI PingTimerNotify(EFI_EVENT, void* Context) {
  auto* Session = static_cast<PING_SESSION*>(Context);
  if (Session->Signature != PING_SIGNATURE) {
    Session->RunStatus = EFI_NOT_FOUND;
    return;
  }
  // One tick of the timer is 1000 ms, and TicksPerMs is 1 in this mode. The clock moves before the
  // send, so a new request starts with age 0.
  if (TimeBase.ByTick) TimeBase.Last += 1000;
  if (Session->SentCount < Session->CountLimit) {
    if (EFI_ERROR(PingSendRequest(Session))) {
      // A failed attempt counts against the limit, so that a lasting failure still ends the run.
      if (Session->SentCount > 0)
        ShellLibPrintHii(-1, -1, nullptr, STR_PING_SEND_FAILED, Network1HiiHandle, Session->SentCount + 1);
      // If the send fails with SentCount at 3, the message names request 4, SentCount becomes 4
      // and the next request gets sequence 5.
      ++Session->SentCount;
    }
  }
  for (LIST_LINK* Link = ListFirst(&Session->Sent); !ListIsHead(&Session->Sent, Link);) {
    // Read before the entry may be retired, since that frees the memory holding the link.
    LIST_LINK* Next = ListNext(&Session->Sent, Link);
    auto* Entry = reinterpret_cast<PING_SENT_ENTRY*>(Link);
    // The age must exceed the limit. In tick mode a request sent at 0 is exactly 5000 ms old on
    // the fifth tick and stays; the sixth, at 6000, drops it.
    if (PingElapsedMs(Entry->Timestamp, PingNow()) > PING_TIMEOUT_MS) {
      ShellLibPrintHii(-1, -1, nullptr, STR_PING_TIMEOUT, Network1HiiHandle, Entry->Sequence);
      PingRetireEntry(Session, Entry);
    }
    Link = Next;
  }
  // All requests are out and none is still awaited, so no further reply can count. The last test
  // keeps a success or an abort that was already recorded from being overwritten.
  if (Session->SentCount >= Session->CountLimit && ListIsEmpty(&Session->Sent) && Session->RunStatus == EFI_NOT_READY)
    Session->RunStatus = EFI_TIMEOUT;
}

// ---- The child ----------------------------------------------------------------------------------------------

// The interface whose address is the run's source; EFI_NOT_FOUND when none owns it.
EFI_STATUS PingOwnsSource(PING_SESSION* Session, EFI_HANDLE Handle, bool* Owns) {
  *Owns = false;
  const bool Six = Session->IpChoice == PING_IP6;
  void* Config;
  TRY(LibBootServices->HandleProtocol(Handle, Six ? &EFI_IP6_CONFIG_PROTOCOL_GUID : &EFI_IP4_CONFIG2_PROTOCOL_GUID,
                                      &Config));
  auto GetData = [&](UINTN* Size, void* Data) {
    if (Six) {
      auto* Ip6Config = static_cast<EFI_IP6_CONFIG_PROTOCOL*>(Config);
      return Ip6Config->GetData(Ip6Config, Ip6ConfigDataTypeInterfaceInfo, Size, Data);
    }
    auto* Ip4Config = static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(Config);
    return Ip4Config->GetData(Ip4Config, Ip4Config2DataTypeInterfaceInfo, Size, Data);
  };
  // The first call passes no buffer and only asks for the size; EFI_BUFFER_TOO_SMALL is therefore
  // the expected answer.
  UINTN Size = 0;
  EFI_STATUS Status = GetData(&Size, nullptr);
  // An interface that is not started does not own the address, but that is no error: the search
  // goes on with the next handle.
  if (Status == EFI_NOT_STARTED) return EFI_SUCCESS;
  if (Status != EFI_BUFFER_TOO_SMALL) {
    ShellLibPrintHii(-1, -1, nullptr, STR_PING_GETDATA, Network1HiiHandle, Status);
    // A success without any data is unusable too, so it is turned into an error instead of being
    // passed on as one.
    return EFI_ERROR(Status) ? Status : EFI_PROTOCOL_ERROR;
  }
  PoolPtr<UINT8> Info(static_cast<UINT8*>(PoolAllocZeroed(Size)));
  if (!Info) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(Status = GetData(&Size, Info.Get()))) {
    ShellLibPrintHii(-1, -1, nullptr, STR_PING_GETDATA, Network1HiiHandle, Status);
    return Status;
  }
  if (Six) {
    const auto* Info6 = reinterpret_cast<const EFI_IP6_CONFIG_INTERFACE_INFO*>(Info.Get());
    // An IPv6 interface can hold several addresses, so the list is searched until one equals the
    // source; IPv4 has a single station address to compare.
    for (UINT32 Index = 0; Index < Info6->AddressInfoCount && !*Owns; ++Index)
      *Owns = memcmp(Info6->AddressInfo[Index].Address.Addr, Session->Source.Addr, 16) == 0;
  } else {
    const auto* Info4 = reinterpret_cast<const EFI_IP4_CONFIG2_INTERFACE_INFO*>(Info.Get());
    *Owns = memcmp(Info4->StationAddress.Addr, Session->Source.Addr, 4) == 0;
  }
  return EFI_SUCCESS;
}

// An all-zero source means that none was given on the command line, because CmdPing starts from a
// zeroed address.
bool PingSourceGiven(const PING_SESSION* Session) {
  return Session->IpChoice == PING_IP6 ? !NetAddrIp6IsUnspecified(&Session->Source) : !PingIsIp4Zero(Session->Source);
}

EFI_STATUS PingChooseNic(PING_SESSION* Session, EFI_HANDLE* Handles, UINTN Count) {
  const bool LinkLocal = Session->IpChoice == PING_IP6 ? NetAddrIp6IsLinkLocal(&Session->Destination)
                                                       : PingIsIp4LinkLocal(Session->Destination);
  // A link-local address does not tell which link it is on. With several interfaces and no source
  // the choice would be a guess, so the run is refused; with one interface there is nothing to
  // choose.
  if (LinkLocal && !PingSourceGiven(Session) && Count > 1) {
    ShellLibPrintHii(-1, -1, nullptr, STR_INVALID_ARGUMENT, Network1HiiHandle, u"ping", PingSourceText);
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    void* Binding;
    TRY(LibBootServices->HandleProtocol(Handles[Index], &ServiceGuid(Session->IpChoice), &Binding));
    // Without a source the first handle is taken. With one, the handles are asked in turn, and an
    // error from PingOwnsSource ends the whole search.
    bool Owns = !PingSourceGiven(Session);
    if (!Owns) TRY(PingOwnsSource(Session, Handles[Index], &Owns));
    if (Owns) {
      Session->NicHandle = Handles[Index];
      return EFI_SUCCESS;
    }
  }
  ShellLibPrintHii(-1, -1, nullptr, STR_PING_NO_INTERFACES, Network1HiiHandle, u"ping");
  return EFI_NOT_FOUND;
}

// The protocol pointer is stored only after Configure succeeds, so IpKnown never reports a child
// that cannot be used.
EFI_STATUS PingConfigureChild(PING_SESSION* Session, void* Protocol) {
  if (Session->IpChoice == PING_IP6) {
    auto* Ip6 = static_cast<EFI_IP6_PROTOCOL*>(Protocol);
    EFI_IP6_CONFIG_DATA Config{};
    Config.DefaultProtocol = 58;
    Config.AcceptIcmpErrors = TRUE;
    Config.DestinationAddress = Session->Destination;
    Config.StationAddress = Session->Source;
    Config.HopLimit = 128;
    TRY(Ip6->Configure(Ip6, &Config));
    Session->Ip6 = Ip6;
    return EFI_SUCCESS;
  }
  auto* Ip4 = static_cast<EFI_IP4_PROTOCOL*>(Protocol);
  EFI_IP4_CONFIG_DATA Config{};
  Config.DefaultProtocol = 1;
  Config.AcceptIcmpErrors = TRUE;
  // The IPv4 source only selects the interface in PingChooseNic; the child then uses that
  // interface's default address. The IPv6 branch hands the source to the child itself.
  Config.UseDefaultAddress = TRUE;
  Config.TimeToLive = 128;
  TRY(Ip4->Configure(Ip4, &Config));
  Session->Ip4 = Ip4;
  return EFI_SUCCESS;
}

void PingDestroyChild(PING_SESSION* Session) {
  EFI_SERVICE_BINDING_PROTOCOL* Binding;
  if (!EFI_ERROR(LibBootServices->HandleProtocol(Session->NicHandle, &ServiceGuid(Session->IpChoice),
                                                 reinterpret_cast<void**>(&Binding))))
    Binding->DestroyChild(Binding, Session->ChildHandle);
  // Cleared so that PingRun does not destroy the child a second time and later clean-up makes no
  // call through its protocol.
  Session->ChildHandle = nullptr;
  Session->Ip4 = nullptr;
  Session->Ip6 = nullptr;
}

EFI_STATUS PingOpenStackChild(PING_SESSION* Session) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &ServiceGuid(Session->IpChoice), nullptr, &Count,
                                                    &Handles)) ||
      !Count || !Handles) {
    PoolFree(Handles);
    return EFI_ABORTED;
  }
  // Owns the handle buffer from here on, so the early returns below free it as well.
  PoolPtr<EFI_HANDLE> Buffer(Handles);
  TRY(PingChooseNic(Session, Handles, Count));
  EFI_SERVICE_BINDING_PROTOCOL* Binding;
  TRY(LibBootServices->HandleProtocol(Session->NicHandle, &ServiceGuid(Session->IpChoice),
                                      reinterpret_cast<void**>(&Binding)));
  // The handle is null from the zeroed session, which asks the driver for a new one. From here a
  // failure must pass through PingDestroyChild, so the steps below keep Status instead of
  // returning at once.
  TRY(Binding->CreateChild(Binding, &Session->ChildHandle));
  void* Protocol = nullptr;
  EFI_STATUS Status =
      LibBootServices->OpenProtocol(Session->ChildHandle, &ProtocolGuid(Session->IpChoice), &Protocol, LibImageHandle,
                                    Session->ChildHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    Status = PingConfigureChild(Session, Protocol);
    if (EFI_ERROR(Status)) ShellLibPrintHii(-1, -1, nullptr, STR_PING_CONFIG, Network1HiiHandle, Status);
  }
  if (EFI_ERROR(Status)) PingDestroyChild(Session);
  return Status;
}

void PingCloseStackChild(PING_SESSION* Session) {
  // The protocol is closed while the child handle still exists, and only then is the child
  // destroyed.
  LibBootServices->CloseProtocol(Session->ChildHandle, &ProtocolGuid(Session->IpChoice), LibImageHandle,
                                 Session->ChildHandle);
  PingDestroyChild(Session);
}

// ---- The run ------------------------------------------------------------------------------------------------

// Runs at TPL_CALLBACK, like the notifies that also change the list.
void PingCleanUp(PING_SESSION* Session) {
  // Must run while the child is still open, because retiring a pending entry cancels its token
  // through the child's protocol. Retiring removes the entry from the list, so the loop ends.
  while (!ListIsEmpty(&Session->Sent))
    PingRetireEntry(Session, reinterpret_cast<PING_SENT_ENTRY*>(ListFirst(&Session->Sent)));
  if (Session->Timer) LibBootServices->CloseEvent(Session->Timer);
  Session->Timer = nullptr;
  if (Session->ReceiveToken.Event) {
    // The receive is normally still posted when a run stops early; the stack has to give up the
    // token before its event is closed.
    if (IpKnown(Session)) IpCancel(Session, &Session->ReceiveToken);
    LibBootServices->CloseEvent(Session->ReceiveToken.Event);
    Session->ReceiveToken.Event = nullptr;
  }
}

SHELL_STATUS PingFirstRequest(PING_SESSION* Session) {
  // Sending changes the list that the receive notify also walks, so the level is raised to keep
  // that notify out until the request is listed and counted.
  const EFI_TPL Old = LibBootServices->RaiseTPL(TPL_CALLBACK);
  const EFI_STATUS Status = PingSendRequest(Session);
  LibBootServices->RestoreTPL(Old);
  // EFI_NOT_READY is let through: SentCount is still 0, and the first timer tick tries again with
  // sequence 1.
  if (!EFI_ERROR(Status) || Status == EFI_NOT_READY) return SHELL_SUCCESS;
  if (Status == EFI_NOT_FOUND) {
    ShellLibPrintHii(-1, -1, nullptr, STR_PING_NO_SOURCES, Network1HiiHandle, PingTargetText);
  } else if (Status == EFI_NO_MAPPING) {
    ShellLibPrintHii(-1, -1, nullptr, STR_PING_NO_ROUTE, Network1HiiHandle, PingTargetText, PingSourceText);
  } else {
    ShellLibPrintHii(-1, -1, nullptr, STR_PING_NETWORK_FAILED, Network1HiiHandle, u"ping", Status);
  }
  return SHELL_ACCESS_DENIED;
}

SHELL_STATUS PingSteps(PING_SESSION* Session) {
  if (EFI_ERROR(PingOpenStackChild(Session))) return SHELL_ACCESS_DENIED;
  ShellLibPrintHii(-1, -1, nullptr, STR_PING_START, Network1HiiHandle, PingTargetText, Session->BufferSize);
  // The receive is posted before anything is sent, so that even an immediate reply finds a token
  // waiting.
  if (EFI_ERROR(PingPostReceive(Session))) return SHELL_ACCESS_DENIED;
  if (EFI_ERROR(LibBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PingTimerNotify, Session,
                                             &Session->Timer)))
    return SHELL_ACCESS_DENIED;
  if (const SHELL_STATUS First = PingFirstRequest(Session); First != SHELL_SUCCESS) return First;
  // Started only after the first request went out, so the second follows a full second later. With
  // 10 requests the last one leaves at about 9 seconds.
  if (EFI_ERROR(LibBootServices->SetTimer(Session->Timer, TimerPeriodic, PING_SECOND))) return SHELL_ACCESS_DENIED;
  while (Session->RunStatus == EFI_NOT_READY) {
    // Polling lets the IP driver handle arriving packets promptly; the notifies then change
    // RunStatus behind the loop's back.
    IpPoll(Session);
    if (ShellLibBreakRequested()) {
      Session->RunStatus = EFI_ABORTED;
      break;
    }
  }
  // Stops further sends and timeouts before the totals are read. A break also comes this way, so
  // an interrupted run still prints its figures and returns success.
  LibBootServices->SetTimer(Session->Timer, TimerCancel, 0);
  // Guards the division for the loss figure: 10 sent and 7 answered give 3 * 100 / 10 = 30
  // percent, and 3 sent with 2 answered give 33, rounded down.
  if (Session->SentCount) {
    ShellLibPrintHii(-1, -1, nullptr, STR_PING_SUMMARY, Network1HiiHandle, Session->SentCount, Session->ReplyCount,
                     (Session->SentCount - Session->ReplyCount) * 100 / Session->SentCount, Session->RttSum);
  }
  // Without a reply there is no average, and RttMin would still hold its starting value.
  if (Session->ReplyCount) {
    ShellLibPrintHii(-1, -1, nullptr, STR_PING_RTT, Network1HiiHandle, Session->RttMin, Session->RttMax,
                     Session->RttSum / Session->ReplyCount);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS PingRun(UINT32 CountLimit, UINT32 BufferSize, const EFI_IPv6_ADDRESS& Source,
                     const EFI_IPv6_ADDRESS& Destination, UINT32 IpChoice) {
  auto* Session = static_cast<PING_SESSION*>(PoolAllocZeroed(sizeof(PING_SESSION)));
  if (!Session) return SHELL_OUT_OF_RESOURCES;
  Session->Signature = PING_SIGNATURE;
  Session->IpChoice = IpChoice;
  Session->CountLimit = CountLimit;
  Session->BufferSize = BufferSize;
  // The largest value, so that the first round trip time always replaces it or equals it.
  Session->RttMin = ~UINT64(0);
  Session->RunStatus = EFI_NOT_READY;
  Session->Source = Source;
  Session->Destination = Destination;
  ListInit(&Session->Sent);
  const SHELL_STATUS Result = PingSteps(Session);
  {
    // Clean-up runs whatever PingSteps returned. At this level neither notify can start while
    // entries are being freed.
    const EFI_TPL Old = LibBootServices->RaiseTPL(TPL_CALLBACK);
    PingCleanUp(Session);
    LibBootServices->RestoreTPL(Old);
  }
  // Null when no child was opened, or when PingOpenStackChild has already destroyed it after a
  // failure.
  if (Session->ChildHandle) PingCloseStackChild(Session);
  Session->Signature = 0;
  PoolFree(Session);
  return Result;
}

// An address of the run's version; false when the text is none.
bool PingParseAddress(const CHAR16* Text, UINT32 IpChoice, EFI_IPv6_ADDRESS* Address) {
  // An IPv4 address fills only the first four bytes; the rest stay zero from the caller's
  // initialisation.
  if (IpChoice == PING_IP6) return !EFI_ERROR(NetAddrParseIp6(Text, Address));
  return !EFI_ERROR(NetAddrParseIp4(Text, reinterpret_cast<EFI_IPv4_ADDRESS*>(Address)));
}

}  // namespace

SHELL_STATUS EFIAPI CmdPing(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(PING);
  if (!Command.Begin(SHELL_INVALID_PARAMETER)) return Command.Result();
  const UINT32 IpChoice = Command.Flag(u"-_ip6") ? PING_IP6 : PING_IP4;
  UINT32 Count = PING_DEFAULT_COUNT, Size = PING_HEADER;
  if (const CHAR16* Text = Command.Value(u"-n")) {
    const UINT64 Value = ShellLibStrToUintn(Text);
    if (Value == 0 || Value > PING_LARGEST_COUNT)
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Text);
    Count = UINT32(Value);
  }
  if (const CHAR16* Text = Command.Value(u"-l")) {
    const UINT64 Value = ShellLibStrToUintn(Text);
    // Below 16 bytes the header would not fit into the request buffer that PingBuildRequestToken
    // allocates with this size.
    if (Value < PING_HEADER || Value > PING_LARGEST_SIZE)
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Text);
    Size = UINT32(Value);
  }
  EFI_IPv6_ADDRESS Source{}, Destination{};
  // Both texts are set anew for each command, because the messages printed during the run read
  // them from these globals.
  PingSourceText = Command.Value(u"-_s");
  PingTargetText = nullptr;
  if (PingSourceText && !PingParseAddress(PingSourceText, IpChoice, &Source))
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, PingSourceText);
  if (Command.Arguments() < 1) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_FEW);
  if (Command.Arguments() > 1) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_MANY);
  PingTargetText = Command.Argument(1);
  if (!PingParseAddress(PingTargetText, IpChoice, &Destination))
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, PingTargetText);
  if (EFI_STATUS Status = PingInitTimeBase(); EFI_ERROR(Status)) {
    // Without the CPU's timer nothing can be timed: said, not passed over.
    return Command.Complain(SHELL_ACCESS_DENIED, STR_PING_NETWORK_FAILED, Status);
  }
  // Called only after all arguments are checked and the clock is set up, since the first request
  // takes its timestamp from that clock.
  const SHELL_STATUS Result = PingRun(Count, Size, Source, Destination, IpChoice);
  PingSourceText = PingTargetText = nullptr;
  return Result;
}
