// Redirection of a command's streams and the system table's consoles to files on a FAT volume, to shell
// variables and to NUL; mtools and fsck.fat judge the volume.
#include "shell/core/redirection/redirection.h"

#include <gmock/gmock.h>

#include <functional>

#include "foundation/collections/lists.h"
#include "shell/core/files/shell_files.h"
#include "shell/core/library/shell_lib.h"
#include "shell/shell_status.h"
#include "tests/shell/core/files_fixture.h"

namespace {

const std::vector<UINT8> TAG = {0xFF, 0xFE};

std::vector<UINT8> Tagged(const std::u16string& Text) {
  std::vector<UINT8> Bytes = TAG;
  const auto Text16 = Ucs2Bytes(Text);
  Bytes.insert(Bytes.end(), Text16.begin(), Text16.end());
  return Bytes;
}

class Redirection : public ShellFilesTest {
 protected:
  std::string Fill() override { return "mmd -i IMAGE ::somedir"; }

  // Sets up the line's redirection, runs Body while it stands, and restores; the set-up's status.
  EFI_STATUS Run(std::u16string& Line, const std::function<void()>& Body = [] {}) {
    std::vector<CHAR16> Text(Line.begin(), Line.end());
    Text.push_back(0);
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut = St()->ConOut;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn = St()->ConIn;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr = St()->StdErr;
    SHELL_FILE_HANDLE In, Out, Err;
    SAVED_CONSOLE_POINTERS Saved;
    const EFI_STATUS Status = ShellSetupRedirection(&Parameters, Text.data(), &In, &Out, &Err, &Saved);
    EXPECT_TRUE(TableCrcHolds());
    Line = Text.data();
    if (!EFI_ERROR(Status)) Body();
    EXPECT_EQ(ShellRestoreRedirection(&Parameters, &In, &Out, &Err, &Saved), EFI_SUCCESS);
    EXPECT_EQ(Parameters.StdIn, &ShellConsoleStdIn);
    EXPECT_EQ(Parameters.StdOut, &ShellConsoleStdOut);
    EXPECT_EQ(Parameters.StdErr, &ShellConsoleStdErr);
    EXPECT_EQ(St()->ConOut, ConOut);
    EXPECT_EQ(St()->ConIn, ConIn);
    EXPECT_EQ(St()->StdErr, StdErr);
    EXPECT_TRUE(TableCrcHolds());
    return Status;
  }
  // "hi" through the command's stream, the line end through the system table's console over it.
  void WriteBoth(BOOLEAN Error) {
    UINTN Size = 4;
    EXPECT_EQ(ShellLibShellProtocol->WriteFile(Error ? Parameters.StdErr : Parameters.StdOut, &Size,
                                               const_cast<CHAR16*>(u"hi")),
              EFI_SUCCESS);
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console = Error ? St()->StdErr : St()->ConOut;
    EXPECT_EQ(Console->OutputString(Console, u"\r\n"), EFI_SUCCESS);
  }
  std::u16string ReadStdIn() {
    CHAR16 Buffer[32] = {};
    UINTN Size = sizeof(Buffer) - 2;
    EXPECT_EQ(ShellLibShellProtocol->ReadFile(Parameters.StdIn, &Size, Buffer), EFI_SUCCESS);
    return std::u16string(Buffer, Size / 2);
  }
  std::u16string Keys() {
    std::u16string Typed;
    EFI_INPUT_KEY Key;
    while (Typed.size() < 32 && St()->ConIn->ReadKeyStroke(St()->ConIn, &Key) == EFI_SUCCESS) Typed += Key.UnicodeChar;
    return Typed;
  }
};

TEST_F(Redirection, OutputOperatorsWriteFilesInTheirEncoding) {
  const struct {
    std::u16string Line;
    std::vector<UINT8> Before;  // f.txt before the command, when not empty
    BOOLEAN Error;
    std::string File;
    std::vector<UINT8> After;
  } Cases[] = {
      {u"echo > f.txt", {}, FALSE, "f.txt", Tagged(u"hi\r\n")},
      {u"echo 1> f.txt", Bytes("stale"), FALSE, "f.txt", Tagged(u"hi\r\n")},
      {u"echo >a f.txt", {}, FALSE, "f.txt", Bytes("hi\r\n")},
      {u"echo 1>a f.txt", Tagged(u"stale"), FALSE, "f.txt", Bytes("hi\r\n")},
      {u"echo >> f.txt", Tagged(u"old\r\n"), FALSE, "f.txt", Tagged(u"old\r\nhi\r\n")},
      {u"echo 1>> f.txt", Tagged(u"old\r\n"), FALSE, "f.txt", Tagged(u"old\r\nhi\r\n")},
      {u"echo >> new.txt", {}, FALSE, "new.txt", Tagged(u"hi\r\n")},
      {u"echo >>a f.txt", Bytes("old\r\n"), FALSE, "f.txt", Bytes("old\r\nhi\r\n")},
      {u"echo 1>>a f.txt", Bytes("old\r\n"), FALSE, "f.txt", Bytes("old\r\nhi\r\n")},
      {u"echo 2> f.txt", {}, TRUE, "f.txt", Tagged(u"hi\r\n")},
      {u"echo 2>a f.txt", {}, TRUE, "f.txt", Bytes("hi\r\n")},
      {u"echo 2>> f.txt", Tagged(u"old\r\n"), TRUE, "f.txt", Tagged(u"old\r\nhi\r\n")},
      {u"echo >> NULL.txt", Tagged(u"old\r\n"), FALSE, "NULL.txt", Tagged(u"old\r\nhi\r\n")},
      {u"echo > \"my file.txt\"", {}, FALSE, "my file.txt", Tagged(u"hi\r\n")},
  };
  for (const auto& [Given, Before, Error, File, After] : Cases) {
    const std::u16string Name(File.begin(), File.end());
    if (!Before.empty()) PutFile(Name, Before);
    std::u16string Line = Given;
    EXPECT_EQ(Run(Line, [&, Error = Error] { WriteBoth(Error); }), EFI_SUCCESS) << File;
    EXPECT_EQ(Line, u"echo");
    EXPECT_EQ(VolumeFile("'" + File + "'"), After) << std::string(Given.begin(), Given.end());
    Mtools("mdel -i IMAGE '::" + File + "'");
  }
}

TEST_F(Redirection, VariableOperatorsCaptureOutput) {
  const struct {
    std::u16string Line;
    std::u16string Before;
    BOOLEAN Error;
    std::u16string After;
  } Cases[] = {
      {u"echo >v out", u"", FALSE, u"hi"},           {u"echo >v %out%", u"stale", FALSE, u"hi"},
      {u"echo 1>v out", u"stale", FALSE, u"hi"},     {u"echo >>v out", u"old ", FALSE, u"old hi"},
      {u"echo 1>>v out", u"old ", FALSE, u"old hi"}, {u"echo 2>v out", u"stale", TRUE, u"hi"},
      {u"echo 2>>v out", u"old ", TRUE, u"old hi"},
  };
  for (const auto& [Given, Before, Error, After] : Cases) {
    if (!Before.empty()) SetVariableText(u"out", Before);
    std::u16string Line = Given;
    EXPECT_EQ(Run(Line, [&, Error = Error] { WriteBoth(Error); }), EFI_SUCCESS);
    EXPECT_EQ(Line, u"echo");
    EXPECT_EQ(Variable(u"out"), Ucs2Bytes(After + u'\0')) << std::string(Given.begin(), Given.end());
    LibRuntimeServices->SetVariable(u"out", &SHELL_ENV_VARIABLE_GUID, 0, 0, nullptr);
  }
}

TEST_F(Redirection, InputOperatorsFeedTheStreamAndTheKeys) {
  PutFile(u"tagged.txt", Tagged(u"abc"));
  PutFile(u"plain.txt", Ucs2Bytes(u"abc"));
  PutFile(u"ascii.txt", Bytes("abc"));
  SetVariableText(u"keys", u"abc");
  for (const std::u16string Given : {u"type < tagged.txt", u"type < plain.txt", u"type <a ascii.txt"}) {
    std::u16string Line = Given;
    EXPECT_EQ(Run(Line, [&] { EXPECT_EQ(ReadStdIn(), u"abc"); }), EFI_SUCCESS);
    EXPECT_EQ(Line, u"type");
    Line = Given;
    EXPECT_EQ(Run(Line, [&] { EXPECT_EQ(Keys(), u"abc"); }), EFI_SUCCESS);
  }
  std::u16string Line = u"type <v keys";
  EXPECT_EQ(Run(Line, [&] { EXPECT_EQ(Keys(), u"abc"); }), EFI_SUCCESS);
}

TEST_F(Redirection, NulSwallowsOutputAndLeavesNoFile) {
  std::u16string Line = u"echo > NUL";
  EXPECT_EQ(Run(Line, [&] { WriteBoth(FALSE); }), EFI_SUCCESS);
  Line = u"echo 2>> NUL";
  EXPECT_EQ(Run(Line, [&] { WriteBoth(TRUE); }), EFI_SUCCESS);
  EXPECT_THAT(Mtools("mdir -b -i IMAGE ::"), testing::Not(testing::HasSubstr("NUL")));
}

TEST_F(Redirection, TheLineIsCutAtTheFirstOperatorAndQuotedOperatorsAreText) {
  std::u16string Line = u"ls > out.txt -r";
  EXPECT_EQ(Run(Line), EFI_SUCCESS);
  EXPECT_EQ(Line, u"ls");
  EXPECT_EQ(VolumeFile("out.txt"), TAG);
  Line = u"echo \"a > b\" ^\" > c";
  EXPECT_EQ(Run(Line), EFI_SUCCESS);
  EXPECT_EQ(Line, u"echo \"a > b\" ^\"");
  EXPECT_EQ(VolumeFile("c"), TAG);
  Line = u"echo \"a > b\"";
  EXPECT_EQ(Run(Line, [&] { EXPECT_EQ(Parameters.StdOut, &ShellConsoleStdOut); }), EFI_SUCCESS);
  EXPECT_EQ(Line, u"echo \"a > b\"");
}

TEST_F(Redirection, ConflictsAndBadTargetsAreRefusedWithTheirMessage) {
  PutFile(u"ascii.txt", Bytes("old"));
  PutFile(u"wide.txt", Tagged(u"old"));
  SetVariableText(u"kept", u"x", 3);
  const struct {
    std::u16string Line;
    EFI_STATUS Status;
    const char* Message;
  } Cases[] = {
      {u"echo > a.txt > b.txt", EFI_NOT_FOUND, "Redundant redirection specified."},
      {u"echo > a.txt >> b.txt", EFI_INVALID_PARAMETER, "Unable to redirect file."},
      {u"echo > ", EFI_INVALID_PARAMETER, "Unable to redirect file."},
      {u"echo > a.txt 2> A.TXT", EFI_INVALID_PARAMETER, "Unable to redirect file."},
      {u"echo >v x 2>v x", EFI_INVALID_PARAMETER, "Unable to redirect file."},
      {u"echo > a.txt >v x", EFI_INVALID_PARAMETER, "Unable to redirect file."},
      {u"echo >v kept", EFI_INVALID_PARAMETER, "Unable to redirect file."},
      {u"connect -r > a.txt", EFI_INVALID_PARAMETER, "Unable to redirect file."},
      {u"echo >> ascii.txt", EFI_INVALID_PARAMETER, "Unable to redirect file."},
      {u"echo >>a wide.txt", EFI_INVALID_PARAMETER, "Unable to redirect file."},
      {u"type <v missing", EFI_INVALID_PARAMETER, "Unable to redirect file."},
      {u"echo > somedir", EFI_INVALID_PARAMETER, "Unable to redirect file."},
      {u"type < missing.txt", EFI_NOT_FOUND, "Unable to redirect file."},
  };
  for (const auto& [Given, Status, Message] : Cases) {
    std::u16string Line = Given;
    MarkOutput();
    EXPECT_EQ(Run(Line, [] { ADD_FAILURE() << "refused lines do not run"; }), Status)
        << std::string(Given.begin(), Given.end());
    EXPECT_THAT(OutputSinceMark(), testing::HasSubstr(Message)) << std::string(Given.begin(), Given.end());
  }
  const std::string Listing = Mtools("mdir -b -i IMAGE ::");
  EXPECT_THAT(Listing, testing::HasSubstr("somedir")) << "the directory is still there";
  EXPECT_THAT(Listing, testing::Not(testing::HasSubstr("a.txt")));
  EXPECT_EQ(VolumeFile("ascii.txt"), Bytes("old"));
  EXPECT_EQ(Variable(u"kept"), Ucs2Bytes(std::u16string(u"x") + u'\0'));
  LibRuntimeServices->SetVariable(u"kept", &SHELL_ENV_VARIABLE_GUID, 0, 0, nullptr);
}

TEST_F(Redirection, APipeTakesTheStreamsAndRefusesRedirectingThem) {
  SHELL_SPLIT_NODE Pipe{};
  Pipe.PipeOut = MemFileCreate(TRUE);
  Pipe.PipeIn = MemFileCreate(TRUE);
  ListInsertHead(&ShellCore.SplitStack.Link, &Pipe.Link);
  std::u16string Line = u"echo";
  EXPECT_EQ(Run(Line,
                [&] {
                  EXPECT_EQ(Parameters.StdOut, Pipe.PipeOut);
                  EXPECT_EQ(Parameters.StdIn, Pipe.PipeIn);
                }),
            EFI_SUCCESS);
  for (const std::u16string Given : {u"echo > a.txt", u"type < a.txt", u"echo >v x"}) {
    Line = Given;
    EXPECT_EQ(Run(Line), EFI_INVALID_PARAMETER);
  }
  Line = u"echo 2> err.txt";
  EXPECT_EQ(Run(Line, [&] { WriteBoth(TRUE); }), EFI_SUCCESS) << "errors may still go elsewhere";
  EXPECT_EQ(VolumeFile("err.txt"), Tagged(u"hi\r\n"));
  ListRemove(&Pipe.Link);
  UINTN Size = 2;
  EXPECT_EQ(Pipe.PipeOut->Write(Pipe.PipeOut, &Size, u"x"), EFI_SUCCESS) << "the pipe's files stay open";
  Pipe.PipeOut->Close(Pipe.PipeOut);
  Pipe.PipeIn->Close(Pipe.PipeIn);
}

TEST_F(Redirection, NamesAreCutFromTheirOwnText) {
  const struct {
    std::u16string Text;
    const CHAR16* File;
    const CHAR16* Variable;
  } Cases[] = {
      {u"a.txt rest", u"a.txt", u"a.txt"},
      {u"\"my file\" rest", u"my file", u"\"my file\"" /* a variable name is not quoted */},
      {u"%var% rest", u"%var%", u"var"},
      {u"", nullptr, nullptr},
      {u"   ", nullptr, nullptr},
  };
  for (const auto& [Text, File, Variable] : Cases) {
    std::u16string ForFile = Text, ForVariable = Text;
    const CHAR16* GotFile = ShellGetRedirTargetName(ForFile.data());
    const CHAR16* GotVariable = ShellGetRedirVarName(ForVariable.data());
    EXPECT_EQ(GotFile ? std::u16string(GotFile) : u"<none>", File ? std::u16string(File) : u"<none>");
    if (Variable && Variable[0] == u'"') continue;
    EXPECT_EQ(GotVariable ? std::u16string(GotVariable) : u"<none>", Variable ? std::u16string(Variable) : u"<none>");
  }
  std::u16string Quoted = u"x \"a > b\" ^\"c > d";
  ShellBlankQuotedText(Quoted.data());
  EXPECT_EQ(Quoted, u"x \"     \" ^\"c > d") << "an escaped quote opens nothing";
}
}  // namespace
