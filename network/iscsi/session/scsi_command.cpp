// SCSI commands of the full-feature phase: one task per request, its command PDU with immediate data, Data-Out
// for unsolicited data and for R2Ts, and the PDUs of the target up to the task's status. Data is never copied:
// outgoing PDUs wrap the caller's output buffer, and Data-In lands straight in its input buffer.
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "network/iscsi/session/iscsi_session.h"
#include "network/iscsi/session/pdu_fields.h"

namespace {

constexpr UINT32 BIDIRECTIONAL_AHS_SIZE = 8;
constexpr UINT8 AHS_EXTENDED_CDB = 1;
constexpr UINT8 AHS_BIDIRECTIONAL_READ_LENGTH = 2;
constexpr UINT32 CDB_IN_HEADER = 16;

// The padding of outgoing data segments: only ever read.
UINT8 ZeroPadding[4];

UINT32 ExtendedCdbAhsSize(UINT8 CdbLength) {
  return CdbLength > CDB_IN_HEADER ? 4 + ((UINT32(CdbLength) - 13) & ~3u) : 0;
}

// Header and data as one PDU; Header is released either way.
NET_PACKET_BUFFER* JoinData(NET_PACKET_BUFFER* Header, UINT8* Data, UINT32 Length) {
  if (Length == 0) return Header;
  NET_PACKET_BUFFER* Segment = IscsiDataSegmentWrap(Data, Length);
  if (!Segment) {
    NetBufRelease(Header);
    return nullptr;
  }
  LIST_LINK* List = static_cast<LIST_LINK*>(PoolAlloc(sizeof(LIST_LINK)));
  if (!List) {
    NetBufRelease(Segment);
    NetBufRelease(Header);
    return nullptr;
  }
  ListInit(List);
  ListInsertTail(List, &Header->Link);
  ListInsertTail(List, &Segment->Link);
  NET_PACKET_BUFFER* Whole = NetBufGather(List, 0, 0, IscsiPduListFree, List);
  if (!Whole) IscsiPduListFree(List);
  return Whole;
}

// A residual applied to a transfer length. FALSE when the target's count would carry the length past the
// buffer's start or past 32 bits.
BOOLEAN ApplyResidual(UINT32* Length, UINT32 Residual, BOOLEAN Overflow) {
  if (Overflow) {
    if (UINT64(*Length) + Residual > 0xFFFFFFFFu) return FALSE;
    *Length += Residual;
    return TRUE;
  }
  if (Residual > *Length) return FALSE;
  *Length -= Residual;
  return TRUE;
}

EFI_STATUS TakeResiduals(const UINT8* Header, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request) {
  const UINT8 Flags = Header[1];
  EFI_STATUS Result = EFI_SUCCESS;
  const BOOLEAN BidiOverflow = (Flags & ISCSI_RSP_BIDI_OVERFLOW) != 0;
  const BOOLEAN BidiUnderflow = (Flags & ISCSI_RSP_BIDI_UNDERFLOW) != 0;
  const BOOLEAN Overflow = (Flags & ISCSI_RSP_OVERFLOW) != 0;
  const BOOLEAN Underflow = (Flags & ISCSI_RSP_UNDERFLOW) != 0;
  if ((BidiOverflow && BidiUnderflow) || (Overflow && Underflow)) return EFI_PROTOCOL_ERROR;
  if (BidiOverflow || BidiUnderflow) {
    if (!ApplyResidual(&Request->InTransferLength, IscsiPduRead32(Header, 40), BidiOverflow)) {
      return EFI_PROTOCOL_ERROR;
    }
    if (BidiOverflow) Result = EFI_BAD_BUFFER_SIZE;
  }
  if (Overflow || Underflow) {
    UINT32* Length = Request->DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_READ ? &Request->InTransferLength
                                                                                : &Request->OutTransferLength;
    if (!ApplyResidual(Length, IscsiPduRead32(Header, 44), Overflow)) return EFI_PROTOCOL_ERROR;
    if (Overflow) Result = EFI_BAD_BUFFER_SIZE;
  }
  return Result;
}

void TakeSense(NET_PACKET_BUFFER* Pdu, UINT32 DataLength, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request) {
  UINT8 Prefix[2];
  // Below two bytes the segment holds no sense length, and so no sense.
  if (DataLength < 2 || NetBufCopyOut(Pdu, ISCSI_BHS_SIZE, 2, Prefix) != 2) {
    Request->SenseDataLength = 0;
    return;
  }
  UINT32 Length = UINT32(Prefix[0] << 8 | Prefix[1]);
  if (Length > Request->SenseDataLength) Length = Request->SenseDataLength;
  if (Length > DataLength - 2) Length = DataLength - 2;
  if (!Request->SenseData) Length = 0;
  Request->SenseDataLength = UINT8(Length);
  if (Length) NetBufCopyOut(Pdu, ISCSI_BHS_SIZE + 2, Length, static_cast<UINT8*>(Request->SenseData));
}

}  // namespace

void IscsiPduListFree(void* Argument) {
  auto* List = static_cast<LIST_LINK*>(Argument);
  NetBufReleaseList(List);
  PoolFree(List);
}

EFI_STATUS IscsiTaskCreate(ISCSI_TCP_CONNECTION* Connection, ISCSI_TASK** Task) {
  ISCSI_SESSION_STATE* Session = Connection->Session;
  if (IscsiSerialBefore(Session->MaxCmdSn, Session->CmdSn)) return EFI_NOT_READY;
  auto* NewTask = static_cast<ISCSI_TASK*>(PoolAllocZeroed(sizeof(ISCSI_TASK)));
  if (!NewTask) return EFI_OUT_OF_RESOURCES;
  NewTask->InitiatorTaskTag = Session->InitiatorTaskTag++;
  NewTask->CmdSn = Session->CmdSn++;
  NewTask->Connection = Connection;
  ListInsertTail(&Session->Tasks, &NewTask->Link);
  *Task = NewTask;
  return EFI_SUCCESS;
}

void IscsiTaskFree(ISCSI_TASK* Task) {
  ListRemove(&Task->Link);
  PoolFree(Task);
}

NET_PACKET_BUFFER* IscsiDataSegmentWrap(UINT8* Data, UINT32 Length) {
  const UINT32 Padding = (0u - Length) % 4;
  NET_PACKET_FRAGMENT Blocks[2] = {{Length, Data}, {Padding, ZeroPadding}};
  return NetBufWrapBlocks(Blocks, Padding ? 2 : 1, 0, 0, IscsiNoOpFree, nullptr);
}

NET_PACKET_BUFFER* IscsiPduBuildScsiCommand(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request, const UINT8* Lun,
                                            ISCSI_TASK* Task) {
  ISCSI_TCP_CONNECTION* Connection = Task->Connection;
  ISCSI_SESSION_STATE* Session = Connection->Session;
  const BOOLEAN Bidirectional = Request->DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL;
  const UINT32 ExtendedCdb = ExtendedCdbAhsSize(Request->CdbLength);
  const UINT32 AhsSize = (Bidirectional ? BIDIRECTIONAL_AHS_SIZE : 0) + ExtendedCdb;
  NET_PACKET_BUFFER* Header = NetBufCreate(ISCSI_BHS_SIZE + AhsSize);
  if (!Header) return nullptr;
  UINT8* Bytes = NetBufExtend(Header, ISCSI_BHS_SIZE + AhsSize, FALSE);
  MemZero(Bytes, ISCSI_BHS_SIZE + AhsSize);

  const auto* Cdb = static_cast<const UINT8*>(Request->Cdb);
  Bytes[0] = ISCSI_OP_SCSI_COMMAND;
  UINT8 Flags = ISCSI_TASK_ATTR_SIMPLE;
  if (Request->DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_READ || Bidirectional) Flags |= ISCSI_CMD_READ;
  if (Request->DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_WRITE || Bidirectional) Flags |= ISCSI_CMD_WRITE;
  Bytes[4] = UINT8(AhsSize / 4);
  MemCopy(Bytes + 8, Lun, 8);
  IscsiPduWrite32(Bytes, 16, Task->InitiatorTaskTag);
  IscsiPduWrite32(Bytes, 20,
                  Request->DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_READ ? Request->InTransferLength
                                                                             : Request->OutTransferLength);
  IscsiPduWrite32(Bytes, 24, Task->CmdSn);
  IscsiPduWrite32(Bytes, 28, Connection->ExpStatSn);
  MemCopy(Bytes + 32, Cdb, Request->CdbLength < CDB_IN_HEADER ? Request->CdbLength : CDB_IN_HEADER);

  UINT8* Ahs = Bytes + ISCSI_BHS_SIZE;
  if (Bidirectional) {
    IscsiPduWrite16(Ahs, 0, 5);
    Ahs[2] = AHS_BIDIRECTIONAL_READ_LENGTH;
    IscsiPduWrite32(Ahs, 4, Request->InTransferLength);
    Ahs += BIDIRECTIONAL_AHS_SIZE;
  }
  if (ExtendedCdb) {
    IscsiPduWrite16(Ahs, 0, UINT16(Request->CdbLength - 15));
    Ahs[2] = AHS_EXTENDED_CDB;
    MemCopy(Ahs + 4, Cdb + CDB_IN_HEADER, Request->CdbLength - CDB_IN_HEADER);
  }

  UINT32 Immediate = 0;
  if (Session->ImmediateData && Request->OutTransferLength != 0) {
    Immediate = Request->OutTransferLength;
    if (Immediate > Session->FirstBurstLength) Immediate = Session->FirstBurstLength;
    if (Immediate > Connection->MaxRecvDataSegmentLength) Immediate = Connection->MaxRecvDataSegmentLength;
  }
  IscsiPduWrite24(Bytes, 5, Immediate);
  if (Session->InitialR2T || Immediate == Session->FirstBurstLength || Immediate == Request->OutTransferLength) {
    Flags |= ISCSI_FLAG_FINAL;
  }
  Bytes[1] = Flags;
  return JoinData(Header, static_cast<UINT8*>(Request->OutDataBuffer), Immediate);
}

NET_PACKET_BUFFER* IscsiPduBuildDataOut(UINT8* Data, UINT32 Length, UINT32 DataSn, ISCSI_TASK* Task, const UINT8* Lun) {
  NET_PACKET_BUFFER* Header = NetBufCreate(ISCSI_BHS_SIZE);
  if (!Header) return nullptr;
  UINT8* Bytes = NetBufExtend(Header, ISCSI_BHS_SIZE, FALSE);
  MemZero(Bytes, ISCSI_BHS_SIZE);
  const UINT32 TransferTag = Task->Transfer.TargetTransferTag;
  Bytes[0] = ISCSI_OP_SCSI_DATA_OUT;
  IscsiPduWrite24(Bytes, 5, Length);
  if (TransferTag != ISCSI_RESERVED_TAG) MemCopy(Bytes + 8, Lun, 8);
  IscsiPduWrite32(Bytes, 16, Task->InitiatorTaskTag);
  IscsiPduWrite32(Bytes, 20, TransferTag);
  IscsiPduWrite32(Bytes, 28, Task->Connection->ExpStatSn);
  IscsiPduWrite32(Bytes, 36, DataSn);
  IscsiPduWrite32(Bytes, 40, Task->Transfer.Offset);
  return JoinData(Header, Data, Length);
}

EFI_STATUS IscsiPduBuildDataOutList(UINT8* Data, ISCSI_TASK* Task, const UINT8* Lun, LIST_LINK* List) {
  ListInit(List);
  ISCSI_XFER_CONTEXT& Transfer = Task->Transfer;
  const UINT32 Largest = Task->Connection->MaxRecvDataSegmentLength;
  if (Largest == 0) return EFI_PROTOCOL_ERROR;
  NET_PACKET_BUFFER* Last = nullptr;
  for (UINT32 DataSn = 0; Transfer.DesiredLength != 0; ++DataSn) {
    const UINT32 Length = Transfer.DesiredLength < Largest ? Transfer.DesiredLength : Largest;
    Last = IscsiPduBuildDataOut(Data, Length, DataSn, Task, Lun);
    if (!Last) {
      NetBufReleaseList(List);
      return EFI_OUT_OF_RESOURCES;
    }
    ListInsertTail(List, &Last->Link);
    Transfer.Offset += Length;
    Data += Length;
    Transfer.DesiredLength -= Length;
  }
  if (Last) NetBufByteAt(Last, 1, nullptr)[0] |= ISCSI_FLAG_FINAL;
  return EFI_SUCCESS;
}

EFI_STATUS IscsiSendDataOutList(UINT8* Data, const UINT8* Lun, ISCSI_TASK* Task) {
  LIST_LINK List;
  TRY(IscsiPduBuildDataOutList(Data, Task, Lun, &List));
  EFI_STATUS Status = EFI_SUCCESS;
  for (LIST_LINK* Entry = ListFirst(&List); !ListIsHead(&List, Entry) && !EFI_ERROR(Status);
       Entry = ListNext(&List, Entry)) {
    Status = IscsiTcpSend(&Task->Connection->TcpIo, NET_PACKET_FROM_LINK(Entry));
  }
  NetBufReleaseList(&List);
  return Status;
}

EFI_STATUS IscsiHandleDataIn(NET_PACKET_BUFFER* Pdu, ISCSI_TASK* Task,
                             EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request) {
  UINT8 Header[ISCSI_BHS_SIZE];
  if (!IscsiPduCopyHeader(Pdu, Header)) return EFI_PROTOCOL_ERROR;
  ISCSI_TCP_CONNECTION* Connection = Task->Connection;
  TRY(IscsiCheckSequence(&Task->ExpectedDataSn, IscsiPduRead32(Header, 36)));
  if (IscsiPduRead32(Header, 16) != Task->InitiatorTaskTag) return EFI_PROTOCOL_ERROR;
  IscsiUpdateCommandWindow(Connection->Session, IscsiPduRead32(Header, 32), IscsiPduRead32(Header, 28));

  const UINT8 Flags = Header[1];
  if (!(Flags & ISCSI_DATA_IN_STATUS)) return EFI_SUCCESS;
  if (!(Flags & ISCSI_FLAG_FINAL)) return EFI_PROTOCOL_ERROR;
  Task->StatusTransferred = TRUE;
  const BOOLEAN Overflow = (Flags & ISCSI_DATA_IN_OVERFLOW) != 0;
  const BOOLEAN Underflow = (Flags & ISCSI_DATA_IN_UNDERFLOW) != 0;
  if (Overflow && Underflow) return EFI_PROTOCOL_ERROR;
  TRY(IscsiCheckSequence(&Connection->ExpStatSn, IscsiPduRead32(Header, 24)));
  Request->HostAdapterStatus = EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK;
  Request->TargetStatus = Header[3];
  if (!Overflow && !Underflow) return EFI_SUCCESS;
  if (!ApplyResidual(&Request->InTransferLength, IscsiPduRead32(Header, 44), Overflow)) return EFI_PROTOCOL_ERROR;
  return Overflow ? EFI_BAD_BUFFER_SIZE : EFI_SUCCESS;
}

EFI_STATUS IscsiHandleR2t(NET_PACKET_BUFFER* Pdu, ISCSI_TASK* Task, const UINT8* Lun,
                          EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request) {
  UINT8 Header[ISCSI_BHS_SIZE];
  if (!IscsiPduCopyHeader(Pdu, Header)) return EFI_PROTOCOL_ERROR;
  ISCSI_TCP_CONNECTION* Connection = Task->Connection;
  if (IscsiPduRead32(Header, 16) != Task->InitiatorTaskTag) return EFI_PROTOCOL_ERROR;
  if (IscsiPduRead32(Header, 24) != Connection->ExpStatSn) return EFI_PROTOCOL_ERROR;
  TRY(IscsiCheckSequence(&Task->ExpectedDataSn, IscsiPduRead32(Header, 36)));
  ISCSI_XFER_CONTEXT& Transfer = Task->Transfer;
  Transfer.TargetTransferTag = IscsiPduRead32(Header, 20);
  Transfer.Offset = IscsiPduRead32(Header, 40);
  Transfer.DesiredLength = IscsiPduRead32(Header, 44);
  // Both come from the target: compared in 64 bits, they cannot wrap into memory beyond the output buffer.
  if (Transfer.DesiredLength == 0 || UINT64(Transfer.Offset) + Transfer.DesiredLength > Request->OutTransferLength ||
      Transfer.DesiredLength > Connection->Session->MaxBurstLength) {
    return EFI_PROTOCOL_ERROR;
  }
  return IscsiSendDataOutList(static_cast<UINT8*>(Request->OutDataBuffer) + Transfer.Offset, Lun, Task);
}

EFI_STATUS IscsiHandleScsiResponse(NET_PACKET_BUFFER* Pdu, ISCSI_TASK* Task,
                                   EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request) {
  UINT8 Header[ISCSI_BHS_SIZE];
  if (!IscsiPduCopyHeader(Pdu, Header)) return EFI_PROTOCOL_ERROR;
  ISCSI_TCP_CONNECTION* Connection = Task->Connection;
  if (IscsiPduRead32(Header, 16) != Task->InitiatorTaskTag) return EFI_PROTOCOL_ERROR;
  TRY(IscsiCheckSequence(&Connection->ExpStatSn, IscsiPduRead32(Header, 24)));
  IscsiUpdateCommandWindow(Connection->Session, IscsiPduRead32(Header, 32), IscsiPduRead32(Header, 28));

  Task->StatusTransferred = TRUE;
  Request->HostAdapterStatus = Header[2];
  if (Header[2] != 0) return EFI_SUCCESS;
  Request->TargetStatus = Header[3];
  const EFI_STATUS Result = TakeResiduals(Header, Request);
  if (Result == EFI_PROTOCOL_ERROR) return Result;
  const UINT32 DataLength = IscsiPduDataSegmentLength(Header);
  if (Pdu->TotalSize - ISCSI_BHS_SIZE < DataLength) return EFI_PROTOCOL_ERROR;
  TakeSense(Pdu, DataLength, Request);
  return Result;
}

EFI_STATUS IscsiHandleNopIn(NET_PACKET_BUFFER* Pdu, ISCSI_TASK* Task) {
  UINT8 Header[ISCSI_BHS_SIZE];
  if (!IscsiPduCopyHeader(Pdu, Header)) return EFI_PROTOCOL_ERROR;
  ISCSI_TCP_CONNECTION* Connection = Task->Connection;
  const UINT32 StatSn = IscsiPduRead32(Header, 24);
  if (IscsiPduRead32(Header, 16) == ISCSI_RESERVED_TAG) {
    if (StatSn != Connection->ExpStatSn) return EFI_PROTOCOL_ERROR;
  } else {
    TRY(IscsiCheckSequence(&Connection->ExpStatSn, StatSn));
  }
  IscsiUpdateCommandWindow(Connection->Session, IscsiPduRead32(Header, 32), IscsiPduRead32(Header, 28));
  return EFI_SUCCESS;
}

EFI_STATUS IscsiTaskDispatchPdu(NET_PACKET_BUFFER* Pdu, ISCSI_TASK* Task, const UINT8* Lun,
                                EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request) {
  UINT8 Header[ISCSI_BHS_SIZE];
  if (!IscsiPduCopyHeader(Pdu, Header)) return EFI_PROTOCOL_ERROR;
  switch (IscsiPduOpcode(Header)) {
    case ISCSI_OP_SCSI_DATA_IN: return IscsiHandleDataIn(Pdu, Task, Request);
    case ISCSI_OP_R2T: return IscsiHandleR2t(Pdu, Task, Lun, Request);
    case ISCSI_OP_SCSI_RESPONSE: return IscsiHandleScsiResponse(Pdu, Task, Request);
    case ISCSI_OP_NOP_IN: return IscsiHandleNopIn(Pdu, Task);
    case 0x3C:
    case 0x3D:
    case 0x3E: return EFI_SUCCESS;  // vendor-specific
    default: return EFI_PROTOCOL_ERROR;
  }
}

EFI_STATUS IscsiRunScsiCommand(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru, const UINT8* Target, const UINT8* Lun,
                               EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Request) {
  ISCSI_NIC_CONTEXT* Context = ISCSI_NIC_CONTEXT_FROM_PASS_THRU(PassThru);
  ISCSI_SESSION_STATE* Session = &Context->Session;
  if (Session->State != ISCSI_SESSION_LOGGED_IN || ListIsEmpty(&Session->Connections)) return EFI_DEVICE_ERROR;
  ISCSI_TCP_CONNECTION* Connection = ISCSI_CONNECTION_FROM_LINK(ListFirst(&Session->Connections));
  // Each PDU may take twice the request's time; none means no bound.
  const UINT64 Bound = Request->Timeout != 0 ? 2 * Request->Timeout : 0;

  ISCSI_TASK* Task = nullptr;
  TRY(IscsiTaskCreate(Connection, &Task));
  BOOLEAN Armed = FALSE;
  Defer Finish([&] {
    if (Armed) IscsiDisarmTimer(Connection->TimeoutEvent);
    IscsiTaskFree(Task);
  });

  NET_PACKET_BUFFER* Command = IscsiPduBuildScsiCommand(Request, Lun, Task);
  if (!Command) return EFI_OUT_OF_RESOURCES;
  Task->Transfer.Offset = IscsiPduDataSegmentLength(NetBufByteAt(Command, 0, nullptr));
  EFI_STATUS Status = IscsiTcpSend(&Connection->TcpIo, Command);
  NetBufRelease(Command);
  TRY(Status);

  ISCSI_XFER_CONTEXT& Transfer = Task->Transfer;
  if (!Session->InitialR2T && Transfer.Offset < Session->FirstBurstLength &&
      Transfer.Offset < Request->OutTransferLength) {
    Transfer.TargetTransferTag = ISCSI_RESERVED_TAG;
    const UINT32 Remaining = Request->OutTransferLength - Transfer.Offset;
    const UINT32 BurstLeft = Session->FirstBurstLength - Transfer.Offset;
    Transfer.DesiredLength = Remaining < BurstLeft ? Remaining : BurstLeft;
    TRY(IscsiSendDataOutList(static_cast<UINT8*>(Request->OutDataBuffer) + Transfer.Offset, Lun, Task));
  }

  ISCSI_DATA_IN_CONTEXT DataIn{static_cast<UINT8*>(Request->InDataBuffer), Request->InTransferLength};
  Status = EFI_SUCCESS;
  while (!Task->StatusTransferred) {
    if (Bound) {
      TRY(IscsiArmTimer(Connection->TimeoutEvent, Bound));
      Armed = TRUE;
    }
    NET_PACKET_BUFFER* Pdu = nullptr;
    TRY(IscsiPduReceive(Connection, &Pdu, &DataIn, FALSE, FALSE, Bound ? Connection->TimeoutEvent : nullptr));
    Status = IscsiTaskDispatchPdu(Pdu, Task, Lun, Request);
    NetBufRelease(Pdu);
    // A residual overflow comes with the status, and ends the command like any failure.
    if (EFI_ERROR(Status)) return Status;
  }
  return Status;
}
