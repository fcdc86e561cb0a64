/*
 * Checks the validation of IPv4 transmit requests: the token with its fragment table, options and
 * overrides, the classification of addresses, and the header a caller supplies for raw sending.
 * TOKEN builds a request that passes, and each case then spoils one part of it and compares the
 * status. Where two faults are present at once, the status shows which is checked first.
 */
#include "network/ipv4/datagrams/transmit_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr UINT32 STATION = 0xC0A8050F;  // 192.168.5.15
constexpr UINT32 MASK = 0xFFFFFF00;

// A token over Sizes, with room for up to four fragments.
struct TOKEN {
  std::vector<UINT8> Data = std::vector<UINT8>(4096, 0xAB);
  EFI_IP4_OVERRIDE_DATA Override{};
  std::vector<UINT8> Options;
  // The transmit data ends in a fragment table of one entry; Room extends the storage by three
  // more, so a token may have at most four sizes.
  union {
    EFI_IP4_TRANSMIT_DATA TxData;
    UINT8 Room[sizeof(EFI_IP4_TRANSMIT_DATA) + 3 * sizeof(EFI_IP4_FRAGMENT_DATA)];
  };
  EFI_IP4_COMPLETION_TOKEN Token{};
  // Only its address is used, as an event that is not null.
  int Event;

  // Clearing Room zeroes the whole union, so options and override pointers start out null. Token
  // points into this same object, so a copied TOKEN would still refer to the original.
  TOKEN(std::initializer_list<UINT32> Sizes) : Room{} {
    UINT32 Offset = 0, Index = 0;
    for (UINT32 Size : Sizes) {
      // An empty fragment gets a null buffer as well as length 0.
      TxData.FragmentTable[Index++] = {Size, Size ? Data.data() + Offset : nullptr};
      Offset += Size;
    }
    TxData.FragmentCount = Index;
    TxData.TotalDataLength = Offset;
    Token.Event = &Event;
    Token.Packet.TxData = &TxData;
  }
  // Options are attached here and not in the constructor, so a test can fill them in after
  // building the token.
  EFI_STATUS Check(BOOLEAN Raw = FALSE) {
    if (!Options.empty()) {
      TxData.OptionsBuffer = Options.data();
      TxData.OptionsLength = UINT32(Options.size());
    }
    return Ip4CheckTransmitToken(&Token, STATION, MASK, Raw);
  }
};

TEST(TransmitChecks, TokensAreRefusedInTheOrderOfTheirFaults) {
  EXPECT_EQ(Ip4CheckTransmitToken(nullptr, STATION, MASK, FALSE), EFI_INVALID_PARAMETER);
  {
    TOKEN T({100});
    T.Token.Event = nullptr;
    EXPECT_EQ(T.Check(), EFI_INVALID_PARAMETER) << "no event";
  }
  EXPECT_EQ(TOKEN({100, 28}).Check(), EFI_SUCCESS);
  EXPECT_EQ(TOKEN({}).Check(), EFI_INVALID_PARAMETER) << "no fragments";
  EXPECT_EQ(TOKEN({100, 0}).Check(), EFI_INVALID_PARAMETER) << "an empty fragment";
  {
    TOKEN T({100});
    T.TxData.TotalDataLength = 101;
    EXPECT_EQ(T.Check(), EFI_INVALID_PARAMETER) << "lengths that do not add up";
    // The fragments still add up to 100, so this total is wrong in two ways; the size status shows
    // that the limit is tested before the sum.
    T.TxData.TotalDataLength = 70000;
    EXPECT_EQ(T.Check(), EFI_BAD_BUFFER_SIZE);
  }
  {
    TOKEN T({4000});
    T.TxData.TotalDataLength = 65516;  // the fragments are checked after the total
    // The length now claims far more than the 4096 bytes of Data. That works because these checks
    // need the lengths and not the payload.
    T.TxData.FragmentTable[0].FragmentLength = 65516;
    EXPECT_EQ(T.Check(), EFI_BAD_BUFFER_SIZE) << "20 header bytes make 65536";
    EXPECT_EQ(T.Check(TRUE), EFI_SUCCESS) << "raw data skips the rest";
  }
  // A header holds at most 60 bytes, 20 of them fixed, so 40 is the limit and 41 no-operation
  // bytes fail on length alone. In the second case the route pointer 8 lies beyond the option's
  // length of 7.
  const struct {
    std::vector<UINT8> Options;
    EFI_STATUS Status;
  } OptionCases[] = {
      {{1, 1, 1, 0}, EFI_SUCCESS},
      {{131, 7, 8, 0, 0, 0, 0, 0}, EFI_INVALID_PARAMETER},  // a source route already walked
      {std::vector<UINT8>(41, 1), EFI_INVALID_PARAMETER},
  };
  for (const auto& Case : OptionCases) {
    TOKEN T({100});
    T.Options = Case.Options;
    EXPECT_EQ(T.Check(), Case.Status) << Case.Options.size();
  }
}

TEST(TransmitChecks, OverridesMayNotSendFromOrThroughABroadcast) {
  const struct {
    EFI_IPv4_ADDRESS Source, Gateway;
    EFI_STATUS Status;
  } Cases[] = {
      {{{192, 168, 5, 15}}, {{192, 168, 5, 1}}, EFI_SUCCESS},
      {{{0, 0, 0, 0}}, {{0, 0, 0, 0}}, EFI_SUCCESS},
      {{{224, 0, 0, 1}}, {{0, 0, 0, 0}}, EFI_INVALID_PARAMETER},
      {{{255, 255, 255, 255}}, {{0, 0, 0, 0}}, EFI_INVALID_PARAMETER},
      {{{192, 168, 5, 255}}, {{0, 0, 0, 0}}, EFI_INVALID_PARAMETER},  // the subnet broadcast
      {{{192, 168, 5, 15}}, {{10, 0, 0, 1}}, EFI_INVALID_PARAMETER},  // off the subnet
      {{{192, 168, 5, 15}}, {{192, 168, 5, 255}}, EFI_INVALID_PARAMETER},
      {{{192, 168, 5, 15}}, {{240, 0, 0, 1}}, EFI_INVALID_PARAMETER},
  };
  for (const auto& Case : Cases) {
    TOKEN T({100});
    // After the two addresses come protocol 17, service type 0, time to live 64 and no
    // don't-fragment flag; these stay the same so that only the addresses decide the status.
    T.Override = {Case.Source, Case.Gateway, 17, 0, 64, FALSE};
    T.TxData.OverrideData = &T.Override;
    EXPECT_EQ(T.Check(), Case.Status) << int(Case.Source.Addr[3]) << " via " << int(Case.Gateway.Addr[3]);
  }
  EXPECT_EQ(Ip4AddressCastType(0x0AFFFFFF, 0x0A010203, 0xFFFF0000), IP4_NET_BROADCAST);
  EXPECT_EQ(Ip4AddressCastType(0x0A01FFFF, 0x0A010203, 0xFFFF0000), IP4_SUBNET_BROADCAST);
  EXPECT_EQ(Ip4AddressCastType(0x0A010204, 0x0A010203, 0xFFFF0000), IP4_NOT_FOR_HOST);
  EXPECT_EQ(Ip4AddressCastType(0xC0A8FFFF, 0xC0A80102, 0xFFFF0000), IP4_SUBNET_BROADCAST)
      << "a subnet larger than its class network";
  EXPECT_EQ(Ip4AddressCastType(0xF0FFFFFF, 0xF0000001, 0xFF00FF00), IP4_NOT_FOR_HOST) << "no index past the masks";
  EXPECT_EQ(Ip4AddressCastType(STATION, STATION, MASK), IP4_LOCAL_HOST);
}

TEST(TransmitChecks, ARawHeaderMustLieWholeInTheFirstFragmentWithSoundOptions) {
  // The low half of the first byte counts 4-byte words: 0x45 is a 20-byte header, 0x46 one with 4
  // bytes of options, and 0x4F claims 60 bytes where the fragment has 20. The 0x40 in the seventh
  // byte is the don't-fragment flag.
  const struct {
    const char* Name;
    std::vector<UINT8> First;
    EFI_STATUS Status;
    UINT32 Options;
  } Cases[] = {
      {"a plain header", {0x45, 0, 0, 28, 0, 1, 0x40, 0, 64, 17, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, EFI_SUCCESS, 0},
      {"options", {0x46, 0, 0, 28, 0, 1, 0x40, 0, 64, 17, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 1, 1, 0}, EFI_SUCCESS, 4},
      {"without don't-fragment",
       {0x45, 0, 0, 28, 0, 1, 0, 0, 64, 17, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},
       EFI_INVALID_PARAMETER,
       0},
      {"a header length below 20",
       {0x44, 0, 0, 28, 0, 1, 0x40, 0, 64, 17, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},
       EFI_INVALID_PARAMETER,
       0},
      {"options beyond the first fragment",
       {0x4F, 0, 0, 28, 0, 1, 0x40, 0, 64, 17, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},
       EFI_INVALID_PARAMETER,
       0},
      {"a zero-length option",
       {0x46, 0, 0, 28, 0, 1, 0x40, 0, 64, 17, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 68, 0, 0, 0},
       EFI_INVALID_PARAMETER,
       0},
      {"a short first fragment", {0x45, 0, 0, 28, 0, 1, 0x40, 0, 64, 17}, EFI_INVALID_PARAMETER, 0},
  };
  for (const auto& Case : Cases) {
    // The header under test fills the first fragment exactly and 8 payload bytes follow in the
    // second, so a header running past the first would end up in other data.
    TOKEN T({UINT32(Case.First.size()), 8});
    std::memcpy(T.Data.data(), Case.First.data(), Case.First.size());
    IP4_HEAD Template;
    const UINT8* Options = nullptr;
    // Starting from 99 shows that a header without options has its length written as 0 and not
    // just left alone.
    UINT32 Length = 99;
    EXPECT_EQ(Ip4RawTransmitHeader(&T.TxData, &Template, &Options, &Length), Case.Status) << Case.Name;
    if (Case.Status != EFI_SUCCESS) continue;
    EXPECT_EQ(Length, Case.Options) << Case.Name;
    EXPECT_EQ(Template.Src, 0x01020304u) << "host order";
    EXPECT_EQ(Template.Fragment, IP4_HEAD_DF_MASK);
  }
}

}  // namespace
