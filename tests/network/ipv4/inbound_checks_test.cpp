/*
 * Feeds hand-built IPv4 datagrams through the two inbound checks and compares the payload size
 * that comes out, with -1 for anything refused or held back. Wire builds the bytes, Frame puts
 * them into a packet, and Check runs the header check and then the datagram check, which needs the
 * header check's results. The reassembly table belongs to the fixture, so fragments kept by one
 * Check call are there for the next one in the same test.
 */
#include "network/ipv4/datagrams/inbound_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/fake_boot_services.h"

namespace {

// A datagram on the wire: header (with options) and payload, checksum filled unless told otherwise.
std::vector<UINT8> Wire(UINT32 Payload, UINT16 Fragment = 0, std::vector<UINT8> Options = {}, bool Checksum = true) {
  // The option bytes must come in multiples of four, because the header length is stored in 32-bit
  // words: 4 bytes of options give 24 / 4 = 6 and a first byte of 0x46.
  const UINT32 HeadLen = 20 + UINT32(Options.size());
  const UINT32 Total = HeadLen + Payload;
  std::vector<UINT8> Bytes = {UINT8(0x40 | HeadLen / 4),
                              0,
                              UINT8(Total >> 8),
                              UINT8(Total),
                              0x12,
                              0x34,
                              UINT8(Fragment >> 8),
                              UINT8(Fragment),
                              64,
                              17,
                              0,
                              0,
                              10,
                              0,
                              2,
                              2,
                              10,
                              0,
                              2,
                              15};
  Bytes.insert(Bytes.end(), Options.begin(), Options.end());
  if (Checksum) {
    // Summed while bytes 10 and 11 are still zero, and before the payload is added, as the
    // checksum covers the header alone.
    const UINT16 Sum = UINT16(~NetChecksumBytes(Bytes.data(), HeadLen));
    std::memcpy(&Bytes[10], &Sum, 2);
  }
  for (UINT32 Index = 0; Index < Payload; ++Index) Bytes.push_back(UINT8(Index));
  return Bytes;
}

NET_PACKET_BUFFER* Frame(const std::vector<UINT8>& Bytes) {
  NET_PACKET_BUFFER* Packet = NetBufCreate(UINT32(Bytes.size()));
  // An empty vector may have a null data pointer, so nothing is copied for it.
  if (!Bytes.empty()) std::memcpy(NetBufExtend(Packet, UINT32(Bytes.size()), FALSE), Bytes.data(), Bytes.size());
  return Packet;
}

struct Inbound : ::testing::Test {
  FakeBootServices Services;
  IP4_REASSEMBLY_TABLE Table;
  void SetUp() override { Ip4ReasmTableInit(&Table); }
  void TearDown() override {
    // Fragments still waiting in the table hold pool blocks, so it is cleared before the count.
    Ip4ReasmTableClear(&Table);
    EXPECT_EQ(Services.LiveBlocks(), 0u);
  }
  // Both halves, as the input path runs them; the payload size of what passes, or -1.
  INTN Check(const std::vector<UINT8>& Bytes, INTN CastType = IP4_LOCAL_HOST) {
    NET_PACKET_BUFFER* Packet = Frame(Bytes);
    IP4_HEAD* Head;
    UINT8* Options;
    UINT32 OptionsLength;
    INTN Result = -1;
    if (!EFI_ERROR(Ip4CheckHeaderFields(Packet, &Head, &Options, &OptionsLength))) {
      EXPECT_EQ(Ip4HeadOf(Packet), Head);
      if (!EFI_ERROR(Ip4CheckDatagram(&Table, &Packet, Options, OptionsLength, 0, CastType)))
        Result = INTN(Packet->TotalSize);
    }
    // Ip4CheckDatagram gets the packet by address and may change it: null when there is nothing
    // left to release here, or the reassembled datagram in place of the last fragment.
    if (Packet) NetBufRelease(Packet);
    return Result;
  }
};

TEST_F(Inbound, HeadersAreCheckedInOrderAndTheLinksPaddingIsCut) {
  std::vector<UINT8> Padded = Wire(20);
  Padded.resize(60, 0);
  std::vector<UINT8> BadSum = Wire(8);
  BadSum[10] ^= 1;
  std::vector<UINT8> Version6 = Wire(8);
  Version6[0] = 0x65;
  // Built without a checksum, so that the length in the first byte is what gets it refused: 0x44
  // means 4 words, 16 bytes.
  std::vector<UINT8> ShortHeader = Wire(8, 0, {}, false);
  ShortHeader[0] = 0x44;
  std::vector<UINT8> LongHeader = Wire(8, 0, {}, false);
  LongHeader[0] = 0x4F;  // 60 bytes of header in a 28-byte datagram
  std::vector<UINT8> Truncated = Wire(8);
  Truncated.pop_back();
  // Payload is what Check must return. The padded frame gives 40 - 20 = 20, so the 20 bytes of
  // padding are gone. The refused source route has length 7 and pointer 4, which leaves one
  // address still to visit.
  const struct {
    const char* Name;
    std::vector<UINT8> Bytes;
    INTN Payload;
  } Cases[] = {
      {"a 60-byte frame holding a 40-byte datagram", Padded, 20},
      {"a zero checksum field is not checked", Wire(8, 0, {}, false), 8},
      {"a wrong checksum", BadSum, -1},
      {"version 6", Version6, -1},
      {"a header below 20 bytes", ShortHeader, -1},
      {"a header beyond the total length", LongHeader, -1},
      {"fewer bytes than the total length", Truncated, -1},
      {"an empty frame", {}, -1},
      {"19 bytes", std::vector<UINT8>(19, 0x45), -1},
      {"valid options", Wire(4, 0, {1, 1, 1, 0}), 4},
      {"a zero-length option", Wire(4, 0, {68, 0, 0, 0}), -1},
      {"a source route not walked to its end", Wire(4, 0, {131, 7, 4, 0, 0, 0, 0, 0}), -1},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Check(Case.Bytes), Case.Payload) << Case.Name;
}

TEST_F(Inbound, FragmentRulesAndTheCastDecide) {
  EXPECT_EQ(Check(Wire(8), IP4_NOT_FOR_HOST), -1) << "for nobody";
  EXPECT_EQ(Check(Wire(8, 0x4000 | 0x2000)), -1) << "a fragment that may not be fragmented";
  EXPECT_EQ(Check(Wire(7, 0x2000)), -1) << "a non-final fragment of 7 bytes";
  // The low 13 bits are the offset in units of 8 bytes: 0x1FFF * 8 = 65528, and 16 more bytes end
  // at 65544.
  EXPECT_EQ(Check(Wire(16, 0x1FFF)), -1) << "ends beyond 65535";
  EXPECT_EQ(Check(Wire(8, 0x4000)), 8) << "don't-fragment on a whole datagram";
  // Offset 1 places these 8 bytes at 8 to 15 with no more to follow. The next fragment has the
  // same id and addresses and brings bytes 0 to 7, so the two join into 16.
  EXPECT_EQ(Check(Wire(8, 1)), -1) << "the tail arrives first and waits";
  EXPECT_EQ(Table.FragmentCount, 1u);
  EXPECT_EQ(Check(Wire(8, 0x2000)), 16) << "the head completes it";
  EXPECT_EQ(Table.FragmentCount, 0u);
}

}  // namespace
