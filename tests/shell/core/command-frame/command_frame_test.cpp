// The frame around every command: what it parses, what it complains about, and what it leaves to the command.
#include "shell/core/command-frame/command_frame.h"

#include "command_frame_strings.h"
#include "foundation/hii/hii.h"
#include "tests/shell/core/shell_fixture.h"

namespace {

// Feeds word lists to a SHELL_COMMAND built from one fixed spec and checks its status, the text it
// writes and the values it hands out. The fixture registers the string package before a test and
// removes it afterwards, and the profile reaches that package through the address of the shared
// handle. The order in a case is fixed: set the arguments, construct the command, call Begin. When
// Begin returns false the command has nothing left to do and Result gives its status.
constexpr EFI_GUID FRAME_TEST_LIST = {0x8f1b6a27, 0x3c54, 0x4e0d, {0xa9, 0x12, 0x6b, 0x3e, 0xc7, 0x50, 0x9d, 0x84}};
EFI_HII_HANDLE TestPackage;
// The profile is a compile-time constant but the handle exists only after SetUp, so it stores the
// handle's address and sees whatever SetUp puts there.
constexpr SHELL_PROFILE TEST_PROFILE = {
    .HiiHandle = &TestPackage, .UnknownFlag = STR_UNKNOWN_FLAG, .TooMany = STR_TOO_MANY, .TooFew = STR_TOO_FEW};
constexpr SHELL_OPTION_SPEC OPTIONS[] = {
    {u"-r", SHELL_OPTION_FLAG}, {u"-n", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC SPEC = {.Name = u"frob",
                                     .Profile = &TEST_PROFILE,
                                     .Options = OPTIONS,
                                     .MinArguments = 1,
                                     .MaxArguments = 2,
                                     .HelpEnds = TRUE};

class CommandFrame : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    TestPackage = HiiPackageListAdd(&FRAME_TEST_LIST, Image, CommandFrameStrings, nullptr);
    ASSERT_NE(TestPackage, nullptr);
  }
  void TearDown() override {
    HiiPackageListRemove(TestPackage);
    ShellTest::TearDown();
  }
};

TEST_F(CommandFrame, EndsWithTheCommonComplaints) {
  const struct {
    std::vector<std::u16string> Words;
    SHELL_STATUS Result;
    std::u16string Shown;
  } Cases[] = {
      {{u"frob", u"-q", u"a"}, SHELL_INVALID_PARAMETER, u"frob: Unknown flag - '-q'\r\n"},
      {{u"frob"}, SHELL_INVALID_PARAMETER, u"frob: Too few arguments.\r\n"},
      {{u"frob", u"a", u"b", u"c"}, SHELL_INVALID_PARAMETER, u"frob: Too many arguments.\r\n"},
      {{u"frob", u"-?"}, SHELL_SUCCESS, u""},
  };
  for (const auto& Case : Cases) {
    // Written gathers text across cases, so the record is emptied before the next one.
    Writes.clear();
    SetArguments(Case.Words);
    SHELL_COMMAND Command(SPEC);
    EXPECT_FALSE(Command.Begin()) << std::string(Case.Words.back().begin(), Case.Words.back().end());
    EXPECT_EQ(Command.Result(), Case.Result);
    EXPECT_EQ(Written(), Case.Shown);
  }
  // "-?" is no failure, whatever a failed parse would have given.
  SetArguments({u"frob", u"-?"});
  SHELL_COMMAND Command(SPEC);
  EXPECT_FALSE(Command.Begin(SHELL_OUT_OF_RESOURCES));
  EXPECT_EQ(Command.Result(), SHELL_SUCCESS);
}

TEST_F(CommandFrame, HandsTheCommandItsFlagsValuesAndArguments) {
  SetArguments({u"frob", u"-r", u"-n", u"7", u"first", u"second"});
  SHELL_COMMAND Command(SPEC);
  ASSERT_TRUE(Command.Begin());
  EXPECT_TRUE(Command.Flag(u"-r"));
  EXPECT_EQ(std::u16string(Command.Value(u"-n")), u"7");
  // "-n" takes "7" as its value, so two arguments remain of the five words after the name. They
  // count from 1, and an index past the last gives null.
  EXPECT_EQ(Command.Arguments(), 2u);
  EXPECT_EQ(std::u16string(Command.Argument(1)), u"first");
  EXPECT_EQ(Command.Argument(3), nullptr);
  // Complain prints the message behind the command's name and hands back the status it was given.
  EXPECT_EQ(Command.Complain(SHELL_NOT_FOUND, STR_FILE_ERROR, u"x", EFI_NOT_FOUND), SHELL_NOT_FOUND);
  EXPECT_EQ(Written(), u"frob: File 'x' error - Not Found\r\n");
}

}  // namespace
