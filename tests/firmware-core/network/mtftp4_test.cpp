// TFTP reads over UDP and the fake IPv4 service against a scripted server: block-size negotiation, the size
// option, buffers that are too small, errors, silence, lost acknowledgements and strangers.
#include "uefi/network/mtftp4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "firmware-core/network/udp_stack_fixture.h"
#include "uefi/network/udp4.h"

namespace {

// Runs the TFTP client against a scripted server in the same process. Each datagram the client
// sends goes from the fake IPv4 service to SERVER::Heard, which records it, picks an answer and
// injects it for the client's next poll. Read wraps a blocking ReadFile, checks guard bytes behind
// the buffer and counts the packets shown to the client's callback. The server's switches must be
// set before the read they are meant for, and Received and Checked go on growing over several
// reads unless a test clears them.
constexpr UINT16 SERVER_TID = 3000, STRANGER_PORT = 3001;

// Reads a value in network order, high byte first: {0, 6} gives 6. Both bytes must be present, as
// there is no length check.
UINT16 Get16(const BYTES& Bytes, size_t At) { return UINT16(Bytes[At] << 8 | Bytes[At + 1]); }

// The strings of a request or OACK after its opcode.
std::vector<std::string> Strings(const BYTES& Packet) {
  // A string is kept only when its NUL is reached, so unterminated bytes at the end are left out.
  // A request for "f" gives "f", "octet" and then option names and values in turn.
  std::vector<std::string> Found;
  std::string Word;
  for (size_t At = 2; At < Packet.size(); ++At) {
    if (Packet[At]) {
      Word += char(Packet[At]);
    } else {
      Found.push_back(Word);
      Word.clear();
    }
  }
  return Found;
}

// A server on the fake's peer address: it serves Files, answers the options it is told to, and can keep quiet.
struct SERVER {
  // Not owned; SetUp points it at the fixture's service before the first datagram.
  FakeIp4* Ip;
  std::map<std::string, BYTES> Files;
  // When false, requests are answered with block 1 straight away and 512-byte blocks, as by a
  // server that knows no options.
  bool HonoursOptions = true;
  bool AnswersSize = true;
  int IgnoreAckOnce = -1;  // the acknowledgement of this block goes unanswered once
  // Packets are still recorded while the server is silent, so a test can count the repetitions.
  bool Silent = false;
  bool Stranger = false;        // a second server port butts in after the first block
  std::vector<BYTES> Received;  // what the client sent, to any port
  std::vector<UINT16> ReceivedPorts;
  UINT16 ClientPort = 0;
  BYTES File;
  size_t BlockSize = 512;

  void Send(UINT16 FromPort, const BYTES& Data) {
    // 17 is the protocol number of UDP. Inject only queues the datagram, so answering from inside
    // the client's own transmit does not call back into the client.
    Ip->Inject({FakeIp4::PEER, FakeIp4::STATION, 17, FakeIp4::Udp(FromPort, ClientPort, Data)});
  }
  void SendBlock(size_t Block) {
    // A data packet has room for only the low 16 bits of the block number, while the offset below
    // uses the full number.
    BYTES Data = {0, 3, UINT8(Block >> 8), UINT8(Block)};
    const size_t Start = (Block - 1) * BlockSize;
    // Blocks count from 1. When the size is a multiple of the block size, the last block starts at
    // the end of the file and goes out as a bare four-byte header.
    if (Start < File.size()) {
      const size_t End = std::min(File.size(), Start + BlockSize);
      Data.insert(Data.end(), File.begin() + Start, File.begin() + End);
    }
    Send(SERVER_TID, Data);
  }
  // Counts the closing short block, which may be empty: 511 bytes take 1 block of 512, while 512
  // bytes take 2.
  size_t Blocks() const { return File.size() / BlockSize + 1; }

  void Heard(const IP4_DATAGRAM& Datagram) {
    // The payload starts with the 8-byte UDP header, with the source port at offset 0 and the
    // destination port at 2. Requests count only on port 69 and acknowledgements only on the
    // transfer port; anything else, such as an error packet, is just recorded.
    const BYTES& Udp = Datagram.Payload;
    const UINT16 Port = Get16(Udp, 2);
    BYTES Tftp(Udp.begin() + 8, Udp.end());
    Received.push_back(Tftp);
    ReceivedPorts.push_back(Port);
    if (Silent) return;
    ClientPort = Get16(Udp, 0);
    const UINT16 Opcode = Get16(Tftp, 0);
    if (Opcode == 1 && Port == 69) return Request(Tftp);
    if (Opcode == 4 && Port == SERVER_TID) {
      const size_t Block = Get16(Tftp, 2);
      if (int(Block) == IgnoreAckOnce) {
        // Clearing the switch lets the client's repeated acknowledgement through. Returning before
        // Acked changes makes the first one look lost.
        IgnoreAckOnce = -1;
        return;
      }
      // Block numbers wrap; the server counts them in full.
      Acked = Block == 0 && Acked == 0 ? 0 : Acked + ((Block - Acked) & 0xFFFF);
      // The false block 2 is queued ahead of the real one, so the client meets it first and has to
      // reject it by its port.
      if (Acked == 1 && Stranger) Send(STRANGER_PORT, {0, 3, 0, 2, 'x'});
      if (Acked < Blocks()) SendBlock(Acked + 1);
    }
  }
  // The highest block acknowledged, in full. At 65535, an acknowledgement of block 0 adds (0 -
  // 65535) & 0xFFFF = 1 and gives 65536. A repeated acknowledgement adds 0, so the same next block
  // is sent again.
  size_t Acked = 0;

  void Request(const BYTES& Tftp) {
    const auto Words = Strings(Tftp);
    auto Found = Files.find(Words[0]);
    if (Found == Files.end()) {
      BYTES Error = {0, 5, 0, 1};
      for (char C : std::string("File not found")) Error.push_back(UINT8(C));
      Error.push_back(0);
      return Send(SERVER_TID, Error);
    }
    // Each request starts a fresh transfer, so one server can serve several reads in a test.
    File = Found->second;
    BlockSize = 512;
    Acked = 0;
    BYTES Oack = {0, 6};
    auto Add = [&](const std::string& Text) {
      Oack.insert(Oack.end(), Text.begin(), Text.end());
      Oack.push_back(0);
    };
    // Words 0 and 1 are the file name and the mode; options follow as pairs of name and value.
    // Unknown names are passed over without an answer.
    for (size_t Index = 2; HonoursOptions && Index + 1 < Words.size(); Index += 2) {
      if (Words[Index] == "blksize") {
        BlockSize = std::stoul(Words[Index + 1]);
        Add("blksize");
        Add(Words[Index + 1]);
      } else if (Words[Index] == "tsize" && AnswersSize) {
        Add("tsize");
        Add(std::to_string(File.size()));
      }
    }
    // More than the two opcode bytes means that an option was accepted. The data then waits for
    // the client to acknowledge block 0; otherwise block 1 is itself the answer.
    if (Oack.size() > 2) return Send(SERVER_TID, Oack);
    SendBlock(1);
  }
};

BYTES Pattern(size_t Size) {
  BYTES Bytes(Size);
  // Index * 7 alone repeats every 256 bytes. Adding Index / 251 makes blocks differ, so swapped or
  // repeated ones are noticed: byte 0 is 0, but byte 512 is 2.
  for (size_t Index = 0; Index < Size; ++Index) Bytes[Index] = UINT8(Index * 7 + Index / 251);
  return Bytes;
}

UINT8 OPTION_TSIZE[] = "tsize";
UINT8 VALUE_ZERO[] = "0";
UINT8 OPTION_BLKSIZE[] = "blksize";
UINT8 VALUE_EIGHT[] = "8";

class Mtftp4Test : public UdpStackTest {
 protected:
  void SetUp() override {
    UdpStackTest::SetUp();
    Server.Ip = &Ip;
    // The hook must be in place before a transfer starts, since the server answers only from
    // within it.
    Ip.Peer = [this](const IP4_DATAGRAM& Datagram) { Server.Heard(Datagram); };
    Tftp = Child<EFI_MTFTP4_PROTOCOL>(EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID, EFI_MTFTP4_PROTOCOL_GUID, &Handle);
    ASSERT_NE(Tftp, nullptr);
    EFI_MTFTP4_CONFIG_DATA Config{};
    Config.UseDefaultSetting = TRUE;
    Config.ServerIp = FakeIp4::PEER;
    Config.InitialServerPort = 69;
    // Three tries in all, not three repetitions after the first; the silence test counts on this.
    Config.TryCount = 3;
    Config.TimeoutValue = 2;
    ASSERT_EQ(Tftp->Configure(Tftp, &Config), EFI_SUCCESS);
  }

  // Reads Name into a buffer of Size bytes followed by guard bytes that must stay untouched.
  EFI_STATUS Read(const char* Name, size_t Size, BYTES& Got, UINT64& Reported,
                  std::vector<EFI_MTFTP4_OPTION> Options = {}) {
    // The 64 guard bytes lie behind the size told to the client, so a write past the end shows up
    // as a changed 0xA5.
    Got.assign(Size + 64, 0xA5);
    EFI_MTFTP4_TOKEN Token{};
    Token.Filename = reinterpret_cast<UINT8*>(const_cast<char*>(Name));
    Token.BufferSize = Size;
    Token.Buffer = Got.data();
    Token.OptionCount = UINT32(Options.size());
    Token.OptionList = Options.empty() ? nullptr : Options.data();
    Token.Context = this;
    Token.CheckPacket = CountPacket;
    const EFI_STATUS Status = Tftp->ReadFile(Tftp, &Token);
    EXPECT_EQ(Token.Status, Status);
    // BufferSize goes in as the capacity and comes back as the file's size, even when the buffer
    // was too small.
    Reported = Token.BufferSize;
    for (size_t Index = Size; Index < Got.size(); ++Index) EXPECT_EQ(Got[Index], 0xA5) << "written past the buffer";
    Got.resize(Size);
    return Status;
  }
  // The client calls this for packets it receives. It notes the opcode and length, and finds the
  // test through the token's context. Returning success lets the transfer go on.
  static EFI_STATUS EFIAPI CountPacket(EFI_MTFTP4_PROTOCOL*, EFI_MTFTP4_TOKEN* Token, UINT16 Length,
                                       EFI_MTFTP4_PACKET* Packet) {
    auto* Self = static_cast<Mtftp4Test*>(Token->Context);
    const auto* Bytes = reinterpret_cast<const UINT8*>(Packet);
    Self->Checked.push_back(UINT16(Bytes[0] << 8 | Bytes[1]));
    Self->CheckedBytes += Length;
    return EFI_SUCCESS;
  }
  size_t Sent(UINT16 Opcode) const {
    size_t Count = 0;
    for (const BYTES& Packet : Server.Received) Count += Get16(Packet, 0) == Opcode;
    return Count;
  }

  SERVER Server;
  EFI_MTFTP4_PROTOCOL* Tftp = nullptr;
  EFI_HANDLE Handle = nullptr;
  std::vector<UINT16> Checked;
  size_t CheckedBytes = 0;
};

TEST_F(Mtftp4Test, ReadsAFileInLargeBlocksWhenTheServerAgrees) {
  const BYTES File = Pattern(100 * 1024 + 7);
  Server.Files["boot/big.img"] = File;
  BYTES Got;
  UINT64 Size = 0;
  ASSERT_EQ(Read("boot/big.img", File.size(), Got, Size), EFI_SUCCESS);
  EXPECT_EQ(Got, File);
  EXPECT_EQ(Size, File.size());
  const auto Request = Strings(Server.Received[0]);
  EXPECT_EQ(Request, (std::vector<std::string>{"boot/big.img", "octet", "blksize", "1468"}));
  EXPECT_EQ(Server.BlockSize, 1468u);
  // 102407 bytes in blocks of 1468 make 69 full blocks and one of 1115 bytes, so 70. The 1468 is a
  // 1500-byte Ethernet payload less 20 bytes of IP, 8 of UDP and 4 of TFTP header.
  const size_t Blocks = File.size() / 1468 + 1;
  EXPECT_EQ(Sent(4), Blocks + 1);  // an acknowledgement for the OACK and for each block
  ASSERT_FALSE(Checked.empty());
  EXPECT_EQ(Checked[0], 6);
  EXPECT_EQ(Checked.size(), Blocks + 1);
  // Each block adds a four-byte header to the file's bytes. The OACK has 2 + 8 + 5 = 15 bytes,
  // counting the NULs.
  EXPECT_EQ(CheckedBytes, File.size() + 4 * Blocks + 15);  // the OACK: opcode, "blksize", "1468"
}

TEST_F(Mtftp4Test, FallsBackToSmallBlocksAndEndsOnAnEmptyBlock) {
  Server.HonoursOptions = false;
  const struct {
    // The sizes lie around the block boundary. 512 and 2048 need an extra empty block to end,
    // giving 2 and 5 acknowledgements, and the empty file takes one.
    size_t Size;
  } Cases[] = {{0}, {511}, {512}, {2048}, {3000}};
  for (const auto& Case : Cases) {
    const BYTES File = Pattern(Case.Size);
    Server.Files["f"] = File;
    Server.Received.clear();
    BYTES Got;
    // Starts at the largest value so that the 0 reported for the empty file must have been written
    // by the client.
    UINT64 Size = ~0ull;
    ASSERT_EQ(Read("f", Case.Size, Got, Size), EFI_SUCCESS) << Case.Size;
    EXPECT_EQ(Got, File);
    EXPECT_EQ(Size, Case.Size);
    EXPECT_EQ(Sent(4), Case.Size / 512 + 1) << Case.Size;
  }
}

TEST_F(Mtftp4Test, RefusesDataBeyondTheBufferAndReportsTheRealSize) {
  const BYTES File = Pattern(5000);
  Server.Files["f"] = File;
  // In the first pass the OACK announces 5000 bytes. In the second it does not, so the client can
  // learn the size only from the data, and the first 1000 bytes must still be in the buffer.
  for (bool Announced : {true, false}) {
    Server.AnswersSize = Announced;
    BYTES Got;
    UINT64 Size = 0;
    std::vector<EFI_MTFTP4_OPTION> Options = {{OPTION_TSIZE, VALUE_ZERO}};
    EXPECT_EQ(Read("f", 1000, Got, Size, Options), EFI_BUFFER_TOO_SMALL) << Announced;
    EXPECT_EQ(Size, File.size()) << Announced;
    if (!Announced) EXPECT_EQ(Got, BYTES(File.begin(), File.begin() + 1000));
  }
}

TEST_F(Mtftp4Test, AnswersTheSizeOptionWithTheServersOackAndStopsTheTransfer) {
  Server.Files["kernel"] = Pattern(123456);
  EFI_MTFTP4_OPTION Option = {OPTION_TSIZE, VALUE_ZERO};
  UINT32 Length = 0;
  EFI_MTFTP4_PACKET* Packet = nullptr;
  ASSERT_EQ(Tftp->GetInfo(Tftp, nullptr, reinterpret_cast<UINT8*>(const_cast<char*>("kernel")), nullptr, 1, &Option,
                          &Length, &Packet),
            EFI_SUCCESS);
  ASSERT_NE(Packet, nullptr);
  UINT32 Count = 0;
  EFI_MTFTP4_OPTION* List = nullptr;
  ASSERT_EQ(Tftp->ParseOptions(Tftp, Length, Packet, &Count, &List), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_STREQ(reinterpret_cast<char*>(List[0].OptionStr), "tsize");
  EXPECT_STREQ(reinterpret_cast<char*>(List[0].ValueStr), "123456");
  Bs()->FreePool(List);
  Bs()->FreePool(Packet);
  // The size request opens a real transfer on the server. The client has to end it with an error
  // packet and must not acknowledge the OACK, which would bring the first block.
  EXPECT_EQ(Get16(Server.Received.back(), 0), 5);  // the transfer that the request began is ended
  EXPECT_EQ(Sent(4), 0u);

  // A server that answers with data has no options to tell.
  Server.HonoursOptions = false;
  // The old packet was freed above, so the pointer is cleared to show that a failed call hands out
  // nothing.
  Packet = nullptr;
  EXPECT_EQ(Tftp->GetInfo(Tftp, nullptr, reinterpret_cast<UINT8*>(const_cast<char*>("kernel")), nullptr, 1, &Option,
                          &Length, &Packet),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Packet, nullptr);
}

TEST_F(Mtftp4Test, ParsesOnlyWellFormedOptionAcknowledgements) {
  const struct {
    BYTES Packet;
    EFI_STATUS Expected;
    UINT32 Count;
  } Cases[] = {
      {{0, 6, 't', 's', 'i', 'z', 'e', 0, '9', 0, 'x', 0, 0}, EFI_SUCCESS, 2},
      {{0, 6}, EFI_NOT_FOUND, 0},
      {{0, 6, 't', 0}, EFI_PROTOCOL_ERROR, 0},       // a name without a value
      {{0, 6, 't', 0, '9'}, EFI_PROTOCOL_ERROR, 0},  // a value without its NUL
      {{0, 3, 0, 1}, EFI_INVALID_PARAMETER, 0},      // data, not an OACK
      {{0}, EFI_INVALID_PARAMETER, 0},
  };
  for (const auto& Case : Cases) {
    BYTES Packet = Case.Packet;
    UINT32 Count = 0;
    EFI_MTFTP4_OPTION* List = nullptr;
    EXPECT_EQ(Tftp->ParseOptions(Tftp, UINT32(Packet.size()), reinterpret_cast<EFI_MTFTP4_PACKET*>(Packet.data()),
                                 &Count, &List),
              Case.Expected);
    if (Case.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Count, Case.Count);
      Bs()->FreePool(List);
    } else {
      EXPECT_EQ(List, nullptr);
    }
  }
}

TEST_F(Mtftp4Test, EndsOnTheServersErrorAndOnSilenceAfterTheTries) {
  BYTES Got;
  UINT64 Size = 0;
  EXPECT_EQ(Read("missing", 10, Got, Size), EFI_TFTP_ERROR);
  // The server's error packet is shown to the callback before the read fails, and it is the only
  // packet seen.
  EXPECT_EQ(Checked, std::vector<UINT16>{5});
  Server.Silent = true;
  Server.Files["f"] = Pattern(10);
  // Drops the request of the first read, so that only the tries of the silent one are counted.
  Server.Received.clear();
  EXPECT_EQ(Read("f", 10, Got, Size), EFI_TIMEOUT);
  EXPECT_EQ(Sent(1), 3u);  // the request and two repetitions
}

TEST_F(Mtftp4Test, RepeatsALostAcknowledgementAndTellsAStrangerOff) {
  const BYTES File = Pattern(4000);
  Server.Files["f"] = File;
  Server.HonoursOptions = false;
  Server.IgnoreAckOnce = 3;
  Server.Stranger = true;
  BYTES Got;
  UINT64 Size = 0;
  // 4000 bytes are 8 blocks of 512. The read has to get past the false block 2 and the unanswered
  // acknowledgement of block 3, and the file must come out unchanged.
  ASSERT_EQ(Read("f", File.size(), Got, Size), EFI_SUCCESS);
  EXPECT_EQ(Got, File);
  size_t AckThree = 0, ToStranger = 0;
  for (size_t Index = 0; Index < Server.Received.size(); ++Index) {
    const BYTES& Packet = Server.Received[Index];
    AckThree += Get16(Packet, 0) == 4 && Get16(Packet, 2) == 3;
    if (Server.ReceivedPorts[Index] == STRANGER_PORT) {
      ++ToStranger;
      EXPECT_EQ(Get16(Packet, 0), 5);
      EXPECT_EQ(Get16(Packet, 2), 5);  // unknown transfer ID
    }
  }
  // Block 3 is acknowledged once in vain and once more after the timeout. The stranger gets a
  // single error, and the transfer with the real server goes on.
  EXPECT_EQ(AckThree, 2u);
  EXPECT_EQ(ToStranger, 1u);
}

TEST_F(Mtftp4Test, CountsBlocksPastTheSixteenBitWrap) {
  // With 8-byte blocks this file takes 65541 blocks. The number on the wire passes 65535, returns
  // to 0 and ends at 5, so file offsets must come from a full count.
  const BYTES File = Pattern(65540 * 8 + 3);
  Server.Files["f"] = File;
  BYTES Got;
  UINT64 Size = 0;
  ASSERT_EQ(Read("f", File.size(), Got, Size, {{OPTION_BLKSIZE, VALUE_EIGHT}}), EFI_SUCCESS);
  EXPECT_EQ(Size, File.size());
  EXPECT_EQ(Got, File);
}

TEST_F(Mtftp4Test, RefusesOptionsItDoesNotKnowAndCallsBeforeConfiguration) {
  UINT8 Multicast[] = "multicast", Empty[] = "";
  BYTES Got;
  UINT64 Size = 0;
  EXPECT_EQ(Read("f", 10, Got, Size, {{Multicast, Empty}}), EFI_UNSUPPORTED);
  EXPECT_EQ(Tftp->Configure(Tftp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Read("f", 10, Got, Size), EFI_NOT_STARTED);
  // Both reads were refused before anything was sent: one for its unknown option, the other
  // because the null configuration had reset the instance.
  EXPECT_TRUE(Server.Received.empty());
  EFI_MTFTP4_CONFIG_DATA Config{};
  Config.UseDefaultSetting = TRUE;
  EXPECT_EQ(Tftp->Configure(Tftp, &Config), EFI_INVALID_PARAMETER);  // no server
}

}  // namespace
