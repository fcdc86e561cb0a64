// The command registry: ordered registration, profiles, running by name, dynamic commands, aliases, help, the
// exit toggle, the script stack and remembered file paths.
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "registry_test_strings.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/registry/command_registry.h"
#include "tests/shell/core/shell_fixture.h"

namespace {

constexpr EFI_GUID REGISTRY_TEST_LIST = {0x8f4e2b1d, 0x6a3c, 0x4e59, {0xa7, 0x10, 0x3b, 0xc2, 0x95, 0x4d, 0x6e, 0x81}};

int Calls;
SHELL_STATUS EFIAPI ReturnsThree(EFI_HANDLE Image, EFI_SYSTEM_TABLE* SystemTable) {
  ++Calls;
  EXPECT_EQ(Image, nullptr);
  EXPECT_NE(SystemTable, nullptr);
  return 3;
}
const CHAR16* Level1ManFile() { return u"ShellCommands"; }

EFI_SHELL_PARAMETERS_PROTOCOL* SeenParameters;
SHELL_STATUS EFIAPI DynamicHandler(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* This, EFI_SYSTEM_TABLE* SystemTable,
                                   EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, EFI_SHELL_PROTOCOL* Shell) {
  SeenParameters = Parameters;
  return 9;
}
CHAR16* EFIAPI DynamicHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* This, const CHAR8* Language) {
  const std::u16string Text = std::string(Language) == "en" ? u"dynamic help" : u"wrong language";
  return static_cast<CHAR16*>(PoolAllocCopy((Text.size() + 1) * 2, Text.c_str()));
}

std::vector<std::u16string> Names(const LIST_LINK* Head, CHAR16* SHELL_ALIAS_ENTRY::* Field = nullptr) {
  std::vector<std::u16string> Result;
  for (LIST_LINK* Link = Head->Next; Link != Head; Link = Link->Next) {
    if (Field) {
      Result.push_back(reinterpret_cast<SHELL_ALIAS_ENTRY*>(Link)->*Field);
    } else {
      Result.push_back(reinterpret_cast<SHELL_COMMAND_ENTRY*>(Link)->Name);
    }
  }
  return Result;
}

std::u16string Taken(CHAR16* Text) {
  if (!Text) return u"(null)";
  std::u16string Copy = Text;
  PoolFree(Text);
  return Copy;
}

class Registry : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CmdRegConstruct(Image, St()), EFI_SUCCESS);
    Calls = 0;
  }
  void TearDown() override {
    if (Dynamic_)
      Bs()->UninstallMultipleProtocolInterfaces(Dynamic_, &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID, &DynamicCommand,
                                                nullptr);
    CmdRegDestruct(Image, St());
    ShellTest::TearDown();
  }
  EFI_STATUS Register(const CHAR16* Name, UINT32 Level = 0, const CHAR16* Profile = u"") {
    return CmdRegRegisterCommand(Name, ReturnsThree, Level1ManFile, Level, Profile, TRUE, nullptr, 0);
  }
  void InstallDynamic(const CHAR16* Name) {
    DynamicCommand = {Name, DynamicHandler, DynamicHelp};
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Dynamic_, &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID,
                                                      &DynamicCommand, nullptr),
              EFI_SUCCESS);
  }
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL DynamicCommand{};

 private:
  EFI_HANDLE Dynamic_ = nullptr;
};

TEST_F(Registry, KeepsCommandsInCollationOrderAndRefusesDuplicatesAndHigherLevels) {
  for (const CHAR16* Name : {u"set", u"alias", u"cd", u"Attrib", u"zz", u"b"}) EXPECT_EQ(Register(Name), EFI_SUCCESS);
  EXPECT_EQ(Names(CmdRegGetCommandList()),
            (std::vector<std::u16string>{u"alias", u"Attrib", u"b", u"cd", u"set", u"zz"}));
  EXPECT_EQ(Register(u"SET"), EFI_ALREADY_STARTED);
  EXPECT_EQ(Register(u"high", SHELL_SUPPORT_LEVEL + 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Names(CmdRegGetCommandList()).size(), 6u) << "refusals change nothing";
  EXPECT_TRUE(CmdRegIsStaticCommand(u"CD"));
  EXPECT_FALSE(CmdRegIsStaticCommand(u"high"));
  EXPECT_EQ(std::u16string(CmdRegGetManFileName(u"Cd")), u"ShellCommands");
  EXPECT_EQ(CmdRegGetManFileName(u"nosuch"), nullptr);
}

TEST_F(Registry, ListsEachProfileOnceInOrderOfFirstRegistration) {
  EXPECT_EQ(CmdRegGetProfileList(), nullptr);
  const struct {
    const CHAR16 *Command, *Profile;
  } Registrations[] = {
      {u"ls", u""},           {u"connect", u"Driver1"}, {u"mm", u"Debug1"}, {u"pci", u"Debug1"},
      {u"ping", u"network1"}, {u"tftp", u"tftp"},       {u"x", u"Debug"},   {u"y", u"Driver1"},
  };
  for (const auto& Registration : Registrations)
    ASSERT_EQ(Register(Registration.Command, 0, Registration.Profile), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(CmdRegGetProfileList()), u";Driver1;Debug1;network1;tftp;")
      << "Debug is found inside Debug1 and not added";
}

TEST_F(Registry, RunsACommandByNameAndHandsBackItsStatus) {
  ASSERT_EQ(Register(u"three"), EFI_SUCCESS);
  SHELL_STATUS Status = 0;
  BOOLEAN SetsLastError = FALSE;
  EXPECT_EQ(CmdRegRunCommand(u"THREE", &Status, &SetsLastError), EFI_SUCCESS);
  EXPECT_EQ(Status, 3u);
  EXPECT_TRUE(SetsLastError);
  EXPECT_EQ(CmdRegRunCommand(u"three", nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Calls, 2);

  Status = 77;
  SetsLastError = 5;
  EXPECT_EQ(CmdRegRunCommand(u"nosuch", &Status, &SetsLastError), EFI_NOT_FOUND);
  EXPECT_EQ(Status, 77u);
  EXPECT_EQ(SetsLastError, 5);
}

TEST_F(Registry, FindsDynamicCommandsByNameWithoutRegardToCase) {
  InstallDynamic(u"LS");
  EXPECT_EQ(Register(u"ls"), EFI_ALREADY_STARTED);
  EXPECT_TRUE(CmdRegIsCommand(u"Ls"));
  EXPECT_FALSE(CmdRegIsStaticCommand(u"ls"));
  SHELL_STATUS Status = 0;
  BOOLEAN SetsLastError = 7;
  EXPECT_EQ(CmdRegRunCommand(u"ls", &Status, &SetsLastError), EFI_SUCCESS);
  EXPECT_EQ(Status, 9u);
  EXPECT_EQ(SetsLastError, 7) << "a dynamic command leaves the flag alone";
  EXPECT_EQ(SeenParameters, ShellLibParameters);
  EXPECT_EQ(Taken(CmdRegGetHelpText(u"ls")), u"dynamic help");
  EXPECT_EQ(CmdRegGetManFileName(u"ls"), nullptr);
  EXPECT_EQ(CmdRegFindDynamicCommand(u"lsx"), nullptr);
}

TEST_F(Registry, GivesARegisteredCommandsHelpFromItsPackage) {
  EFI_HII_HANDLE Package = HiiPackageListAdd(&REGISTRY_TEST_LIST, Image, RegistryTestStrings, nullptr);
  ASSERT_NE(Package, nullptr);
  ASSERT_EQ(CmdRegRegisterCommand(u"echo", ReturnsThree, Level1ManFile, 0, u"", FALSE, Package, STR_HELP_ECHO),
            EFI_SUCCESS);
  EXPECT_EQ(Taken(CmdRegGetHelpText(u"ECHO")), u".TH echo 0 \"Displays text\"\r\n");
  EXPECT_EQ(CmdRegGetHelpText(u"nosuch"), nullptr);
  HiiPackageListRemove(Package);
}

TEST_F(Registry, KeepsAliasesInOrderAndKnowsBothTheirWordsAndCommands) {
  const struct {
    const CHAR16 *Alias, *Command;
  } Aliases[] = {{u"dir", u"ls"}, {u"del", u"rm"}, {u"cd..", u"cd .."}, {u"copy", u"cp"}, {u"del", u"rm -q"}};
  for (const auto& Alias : Aliases) ASSERT_EQ(CmdRegAddAlias(Alias.Command, Alias.Alias), EFI_SUCCESS);
  EXPECT_EQ(Names(CmdRegGetAliasList(), &SHELL_ALIAS_ENTRY::Alias),
            (std::vector<std::u16string>{u"cd..", u"copy", u"del", u"del", u"dir"}));
  for (const CHAR16* Name : {u"rm", u"DEL", u"cd ..", u"Dir"}) EXPECT_TRUE(CmdRegIsAlias(Name));
  for (const CHAR16* Name : {u"cd", u"r", u"mv"}) EXPECT_FALSE(CmdRegIsAlias(Name));
}

TEST_F(Registry, ExitIsAToggleAndEchoAFlag) {
  EXPECT_FALSE(CmdRegGetExit());
  CmdRegSetExit(TRUE, 5);
  EXPECT_TRUE(CmdRegGetExit());
  EXPECT_TRUE(CmdRegGetScriptOnlyExit());
  EXPECT_EQ(CmdRegGetExitCode(), 5u);
  CmdRegSetExit(TRUE, 6);
  EXPECT_FALSE(CmdRegGetExit()) << "the second call cancels the request";
  EXPECT_FALSE(CmdRegGetScriptOnlyExit());
  EXPECT_EQ(CmdRegGetExitCode(), 6u);
  EXPECT_TRUE(CmdRegGetEcho());
  CmdRegSetEcho(FALSE);
  EXPECT_FALSE(CmdRegGetEcho());
}

SHELL_SCRIPT_RUN* NewScript(const std::u16string& Path, UINT64 Arguments, int Lines) {
  auto* Script = static_cast<SHELL_SCRIPT_RUN*>(PoolAllocZeroed(sizeof(SHELL_SCRIPT_RUN)));
  Script->Path = static_cast<CHAR16*>(PoolAllocCopy((Path.size() + 1) * 2, Path.c_str()));
  Script->ArgumentCount = Arguments;
  Script->Arguments = static_cast<CHAR16**>(PoolAllocZeroed(Arguments * sizeof(CHAR16*)));
  for (UINT64 Index = 0; Index < Arguments; Index += 2)
    Script->Arguments[Index] = static_cast<CHAR16*>(PoolAllocZeroed(4));
  Script->Lines = {&Script->Lines, &Script->Lines};
  Script->ForVariables = {&Script->ForVariables, &Script->ForVariables};
  for (int Line = 0; Line < Lines; ++Line) {
    auto* Stored = static_cast<SCRIPT_LINE*>(PoolAllocZeroed(sizeof(SCRIPT_LINE)));
    Stored->Text = static_cast<CHAR16*>(PoolAllocZeroed(8));
    if (Line == 0) Stored->CommandData = PoolAllocZeroed(16);
    ListInsertTail(&Script->Lines, &Stored->Link);
  }
  return Script;
}

TEST_F(Registry, StacksScriptsAndFreesEachWithItsLinesAndArguments) {
  EXPECT_EQ(CmdRegScriptPushPop(nullptr), nullptr) << "popping an empty stack changes nothing";
  SHELL_SCRIPT_RUN* Outer = NewScript(u"a.nsh", 12, 3);
  SHELL_SCRIPT_RUN* Inner = NewScript(u"b.nsh", 1, 0);
  EXPECT_EQ(CmdRegScriptPushPop(Outer), Outer);
  EXPECT_EQ(CmdRegScriptPushPop(Inner), Inner);
  EXPECT_EQ(CmdRegGetCurrentScript(), Inner);
  EXPECT_EQ(CmdRegScriptPushPop(nullptr), Outer);
  EXPECT_EQ(CmdRegGetCurrentScript(), Outer);
  CmdRegScriptPushPop(NewScript(u"c.nsh", 0, 1));  // left for the destructor
}  // the fixture fails here when any part of a script stayed allocated

TEST_F(Registry, RemembersThePathsOfOpenFiles) {
  EFI_FILE_PROTOCOL First{}, Second{};
  EXPECT_EQ(CmdRegRememberFileHandle(&First, nullptr), &First);
  EXPECT_EQ(CmdRegGetFileHandlePath(&First), nullptr) << "no path, nothing remembered";
  EXPECT_EQ(CmdRegRememberFileHandle(&First, uR"(fs0:\a)"), &First);
  EXPECT_EQ(CmdRegRememberFileHandle(&Second, uR"(fs0:\b)"), &Second);
  EXPECT_EQ(std::u16string(CmdRegGetFileHandlePath(&First)), uR"(fs0:\a)");
  EXPECT_TRUE(CmdRegForgetFileHandle(&First));
  EXPECT_FALSE(CmdRegForgetFileHandle(&First));
  EXPECT_EQ(CmdRegGetFileHandlePath(&First), nullptr);
  EXPECT_EQ(std::u16string(CmdRegGetFileHandlePath(&Second)), uR"(fs0:\b)");
  EXPECT_EQ(CmdRegFileHandleFromEfi(&Second), &Second);
}

UINT64 FakePosition;
UINT64 FakeSize;
bool FakeHasInfo;
EFI_STATUS EFIAPI FakeTell(SHELL_FILE_HANDLE, UINT64* Position) {
  *Position = FakePosition;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeSeek(SHELL_FILE_HANDLE, UINT64 Position) {
  FakePosition = Position;
  return EFI_SUCCESS;
}
EFI_FILE_INFO* EFIAPI FakeInfo(SHELL_FILE_HANDLE) {
  if (!FakeHasInfo) return nullptr;
  auto* Info = static_cast<EFI_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_FILE_INFO)));
  Info->FileSize = FakeSize;
  return Info;
}

TEST_F(Registry, TellsTheEndOfAFileByItsPositionAndSize) {
  Shell.GetFilePosition = FakeTell;
  Shell.SetFilePosition = FakeSeek;
  Shell.GetFileInfo = FakeInfo;
  EFI_FILE_PROTOCOL File{};
  const struct {
    UINT64 Position, Size;
    bool HasInfo, End;
  } Cases[] = {
      {0, 10, true, false}, {10, 10, true, true}, {12, 10, true, true}, {0, 0, true, true}, {5, 5, false, false}};
  for (const auto& Case : Cases) {
    FakePosition = Case.Position;
    FakeSize = Case.Size;
    FakeHasInfo = Case.HasInfo;
    EXPECT_EQ(CmdRegIsEndOfFile(&File), Case.End) << Case.Position << "/" << Case.Size;
    EXPECT_EQ(FakePosition, Case.Position);
  }
}

TEST_F(Registry, FreesBufferListsButKeepsTheirHead) {
  POOL_BUFFER_NODE Head{{&Head.Link, &Head.Link}, nullptr};
  for (int Index = 0; Index < 3; ++Index) {
    auto* Node = static_cast<POOL_BUFFER_NODE*>(PoolAllocZeroed(sizeof(POOL_BUFFER_NODE)));
    Node->Buffer = Index == 1 ? nullptr : PoolAllocZeroed(32);
    ListInsertTail(&Head.Link, &Node->Link);
  }
  CmdRegFreeBufferList(&Head.Link);
  EXPECT_TRUE(ListIsEmpty(&Head.Link));
  CmdRegFreeBufferList(nullptr);
}

}  // namespace
