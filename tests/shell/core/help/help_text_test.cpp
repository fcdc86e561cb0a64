// Manual pages from registered help texts and from ".man" files, ASCII and UCS-2.
#include "shell/core/help/help_text.h"

#include <cstring>
#include <map>

#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "help_text_test_strings.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/registry/command_registry.h"
#include "tests/shell/core/shell_fixture.h"

namespace {

// Checks how help text is found and cut into sections, both for registered commands and for manual
// files. The file functions below replace those of the shell: OpenByName looks a name up in
// ManFiles and returns a MEMORY_FILE, through which the others read, move and finally free. The
// fixture plugs them in, then builds the command registry and registers two commands whose pages
// come from a string package. Tests fill ManFiles and call Help, which returns either the text or
// a printed status, so that one table can expect both.
constexpr EFI_GUID HELP_TEST_LIST = {0x0e6b3f27, 0x9c41, 0x4d8a, {0xb2, 0x5e, 0x71, 0x0f, 0xc8, 0x3a, 0x96, 0x4d}};

// Files of the stand-in volume, by full name; opened as read-only memory files.
std::map<std::u16string, std::vector<UINT8>> ManFiles;

// The shell sees just the address of Protocol, and Of casts it back to the whole structure.
// Protocol must therefore stay the first member.
struct MEMORY_FILE {
  EFI_FILE_PROTOCOL Protocol;
  // Points into ManFiles and owns nothing, so the entry must stay in the map while the file is
  // open. Adding other entries does not move it.
  const std::vector<UINT8>* Bytes;
  UINT64 Position;
};
MEMORY_FILE& Of(SHELL_FILE_HANDLE File) { return *reinterpret_cast<MEMORY_FILE*>(File); }

// Follows the usual two-call pattern: a buffer that is too small gets the needed size back and
// nothing is written to it. The requested information type is ignored, and the fields not named
// here are zero.
EFI_STATUS EFIAPI FileInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID*, UINTN* Size, void* Buffer) {
  if (*Size < sizeof(EFI_FILE_INFO)) {
    *Size = sizeof(EFI_FILE_INFO);
    return EFI_BUFFER_TOO_SMALL;
  }
  *static_cast<EFI_FILE_INFO*>(Buffer) = {.Size = sizeof(EFI_FILE_INFO), .FileSize = Of(This).Bytes->size()};
  return EFI_SUCCESS;
}
// The name must equal a key of ManFiles exactly, case included. The open mode is ignored.
EFI_STATUS EFIAPI OpenByName(const CHAR16* Name, SHELL_FILE_HANDLE* File, UINT64) {
  auto Found = ManFiles.find(Name);
  if (Found == ManFiles.end()) return EFI_NOT_FOUND;
  // Zeroing starts Position at 0 and leaves the other protocol functions null; just GetInfo is
  // called through the protocol, the rest through the shell's own table.
  auto* Memory = static_cast<MEMORY_FILE*>(PoolAllocZeroed(sizeof(MEMORY_FILE)));
  Memory->Protocol.GetInfo = FileInfo;
  Memory->Bytes = &Found->second;
  *File = &Memory->Protocol;
  return EFI_SUCCESS;
}
// Frees the handle but not the bytes, so the same name can be opened again.
EFI_STATUS EFIAPI Close(SHELL_FILE_HANDLE File) {
  PoolFree(File);
  return EFI_SUCCESS;
}
// Reads at most what is left and reports the count in Size. With 10 bytes, Position 8 and a
// request for 4, it returns 2; the next read succeeds with 0, which marks the end.
EFI_STATUS EFIAPI Read(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer) {
  MEMORY_FILE& Memory = Of(File);
  // The comparison keeps the unsigned subtraction from wrapping when Seek has gone past the end.
  const UINTN Left = Memory.Position < Memory.Bytes->size() ? Memory.Bytes->size() - Memory.Position : 0;
  *Size = std::min(*Size, Left);
  std::memcpy(Buffer, Memory.Bytes->data() + Memory.Position, *Size);
  Memory.Position += *Size;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Tell(SHELL_FILE_HANDLE File, UINT64* Position) {
  *Position = Of(File).Position;
  return EFI_SUCCESS;
}
// Takes positions beyond the end as well; Read then delivers nothing.
EFI_STATUS EFIAPI Seek(SHELL_FILE_HANDLE File, UINT64 Position) {
  Of(File).Position = Position;
  return EFI_SUCCESS;
}

std::vector<UINT8> Ascii(const std::string& Text) { return {Text.begin(), Text.end()}; }
// Writes the mark FF FE and then each character with its low byte first, so a dot becomes 2E 00.
// Ascii puts no mark in front, which is how the two encodings can be told apart.
std::vector<UINT8> Ucs2(const std::u16string& Text) {
  std::vector<UINT8> Bytes = {0xFF, 0xFE};
  for (char16_t Char : Text) {
    Bytes.push_back(UINT8(Char));
    Bytes.push_back(UINT8(Char >> 8));
  }
  return Bytes;
}

const CHAR16* Level1ManFile() { return u"ShellCommands"; }
SHELL_STATUS EFIAPI Nothing(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return 0; }

class HelpText : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // A fatal failure in the base SetUp ends just that function, so it has to be asked for here
    // before Shell and Image are used.
    if (HasFatalFailure()) return;
    Shell.OpenFileByName = OpenByName;
    Shell.CloseFile = Close;
    Shell.ReadFile = Read;
    Shell.GetFilePosition = Tell;
    Shell.SetFilePosition = Seek;
    ASSERT_EQ(CmdRegConstruct(Image, St()), EFI_SUCCESS);
    // The package must exist before the registrations, which pass its handle along with a string
    // id.
    Package_ = HiiPackageListAdd(&HELP_TEST_LIST, Image, HelpTextTestStrings, nullptr);
    ASSERT_NE(Package_, nullptr);
    ASSERT_EQ(CmdRegRegisterCommand(u"echo", Nothing, Level1ManFile, 0, u"", TRUE, Package_, STR_HELP_ECHO),
              EFI_SUCCESS);
    // This page is registered but yields no help; the test expects status 07 for it, not the 14 of
    // an unknown command.
    ASSERT_EQ(CmdRegRegisterCommand(u"nopage", Nothing, Level1ManFile, 0, u"", TRUE, Package_, STR_HELP_BROKEN),
              EFI_SUCCESS);
  }
  // Runs even when SetUp stopped early, hence the check of Package_. ManFiles is global and must
  // be emptied, or the next test would find these files.
  void TearDown() override {
    if (Package_) HiiPackageListRemove(Package_);
    CmdRegDestruct(Image, St());
    ManFiles.clear();
    ShellTest::TearDown();
  }
  // The help text, or the status when there is none.
  static std::u16string Help(const CHAR16* Command, const CHAR16* Sections) {
    // Starts as null so that the check on failure proves no text was handed out.
    CHAR16* Text = nullptr;
    const EFI_STATUS Status = ShellProtoGetHelpText(Command, Sections, &Text);
    if (EFI_ERROR(Status)) {
      EXPECT_EQ(Text, nullptr);
      // Prints the low byte of the status as two decimal digits: EFI_NOT_FOUND gives "14" and
      // EFI_DEVICE_ERROR "07".
      return u"status " + std::u16string(1, char16_t(u'0' + (Status & 0xFF) / 10)) +
             std::u16string(1, char16_t(u'0' + (Status & 0xFF) % 10));
    }
    std::u16string Copy = Text;
    PoolFree(Text);
    return Copy;
  }

 private:
  EFI_HII_HANDLE Package_ = nullptr;
};

// Asking for "SYNOPSIS,NAME" still gives NAME first, as the page has it. Section names must match
// whole, so "NAM,AME,XNAME" selects nothing and ends in status 14.
TEST_F(HelpText, ChoosesSectionsOfARegisteredPageInPageOrder) {
  const struct {
    const CHAR16* Command;
    const CHAR16* Sections;
    std::u16string Text;
  } Cases[] = {
      {u"echo", nullptr, u"echo - displays text\r\necho [on|off]\r\necho hi\r\n"},
      {u"echo", u"SYNOPSIS,NAME", u"echo - displays text\r\necho [on|off]\r\n"},
      {u"echo", u"EXAMPLES", u"echo hi\r\n"},
      {u"echo", u"NAM,AME,XNAME", u"status 14"},
      {u"ECHO", nullptr, u"status 14"},  // a registered page's title is matched with case
      {u"nopage", nullptr, u"status 07"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Help(Case.Command, Case.Sections), Case.Text);
}

TEST_F(HelpText, ReadsManualFilesInEitherEncodingAlongThePath) {
  Environment[u"path"] = uR"(fs0:\man)";
  // The page mixes both line ends, but the result uses \r\n throughout. Lines starting with #
  // vanish, even inside a section, several blanks after .SH are accepted, and the empty line
  // survives. The second .TH ends the page, so "other" must not appear.
  const std::string Page =
      "# a comment before the page\n.TH tool 0 \"Does things\"\n.SH NAME\r\ntool - does things\n# inside\n"
      ".SH   OPTIONS\n-x  extra\n\n.TH other 0 \"Another page\"\n.SH NAME\nother\n";
  ManFiles[uR"(fs0:\man\tool.man)"] = Ascii(Page);
  ManFiles[uR"(fs0:\man\wide.man)"] = Ucs2(u".TH Wide 0 \"Wide\"\r\n.SH NAME\r\nwide - in UCS-2\r\n");
  const struct {
    const CHAR16* Command;
    const CHAR16* Sections;
    std::u16string Text;
  } Cases[] = {
      {u"tool", nullptr, u"tool - does things\r\n-x  extra\r\n\r\n"},
      {u"tool.EFI", u"OPTIONS", u"-x  extra\r\n\r\n"},  // an image's name without its extension
      {u"tool.efi", u"NAME", u"tool - does things\r\n"},
      {u"wide", nullptr, u"wide - in UCS-2\r\n"},  // the title in another case
      {u"missing", nullptr, u"status 14"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Help(Case.Command, Case.Sections), Case.Text);
}

// In ls.man a fitting title stands second, behind "dir", and is not reached. The other two files
// are named after the command while their title is shorter or longer than it.
TEST_F(HelpText, TheFirstTitleOfAFileDecidesAndMustNameTheWholeCommand) {
  ManFiles[u"ls.man"] = Ascii(".TH dir 0 \"Lists\"\n.TH ls 0 \"Lists\"\n.SH NAME\nls\n");
  ManFiles[u"lsx.man"] = Ascii(".TH ls 0 \"Lists\"\n.SH NAME\nls\n");
  ManFiles[u"l.man"] = Ascii(".TH ls 0 \"Lists\"\n.SH NAME\nls\n");
  EXPECT_EQ(Help(u"ls", nullptr), u"status 14") << "a later page does not count";
  EXPECT_EQ(Help(u"lsx", nullptr), u"status 14") << "the title is only a prefix of the command";
  EXPECT_EQ(Help(u"l", nullptr), u"status 14") << "the command is only a prefix of the title";
}

// A match needs .TH, a blank, the name in either case, and a blank after it: ".TH ls" with nothing
// behind the name counts as another title. Without a separate .TH, or with no word after it, the
// line is no title at all.
TEST_F(HelpText, MatchesTitleLinesByTheirFirstWord) {
  const struct {
    const CHAR16* Line;
    const CHAR16* Name;
    SHELL_MAN_TITLE_MATCH Match;
  } Cases[] = {
      {u".TH ls 0 \"x\"", u"LS", SHELL_MAN_TITLE_MATCHES},
      {u"  .TH\tls\t0", u"ls", SHELL_MAN_TITLE_MATCHES},
      {u".TH lsx 0", u"ls", SHELL_MAN_OTHER_TITLE},
      {u".TH l 0", u"ls", SHELL_MAN_OTHER_TITLE},
      {u".TH ls", u"ls", SHELL_MAN_OTHER_TITLE},
      {u".THls 0", u"ls", SHELL_MAN_NO_TITLE},
      {u".SH NAME", u"ls", SHELL_MAN_NO_TITLE},
      {u".TH  ", u"ls", SHELL_MAN_NO_TITLE},
  };
  for (const auto& Case : Cases) EXPECT_EQ(ShellManMatchTitleLine(Case.Line, Case.Name), Case.Match);
}

TEST_F(HelpText, AddsTheManExtensionOnce) {
  // The existing extension is recognized in either case, so "x.MAN" comes back unchanged instead
  // of as "x.MAN.man".
  for (const auto& [Name, Expected] :
       {std::pair<const CHAR16*, std::u16string>{u"ls", u"ls.man"}, {u"ls.man", u"ls.man"}, {u"x.MAN", u"x.MAN"}}) {
    CHAR16* Result = ShellManAddExtension(Name);
    ASSERT_NE(Result, nullptr);
    EXPECT_EQ(std::u16string(Result), Expected);
    // Even an unchanged name comes back as pool memory that the caller frees.
    PoolFree(Result);
  }
  EXPECT_EQ(ShellManAddExtension(nullptr), nullptr);
  CHAR16* Text;
  EXPECT_EQ(ShellManGetHelp(nullptr, u"ls", nullptr, &Text), EFI_INVALID_PARAMETER);
}

}  // namespace
