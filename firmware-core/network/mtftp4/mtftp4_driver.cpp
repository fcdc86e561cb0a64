// TFTP over UDP: a driver that binds to the UDP service of a card, and a child per client. A child reads one
// file (or asks for its options) at a time, through a UDP child of its own; without an event in the token the
// call blocks until the transfer is over. A read asks for large blocks unless the caller chose a size.
#include "firmware-core/network/mtftp4/mtftp4_driver.h"

#include <string.h>

#include "firmware-core/network/common/net_driver.h"
#include "foundation/collections/lists.h"
#include "foundation/defer.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "libraries/net/dpc.h"
#include "uefi/network/mtftp4.h"
#include "uefi/network/udp4.h"

namespace {

constexpr UINT16 MTFTP_DEFAULT_PORT = 69;
constexpr UINT16 MTFTP_DEFAULT_TRIES = 3, MTFTP_DEFAULT_TIMEOUT = 3;  // seconds
constexpr UINT32 MTFTP_BLOCK_DEFAULT = 512, MTFTP_BLOCK_SMALLEST = 8, MTFTP_BLOCK_LARGEST = 65464;
// The largest block whose datagram fits an Ethernet frame unfragmented.
constexpr UINT32 MTFTP_BLOCK_WANTED = 1468;
constexpr UINT32 MTFTP_REQUEST_LARGEST = 1024;

constexpr UINT64 MTFTP_SERVICE_SIGNATURE = SIGNATURE_64('T', 'f', 't', 'p', 'S', 'e', 'r', 'v');
constexpr UINT64 MTFTP_INSTANCE_SIGNATURE = SIGNATURE_64('T', 'f', 't', 'p', 'C', 'h', 'l', 'd');

constexpr const char* SUPPORTED_OPTIONS[] = {"blksize", "timeout", "tsize"};

struct MTFTP_SERVICE;

// One datagram on its way out; its notify frees it.
struct MTFTP_SEND {
  LIST_LINK Link;
  EFI_UDP4_COMPLETION_TOKEN Token;
  EFI_UDP4_TRANSMIT_DATA TxData;
  EFI_UDP4_SESSION_DATA Session;
  EFI_IPv4_ADDRESS Gateway;
  UINT32 Length;
  UINT8 Bytes[];
};

struct MTFTP_TRANSFER {
  EFI_MTFTP4_TOKEN* Token;
  bool InfoOnly;                   // GetInfo: ends at the first answer
  EFI_MTFTP4_PACKET** InfoPacket;  // GetInfo's outputs
  UINT32* InfoLength;
  EFI_IPv4_ADDRESS Server;
  UINT16 ServerPort;
  bool HaveTid;  // the server's port for this transfer is known
  EFI_IPv4_ADDRESS Gateway;
  UINT16 Tries, TriesLeft, Timeout;
  bool AskedOptions;
  UINT32 AskedBlockSize;  // 0: none asked
  UINT32 BlockSize;
  UINT64 NextBlock;  // counted past the 16-bit wrap
  UINT64 Received;
  bool Overflow;
  UINT8* Last;  // the packet to send again on a time-out
  UINT32 LastLength;
  bool Done;
  EFI_STATUS Result;
};

struct MTFTP_INSTANCE {
  LIST_LINK Link;
  UINT64 Signature;
  MTFTP_SERVICE* Service;
  EFI_HANDLE Handle;
  EFI_MTFTP4_PROTOCOL Protocol;
  EFI_HANDLE UdpChild;
  EFI_UDP4_PROTOCOL* Udp;
  bool Configured;
  bool Destroying;
  EFI_MTFTP4_CONFIG_DATA Config;
  bool Active;
  MTFTP_TRANSFER Transfer;
  EFI_UDP4_COMPLETION_TOKEN RxToken;
  bool RxPosted;
  EFI_EVENT Timer;
  LIST_LINK Sends;
};

struct MTFTP_SERVICE {
  UINT64 Signature;
  EFI_HANDLE Controller;
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  EFI_HANDLE UdpChild;  // opened BY_DRIVER so that the UDP driver's Stop reaches this one
  EFI_UDP4_PROTOCOL* Udp;
  LIST_LINK Instances;
};

EFI_STATUS EFIAPI MtftpSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI MtftpStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI MtftpStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*);

NET_DRIVER Driver =
    NET_DRIVER_INIT(MtftpSupported, MtftpStart, MtftpStop, u"MTFTP4 Network Service Driver", u"MTFTP4 Controller");

EFI_HANDLE DriverHandle() { return Driver.Binding.DriverBindingHandle; }

MTFTP_INSTANCE* InstanceOf(EFI_MTFTP4_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Instance = BASE_CR(This, MTFTP_INSTANCE, Protocol);
  return Instance->Signature == MTFTP_INSTANCE_SIGNATURE ? Instance : nullptr;
}

MTFTP_SERVICE* ServiceOf(EFI_SERVICE_BINDING_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Service = BASE_CR(This, MTFTP_SERVICE, Binding);
  return Service->Signature == MTFTP_SERVICE_SIGNATURE ? Service : nullptr;
}

bool IsZero(const EFI_IPv4_ADDRESS& Address) {
  return !Address.Addr[0] && !Address.Addr[1] && !Address.Addr[2] && !Address.Addr[3];
}
bool IsUnicast(const EFI_IPv4_ADDRESS& Address) {
  return !IsZero(Address) && (Address.Addr[0] & 0xF0) < 0xE0 && Address.Addr[0] != 127;
}

bool NameIs(const UINT8* Name, const char* Wanted) {
  for (; *Wanted; ++Name, ++Wanted) {
    const UINT8 Lower = (*Name >= 'A' && *Name <= 'Z') ? UINT8(*Name + 32) : *Name;
    if (Lower != UINT8(*Wanted)) return false;
  }
  return *Name == 0;
}

bool Supported(const UINT8* Name) {
  for (const char* Option : SUPPORTED_OPTIONS)
    if (NameIs(Name, Option)) return true;
  return false;
}

// A decimal option value; false for anything but digits, or above Largest.
bool ParseNumber(const UINT8* Text, UINT64 Largest, UINT64* Value) {
  UINT64 Number = 0;
  if (!*Text) return false;
  for (; *Text; ++Text) {
    if (*Text < '0' || *Text > '9') return false;
    Number = Number * 10 + (*Text - '0');
    if (Number > Largest) return false;
  }
  *Value = Number;
  return true;
}

// The end of the NUL-terminated string at Text within Length bytes, or NULL when it runs past them.
const UINT8* StringEnd(const UINT8* Text, UINT32 Length) {
  for (UINT32 Index = 0; Index < Length; ++Index)
    if (!Text[Index]) return Text + Index;
  return nullptr;
}

UINT32 TextLength(const void* Text) { return UINT32(AsciiStrLength(static_cast<const CHAR8*>(Text))); }

// Walks the name/value pairs after an OACK's opcode. EFI_PROTOCOL_ERROR when a string runs past the end or a
// name has no value.
template <typename Visit>
EFI_STATUS OptionsWalk(const UINT8* Packet, UINT32 Length, Visit&& Fn) {
  UINT32 At = 2;
  while (At < Length) {
    const UINT8* Name = Packet + At;
    const UINT8* NameEnd = StringEnd(Name, Length - At);
    if (!NameEnd) return EFI_PROTOCOL_ERROR;
    At += UINT32(NameEnd - Name) + 1;
    if (At >= Length) return EFI_PROTOCOL_ERROR;
    const UINT8* Value = Packet + At;
    const UINT8* ValueEnd = StringEnd(Value, Length - At);
    if (!ValueEnd) return EFI_PROTOCOL_ERROR;
    At += UINT32(ValueEnd - Value) + 1;
    Fn(Name, Value);
  }
  return EFI_SUCCESS;
}

// ---- Sending -----------------------------------------------------------------------------------------------

void EFIAPI SendDone(EFI_EVENT Event, void* Context) {
  auto* Send = static_cast<MTFTP_SEND*>(Context);
  ListRemove(&Send->Link);
  LibBootServices->CloseEvent(Event);
  PoolFree(Send);
}

// Sends Bytes to the server's port (or Port when it is not 0); a failure is left to the time-out.
void Send(MTFTP_INSTANCE* Instance, const UINT8* Bytes, UINT32 Length, UINT16 Port = 0) {
  MTFTP_TRANSFER& Transfer = Instance->Transfer;
  auto* Item = static_cast<MTFTP_SEND*>(PoolAllocZeroed(sizeof(MTFTP_SEND) + Length));
  if (!Item) return;
  if (EFI_ERROR(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SendDone, Item, &Item->Token.Event))) {
    PoolFree(Item);
    return;
  }
  memcpy(Item->Bytes, Bytes, Length);
  Item->Length = Length;
  Item->Session.DestinationAddress = Transfer.Server;
  Item->Session.DestinationPort = Port ? Port : Transfer.ServerPort;
  Item->TxData.UdpSessionData = &Item->Session;
  if (!IsZero(Transfer.Gateway)) {
    Item->Gateway = Transfer.Gateway;
    Item->TxData.GatewayAddress = &Item->Gateway;
  }
  Item->TxData.DataLength = Length;
  Item->TxData.FragmentCount = 1;
  Item->TxData.FragmentTable[0] = {Length, Item->Bytes};
  Item->Token.Packet.TxData = &Item->TxData;
  ListInsertTail(&Instance->Sends, &Item->Link);
  if (EFI_ERROR(Instance->Udp->Transmit(Instance->Udp, &Item->Token))) {
    ListRemove(&Item->Link);
    LibBootServices->CloseEvent(Item->Token.Event);
    PoolFree(Item);
  }
}

void TimerArm(MTFTP_INSTANCE* Instance) {
  LibBootServices->SetTimer(Instance->Timer, TimerRelative, UINT64(Instance->Transfer.Timeout) * 10000000);
}

// Sends a packet that a time-out repeats: the request, or the latest acknowledgement.
void SendKept(MTFTP_INSTANCE* Instance, UINT8* Bytes, UINT32 Length) {
  MTFTP_TRANSFER& Transfer = Instance->Transfer;
  PoolFree(Transfer.Last);
  Transfer.Last = Bytes;
  Transfer.LastLength = Length;
  Transfer.TriesLeft = Transfer.Tries;
  Send(Instance, Bytes, Length);
  TimerArm(Instance);
}

void SendAck(MTFTP_INSTANCE* Instance, UINT16 Block) {
  auto* Ack = static_cast<UINT8*>(PoolAlloc(4));
  if (!Ack) return;
  NetPut16(Ack, EFI_MTFTP4_OPCODE_ACK);
  NetPut16(Ack + 2, Block);
  SendKept(Instance, Ack, 4);
}

void SendError(MTFTP_INSTANCE* Instance, UINT16 Code, const char* Message, UINT16 Port = 0) {
  UINT8 Packet[64];
  const UINT32 Text = TextLength(Message);
  NetPut16(Packet, EFI_MTFTP4_OPCODE_ERROR);
  NetPut16(Packet + 2, Code);
  memcpy(Packet + 4, Message, Text + 1);
  Send(Instance, Packet, 4 + Text + 1, Port);
}

// ---- The transfer ------------------------------------------------------------------------------------------

// Ends what the transfer holds on the UDP child; Active drops last, so that completions see it.
void TransferRelease(MTFTP_INSTANCE* Instance) {
  LibBootServices->SetTimer(Instance->Timer, TimerCancel, 0);
  Instance->Udp->Configure(Instance->Udp, nullptr);  // aborts the receive and every send
  NetEach<MTFTP_SEND>(&Instance->Sends, [&](MTFTP_SEND* Item) { SendDone(Item->Token.Event, Item); });
  PoolFree(Instance->Transfer.Last);
  Instance->Transfer.Last = nullptr;
  Instance->RxPosted = false;
  Instance->Active = false;
}

// Ends the transfer with Result. An asynchronous one is released and its token signalled here; a blocking one
// is released by the call that waits for it.
void TransferFinish(MTFTP_INSTANCE* Instance, EFI_STATUS Result) {
  MTFTP_TRANSFER& Transfer = Instance->Transfer;
  if (Transfer.Done) return;
  Transfer.Done = true;
  Transfer.Result = Result;
  LibBootServices->SetTimer(Instance->Timer, TimerCancel, 0);
  if (EFI_MTFTP4_TOKEN* Token = Transfer.Token; Token->Event) {
    Token->Status = Result;
    TransferRelease(Instance);
    LibBootServices->SignalEvent(Token->Event);
  }
}

// Hands the answer of a GetInfo to the caller in a pool copy.
void InfoKeep(MTFTP_INSTANCE* Instance, const UINT8* Packet, UINT32 Length) {
  MTFTP_TRANSFER& Transfer = Instance->Transfer;
  if (!Transfer.InfoPacket) return;
  auto* Copy = static_cast<EFI_MTFTP4_PACKET*>(PoolAllocCopy(Length, Packet));
  if (!Copy) return TransferFinish(Instance, EFI_OUT_OF_RESOURCES);
  *Transfer.InfoPacket = Copy;
  if (Transfer.InfoLength) *Transfer.InfoLength = Length;
}

EFI_STATUS OackApply(MTFTP_INSTANCE* Instance, const UINT8* Packet, UINT32 Length) {
  MTFTP_TRANSFER& Transfer = Instance->Transfer;
  EFI_STATUS Status = EFI_SUCCESS;
  UINT64 Size = 0;
  bool HaveSize = false;
  TRY(OptionsWalk(Packet, Length, [&](const UINT8* Name, const UINT8* Value) {
    UINT64 Number = 0;
    if (NameIs(Name, "blksize")) {
      if (!Transfer.AskedBlockSize || !ParseNumber(Value, Transfer.AskedBlockSize, &Number) ||
          Number < MTFTP_BLOCK_SMALLEST)
        Status = EFI_PROTOCOL_ERROR;
      else
        Transfer.BlockSize = UINT32(Number);
    } else if (NameIs(Name, "tsize")) {
      HaveSize = ParseNumber(Value, ~UINT64(0) / 10, &Size);
    } else if (!Supported(Name)) {
      Status = EFI_PROTOCOL_ERROR;  // the server may only answer what was asked
    }
  }));
  TRY(Status);
  EFI_MTFTP4_TOKEN* Token = Transfer.Token;
  if (HaveSize && Token->Buffer && Size > Token->BufferSize) {
    Token->BufferSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  return EFI_SUCCESS;
}

void DataArrived(MTFTP_INSTANCE* Instance, const UINT8* Packet, UINT32 Length) {
  MTFTP_TRANSFER& Transfer = Instance->Transfer;
  EFI_MTFTP4_TOKEN* Token = Transfer.Token;
  const UINT16 Block = NetGet16(Packet + 2);
  const UINT32 Size = Length - 4;
  if (Block == UINT16(Transfer.NextBlock - 1)) {
    if (Transfer.NextBlock > 1) Send(Instance, Transfer.Last, Transfer.LastLength);  // our acknowledgement was lost
    return;
  }
  if (Block != UINT16(Transfer.NextBlock)) return;
  if (Size > Transfer.BlockSize) return TransferFinish(Instance, EFI_PROTOCOL_ERROR);
  if (Token->CheckPacket) {
    const EFI_STATUS Verdict = Token->CheckPacket(&Instance->Protocol, Token, UINT16(Length),
                                                  reinterpret_cast<EFI_MTFTP4_PACKET*>(const_cast<UINT8*>(Packet)));
    if (EFI_ERROR(Verdict)) {
      SendError(Instance, EFI_MTFTP4_ERRORCODE_REQUEST_DENIED, "User aborted");
      return TransferFinish(Instance, Verdict);
    }
  }
  const UINT64 Offset = (Transfer.NextBlock - 1) * Transfer.BlockSize;
  if (Token->Buffer && Token->BufferSize) {
    // What fits is kept; the rest is counted, so that the caller learns the size it needs.
    if (Offset < Token->BufferSize) {
      const UINT64 Room = Token->BufferSize - Offset;
      memcpy(static_cast<UINT8*>(Token->Buffer) + Offset, Packet + 4, Size < Room ? Size : UINTN(Room));
    }
    if (Offset + Size > Token->BufferSize) Transfer.Overflow = true;
  }
  Transfer.Received = Offset + Size;
  SendAck(Instance, Block);
  ++Transfer.NextBlock;
  if (Size < Transfer.BlockSize) {
    const bool Stored = Token->Buffer && Token->BufferSize;
    Token->BufferSize = Transfer.Received;
    TransferFinish(Instance, Transfer.Overflow && Stored ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS);
  }
}

// One datagram from the server's address. The first answer fixes the server's port for the transfer; a packet
// from any other port is told so and changes nothing.
void PacketArrived(MTFTP_INSTANCE* Instance, const EFI_UDP4_SESSION_DATA& From, const UINT8* Packet, UINT32 Length) {
  MTFTP_TRANSFER& Transfer = Instance->Transfer;
  if (Transfer.Done || memcmp(From.SourceAddress.Addr, Transfer.Server.Addr, 4) != 0 || Length < 4) return;
  if (Transfer.HaveTid && From.SourcePort != Transfer.ServerPort) {
    SendError(Instance, EFI_MTFTP4_ERRORCODE_UNKNOWN_TRANSFER_ID, "Unknown transfer ID", From.SourcePort);
    return;
  }
  const UINT16 Opcode = NetGet16(Packet);
  if (Opcode != EFI_MTFTP4_OPCODE_DATA && Opcode != EFI_MTFTP4_OPCODE_OACK && Opcode != EFI_MTFTP4_OPCODE_ERROR) return;
  if (!Transfer.HaveTid) {
    Transfer.HaveTid = true;
    Transfer.ServerPort = From.SourcePort;
  }
  EFI_MTFTP4_TOKEN* Token = Transfer.Token;
  auto* Typed = reinterpret_cast<EFI_MTFTP4_PACKET*>(const_cast<UINT8*>(Packet));
  if (Opcode == EFI_MTFTP4_OPCODE_ERROR) {
    if (Token->CheckPacket) Token->CheckPacket(&Instance->Protocol, Token, UINT16(Length), Typed);
    InfoKeep(Instance, Packet, Length);
    return TransferFinish(Instance, EFI_TFTP_ERROR);
  }
  if (Opcode == EFI_MTFTP4_OPCODE_OACK) {
    if (!Transfer.AskedOptions || Transfer.NextBlock != 1) return;
    if (Transfer.InfoOnly) {
      InfoKeep(Instance, Packet, Length);
      SendError(Instance, EFI_MTFTP4_ERRORCODE_REQUEST_DENIED, "Only the options were wanted");
      return TransferFinish(Instance, Transfer.Done ? Transfer.Result : EFI_SUCCESS);
    }
    if (Token->CheckPacket) {
      if (EFI_STATUS Verdict = Token->CheckPacket(&Instance->Protocol, Token, UINT16(Length), Typed);
          EFI_ERROR(Verdict)) {
        SendError(Instance, EFI_MTFTP4_ERRORCODE_REQUEST_DENIED, "User aborted");
        return TransferFinish(Instance, Verdict);
      }
    }
    if (EFI_STATUS Status = OackApply(Instance, Packet, Length); EFI_ERROR(Status)) {
      SendError(
          Instance,
          Status == EFI_BUFFER_TOO_SMALL ? EFI_MTFTP4_ERRORCODE_DISK_FULL : EFI_MTFTP4_ERRORCODE_ILLEGAL_OPERATION,
          "Options refused");
      return TransferFinish(Instance, Status);
    }
    Transfer.AskedOptions = false;  // answered: no second OACK is taken
    return SendAck(Instance, 0);
  }
  if (Transfer.InfoOnly) {
    // The server ignored the options and started sending: there is no answer to hand over.
    SendError(Instance, EFI_MTFTP4_ERRORCODE_REQUEST_DENIED, "Only the options were wanted");
    return TransferFinish(Instance, EFI_UNSUPPORTED);
  }
  if (Transfer.AskedOptions) {
    Transfer.BlockSize = MTFTP_BLOCK_DEFAULT;  // the server ignored the options
    Transfer.AskedOptions = false;
  }
  DataArrived(Instance, Packet, Length);
}

void ReceivePost(MTFTP_INSTANCE* Instance) {
  if (Instance->RxPosted || !Instance->Active || Instance->Transfer.Done) return;
  Instance->RxToken.Status = EFI_NOT_READY;
  Instance->RxToken.Packet.RxData = nullptr;
  Instance->RxPosted = !EFI_ERROR(Instance->Udp->Receive(Instance->Udp, &Instance->RxToken));
}

// Runs at TPL_CALLBACK when the UDP child delivers a datagram or gives up the receive.
void EFIAPI Received(EFI_EVENT, void* Context) {
  auto* Instance = static_cast<MTFTP_INSTANCE*>(Context);
  Instance->RxPosted = false;
  const EFI_STATUS Status = Instance->RxToken.Status;
  EFI_UDP4_RECEIVE_DATA* Rx = Instance->RxToken.Packet.RxData;
  if (Status == EFI_SUCCESS && Rx) {
    // Most datagrams come in one fragment; others are gathered first.
    const UINT8* Packet = static_cast<const UINT8*>(Rx->FragmentTable[0].FragmentBuffer);
    UINT8* Gathered = nullptr;
    if (Rx->FragmentCount != 1 || Rx->FragmentTable[0].FragmentLength != Rx->DataLength) {
      Gathered = static_cast<UINT8*>(PoolAlloc(Rx->DataLength ? Rx->DataLength : 1));
      UINT32 At = 0;
      for (UINT32 Index = 0; Gathered && Index < Rx->FragmentCount; ++Index) {
        const UINT32 Take = Rx->FragmentTable[Index].FragmentLength;
        if (Take > Rx->DataLength - At) break;
        memcpy(Gathered + At, Rx->FragmentTable[Index].FragmentBuffer, Take);
        At += Take;
      }
      if (Gathered && At != Rx->DataLength) {
        PoolFree(Gathered);
        Gathered = nullptr;
      }
      Packet = Gathered;
    }
    if (Packet && Instance->Active) PacketArrived(Instance, Rx->UdpSession, Packet, Rx->DataLength);
    PoolFree(Gathered);
    LibBootServices->SignalEvent(Rx->RecycleSignal);
  } else if (Status == EFI_PORT_UNREACHABLE || Status == EFI_HOST_UNREACHABLE || Status == EFI_NETWORK_UNREACHABLE ||
             Status == EFI_PROTOCOL_UNREACHABLE) {
    if (Instance->Active) TransferFinish(Instance, EFI_ICMP_ERROR);
  }
  if (Status != EFI_ABORTED) ReceivePost(Instance);
}

// Runs at TPL_CALLBACK when the server kept silent for the time-out.
void EFIAPI TimedOut(EFI_EVENT, void* Context) {
  auto* Instance = static_cast<MTFTP_INSTANCE*>(Context);
  MTFTP_TRANSFER& Transfer = Instance->Transfer;
  if (!Instance->Active || Transfer.Done) return;
  if (EFI_MTFTP4_TOKEN* Token = Transfer.Token; Token->TimeoutCallback) {
    if (EFI_STATUS Verdict = Token->TimeoutCallback(&Instance->Protocol, Token); EFI_ERROR(Verdict))
      return TransferFinish(Instance, Verdict);
  }
  if (Transfer.TriesLeft <= 1) return TransferFinish(Instance, EFI_TIMEOUT);
  --Transfer.TriesLeft;
  Send(Instance, Transfer.Last, Transfer.LastLength);
  TimerArm(Instance);
}

// The request packet: opcode, file name, mode and the options, each string with its NUL.
EFI_STATUS RequestBuild(const EFI_MTFTP4_TOKEN* Token, bool AddBlockSize, UINT8** Packet, UINT32* Length) {
  const char* Mode = Token->ModeStr ? reinterpret_cast<const char*>(Token->ModeStr) : "octet";
  UINT32 Total = 2;
  auto Add = [&](const void* Text) { Total += TextLength(Text) + 1; };
  Add(Token->Filename);
  Add(Mode);
  for (UINT32 Index = 0; Index < Token->OptionCount; ++Index) {
    Add(Token->OptionList[Index].OptionStr);
    Add(Token->OptionList[Index].ValueStr);
  }
  char Wanted[8];
  if (AddBlockSize) {
    UINT32 Value = MTFTP_BLOCK_WANTED, Digits = 0;
    char Reverse[8];
    do Reverse[Digits++] = char('0' + Value % 10);
    while ((Value /= 10) != 0);
    for (UINT32 Index = 0; Index < Digits; ++Index) Wanted[Index] = Reverse[Digits - 1 - Index];
    Wanted[Digits] = 0;
    Add("blksize");
    Add(Wanted);
  }
  if (Total > MTFTP_REQUEST_LARGEST) return EFI_BAD_BUFFER_SIZE;
  auto* Bytes = static_cast<UINT8*>(PoolAlloc(Total));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  UINT32 At = 2;
  NetPut16(Bytes, EFI_MTFTP4_OPCODE_RRQ);
  auto Put = [&](const void* Text) {
    const UINT32 Size = TextLength(Text) + 1;
    memcpy(Bytes + At, Text, Size);
    At += Size;
  };
  Put(Token->Filename);
  Put(Mode);
  for (UINT32 Index = 0; Index < Token->OptionCount; ++Index) {
    Put(Token->OptionList[Index].OptionStr);
    Put(Token->OptionList[Index].ValueStr);
  }
  if (AddBlockSize) {
    Put("blksize");
    Put(Wanted);
  }
  *Packet = Bytes;
  *Length = Total;
  return EFI_SUCCESS;
}

EFI_STATUS UdpConfigure(MTFTP_INSTANCE* Instance) {
  const EFI_MTFTP4_CONFIG_DATA& Config = Instance->Config;
  EFI_UDP4_CONFIG_DATA Udp{};
  Udp.TimeToLive = 64;
  Udp.UseDefaultAddress = Config.UseDefaultSetting;
  Udp.StationAddress = Config.StationIp;
  Udp.SubnetMask = Config.SubnetMask;
  Udp.StationPort = Config.LocalPort;
  return Instance->Udp->Configure(Instance->Udp, &Udp);
}

bool TokenValid(const EFI_MTFTP4_TOKEN* Token) {
  if (!Token || !Token->Filename || (Token->OptionCount && !Token->OptionList)) return false;
  for (UINT32 Index = 0; Index < Token->OptionCount; ++Index)
    if (!Token->OptionList[Index].OptionStr || !Token->OptionList[Index].ValueStr) return false;
  return true;
}

// Starts a read (or a GetInfo when Info is set) and, without an event, waits for its end.
EFI_STATUS TransferRun(MTFTP_INSTANCE* Instance, EFI_MTFTP4_TOKEN* Token, EFI_MTFTP4_PACKET** InfoPacket,
                       UINT32* InfoLength, bool Info) {
  if (!Instance->Configured) return EFI_NOT_STARTED;
  bool AskBlockSize = !Info;
  UINT32 AskedBlockSize = 0;
  for (UINT32 Index = 0; Index < Token->OptionCount; ++Index) {
    const UINT8* Name = Token->OptionList[Index].OptionStr;
    if (!Supported(Name)) return EFI_UNSUPPORTED;
    if (NameIs(Name, "blksize")) {
      UINT64 Value = 0;
      if (!ParseNumber(Token->OptionList[Index].ValueStr, MTFTP_BLOCK_LARGEST, &Value) || Value < MTFTP_BLOCK_SMALLEST)
        return EFI_INVALID_PARAMETER;
      AskBlockSize = false;
      AskedBlockSize = UINT32(Value);
    }
  }
  if (AskBlockSize) AskedBlockSize = MTFTP_BLOCK_WANTED;
  UINT8* Request = nullptr;
  UINT32 RequestLength = 0;
  {
    NET_CALLBACK_LEVEL Level;
    if (Instance->Active) return EFI_ACCESS_DENIED;
    TRY(RequestBuild(Token, AskBlockSize, &Request, &RequestLength));
    if (EFI_STATUS Status = UdpConfigure(Instance); EFI_ERROR(Status)) {
      PoolFree(Request);
      return Status;
    }
    MTFTP_TRANSFER& Transfer = Instance->Transfer;
    Transfer = {};
    Transfer.Token = Token;
    Transfer.InfoOnly = Info;
    Transfer.InfoPacket = InfoPacket;
    Transfer.InfoLength = InfoLength;
    const EFI_MTFTP4_CONFIG_DATA& Config = Instance->Config;
    Transfer.Server = Config.ServerIp;
    Transfer.ServerPort = Config.InitialServerPort ? Config.InitialServerPort : MTFTP_DEFAULT_PORT;
    Transfer.Gateway = Config.UseDefaultSetting ? EFI_IPv4_ADDRESS{} : Config.GatewayIp;
    Transfer.Tries = Config.TryCount ? Config.TryCount : MTFTP_DEFAULT_TRIES;
    Transfer.Timeout = Config.TimeoutValue ? Config.TimeoutValue : MTFTP_DEFAULT_TIMEOUT;
    if (const EFI_MTFTP4_OVERRIDE_DATA* Override = Token->OverrideData) {
      if (!IsZero(Override->ServerIp)) Transfer.Server = Override->ServerIp;
      if (Override->ServerPort) Transfer.ServerPort = Override->ServerPort;
      if (!IsZero(Override->GatewayIp)) Transfer.Gateway = Override->GatewayIp;
      if (Override->TryCount) Transfer.Tries = Override->TryCount;
      if (Override->TimeoutValue) Transfer.Timeout = Override->TimeoutValue;
    }
    Transfer.AskedOptions = Token->OptionCount || AskBlockSize;
    Transfer.AskedBlockSize = AskedBlockSize;
    Transfer.BlockSize = AskedBlockSize ? AskedBlockSize : MTFTP_BLOCK_DEFAULT;
    Transfer.NextBlock = 1;
    Instance->Active = true;
    Token->Status = EFI_NOT_READY;
    ReceivePost(Instance);
    SendKept(Instance, Request, RequestLength);
  }
  if (Token->Event) return EFI_SUCCESS;
  while (!Instance->Transfer.Done) Instance->Udp->Poll(Instance->Udp);
  NET_CALLBACK_LEVEL Level;
  const EFI_STATUS Result = Instance->Transfer.Result;
  Token->Status = Result;
  TransferRelease(Instance);
  return Result;
}

// ---- The protocol ------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI MtftpGetModeData(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_MODE_DATA* ModeData) {
  MTFTP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || !ModeData) return EFI_INVALID_PARAMETER;
  static UINT8* SupportedTable[] = {reinterpret_cast<UINT8*>(const_cast<char*>(SUPPORTED_OPTIONS[0])),
                                    reinterpret_cast<UINT8*>(const_cast<char*>(SUPPORTED_OPTIONS[1])),
                                    reinterpret_cast<UINT8*>(const_cast<char*>(SUPPORTED_OPTIONS[2]))};
  *ModeData = {};
  ModeData->ConfigData = Instance->Config;
  ModeData->SupportedOptionCount = sizeof(SupportedTable) / sizeof(SupportedTable[0]);
  ModeData->SupportedOptoins = SupportedTable;
  return Instance->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI MtftpConfigure(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_CONFIG_DATA* MtftpConfigData) {
  MTFTP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  NET_CALLBACK_LEVEL Level;
  if (!MtftpConfigData) {
    if (Instance->Active) TransferFinish(Instance, EFI_ABORTED);
    Instance->Configured = false;
    return EFI_SUCCESS;
  }
  if (Instance->Active) return EFI_ACCESS_DENIED;
  const EFI_MTFTP4_CONFIG_DATA& Config = *MtftpConfigData;
  if (!IsUnicast(Config.ServerIp)) return EFI_INVALID_PARAMETER;
  if (!Config.UseDefaultSetting) {
    const UINT32 Mask = UINT32(Config.SubnetMask.Addr[0]) << 24 | UINT32(Config.SubnetMask.Addr[1]) << 16 |
                        UINT32(Config.SubnetMask.Addr[2]) << 8 | Config.SubnetMask.Addr[3];
    if ((~Mask & (~Mask + 1)) != 0 || !IsUnicast(Config.StationIp)) return EFI_INVALID_PARAMETER;
    if (!IsZero(Config.GatewayIp)) {
      bool Inside = true;
      for (int Index = 0; Index < 4; ++Index)
        Inside &= (Config.GatewayIp.Addr[Index] & Config.SubnetMask.Addr[Index]) ==
                  (Config.StationIp.Addr[Index] & Config.SubnetMask.Addr[Index]);
      if (!Inside || !IsUnicast(Config.GatewayIp)) return EFI_INVALID_PARAMETER;
    }
  }
  Instance->Config = Config;
  Instance->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MtftpGetInfo(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_OVERRIDE_DATA* OverrideData, UINT8* Filename,
                               UINT8* ModeStr, UINT8 OptionCount, EFI_MTFTP4_OPTION* OptionList, UINT32* PacketLength,
                               EFI_MTFTP4_PACKET** Packet) {
  MTFTP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || !Filename || (OptionCount && !OptionList) || !Packet) return EFI_INVALID_PARAMETER;
  *Packet = nullptr;
  if (PacketLength) *PacketLength = 0;
  EFI_MTFTP4_TOKEN Token{};
  Token.OverrideData = OverrideData;
  Token.Filename = Filename;
  Token.ModeStr = ModeStr;
  Token.OptionCount = OptionCount;
  Token.OptionList = OptionList;
  if (!TokenValid(&Token)) return EFI_INVALID_PARAMETER;
  return TransferRun(Instance, &Token, Packet, PacketLength, true);
}

EFI_STATUS EFIAPI MtftpParseOptions(EFI_MTFTP4_PROTOCOL* This, UINT32 PacketLen, EFI_MTFTP4_PACKET* Packet,
                                    UINT32* OptionCount, EFI_MTFTP4_OPTION** OptionList) {
  if (!InstanceOf(This) || !Packet || !OptionCount || PacketLen < 2) return EFI_INVALID_PARAMETER;
  const auto* Bytes = reinterpret_cast<const UINT8*>(Packet);
  if (OptionList) *OptionList = nullptr;
  if (NetGet16(Bytes) != EFI_MTFTP4_OPCODE_OACK) return EFI_INVALID_PARAMETER;
  UINT32 Count = 0;
  TRY(OptionsWalk(Bytes, PacketLen, [&](const UINT8*, const UINT8*) { ++Count; }));
  *OptionCount = Count;
  if (!Count) return EFI_NOT_FOUND;
  if (!OptionList) return EFI_SUCCESS;
  auto* List = static_cast<EFI_MTFTP4_OPTION*>(PoolAlloc(sizeof(EFI_MTFTP4_OPTION) * Count));
  if (!List) return EFI_OUT_OF_RESOURCES;
  UINT32 Index = 0;
  OptionsWalk(Bytes, PacketLen, [&](const UINT8* Name, const UINT8* Value) {
    List[Index++] = {const_cast<UINT8*>(Name), const_cast<UINT8*>(Value)};
  });
  *OptionList = List;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MtftpReadFile(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_TOKEN* Token) {
  MTFTP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || !TokenValid(Token)) return EFI_INVALID_PARAMETER;
  const EFI_STATUS Status = TransferRun(Instance, Token, nullptr, nullptr, false);
  if (EFI_ERROR(Status) && Status != EFI_ACCESS_DENIED) Token->Status = Status;  // refused before it began
  return Status;
}

// Uploads and directory reads are not offered: nothing in the firmware asks for them.
EFI_STATUS EFIAPI MtftpWriteFile(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_TOKEN* Token) {
  if (!InstanceOf(This) || !TokenValid(Token)) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI MtftpReadDirectory(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_TOKEN* Token) {
  if (!InstanceOf(This) || !TokenValid(Token)) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI MtftpPoll(EFI_MTFTP4_PROTOCOL* This) {
  MTFTP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  if (!Instance->Active) return EFI_SUCCESS;
  return Instance->Udp->Poll(Instance->Udp);
}

// ---- Service binding ---------------------------------------------------------------------------------------

EFI_STATUS UdpChildCreate(MTFTP_SERVICE* Service, EFI_HANDLE* Child) {
  return NetLowerChildCreate(Service->Controller, DriverHandle(), EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID, Child);
}

void UdpChildDestroy(MTFTP_SERVICE* Service, EFI_HANDLE* Child) {
  NetLowerChildDestroy(Service->Controller, DriverHandle(), EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID, Child);
}

void InstanceFree(MTFTP_INSTANCE* Instance) {
  if (Instance->RxToken.Event) LibBootServices->CloseEvent(Instance->RxToken.Event);
  if (Instance->Timer) LibBootServices->CloseEvent(Instance->Timer);
  Instance->Signature = 0;
  PoolFree(Instance);
}

EFI_STATUS EFIAPI MtftpCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* ChildHandle) {
  MTFTP_SERVICE* Service = ServiceOf(This);
  if (!Service || !ChildHandle) return EFI_INVALID_PARAMETER;
  auto* Instance = static_cast<MTFTP_INSTANCE*>(PoolAllocZeroed(sizeof(MTFTP_INSTANCE)));
  if (!Instance) return EFI_OUT_OF_RESOURCES;
  Instance->Signature = MTFTP_INSTANCE_SIGNATURE;
  Instance->Service = Service;
  Instance->Protocol = {MtftpGetModeData, MtftpConfigure, MtftpGetInfo,       MtftpParseOptions,
                        MtftpReadFile,    MtftpWriteFile, MtftpReadDirectory, MtftpPoll};
  ListInit(&Instance->Sends);
  Defer Undo([&] {
    if (Instance->Udp) {
      LibBootServices->CloseProtocol(Instance->UdpChild, &EFI_UDP4_PROTOCOL_GUID, DriverHandle(), Service->Controller);
    }
    UdpChildDestroy(Service, &Instance->UdpChild);
    InstanceFree(Instance);
  });
  TRY(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Received, Instance, &Instance->RxToken.Event));
  TRY(LibBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TimedOut, Instance, &Instance->Timer));
  TRY(UdpChildCreate(Service, &Instance->UdpChild));
  TRY(LibBootServices->OpenProtocol(Instance->UdpChild, &EFI_UDP4_PROTOCOL_GUID,
                                    reinterpret_cast<void**>(&Instance->Udp), DriverHandle(), Service->Controller,
                                    EFI_OPEN_PROTOCOL_BY_DRIVER));
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(ChildHandle, &EFI_MTFTP4_PROTOCOL_GUID, &Instance->Protocol,
                                                         nullptr));
  Instance->Handle = *ChildHandle;
  void* Udp;
  if (EFI_STATUS Status =
          LibBootServices->OpenProtocol(Instance->UdpChild, &EFI_UDP4_PROTOCOL_GUID, &Udp, DriverHandle(),
                                        Instance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      EFI_ERROR(Status)) {
    LibBootServices->UninstallMultipleProtocolInterfaces(Instance->Handle, &EFI_MTFTP4_PROTOCOL_GUID,
                                                         &Instance->Protocol, nullptr);
    return Status;
  }
  NET_CALLBACK_LEVEL Level;
  ListInsertTail(&Service->Instances, &Instance->Link);
  Undo.Dismiss();
  return EFI_SUCCESS;
}

EFI_STATUS InstanceDestroy(MTFTP_INSTANCE* Instance) {
  if (Instance->Destroying) return EFI_SUCCESS;
  MTFTP_SERVICE* Service = Instance->Service;
  // A blocking call in progress holds the record on its stack frame's behalf.
  if (Instance->Active && !Instance->Transfer.Token->Event) return EFI_ACCESS_DENIED;
  Instance->Destroying = true;
  LibBootServices->CloseProtocol(Instance->UdpChild, &EFI_UDP4_PROTOCOL_GUID, DriverHandle(), Instance->Handle);
  const EFI_STATUS Status = LibBootServices->UninstallMultipleProtocolInterfaces(
      Instance->Handle, &EFI_MTFTP4_PROTOCOL_GUID, &Instance->Protocol, nullptr);
  if (EFI_ERROR(Status)) {
    void* Udp;
    LibBootServices->OpenProtocol(Instance->UdpChild, &EFI_UDP4_PROTOCOL_GUID, &Udp, DriverHandle(), Instance->Handle,
                                  EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Instance->Destroying = false;
    return Status;
  }
  {
    NET_CALLBACK_LEVEL Level;
    if (Instance->Active) TransferFinish(Instance, EFI_ABORTED);
    ListRemove(&Instance->Link);
  }
  LibBootServices->CloseProtocol(Instance->UdpChild, &EFI_UDP4_PROTOCOL_GUID, DriverHandle(), Service->Controller);
  UdpChildDestroy(Service, &Instance->UdpChild);
  DpcRunQueued();
  InstanceFree(Instance);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MtftpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle) {
  return NetDestroyChild(ServiceOf(This), ChildHandle, InstanceDestroy);
}

// ---- Binding -----------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI MtftpSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  return NetSupportedOver(Controller, This->DriverBindingHandle, EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID,
                          EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID);
}

void ServiceRelease(MTFTP_SERVICE* Service) {
  if (Service->Udp) {
    LibBootServices->CloseProtocol(Service->UdpChild, &EFI_UDP4_PROTOCOL_GUID, DriverHandle(), Service->Controller);
    Service->Udp = nullptr;
  }
  UdpChildDestroy(Service, &Service->UdpChild);
  Service->Signature = 0;
  PoolFree(Service);
}

EFI_STATUS EFIAPI MtftpStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  auto* Service = static_cast<MTFTP_SERVICE*>(PoolAllocZeroed(sizeof(MTFTP_SERVICE)));
  if (!Service) return EFI_OUT_OF_RESOURCES;
  Service->Signature = MTFTP_SERVICE_SIGNATURE;
  Service->Controller = Controller;
  Service->Binding = {MtftpCreateChild, MtftpDestroyChild};
  ListInit(&Service->Instances);
  Defer Undo([&] { ServiceRelease(Service); });
  TRY(UdpChildCreate(Service, &Service->UdpChild));
  TRY(LibBootServices->OpenProtocol(Service->UdpChild, &EFI_UDP4_PROTOCOL_GUID, reinterpret_cast<void**>(&Service->Udp),
                                    DriverHandle(), Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(
      &Service->Controller, &EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID, &Service->Binding, nullptr));
  Undo.Dismiss();
  ++Driver.Started;
  return EFI_SUCCESS;
}

// Stop comes for the card, or for one of the UDP children when the UDP driver destroys it beneath us.
EFI_STATUS EFIAPI MtftpStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                            EFI_HANDLE* ChildHandleBuffer) {
  EFI_HANDLE Card =
      NetCardOf(Controller, EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID, DriverHandle(), EFI_UDP4_PROTOCOL_GUID);
  // A lower child whose opens were closed already while its own children went holds nothing of ours.
  if (!Card) return EFI_SUCCESS;
  EFI_SERVICE_BINDING_PROTOCOL* Binding;
  TRY(LibBootServices->OpenProtocol(Card, &EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID, reinterpret_cast<void**>(&Binding),
                                    This->DriverBindingHandle, Card, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  MTFTP_SERVICE* Service = ServiceOf(Binding);
  if (!Service) return EFI_DEVICE_ERROR;
  TRY(NetDestroyNamedChildren<MTFTP_INSTANCE>(&Service->Instances, NumberOfChildren, ChildHandleBuffer,
                                              InstanceDestroy));
  if (NumberOfChildren) return EFI_SUCCESS;
  TRY(LibBootServices->UninstallMultipleProtocolInterfaces(Card, &EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID,
                                                           &Service->Binding, nullptr));
  ServiceRelease(Service);
  --Driver.Started;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS Mtftp4DriverInstall(EFI_HANDLE ImageHandle) { return NetDriverInstall(ImageHandle, &Driver); }
EFI_STATUS Mtftp4DriverUninstall() { return NetDriverUninstall(&Driver); }
