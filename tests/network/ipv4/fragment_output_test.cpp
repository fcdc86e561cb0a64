#include "network/ipv4/datagrams/fragment_output.h"

#include <gtest/gtest.h>

#include <vector>

#include "network/ipv4/datagrams/options.h"
#include "network/ipv4/datagrams/reassembly.h"
#include "support/fake_boot_services.h"

namespace {

TEST(Ip4Options, SourceRoutesMustBeUnwalkedToSendAndWalkedOnReceipt) {
  const struct {
    std::vector<UINT8> Options;
    BOOLEAN ToSend, Received;
  } Cases[] = {
      {{131, 39, 4}, TRUE, FALSE},   {{131, 39, 40}, FALSE, TRUE},
      {{137, 39, 40}, FALSE, TRUE},  {{7, 39, 4}, TRUE, TRUE},
      {{7, 39, 40}, TRUE, TRUE},     {{7, 39, 41}, FALSE, FALSE},  // pointer beyond len + 1
      {{7, 38, 4}, FALSE, FALSE},                                  // len - 3 not a multiple of 4
      {{7, 39, 5}, FALSE, FALSE},                                  // pointer not a multiple of 4
      {{1, 1, 0, 0xFF}, TRUE, TRUE},                               // the end of the list stops the walk
      {{1, 68}, FALSE, FALSE},                                     // the length byte lies beyond the list
      {{68, 0, 0, 0}, FALSE, FALSE},                               // a zero length would never advance
      {{68, 8, 0, 0}, FALSE, FALSE},                               // longer than what is left
      {{148, 4, 0, 0}, TRUE, TRUE},
  };
  for (const auto& Case : Cases) {
    std::vector<UINT8> Bytes = Case.Options;
    if (Bytes.size() == 3) Bytes.resize(Bytes[1], 0);  // a route option filled to its length
    SCOPED_TRACE(testing::Message() << int(Case.Options[0]) << "," << int(Case.Options[1]));
    EXPECT_EQ(Ip4OptionsValid(Bytes.data(), UINT32(Bytes.size()), FALSE), Case.ToSend);
    EXPECT_EQ(Ip4OptionsValid(Bytes.data(), UINT32(Bytes.size()), TRUE), Case.Received);
  }
}

TEST(Ip4Options, LaterFragmentsCarryOnlyCopiedOptionsAndEveryNoOperation) {
  // no-op, a timestamp-like option without the copy bit, a security-like option with it, end.
  const UINT8 Options[] = {1, 68, 4, 5, 0, 130, 3, 9, 0, 0, 0, 0};
  UINT8 Buffer[40];
  UINT32 Length = 0;
  EXPECT_EQ(Ip4OptionsForFragment(Options, sizeof(Options), TRUE, nullptr, &Length), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Length, 8u);
  EXPECT_EQ(Ip4OptionsForFragment(Options, sizeof(Options), TRUE, Buffer, &Length), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Buffer, Buffer + 8), (std::vector<UINT8>{1, 68, 4, 5, 0, 130, 3, 9}));
  Length = sizeof(Buffer);
  EXPECT_EQ(Ip4OptionsForFragment(Options, sizeof(Options), FALSE, Buffer, &Length), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Buffer, Buffer + Length), (std::vector<UINT8>{1, 130, 3, 9}));
  const UINT8 NoOperation[] = {1, 0, 0, 0};
  Length = sizeof(Buffer);
  EXPECT_EQ(Ip4OptionsForFragment(NoOperation, 4, FALSE, Buffer, &Length), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Buffer, Buffer + Length), (std::vector<UINT8>{1, 0, 0, 0})) << "padded with end";
  const UINT8 NotCopied[] = {68, 4, 5, 0};
  EXPECT_EQ(Ip4OptionsForFragment(NotCopied, 4, FALSE, Buffer, &Length), EFI_SUCCESS);
  EXPECT_EQ(Length, 0u);
}

struct FRAME {
  std::vector<UINT8> Bytes;
  BOOLEAN Head;
};

struct Output : ::testing::Test {
  FakeBootServices Services;
  std::vector<FRAME> Frames;
  int RefuseAt = -1;
  IP4_FRAME_SINK Sink{Capture, this};

  static EFI_STATUS Capture(void* Context, NET_PACKET_BUFFER* Frame, BOOLEAN Head) {
    auto* Self = static_cast<Output*>(Context);
    if (int(Self->Frames.size()) == Self->RefuseAt) return EFI_DEVICE_ERROR;
    std::vector<UINT8> Bytes(Frame->TotalSize);
    NetBufCopyOut(Frame, 0, Frame->TotalSize, Bytes.data());
    Self->Frames.push_back({Bytes, Head});
    if (!Head) NetBufRelease(Frame);  // the datagram's packet stays with the test
    return EFI_SUCCESS;
  }
  void TearDown() override { EXPECT_EQ(Services.LiveBlocks(), 0u); }

  static NET_PACKET_BUFFER* Datagram(UINT32 Size) {
    NET_PACKET_BUFFER* Packet = NetBufCreate(Size + IP4_MAX_HEADLEN);
    NetBufMakeHeadroom(Packet, IP4_MAX_HEADLEN);
    UINT8* Bytes = NetBufExtend(Packet, Size, FALSE);
    for (UINT32 Index = 0; Index < Size; ++Index) Bytes[Index] = UINT8(Index);
    return Packet;
  }
  static IP4_HEAD Template() {
    IP4_HEAD Head{};
    Head.Ttl = 64, Head.Protocol = 17, Head.Id = 0x1234, Head.Src = 0x0A00020F, Head.Dst = 0x0A000202;
    return Head;
  }
  static UINT16 Field(const FRAME& Frame, size_t At) { return UINT16(Frame.Bytes[At] << 8 | Frame.Bytes[At + 1]); }
};

TEST_F(Output, ABigDatagramLeavesTailFirstAndReassemblesWhole) {
  NET_PACKET_BUFFER* Packet = Datagram(3000);
  IP4_HEAD Head = Template();
  ASSERT_EQ(Ip4SendFragments(Packet, &Head, nullptr, 0, 20, 1500, Sink), EFI_SUCCESS);
  ASSERT_EQ(Frames.size(), 3u);
  const struct {
    UINT16 Fragment;
    UINT16 Total;
    BOOLEAN Head;
  } Expected[] = {{370, 60, FALSE}, {185 | 0x2000, 1500, FALSE}, {0x2000, 1500, TRUE}};
  IP4_REASSEMBLY_TABLE Table;
  Ip4ReasmTableInit(&Table);
  NET_PACKET_BUFFER* Whole = nullptr;
  for (size_t Index = 0; Index < 3; ++Index) {
    const FRAME& Frame = Frames[Index];
    EXPECT_EQ(Field(Frame, 6), Expected[Index].Fragment) << Index;
    EXPECT_EQ(Field(Frame, 2), Expected[Index].Total) << Index;
    EXPECT_EQ(Frame.Head, Expected[Index].Head);
    EXPECT_EQ(Frame.Bytes[0], 0x45);
    EXPECT_EQ(NetChecksumBytes(Frame.Bytes.data(), 20), 0xFFFF);

    // The frame as input would hand it to reassembly.
    NET_PACKET_BUFFER* Received = NetBufCreate(UINT32(Frame.Bytes.size()));
    UINT8* Bytes = NetBufExtend(Received, UINT32(Frame.Bytes.size()), FALSE);
    std::copy(Frame.Bytes.begin(), Frame.Bytes.end(), Bytes);
    Received->NetworkHeader = Bytes;
    IP4_HEAD* Header = Ip4HeaderToHost(Ip4HeadOf(Received));
    NetBufCut(Received, 20, TRUE);
    IP4_FRAGMENT_INFO* Info = Ip4FragmentInfo(Received);
    Info->Start = (Header->Fragment & IP4_HEAD_OFFSET_MASK) * 8;
    Info->Length = Header->TotalLen - 20;
    Info->End = Info->Start + Info->Length;
    Whole = Ip4ReasmInsertFragment(&Table, Received);
  }
  ASSERT_NE(Whole, nullptr);
  std::vector<UINT8> Data(Whole->TotalSize);
  NetBufCopyOut(Whole, 0, Whole->TotalSize, Data.data());
  std::vector<UINT8> Original(3000);
  for (UINT32 Index = 0; Index < 3000; ++Index) Original[Index] = UINT8(Index);
  EXPECT_EQ(Data, Original);
  NetBufRelease(Whole);
  NetBufRelease(Packet);
}

TEST_F(Output, ExactlyOneMtuIsOneFrameAndOneByteMoreIsTwo) {
  for (const auto& [Size, Count] : {std::pair{1480u, 1u}, std::pair{1481u, 2u}}) {
    Frames.clear();
    NET_PACKET_BUFFER* Packet = Datagram(Size);
    IP4_HEAD Head = Template();
    ASSERT_EQ(Ip4SendFragments(Packet, &Head, nullptr, 0, 20, 1500, Sink), EFI_SUCCESS);
    EXPECT_EQ(Frames.size(), Count) << Size;
    EXPECT_EQ(Field(Frames.back(), 6), Count == 1 ? 0 : 0x2000);
    NetBufRelease(Packet);
  }
}

TEST_F(Output, OnlyTheFirstFragmentCarriesOptionsWithoutTheCopyBit) {
  const UINT8 Options[] = {1, 68, 4, 5, 0, 130, 3, 9};
  NET_PACKET_BUFFER* Packet = Datagram(2000);
  IP4_HEAD Head = Template();
  ASSERT_EQ(Ip4SendFragments(Packet, &Head, Options, sizeof(Options), 28, 1500, Sink), EFI_SUCCESS);
  ASSERT_EQ(Frames.size(), 2u);
  EXPECT_EQ(Frames[0].Bytes[0], 0x46) << "the tail fragment: no-op and the copied option";
  EXPECT_EQ(Frames[1].Bytes[0], 0x47) << "the head: every option";
  EXPECT_EQ(Field(Frames[0], 6), 1472 / 8) << "the split uses the full header length";
  EXPECT_EQ(NetChecksumBytes(Frames[0].Bytes.data(), 24), 0xFFFF);
  NetBufRelease(Packet);
}

TEST_F(Output, ARefusedFragmentStopsTheSendAndLeaksNothing) {
  RefuseAt = 1;
  NET_PACKET_BUFFER* Packet = Datagram(5000);
  IP4_HEAD Head = Template();
  EXPECT_EQ(Ip4SendFragments(Packet, &Head, nullptr, 0, 20, 1500, Sink), EFI_DEVICE_ERROR);
  EXPECT_EQ(Frames.size(), 1u);
  NetBufRelease(Packet);

  Packet = Datagram(3000);
  RefuseAt = -1;
  Services.AllocationsLeft = 0;
  EXPECT_EQ(Ip4SendFragments(Packet, &Head, nullptr, 0, 20, 1500, Sink), EFI_OUT_OF_RESOURCES);
  Services.AllocationsLeft = -1;
  NetBufRelease(Packet);
}

}  // namespace
