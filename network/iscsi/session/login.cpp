// The session and its one connection: records, the login that carries the connection from the security stage to
// the full-feature phase, redirection, tear-down and reinstatement.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "network/iscsi/session/iscsi_session.h"
#include "network/iscsi/session/pdu_fields.h"

namespace {

// A login is a handful of exchanges; a target that keeps one going, or that keeps sending text, is refused.
constexpr UINTN LOGIN_EXCHANGES_MAX = 256;
constexpr UINT32 LOGIN_COLLECTED_TEXT_MAX = 65536;

ISCSI_NIC_CONTEXT* ContextOf(ISCSI_SESSION_STATE* Session) { return ISCSI_NIC_CONTEXT_FROM_SESSION(Session); }

void Forget(ISCSI_TCP_CONNECTION* Connection) {
  IscsiConnectionAbortTcp(Connection);
  IscsiSessionDropConnection(Connection);
  IscsiConnectionDestroy(Connection);
}

// Checks the response's sequence fields and takes its command window.
EFI_STATUS TakeSequence(ISCSI_TCP_CONNECTION* Connection, const UINT8* Header) {
  ISCSI_SESSION_STATE* Session = Connection->Session;
  const UINT32 StatSn = IscsiPduRead32(Header, 24);
  const UINT32 ExpCmdSn = IscsiPduRead32(Header, 28);
  const UINT32 MaxCmdSn = IscsiPduRead32(Header, 32);
  if (Connection->CurrentStage == ISCSI_SECURITY_NEGOTIATION && Connection->ChapStep == ISCSI_CHAP_INITIAL) {
    if (Session->State == ISCSI_SESSION_FREE && Session->CmdSn != ExpCmdSn) return EFI_PROTOCOL_ERROR;
    Connection->ExpStatSn = StatSn + 1;
    Session->MaxCmdSn = MaxCmdSn;
    Session->ExpCmdSn = ExpCmdSn;
    return EFI_SUCCESS;
  }
  TRY(IscsiCheckSequence(&Connection->ExpStatSn, StatSn));
  IscsiUpdateCommandWindow(Session, MaxCmdSn, ExpCmdSn);
  return EFI_SUCCESS;
}

EFI_STATUS CheckFlags(ISCSI_TCP_CONNECTION* Connection, const UINT8* Header) {
  const UINT8 Flags = Header[1];
  const BOOLEAN Transit = (Flags & ISCSI_LOGIN_TRANSIT) != 0;
  const BOOLEAN Continue = (Flags & ISCSI_LOGIN_CONTINUE) != 0;
  const UINT8 CurrentStage = (Flags >> 2) & 3;
  const UINT8 NextStage = Flags & 3;
  ISCSI_SESSION_STATE* Session = Connection->Session;
  if (Transit && Continue) return EFI_PROTOCOL_ERROR;
  if (CurrentStage != Connection->CurrentStage) return EFI_PROTOCOL_ERROR;
  if (Transit && !Connection->TransitInitiated) return EFI_PROTOCOL_ERROR;
  if (Transit && NextStage != Connection->NextStage) return EFI_PROTOCOL_ERROR;
  if (MemCompare(Header + 8, Session->Isid, sizeof(Session->Isid)) != 0) return EFI_PROTOCOL_ERROR;
  if (IscsiPduRead32(Header, 16) != Session->InitiatorTaskTag) return EFI_PROTOCOL_ERROR;
  return EFI_SUCCESS;
}

EFI_STATUS Redirect(ISCSI_SESSION_STATE* Session, NET_PACKET_BUFFER* Pdu, UINT32 Length) {
  if (Length == 0 || Length > ISCSI_MAX_RECV_DATA_SEGMENT) return EFI_PROTOCOL_ERROR;
  PoolPtr<CHAR8> Text(static_cast<CHAR8*>(PoolAlloc(Length)));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  if (NetBufCopyOut(Pdu, ISCSI_BHS_SIZE, Length, reinterpret_cast<UINT8*>(Text.Get())) != Length) {
    return EFI_PROTOCOL_ERROR;
  }
  TRY(IscsiLoginRedirect(Session, Text.Get(), Length));
  return EFI_MEDIA_CHANGED;
}

EFI_STATUS HandleCollectedText(ISCSI_TCP_CONNECTION* Connection) {
  switch (Connection->CurrentStage) {
    case ISCSI_SECURITY_NEGOTIATION: return ChapHandleTargetKeys(Connection);
    case ISCSI_OPERATIONAL_NEGOTIATION: return IscsiNegotiationCheck(Connection);
    default: return EFI_PROTOCOL_ERROR;
  }
}

}  // namespace

void IscsiSessionReset(ISCSI_SESSION_STATE* Session, BOOLEAN Recovery) {
  if (!Recovery) {
    Session->Signature = ISCSI_SESSION_SIGNATURE;
    Session->State = ISCSI_SESSION_FREE;
    ListInit(&Session->Connections);
    Session->ConnectionCount = 0;
    ListInit(&Session->Tasks);
  }
  Session->Tsih = 0;
  Session->CmdSn = 1;
  Session->InitiatorTaskTag = 1;
  Session->NextCid = 1;
  Session->TargetPortalGroupTag = 0;
  Session->MaxConnections = 1;
  Session->InitialR2T = FALSE;
  Session->ImmediateData = TRUE;
  Session->MaxBurstLength = 262144;
  Session->FirstBurstLength = 65536;
  Session->DefaultTime2Wait = 2;
  Session->DefaultTime2Retain = 20;
  Session->MaxOutstandingR2T = 1;
  Session->DataPduInOrder = TRUE;
  Session->DataSequenceInOrder = TRUE;
  Session->ErrorRecoveryLevel = 0;
}

void IscsiSessionAddConnection(ISCSI_SESSION_STATE* Session, ISCSI_TCP_CONNECTION* Connection) {
  ListInsertTail(&Session->Connections, &Connection->Link);
  Connection->Session = Session;
  ++Session->ConnectionCount;
}

void IscsiSessionDropConnection(ISCSI_TCP_CONNECTION* Connection) {
  ListRemove(&Connection->Link);
  --Connection->Session->ConnectionCount;
  Connection->Session = nullptr;
}

ISCSI_TCP_CONNECTION* IscsiConnectionCreate(ISCSI_NIC_CONTEXT* Context, ISCSI_SESSION_STATE* Session) {
  PoolPtr<ISCSI_TCP_CONNECTION> Connection(
      static_cast<ISCSI_TCP_CONNECTION*>(PoolAllocZeroed(sizeof(ISCSI_TCP_CONNECTION))));
  if (!Connection) return nullptr;
  Connection->Signature = ISCSI_CONNECTION_SIGNATURE;
  Connection->State = ISCSI_CONNECTION_FREE;
  Connection->CurrentStage = ISCSI_SECURITY_NEGOTIATION;
  Connection->NextStage = ISCSI_OPERATIONAL_NEGOTIATION;
  Connection->ChapStep = ISCSI_CHAP_INITIAL;
  Connection->Cid = Session->NextCid++;
  if (EFI_ERROR(LibBootServices->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Connection->TimeoutEvent))) {
    return nullptr;
  }
  NetBufQueueSetUp(&Connection->ResponseQueue);
  Connection->MaxRecvDataSegmentLength = ISCSI_DEFAULT_TARGET_RECV_DATA_SEGMENT;

  const ISCSI_PORT_CONFIG& Config = Session->Config;
  const ISCSI_TCP_CONFIG Tcp{.LocalAddress = Config.InitiatorAddress,
                             .SubnetMask = Config.SubnetMask,
                             .Gateway = Config.Gateway,
                             .RemoteAddress = Config.TargetAddress,
                             .RemotePort = Config.TargetPort};
  if (EFI_ERROR(IscsiTcpOpen(Context->ImageHandle, Context->ControllerHandle, &Tcp, &Connection->TcpIo))) {
    LibBootServices->CloseEvent(Connection->TimeoutEvent);
    return nullptr;
  }
  return Connection.Release();
}

void IscsiConnectionAbortTcp(ISCSI_TCP_CONNECTION* Connection) { IscsiTcpAbort(&Connection->TcpIo); }

void IscsiConnectionDestroy(ISCSI_TCP_CONNECTION* Connection) {
  IscsiTcpClose(&Connection->TcpIo);
  NetBufQueueDrain(&Connection->ResponseQueue);
  LibBootServices->CloseEvent(Connection->TimeoutEvent);
  PoolFree(Connection);
}

EFI_STATUS IscsiLoginSession(ISCSI_NIC_CONTEXT* Context) {
  ISCSI_SESSION_STATE* Session = &Context->Session;
  BOOLEAN MediaPresent = TRUE;
  NetProbeMedia(Context->ControllerHandle, &MediaPresent);
  if (!MediaPresent) return EFI_NO_MEDIA;

  MemCopy(Session->Isid, Session->Config.Isid, sizeof(Session->Isid));
  ISCSI_TCP_CONNECTION* Connection = IscsiConnectionCreate(Context, Session);
  if (!Connection) return EFI_OUT_OF_RESOURCES;
  IscsiSessionAddConnection(Session, Connection);

  const EFI_STATUS Status = IscsiConnectAndLogin(Connection);
  if (EFI_ERROR(Status)) {
    Forget(Connection);
    return Status;
  }
  Session->State = ISCSI_SESSION_LOGGED_IN;
  // The pass-thru handle becomes a child of the TCP4 child in the driver model's eyes.
  void* Interface = nullptr;
  LibBootServices->OpenProtocol(Connection->TcpIo.Tcp4ChildHandle, &EFI_TCP4_PROTOCOL_GUID, &Interface,
                                Context->ImageHandle, Context->PassThruHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  return EFI_SUCCESS;
}

EFI_STATUS IscsiConnectAndLogin(ISCSI_TCP_CONNECTION* Connection) {
  TRY(IscsiArmTimer(Connection->TimeoutEvent, ISCSI_LOGIN_TIMEOUT));
  TRY(IscsiTcpConnect(&Connection->TcpIo, Connection->TimeoutEvent));
  IscsiDisarmTimer(Connection->TimeoutEvent);
  Connection->State = ISCSI_CONNECTION_IN_LOGIN;
  for (UINTN Exchange = 0; Connection->CurrentStage != ISCSI_FULL_FEATURE; ++Exchange) {
    if (Exchange == LOGIN_EXCHANGES_MAX) return EFI_PROTOCOL_ERROR;
    TRY(IscsiLoginSendRequest(Connection));
    TRY(IscsiLoginReceiveResponse(Connection));
  }
  return EFI_SUCCESS;
}

EFI_STATUS IscsiLoginSendRequest(ISCSI_TCP_CONNECTION* Connection) {
  NET_PACKET_BUFFER* Request = IscsiLoginBuildRequest(Connection);
  if (!Request) return EFI_DEVICE_ERROR;
  const EFI_STATUS Status = IscsiTcpSend(&Connection->TcpIo, Request);
  NetBufRelease(Request);
  return Status;
}

EFI_STATUS IscsiLoginReceiveResponse(ISCSI_TCP_CONNECTION* Connection) {
  // Every response has its own time: a silent target ends the login.
  TRY(IscsiArmTimer(Connection->TimeoutEvent, ISCSI_LOGIN_TIMEOUT));
  NET_PACKET_BUFFER* Pdu = nullptr;
  EFI_STATUS Status = IscsiPduReceive(Connection, &Pdu, nullptr, FALSE, FALSE, Connection->TimeoutEvent);
  IscsiDisarmTimer(Connection->TimeoutEvent);
  if (EFI_ERROR(Status)) return Status;
  Status = IscsiLoginHandleResponse(Connection, Pdu);
  NetBufRelease(Pdu);
  return Status;
}

NET_PACKET_BUFFER* IscsiLoginBuildRequest(ISCSI_TCP_CONNECTION* Connection) {
  ISCSI_SESSION_STATE* Session = Connection->Session;
  NET_PACKET_BUFFER* Pdu = NetBufCreate(ISCSI_BHS_SIZE + ISCSI_LOGIN_TEXT_MAX);
  if (!Pdu) return nullptr;
  UINT8* Header = NetBufExtend(Pdu, ISCSI_BHS_SIZE, FALSE);
  MemZero(Header, ISCSI_BHS_SIZE);
  Header[0] = ISCSI_OP_LOGIN_REQUEST | ISCSI_OP_IMMEDIATE;
  Header[1] = UINT8(Connection->CurrentStage << 2 | Connection->NextStage);
  MemCopy(Header + 8, Session->Isid, sizeof(Session->Isid));
  IscsiPduWrite16(Header, 14, Session->Tsih);
  IscsiPduWrite32(Header, 16, Session->InitiatorTaskTag);
  IscsiPduWrite16(Header, 20, Connection->Cid);
  IscsiPduWrite32(Header, 24, Session->CmdSn);
  IscsiPduWrite32(Header, 28, Connection->ExpStatSn);
  // A request without data asks for the rest of a response; whether a transit was asked for stays as the request
  // that started the exchange set it.
  if (Connection->PartialResponse) return Pdu;

  EFI_STATUS Status = EFI_PROTOCOL_ERROR;
  if (Connection->CurrentStage == ISCSI_SECURITY_NEGOTIATION) {
    Status = ChapAddInitiatorKeys(Connection, Pdu);
  } else if (Connection->CurrentStage == ISCSI_OPERATIONAL_NEGOTIATION) {
    Status = IscsiNegotiationOffer(Connection, Pdu);
    Header[1] |= ISCSI_LOGIN_TRANSIT;
  }
  if (!EFI_ERROR(Status)) Status = IscsiPduPadData(Pdu, IscsiPduDataSegmentLength(Header));
  if (EFI_ERROR(Status)) {
    NetBufRelease(Pdu);
    return nullptr;
  }
  Connection->TransitInitiated = (Header[1] & ISCSI_LOGIN_TRANSIT) != 0;
  return Pdu;
}

EFI_STATUS IscsiLoginHandleResponse(ISCSI_TCP_CONNECTION* Connection, NET_PACKET_BUFFER* Pdu) {
  UINT8 Header[ISCSI_BHS_SIZE];
  if (!IscsiPduCopyHeader(Pdu, Header) || IscsiPduOpcode(Header) != ISCSI_OP_LOGIN_RESPONSE) {
    return EFI_PROTOCOL_ERROR;
  }
  const UINT32 DataLength = IscsiPduDataSegmentLength(Header);
  if (Pdu->TotalSize - ISCSI_BHS_SIZE != DataLength) return EFI_PROTOCOL_ERROR;
  const UINT8 StatusClass = Header[36];
  if (StatusClass == 1) return Redirect(Connection->Session, Pdu, DataLength);
  if (StatusClass != 0) return EFI_PROTOCOL_ERROR;

  TRY(CheckFlags(Connection, Header));
  TRY(TakeSequence(Connection, Header));

  NetBufCut(Pdu, ISCSI_BHS_SIZE, TRUE);
  // The queue keeps the data: the caller's reference goes with the PDU.
  ++Pdu->RefCount;
  NetBufQueueAdd(&Connection->ResponseQueue, Pdu);
  if (Connection->ResponseQueue.TotalBytes > LOGIN_COLLECTED_TEXT_MAX) return EFI_PROTOCOL_ERROR;
  Connection->PartialResponse = (Header[1] & ISCSI_LOGIN_CONTINUE) != 0;
  if (Connection->PartialResponse) return EFI_SUCCESS;

  const EFI_STATUS Status = HandleCollectedText(Connection);
  if (!EFI_ERROR(Status) && (Header[1] & ISCSI_LOGIN_TRANSIT)) {
    Connection->CurrentStage = Connection->NextStage;
    if (Connection->CurrentStage == ISCSI_OPERATIONAL_NEGOTIATION) {
      Connection->NextStage = ISCSI_FULL_FEATURE;
    } else {
      Connection->Session->Tsih = IscsiPduRead16(Header, 14);
    }
  }
  NetBufQueueDrain(&Connection->ResponseQueue);
  return Status;
}

EFI_STATUS IscsiLoginRedirect(ISCSI_SESSION_STATE* Session, CHAR8* Data, UINT32 Length) {
  LIST_LINK* Keys = IscsiKeyListParse(Data, Length);
  if (!Keys) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Result = EFI_NOT_FOUND;
  while (CHAR8* Value = IscsiKeyListTake(Keys, "TargetAddress")) {
    if (!AsciiCharIsDecimal(Value[0])) continue;  // host names are not resolved
    UINTN End = 0;
    while (Value[End] != 0 && Value[End] != ':' && Value[End] != ',') ++End;
    if (Value[End] == ',') continue;  // a portal group tag without a port
    UINT16 Port = ISCSI_WELL_KNOWN_PORT;
    if (Value[End] == ':') {
      const UINT64 Parsed = AsciiStrParseDecimal(Value + End + 1);
      if (Parsed > 65535) continue;
      Port = UINT16(Parsed);
    }
    const CHAR8 Separator = Value[End];
    Value[End] = 0;
    EFI_IPv4_ADDRESS Address;
    const EFI_STATUS Parsed = IscsiParseIpv4(Value, &Address);
    Value[End] = Separator;
    if (EFI_ERROR(Parsed)) continue;
    Session->Config.TargetAddress = Address;
    Session->Config.TargetPort = Port;
    Result = EFI_SUCCESS;
    break;
  }
  IscsiKeyListFree(Keys);
  return Result;
}

EFI_STATUS IscsiSessionTearDown(ISCSI_SESSION_STATE* Session) {
  if (Session->State != ISCSI_SESSION_LOGGED_IN) return EFI_SUCCESS;
  ISCSI_NIC_CONTEXT* Context = ContextOf(Session);
  while (!ListIsEmpty(&Session->Connections)) {
    ISCSI_TCP_CONNECTION* Connection = ISCSI_CONNECTION_FROM_LINK(ListFirst(&Session->Connections));
    LibBootServices->CloseProtocol(Connection->TcpIo.Tcp4ChildHandle, &EFI_TCP4_PROTOCOL_GUID, Context->ImageHandle,
                                   Context->PassThruHandle);
    Forget(Connection);
  }
  Session->State = ISCSI_SESSION_FAILED;
  return EFI_SUCCESS;
}

void IscsiSessionAbandon(ISCSI_SESSION_STATE* Session) {
  if (Session->State != ISCSI_SESSION_LOGGED_IN) return;
  for (LIST_LINK* Entry = ListFirst(&Session->Connections); !ListIsHead(&Session->Connections, Entry);
       Entry = ListNext(&Session->Connections, Entry)) {
    IscsiConnectionAbortTcp(ISCSI_CONNECTION_FROM_LINK(Entry));
  }
  Session->State = ISCSI_SESSION_FAILED;
}

EFI_STATUS IscsiSessionRelogin(ISCSI_NIC_CONTEXT* Context) {
  IscsiSessionTearDown(&Context->Session);
  IscsiSessionReset(&Context->Session, TRUE);
  return IscsiLoginSession(Context);
}
