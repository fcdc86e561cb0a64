#include "foundation/net/net_address.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/fake_boot_services.h"

namespace {
using IP6 = std::array<UINT8, 16>;
}

TEST(NetAddrParseIp4, AcceptsFourDecimalFieldsAndRefusesEverythingElse) {
  const struct {
    const char* Text;
    EFI_STATUS Status;
    std::array<UINT8, 4> Address;
  } Cases[] = {
      {"192.168.0.1", EFI_SUCCESS, {0xC0, 0xA8, 0x00, 0x01}},
      {"01.002.3.4", EFI_SUCCESS, {1, 2, 3, 4}},
      {" 10. 0.\t0.255 ", EFI_SUCCESS, {10, 0, 0, 255}},
      {"0.0.0.0", EFI_SUCCESS, {0, 0, 0, 0}},
      {"1.2.3", EFI_INVALID_PARAMETER},
      {"1.2.3.4.5", EFI_INVALID_PARAMETER},
      {"1.2.3.256", EFI_INVALID_PARAMETER},
      {"1..2.3", EFI_INVALID_PARAMETER},
      {"a.b.c.d", EFI_INVALID_PARAMETER},
      {"1.2.3.4x", EFI_INVALID_PARAMETER},
      {"1.2.3.4 5", EFI_INVALID_PARAMETER},
      {"1.2.3.18446744073709551617", EFI_INVALID_PARAMETER},
      {"", EFI_INVALID_PARAMETER},
  };
  for (const auto& Case : Cases) {
    EFI_IPv4_ADDRESS Address{};
    EXPECT_EQ(NetAddrParseIp4Ascii(Case.Text, &Address), Case.Status) << Case.Text;
    if (Case.Status == EFI_SUCCESS) EXPECT_EQ(std::to_array(Address.Addr), Case.Address) << Case.Text;
  }
  EFI_IPv4_ADDRESS Address;
  EXPECT_EQ(NetAddrParseIp4Ascii(nullptr, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NetAddrParseIp4Ascii("1.2.3.4", nullptr), EFI_INVALID_PARAMETER);
}

TEST(NetAddrParseIp6, AcceptsEachWayOfWritingAnAddressInOneStyle) {
  const struct {
    const char* Text;
    IP6 Address;
  } Cases[] = {
      {"::", {}},
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"1::", {0, 1}},
      {"fe80::1", {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"1:2:3:4:5:6:7::", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
      {"1::2:3:4:5:6:7", {0, 1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", {0x20, 1, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"2001:db8:0:0:0:0:0:1", {0x20, 1, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"FFFF:1::2:00000", {0xFF, 0xFF, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}},
  };
  for (const auto& Case : Cases) {
    EFI_IPv6_ADDRESS Address;
    EXPECT_EQ(NetAddrParseIp6Ascii(Case.Text, &Address), EFI_SUCCESS) << Case.Text;
    EXPECT_EQ(std::to_array(Address.Addr), Case.Address) << Case.Text;
  }
}

TEST(NetAddrParseIp6, RefusesMalformedTextAndBrokenStyle) {
  const char* const Cases[] = {
      ":1::2",
      "1:2:3:4:5:6:7:",
      "1::2::3",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8:9",
      "1::2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7::8",
      "1::0",
      "1:00::2",
      "1:0ab::",
      "12345::",
      "2001:0db8::1",
      "fe80::1z",
      "fe80::1 2",
      "fe80::g",
      "10000::",
      "",
      ":",
      "1:::2",
      "fe80:1.2.3.4::",
  };
  for (const char* Text : Cases) {
    EFI_IPv6_ADDRESS Address;
    EXPECT_EQ(NetAddrParseIp6Ascii(Text, &Address), EFI_INVALID_PARAMETER) << Text;
  }
}

TEST(NetAddrParse, ReadsUcs2TextAndRefusesCharactersBeyondAscii) {
  FakeBootServices Fake;
  EFI_IPv4_ADDRESS Four;
  EXPECT_EQ(NetAddrParseIp4(u"10.0.0.2", &Four), EFI_SUCCESS);
  EXPECT_EQ(Four.Addr[3], 2);
  EXPECT_EQ(NetAddrParseIp4(u"10.0.0.\x0132", &Four), EFI_INVALID_PARAMETER);
  EFI_IPv6_ADDRESS Six;
  EXPECT_EQ(NetAddrParseIp6(u"fe80::2", &Six), EFI_SUCCESS);
  EXPECT_EQ(Six.Addr[15], 2);
  EXPECT_EQ(NetAddrParseIp6(nullptr, &Six), EFI_INVALID_PARAMETER);
  Fake.AllocationsLeft = 0;
  EXPECT_EQ(NetAddrParseIp4(u"10.0.0.2", &Four), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Fake.LiveBlocks(), 0);
}

TEST(NetAddrIp6, TellsUnspecifiedAndLinkLocalAddresses) {
  EFI_IPv6_ADDRESS Address{};
  EXPECT_TRUE(NetAddrIp6IsUnspecified(&Address));
  ASSERT_EQ(NetAddrParseIp6Ascii("fe80::1", &Address), EFI_SUCCESS);
  EXPECT_TRUE(NetAddrIp6IsLinkLocal(&Address));
  EXPECT_FALSE(NetAddrIp6IsUnspecified(&Address));
  ASSERT_EQ(NetAddrParseIp6Ascii("fe80:0:0:1::", &Address), EFI_SUCCESS);
  EXPECT_FALSE(NetAddrIp6IsLinkLocal(&Address));
}

TEST(NetChecksumAdd, CarriesAroundTheEnd) {
  EXPECT_EQ(NetChecksumAdd(0xFFFF, 0x0001), 0x0001);
  EXPECT_EQ(NetChecksumAdd(0x1234, 0x0001), 0x1235);
  EXPECT_EQ(NetChecksumAdd(0xFFFF, 0xFFFF), 0xFFFF);
}
