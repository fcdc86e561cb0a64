// Printing with colour markers, HII messages, help summaries, prompts and number conversions.
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "output_test_strings.h"
#include "shell/core/library/shell_lib.h"
#include "tests/shell/core/shell_fixture.h"
#include "uefi/console/simple_text.h"

namespace {

// Tests what the shell library writes to the screen, how prompts read keys, and how text becomes
// numbers. The fixture records output in Writes, one entry per piece with the attribute in force,
// and Written gives the text as a whole. Tests therefore clear Writes between cases. Prompt tests
// queue their keys before asking, since the prompt takes them from that input, and free the answer
// they get. The number tests need no shell and run without the fixture.
constexpr EFI_GUID OUTPUT_TEST_LIST = {0x5d0c8a3e, 0x41b7, 0x4f2a, {0x9c, 0x61, 0x2e, 0x77, 0xd4, 0x08, 0xb3, 0x5f}};

class ShellOutput : public ShellTest {
 protected:
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Screen() const { return St()->ConOut; }
  UINTN Attribute() const { return UINTN(Screen()->Mode->Attribute); }
};

// An attribute holds the background in its high digit and the foreground in the low one. From
// 0x17, %H changes just the 7 to F and gives 0x1F, %E gives 0x1E, and %N returns to 0x17. Each
// marker also ends a piece of text, which makes five writes.
TEST_F(ShellOutput, MarkersSetTheForegroundOnTheStartingBackground) {
  Screen()->SetAttribute(Screen(), 0x17);
  EXPECT_EQ(ShellLibPrintf(-1, -1, u"%Herror%N here %E!%B:%V;"), EFI_SUCCESS);
  const std::vector<std::pair<std::u16string, UINTN>> Expected = {
      {u"error", 0x1F}, {u" here ", 0x17}, {u"!", 0x1E}, {u":", 0x11}, {u";", 0x12}};
  // Fatal, because the loop indexes Writes by the length of the expected list.
  ASSERT_EQ(Writes.size(), Expected.size());
  for (UINTN Index = 0; Index < Expected.size(); ++Index) {
    EXPECT_EQ(Writes[Index].Text, Expected[Index].first);
    EXPECT_EQ(Writes[Index].Attribute, Expected[Index].second) << Index;
  }
  EXPECT_EQ(Attribute(), 0x17u) << "the starting attribute comes back";
}

// Markers are looked for after the arguments are filled in, so "a%Eb" loses its %E even as an
// argument. A percent sign that starts no marker stays when it comes from an argument, while a
// trailing one in the format itself is dropped.
TEST_F(ShellOutput, ArgumentsCarryMarkersAndPercentSignsThrough) {
  const struct {
    const CHAR16* Format;
    const CHAR16* Argument;
    std::u16string Shown;
  } Cases[] = {
      {u"%s", u"50%", u"50%"},   {u"50%", nullptr, u"50"},  {u"%s", u"a%Eb", u"ab"},
      {u"%s", u"a%%b", u"a%%b"}, {u"%s", u"a%qb", u"a%qb"}, {u"%N", nullptr, u""},
  };
  for (const auto& Case : Cases) {
    Writes.clear();
    EXPECT_EQ(ShellLibPrintf(-1, -1, Case.Format, Case.Argument), EFI_SUCCESS);
    // Three units fit every format here: "%s" and "%N" have two characters and their terminator.
    EXPECT_EQ(Written(), Case.Shown) << std::string(Case.Format, Case.Format + 3);
  }
}

TEST_F(ShellOutput, AnEscapedMarkerShowsItselfOverTheCaret) {
  Screen()->SetAttribute(Screen(), 0x07);
  Screen()->SetCursorPosition(Screen(), 5, 3);
  ShellLibPrintf(-1, -1, u"%s", u"x^%Ey");
  EXPECT_EQ(Written(), u"x^%Ey") << "a redirected output keeps the caret";
  for (const auto& Write : Writes) EXPECT_EQ(Write.Attribute, 0x07u) << "no colour change";
  // The cursor was put at column 5, and one step back makes 4. The caret is overwritten on the
  // screen while redirected output still contains it.
  EXPECT_EQ(Screen()->Mode->CursorColumn, 4) << "the cursor stepped back over the caret once";
}

TEST_F(ShellOutput, MovesTheCursorOnlyWhenBothCoordinatesAreGiven) {
  Screen()->SetCursorPosition(Screen(), 10, 1);
  // -1 means that a coordinate is not given, so the row alone moves nothing; 0 is a real column,
  // as the next call shows.
  ShellLibPrintf(-1, 5, u"");
  EXPECT_EQ(Screen()->Mode->CursorColumn, 10);
  EXPECT_EQ(ShellLibPrintf(0, 5, u"%N"), EFI_SUCCESS);
  EXPECT_EQ(Screen()->Mode->CursorColumn, 0);
  EXPECT_EQ(Screen()->Mode->CursorRow, 5);
  EXPECT_EQ(ShellLibPrintf(-1, -1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellOutput, PrintsHiiMessagesWithTheirArgumentsAndRefusesMissingOnes) {
  EFI_HII_HANDLE Package = HiiPackageListAdd(&OUTPUT_TEST_LIST, Image, OutputTestStrings, nullptr);
  ASSERT_NE(Package, nullptr);
  EXPECT_EQ(ShellLibPrintHii(-1, -1, nullptr, STR_UNKNOWN_FLAG, Package, u"ls", u"-x"), EFI_SUCCESS);
  EXPECT_EQ(Written(), u"ls: Unknown flag - '-x'\r\n");
  Writes.clear();
  // No string has this id. The call must fail before it writes, which is why Writes was cleared
  // just above.
  EXPECT_EQ(ShellLibPrintHii(-1, -1, nullptr, EFI_STRING_ID(STR_UNKNOWN_FLAG + 40), Package), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Writes.empty());
  HiiPackageListRemove(Package);
}

// The blank line at the end of the text is cut along with its line ends, and a single line end is
// printed instead. The last argument puts the padded command name in front. An empty help text
// counts as none and gives the same status as an unknown command.
TEST_F(ShellOutput, PrintsAHelpSummaryWithoutItsTrailingLineEnds) {
  HelpTexts[u"ls"] = u"Lists a directory.\r\n \r\n";
  EXPECT_EQ(ShellLibPrintHelp(u"ls", nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Written(), u"ls            - Lists a directory.\r\n");
  Writes.clear();
  EXPECT_EQ(ShellLibPrintHelp(u"ls", nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Written(), u"Lists a directory.\r\n");
  HelpTexts[u"empty"] = u"";
  EXPECT_EQ(ShellLibPrintHelp(u"empty", nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(ShellLibPrintHelp(u"nosuch", nullptr, TRUE), EFI_NOT_FOUND);
}

class ShellPrompt : public ShellTest {
 protected:
  // The question is the same each time, so every expected echo starts with "? ".
  EFI_STATUS Ask(SHELL_PROMPT_TYPE Type, const std::string& Keys, void** Response) {
    TypeKeys(Keys);
    return ShellLibPrompt(Type, u"? ", Response);
  }
};

// Keys that a prompt does not accept are echoed but do not end it: "xY" shows both and answers
// yes. Quit-or-continue takes any key but Q as continue. The Enter prompt echoes its \r before the
// closing line end, hence "\r\r\n", and the any-key prompt echoes nothing.
TEST_F(ShellPrompt, EachKindAcceptsItsKeysAndEchoesThem) {
  const struct {
    SHELL_PROMPT_TYPE Type;
    std::string Keys;
    SHELL_PROMPT_RESULT Answer;
    std::u16string Echo;
  } Cases[] = {
      {SHELL_PROMPT_YES_NO, "xY", SHELL_PROMPT_ANSWER_YES, u"? xY\r\n"},
      {SHELL_PROMPT_YES_NO, "n", SHELL_PROMPT_ANSWER_NO, u"? n\r\n"},
      {SHELL_PROMPT_YES_NO_CANCEL, "C", SHELL_PROMPT_ANSWER_CANCEL, u"? C\r\n"},
      {SHELL_PROMPT_QUIT_CONTINUE, "x", SHELL_PROMPT_ANSWER_CONTINUE, u"? x\r\n"},
      {SHELL_PROMPT_QUIT_CONTINUE, "Q", SHELL_PROMPT_ANSWER_QUIT, u"? Q\r\n"},
      {SHELL_PROMPT_YES_NO_ALL_CANCEL, "za", SHELL_PROMPT_ANSWER_ALL, u"? za\r\n"},
      {SHELL_PROMPT_ENTER_TO_CONTINUE, "ab\r", SHELL_PROMPT_ANSWER_CONTINUE, u"? ab\r\r\n"},
      {SHELL_PROMPT_ANY_KEY, "k", SHELL_PROMPT_ANSWER_CONTINUE, u"? \r\n"},
  };
  for (const auto& Case : Cases) {
    Writes.clear();
    void* Response = nullptr;
    ASSERT_EQ(Ask(Case.Type, Case.Keys, &Response), EFI_SUCCESS) << Case.Keys;
    ASSERT_NE(Response, nullptr);
    EXPECT_EQ(*static_cast<SHELL_PROMPT_RESULT*>(Response), Case.Answer) << Case.Keys;
    EXPECT_EQ(Written(), Case.Echo);
    // The answer is a pool block of its own for each prompt, and the caller frees it.
    PoolFree(Response);
  }
}

TEST_F(ShellPrompt, FreeTextRunsToEnterAndAnEmptyAnswerIsNoText) {
  // Starts as a non-null value, so a null afterwards must have been stored by the prompt.
  void* Response = reinterpret_cast<void*>(1);
  ASSERT_EQ(Ask(SHELL_PROMPT_FREE_TEXT, "ab\r", &Response), EFI_SUCCESS);
  ASSERT_NE(Response, nullptr);
  EXPECT_EQ(std::u16string(static_cast<CHAR16*>(Response)), u"ab");
  PoolFree(Response);
  Response = reinterpret_cast<void*>(1);
  ASSERT_EQ(Ask(SHELL_PROMPT_FREE_TEXT, "\r", &Response), EFI_SUCCESS);
  EXPECT_EQ(Response, nullptr);
}

TEST_F(ShellPrompt, ABreakEndsEveryKindButQuit) {
  // Signalled before the prompt starts, so the break wins over the waiting "y", which stays unread
  // for the later prompt.
  Bs()->SignalEvent(Shell.ExecutionBreak);
  void* Response = nullptr;
  EXPECT_EQ(Ask(SHELL_PROMPT_YES_NO, "y", &Response), EFI_ABORTED);
  ASSERT_NE(Response, nullptr);
  // Even an aborted prompt allocates an answer, so it still has to be freed.
  EXPECT_EQ(*static_cast<SHELL_PROMPT_RESULT*>(Response), SHELL_PROMPT_ANSWER_NONE);
  PoolFree(Response);
  // Both the question and the place for the answer may be null.
  EXPECT_EQ(ShellLibPrompt(SHELL_PROMPT_QUIT_CONTINUE, nullptr, nullptr), EFI_SUCCESS) << "reads the typed y";
  EXPECT_EQ(ShellLibPrompt(SHELL_PROMPT_TYPE(7), nullptr, nullptr), EFI_UNSUPPORTED);
}

// Asking the library leaves the event signalled, while CheckEvent resets it when it reports
// success. Code that must stop several nested loops should therefore ask through the library.
TEST_F(ShellTest, BreakRequestsStaySignalledForEveryPoll) {
  EXPECT_FALSE(ShellLibBreakRequested());
  Bs()->SignalEvent(Shell.ExecutionBreak);
  EXPECT_TRUE(ShellLibBreakRequested());
  EXPECT_TRUE(ShellLibBreakRequested()) << "an outer loop sees the break too";
  EXPECT_EQ(Bs()->CheckEvent(Shell.ExecutionBreak), EFI_SUCCESS) << "the prompt loop clears it";
  EXPECT_FALSE(ShellLibBreakRequested());
}

// "1F" is read as hexadecimal without a prefix because F is no decimal digit, while "10" stays ten
// unless forced to 16. One more than the largest 64-bit value is a device error, not an invalid
// parameter, and is never wrapped. "0x" with no digits gives 0, but an empty text is refused.
TEST(ShellNumbers, ConvertDecimalHexadecimalAndRefuseTheRest) {
  constexpr UINT64 ALL = ~UINT64(0);
  const struct {
    const CHAR16* Text;
    bool ForceHex, StopAtBlank;
    EFI_STATUS Status;
    UINT64 Value;
  } Cases[] = {
      {u"0x1F", false, false, EFI_SUCCESS, 31},
      {u"1F", false, false, EFI_SUCCESS, 31},
      {u"10", false, false, EFI_SUCCESS, 10},
      {u"10", true, false, EFI_SUCCESS, 16},
      {u"12 34", false, true, EFI_SUCCESS, 12},
      {u"12 34", false, false, EFI_INVALID_PARAMETER, 0},
      {u"18446744073709551616", false, false, EFI_DEVICE_ERROR, 0},
      {u"18446744073709551615", false, false, EFI_SUCCESS, ALL},
      {u"FFFFFFFFFFFFFFFF", false, false, EFI_SUCCESS, ALL},
      {u"10000000000000000", true, false, EFI_DEVICE_ERROR, 0},
      {u"0x", false, false, EFI_SUCCESS, 0},
      {u"-5", false, false, EFI_INVALID_PARAMETER, 0},
      {u"x5", true, false, EFI_INVALID_PARAMETER, 0},
      {u"", false, false, EFI_INVALID_PARAMETER, 0},
      {u"1G", false, false, EFI_INVALID_PARAMETER, 0},
  };
  for (const auto& Case : Cases) {
    UINT64 Value = 0;
    const EFI_STATUS Status = ShellLibStrToU64(Case.Text, &Value, Case.ForceHex, Case.StopAtBlank);
    SCOPED_TRACE(std::string(Case.Text, Case.Text + std::char_traits<char16_t>::length(Case.Text)));
    EXPECT_EQ(Status, Case.Status);
    // The output is compared after success only; the zeros in the failing rows are fillers.
    if (Status == EFI_SUCCESS) EXPECT_EQ(Value, Case.Value);
  }
  UINT64 Untouched = 7;
  EXPECT_EQ(ShellLibHexStrToU64(u"x5", &Untouched, FALSE), EFI_INVALID_PARAMETER);
  // Leading blanks are skipped before the prefix.
  EXPECT_EQ(ShellLibHexStrToU64(u" 0x1f", &Untouched, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Untouched, 31u);
  // Blanks alone are accepted as 0 when conversion may stop at a blank, unlike the empty text
  // above.
  EXPECT_EQ(ShellLibDecStrToU64(u"  ", &Untouched, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Untouched, 0u);
  EXPECT_TRUE(ShellLibIsValidNumber(u"12", FALSE, FALSE));
  EXPECT_FALSE(ShellLibIsValidNumber(u"1G", FALSE, FALSE));
  // This form returns no status, so all bits set stands for text that is not a number.
  EXPECT_EQ(ShellLibStrToUintn(u"zz"), ALL);
  EXPECT_EQ(ShellLibStrToUintn(u"20"), 20u);
  EXPECT_EQ(ShellLibStrToUintn(u"2A"), 42u);
  // Hexadecimal 20 is 32, and the rest after the blank is ignored.
  EXPECT_EQ(ShellLibHexStrToUintn(u"20 x"), 32u);
  EXPECT_EQ(ShellLibHexCharValue(u'b'), 11u);
  EXPECT_EQ(ShellLibCharToUpper(u'q'), u'Q');
}

}  // namespace
