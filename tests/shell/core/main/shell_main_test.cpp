// The Shell image as a user meets it: start-up options, the banner, startup.nsh, scripts with arguments,
// pipes, aliases, variables, images with their arguments, nested shells, Ctrl-C, and an end with nothing left
// allocated. A few commands of the test's own, added as dynamic commands, stand in for the profiles.
#include <gmock/gmock.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware-core/dxe/dxe_core.h"
#include "shell/shell_dynamic_command.h"
#include "support/shell_session.h"

using testing::HasSubstr;
using testing::Not;

namespace {
// Widens byte by byte without decoding, so it suits ASCII text only. Narrow goes the other way and
// keeps the low byte of each character.
std::u16string Wide(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

std::string Narrow(const CHAR16* Text, size_t Length) {
  std::string Copy;
  for (size_t Index = 0; Index < Length; ++Index) Copy += char(Text[Index]);
  return Copy;
}

void Write(EFI_SHELL_PROTOCOL* Shell, SHELL_FILE_HANDLE File, const std::string& Text) {
  std::u16string Line = Wide(Text);
  // WriteFile takes its size in bytes and not in characters. Neither a terminator nor a byte-order
  // tag is written, which the byte counts in the pipe test depend on.
  UINTN Size = Line.size() * sizeof(CHAR16);
  Shell->WriteFile(File, &Size, Line.data());
}

// Joins the arguments from index From on with one blank between them. Quotes are gone by now, and
// an empty argument still gets its blanks, so "/", "" and "/" become "/  /" with two blanks.
std::string Arguments(EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, UINTN From) {
  std::string Joined;
  for (UINTN Index = From; Index < Parameters->Argc; ++Index) {
    if (Index > From) Joined += ' ';
    const CHAR16* Argument = Parameters->Argv[Index];
    size_t Length = 0;
    while (Argument[Length]) ++Length;
    Joined += Narrow(Argument, Length);
  }
  return Joined;
}

// say WORDS: writes them to standard output.
SHELL_STATUS EFIAPI Say(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                        EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, EFI_SHELL_PROTOCOL* Shell) {
  Write(Shell, Parameters->StdOut, Arguments(Parameters, 1) + "\r\n");
  return SHELL_SUCCESS;
}

// hear: reads standard input to its end and says what came, as UCS-2 or (with -a) as bytes.
SHELL_STATUS EFIAPI Hear(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                         EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, EFI_SHELL_PROTOCOL* Shell) {
  std::string Bytes;
  for (;;) {
    char Buffer[256];
    // ReadFile replaces Size with the number of bytes it delivered, so the full buffer size is set
    // again for each read. An error ends the loop just as a read of 0 bytes does.
    UINTN Size = sizeof(Buffer);
    if (EFI_ERROR(Shell->ReadFile(Parameters->StdIn, &Size, Buffer)) || Size == 0) break;
    Bytes.append(Buffer, Size);
  }
  std::string Text;
  // Any argument after the name selects bytes; its text is not looked at.
  if (Parameters->Argc > 1) {
    Text = Bytes;
  } else {
    // Skips a UCS-2 byte-order tag if there is one, then keeps the low byte of each pair. An odd
    // byte at the end is dropped.
    const size_t Start = Bytes.size() >= 2 && UINT8(Bytes[0]) == 0xFF && UINT8(Bytes[1]) == 0xFE ? 2 : 0;
    for (size_t At = Start; At + 1 < Bytes.size(); At += 2) Text += Bytes[At];
  }
  std::string Shown;
  for (const char Char : Text)
    Shown += Char == '\r' ? std::string("\\r") : Char == '\n' ? std::string("\\n") : std::string(1, Char);
  // The count covers the raw input, tag included, while line ends are spelled out so that the
  // report stays on one line. "piped words" with its line end is 13 characters and is therefore
  // reported as 26.
  Write(Shell, Parameters->StdOut, "heard " + std::to_string(Bytes.size()) + ":" + Shown + "\r\n");
  return SHELL_SUCCESS;
}

// setv NAME VALUE, seta ALIAS COMMAND
SHELL_STATUS EFIAPI SetVariable(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                                EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, EFI_SHELL_PROTOCOL* Shell) {
  if (Parameters->Argc != 3) return SHELL_INVALID_PARAMETER;
  // Shell status codes are the EFI codes without the error bit, so masking that bit off turns one
  // into the other. The last argument makes the variable volatile.
  return SHELL_STATUS(Shell->SetEnv(Parameters->Argv[1], Parameters->Argv[2], TRUE) & ~EFI_ERROR_BIT);
}

SHELL_STATUS EFIAPI SetAlias(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                             EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, EFI_SHELL_PROTOCOL* Shell) {
  if (Parameters->Argc != 3) return SHELL_INVALID_PARAMETER;
  // The protocol wants the command first and the alias second, the reverse of the order typed:
  // "seta greet say" makes "greet" stand for "say".
  return SHELL_STATUS(Shell->SetAlias(Parameters->Argv[2], Parameters->Argv[1], TRUE, TRUE) & ~EFI_ERROR_BIT);
}

// waitbreak: waits for Ctrl-C and leaves the break for the scripts around it.
SHELL_STATUS EFIAPI WaitBreak(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE* SystemTable,
                              EFI_SHELL_PARAMETERS_PROTOCOL*, EFI_SHELL_PROTOCOL* Shell) {
  UINTN Index;
  SystemTable->BootServices->WaitForEvent(1, &Shell->ExecutionBreak, &Index);
  // A successful wait clears the event. Without signalling it again the scripts around this
  // command would not see the break and would go on with their next lines.
  SystemTable->BootServices->SignalEvent(Shell->ExecutionBreak);
  return SHELL_SUCCESS;
}

// census: the pool blocks in use, for the test to compare.
std::vector<UINTN> Censuses;
SHELL_STATUS EFIAPI Census(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*, EFI_SHELL_PARAMETERS_PROTOCOL*,
                           EFI_SHELL_PROTOCOL*) {
  Censuses.push_back(CoreCensus().PoolBlocks);
  return SHELL_SUCCESS;
}

// nest LINE: runs LINE in a nested shell with an environment of its own (x=inner).
SHELL_STATUS EFIAPI Nest(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                         EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, EFI_SHELL_PROTOCOL* Shell) {
  std::u16string Line = Wide(Arguments(Parameters, 1));
  CHAR16 Assignment[] = u"x=inner";
  // The environment is a list of "name=value" strings that ends with a null pointer.
  CHAR16* Environment[] = {Assignment, nullptr};
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_HANDLE Parent = DxeCoreImageHandle();
  // Two results come back: Started tells whether Execute itself worked, and Status is what the
  // executed line returned. Both are printed, so a good run shows "nested 0 0".
  const EFI_STATUS Started = Shell->Execute(&Parent, Line.data(), Environment, &Status);
  Write(Shell, Parameters->StdOut, "nested " + std::to_string(Started) + " " + std::to_string(Status) + "\r\n");
  return SHELL_SUCCESS;
}

// fail N: returns N.
SHELL_STATUS EFIAPI Fail(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                         EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, EFI_SHELL_PROTOCOL*) {
  // Only the first character counts, taken as a digit: "3" gives 3.
  return Parameters->Argc > 1 ? SHELL_STATUS(Parameters->Argv[1][0] - u'0') : SHELL_SUCCESS;
}

// The protocol database keeps pointers to these entries, so they have to outlive every
// installation. Uninstalling needs the same addresses again.
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL TEST_COMMANDS[] = {
    {u"say", Say, nullptr},       {u"hear", Hear, nullptr},           {u"setv", SetVariable, nullptr},
    {u"seta", SetAlias, nullptr}, {u"waitbreak", WaitBreak, nullptr}, {u"census", Census, nullptr},
    {u"nest", Nest, nullptr},     {u"fail", Fail, nullptr},
};

// Returns the whole file as bytes. If it cannot be opened the result is an empty string and not an
// error.
std::string ImageOfTests(const std::string& Name) {
  std::ifstream File(std::string(TOLV_TEST_IMAGES) + "/lib" + Name + ".so", std::ios::binary);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

class ShellMainTest : public ShellSession {
 protected:
  void SetUp() override {
    ShellSession::SetUp();
    if (HasFatalFailure()) return;
    for (auto& Command : TEST_COMMANDS) {
      EFI_HANDLE Handle = nullptr;
      ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                               &Command),
                EFI_SUCCESS);
      // A handle is recorded only after its installation succeeded, and in table order. TearDown
      // can therefore pair Commands_[Index] with TEST_COMMANDS[Index] and, after a failed set-up,
      // removes just those that were installed.
      Commands_.push_back(Handle);
    }
    Censuses.clear();
  }
  void TearDown() override {
    for (size_t Index = 0; Index < Commands_.size(); ++Index)
      Bs()->UninstallProtocolInterface(Commands_[Index], &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID,
                                       &TEST_COMMANDS[Index]);
    ShellSession::TearDown();
  }

 private:
  std::vector<EFI_HANDLE> Commands_;
};

TEST_F(ShellMainTest, ANamedScriptGetsItsArgumentsWithTheirQuotes) {
  // The first line shows %2 unquoted in the script, the second puts quotes around it, and the
  // third probes a two-digit reference. The two blanks inside "second  word" must survive, which
  // they do only while it is a single argument.
  AddFatDisk({{"args.nsh", "say %1 / %2 / %3 / %0\nsay \"%2\"\nsay %10\n"}});
  ASSERT_EQ(RunShellAlone(u"-nostartup -_exit fs0:\\args.nsh first \"second  word\""), EFI_SUCCESS);
  EXPECT_THAT(Startup, HasSubstr("UEFI Interactive Shell v2.1\nTalvik\nUEFI v2."));
  // %2 keeps its quotes, so it stays one argument; %3 is an empty one; %10 is %1 and a 0.
  EXPECT_THAT(Startup, HasSubstr("\nfirst / second  word /  / fs0:\\args.nsh\n"));
  EXPECT_THAT(Startup, HasSubstr("\nfirst0\n"));
}

TEST_F(ShellMainTest, StartupOptionsShapeTheStart) {
  AddFatDisk({{"startup.nsh", "say from startup %0\n"}});
  EXPECT_EQ(RunShellAlone(u"-noversion -nointerrupt -_exit"), EFI_SUCCESS);
  EXPECT_THAT(Startup, Not(HasSubstr("UEFI Interactive Shell")));
  // No countdown with -nointerrupt; startup.nsh is found along the path and run under its bare name.
  EXPECT_THAT(Startup, Not(HasSubstr("Press ESC")));
  EXPECT_THAT(Startup, HasSubstr("from startup startup.nsh\n"));

  // An unknown option ends the shell with an error status before any startup script is run.
  EXPECT_EQ(RunShellAlone(u"-bogus"), EFI_INVALID_PARAMETER);
  EXPECT_THAT(Startup, HasSubstr("The argument '-bogus' is incorrect."));

  // The countdown runs its length when no key comes, and the script then runs; console input, which came
  // from NUL meanwhile, is the console's again afterwards.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* const ConIn = St()->ConIn;
  EFI_HANDLE const ConsoleIn = St()->ConsoleInHandle;
  EXPECT_EQ(RunShellAlone(u"-noconsolein -delay 2"), EFI_SUCCESS);
  EXPECT_EQ(St()->ConIn, ConIn);
  EXPECT_EQ(St()->ConsoleInHandle, ConsoleIn);
  EFI_SYSTEM_TABLE Copy = *St();
  // A UEFI table's checksum is calculated with its own CRC field set to 0. That is done on a copy,
  // so the live table stays untouched.
  Copy.Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  ASSERT_EQ(Bs()->CalculateCrc32(&Copy, Copy.Hdr.HeaderSize, &Crc), EFI_SUCCESS);
  EXPECT_EQ(Crc, St()->Hdr.CRC32) << "the system table's CRC after the consoles went back";
  EXPECT_THAT(Startup, HasSubstr("Press ESC in 2 seconds to skip startup.nsh or any other key to continue."));
  EXPECT_THAT(Startup, HasSubstr("Press ESC in 1 seconds"));
  EXPECT_THAT(Startup, HasSubstr("from startup"));
}

TEST_F(ShellMainTest, EscDuringTheCountdownSkipsStartupNsh) {
  AddFatDisk({{"startup.nsh", "say from startup\n"}});
  // Esc is queued before the shell starts, so it is there when the countdown begins. The first
  // message, with 3 seconds, still appears.
  TypeKeys("\x1b");
  EXPECT_EQ(RunShellAlone(u"-_exit -delay 3"), EFI_SUCCESS);
  EXPECT_THAT(Startup, HasSubstr("Press ESC in 3 seconds"));
  EXPECT_THAT(Startup, Not(HasSubstr("from startup")));
}

TEST_F(ShellMainTest, StartupNshBesideTheShellIsFoundThroughItsMapping) {
  // Two files carry the name, one in the root and one beside the shell image. Putting the shell
  // into EFI/BOOT decides which of them runs.
  AddFatDisk({{"EFI/", ""},
              {"EFI/BOOT/", ""},
              {"EFI/BOOT/startup.nsh", "say beside the shell\n"},
              {"startup.nsh", "say in the root\n"}});
  PutShellOnDisk(0, "EFI/BOOT/Shell.efi");
  EXPECT_EQ(RunShellAlone(u"-nointerrupt -_exit"), EFI_SUCCESS);
  EXPECT_THAT(Startup, HasSubstr("beside the shell\n"));
  EXPECT_THAT(Startup, Not(HasSubstr("in the root")));
}

TEST_F(ShellMainTest, PipesJoinCommandsThroughMemoryFiles) {
  // A bar inside quotes or behind '^' is ordinary text and starts no pipe. In the last line
  // "^%x^%" must come out as "%x%"; a second substitution would turn it into "one".
  AddFatDisk({{"run.nsh",
               "say piped words | hear\n"
               "say ascii | a hear -a\n"
               "say one | hear | hear\n"
               "say \"a|b\"\n"
               "say a ^| b\n"
               "setv x one\n"
               "say %x% ^%x^% | hear\n"}});
  ASSERT_EQ(RunShellAlone(u"-nostartup -_exit fs0:\\run.nsh"), EFI_SUCCESS);
  // UCS-2 without a tag, or bytes after 'a'; a chain of two pipes hears the first hearing.
  EXPECT_THAT(Startup, HasSubstr("\nheard 26:piped words\\r\\n\n"));
  EXPECT_THAT(Startup, HasSubstr("\nheard 7:ascii\\r\\n\n"));
  // The first hear receives "one" and a line end, 5 characters or 10 bytes. Its report has 9
  // characters of "heard 10:", 3 of "one", 4 of spelled-out line end and 2 of real line end: 18
  // characters, so the second hear counts 36 bytes.
  EXPECT_THAT(Startup, HasSubstr("\nheard 36:heard 10:one\\r\\n\\r\\n\n"));
  EXPECT_THAT(Startup, HasSubstr("\na|b\n"));
  EXPECT_THAT(Startup, HasSubstr("\na | b\n"));
  // A piped line's variables are substituted once, for the whole line.
  EXPECT_THAT(Startup, HasSubstr(":one %x%\\r\\n\n"));
}

TEST_F(ShellMainTest, ABrokenPipeRunsNothingAndEndsTheScript) {
  // In the first case the command on the right exists but must not run, because the one on the
  // left does not. In the last case the lone 'a' is taken as the mark for a byte pipe, which
  // leaves no command behind it.
  const struct {
    std::string Line, Message;
  } Cases[] = {
      {"nosuch | say first", "'nosuch' is not recognized as an internal or external command"},
      {"say x |", "Invalid use of pipe (|)."},
      {"| say x", "Invalid use of pipe (|)."},
      {"say x | a", "Invalid use of pipe (|)."},
  };
  AddFatDisk({});
  for (const auto& [Line, Message] : Cases) {
    // The second line of the script shows whether the script went on after the failure. The shell
    // itself still ends with EFI_SUCCESS in each case.
    PutFile(0, "run.nsh", Line + "\nsay after\n");
    ASSERT_EQ(RunShellAlone(u"-nostartup -noversion -nomap -_exit fs0:\\run.nsh"), EFI_SUCCESS);
    EXPECT_THAT(Startup, HasSubstr(Message)) << Line;
    EXPECT_THAT(Startup, Not(HasSubstr("\nfirst\n"))) << Line;
    EXPECT_THAT(Startup, Not(HasSubstr("\nafter\n"))) << Line;
  }
}
TEST_F(ShellMainTest, AScriptOfTenThousandLinesLeavesNoMoreBehindThanOneOfTen) {
  auto Script = [](size_t Count) {
    std::string Text;
    // Every line runs a command that fails, and the '@' keeps it from being echoed. A single pool
    // block left behind per line would make the second census 9,990 blocks larger than the first.
    for (size_t Line = 0; Line < Count; ++Line) Text += "@fail 1\n";
    return Text;
  };
  AddFatDisk({{"small.nsh", Script(10)},
              {"big.nsh", Script(10000)},
              {"run.nsh", "fs0:\\small.nsh\ncensus\nfs0:\\big.nsh\ncensus\n"}});
  ASSERT_EQ(RunShellAlone(u"-nostartup -noversion -nomap -_exit fs0:\\run.nsh"), EFI_SUCCESS);
  ASSERT_EQ(Censuses.size(), 2u);
  EXPECT_EQ(Censuses[1], Censuses[0]);
}

TEST_F(ShellMainTest, RunawayScriptsAndOverlongLinesAreRefused) {
  // The script calls itself without an end, so it is the shell's limit on nesting that has to stop
  // it. The refusal goes to the output as a command error, and the shell still returns
  // EFI_SUCCESS.
  AddFatDisk({{"self.nsh", "say deeper\nfs0:\\self.nsh\n"},
              {"long.nsh", "say " + std::string(8000, 'x') + "\nsay after the long line\n"}});
  ASSERT_EQ(RunShellAlone(u"-nostartup -noversion -nomap -_exit fs0:\\self.nsh"), EFI_SUCCESS);
  EXPECT_THAT(Startup, HasSubstr("Command Error Status: Out of Resources"));
  ASSERT_EQ(RunShellAlone(u"-nostartup -noversion -nomap -_exit fs0:\\long.nsh"), EFI_SUCCESS);
  EXPECT_THAT(Startup, HasSubstr("Command Error Status: Buffer Too Small"));
  EXPECT_THAT(Startup, Not(HasSubstr("after the long line")));
}
TEST_F(ShellMainTest, LinesTypedAtThePromptRunAndKeepLastErrorCurrent) {
  const auto Lines = RunShell({"nosuch", "fail 3", "say hi there", "nosuch:", "  # only a comment", "say a # b"});
  EXPECT_THAT(Lines[0].Shown, HasSubstr("'nosuch' is not recognized"));
  // 0xE is EFI_NOT_FOUND without its error bit.
  EXPECT_EQ(Lines[0].LastError, "0xE");
  // A dynamic command does not set it.
  EXPECT_EQ(Lines[1].LastError, "0xE");
  EXPECT_EQ(Lines[2].Shown, "hi there\n");
  EXPECT_EQ(Lines[3].Shown, "'nosuch:' is not a valid mapping.\n");
  EXPECT_EQ(Lines[4].Shown, "");
  // A '#' in the middle of a line starts a comment too, so "b" does not reach the command.
  EXPECT_EQ(Lines[5].Shown, "a\n");
  EXPECT_EQ(ExitStatus, EFI_SUCCESS);
}

TEST_F(ShellMainTest, AliasesReplaceTheFirstWordAndVariablesAnyReference) {
  // In "say greet" the alias is not the first word and stays as it is. An undefined %nope%
  // vanishes and leaves the "x" after it, while the lone percent sign and %1 remain, as no script
  // is running. The value of w is "world", because %who% is replaced before setv sees it.
  const auto Lines = RunShell({"seta greet say", "greet hello", "say greet", "setv who world",
                               "say %who% ^%who^% %nope%x 50% %1", "setv w %who%", "greet %w%"});
  EXPECT_EQ(Lines[1].Shown, "hello\n");
  EXPECT_EQ(Lines[2].Shown, "greet\n");
  EXPECT_EQ(Lines[4].Shown, "world %who% x 50% %1\n");
  EXPECT_EQ(Lines[6].Shown, "world\n");
}

TEST_F(ShellMainTest, AnImageGetsItsArgumentsThroughTheParametersProtocol) {
  // The firmware build's PE32+ file of the same probe runs as well as the process build's.
  const std::vector<UINT8> Pe = FirmwareImageFile("ArgsProbe");
  ASSERT_GT(Pe.size(), 2u) << "no ArgsProbe.efi in the firmware build";
  // "MZ" is the signature at the start of a PE file, so this checks that the firmware build's
  // format is the one being run.
  ASSERT_EQ(std::string(Pe.begin(), Pe.begin() + 2), "MZ");
  AddFatDisk({{"probe.efi", ImageOfTests("ArgsProbe")}, {"pe.efi", std::string(Pe.begin(), Pe.end())}});
  // After "fs0:" the images are named without path or extension, and the shell adds ".EFI", which
  // shows in argument 0. The caret makes the next character ordinary: ^" gives a quote and ^^ a
  // caret. An empty pair of quotes is still an argument.
  const auto Lines = RunShell({"fs0:\\probe.efi one \"two three\" fo^\"ur", "fs0:", "probe x", "pe ^^ \"\""});
  // Argument 0 is the path the image was found at.
  EXPECT_EQ(Lines[0].Shown, "[FS0:\\probe.efi]\n[one]\n[two three]\n[fo\"ur]\n");
  // Its status is "lasterror".
  EXPECT_EQ(Lines[0].LastError, "0x4");
  EXPECT_EQ(Lines[2].Shown, "[FS0:\\probe.EFI]\n[x]\n");
  EXPECT_EQ(Lines[2].LastError, "0x2");
  EXPECT_EQ(Lines[3].Shown, "[FS0:\\pe.EFI]\n[^]\n[]\n");
  EXPECT_EQ(Lines[3].LastError, "0x3");
}

TEST_F(ShellMainTest, ExecuteWithAnEnvironmentRunsANestedShellAndPutsTheVariablesBack) {
  AddFatDisk({});
  PutShellOnDisk(0, "Shell.efi");
  // The carets protect %x% from the outer shell, so nest receives it unreplaced and the nested
  // shell fills in its own x. Without them the line would already say "outer". The last line shows
  // that the outer value is back.
  const auto Lines = RunShell({"setv x outer", "nest say ^%x^%", "say [%x%]"});
  EXPECT_THAT(Lines[1].Shown, HasSubstr("\ninner\n"));
  EXPECT_THAT(Lines[1].Shown, HasSubstr("nested 0 0\n"));
  EXPECT_EQ(Lines[2].Shown, "[outer]\n");
}

TEST_F(ShellMainTest, OneCtrlCEndsEveryScriptLevelAndNotTheNextLine) {
  AddFatDisk({{"outer.nsh", "fs0:\\inner.nsh\nsay outer after\n"}, {"inner.nsh", "waitbreak\nsay inner after\n"}});
  // The second entry is the Ctrl-C itself, typed while waitbreak waits inside the inner script.
  // WaitBreak signals the event again, so both scripts stop. The break must be cleared before the
  // next prompt, or "say next" would be stopped as well.
  const auto Lines = RunShell({"fs0:\\outer.nsh", "\x03", "say next"});
  EXPECT_THAT(Lines[0].Shown, HasSubstr("waitbreak"));
  EXPECT_THAT(Lines[0].Shown, Not(HasSubstr("after")));
  EXPECT_EQ(Lines[2].Shown, "next\n");
}

TEST_F(ShellMainTest, ExitEndsTheShellWithItsCodeAndANamedFileGivesItsStatus) {
  AddFatDisk({{"five.nsh", "exit 5\nsay not reached\n"}, {"probe.efi", ImageOfTests("ArgsProbe")}});
  // The code of "exit" is returned as it is, without an error bit.
  EXPECT_EQ(RunShellAlone(u"-nostartup -_exit fs0:\\five.nsh"), EFI_STATUS(5));
  EXPECT_THAT(Startup, Not(HasSubstr("not reached")));
  // Three is the probe's argument count: its path, "a" and "b".
  EXPECT_EQ(RunShellAlone(u"-nostartup -_exit fs0:\\probe.efi a b"), EFI_STATUS(3));
  EXPECT_THAT(Startup, HasSubstr("[a]\n[b]\n"));
}

TEST_F(ShellMainTest, ANestedShellEndsWhenItsRedirectedInputRunsOut) {
  std::string Input = "\xFF\xFE";
  // Builds UCS-2 text behind the tag by putting a zero byte after each character. No line end
  // follows, so the nested shell has to run a last line that ends with the file.
  for (const char Char : std::string("say from the file")) Input += std::string{Char, '\0'};
  AddFatDisk(
      {{"in.txt", Input}, {"run.nsh", "fs0:\\Shell.efi -nostartup -noversion -nomap < fs0:\\in.txt\nsay back\n"}});
  PutShellOnDisk(0, "Shell.efi");
  ASSERT_EQ(RunShellAlone(u"-nostartup -noversion -nomap -_exit fs0:\\run.nsh"), EFI_SUCCESS);
  EXPECT_THAT(Startup, HasSubstr("Shell> from the file\n"));
  EXPECT_THAT(Startup, HasSubstr("\nback\n"));
}
TEST_F(ShellMainTest, TheProfilesCommandsRunThroughTheSameDispatcher) {
  AddFatDisk({{"a.txt", "file text\r\n"}, {"echo.nsh", "echo first %1\r\n@echo -off\r\necho second\r\n"}});
  // Runs of blanks between words shrink to one because echo gets separate arguments. The second
  // line fails on purpose, so that %lasterror% has 0xE to show. In the piped line echo does not
  // read its input, so only "c" is left to see.
  const auto Lines = RunShell({"echo hello   world", "nosuch", "echo %lasterror%", "alias greet \"echo hi there\"",
                               "greet", "fs0:", "type a.txt", "echo.nsh one", "echo \"a|b\" | echo c", "echo -?"});
  EXPECT_EQ(Lines[0].Shown, "hello world\n");
  EXPECT_EQ(Lines[2].Shown, "0xE\n");
  EXPECT_EQ(Lines[4].Shown, "hi there\n");
  EXPECT_THAT(Lines[6].Shown, HasSubstr("file text\n"));
  // The script echoes its lines until echo is off; the '@' line is not echoed.
  EXPECT_THAT(Lines[7].Shown, HasSubstr("FS0:\\> echo first one\nfirst one\n"));
  EXPECT_THAT(Lines[7].Shown, Not(HasSubstr("@echo")));
  EXPECT_THAT(Lines[7].Shown, HasSubstr("\nsecond\n"));
  EXPECT_EQ(Lines[8].Shown, "c\n");
  // "-?" anywhere asks for the command's manual page.
  EXPECT_THAT(Lines[9].Shown, HasSubstr("echo [-on|-off]\n"));
}
TEST_F(ShellMainTest, AFolderServesAsADisk) {
  // The process id in the name keeps test runs at the same time apart, and the command below
  // removes what an earlier run may have left before it fills the folder.
  const std::string Folder = testing::TempDir() + "/shell-main-folder-" + std::to_string(getpid());
  ASSERT_EQ(system(("rm -rf " + Folder + " && mkdir -p " + Folder + " && printf 'say from the folder\\n' > " + Folder +
                    "/a.nsh")
                       .c_str()),
            0);
  AddFolderDisk(Folder);
  EXPECT_EQ(RunShellAlone(u"-nostartup -noversion -nomap -_exit fs0:\\a.nsh"), EFI_SUCCESS);
  EXPECT_THAT(Startup, HasSubstr("\nfrom the folder\n"));
  EXPECT_EQ(system(("rm -rf " + Folder).c_str()), 0);
}
TEST_F(ShellMainTest, ShiftReachesArgumentsBeyondTheTenthAndForVariablesAreSubstituted) {
  AddFatDisk({{"many.nsh", "say %9\nshift\nsay %9\nfor %a in x y\n  say item %a\nendfor\n"}});
  // Eleven arguments are passed, two more than %1 to %9 can reach. %9 is "i" at first; after one
  // shift it is the tenth argument, "j".
  EXPECT_EQ(RunShellAlone(u"-nostartup -noversion -nomap -_exit fs0:\\many.nsh a b c d e f g h i j k"), EFI_SUCCESS);
  EXPECT_THAT(Startup, HasSubstr("\ni\n"));
  EXPECT_THAT(Startup, HasSubstr("\nj\n"));
  EXPECT_THAT(Startup, HasSubstr("\nitem x\n"));
  EXPECT_THAT(Startup, HasSubstr("\nitem y\n"));
}
}  // namespace
