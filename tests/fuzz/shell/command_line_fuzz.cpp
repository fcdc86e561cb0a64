// Command lines and scripts, as the shell reads them. An input whose first byte is even is a typed line (its
// characters two bytes each after that byte): the shell prepares it (aliases, variables, one of which names
// another, unset references, the help switch) and splits it (pipes, redirection targets, arguments). An odd
// first byte makes the rest a script file, which the script engine runs with the script-control commands; a
// script that loops is stopped by the break key after a bounded number of lines.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "fuzz/persistent_fixture.h"
#include "memory_shell_file.h"
#include "shell/commands/standard/level1/level1_profile.h"
#include "shell/core/dispatch/dispatch.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/parameters/parameters.h"
#include "shell/core/redirection/redirection.h"
#include "shell/core/registry/command_registry.h"
#include "shell/core/script/script_engine.h"
#include "tests/shell/core/shell_fixture.h"

namespace {
const std::vector<std::pair<std::u16string, std::u16string>> VARIABLES = {
    {u"path", u".;fs0:\\efi"}, {u"a", u"%b%"}, {u"b", u"bee"}, {u"q", u"\"x y\" ^| z"}};
const std::map<std::u16string, std::u16string> ALIASES = {{u"ll", u"ls -a"}, {u"dir", u"ls"}};
std::u16string NameList;
constexpr UINTN LINES_BEFORE_BREAK = 500;
UINTN Listings;  // each line's preparation lists the variables once
EFI_EVENT Break;

const CHAR16* EFIAPI ListingGetEnv(const CHAR16* Name) {
  if (!Name) {
    if (++Listings == LINES_BEFORE_BREAK) LibBootServices->SignalEvent(Break);
    NameList.clear();
    for (const auto& [Key, Value] : VARIABLES) NameList += Key + u'\0';
    NameList += u'\0';
    return NameList.c_str();
  }
  for (const auto& [Key, Value] : VARIABLES)
    if (Key == Name) return Value.c_str();
  return nullptr;
}

const CHAR16* EFIAPI MapGetAlias(const CHAR16* Name, BOOLEAN*) {
  auto Found = ALIASES.find(Name);
  return Found == ALIASES.end() ? nullptr : Found->second.c_str();
}

// What the stand-in shell leaves out, as a shell without volumes or images would answer: nothing found.
template <typename... ARGUMENTS>
struct NOT_FOUND {
  static EFI_STATUS EFIAPI Call(ARGUMENTS...) { return EFI_NOT_FOUND; }
};
template <typename RESULT, typename... ARGUMENTS>
struct NOTHING {
  static RESULT EFIAPI Call(ARGUMENTS...) { return RESULT{}; }
};
template <typename... ARGUMENTS>
void Fill(EFI_STATUS(EFIAPI*& Slot)(ARGUMENTS...)) {
  if (!Slot) Slot = NOT_FOUND<ARGUMENTS...>::Call;
}
template <typename RESULT, typename... ARGUMENTS>
void Fill(RESULT(EFIAPI*& Slot)(ARGUMENTS...)) {
  if (!Slot) Slot = NOTHING<RESULT, ARGUMENTS...>::Call;
}

CHAR16* Copy(const std::u16string& Line) {
  return static_cast<CHAR16*>(PoolAllocCopy((Line.size() + 1) * sizeof(CHAR16), Line.c_str()));
}

void Split(const CHAR16* Line) {
  for (const BOOLEAN RemoveQuotes : {FALSE, TRUE}) {
    CHAR16** Argv = nullptr;
    UINTN Argc = 0;
    if (ShellSplitCommandLine(Line, RemoveQuotes, &Argv, &Argc) != EFI_SUCCESS) continue;
    for (UINTN Index = 0; Index < Argc; ++Index) PoolFree(Argv[Index]);
    PoolFree(Argv);
  }
}

struct Lines : PersistentFixture<ShellTest> {
  void Ready() override {
    Shell.GetEnv = ListingGetEnv;
    Shell.GetAlias = MapGetAlias;
    MEMORY_SHELL_FILE::Serve(Shell);
    Fill(Shell.Execute);
    Fill(Shell.SetAlias);
    Fill(Shell.GetMapFromDevicePath);
    Fill(Shell.GetDevicePathFromFilePath);
    Fill(Shell.GetFilePathFromDevicePath);
    Fill(Shell.SetMap);
    Fill(Shell.GetCurDir);
    Fill(Shell.SetCurDir);
    Fill(Shell.OpenFileList);
    Fill(Shell.FreeFileList);
    Fill(Shell.RemoveDupInFileList);
    Fill(Shell.BatchIsActive);
    Fill(Shell.IsRootShell);
    Fill(Shell.GetPageBreak);
    Fill(Shell.GetDeviceName);
    Fill(Shell.DeleteFile);
    Fill(Shell.DeleteFileByName);
    Fill(Shell.FlushFile);
    Fill(Shell.FindFiles);
    Fill(Shell.FindFilesInDir);
    Fill(Shell.OpenRoot);
    Fill(Shell.OpenRootByHandle);
    Fill(Shell.RegisterGuidName);
    Fill(Shell.GetGuidName);
    Fill(Shell.GetGuidFromName);
    Fill(Shell.GetEnvEx);
    ShellCore.OwnShell = &Shell;
    // The lists that the shell's start makes empty.
    for (LIST_LINK* Head : {&ShellCore.FreeOnNextPrompt.Link, &ShellCore.History.Link, &ShellCore.SplitStack.Link,
                            &ShellCore.OldShellProtocols.Link})
      ListInit(Head);
    Break = Shell.ExecutionBreak;
    ShellLibShellProtocol = nullptr;
    ASSERT_EQ(ShellLibInit(), EFI_SUCCESS);
    CmdRegConstruct(Image, St());
    ASSERT_EQ(Level1ProfileRegister(Image, St()), EFI_SUCCESS);
  }
  void Run(const UINT8* Data, size_t Size) {
    MEMORY_SHELL_FILE::Hold(Data, Size);
    Listings = 0;
    // The stand-in's records, which would grow without end over a run.
    Writes.clear();
    Opened.clear();
    Created.clear();
    ExistingFiles.clear();
    ExistingDirectories.clear();
    EFI_FILE_PROTOCOL File{};
    ShellRunScriptHandle(&File, u"fuzz.nsh");
    Bs()->CheckEvent(Break);
  }
  void Take(const std::u16string& Typed) {
    Split(Typed.c_str());
    CHAR16* Line = Copy(Typed);
    if (!Line) return;
    if (ShellPrepareCommandLine(&Line) == EFI_SUCCESS && Line) {
      Split(Line);
      ShellFindPipe(Line);
      CHAR16* Pipes = Copy(Line);
      if (Pipes) {
        ShellVerifyPipeParts(Pipes);
        PoolFree(Pipes);
      }
      CHAR16* Targets = Copy(Line);
      if (Targets) {
        ShellBlankQuotedText(Targets);
        ShellGetRedirTargetName(Targets);
        PoolFree(Targets);
      }
      CHAR16* Variable = Copy(Line);
      if (Variable) {
        ShellGetRedirVarName(Variable);
        PoolFree(Variable);
      }
    }
    PoolFree(Line);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  if (Size == 0) return 0;
  auto& Shell = PersistentFixture<ShellTest>::Get<Lines>();
  if (Data[0] & 1) {
    Shell.Run(Data + 1, Size - 1);
    return 0;
  }
  std::u16string Typed;
  for (size_t At = 1; At + 1 < Size; At += 2) {
    const CHAR16 Char = CHAR16(Data[At] | Data[At + 1] << 8);
    if (Char == 0) break;
    Typed += Char;
  }
  Shell.Take(Typed);
  return 0;
}
