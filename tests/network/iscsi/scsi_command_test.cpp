// SCSI commands over a logged-in session: reads, writes with immediate, unsolicited and solicited data, status
// and sense, and the targets that lie about lengths and offsets or fall silent.
#include <gmock/gmock.h>

#include <cstring>

#include "firmware-core/boards/process/process_board.h"
#include "network/iscsi/session/pdu_fields.h"
#include "network/iscsi/session_fixture.h"

namespace {

// Runs the initiator's SCSI path against a ScriptedTarget and judges it from both ends: by what
// the caller's request packet and buffers hold afterwards, and by the PDUs the target recorded in
// Received. A session has to be set up first, with settings that choose segment sizes or one
// hostile behaviour. Prepare, Login, Read, Write, Run and the shared Context, Target, Tcp and Lun
// come from IscsiSessionTest. Two tests leave the wire out: one inspects a built command PDU, the
// other feeds raw bytes to the PDU handler, and both create and free their own task.
class IscsiCommandTest : public IscsiSessionTest {
 protected:
  void LogIn(TARGET_SETTINGS Settings = {}) {
    Prepare(std::move(Settings));
    ASSERT_EQ(Login(), EFI_SUCCESS);
    // The login's own PDUs are dropped, so Received[0] is the first PDU of the command under test.
    Target->Received.clear();
  }
  // Copies Size bytes starting at a 512-byte block: Lba 3 starts at byte 1536. The range must lie
  // inside Disk, since nothing here checks it.
  BYTES DiskAt(UINT32 Lba, size_t Size) const {
    return BYTES(Target->Disk.begin() + long(Lba) * 512, Target->Disk.begin() + long(Lba) * 512 + long(Size));
  }
  // Takes the first entry of the session's connection list, so call it only once a login has put a
  // connection there.
  ISCSI_TCP_CONNECTION* Connection() const {
    return ISCSI_CONNECTION_FROM_LINK(ListFirst(&Context->Session.Connections));
  }
};

TEST_F(IscsiCommandTest, A512ByteReadIsOneCommandCompletedByDataInWithStatus) {
  LogIn();
  BYTES Data;
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Request{};
  ASSERT_EQ(Read(3, 1, Data, &Request), EFI_SUCCESS);
  EXPECT_EQ(Data, DiskAt(3, 512));
  EXPECT_EQ(Request.InTransferLength, 512u);
  EXPECT_EQ(Request.TargetStatus, 0);
  ASSERT_EQ(Target->Received.size(), 1u);
  const TARGET_PDU& Command = Target->Received[0];
  EXPECT_EQ(Command.Header[0], 0x01);
  // 0xC1 is F (0x80), R (0x40) and task attribute 1; the W bit (0x20) must stay clear on a read.
  EXPECT_EQ(Command.Header[1], 0xC1) << "F, R, simple";
  EXPECT_EQ(Command.Field(20), 512u);
  EXPECT_TRUE(Command.Data.empty());
}

TEST_F(IscsiCommandTest, ReadsLandAtTheirOffsetsWhateverTheTcpPieces) {
  // 0 delivers as much as fits, 3 splits even the 48-byte headers, and 4097 is one more than the
  // data segment, so piece and PDU boundaries drift apart.
  for (size_t Chunk : {0, 3, 4097}) {
    SCOPED_TRACE(Chunk);
    TARGET_SETTINGS Settings;
    Settings.DataInSegment = 4096;
    LogIn(Settings);
    Tcp->Chunk = Chunk;
    BYTES Data;
    ASSERT_EQ(Read(10, 128, Data), EFI_SUCCESS);
    // Compared through EXPECT_TRUE so that a mismatch does not print two 64 KiB vectors.
    EXPECT_TRUE(Data == DiskAt(10, 128 * 512));
  }
}

TEST_F(IscsiCommandTest, AnUnsolicitedNopInBetweenDataInChangesNothing) {
  TARGET_SETTINGS Settings;
  // Eight blocks are 4096 bytes, so 1024-byte segments give four Data-In PDUs and leave gaps for
  // the NOP-In.
  Settings.DataInSegment = 1024;
  Settings.Hostile = HOSTILE::NopInBetween;
  LogIn(Settings);
  const UINT32 Before = Connection()->ExpStatSn;
  BYTES Data;
  ASSERT_EQ(Read(0, 8, Data), EFI_SUCCESS);
  EXPECT_TRUE(Data == DiskAt(0, 8 * 512));
  EXPECT_EQ(Connection()->ExpStatSn, Before + 1) << "only the status advances it";
}

TEST_F(IscsiCommandTest, A128KiBWriteSendsImmediateThenUnsolicitedThenSolicitedData) {
  LogIn();  // the target takes 8192-byte segments; first burst 65536
  BYTES Data(128 * 1024);
  // 13 is odd, so the pattern runs through all 256 byte values before it repeats.
  for (size_t Index = 0; Index < Data.size(); ++Index) Data[Index] = uint8_t(Index * 13 + 1);
  ASSERT_EQ(Write(16, Data), EFI_SUCCESS);
  EXPECT_TRUE(DiskAt(16, Data.size()) == Data);

  const auto& Pdus = Target->Received;
  // One command, seven unsolicited Data-Out PDUs and at least one solicited one. The immediate
  // 8192 bytes plus 7 * 8192 make up the 65536-byte first burst.
  ASSERT_GE(Pdus.size(), 9u);
  EXPECT_EQ(Pdus[0].Opcode(), 0x01);
  EXPECT_EQ(Pdus[0].Data.size(), 8192u);
  EXPECT_EQ(Pdus[0].Header[1] & 0x80, 0) << "more of the first burst follows";
  for (UINT32 Index = 1; Index <= 7; ++Index) {
    SCOPED_TRACE(Index);
    const TARGET_PDU& Out = Pdus[Index];
    EXPECT_EQ(Out.Opcode(), 0x05);
    EXPECT_EQ(Out.Field(20), 0xFFFFFFFFu) << "unsolicited";
    EXPECT_EQ(Out.Field(36), Index - 1) << "DataSN";
    // Immediate data has already covered bytes 0 to 8191 but uses no DataSN, so the first Data-Out
    // has DataSN 0 and offset 8192.
    EXPECT_EQ(Out.Field(40), 8192 * Index) << "offset";
    EXPECT_EQ(Out.Header[1] & 0x80, Index == 7 ? 0x80 : 0);
    // Bytes 8 to 15 are the LUN field, which is reserved when the target transfer tag is
    // 0xFFFFFFFF.
    EXPECT_EQ(std::vector<uint8_t>(Out.Header.begin() + 8, Out.Header.begin() + 16), BYTES(8, 0));
  }
  // The rest comes on the target's request.
  UINT32 Solicited = 0;
  for (size_t Index = 8; Index < Pdus.size(); ++Index) {
    EXPECT_EQ(Pdus[Index].Opcode(), 0x05);
    EXPECT_NE(Pdus[Index].Field(20), 0xFFFFFFFFu);
    EXPECT_LE(Pdus[Index].Data.size(), 8192u);
    Solicited += UINT32(Pdus[Index].Data.size());
  }
  // 131072 bytes in all less the 65536 of the first burst.
  EXPECT_EQ(Solicited, 65536u);
}

TEST_F(IscsiCommandTest, SenseDataIsCutToTheCallersRoom) {
  LogIn();
  UINT8 Cdb[6] = {0x12, 0, 0, 0, 36, 0};
  UINT8 Sense[18] = {};
  BYTES In(36);
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Request{};
  Request.Cdb = Cdb;
  Request.CdbLength = sizeof(Cdb);
  Request.InDataBuffer = In.data();
  Request.InTransferLength = 36;
  Request.SenseData = Sense;
  // The array has 18 bytes but the request admits to 8, so Sense[8] is the first byte that must
  // stay untouched.
  Request.SenseDataLength = 8;
  Request.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_READ;
  ASSERT_EQ(Run(Request), EFI_SUCCESS);
  EXPECT_EQ(Request.TargetStatus, 0x02);
  EXPECT_EQ(Request.SenseDataLength, 8);
  EXPECT_EQ(Sense[0], 0x70);
  EXPECT_EQ(Sense[2], 0x05);
  EXPECT_EQ(Sense[8], 0) << "nothing beyond the caller's room";
}

TEST_F(IscsiCommandTest, LongCdbsAndBidirectionalRequestsCarryTheirHeaderSegments) {
  LogIn();
  // TotalAhs counts 4-byte words. A 32-byte CDB needs 4 + 16 = 20 bytes, 5 words; the
  // bidirectional read length takes 8 bytes, 2 words; a 17-byte CDB needs 4 + 1 = 5 bytes, padded
  // to 8, 2 words.
  const struct {
    UINT8 CdbLength;
    UINT8 Direction;
    UINT8 TotalAhs;
  } Cases[] = {{32, EFI_EXT_SCSI_DATA_DIRECTION_READ, 5},
               {16, EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL, 2},
               {17, EFI_EXT_SCSI_DATA_DIRECTION_READ, 2}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(int(Case.CdbLength));
    UINT8 Cdb[32];
    // Every byte gets its own value, so a CDB byte copied to the wrong place shows up.
    for (UINT8 Index = 0; Index < sizeof(Cdb); ++Index) Cdb[Index] = UINT8(0xA0 + Index);
    EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Request{};
    Request.Cdb = Cdb;
    Request.CdbLength = Case.CdbLength;
    Request.DataDirection = Case.Direction;
    Request.InTransferLength = 512;
    ISCSI_TASK* Task = nullptr;
    ASSERT_EQ(IscsiTaskCreate(Connection(), &Task), EFI_SUCCESS);
    NET_PACKET_BUFFER* Pdu = IscsiPduBuildScsiCommand(&Request, Lun, Task);
    ASSERT_NE(Pdu, nullptr);
    BYTES Bytes(Pdu->TotalSize);
    NetBufCopyOut(Pdu, 0, Pdu->TotalSize, Bytes.data());
    EXPECT_EQ(Bytes[4], Case.TotalAhs);
    EXPECT_EQ(Bytes.size(), 48u + Case.TotalAhs * 4u);
    EXPECT_EQ(memcmp(&Bytes[32], Cdb, 16), 0);
    size_t Ahs = 48;
    // The read-length segment comes before any CDB segment. Its length of 5 counts one reserved
    // byte and the four length bytes, which are big-endian: 512 is 00 00 02 00.
    if (Case.Direction == EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL) {
      EXPECT_EQ(Bytes[Ahs + 1], 5);
      EXPECT_EQ(Bytes[Ahs + 2], 2);
      EXPECT_EQ(Bytes[Ahs + 7], 0x00);
      EXPECT_EQ(Bytes[Ahs + 6], 0x02) << "read length 512";
      Ahs += 8;
    }
    if (Case.CdbLength > 16) {
      // The segment length counts a reserved byte plus the CDB bytes beyond 16: 17 for a 32-byte
      // CDB, 2 for a 17-byte one. Padding is not counted.
      EXPECT_EQ(Bytes[Ahs + 1], Case.CdbLength - 15);
      EXPECT_EQ(Bytes[Ahs + 2], 1);
      EXPECT_EQ(memcmp(&Bytes[Ahs + 4], Cdb + 16, Case.CdbLength - 16), 0);
    }
    NetBufRelease(Pdu);
    IscsiTaskFree(Task);
  }
}

TEST_F(IscsiCommandTest, HostileTargetsEndTheCommandWithoutTouchingForeignMemory) {
  const struct {
    const char* Name;
    HOSTILE Hostile;
    bool Write;
    EFI_STATUS Expected;
  } Cases[] = {
      {"Data-In offset wraps", HOSTILE::WrapDataInOffset, false, EFI_PROTOCOL_ERROR},
      {"R2T offset wraps", HOSTILE::WrapR2tOffset, true, EFI_PROTOCOL_ERROR},
      {"underflow above the length", HOSTILE::UnderflowTooLarge, false, EFI_PROTOCOL_ERROR},
      {"one-byte sense segment", HOSTILE::OneByteSense, true, EFI_SUCCESS},
      {"1 MiB response segment", HOSTILE::OversizedSegment, true, EFI_PROTOCOL_ERROR},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TARGET_SETTINGS Settings;
    Settings.Hostile = Case.Hostile;
    LogIn(Settings);
    // The caller's buffer sits between guards that must stay as they are.
    BYTES Memory(3 * 4096, 0xA5);
    // The middle 4096 of 12288 bytes go to the request; a stray write just before or after them
    // changes an 0xA5.
    UINT8* Buffer = Memory.data() + 4096;
    UINT8 Sense[32];
    memset(Sense, 0xCC, sizeof(Sense));
    // READ(10) or WRITE(10) of 8 blocks at LBA 0, which matches the 4096-byte transfer length.
    UINT8 Cdb[10] = {UINT8(Case.Write ? 0x2A : 0x28), 0, 0, 0, 0, 0, 0, 0, 8, 0};
    EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Request{};
    Request.Cdb = Cdb;
    Request.CdbLength = sizeof(Cdb);
    Request.SenseData = Sense;
    Request.SenseDataLength = sizeof(Sense);
    if (Case.Write) {
      Request.OutDataBuffer = Buffer;
      Request.OutTransferLength = 4096;
      Request.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_WRITE;
    } else {
      Request.InDataBuffer = Buffer;
      Request.InTransferLength = 4096;
      Request.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_READ;
    }
    EXPECT_EQ(Run(Request), Case.Expected);
    // The unused direction's length is zero from the initialiser, so one sum serves reads and
    // writes.
    EXPECT_EQ(Request.InTransferLength + Request.OutTransferLength, 4096u) << "the lengths stay the caller's";
    for (size_t Index = 0; Index < 4096; ++Index) {
      ASSERT_EQ(Memory[Index], 0xA5) << Index;
      ASSERT_EQ(Memory[2 * 4096 + Index], 0xA5) << Index;
    }
    // Sense data starts with a two-byte length, which a one-byte segment cannot hold. The command
    // still succeeds, but reports no sense and leaves the buffer alone.
    if (Case.Hostile == HOSTILE::OneByteSense) {
      EXPECT_EQ(Request.SenseDataLength, 0);
      EXPECT_EQ(Sense[0], 0xCC);
    }
    for (const auto& Pdu : Target->Received) {
      if (Pdu.Opcode() == 0x05) EXPECT_LE(Pdu.Field(40) + Pdu.Data.size(), 4096u) << "no foreign bytes went out";
    }
  }
}

TEST_F(IscsiCommandTest, AResidualOverflowRaisesTheLengthAndSaysSo) {
  TARGET_SETTINGS Settings;
  Settings.Hostile = HOSTILE::ResidualOverflow;
  LogIn(Settings);
  BYTES Data;
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Request{};
  EXPECT_EQ(Read(0, 1, Data, &Request), EFI_BAD_BUFFER_SIZE);
  // The sum is 0xFFFFF200, which still fits in 32 bits.
  EXPECT_EQ(Request.InTransferLength, 512u + 0xFFFFF000u);
}

TEST_F(IscsiCommandTest, ASilentTargetCostsTwiceTheRequestsTimeout) {
  TARGET_SETTINGS Settings;
  Settings.Hostile = HOSTILE::SilentAfterLogin;
  LogIn(Settings);
  BYTES Data;
  const UINT64 Start = ProcessClockNow();
  // The timeout is in 100 ns units, so 10000000 is one second. The command should take about
  // 20000000 units, with 5 percent allowed either way.
  EXPECT_EQ(Read(0, 1, Data, nullptr, 10000000), EFI_TIMEOUT);
  const UINT64 Spent = ProcessClockNow() - Start;
  EXPECT_GE(Spent, 19000000u);
  EXPECT_LE(Spent, 21000000u);
}

TEST_F(IscsiCommandTest, SessionAndWindowGateEveryCommand) {
  Prepare({});
  BYTES Data;
  EXPECT_EQ(Read(0, 1, Data), EFI_DEVICE_ERROR) << "not logged in";
  ASSERT_EQ(Login(), EFI_SUCCESS);
  ISCSI_SESSION_STATE& Session = Context->Session;
  // A MaxCmdSn one below CmdSn is how iSCSI expresses a closed window; setting both equal further
  // down leaves room for exactly one command.
  Session.MaxCmdSn = Session.CmdSn - 1;
  // Login was called directly here, so Received still holds the login PDUs and only an unchanged
  // count shows that nothing was sent.
  const UINT32 Sent = UINT32(Target->Received.size());
  EXPECT_EQ(Read(0, 1, Data), EFI_NOT_READY) << "window closed";
  EXPECT_EQ(Target->Received.size(), Sent);
  Session.MaxCmdSn = Session.CmdSn;
  EXPECT_EQ(Read(0, 1, Data), EFI_SUCCESS);
  EXPECT_EQ(Session.MaxCmdSn, Session.ExpCmdSn + 16) << "the response reopened the window";
}

}  // namespace

namespace {

// Builds a Data-In PDU by hand. The 24-bit length in bytes 5 to 7 is that of the unpadded payload,
// while the PDU itself is padded to four bytes: 30 payload bytes make 78, then 80. With Status
// set, byte 1 holds F and S (0x81).
BYTES DataIn(UINT32 Tag, UINT32 StatSn, UINT32 Offset, const BYTES& Payload, bool Status) {
  BYTES Pdu(48);
  Pdu[0] = 0x25;
  Pdu[1] = Status ? 0x81 : 0;
  Pdu[5] = UINT8(Payload.size() >> 16);
  Pdu[6] = UINT8(Payload.size() >> 8);
  Pdu[7] = UINT8(Payload.size());
  IscsiPduWrite32(Pdu.data(), 16, Tag);
  IscsiPduWrite32(Pdu.data(), 24, StatSn);
  IscsiPduWrite32(Pdu.data(), 40, Offset);
  Pdu.insert(Pdu.end(), Payload.begin(), Payload.end());
  Pdu.resize((Pdu.size() + 3) & ~size_t(3));
  return Pdu;
}

TEST_F(IscsiCommandTest, TheBytesEntryTakesAPduAsTheWireDeliversIt) {
  LogIn();
  ISCSI_TASK* Task = nullptr;
  ASSERT_EQ(IscsiTaskCreate(Connection(), &Task), EFI_SUCCESS);
  BYTES Buffer(64, 0);
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Request{};
  Request.InDataBuffer = Buffer.data();
  Request.InTransferLength = UINT32(Buffer.size());
  const UINT32 StatSn = Connection()->ExpStatSn;

  // 0xFFFFFFF0 + 32 wraps to 16 in 32 bits, which would pass a plain check against the 64-byte
  // buffer.
  const BYTES Wrapping = DataIn(Task->InitiatorTaskTag, StatSn, 0xFFFFFFF0, BYTES(32, 1), false);
  EXPECT_EQ(IscsiPduHandleBytes(Connection(), Task, &Request, Lun, Wrapping.data(), UINT32(Wrapping.size())),
            EFI_PROTOCOL_ERROR);
  const BYTES Cut = DataIn(Task->InitiatorTaskTag, StatSn, 0, BYTES(32, 2), true);
  // The PDU is 80 bytes long but only 60 are handed over: the whole header and 12 of the 32
  // payload bytes.
  EXPECT_EQ(IscsiPduHandleBytes(Connection(), Task, &Request, Lun, Cut.data(), 60), EFI_END_OF_FILE);
  const BYTES Whole = DataIn(Task->InitiatorTaskTag, StatSn, 16, BYTES(30, 3), true);
  EXPECT_EQ(IscsiPduHandleBytes(Connection(), Task, &Request, Lun, Whole.data(), UINT32(Whole.size())), EFI_SUCCESS);
  EXPECT_TRUE(Task->StatusTransferred);
  // Thirty bytes at offset 16 fill 16 to 45. Byte 46 is where the first padding byte would land if
  // padding were copied as data.
  EXPECT_EQ(Buffer[15], 0);
  EXPECT_EQ(Buffer[16], 3);
  EXPECT_EQ(Buffer[45], 3);
  EXPECT_EQ(Buffer[46], 0);
  IscsiTaskFree(Task);
}

}  // namespace
