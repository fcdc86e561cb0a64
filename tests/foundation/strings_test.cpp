/*
 * Pins down the string routines at their edges: bounded copy and append, comparison and search,
 * number parsing, path editing in place, and prepending to a pool buffer that grows. Most tests
 * pass literals or small stack buffers and compare both the status and the resulting text. The
 * StrPrependGrow tests allocate, so they create a FakeBootServices first and end by checking that
 * no pool block is left.
 */
#include "foundation/strings/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/memory/pool.h"
#include "support/fake_boot_services.h"

namespace {
// Path is a private copy because StrPathClean edits in place. Reading the result back through
// c_str() stops at the first terminator, which drops the leftover tail when the cleaned path is
// shorter than the original.
std::u16string Cleaned(std::u16string Path) {
  Path.push_back(0);
  StrPathClean(Path.data());
  return std::u16string(Path.c_str());
}
}  // namespace

TEST(StrCopySafe, RefusesMisuseInOrderAndWritesNothing) {
  CHAR16 Dest[8] = u"keep";
  CHAR16 Overlapping[8] = u"abc";
  const struct {
    const char* Why;
    CHAR16* To;
    UINTN DestMax;
    const CHAR16* From;
    EFI_STATUS Expected;
  } Cases[] = {
      {"no destination", nullptr, 8, u"x", EFI_INVALID_PARAMETER},
      {"no source", Dest, 8, nullptr, EFI_INVALID_PARAMETER},
      {"over the limit", Dest, 1000001, u"x", EFI_INVALID_PARAMETER},
      {"no room at all", Dest, 0, u"x", EFI_INVALID_PARAMETER},
      {"no room for the terminator", Dest, 3, u"abc", EFI_BUFFER_TOO_SMALL},
      {"onto itself", Overlapping, 8, Overlapping, EFI_ACCESS_DENIED},
      {"source inside the destination", Overlapping, 8, Overlapping + 1, EFI_ACCESS_DENIED},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(StrCopySafe(Case.To, Case.DestMax, Case.From), Case.Expected) << Case.Why;
    // Dest is shared by all the cases, so a single refused call that wrote to it would show up
    // here.
    EXPECT_EQ(std::u16string(Dest), u"keep") << Case.Why;
  }
  // Three characters and the terminator fill the four units exactly, while the same text was
  // refused above with a capacity of 3.
  EXPECT_EQ(StrCopySafe(Dest, 4, u"abc"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Dest), u"abc");
}

TEST(StrCopySafe, AcceptsCapacitiesUpToOneMillionCharacters) {
  std::vector<CHAR16> Big(1000001, u'a');
  // The text is now 999999 characters long, so with its terminator it needs exactly the largest
  // capacity allowed.
  Big[999999] = 0;
  std::vector<CHAR16> Dest(1000001);
  EXPECT_EQ(StrCopySafe(Dest.data(), 1000000, Big.data()), EFI_SUCCESS);
  EXPECT_EQ(StrLength(Dest.data()), 999999u);
  EXPECT_EQ(StrCopySafe(Dest.data(), 1000001, u"short"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCopyNSafe(Dest.data(), 10, u"short", 1000001), EFI_INVALID_PARAMETER);
  // Moving the terminator one place on makes the text 1000000 characters long. It then needs
  // 1000001 units, one more than the largest capacity can offer.
  Big[999999] = u'a';
  Big[1000000] = 0;
  EXPECT_EQ(StrCopySafe(Dest.data(), 1000000, Big.data()), EFI_BUFFER_TOO_SMALL);
}

TEST(StrCopyNSafe, CopiesAtMostCountCharacters) {
  CHAR16 Dest[4] = u"xyz";
  // A count of 0 still writes the terminator, so the old "xyz" becomes empty rather than staying.
  EXPECT_EQ(StrCopyNSafe(Dest, 4, u"abc", 0), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Dest), u"");
  EXPECT_EQ(StrCopyNSafe(Dest, 4, u"abcdefgh", 2), EFI_SUCCESS) << "a long source is cut to Count";
  EXPECT_EQ(std::u16string(Dest), u"ab");
  // Four characters are due, the smaller of the source length and the count, and with the
  // terminator they need 5 units. In the next call the count of 10 does no harm, as the source has
  // only 2 characters.
  EXPECT_EQ(StrCopyNSafe(Dest, 4, u"abcdefgh", 4), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(StrCopyNSafe(Dest, 4, u"ab", 10), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Dest), u"ab");
}

TEST(StrAppendSafe, AppendsWhileThereIsRoomAndRefusesAnUnterminatedTarget) {
  CHAR16 Dest[6] = u"ab";
  EXPECT_EQ(StrAppendSafe(Dest, 6, u"cd"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Dest), u"abcd");
  EXPECT_EQ(StrAppendSafe(Dest, 6, u"e"), EFI_SUCCESS);
  EXPECT_EQ(StrAppendSafe(Dest, 6, u"f"), EFI_BUFFER_TOO_SMALL) << "exactly full";
  // The target is full with 5 characters and a terminator, but appending nothing needs no room and
  // succeeds.
  EXPECT_EQ(StrAppendNSafe(Dest, 6, u"f", 0), EFI_SUCCESS);
  CHAR16 Unterminated[3] = {u'a', u'b', u'c'};
  // With no terminator in the first 3 units there is no end to append to, and this gets its own
  // status, distinct from a lack of room.
  EXPECT_EQ(StrAppendSafe(Unterminated, 3, u"x"), EFI_BAD_BUFFER_SIZE);
  CHAR16 Short[8] = u"ab";
  EXPECT_EQ(StrAppendNSafe(Short, 8, u"cdefghij", 3), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Short), u"abcde");
  CHAR16 Overlapping[8] = u"ab";
  // The source is the target's own tail, so appending would overwrite the terminator that ends the
  // source.
  EXPECT_EQ(StrAppendSafe(Overlapping, 8, Overlapping + 1), EFI_ACCESS_DENIED);
  EXPECT_EQ(std::u16string(Overlapping), u"ab");
}

TEST(StrPlain, ComparesFindsAndMeasures) {
  EXPECT_EQ(StrCompare(u"abc", u"abc"), 0);
  EXPECT_LT(StrCompare(u"ab", u"abc"), 0);
  // Unsigned, the difference is 65535 - 97 = 65438. Signed 16-bit units would give -1 - 97 = -98
  // and reverse the order.
  EXPECT_EQ(StrCompare(u"\xFFFF", u"a"), 0xFFFF - 'a') << "units compare unsigned";
  EXPECT_EQ(StrCompareN(u"abX", u"abY", 2), 0);
  EXPECT_NE(StrCompareN(u"abX", u"abY", 3), 0);
  EXPECT_EQ(StrCompareN(u"a", u"b", 0), 0);
  const CHAR16* Text = u"aab";
  EXPECT_EQ(StrFind(Text, u"ab"), Text + 1);
  EXPECT_EQ(StrFind(Text, u""), Text);
  EXPECT_EQ(StrFind(u"", u"a"), nullptr);
  EXPECT_EQ(StrFind(Text, u"abc"), nullptr);
  EXPECT_EQ(StrLenBounded(u"abcdef", 3), 3u);
  EXPECT_EQ(StrLenBounded(nullptr, 3), 0u);
  // The size is in bytes and includes the terminator: (3 + 1) * 2 = 8.
  EXPECT_EQ(StrByteSize(u"abc"), 8u);
  CHAR8 Narrow[4];
  // Narrowing keeps the low byte alone, so 0x0142 becomes 0x42, which is 'B'.
  EXPECT_STREQ(StrNarrowToAscii(u"a\x0142\x7F", Narrow), "aB\x7F");
  EXPECT_EQ(StrCharUpcase(u'q'), u'Q');
  EXPECT_EQ(StrCharUpcase(u'\x00E9'), u'\x00E9');
}

TEST(AsciiPlain, ComparesBytesAsSignedValues) {
  // As a signed byte 0xA0 is -96, which sorts below 'a' (97); an unsigned comparison would put it
  // above.
  EXPECT_LT(AsciiStrCompareN("\xA0", "a", 1), 0);
  EXPECT_EQ(AsciiStrCompareN("abc", "abd", 2), 0);
  EXPECT_EQ(AsciiStrCompareN("x", "y", 0), 0);
  EXPECT_EQ(AsciiStrByteSize("abc"), 4u);
  EXPECT_EQ(AsciiCharHexValue('f'), 15u);
  EXPECT_EQ(AsciiCharHexValue('A'), 10u);
  EXPECT_FALSE(AsciiCharIsHex('g'));
}

TEST(NumberParse, StopsAtTheFirstForeignCharacterAndWraps) {
  // A hex prefix counts only after at least one zero: "0x1f" and "000X1F" give 31, but "x1f" stops
  // at once and gives 0. The decimal reader takes the zeros and stops at the x.
  const struct {
    const char* Text;
    UINT64 Decimal, Hex;
  } Cases[] = {
      {"  007x", 7, 7}, {"0x1f", 0, 31}, {" x1f", 0, 0},     {"x1f", 0, 0}, {"000X1F", 0, 31},
      {"1f G", 1, 31},  {"-5", 0, 0},    {"\t42", 42, 0x42}, {"", 0, 0},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(AsciiStrParseDecimal(Case.Text), Case.Decimal) << Case.Text;
    EXPECT_EQ(AsciiStrParseHex(Case.Text), Case.Hex) << Case.Text;
  }
  // The text is 2^64 + 1, so 1 is left. In the hex case the leading 1 is shifted out of the 64
  // bits.
  EXPECT_EQ(AsciiStrParseDecimal("18446744073709551617"), 1u) << "wraps modulo 2^64";
  EXPECT_EQ(AsciiStrParseHex("1FFFFFFFFFFFFFFFF"), 0xFFFFFFFFFFFFFFFFu) << "wraps modulo 2^64";
}

TEST(PathCutLastItem, CutsAfterTheLastBackslashThatIsFollowedBySomething) {
  const struct {
    std::u16string Given, Expected;
    BOOLEAN Cut;
  } Cases[] = {
      {uR"(fs0:\a\b)", uR"(fs0:\a\)", TRUE},
      {uR"(fs0:\a\)", uR"(fs0:\)", TRUE},
      {uR"(fs0:\)", uR"(fs0:\)", FALSE},
      {u"abc", u"abc", FALSE},
  };
  for (auto Case : Cases) {
    std::u16string Path = Case.Given;
    EXPECT_EQ(StrPathCutLastItem(Path.data()), Case.Cut) << std::string(Case.Given.begin(), Case.Given.end());
    EXPECT_EQ(std::u16string(Path.c_str()), Case.Expected);
  }
  EXPECT_FALSE(StrPathCutLastItem(nullptr));
}

// A ".." removes the item before it, if there is one. In a relative path a ".." with nothing left
// to remove is kept, so "a\..\..\x" loses "a" and becomes "..\x"; below a root it is dropped. A
// relative path that cancels out entirely becomes "." rather than an empty text.
TEST(PathClean, ResolvesDotItemsFromLeftToRight) {
  const struct {
    std::u16string Given, Expected;
  } Cases[] = {
      {uR"(d\..\x)", u"x"},
      {uR"(..\..\x)", uR"(..\..\x)"},
      {uR"(a\..\..\x)", uR"(..\x)"},
      {uR"(fs0:\..\x)", uR"(fs0:\x)"},
      {uR"(\..\..\x)", uR"(\x)"},
      {uR"(a\.\..\b)", u"b"},
      {u"fs0:/a/b/../c", uR"(fs0:\a\c)"},
      {uR"(fs0:\a\.\b\.)", uR"(fs0:\a\b\)"},
      {uR"(fs0:\a\\b)", uR"(fs0:\a\b)"},
      {uR"(fs0:\a\..)", uR"(fs0:\)"},
      {uR"(a\b\..)", uR"(a\)"},
      {uR"(a\..x\b\..)", uR"(a\..x\)"},
      {uR"(fs0:\efi\)", uR"(fs0:\efi\)"},
      {uR"(\\a\\\b\\)", uR"(\a\b\)"},
      {uR"(a\..)", u"."},
      {u"fs0:", u"fs0:"},
      {uR"(fs0:a\..\..\b)", uR"(fs0:..\b)"},
      {uR"(fs0:a\..)", u"fs0:"},
      {u"", u""},
  };
  for (const auto& [Given, Expected] : Cases) {
    EXPECT_EQ(Cleaned(Given), Expected) << std::string(Given.begin(), Given.end());
  }
  EXPECT_EQ(StrPathClean(nullptr), nullptr);
}

TEST(StrPrependGrow, BuildsANameFromTheEndAndGrowsTheBuffer) {
  FakeBootServices Fake;
  UINTN Capacity = 4;
  auto* Text = static_cast<CHAR16*>(PoolAllocZeroed(Capacity));
  Text[0] = u'b';
  EXPECT_EQ(StrPrependGrow(&Text, &Capacity, u"a", 0), Text);
  EXPECT_EQ(std::u16string(Text), u"ab");
  // Capacity counts bytes, not characters: "ab" with its terminator takes 6 of the 12. The next
  // prepend needs 8 units, or 16 bytes, so the buffer has to grow again.
  EXPECT_EQ(Capacity, 12u);
  EXPECT_NE(StrPrependGrow(&Text, &Capacity, uR"(\dir\)", 0), nullptr);
  EXPECT_EQ(std::u16string(Text), uR"(\dir\ab)");
  PoolFree(Text);

  CHAR16* Fresh = nullptr;
  // A null text with no capacity pointer starts a new buffer, which the caller must free.
  EXPECT_NE(StrPrependGrow(&Fresh, nullptr, u"name", 0), nullptr);
  EXPECT_EQ(std::u16string(Fresh), u"name");
  PoolFree(Fresh);
  EXPECT_EQ(Fake.LiveBlocks(), 0);
}

TEST(StrPrependGrow, GivesTheOldTextBackWhenMemoryRunsOut) {
  FakeBootServices Fake;
  UINTN Capacity = 4;
  auto* Text = static_cast<CHAR16*>(PoolAllocZeroed(Capacity));
  Fake.AllocationsLeft = 0;
  EXPECT_EQ(StrPrependGrow(&Text, &Capacity, u"a", 0), nullptr);
  // Unlike PoolRealloc, a failure here frees the old buffer and clears the caller's pointer, so
  // the caller must not free it again.
  EXPECT_EQ(Text, nullptr);
  EXPECT_EQ(Fake.LiveBlocks(), 0);
}
