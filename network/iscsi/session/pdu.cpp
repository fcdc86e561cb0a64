// The PDU machinery that the login and the SCSI commands share: receiving one PDU (Data-In payloads straight into
// the caller's buffer), key=value texts in and out, sequence numbers and the command window.
#include "foundation/byte_reader.h"
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "libraries/base-additions/ascii_strings.h"
#include "network/iscsi/session/iscsi_session.h"
#include "network/iscsi/session/pdu_fields.h"

namespace {

// Where the bytes of a PDU come from: the connection's socket, or bytes already in memory.
struct PDU_SOURCE {
  ISCSI_TCP_IO* TcpIo;
  EFI_EVENT TimeoutEvent;
  ByteReader* Bytes;
};

EFI_STATUS Fill(PDU_SOURCE& Source, NET_PACKET_BUFFER* Packet) {
  if (!Source.Bytes) return IscsiTcpReceive(Source.TcpIo, Packet, FALSE, Source.TimeoutEvent);
  for (UINT32 Index = 0; Index < Packet->SegmentCount; ++Index) {
    NET_PACKET_SEGMENT& Segment = Packet->Segments[Index];
    const auto Taken = Source.Bytes->TakeBytes(Segment.Size);
    if (Source.Bytes->Overran()) return EFI_END_OF_FILE;
    if (Segment.Size) MemCopy(Segment.Head, Taken.data(), Segment.Size);
  }
  return EFI_SUCCESS;
}

// A packet buffer whose one segment holds Length bytes still to be filled.
NET_PACKET_BUFFER* NewFilledBuffer(UINT32 Length) {
  NET_PACKET_BUFFER* Buffer = NetBufCreate(Length);
  if (Buffer && Length && !NetBufExtend(Buffer, Length, FALSE)) {
    NetBufRelease(Buffer);
    return nullptr;
  }
  return Buffer;
}

BOOLEAN OpcodeHasOwnBuffer(UINT8 Opcode) {
  switch (Opcode) {
    case ISCSI_OP_NOP_IN:
    case ISCSI_OP_SCSI_RESPONSE:
    case ISCSI_OP_LOGIN_RESPONSE:
    case ISCSI_OP_TEXT_RESPONSE:
    case ISCSI_OP_ASYNC_MESSAGE:
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x3F: return TRUE;
    default: return FALSE;
  }
}

// Receives the data segment of a PDU whose header is in Header: a Data-In payload lands in the caller's buffer
// at its offset, anything else in a buffer of its own. Padding and digest go to Scratch. Appends to Pieces.
EFI_STATUS ReadDataSegment(PDU_SOURCE& Source, const UINT8* Header, ISCSI_DATA_IN_CONTEXT* DataIn, BOOLEAN DataDigest,
                           UINT8* Scratch, LIST_LINK* Pieces) {
  const UINT32 Length = IscsiPduDataSegmentLength(Header);
  const UINT32 Padding = (0u - Length) % 4;
  const UINT32 Trailer = Padding + (DataDigest ? 4 : 0);
  const UINT8 Opcode = IscsiPduOpcode(Header);
  NET_PACKET_BUFFER* Data = nullptr;
  if (Opcode == ISCSI_OP_SCSI_DATA_IN) {
    // Both fields come from the target: compared in 64 bits, they cannot wrap past the buffer's end.
    const UINT64 Offset = IscsiPduRead32(Header, 40);
    if (!DataIn || Offset + Length > DataIn->Length) return EFI_PROTOCOL_ERROR;
    NET_PACKET_FRAGMENT Blocks[2] = {{Length, DataIn->Data + Offset}, {Trailer, Scratch}};
    Data = NetBufWrapBlocks(Blocks, Trailer ? 2 : 1, 0, 0, IscsiNoOpFree, nullptr);
  } else if (OpcodeHasOwnBuffer(Opcode)) {
    if (Length > ISCSI_MAX_RECV_DATA_SEGMENT) return EFI_PROTOCOL_ERROR;
    Data = NewFilledBuffer(Length + Trailer);
  } else {
    return EFI_PROTOCOL_ERROR;
  }
  if (!Data) return EFI_OUT_OF_RESOURCES;
  ListInsertTail(Pieces, &Data->Link);
  TRY(Fill(Source, Data));
  NetBufCut(Data, Trailer, FALSE);
  return EFI_SUCCESS;
}

// One PDU from Source as one packet buffer that owns its pieces.
EFI_STATUS ReadPdu(PDU_SOURCE& Source, NET_PACKET_BUFFER** Pdu, ISCSI_DATA_IN_CONTEXT* DataIn, BOOLEAN HeaderDigest,
                   BOOLEAN DataDigest) {
  PoolPtr<LIST_LINK> Pieces(static_cast<LIST_LINK*>(PoolAlloc(sizeof(LIST_LINK))));
  if (!Pieces) return EFI_OUT_OF_RESOURCES;
  ListInit(Pieces.Get());
  Defer ReleasePieces([&] {
    if (Pieces) NetBufReleaseList(Pieces.Get());
  });

  NET_PACKET_BUFFER* Header = NewFilledBuffer(ISCSI_BHS_SIZE + (HeaderDigest ? 4 : 0));
  if (!Header) return EFI_OUT_OF_RESOURCES;
  ListInsertTail(Pieces.Get(), &Header->Link);
  TRY(Fill(Source, Header));
  if (HeaderDigest) NetBufCut(Header, 4, FALSE);
  UINT8* Bytes = Header->Segments[0].Head;

  UINT8 Scratch[8];
  if (IscsiPduDataSegmentLength(Bytes) != 0)
    TRY(ReadDataSegment(Source, Bytes, DataIn, DataDigest, Scratch, Pieces.Get()));

  // The scratch area holds only padding and digest, which have been cut: nothing points into it any more.
  NET_PACKET_BUFFER* Whole = NetBufGather(Pieces.Get(), 0, 0, IscsiPduListFree, Pieces.Get());
  if (!Whole) return EFI_OUT_OF_RESOURCES;
  Pieces.Release();
  *Pdu = Whole;
  return EFI_SUCCESS;
}

}  // namespace

void IscsiNoOpFree(void* Argument) {}

EFI_STATUS IscsiPduReceive(ISCSI_TCP_CONNECTION* Connection, NET_PACKET_BUFFER** Pdu, ISCSI_DATA_IN_CONTEXT* DataIn,
                           BOOLEAN HeaderDigest, BOOLEAN DataDigest, EFI_EVENT TimeoutEvent) {
  PDU_SOURCE Source{.TcpIo = &Connection->TcpIo, .TimeoutEvent = TimeoutEvent, .Bytes = nullptr};
  return ReadPdu(Source, Pdu, DataIn, HeaderDigest, DataDigest);
}

EFI_STATUS IscsiPduHandleBytes(ISCSI_TCP_CONNECTION* Connection, ISCSI_TASK* Task,
                               EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request, const UINT8* Lun,
                               const UINT8* Bytes, UINT32 Length) {
  ByteReader Reader(Bytes, Length);
  PDU_SOURCE Source{.TcpIo = nullptr, .TimeoutEvent = nullptr, .Bytes = &Reader};
  ISCSI_DATA_IN_CONTEXT DataIn{};
  if (Request) DataIn = {static_cast<UINT8*>(Request->InDataBuffer), Request->InTransferLength};
  NET_PACKET_BUFFER* Pdu = nullptr;
  TRY(ReadPdu(Source, &Pdu, Request ? &DataIn : nullptr, FALSE, FALSE));
  Defer Release([&] { NetBufRelease(Pdu); });
  if (Connection->CurrentStage != ISCSI_FULL_FEATURE) return IscsiLoginHandleResponse(Connection, Pdu);
  if (!Task || !Request) return EFI_PROTOCOL_ERROR;
  return IscsiTaskDispatchPdu(Pdu, Task, Lun, Request);
}

BOOLEAN IscsiPduCopyHeader(const NET_PACKET_BUFFER* Pdu, UINT8* Header) {
  return NetBufCopyOut(Pdu, 0, ISCSI_BHS_SIZE, Header) == ISCSI_BHS_SIZE;
}

EFI_STATUS IscsiPduAddKey(NET_PACKET_BUFFER* Pdu, const CHAR8* Key, const CHAR8* Value) {
  UINT8* Header = NetBufByteAt(Pdu, 0, nullptr);
  if (!Header || Pdu->TotalSize < ISCSI_BHS_SIZE) return EFI_PROTOCOL_ERROR;
  const UINT32 KeyLength = UINT32(AsciiStrLength(Key));
  const UINT32 ValueLength = UINT32(AsciiStrLength(Value));
  const UINT32 Added = KeyLength + ValueLength + 2;
  auto* Text = reinterpret_cast<CHAR8*>(NetBufExtend(Pdu, Added, FALSE));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  MemCopy(Text, Key, KeyLength);
  Text[KeyLength] = '=';
  MemCopy(Text + KeyLength + 1, Value, ValueLength);
  Text[Added - 1] = 0;
  IscsiPduWrite24(Header, 5, IscsiPduDataSegmentLength(Header) + Added);
  return EFI_SUCCESS;
}

EFI_STATUS IscsiPduPadData(NET_PACKET_BUFFER* Pdu, UINT32 Length) {
  const UINT32 Padding = (0u - Length) % 4;
  if (Padding == 0) return EFI_SUCCESS;
  UINT8* Pad = NetBufExtend(Pdu, Padding, FALSE);
  if (!Pad) return EFI_OUT_OF_RESOURCES;
  MemZero(Pad, Padding);
  return EFI_SUCCESS;
}

LIST_LINK* IscsiKeyListParse(CHAR8* Text, UINT32 Length) {
  auto* List = static_cast<LIST_LINK*>(PoolAlloc(sizeof(LIST_LINK)));
  if (!List) return nullptr;
  ListInit(List);
  UINT32 Position = 0;
  while (Position < Length) {
    UINT32 Equals = Position;
    while (Equals < Length && Text[Equals] != '=') ++Equals;
    UINT32 End = Equals + 1;
    while (End < Length && Text[End] != 0) ++End;
    auto* Pair =
        Equals < Length && End < Length ? static_cast<ISCSI_TEXT_PAIR*>(PoolAlloc(sizeof(ISCSI_TEXT_PAIR))) : nullptr;
    if (!Pair) {
      IscsiKeyListFree(List);
      return nullptr;
    }
    Text[Equals] = 0;
    Pair->Key = Text + Position;
    Pair->Value = Text + Equals + 1;
    ListInsertTail(List, &Pair->Link);
    Position = End + 1;
  }
  return List;
}

CHAR8* IscsiKeyListTake(LIST_LINK* List, const CHAR8* Key) {
  for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry); Entry = ListNext(List, Entry)) {
    auto* Pair = BASE_CR(Entry, ISCSI_TEXT_PAIR, Link);
    if (AsciiStrCompare(Pair->Key, Key) != 0) continue;
    CHAR8* Value = Pair->Value;
    ListRemove(Entry);
    PoolFree(Pair);
    return Value;
  }
  return nullptr;
}

void IscsiKeyListFree(LIST_LINK* List) {
  while (!ListIsEmpty(List)) {
    LIST_LINK* Entry = ListFirst(List);
    ListRemove(Entry);
    PoolFree(BASE_CR(Entry, ISCSI_TEXT_PAIR, Link));
  }
  PoolFree(List);
}

EFI_STATUS IscsiCheckSequence(UINT32* ExpectedSn, UINT32 ReceivedSn) {
  if (ReceivedSn == *ExpectedSn) {
    ++*ExpectedSn;
    return EFI_SUCCESS;
  }
  return IscsiSerialBefore(ReceivedSn, *ExpectedSn) ? EFI_NOT_READY : EFI_PROTOCOL_ERROR;
}

void IscsiUpdateCommandWindow(ISCSI_SESSION_STATE* Session, UINT32 MaxCmdSn, UINT32 ExpCmdSn) {
  if (IscsiSerialBefore(MaxCmdSn, ExpCmdSn - 1)) return;
  if (IscsiSerialBefore(Session->MaxCmdSn, MaxCmdSn)) Session->MaxCmdSn = MaxCmdSn;
  if (IscsiSerialBefore(Session->ExpCmdSn, ExpCmdSn)) Session->ExpCmdSn = ExpCmdSn;
}
