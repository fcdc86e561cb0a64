#include "foundation/print/print.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/memory/pool.h"
#include "support/fake_boot_services.h"
#include "uefi/console/simple_text.h"

namespace {
std::u16string EFIAPI Print(const CHAR16* Format, ...) {
  CHAR16 Buffer[256];
  VA_LIST List;
  VA_START(List, Format);
  FormatVSPrint(Buffer, sizeof(Buffer), Format, List);
  VA_END(List);
  return Buffer;
}

std::string EFIAPI PrintAscii(const CHAR8* Format, ...) {
  CHAR8 Buffer[256];
  VA_LIST List;
  VA_START(List, Format);
  FormatVSPrintAscii(Buffer, sizeof(Buffer), Format, List);
  VA_END(List);
  return Buffer;
}

UINTN EFIAPI Length(const CHAR16* Format, ...) {
  VA_LIST List;
  VA_START(List, Format);
  const UINTN Needed = FormatVSPrintLength(Format, List);
  VA_END(List);
  return Needed;
}

std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }
}  // namespace

TEST(FormatEngine, FormatsDecimalNumbersWithSignsWidthsAndGrouping) {
  EXPECT_EQ(Print(u"%d", 0), u"0");
  EXPECT_EQ(Print(u"[%.0d]", 0), u"[]");
  EXPECT_EQ(Print(u"%5d", -42), u"  -42");
  EXPECT_EQ(Print(u"%-5d|", 42), u"42   |");
  EXPECT_EQ(Print(u"%+05d", 42), u"+0042");
  EXPECT_EQ(Print(u"%05d", -42), u"-0042");
  EXPECT_EQ(Print(u"%,d", 1234567), u"1,234,567");
  EXPECT_EQ(Print(u"%,08d", 1234), u"   1,234");
  EXPECT_EQ(Print(u"%u", -1), u"4294967295");
  EXPECT_EQ(Print(u"%+u|% u", 5, 5), u"5| 5");
  EXPECT_EQ(Print(u"%ld", INT64(-9223372036854775807LL - 1)), u"-9223372036854775808");
  EXPECT_EQ(Print(u"%lu", UINT64(18446744073709551615ULL)), u"18446744073709551615");
  EXPECT_EQ(Print(u"%.3d", 7), u"007");
  EXPECT_EQ(Print(u"%*d|%-*d|", UINTN(4), 1, UINTN(3), 2), u"   1|2  |");
}

TEST(FormatEngine, FormatsHexadecimalInUpperCaseWithFillOnlyWhereAsked) {
  EXPECT_EQ(Print(u"%x", -1), u"FFFFFFFF");
  EXPECT_EQ(Print(u"%lx", INT64(-1)), u"FFFFFFFFFFFFFFFF");
  EXPECT_EQ(Print(u"%08x", 0x1F), u"0000001F");
  EXPECT_EQ(Print(u"%X", 0x1F), u"1F");
  EXPECT_EQ(Print(u"%4X", 0x1F), u"001F");
  EXPECT_EQ(Print(u"%8x", 0x1F), u"      1F");
  EXPECT_EQ(Print(u"%+x|% x", 0x1F, 0x1F), u"+1F| 1F");
  EXPECT_EQ(Print(u"%,x", 0x123456), u"123456") << "no grouping in hexadecimal";
  const void* Pointer = reinterpret_cast<const void*>(0x123);
  EXPECT_EQ(Print(u"%p", Pointer), u"123");
  EXPECT_EQ(Print(u"%016p", Pointer), u"0000000000000123");
  EXPECT_EQ(Print(u"%+p", Pointer), u"123");
}

TEST(FormatEngine, FormatsTextsWithPrecisionAndWidth) {
  EXPECT_EQ(Print(u"%.3a", "abcdef"), u"abc");
  EXPECT_EQ(Print(u"%.5a", "ab"), u"   ab") << "a precision above the length pads in front";
  EXPECT_EQ(Print(u"%-6s|", u"ab"), u"ab    |");
  EXPECT_EQ(Print(u"%6S|", u"ab"), u"    ab|");
  EXPECT_EQ(Print(u"[%s][%a]", u"", ""), u"[][]");
  EXPECT_EQ(Print(u"%s|%a", nullptr, nullptr), u"<null string>|<null string>");
  EXPECT_EQ(Print(u"%c%c%c", u'x', 0, 0x263A), u"x\x263A") << "a zero character prints nothing";
  EXPECT_EQ(Print(u"%a", "caf\xE9"), u"caf\xE9") << "ASCII bytes widen unsigned";
}

TEST(FormatEngine, FormatsGuidsTimesAndStatusNames) {
  const EFI_GUID Guid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  EXPECT_EQ(Print(u"%g", &Guid), u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  EXPECT_EQ(Print(u"%g", nullptr), u"<null guid>");
  EFI_TIME Time{};
  Time.Year = 2024;
  Time.Month = 3;
  Time.Day = 5;
  Time.Hour = 14;
  Time.Minute = 7;
  EXPECT_EQ(Print(u"%t", &Time), u"03/05/2024  14:07");
  EXPECT_EQ(Print(u"%t", nullptr), u"<null time>");
  const struct {
    EFI_STATUS Status;
    const char16_t* Text;
  } Statuses[] = {
      {EFI_SUCCESS, u"Success"},           {EFI_WARN_STALE_DATA, u"Warning Stale Data"},
      {EFI_LOAD_ERROR, u"Load Error"},     {EFI_NOT_FOUND, u"Not Found"},
      {EncodeError(29), u"Reserved (29)"}, {EFI_COMPROMISED_DATA, u"Compromised Data"},
      {EFI_WARN_FILE_SYSTEM, u"00000006"}, {EncodeError(40), u"00000028"},
  };
  for (const auto& [Status, Text] : Statuses) EXPECT_EQ(Print(u"%r", Status), Text) << Status;
  EXPECT_EQ(Print(u"%-12r|", EFI_ABORTED), u"Aborted     |");
}

TEST(FormatEngine, PassesUnknownConversionsAndLineBreaks) {
  EXPECT_EQ(Print(u"%N%B%%%E"), u"NB%E");
  EXPECT_EQ(Print(u"end%"), u"end");
  EXPECT_EQ(Print(u"a\nb|a\r\nb|a\n\rb|a\rb"), u"a\r\nb|a\r\nb|a\r\nb|a\rb");
}

TEST(FormatEngine, CutsOutputToTheBufferAndStillTerminates) {
  CHAR16 Buffer[5];
  EXPECT_EQ(FormatSPrint(Buffer, 10, u"abcdefgh"), 4u);
  EXPECT_EQ(std::u16string(Buffer), u"abcd");
  EXPECT_EQ(FormatSPrint(Buffer, 10, u"%d", 1234567), 4u);
  EXPECT_EQ(std::u16string(Buffer), u"1234");
  Buffer[0] = u'x';
  EXPECT_EQ(FormatSPrint(Buffer, 1, u"abc"), 0u) << "no whole character fits";
  EXPECT_EQ(Buffer[0], u'x');
  CHAR8 Ascii[4];
  EXPECT_EQ(FormatSPrintAscii(Ascii, 4, "%a-%d", "xy", 5), 3u);
  EXPECT_STREQ(Ascii, "xy-");
}

TEST(FormatEngine, CountsTheWholeTextWithoutWriting) {
  EXPECT_EQ(Length(u"%5d", 123456), 6u) << "no negative fill is counted";
  EXPECT_EQ(Length(u"%s", nullptr), 13u);
  EXPECT_EQ(Length(u"%-8a|\n", "ab"), 11u);
  EXPECT_EQ(Length(u"%*d", UINTN(1000000000), 5), 1000000000u) << "fill is counted, not walked";
  CHAR16 Small[4];
  EXPECT_EQ(FormatSPrint(Small, sizeof(Small), u"%*d", UINTN(1000000000), 5), 3u);
  EXPECT_EQ(std::u16string(Small), u"   ");
  const UINT64 Slots[] = {42, reinterpret_cast<UINT64>("xy")};
  CHAR16 Buffer[16];
  EXPECT_EQ(FormatEngine(Buffer, 16, FMT_FORMAT_UCS2 | FMT_OUT_UCS2, u"%d %a", nullptr, Slots), 5u);
  EXPECT_EQ(std::u16string(Buffer), u"42 xy") << "arguments from an array of slots";
}

TEST(FormatEngine, PrintsAsciiFormatsToAsciiOutput) {
  EXPECT_EQ(PrintAscii("%s and %a: %08X", u"wide\x263A", "narrow", 0xBEEF), "wide: and narrow: 0000BEEF");
  EXPECT_EQ(PrintAscii("%r", EFI_BUFFER_TOO_SMALL), "Buffer Too Small");
}

TEST(FormatFillChars, StopsAtTheEndAndWritesTheCharacterSize) {
  UINT8 Buffer[6] = {};
  EXPECT_EQ(FormatFillChars(Buffer, Buffer + 4, 5, u'\x4142', 2), Buffer + 4);
  EXPECT_EQ(Buffer[0], 0x42);
  EXPECT_EQ(Buffer[1], 0x41);
  EXPECT_EQ(Buffer[4], 0);
  EXPECT_EQ(FormatFillChars(Buffer, Buffer + 6, -1, u'z', 1), Buffer);
  CHAR8 Digits[24];
  const CHAR8* Last = FormatValueToDigits(Digits, 0x1A2, 16);
  EXPECT_EQ(Last - Digits, 3);
  EXPECT_EQ(std::string(Last - 2, Last + 1), "2A1");
}

namespace {
struct FakeConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  std::u16string Text;
  EFI_STATUS Answer = EFI_SUCCESS;
  static EFI_STATUS EFIAPI Output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
    auto* Console = reinterpret_cast<FakeConsole*>(This);
    Console->Text += String;
    return Console->Answer;
  }
  FakeConsole() { Protocol.OutputString = Output; }
};

UINTN EFIAPI ConsolePrint(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console, const CHAR16* Format, ...) {
  VA_LIST List;
  VA_START(List, Format);
  const UINTN Printed = FormatConsoleVPrint(Format, Console, List);
  VA_END(List);
  return Printed;
}
}  // namespace

TEST(FormatConsolePrint, WritesAtMostTheImageLimitAndReportsConsoleErrorsAsZero) {
  FakeBootServices Fake;
  FakeConsole Console;
  Fake.SystemTable.ConOut = &Console.Protocol;
  EXPECT_EQ(FormatConsolePrint(u"%d items\n", 3), 9u);
  EXPECT_EQ(Console.Text, u"3 items\r\n");
  const std::u16string Long(500, u'x');
  Console.Text.clear();
  EXPECT_EQ(ConsolePrint(&Console.Protocol, u"%s", Long.c_str()), UINTN(CONSOLE_PRINT_MAX_CHARS));
  EXPECT_EQ(Console.Text.size(), 320u);
  Console.Answer = EFI_DEVICE_ERROR;
  EXPECT_EQ(ConsolePrint(&Console.Protocol, u"x"), 0u);
  EXPECT_EQ(ConsolePrint(nullptr, u"abc"), 3u);
  Fake.AllocationsLeft = 0;
  EXPECT_EQ(ConsolePrint(&Console.Protocol, u"abc"), 0u);
  EXPECT_EQ(Fake.LiveBlocks(), 0);
}

TEST(FormatAppendPrint, AppendsToACopyAndLeavesTheOriginal) {
  FakeBootServices Fake;
  CHAR16* First = FormatAppendPrint(nullptr, u"%d-", 1);
  ASSERT_NE(First, nullptr);
  CHAR16* Second = FormatAppendPrint(First, u"%a%s", "two", u"!");
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(std::u16string(First), u"1-");
  EXPECT_EQ(std::u16string(Second), u"1-two!");
  PoolFree(First);
  PoolFree(Second);
  Fake.AllocationsLeft = 0;
  EXPECT_EQ(FormatAppendPrint(nullptr, u"x"), nullptr);
  EXPECT_EQ(Fake.LiveBlocks(), 0);
}
