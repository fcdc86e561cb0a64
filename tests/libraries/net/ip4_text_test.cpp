/*
 * Checks the conversion between dotted IPv4 text and address bytes in both directions, and the
 * prefix length of a mask. Single addresses and refusals run from tables of cases. The list parser
 * hands out a pool block that the caller frees, so its test runs on fake boot services and ends by
 * counting live blocks. The printers write into fixed fields, where the tests hold them to whole
 * addresses and a closing NUL.
 */
#include "libraries/net/ip4_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/memory/pool.h"
#include "support/fake_boot_services.h"

namespace {

std::string Dotted(const EFI_IPv4_ADDRESS& Address) {
  return std::to_string(Address.Addr[0]) + "." + std::to_string(Address.Addr[1]) + "." +
         std::to_string(Address.Addr[2]) + "." + std::to_string(Address.Addr[3]);
}

TEST(Ip4Text, DottedTextTakesFourPartsWithEmptyOnesAndOneTrailingDot) {
  // An empty part counts as 0, as in 1..2.3, but a trailing dot adds no part: 1.2.3. still has
  // three and is refused.
  const struct {
    std::u16string Text;
    const char* Address;  // nullptr: refused
  } Cases[] = {
      {u"192.168.1.1", "192.168.1.1"},
      {u"192.168.1.1.", "192.168.1.1"},
      {u"1..2.3", "1.0.2.3"},
      {u"256.1.1.1", nullptr},
      {u"1.2.3", nullptr},
      {u"1.2.3.4.5", nullptr},
      {u"1.2.3.", nullptr},
      {u"1.2.3.4..", nullptr},
      {u"1.2.3.4 ", nullptr},
      {u"", nullptr},
      {u"001.2.3.4", "1.2.3.4"},
      {u"1.2.3.x", nullptr},
  };
  for (const auto& [Text, Address] : Cases) {
    EFI_IPv4_ADDRESS Parsed{};
    const EFI_STATUS Status = Ip4Cfg2ParseDotted(Text.c_str(), &Parsed);
    if (Address) {
      EXPECT_EQ(Status, EFI_SUCCESS) << std::string(Text.begin(), Text.end());
      EXPECT_EQ(Dotted(Parsed), Address);
    } else {
      EXPECT_EQ(Status, EFI_INVALID_PARAMETER) << std::string(Text.begin(), Text.end());
    }
  }
}

TEST(Ip4Text, ListsSkipExtraBlanksAndRefuseABadAddressWhole) {
  FakeBootServices Services;
  EFI_IPv4_ADDRESS* List = nullptr;
  // A stale value, so the check for 2 proves that the call wrote the count.
  UINTN Count = 9;
  ASSERT_EQ(Ip4Cfg2ParseDottedList(u" 10.0.0.1  10.0.0.2 ", &List, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Dotted(List[1]), "10.0.0.2");
  PoolFree(List);
  // The first address is good, yet nothing of the list is handed out. List still holds the freed
  // pointer here, so the call itself must reset it to null.
  EXPECT_EQ(Ip4Cfg2ParseDottedList(u"10.0.0.1 10.0.0", &List, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Ip4Cfg2ParseDottedList(u"   ", &List, &Count), EFI_SUCCESS);
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(Ip4Cfg2ParseDottedList(nullptr, &List, &Count), EFI_SUCCESS);
  // Zero blocks means that the refused list gave its memory back and that blank or null text left
  // nothing allocated.
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST(Ip4Text, PrintedListsStopAtTheFieldsEnd) {
  std::vector<EFI_IPv4_ADDRESS> Addresses(40, EFI_IPv4_ADDRESS{{192, 168, 100, 200}});
  Addresses[1] = {{8, 8, 8, 8}};
  CHAR16 Field[255];
  // Filler that makes a missing NUL visible in the comparison.
  for (auto& Char : Field) Char = u'#';
  Ip4Cfg2PrintDottedList(Addresses.data(), 2, Field, 255);
  EXPECT_EQ(std::u16string(Field), u"192.168.100.200 8.8.8.8");
  Ip4Cfg2PrintDottedList(Addresses.data(), Addresses.size(), Field, 255);
  const std::u16string Long(Field);
  EXPECT_LT(Long.size(), 255u) << "room for the NUL";
  // The first two addresses take 15 + 8 = 23 characters, and each further one takes a blank and
  // 15. Fourteen of those reach 247; another would need 263, more than the 254 that fit before the
  // NUL.
  EXPECT_EQ(Long.size(), 23u + 14 * 16) << "whole addresses only";
  EXPECT_EQ(Long.substr(Long.size() - 16), u" 192.168.100.200");
  // The longest dotted text is 15 characters, plus the NUL.
  CHAR16 Single[16];
  Ip4Cfg2PrintDotted(&Addresses[0], Single);
  EXPECT_EQ(std::u16string(Single), u"192.168.100.200");
}

TEST(Ip4Text, PrefixLengthsOfContiguousMasksOnly) {
  // A mask with a gap gives 0, the same as an empty mask, so a caller cannot tell the two apart by
  // the result.
  const struct {
    EFI_IPv4_ADDRESS Mask;
    UINTN Prefix;
  } Cases[] = {
      {{{255, 255, 255, 0}}, 24},   {{{255, 0, 255, 0}}, 0}, {{{0, 0, 0, 0}}, 0},
      {{{255, 255, 255, 255}}, 32}, {{{128, 0, 0, 0}}, 1},   {{{0, 0, 0, 255}}, 0},
  };
  for (const auto& [Mask, Prefix] : Cases) EXPECT_EQ(Ip4Cfg2MaskPrefixLength(&Mask), Prefix) << Dotted(Mask);
}

}  // namespace
