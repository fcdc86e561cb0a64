// The initiator's text routines, key lists, sequence numbers and MD5.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "network/iscsi/scripted_target.h"
#include "network/iscsi/session/iscsi_session.h"
#include "support/fake_boot_services.h"

namespace {

// Feeds the initiator's text helpers, key lists, sequence checks, MD5 and CHAP response with small
// tables of input, expected status and expected output. The tests share no state, so they can run
// in any order. Wide copies a CHAR16 text into a string so that a comparison looks at the
// characters and not at the pointers. MD5 results are compared both with fixed digests and with
// Md5Of, which the CHAP test uses as well.
std::u16string Wide(const CHAR16* Text) { return Text; }

// Each group is a 16-bit number of up to four hex digits, aligned to the right: "9" becomes 00 09
// and "127" becomes 01 27. Groups left out at the end are zero, and so is an empty text. One
// trailing hyphen is accepted, but a leading or doubled one is not.
TEST(IscsiText, LunTextParsesIntoFourBigEndianGroups) {
  const struct {
    const char* Text;
    EFI_STATUS Status;
    UINT8 Lun[8];
  } Cases[] = {
      {"4752-3A4F-6b7e-2F99", EFI_SUCCESS, {0x47, 0x52, 0x3A, 0x4F, 0x6B, 0x7E, 0x2F, 0x99}},
      {"6734-9-156f-127", EFI_SUCCESS, {0x67, 0x34, 0x00, 0x09, 0x15, 0x6F, 0x01, 0x27}},
      {"4186-9", EFI_SUCCESS, {0x41, 0x86, 0x00, 0x09}},
      {"", EFI_SUCCESS, {}},
      {"1-", EFI_SUCCESS, {0x00, 0x01}},
      {"-1", EFI_INVALID_PARAMETER, {}},
      {"1--2", EFI_INVALID_PARAMETER, {}},
      {"12345", EFI_INVALID_PARAMETER, {}},
      {"1-2-3-4-5", EFI_INVALID_PARAMETER, {}},
      {"12g4", EFI_INVALID_PARAMETER, {}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    UINT8 Lun[8];
    // The fill makes the comparison fail if the parser leaves omitted groups unwritten instead of
    // setting them to zero.
    memset(Lun, 0xEE, sizeof(Lun));
    ASSERT_EQ(IscsiParseLun(Case.Text, Lun), Case.Status);
    if (Case.Status == EFI_SUCCESS) EXPECT_EQ(memcmp(Lun, Case.Lun, 8), 0);
  }
}

// Only zero groups at the end are dropped. The groups 1, 0, 2, 0 print as "1-0-2", since leaving
// out the inner zero would move the 2 to another level. When all are zero, a single "0" remains.
TEST(IscsiText, LunPrintsWithoutLeadingZerosOrTrailingZeroGroups) {
  const struct {
    UINT8 Lun[8];
    std::u16string Text;
  } Cases[] = {
      {{}, u"0"},
      {{0x00, 0x04}, u"4"},
      {{0x47, 0x52, 0x3A, 0x4F, 0x6B, 0x7E, 0x2F, 0x99}, u"4752-3A4F-6B7E-2F99"},
      {{0x00, 0x01, 0x00, 0x00, 0x00, 0x02}, u"1-0-2"},
  };
  for (const auto& Case : Cases) {
    // The longest text is four groups of four digits with three hyphens, 19 characters and a NUL.
    CHAR16 Text[21];
    IscsiPrintLun(Case.Lun, Text);
    EXPECT_EQ(Wide(Text), Case.Text);
  }
}

TEST(IscsiText, MacTextNamesTheVariablesWithTheVlanInLowerCase) {
  const UINT8 Mac[6] = {0x00, 0x16, 0x3E, 0x11, 0x22, 0xAB};
  CHAR16 Text[ISCSI_MAC_TEXT_MAX];
  // The VLAN follows a backslash as four hex digits, so 100 gives 0064. Its letters are lower case
  // while those of the MAC are upper case, and VLAN 0 adds no suffix at all.
  IscsiFormatMacString(Mac, 6, 100, Text);
  EXPECT_EQ(Wide(Text), u"00-16-3E-11-22-AB\\0064");
  IscsiFormatMacString(Mac, 6, 0xABC, Text);
  EXPECT_EQ(Wide(Text), u"00-16-3E-11-22-AB\\0abc");
  IscsiFormatMacString(Mac, 6, 0, Text);
  EXPECT_EQ(Wide(Text), u"00-16-3E-11-22-AB");
}

TEST(IscsiText, NamesMustBeLowerCaseIqnNames) {
  const struct {
    const char* Given;
    EFI_STATUS Status;
    const char* After;
  } Cases[] = {
      {"IQN.2026-01.Test:Disk", EFI_SUCCESS, "iqn.2026-01.test:disk"},
      {"eui.0123456789abcdef", EFI_PROTOCOL_ERROR, nullptr},
      {"iqn.2026-01.test_disk", EFI_PROTOCOL_ERROR, nullptr},
      {"iqn", EFI_PROTOCOL_ERROR, nullptr},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Given);
    // The check lower-cases the text in place, so it needs a writable copy. The size passed here
    // leaves out the NUL, unlike the one IscsiInitiatorNameSet takes.
    std::string Name = Case.Given;
    EXPECT_EQ(IscsiNameCheck(Name.data(), Name.size()), Case.Status);
    if (Case.After) EXPECT_EQ(Name, Case.After);
  }
}

// An empty group still counts as one of the four, so "1..2.3" is accepted, and so is a single full
// stop after the fourth group. Too few or too many groups, a value above 255 or a letter is
// refused.
TEST(IscsiText, DottedAddressesKeepTheirOddButAcceptedForms) {
  const struct {
    const char* Text;
    EFI_STATUS Status;
    UINT8 Last;
  } Cases[] = {{"10.0.0.5", EFI_SUCCESS, 5},
               {"1..2.3", EFI_SUCCESS, 3},
               {"10.0.0.5.", EFI_SUCCESS, 5},
               {"10.0.0", EFI_INVALID_PARAMETER, 0},
               {"10.0.0.256", EFI_INVALID_PARAMETER, 0},
               {"10.0.0.5.1", EFI_INVALID_PARAMETER, 0},
               {"10.0.0.x", EFI_INVALID_PARAMETER, 0}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    EFI_IPv4_ADDRESS Address{};
    EXPECT_EQ(IscsiParseIpv4(Case.Text, &Address), Case.Status);
    if (Case.Status == EFI_SUCCESS) EXPECT_EQ(Address.Addr[3], Case.Last);
  }
  const EFI_IPv4_ADDRESS Masks[] = {{{255, 255, 255, 0}}, {{0, 0, 0, 0}}, {{255, 0, 255, 0}}, {{255, 255, 255, 255}}};
  const UINT8 Prefixes[] = {24, 0, 0, 32};
  for (size_t Index = 0; Index < 4; ++Index) EXPECT_EQ(IscsiMaskPrefixLength(&Masks[Index]), Prefixes[Index]);
}

TEST(IscsiText, HexTextRoundTripsWithinTheCallersRoom) {
  const UINT8 Bytes[3] = {0x0A, 0xBC, 0xFF};
  CHAR8 Text[9];
  // Three bytes need the 0x prefix, six digits and a NUL, 9 in all. The failed call leaves that
  // number in Size, and the next call relies on it.
  UINTN Size = 8;
  EXPECT_EQ(IscsiBytesToHexText(Bytes, 3, Text, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 9u);
  ASSERT_EQ(IscsiBytesToHexText(Bytes, 3, Text, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Text, "0x0ABCFF");
  EXPECT_EQ(IscsiBytesToHexText(Bytes, 0, Text, &Size), EFI_INVALID_PARAMETER);

  const struct {
    const char* Text;
    UINTN Capacity;
    UINTN Count;
    BYTES Expected;
  } Cases[] = {
      {"0x0abcFF", 8, 3, {0x0A, 0xBC, 0xFF}},
      {"0XABC", 8, 2, {0xAB, 0x0C}},  // an odd last digit forms a byte alone
      {"12345678", 2, 2, {0x12, 0x34}},
      {"12zz", 8, 1, {0x12}},
  };
  // Running out of room or meeting a character that is not hex ends the conversion with success,
  // so only Count shows how much was taken: "12345678" with room for 2 yields 12 34, and "12zz"
  // yields 12.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    // One byte more than the stated capacity serves as a guard that must keep its 0xEE.
    BYTES Out(Case.Capacity + 1, 0xEE);
    UINTN Count = Case.Capacity;
    ASSERT_EQ(IscsiHexTextToBytes(Out.data(), &Count, Case.Text), EFI_SUCCESS);
    ASSERT_EQ(Count, Case.Count);
    EXPECT_EQ(BYTES(Out.begin(), Out.begin() + long(Count)), Case.Expected);
    EXPECT_EQ(Out[Case.Capacity], 0xEE) << "nothing beyond the capacity";
  }
}

TEST(IscsiText, TrimAndConversionsKeepTheText) {
  CHAR16 Text[] = u"  a b  ";
  IscsiTrimChar(Text, u' ');
  EXPECT_EQ(Wide(Text), u"a b");
  CHAR16 Wider[8];
  IscsiAsciiToUcs2("iqn.x", Wider);
  EXPECT_EQ(Wide(Wider), u"iqn.x");
  CHAR8 Narrow[8];
  IscsiUcs2ToAscii(u"iqn.y", Narrow);
  EXPECT_STREQ(Narrow, "iqn.y");
}

TEST(IscsiKeys, ParseCutsPairsAndRefusesMalformedText) {
  // Stands before the first parse so that the blocks taken for the lists are counted from the
  // start.
  FakeBootServices Services;
  // The NULs are added one by one because a literal would end at its first NUL. In "C=x=y" only
  // the first equals sign divides key from value.
  std::string Text = std::string("A=1") + '\0' + "B=" + '\0' + "C=x=y" + '\0';
  LIST_LINK* List = IscsiKeyListParse(Text.data(), UINT32(Text.size()));
  ASSERT_NE(List, nullptr);
  EXPECT_STREQ(IscsiKeyListTake(List, "C"), "x=y");
  EXPECT_STREQ(IscsiKeyListTake(List, "B"), "");
  EXPECT_EQ(IscsiKeyListTake(List, "a"), nullptr) << "keys are case-sensitive";
  EXPECT_STREQ(IscsiKeyListTake(List, "A"), "1");
  EXPECT_EQ(IscsiKeyListTake(List, "A"), nullptr) << "taken once";
  IscsiKeyListFree(List);

  // The first text fails only at its second pair, after a good one, so the parser has to give back
  // what it had already built; the block count below would show a leak.
  for (std::string Bad : {std::string("A=1") + '\0' + "B", std::string("A=1"), std::string("novalue") + '\0'}) {
    EXPECT_EQ(IscsiKeyListParse(Bad.data(), UINT32(Bad.size())), nullptr);
  }
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

// Numbers are compared by their 32-bit distance. When 0 is expected, 0xFFFFFFFF is one behind and
// counts as a duplicate; when 0xFFFFFFFF is expected, 1 is two ahead and counts as a gap. Only an
// exact match advances the expected number, which wraps from 0xFFFFFFFF to 0.
TEST(IscsiSequence, SerialArithmeticTellsDuplicatesFromGaps) {
  const struct {
    UINT32 Expected, Received;
    EFI_STATUS Status;
    UINT32 After;
  } Cases[] = {
      {5, 5, EFI_SUCCESS, 6},
      {5, 4, EFI_NOT_READY, 5},
      {5, 6, EFI_PROTOCOL_ERROR, 5},
      {0, 0xFFFFFFFF, EFI_NOT_READY, 0},
      {0xFFFFFFFF, 0xFFFFFFFF, EFI_SUCCESS, 0},
      {0xFFFFFFFF, 1, EFI_PROTOCOL_ERROR, 0xFFFFFFFF},
  };
  for (const auto& Case : Cases) {
    UINT32 Expected = Case.Expected;
    EXPECT_EQ(IscsiCheckSequence(&Expected, Case.Received), Case.Status);
    EXPECT_EQ(Expected, Case.After);
  }

  ISCSI_SESSION_STATE Session{};
  Session.MaxCmdSn = 10;
  Session.ExpCmdSn = 5;
  IscsiUpdateCommandWindow(&Session, 3, 8);  // MaxCmdSN before ExpCmdSN - 1: no window at all
  EXPECT_EQ(Session.MaxCmdSn, 10u);
  IscsiUpdateCommandWindow(&Session, 9, 4);  // both older
  EXPECT_EQ(Session.MaxCmdSn, 10u);
  EXPECT_EQ(Session.ExpCmdSn, 5u);
  IscsiUpdateCommandWindow(&Session, 20, 7);
  EXPECT_EQ(Session.MaxCmdSn, 20u);
  EXPECT_EQ(Session.ExpCmdSn, 7u);
}

// Uses EXPECT throughout, because a fatal ASSERT cannot stand in a function that returns a value.
// An empty message skips the loop, so its digest comes from start and finish alone. With 7-byte
// pieces the tenth runs from byte 63 to 69 and crosses the 64-byte block boundary.
std::string DigestText(const std::string& Message) {
  MD5_STATE State;
  EXPECT_EQ(ChapMd5Start(&State), EFI_SUCCESS);
  // In uneven pieces, so that blocks fill across calls.
  for (size_t Start = 0; Start < Message.size(); Start += 7) {
    EXPECT_EQ(ChapMd5Add(&State, Message.data() + Start, std::min<size_t>(7, Message.size() - Start)), EFI_SUCCESS);
  }
  UINT8 Digest[16];
  EXPECT_EQ(ChapMd5Finish(&State, Digest), EFI_SUCCESS);
  EXPECT_EQ(ChapMd5Add(&State, "x", 1), EFI_ALREADY_STARTED) << "a finished state takes nothing more";
  char Text[33];
  for (int Index = 0; Index < 16; ++Index) snprintf(Text + 2 * Index, 3, "%02x", Digest[Index]);
  return Text;
}

TEST(IscsiMd5, FollowsTheReferenceVectors) {
  const struct {
    std::string Message, Digest;
  } Cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(DigestText(Case.Message), Case.Digest) << Case.Message;
  // Lengths around the block and padding boundaries, judged by another implementation.
  for (size_t Length : {55, 56, 63, 64, 65, 119, 120, 1000}) {
    // MD5 appends one marker byte and an 8-byte length: 55 + 9 fills exactly one 64-byte block,
    // while 56 spills into a second. The lengths 119 and 120 do the same one block later.
    std::string Message(Length, 'q');
    for (size_t Index = 0; Index < Length; ++Index) Message[Index] = char('a' + Index % 26);
    const BYTES Expected = Md5Of(BYTES(Message.begin(), Message.end()));
    char Text[33];
    for (int Index = 0; Index < 16; ++Index) snprintf(Text + 2 * Index, 3, "%02x", Expected[Index]);
    EXPECT_EQ(DigestText(Message), Text) << Length;
  }
}

TEST(IscsiChap, ResponseIsMd5OfIdentifierSecretAndChallenge) {
  const BYTES Challenge = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  UINT8 Response[16];
  // Only the low byte of the identifier enters the hash, so 0x1A7 must give the same digest as the
  // 0xA7 that starts the expected message.
  ASSERT_EQ(ChapComputeResponse(0x1A7, "eleven-char", 11, Challenge.data(), UINT32(Challenge.size()), Response),
            EFI_SUCCESS);
  BYTES Message = {0xA7};
  // The secret is hashed without its NUL.
  for (char Char : std::string("eleven-char")) Message.push_back(uint8_t(Char));
  Message.insert(Message.end(), Challenge.begin(), Challenge.end());
  EXPECT_EQ(BYTES(Response, Response + 16), Md5Of(Message));
  // Eleven secret bytes were accepted above; ten are refused.
  EXPECT_EQ(ChapComputeResponse(1, "ten-chars!", 10, Challenge.data(), 17, Response), EFI_PROTOCOL_ERROR);
}

}  // namespace
