// The login's operational stage: the initiator's fixed offer, and the rules that combine the target's answers
// with it. A target must answer every required key and may add none.
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "libraries/base-additions/ascii_strings.h"
#include "network/iscsi/session/iscsi_session.h"

namespace {

constexpr UINTN VALUE_SIZE = 256;

const CHAR8* YesNo(UINT8 Value) { return Value ? "Yes" : "No"; }
BOOLEAN IsYes(const CHAR8* Value) { return AsciiStrCompare(Value, "Yes") == 0; }

// A digest answer: "CRC32" only where it was offered, "None" clears the choice.
BOOLEAN TakeDigest(const CHAR8* Value, UINT32* Choice) {
  if (AsciiStrCompare(Value, "CRC32") == 0) return *Choice == 1;
  if (AsciiStrCompare(Value, "None") == 0) {
    *Choice = 0;
    return TRUE;
  }
  return FALSE;
}

template <typename T>
T Min(T First, UINT64 Second) {
  return Second < First ? T(Second) : First;
}

struct NEGOTIATION {
  ISCSI_TCP_CONNECTION* Connection;
  ISCSI_SESSION_STATE* Session;
  LIST_LINK* Keys;
};

// Takes Key from the list; a missing key passes only when it is not Required. Apply sees the value.
template <typename Apply>
EFI_STATUS Answer(NEGOTIATION& Negotiation, const CHAR8* Key, BOOLEAN Required, Apply&& Rule) {
  CHAR8* Value = IscsiKeyListTake(Negotiation.Keys, Key);
  if (!Value) return Required ? EFI_PROTOCOL_ERROR : EFI_SUCCESS;
  return Rule(Value) ? EFI_SUCCESS : EFI_PROTOCOL_ERROR;
}

EFI_STATUS ApplyAnswers(NEGOTIATION& N) {
  ISCSI_SESSION_STATE* S = N.Session;
  ISCSI_TCP_CONNECTION* C = N.Connection;
  TRY(Answer(N, "HeaderDigest", TRUE, [&](const CHAR8* V) { return TakeDigest(V, &C->HeaderDigest); }));
  TRY(Answer(N, "DataDigest", TRUE, [&](const CHAR8* V) { return TakeDigest(V, &C->DataDigest); }));
  TRY(Answer(N, "ErrorRecoveryLevel", TRUE, [&](const CHAR8* V) {
    const UINT64 Level = AsciiStrParseDecimal(V);
    S->ErrorRecoveryLevel = Min(S->ErrorRecoveryLevel, Level);
    return Level <= 2;
  }));
  TRY(Answer(N, "InitialR2T", !S->InitialR2T, [&](const CHAR8* V) {
    S->InitialR2T = S->InitialR2T || IsYes(V);
    return TRUE;
  }));
  TRY(Answer(N, "ImmediateData", TRUE, [&](const CHAR8* V) {
    S->ImmediateData = S->ImmediateData && IsYes(V);
    return TRUE;
  }));
  TRY(Answer(N, "MaxRecvDataSegmentLength", FALSE, [&](const CHAR8* V) {
    // Below the least the standard allows, Data-Out splitting would not progress.
    const UINT64 Length = AsciiStrParseDecimal(V);
    C->MaxRecvDataSegmentLength = UINT32(Length);
    return Length >= ISCSI_MIN_RECV_DATA_SEGMENT;
  }));
  TRY(Answer(N, "MaxBurstLength", TRUE, [&](const CHAR8* V) {
    S->MaxBurstLength = Min(S->MaxBurstLength, AsciiStrParseDecimal(V));
    return TRUE;
  }));
  // Without immediate or unsolicited data there is no first burst: an answer is discarded below.
  if (!S->InitialR2T || S->ImmediateData) {
    TRY(Answer(N, "FirstBurstLength", TRUE, [&](const CHAR8* V) {
      S->FirstBurstLength = Min(S->FirstBurstLength, AsciiStrParseDecimal(V));
      return TRUE;
    }));
  }
  TRY(Answer(N, "MaxConnections", TRUE, [&](const CHAR8* V) {
    const UINT64 Count = AsciiStrParseDecimal(V);
    S->MaxConnections = Min(S->MaxConnections, Count);
    return Count >= 1 && Count <= 65535;
  }));
  TRY(Answer(N, "DataPDUInOrder", !S->DataPduInOrder, [&](const CHAR8* V) {
    S->DataPduInOrder = IsYes(V);
    return TRUE;
  }));
  TRY(Answer(N, "DataSequenceInOrder", !S->DataSequenceInOrder, [&](const CHAR8* V) {
    S->DataSequenceInOrder = IsYes(V);
    return TRUE;
  }));
  TRY(Answer(N, "DefaultTime2Wait", TRUE, [&](const CHAR8* V) {
    const UINT64 Wait = AsciiStrParseDecimal(V);
    if (Wait > 3600) return FALSE;
    S->DefaultTime2Wait = Wait == 0 ? 0 : UINT32(Wait > S->DefaultTime2Wait ? Wait : S->DefaultTime2Wait);
    return TRUE;
  }));
  TRY(Answer(N, "DefaultTime2Retain", TRUE, [&](const CHAR8* V) {
    const UINT64 Retain = AsciiStrParseDecimal(V);
    if (Retain > 3600) return FALSE;
    S->DefaultTime2Retain = Retain == 0 ? 0 : Min(S->DefaultTime2Retain, Retain);
    return TRUE;
  }));
  TRY(Answer(N, "MaxOutstandingR2T", TRUE, [&](const CHAR8* V) {
    const UINT64 Count = AsciiStrParseDecimal(V);
    S->MaxOutstandingR2T = Min(S->MaxOutstandingR2T, Count);
    return Count >= 1 && Count <= 65535;
  }));

  // Declarations the target may make, and answers to what was offered but not required back.
  for (const CHAR8* Tolerated :
       {"SessionType", "TargetAlias", "TargetPortalGroupTag", "InitialR2T", "DataPDUInOrder", "DataSequenceInOrder"}) {
    IscsiKeyListTake(N.Keys, Tolerated);
  }
  if (S->InitialR2T && !S->ImmediateData) IscsiKeyListTake(N.Keys, "FirstBurstLength");
  return ListIsEmpty(N.Keys) ? EFI_SUCCESS : EFI_PROTOCOL_ERROR;
}

}  // namespace

EFI_STATUS IscsiNegotiationOffer(ISCSI_TCP_CONNECTION* Connection, NET_PACKET_BUFFER* Pdu) {
  const ISCSI_SESSION_STATE* S = Connection->Session;
  CHAR8 Value[VALUE_SIZE];
  const auto Number = [&](UINT64 Number) {
    FormatSPrintAscii(Value, sizeof(Value), "%lu", Number);
    return Value;
  };
  IscsiPduAddKey(Pdu, "HeaderDigest", Connection->HeaderDigest == 1 ? "None,CRC32" : "None");
  IscsiPduAddKey(Pdu, "DataDigest", Connection->DataDigest == 1 ? "None,CRC32" : "None");
  IscsiPduAddKey(Pdu, "ErrorRecoveryLevel", Number(S->ErrorRecoveryLevel));
  IscsiPduAddKey(Pdu, "InitialR2T", YesNo(S->InitialR2T));
  IscsiPduAddKey(Pdu, "ImmediateData", YesNo(S->ImmediateData));
  IscsiPduAddKey(Pdu, "MaxRecvDataSegmentLength", Number(ISCSI_MAX_RECV_DATA_SEGMENT));
  IscsiPduAddKey(Pdu, "MaxBurstLength", Number(S->MaxBurstLength));
  IscsiPduAddKey(Pdu, "FirstBurstLength", Number(S->FirstBurstLength));
  IscsiPduAddKey(Pdu, "MaxConnections", Number(S->MaxConnections));
  IscsiPduAddKey(Pdu, "DataPDUInOrder", YesNo(S->DataPduInOrder));
  IscsiPduAddKey(Pdu, "DataSequenceInOrder", YesNo(S->DataSequenceInOrder));
  IscsiPduAddKey(Pdu, "DefaultTime2Wait", Number(S->DefaultTime2Wait));
  IscsiPduAddKey(Pdu, "DefaultTime2Retain", Number(S->DefaultTime2Retain));
  IscsiPduAddKey(Pdu, "MaxOutstandingR2T", Number(S->MaxOutstandingR2T));
  return EFI_SUCCESS;
}

EFI_STATUS IscsiNegotiationCheck(ISCSI_TCP_CONNECTION* Connection) {
  const UINT32 Length = Connection->ResponseQueue.TotalBytes;
  PoolPtr<CHAR8> Text(static_cast<CHAR8*>(PoolAlloc(Length ? Length : 1)));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  NetBufQueueCopyOut(&Connection->ResponseQueue, 0, Length, reinterpret_cast<UINT8*>(Text.Get()));
  LIST_LINK* Keys = IscsiKeyListParse(Text.Get(), Length);
  if (!Keys) return EFI_PROTOCOL_ERROR;
  NEGOTIATION Negotiation{.Connection = Connection, .Session = Connection->Session, .Keys = Keys};
  const EFI_STATUS Status = ApplyAnswers(Negotiation);
  IscsiKeyListFree(Keys);
  return Status;
}
