// The security stage of the login: no authentication, or CHAP with MD5, one way or mutual. The step counter of
// the connection sequences the keys: each request's keys, then the answer that the target owes to them.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "libraries/base-additions/ascii_strings.h"
#include "network/iscsi/session/iscsi_session.h"
#include "network/iscsi/session/pdu_fields.h"

namespace {

// Room for a two-character prefix, two hex digits for each of the 16 bytes and the NUL: 2 + 32 + 1
// = 35. The initiator's own challenge is 16 bytes as well, so the same buffer serves for it and
// for the response.
constexpr UINTN KEY_TEXT_SIZE = 2 + 2 * ISCSI_CHAP_RESPONSE_SIZE + 1;

// The number of bytes that a received hexadecimal text holds.
UINTN HexTextBytes(const CHAR8* Text) {
  // The prefix is optional, and an empty text stops at the first test without reading past its
  // NUL.
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) Text += 2;
  UINTN Digits = 0;
  while (AsciiCharIsHex(Text[Digits])) ++Digits;
  // Rounds up, so an odd digit count still claims the byte it begins: "0x1A2" has three digits and
  // gives 2. The count ends at the first character that is no hex digit, and a bare "0x" gives 0.
  return (Digits + 1) / 2;
}

// Mutual CHAP only: adds the initiator's challenge to the PDU that carries its own response.
// Identifier and challenge stay in Chap because ChapVerifyTarget hashes them again when the target
// answers. Text is scratch space of KEY_TEXT_SIZE characters.
EFI_STATUS AddOwnChallenge(ISCSI_CHAP_STATE* Chap, NET_PACKET_BUFFER* Pdu, CHAR8* Text) {
  UINT8 Identifier = 0;
  IscsiRandomBytes(&Identifier, 1);
  Chap->OwnIdentifier = Identifier;
  FormatSPrintAscii(Text, KEY_TEXT_SIZE, "%u", UINT32(Identifier));
  IscsiPduAddKey(Pdu, "CHAP_I", Text);
  Chap->OwnChallengeLength = ISCSI_CHAP_RESPONSE_SIZE;
  IscsiRandomBytes(Chap->OwnChallenge, Chap->OwnChallengeLength);
  UINTN Size = KEY_TEXT_SIZE;
  TRY(IscsiBytesToHexText(Chap->OwnChallenge, Chap->OwnChallengeLength, Text, &Size));
  IscsiPduAddKey(Pdu, "CHAP_C", Text);
  return EFI_SUCCESS;
}

// Handles the answer to the first request. Both keys must be present, and on success the step
// moves on to offering the algorithm.
EFI_STATUS TakeAuthMethod(ISCSI_TCP_CONNECTION* Connection, LIST_LINK* Keys) {
  const CHAR8* Tag = IscsiKeyListTake(Keys, "TargetPortalGroupTag");
  const CHAR8* Method = IscsiKeyListTake(Keys, "AuthMethod");
  if (!Tag || !Method) return EFI_PROTOCOL_ERROR;
  Connection->Session->TargetPortalGroupTag = UINT16(AsciiStrParseDecimal(Tag));
  const BOOLEAN Chap = AsciiStrCompare(Method, "CHAP") == 0;
  // The answer has to agree with the settings in both directions. If CHAP is configured, any other
  // method ends the login here, so a target cannot talk the initiator out of authenticating.
  if (Chap != (Connection->Session->Chap.Settings.ChapType != ISCSI_CHAP_NONE)) return EFI_PROTOCOL_ERROR;
  Connection->ChapStep = ISCSI_CHAP_SEND_ALGORITHM;
  return EFI_SUCCESS;
}

// Checks the target's algorithm, identifier and challenge, then computes the response at once and
// leaves it in Chap->Response for the next request to send.
EFI_STATUS TakeChallenge(ISCSI_TCP_CONNECTION* Connection, LIST_LINK* Keys) {
  ISCSI_CHAP_STATE* Chap = &Connection->Session->Chap;
  const CHAR8* Algorithm = IscsiKeyListTake(Keys, "CHAP_A");
  const CHAR8* Identifier = IscsiKeyListTake(Keys, "CHAP_I");
  const CHAR8* Challenge = IscsiKeyListTake(Keys, "CHAP_C");
  if (!Algorithm || AsciiStrParseDecimal(Algorithm) != ISCSI_CHAP_ALGORITHM_MD5) return EFI_PROTOCOL_ERROR;
  if (!Identifier || !Challenge) return EFI_PROTOCOL_ERROR;
  // An empty challenge proves nothing; a longer one than the area holds is refused rather than cut.
  const UINTN Bytes = HexTextBytes(Challenge);
  // Measured before the conversion, so the refusal does not depend on how the converter treats a
  // full buffer. The limit of 1024 bytes equals 2048 hex digits after the prefix.
  if (Bytes == 0 || Bytes > ISCSI_CHAP_CHALLENGE_MAX) return EFI_PROTOCOL_ERROR;
  Chap->ReceivedIdentifier = UINT32(AsciiStrParseDecimal(Identifier));
  // Goes in as the capacity of the area and comes back as the number of bytes converted, which is
  // the length that gets hashed.
  UINTN Length = sizeof(Chap->ReceivedChallenge);
  TRY(IscsiHexTextToBytes(Chap->ReceivedChallenge, &Length, Challenge));
  Chap->ReceivedChallengeLength = UINT32(Length);
  const CHAR8* Secret = Chap->Settings.ChapSecret;
  const EFI_STATUS Status = ChapComputeResponse(Chap->ReceivedIdentifier, Secret, UINT32(AsciiStrLength(Secret)),
                                                Chap->ReceivedChallenge, Chap->ReceivedChallengeLength, Chap->Response);
  Connection->ChapStep = ISCSI_CHAP_SEND_RESPONSE;
  return Status;
}

// The last step of mutual CHAP: the target's answer to the challenge that AddOwnChallenge sent.
EFI_STATUS TakeTargetResponse(ISCSI_TCP_CONNECTION* Connection, LIST_LINK* Keys) {
  const CHAR8* Name = IscsiKeyListTake(Keys, "CHAP_N");
  const CHAR8* Response = IscsiKeyListTake(Keys, "CHAP_R");
  if (!Name || !Response) return EFI_PROTOCOL_ERROR;
  // A short answer would be compared with bytes it never wrote.
  if (HexTextBytes(Response) != ISCSI_CHAP_RESPONSE_SIZE) return EFI_PROTOCOL_ERROR;
  UINT8 Answer[ISCSI_CHAP_RESPONSE_SIZE];
  UINTN Length = sizeof(Answer);
  TRY(IscsiHexTextToBytes(Answer, &Length, Response));
  return ChapVerifyTarget(&Connection->Session->Chap, Answer);
}

}  // namespace

// Writes the keys that the current step calls for. It advances the step itself only where the
// target's next answer needs a different handler; the other transitions happen in
// ChapHandleTargetKeys.
EFI_STATUS ChapAddInitiatorKeys(ISCSI_TCP_CONNECTION* Connection, NET_PACKET_BUFFER* Pdu) {
  UINT8* Header = NetBufByteAt(Pdu, 0, nullptr);
  // The transit flag is set in byte 1 of the header below, so the PDU must already hold its whole
  // basic header.
  if (!Header || Pdu->TotalSize < ISCSI_BHS_SIZE) return EFI_PROTOCOL_ERROR;
  ISCSI_SESSION_STATE* Session = Connection->Session;
  ISCSI_CHAP_STATE* Chap = &Session->Chap;
  CHAR8 Text[KEY_TEXT_SIZE];
  switch (Connection->ChapStep) {
    case ISCSI_CHAP_INITIAL:
      IscsiPduAddKey(Pdu, "InitiatorName", Session->InitiatorName);
      IscsiPduAddKey(Pdu, "SessionType", "Normal");
      IscsiPduAddKey(Pdu, "TargetName", Session->Config.TargetName);
      if (Chap->Settings.ChapType == ISCSI_CHAP_NONE) {
        IscsiPduAddKey(Pdu, "AuthMethod", "None");
        // Without authentication there is nothing more to exchange, so the very first request
        // already asks to leave the security stage. With CHAP that waits until the response is
        // sent.
        Header[1] |= ISCSI_LOGIN_TRANSIT;
      } else {
        IscsiPduAddKey(Pdu, "AuthMethod", "CHAP");
      }
      return EFI_SUCCESS;
    case ISCSI_CHAP_SEND_ALGORITHM:
      FormatSPrintAscii(Text, sizeof(Text), "%u", UINT32(ISCSI_CHAP_ALGORITHM_MD5));
      IscsiPduAddKey(Pdu, "CHAP_A", Text);
      Connection->ChapStep = ISCSI_CHAP_RECEIVE_CHALLENGE;
      return EFI_SUCCESS;
    case ISCSI_CHAP_SEND_RESPONSE: {
      IscsiPduAddKey(Pdu, "CHAP_N", Chap->Settings.ChapName);
      UINTN Size = sizeof(Text);
      TRY(IscsiBytesToHexText(Chap->Response, sizeof(Chap->Response), Text, &Size));
      IscsiPduAddKey(Pdu, "CHAP_R", Text);
      if (Chap->Settings.ChapType == ISCSI_CHAP_MUTUAL) {
        TRY(AddOwnChallenge(Chap, Pdu, Text));
        // One-way CHAP stays at ISCSI_CHAP_SEND_RESPONSE, where the target's answer is accepted
        // without further keys; only mutual CHAP has a response to verify.
        Connection->ChapStep = ISCSI_CHAP_VERIFY_TARGET;
      }
      Header[1] |= ISCSI_LOGIN_TRANSIT;
      return EFI_SUCCESS;
    }
    default: return EFI_PROTOCOL_ERROR;
  }
}

// Gathers the queued response segments into one text, parses it and hands the keys to the handler
// of the current step. A step that expects no answer, such as ISCSI_CHAP_SEND_ALGORITHM, keeps the
// initial EFI_PROTOCOL_ERROR.
EFI_STATUS ChapHandleTargetKeys(ISCSI_TCP_CONNECTION* Connection) {
  const UINT32 Length = Connection->ResponseQueue.TotalBytes;
  // An empty answer still asks for one byte, so a NULL here means only that memory ran out. Length
  // itself stays 0 for the copy and the parse.
  PoolPtr<CHAR8> Text(static_cast<CHAR8*>(PoolAlloc(Length ? Length : 1)));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  NetBufQueueCopyOut(&Connection->ResponseQueue, 0, Length, reinterpret_cast<UINT8*>(Text.Get()));
  LIST_LINK* Keys = IscsiKeyListParse(Text.Get(), Length);
  if (!Keys) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = EFI_PROTOCOL_ERROR;
  switch (Connection->ChapStep) {
    case ISCSI_CHAP_INITIAL: Status = TakeAuthMethod(Connection, Keys); break;
    case ISCSI_CHAP_RECEIVE_CHALLENGE: Status = TakeChallenge(Connection, Keys); break;
    case ISCSI_CHAP_SEND_RESPONSE: Status = EFI_SUCCESS; break;
    case ISCSI_CHAP_VERIFY_TARGET: Status = TakeTargetResponse(Connection, Keys); break;
    default: break;
  }
  // Reached from every case, which is why the handlers return a status to the switch instead of
  // the switch returning directly.
  IscsiKeyListFree(Keys);
  return Status;
}

// MD5 over identifier, secret and challenge, in that order; both sides must hash the same sequence
// to get the same 16 bytes. It serves both directions: the initiator's own response and the one
// expected from the target.
EFI_STATUS ChapComputeResponse(UINT32 Identifier, const CHAR8* Secret, UINT32 SecretLength, const UINT8* Challenge,
                               UINT32 ChallengeLength, UINT8* Response) {
  // A secret needs at least 11 characters; an unset, empty one therefore fails before anything is
  // hashed.
  if (SecretLength <= 10) return EFI_PROTOCOL_ERROR;
  MD5_STATE State;
  ChapMd5Start(&State);
  // Exactly one byte enters the hash. The identifier is kept in 32 bits, so a received 261 would
  // count as 5.
  const UINT8 IdentifierByte = UINT8(Identifier);
  ChapMd5Add(&State, &IdentifierByte, 1);
  ChapMd5Add(&State, Secret, SecretLength);
  ChapMd5Add(&State, Challenge, ChallengeLength);
  return ChapMd5Finish(&State, Response);
}

// Computes what the target should have answered, from the reverse secret and the challenge kept in
// Chap, and compares all 16 bytes. A mismatch gives EFI_SECURITY_VIOLATION, distinct from the
// EFI_PROTOCOL_ERROR of a missing key or a reverse secret that is too short.
EFI_STATUS ChapVerifyTarget(ISCSI_CHAP_STATE* Chap, const UINT8* TargetResponse) {
  UINT8 Expected[ISCSI_CHAP_RESPONSE_SIZE];
  const CHAR8* Secret = Chap->Settings.ReverseChapSecret;
  const EFI_STATUS Status = ChapComputeResponse(Chap->OwnIdentifier, Secret, UINT32(AsciiStrLength(Secret)),
                                                Chap->OwnChallenge, Chap->OwnChallengeLength, Expected);
  if (EFI_ERROR(Status)) return Status;
  if (MemCompare(Expected, TargetResponse, sizeof(Expected)) != 0) return EFI_SECURITY_VIOLATION;
  return Status;
}
