#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libraries/base-additions/ascii_strings.h"
#include "libraries/base-additions/bytes.h"
#include "libraries/base-additions/format_ascii.h"
#include "libraries/base-additions/fv_file_node.h"
#include "libraries/base-additions/hex_parse.h"
#include "libraries/base-additions/value_text.h"

TEST(Bytes, ScansSwapsAndSums) {
  EXPECT_EQ(MathLowestBitSet32(0x80000000), 31);
  EXPECT_EQ(MathLowestBitSet32(0), -1);
  EXPECT_EQ(MathLowestBitSet32(0x60), 5);
  EXPECT_EQ(MathSwapBytes32(0x11223344), 0x44332211u);

  const UINT8 Area[] = {0x01, 0x02, 0x7F, 0x02};
  EXPECT_EQ(MemScan8(Area, 4, 0x02), &Area[1]);
  EXPECT_EQ(MemScan8(Area, 0, 0x01), nullptr) << "length 0 finds nothing, even where the byte is";
  EXPECT_EQ(MemScan8(Area, 4, 0x55), nullptr);

  EXPECT_EQ(MemChecksum8(Area, 2), 0xFD);
  const UINT8 Balanced[] = {0x80, 0x80};
  EXPECT_EQ(MemChecksum8(Balanced, 2), 0);
  EXPECT_EQ(MemSum8(Area, 0), 0);
  EXPECT_EQ(UINT8(MemSum8(Area, 4) + MemChecksum8(Area, 4)), 0);
}

TEST(AsciiStrings, CopiesOnlyWhatFitsAndNeverOntoItself) {
  char Buffer[16] = "untouched";
  const struct {
    const char* Name;
    UINTN Size;
    const char* Source;
    EFI_STATUS Expected;
  } Cases[] = {
      {"five characters into five", 5, "hello", EFI_BUFFER_TOO_SMALL},
      {"five characters into six", 6, "hello", EFI_SUCCESS},
      {"size 0", 0, "a", EFI_INVALID_PARAMETER},
      {"size above the limit", MAX_ASCII_STRING_LENGTH + 1, "a", EFI_INVALID_PARAMETER},
      {"no source", 4, nullptr, EFI_INVALID_PARAMETER},
  };
  for (const auto& Case : Cases) {
    std::strcpy(Buffer, "untouched");
    EXPECT_EQ(AsciiStrCopySafe(Buffer, Case.Size, Case.Source), Case.Expected) << Case.Name;
    if (Case.Expected == EFI_SUCCESS) {
      EXPECT_STREQ(Buffer, Case.Source) << Case.Name;
    } else {
      EXPECT_STREQ(Buffer, "untouched") << Case.Name;
    }
  }
  char Overlapping[16] = "abcdef";
  EXPECT_EQ(AsciiStrCopySafe(Overlapping + 2, 8, Overlapping), EFI_ACCESS_DENIED);
  EXPECT_EQ(AsciiStrCopySafe(nullptr, 4, "a"), EFI_INVALID_PARAMETER);
}

TEST(AsciiStrings, CopiesAtMostCountCharacters) {
  char Buffer[8];
  EXPECT_EQ(AsciiStrCopyNSafe(Buffer, 8, "abcdefghij", 3), EFI_SUCCESS);
  EXPECT_STREQ(Buffer, "abc");
  EXPECT_EQ(AsciiStrCopyNSafe(Buffer, 8, "ab", 5), EFI_SUCCESS);
  EXPECT_STREQ(Buffer, "ab");
  EXPECT_EQ(AsciiStrCopyNSafe(Buffer, 4, "abcdef", 4), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(AsciiStrCopyNSafe(Buffer, 4, "abcdef", MAX_ASCII_STRING_LENGTH + 1), EFI_INVALID_PARAMETER);
  char Overlapping[16] = "abcdef";
  EXPECT_EQ(AsciiStrCopyNSafe(Overlapping + 1, 8, Overlapping, 2), EFI_ACCESS_DENIED);
}

TEST(AsciiStrings, ComparesAsSignedBytesAndWidensWithSign) {
  EXPECT_EQ(AsciiStrCompare("abc", "abc"), 0);
  EXPECT_LT(AsciiStrCompare("ab", "abc"), 0);
  EXPECT_GT(AsciiStrCompare("b", "a"), 0);
  EXPECT_LT(AsciiStrCompare("\x80", "a"), 0) << "0x80 is -128";
  EXPECT_EQ(AsciiStrLenBounded("abcdef", 4), 4u);
  EXPECT_EQ(AsciiStrLenBounded(nullptr, 4), 0u);

  CHAR16 Wide[4];
  AsciiStrToUcs2("a\xE9", Wide);
  EXPECT_EQ(Wide[0], u'a');
  EXPECT_EQ(Wide[1], 0xFFE9);
  EXPECT_EQ(Wide[2], 0);

  const char Text[8] = {};
  EXPECT_TRUE(AsciiStrNoOverlap(Text, 4, Text + 4, 4));
  EXPECT_FALSE(AsciiStrNoOverlap(Text, 5, Text + 4, 4));
  EXPECT_FALSE(AsciiStrNoOverlap(Text + 4, 4, Text, 5));
}

TEST(ValueText, WritesSignsZerosAndCommaGroups) {
  const struct {
    UINTN Flags;
    INT64 Value;
    UINTN Width;
    std::u16string Expected;
  } Cases[] = {
      {VALUE_TEXT_COMMA_GROUPS, 1234567, 0, u"1,234,567"},
      {VALUE_TEXT_COMMA_GROUPS, 123, 0, u"123"},
      {VALUE_TEXT_COMMA_GROUPS | VALUE_TEXT_LEADING_ZEROS, 1234, 8, u"1,234"},
      {VALUE_TEXT_LEADING_ZEROS, -5, 4, u"-005"},
      {VALUE_TEXT_LEADING_ZEROS, 5, 0, u"5"},
      {VALUE_TEXT_LEADING_ZEROS | VALUE_TEXT_HEXADECIMAL, 0xBEEF, 8, u"0000BEEF"},
      {VALUE_TEXT_HEXADECIMAL, -1, 0, u"FFFFFFFFFFFFFFFF"},
      {VALUE_TEXT_LEFT_JUSTIFY, 42, 6, u"42"},
      {0, INT64(0x8000000000000000), 0, u"-9223372036854775808"},
  };
  for (const auto& Case : Cases) {
    CHAR16 Buffer[64];
    const UINTN Written = FormatValueToStr(Buffer, Case.Flags, Case.Value, Case.Width);
    EXPECT_EQ(std::u16string(Buffer), Case.Expected) << Case.Value;
    EXPECT_EQ(Written, Case.Expected.size()) << Case.Value;
  }
  char Narrow[16];
  EXPECT_EQ(FormatValueToText(Narrow, VALUE_TEXT_LEADING_ZEROS, 7, 3, 1), 3u);
  EXPECT_STREQ(Narrow, "007");
}

TEST(HexParse, FollowsThePrefixAndStopRules) {
  const struct {
    std::u16string Text;
    UINTN Expected;
  } Cases[] = {
      {u"0x1F", 31},   {u"  001f", 31}, {u"1F", 31}, {u"x1F", 0},  {u"0xG", 0},
      {u"12G4", 0x12}, {u"\t0X10", 16}, {u"", 0},    {u"00x5", 5}, {u"11112222333344445", 0x1112222333344445},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(StrParseHex(Case.Text.c_str()), Case.Expected) << std::string(Case.Text.begin(), Case.Text.end());
  }
  EXPECT_EQ(AsciiStrParseHex64("  0x1F"), 31u);
  EXPECT_EQ(AsciiStrParseHex64("x1F"), 0u);
  EXPECT_EQ(AsciiStrParseHex64("123456789ABCDEF01"), 0x23456789ABCDEF01u) << "the last 16 digits stay";
  EXPECT_TRUE(StrCharIsHex(u'f'));
  EXPECT_TRUE(StrCharIsHex(u'A'));
  EXPECT_FALSE(StrCharIsHex(u'g'));
  EXPECT_FALSE(StrCharIsHex(u'/'));
}

TEST(FvFileNode, BuildsAndRecognisesFirmwareFileNodes) {
  constexpr EFI_GUID File = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  UINT8 Node[20];
  FvFileDevicePath(Node, &File);
  EXPECT_EQ(Node[0], MEDIA_DEVICE_PATH);
  EXPECT_EQ(Node[1], MEDIA_PIWG_FW_FILE_DP);
  EXPECT_EQ(Node[2], 20);
  const auto* Header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Node);
  ASSERT_NE(FvFileNodeName(Header), nullptr);
  EXPECT_EQ(*FvFileNodeName(Header), File);

  Node[1] = MEDIA_PIWG_FW_VOL_DP;
  EXPECT_EQ(FvFileNodeName(Header), nullptr);
  Node[1] = MEDIA_PIWG_FW_FILE_DP;
  Node[2] = 4;
  EXPECT_EQ(FvFileNodeName(Header), nullptr) << "a node too short to hold a name";
}

TEST(FormatAscii, PrintsAnAsciiFormatAsUcs2WithinTheBuffer) {
  CHAR16 Buffer[32];
  EXPECT_EQ(FormatSPrintAsciiFmt(Buffer, sizeof(Buffer), "%a=%s %d", "name", u"value", 42), 13u);
  EXPECT_EQ(std::u16string(Buffer), u"name=value 42");
  CHAR16 Small[5];
  FormatSPrintAsciiFmt(Small, sizeof(Small), "%a", "truncated");
  EXPECT_EQ(std::u16string(Small), u"trun") << "cut to the buffer and terminated";
}
