// The login as a target sees it: keys on the wire, CHAP, negotiation rules, redirection, and the targets that are
// silent or never finish.
#include <gmock/gmock.h>

#include <cstring>

#include "firmware-core/boards/process/process_board.h"
#include "foundation/services/services.h"
#include "network/iscsi/session_fixture.h"

namespace {

// Drives whole logins against the scripted target and checks both sides of the exchange. A test
// fills TARGET_SETTINGS, hands it to Prepare, adjusts Context or Tcp if needed and then calls
// Login. Results are read from the session in Context, from the PDUs recorded in Target->Received
// and from the counters in Tcp. KeyNames lists a PDU's keys in wire order, which the map from
// TARGET_PDU::Keys loses, and relies on a NUL after every pair.
std::vector<std::string> KeyNames(const TARGET_PDU& Pdu) {
  std::vector<std::string> Names;
  std::string Text(Pdu.Data.begin(), Pdu.Data.end());
  for (size_t Start = 0; Start < Text.size();) {
    const size_t End = Text.find('\0', Start);
    const std::string Pair = Text.substr(Start, End - Start);
    Names.push_back(Pair.substr(0, Pair.find('=')));
    Start = End + 1;
  }
  return Names;
}

using IscsiLoginTest = IscsiSessionTest;

TEST_F(IscsiLoginTest, WithoutAuthenticationReachesTheFullFeaturePhaseWithTheFixedOffer) {
  Prepare({});
  ASSERT_EQ(Login(), EFI_SUCCESS);
  EXPECT_EQ(Context->Session.State, ISCSI_SESSION_LOGGED_IN);
  EXPECT_EQ(Context->Session.Tsih, 0x1234);
  EXPECT_EQ(Context->Session.TargetPortalGroupTag, 1);
  // One request per stage: the security request that already asks to move on, then the operational
  // offer.
  ASSERT_EQ(Target->Received.size(), 2u);

  const TARGET_PDU& First = Target->Received[0];
  // 0x40 is the immediate bit and 0x03 the login opcode.
  EXPECT_EQ(First.Header[0], 0x43);
  EXPECT_EQ(First.Header[1], 0x81) << "T, security stage to operational";
  EXPECT_THAT(First.Keys(),
              testing::ContainerEq(std::map<std::string, std::string>{{"InitiatorName", INITIATOR_NAME},
                                                                      {"SessionType", "Normal"},
                                                                      {"TargetName", "iqn.2026-01.test:disk"},
                                                                      {"AuthMethod", "None"}}));
  const TARGET_PDU& Offer = Target->Received[1];
  // 0x80 is T, the current stage 1 sits two bits up as 0x04, and the next stage 3 fills the low
  // bits.
  EXPECT_EQ(Offer.Header[1], 0x87) << "T, operational stage to full feature";
  EXPECT_THAT(KeyNames(Offer),
              testing::ElementsAre("HeaderDigest", "DataDigest", "ErrorRecoveryLevel", "InitialR2T", "ImmediateData",
                                   "MaxRecvDataSegmentLength", "MaxBurstLength", "FirstBurstLength", "MaxConnections",
                                   "DataPDUInOrder", "DataSequenceInOrder", "DefaultTime2Wait", "DefaultTime2Retain",
                                   "MaxOutstandingR2T"));
  EXPECT_EQ(Offer.Keys()["MaxRecvDataSegmentLength"], "65536");
  // The recorded data excludes padding. The last byte is looked at only for lengths that are a
  // multiple of four; for other lengths both sides are 0.
  EXPECT_EQ(Offer.Data.size() % 4 == 0 ? Offer.Data.back() : 0, 0);

  EXPECT_EQ(Tcp->LastConfig.TypeOfService, 8);
  EXPECT_EQ(Tcp->LastConfig.TimeToLive, 255);
  EXPECT_TRUE(Tcp->LastConfig.AccessPoint.ActiveFlag);
  EXPECT_EQ(Tcp->LastConfig.AccessPoint.RemotePort, 3260);
  EXPECT_EQ(Tcp->LastOption.ReceiveBufferSize, 0x200000u);
  EXPECT_EQ(Tcp->LastOption.DataRetries, 6u);
  EXPECT_EQ(Tcp->Routes, 0) << "no gateway, no route";
}

TEST_F(IscsiLoginTest, AGatewayAddsOneDefaultRoute) {
  Prepare({});
  // Set between Prepare and Login because the route is added while Login configures the
  // connection.
  Context->Session.Config.Gateway = {{192, 168, 7, 254}};
  ASSERT_EQ(Login(), EFI_SUCCESS);
  EXPECT_EQ(Tcp->Routes, 1);
}

// The two failure statuses tell who refused. If the target rejects the initiator's response, Login
// gives EFI_PROTOCOL_ERROR; if the initiator finds the target's response wrong, it gives
// EFI_SECURITY_VIOLATION. An answer of the wrong size counts as a protocol error. The 10-byte
// secret fails although both sides know it, so the initiator itself refuses the length, and 11
// bytes is the shortest shown to pass.
TEST_F(IscsiLoginTest, ChapOutcomesFollowTheSecretsAndTheTargetsAnswer) {
  const struct {
    const char* Name;
    UINT8 Type;
    const char* Secret;         // the initiator's stored secret
    const char* ReverseSecret;  // what it expects of the target
    const char* TargetKnows;    // the initiator secret the target checks against
    const char* TargetAnswers;  // the secret the target answers with
    std::string TargetMethod;
    HOSTILE Hostile;
    EFI_STATUS Expected;
  } Cases[] = {
      {"one way", 1, "initiator-secret", "", "initiator-secret", "", "CHAP", HOSTILE::None, EFI_SUCCESS},
      {"11-byte secret", 1, "eleven-char", "", "eleven-char", "", "CHAP", HOSTILE::None, EFI_SUCCESS},
      {"one way, wrong secret", 1, "initiator-secret", "", "other-secret!", "", "CHAP", HOSTILE::None,
       EFI_PROTOCOL_ERROR},
      {"10-byte secret", 1, "ten-chars!", "", "ten-chars!", "", "CHAP", HOSTILE::None, EFI_PROTOCOL_ERROR},
      {"mutual", 2, "initiator-secret", "target-secret!", "initiator-secret", "target-secret!", "CHAP", HOSTILE::None,
       EFI_SUCCESS},
      {"mutual, wrong target secret", 2, "initiator-secret", "target-secret!", "initiator-secret", "target-secret?",
       "CHAP", HOSTILE::None, EFI_SECURITY_VIOLATION},
      {"mutual, wrong answer", 2, "initiator-secret", "target-secret!", "initiator-secret", "target-secret!", "CHAP",
       HOSTILE::WrongChapResponse, EFI_SECURITY_VIOLATION},
      {"mutual, short answer", 2, "initiator-secret", "target-secret!", "initiator-secret", "target-secret!", "CHAP",
       HOSTILE::ShortChapResponse, EFI_PROTOCOL_ERROR},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TARGET_SETTINGS Settings;
    Settings.AuthMethod = Case.TargetMethod;
    Settings.InitiatorSecret = Case.TargetKnows;
    Settings.TargetSecret = Case.TargetAnswers;
    Settings.Hostile = Case.Hostile;
    Prepare(Settings, ChapRecord(Case.Type, Case.Secret, Case.ReverseSecret));
    EXPECT_EQ(Login(), Case.Expected);
    // A failed login has to return the session to the free state, not leave it half way.
    EXPECT_EQ(Context->Session.State, Case.Expected == EFI_SUCCESS ? ISCSI_SESSION_LOGGED_IN : ISCSI_SESSION_FREE);
    if (Case.Type == 2 && Case.Expected == EFI_SUCCESS) {
      // Index 2 is the third request: names and AuthMethod come first, CHAP_A second, and CHAP_R
      // with the initiator's own challenge third.
      const TARGET_PDU& Answer = Target->Received[2];
      EXPECT_EQ(Answer.Header[1] & 0x80, 0x80) << "CHAP_R goes with T";
      EXPECT_EQ(Answer.Keys()["CHAP_C"].size(), 34u) << "16 bytes as 0x and upper-case digits";
    }
  }
}

TEST_F(IscsiLoginTest, AuthenticationMethodMustMatchTheStoredType) {
  // CHAP configured, and a target that authenticates nobody.
  Prepare({}, ChapRecord(1, "initiator-secret"));
  // The target answers AuthMethod=None, and falling back to that would skip the configured
  // authentication, so the login has to stop there.
  EXPECT_EQ(Login(), EFI_PROTOCOL_ERROR);
  EXPECT_EQ(Target->Received.size(), 1u) << "refused on the first answer";
}

// The CHAP challenge of mutual authentication comes from the clock and the monotonic count: with both fixed, the
// target sees what the formula predicts.
EFI_TIME FixedTime{.Year = 2026, .Month = 12, .Day = 29, .Hour = 4, .Minute = 40, .Second = 12, .Nanosecond = 0};
// The next value CountingMonotonic hands out. The test sets it to 100 just before Login, so any
// draw made earlier does not shift the sequence.
UINT64 Count;
EFI_STATUS EFIAPI FixedGetTime(EFI_TIME* Time, EFI_TIME_CAPABILITIES*) {
  *Time = FixedTime;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI CountingMonotonic(UINT64* Value) {
  *Value = Count++;
  return EFI_SUCCESS;
}

// Recomputes the identifier and challenge apart from the code under test and compares them with
// what the target recorded in SeenChapI and SeenChapC.
TEST_F(IscsiLoginTest, MutualChallengeIsPredictableFromTheClockAndTheCount) {
  TARGET_SETTINGS Settings;
  Settings.AuthMethod = "CHAP";
  Settings.InitiatorSecret = "initiator-secret";
  Settings.TargetSecret = "target-secret!";
  Prepare(Settings, ChapRecord(2, "initiator-secret", "target-secret!"));
  // Copies of both tables with one entry replaced each: the other services keep working and the
  // shared tables stay untouched.
  EFI_RUNTIME_SERVICES Runtime = *St()->RuntimeServices;
  EFI_BOOT_SERVICES Boot = *St()->BootServices;
  Runtime.GetTime = FixedGetTime;
  Boot.GetNextMonotonicCount = CountingMonotonic;
  LibRuntimeServices = &Runtime;
  LibBootServices = &Boot;
  Count = 100;
  // The status is kept and the global pointers are restored before the assertion. A failing ASSERT
  // leaves the function at once, and the pointers would then refer to tables on a dead stack
  // frame.
  const EFI_STATUS Status = Login();
  LibRuntimeServices = St()->RuntimeServices;
  LibBootServices = St()->BootServices;
  ASSERT_EQ(Status, EFI_SUCCESS);

  // For the fixed time the first part is 0xFB1D280C, since ~4 cut to a byte is 0xFB. The year
  // shifted by 7 is 0x3F500, and the exclusive or gives 0xFB1EDD0C.
  const UINT32 Seed = (UINT32(UINT8(~FixedTime.Hour)) << 24 | UINT32(FixedTime.Day) << 16 |
                       UINT32(FixedTime.Minute) << 8 | FixedTime.Second) ^
                      (UINT32(FixedTime.Year) << 7);
  // The count is added to the seed and cut to 32 bits before the multiplication, which wraps at 32
  // bits too. The remainder changes just one value, 0xFFFFFFFF, which becomes 0. The low byte is
  // the result.
  const auto Byte = [&](UINT64 Monotonic) {
    return UINT8((UINT32(Seed + Monotonic) * 1103515245u + 12345u) % 4294967295u);
  };
  // Count 100 goes to the identifier and 101 to 116 to the challenge bytes, so an additional or
  // reordered draw breaks the match.
  EXPECT_EQ(Target->SeenChapI, std::to_string(Byte(100)));
  std::string Expected = "0x";
  for (UINT64 Index = 0; Index < 16; ++Index) {
    char Digits[3];
    snprintf(Digits, sizeof(Digits), "%02X", Byte(101 + Index));
    Expected += Digits;
  }
  EXPECT_EQ(Target->SeenChapC, Expected);
}

// Each case changes one or a few answers of an otherwise acceptable target. An empty value makes
// the target leave the key out, which separates required keys from MaxRecvDataSegmentLength, whose
// absence is accepted.
TEST_F(IscsiLoginTest, OperationalAnswersAreCombinedByTheRules) {
  const struct {
    const char* Name;
    std::map<std::string, std::string> Changes;
    EFI_STATUS Expected;
  } Cases[] = {
      {"defaults", {}, EFI_SUCCESS},
      {"error recovery level 3", {{"ErrorRecoveryLevel", "3"}}, EFI_PROTOCOL_ERROR},
      {"max connections 0", {{"MaxConnections", "0"}}, EFI_PROTOCOL_ERROR},
      {"time to wait 3601", {{"DefaultTime2Wait", "3601"}}, EFI_PROTOCOL_ERROR},
      {"unknown key", {{"X-Vendor-Key", "1"}}, EFI_PROTOCOL_ERROR},
      {"a required key missing", {{"MaxBurstLength", ""}}, EFI_PROTOCOL_ERROR},
      {"digest CRC32 not offered", {{"HeaderDigest", "CRC32"}}, EFI_PROTOCOL_ERROR},
      {"declarations tolerated",
       {{"TargetAlias", "disk"}, {"TargetPortalGroupTag", "1"}, {"DataPDUInOrder", "Yes"}},
       EFI_SUCCESS},
      {"segment length 0", {{"MaxRecvDataSegmentLength", "0"}}, EFI_PROTOCOL_ERROR},
      {"segment length not a number", {{"MaxRecvDataSegmentLength", "lots"}}, EFI_PROTOCOL_ERROR},
      {"segment length 511", {{"MaxRecvDataSegmentLength", "511"}}, EFI_PROTOCOL_ERROR},
      {"segment length 512", {{"MaxRecvDataSegmentLength", "512"}}, EFI_SUCCESS},
      {"segment length absent", {{"MaxRecvDataSegmentLength", ""}}, EFI_SUCCESS},
      {"initial R2T required back", {{"InitialR2T", ""}}, EFI_PROTOCOL_ERROR},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TARGET_SETTINGS Settings;
    for (const auto& [Key, Value] : Case.Changes) Settings.Answers[Key] = Value;
    Prepare(Settings);
    EXPECT_EQ(Login(), Case.Expected);
  }
}

// The smaller burst length wins, so 131072 replaces the offered 262144, while 999999 cannot raise
// the offered 65536. ImmediateData needs both sides to agree, so one No turns it off.
TEST_F(IscsiLoginTest, NegotiatedValuesTakeTheTargetsLimits) {
  TARGET_SETTINGS Settings;
  Settings.Answers["MaxRecvDataSegmentLength"] = "4096";
  Settings.Answers["MaxBurstLength"] = "131072";
  Settings.Answers["FirstBurstLength"] = "999999";
  Settings.Answers["DefaultTime2Wait"] = "0";
  Settings.Answers["DefaultTime2Retain"] = "0";
  Settings.Answers["ImmediateData"] = "No";
  Prepare(Settings);
  ASSERT_EQ(Login(), EFI_SUCCESS);
  const ISCSI_SESSION_STATE& S = Context->Session;
  // The segment length is a declaration by the target and is kept on the connection, whereas the
  // other values belong to the session.
  EXPECT_EQ(ISCSI_CONNECTION_FROM_LINK(ListFirst(&S.Connections))->MaxRecvDataSegmentLength, 4096u);
  EXPECT_EQ(S.MaxBurstLength, 131072u);
  EXPECT_EQ(S.FirstBurstLength, 65536u);
  EXPECT_EQ(S.DefaultTime2Wait, 0u) << "0 wins although the rule is the larger";
  EXPECT_EQ(S.DefaultTime2Retain, 0u);
  EXPECT_FALSE(S.ImmediateData);
}

// When the target demands an R2T and refuses immediate data, no unsolicited data may be sent and
// the first burst has no meaning. The session keeps its offered 65536 whether the key is absent or
// says 4096.
TEST_F(IscsiLoginTest, WithInitialR2tAndNoImmediateDataFirstBurstLengthIsNeitherNeededNorKept) {
  for (const char* FirstBurst : {"", "4096"}) {
    SCOPED_TRACE(FirstBurst);
    TARGET_SETTINGS Settings;
    Settings.Answers["InitialR2T"] = "Yes";
    Settings.Answers["ImmediateData"] = "No";
    Settings.Answers["FirstBurstLength"] = FirstBurst;
    Prepare(Settings);
    EXPECT_EQ(Login(), EFI_SUCCESS);
    EXPECT_TRUE(Context->Session.InitialR2T);
    EXPECT_EQ(Context->Session.FirstBurstLength, 65536u);
  }
}

// Splits at two levels at once. PieceSize cuts the target's login text into responses of 7 bytes,
// and Chunk lets each TCP receive deliver at most 5, so a single 48-byte header takes at least ten
// receives.
TEST_F(IscsiLoginTest, ResponsesInPiecesAreCollectedBeforeTheirKeysCount) {
  TARGET_SETTINGS Settings;
  Settings.AuthMethod = "CHAP";
  Settings.InitiatorSecret = "initiator-secret";
  Settings.TargetSecret = "target-secret!";
  Settings.PieceSize = 7;
  Prepare(Settings, ChapRecord(2, "initiator-secret", "target-secret!"));
  Tcp->Chunk = 5;
  ASSERT_EQ(Login(), EFI_SUCCESS);
  size_t Empty = 0;
  // Adds one for every request without data. The first answer, 39 bytes of text, takes six pieces
  // and so five such requests.
  for (const auto& Pdu : Target->Received) Empty += Pdu.Data.empty();
  EXPECT_GT(Empty, 20u) << "each piece is asked for by a request without data";
  EXPECT_EQ(Context->Session.Tsih, 0x1234);
}

// Ten million units are one second. A target that does not answer has to cost between 15 and 17
// seconds of virtual time, while one that answers wrongly has to be given up within one second.
TEST_F(IscsiLoginTest, HostileTargetsEndTheLoginWithinBoundedTime) {
  const struct {
    const char* Name;
    HOSTILE Hostile;
    bool Unreachable;
    EFI_STATUS Expected;
    UINT64 AtMost;  // virtual time, 100 ns units
  } Cases[] = {
      {"silent", HOSTILE::Silent, false, EFI_TIMEOUT, 17 * 10000000ull},
      {"unreachable", HOSTILE::None, true, EFI_TIMEOUT, 17 * 10000000ull},
      {"endless continue", HOSTILE::EndlessContinue, false, EFI_PROTOCOL_ERROR, 1 * 10000000ull},
      {"duplicate StatSN", HOSTILE::DuplicateStatSn, false, EFI_NOT_READY, 1 * 10000000ull},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TARGET_SETTINGS Settings;
    Settings.Hostile = Case.Hostile;
    Prepare(Settings);
    Tcp->Unreachable = Case.Unreachable;
    // Taken after Prepare so that the login alone is measured.
    const UINT64 Start = ProcessClockNow();
    EXPECT_EQ(Login(), Case.Expected);
    const UINT64 Spent = ProcessClockNow() - Start;
    EXPECT_LE(Spent, Case.AtMost);
    // The lower bound shows that the login really waited and did not fail early with the same
    // status.
    if (Case.Expected == EFI_TIMEOUT) EXPECT_GE(Spent, 15 * 10000000ull);
    EXPECT_EQ(Tcp->Children, 0) << "a failed login leaves no connection";
    EXPECT_EQ(Context->Session.ConnectionCount, 0u);
  }
}

// Login reports EFI_MEDIA_CHANGED once the new address is in the session's config; connecting to
// it is left to the caller's next Login. There is no second Prepare, so the target still remembers
// that it has redirected.
TEST_F(IscsiLoginTest, RedirectionReplacesTheTargetAddress) {
  TARGET_SETTINGS Settings;
  Settings.Hostile = HOSTILE::Redirect;
  Prepare(Settings);
  EXPECT_EQ(Login(), EFI_MEDIA_CHANGED);
  EXPECT_EQ(UINT16(Context->Session.Config.TargetPort), 3261);
  const EFI_IPv4_ADDRESS Expected = {{10, 0, 0, 5}};
  EXPECT_EQ(memcmp(&Context->Session.Config.TargetAddress, &Expected, 4), 0);
  EXPECT_EQ(Tcp->Children, 0);
  // The second login goes to the new address, and this target lets it in.
  EXPECT_EQ(Login(), EFI_SUCCESS);
  EXPECT_EQ(Tcp->LastConfig.AccessPoint.RemotePort, 3261);
}

// Calls the redirect parser directly. An address without a port gets 3260. One with a portal tag
// but no port is passed over, as is a host name, and the search goes on to the next TargetAddress.
// Port 70000 does not fit in 16 bits and leaves nothing usable.
TEST_F(IscsiLoginTest, RedirectionTakesTheFirstUsableAddress) {
  Prepare({});
  const struct {
    std::string Text;
    EFI_STATUS Expected;
    UINT8 Last;
    UINT16 Port;
  } Cases[] = {
      {std::string("TargetAddress=10.0.0.5") + '\0', EFI_SUCCESS, 5, 3260},
      {std::string("TargetAddress=10.0.0.6:3261") + '\0', EFI_SUCCESS, 6, 3261},
      {std::string("TargetAddress=10.0.0.7,1") + '\0' + "TargetAddress=10.0.0.8:3262,1" + '\0', EFI_SUCCESS, 8, 3262},
      {std::string("TargetAddress=target.example:3260") + '\0' + "TargetAddress=10.0.0.9" + '\0', EFI_SUCCESS, 9, 3260},
      {std::string("TargetAddress=10.0.0.10:70000") + '\0', EFI_NOT_FOUND, 0, 0},
      {std::string("TargetAlias=x") + '\0', EFI_NOT_FOUND, 0, 0},
      {std::string("TargetAddress"), EFI_OUT_OF_RESOURCES, 0, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    // Set anew for each case, so that a port left by the previous one cannot pass for this one's
    // result.
    Context->Session.Config.TargetPort = 1;
    // The function takes writable text, and the table is const.
    std::string Text = Case.Text;
    EXPECT_EQ(IscsiLoginRedirect(&Context->Session, Text.data(), UINT32(Text.size())), Case.Expected);
    if (Case.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Context->Session.Config.TargetAddress.Addr[3], Case.Last);
      EXPECT_EQ(UINT16(Context->Session.Config.TargetPort), Case.Port);
    } else {
      EXPECT_EQ(UINT16(Context->Session.Config.TargetPort), 1) << "a refused value changes nothing";
    }
  }
}

TEST_F(IscsiLoginTest, ExitFromBootServicesAbortsWithoutFreeing) {
  Prepare({});
  ASSERT_EQ(Login(), EFI_SUCCESS);
  // Fetched before the session is abandoned, because the manual release at the end needs it.
  ISCSI_TCP_CONNECTION* Connection = ISCSI_CONNECTION_FROM_LINK(ListFirst(&Context->Session.Connections));
  IscsiSessionAbandon(&Context->Session);
  EXPECT_EQ(Context->Session.State, ISCSI_SESSION_FAILED);
  EXPECT_EQ(Tcp->Children, 1) << "the child stays: nothing is freed there";
  BYTES Data;
  EXPECT_EQ(Read(0, 1, Data), EFI_DEVICE_ERROR);
  // What a later unload would release.
  Bs()->CloseProtocol(Connection->TcpIo.Tcp4ChildHandle, &EFI_TCP4_PROTOCOL_GUID, Agent, Context->PassThruHandle);
  // The connection leaves the session's list before it is destroyed; the other order would leave
  // the list pointing at freed memory.
  IscsiSessionDropConnection(Connection);
  IscsiConnectionDestroy(Connection);
}

}  // namespace

namespace {

// The command number and burst length are set to values a running session might have, to show that
// a new login starts from the defaults and does not carry them over. One child at the end means
// that the old connection was replaced.
TEST_F(IscsiLoginTest, ReinstatementLogsInAgainOnANewConnection) {
  Prepare({});
  ASSERT_EQ(Login(), EFI_SUCCESS);
  ISCSI_SESSION_STATE& Session = Context->Session;
  Session.CmdSn = 9;
  Session.MaxBurstLength = 4096;
  ASSERT_EQ(IscsiSessionRelogin(Context.get()), EFI_SUCCESS);
  EXPECT_EQ(Session.State, ISCSI_SESSION_LOGGED_IN);
  EXPECT_EQ(Session.ConnectionCount, 1u);
  EXPECT_EQ(Session.CmdSn, 1u) << "the numbering starts again";
  EXPECT_EQ(Session.MaxBurstLength, 262144u) << "the offer is the default again";
  EXPECT_EQ(Tcp->Children, 1);
}

// Performs the steps of a login by hand, since Login offers no point between sending the request
// and reading the answer.
TEST_F(IscsiLoginTest, ALeadingLoginMustFindItsCommandNumberExpected) {
  Prepare({});
  // The target expects the number the request carried; the session moves on before the answer comes.
  ISCSI_TCP_CONNECTION* Connection = IscsiConnectionCreate(Context.get(), &Context->Session);
  ASSERT_NE(Connection, nullptr);
  IscsiSessionAddConnection(&Context->Session, Connection);
  ASSERT_EQ(IscsiTcpConnect(&Connection->TcpIo, nullptr), EFI_SUCCESS);
  ASSERT_EQ(IscsiLoginSendRequest(Connection), EFI_SUCCESS);
  // HandleLogin on the target copies the request's command number into its answer. Changing the
  // session's number now makes the two disagree.
  Context->Session.CmdSn = 2;
  EXPECT_EQ(IscsiLoginReceiveResponse(Connection), EFI_PROTOCOL_ERROR);
  // The TCP side is shut down first, then the connection is unlinked, then freed.
  IscsiConnectionAbortTcp(Connection);
  IscsiSessionDropConnection(Connection);
  IscsiConnectionDestroy(Connection);
}

}  // namespace
