// The command registry's commands, aliases, profile names, help texts and the echo and exit state.
#include "shell/core/registry/command_registry.h"

#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/core/dispatch/dispatch.h"
#include "shell/core/library/shell_lib.h"

EFI_UNICODE_COLLATION_PROTOCOL* CmdRegCollation;
LIST_LINK CmdRegMapList;
LIST_LINK CmdRegFileHandleList;
SHELL_MAP_ENTRY* CmdRegCurrentMap;
UINT64 CmdRegNextFsNumber;
UINT64 CmdRegNextBlkNumber;

namespace {

LIST_LINK CommandList;
LIST_LINK AliasList;
LIST_LINK ScriptStack;
BOOLEAN Echo;
BOOLEAN ExitRequested;
UINT64 ExitCode;
BOOLEAN ExitScriptOnly;
CHAR16* ProfileList;
UINTN ProfileCapacity;

CHAR16* CopyOf(const CHAR16* Text) { return static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text)); }

template <typename T>
T* EntryOf(const LIST_LINK* Link) {
  return reinterpret_cast<T*>(const_cast<LIST_LINK*>(Link));
}

// Links Entry at the front of the list and moves it towards the end while it collates greater than the entry
// behind it; an equal entry is stepped over without an exchange, and the first greater one stops the move.
template <typename T>
void InsertSorted(LIST_LINK* Head, T* Entry, CHAR16* T::* Key) {
  ListInsertHead(Head, &Entry->Link);
  for (LIST_LINK* Next = ListNext(Head, &Entry->Link); !ListIsHead(Head, Next);) {
    const INTN Order = CmdRegCompareNames(Entry->*Key, EntryOf<T>(Next)->*Key);
    if (Order < 0) break;
    LIST_LINK* After = ListNext(Head, Next);
    if (Order > 0) ListSwap(&Entry->Link, Next);
    Next = After;
  }
}

SHELL_COMMAND_ENTRY* FindCommand(const CHAR16* Name) {
  if (!Name || !CommandList.Next) return nullptr;
  for (LIST_LINK* Link = ListFirst(&CommandList); !ListIsHead(&CommandList, Link);
       Link = ListNext(&CommandList, Link)) {
    auto* Entry = EntryOf<SHELL_COMMAND_ENTRY>(Link);
    if (CmdRegCompareNames(Entry->Name, Name) == 0) return Entry;
  }
  return nullptr;
}

// Adds a profile name once, keeping the list as ";A;B;".
EFI_STATUS AddProfile(const CHAR16* Profile) {
  if (!ProfileList && !ShellLibStrGrowCat(&ProfileList, &ProfileCapacity, u";", 0)) return EFI_OUT_OF_RESOURCES;
  if (StrFind(ProfileList, Profile)) return EFI_SUCCESS;
  if (!ShellLibStrGrowCat(&ProfileList, &ProfileCapacity, Profile, 0) ||
      !ShellLibStrGrowCat(&ProfileList, &ProfileCapacity, u";", 0)) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

void FreeScripts() {
  while (CmdRegScriptPushPop(nullptr)) {
  }
}

}  // namespace

INTN CmdRegCompareNames(const CHAR16* First, const CHAR16* Second) {
  if (!CmdRegCollation && EFI_ERROR(CmdRegLocateCollation())) return StrCompare(First, Second);
  return CmdRegCollation->StriColl(CmdRegCollation, const_cast<CHAR16*>(First), const_cast<CHAR16*>(Second));
}

EFI_STATUS CmdRegLocateCollation() {
  if (CmdRegCollation) return EFI_SUCCESS;
  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->LocateProtocol(&EFI_UNICODE_COLLATION_PROTOCOL2_GUID, nullptr, &Interface))) {
    return EFI_DEVICE_ERROR;
  }
  CmdRegCollation = static_cast<EFI_UNICODE_COLLATION_PROTOCOL*>(Interface);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CmdRegConstruct(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  ListInit(&CmdRegMapList);
  ListInit(&CommandList);
  ListInit(&AliasList);
  ListInit(&ScriptStack);
  ListInit(&CmdRegFileHandleList);
  CmdRegCurrentMap = nullptr;
  CmdRegNextFsNumber = 0;
  CmdRegNextBlkNumber = 0;
  Echo = TRUE;
  ExitRequested = FALSE;
  ExitScriptOnly = FALSE;
  ProfileList = nullptr;
  ProfileCapacity = 0;
  return CmdRegLocateCollation();
}

EFI_STATUS EFIAPI CmdRegDestruct(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  while (CommandList.Next && !ListIsEmpty(&CommandList)) {
    auto* Entry = EntryOf<SHELL_COMMAND_ENTRY>(ListFirst(&CommandList));
    ListRemove(&Entry->Link);
    PoolFree(Entry->Name);
    PoolFree(Entry);
  }
  while (AliasList.Next && !ListIsEmpty(&AliasList)) {
    auto* Entry = EntryOf<SHELL_ALIAS_ENTRY>(ListFirst(&AliasList));
    ListRemove(&Entry->Link);
    PoolFree(Entry->Command);
    PoolFree(Entry->Alias);
    PoolFree(Entry);
  }
  if (ScriptStack.Next) FreeScripts();
  while (CmdRegMapList.Next && !ListIsEmpty(&CmdRegMapList)) {
    auto* Entry = EntryOf<SHELL_MAP_ENTRY>(ListFirst(&CmdRegMapList));
    ListRemove(&Entry->Link);
    CmdRegFreeMapEntry(Entry);
  }
  CmdRegFreeFileHandleList(&CmdRegFileHandleList);
  PoolFree(ProfileList);
  ProfileList = nullptr;
  ProfileCapacity = 0;
  CmdRegCollation = nullptr;
  CmdRegCurrentMap = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS CmdRegRegisterCommand(const CHAR16* Name, SHELL_COMMAND_HANDLER Handler, SHELL_MAN_FILE_NAME ManFileName,
                                 UINT32 MinimumSupportLevel, const CHAR16* ProfileName, BOOLEAN SetsLastError,
                                 EFI_HII_HANDLE HiiHandle, EFI_STRING_ID HelpStringId) {
  if (!Name || !Handler) return EFI_INVALID_PARAMETER;
  if (MinimumSupportLevel > SHELL_SUPPORT_LEVEL) return EFI_UNSUPPORTED;
  if (CmdRegIsCommand(Name)) return EFI_ALREADY_STARTED;
  PoolPtr<SHELL_COMMAND_ENTRY> Entry(static_cast<SHELL_COMMAND_ENTRY*>(PoolAllocZeroed(sizeof(SHELL_COMMAND_ENTRY))));
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  Entry->Name = CopyOf(Name);
  if (!Entry->Name) return EFI_OUT_OF_RESOURCES;
  Entry->ManFileName = ManFileName;
  Entry->Handler = Handler;
  Entry->SetsLastError = SetsLastError;
  Entry->HiiHandle = HiiHandle;
  Entry->HelpStringId = HelpStringId;
  if (ProfileName && *ProfileName && EFI_ERROR(AddProfile(ProfileName))) {
    PoolFree(Entry->Name);
    return EFI_OUT_OF_RESOURCES;
  }
  InsertSorted(&CommandList, Entry.Release(), &SHELL_COMMAND_ENTRY::Name);
  return EFI_SUCCESS;
}

void CmdRegRegisterCommands(std::span<const SHELL_PROFILE_COMMAND> Commands, SHELL_MAN_FILE_NAME ManFileName,
                            UINT32 MinimumSupportLevel, const CHAR16* ProfileName, EFI_HII_HANDLE HiiHandle,
                            BOOLEAN WithHelp) {
  for (const SHELL_PROFILE_COMMAND& Command : Commands) {
    CmdRegRegisterCommand(Command.Name, Command.Handler, ManFileName, MinimumSupportLevel, ProfileName,
                          Command.SetsLastError, HiiHandle, WithHelp ? Command.Help : 0);
  }
}

const CHAR16* CmdRegGetProfileList() { return ProfileList; }

EFI_STATUS CmdRegRunCommand(const CHAR16* Name, SHELL_STATUS* Status, BOOLEAN* SetsLastError) {
  if (SHELL_COMMAND_ENTRY* Entry = FindCommand(Name)) {
    if (SetsLastError) *SetsLastError = Entry->SetsLastError;
    const SHELL_STATUS Result = Entry->Handler(nullptr, LibSystemTable);
    if (Status) *Status = Result;
    return EFI_SUCCESS;
  }
  if (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* Dynamic = CmdRegFindDynamicCommand(Name)) {
    const SHELL_STATUS Result = Dynamic->Handler(Dynamic, LibSystemTable, ShellLibParameters, ShellLibShellProtocol);
    if (Status) *Status = Result;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

const CHAR16* CmdRegGetManFileName(const CHAR16* Name) {
  SHELL_COMMAND_ENTRY* Entry = FindCommand(Name);
  return Entry && Entry->ManFileName ? Entry->ManFileName() : nullptr;
}

const LIST_LINK* CmdRegGetCommandList() { return &CommandList; }

BOOLEAN CmdRegIsStaticCommand(const CHAR16* Name) { return FindCommand(Name) != nullptr; }

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* CmdRegFindDynamicCommand(const CHAR16* Name) {
  if (!Name) return nullptr;
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID, nullptr,
                                                    &Count, &Handles))) {
    return nullptr;
  }
  PoolPtr<EFI_HANDLE> Owned(Handles);
  for (UINTN Index = 0; Index < Count; ++Index) {
    void* Interface = nullptr;
    if (EFI_ERROR(
            LibBootServices->HandleProtocol(Handles[Index], &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID, &Interface))) {
      continue;
    }
    auto* Dynamic = static_cast<EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*>(Interface);
    if (Dynamic->CommandName && CmdRegCompareNames(Dynamic->CommandName, Name) == 0) return Dynamic;
  }
  return nullptr;
}

BOOLEAN CmdRegIsDynamicCommand(const CHAR16* Name) { return CmdRegFindDynamicCommand(Name) != nullptr; }

BOOLEAN CmdRegIsCommand(const CHAR16* Name) { return CmdRegIsStaticCommand(Name) || CmdRegIsDynamicCommand(Name); }

CHAR16* CmdRegGetStaticHelp(const CHAR16* Name) {
  SHELL_COMMAND_ENTRY* Entry = FindCommand(Name);
  return Entry ? HiiStringGetBestLang(Entry->HiiHandle, Entry->HelpStringId, nullptr) : nullptr;
}

CHAR16* CmdRegGetDynamicHelp(const CHAR16* Name) {
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* Dynamic = CmdRegFindDynamicCommand(Name);
  return Dynamic && Dynamic->GetHelp ? Dynamic->GetHelp(Dynamic, "en") : nullptr;
}

CHAR16* CmdRegGetHelpText(const CHAR16* Name) {
  if (CHAR16* Help = CmdRegGetStaticHelp(Name)) return Help;
  return CmdRegGetDynamicHelp(Name);
}

EFI_STATUS CmdRegAddAlias(const CHAR16* Command, const CHAR16* Alias) {
  if (!Command || !Alias) return EFI_INVALID_PARAMETER;
  auto* Entry = static_cast<SHELL_ALIAS_ENTRY*>(PoolAllocZeroed(sizeof(SHELL_ALIAS_ENTRY)));
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  Entry->Command = CopyOf(Command);
  Entry->Alias = CopyOf(Alias);
  if (!Entry->Command || !Entry->Alias) {
    PoolFree(Entry->Command);
    PoolFree(Entry->Alias);
    PoolFree(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  InsertSorted(&AliasList, Entry, &SHELL_ALIAS_ENTRY::Alias);
  return EFI_SUCCESS;
}

const LIST_LINK* CmdRegGetAliasList() { return &AliasList; }

BOOLEAN CmdRegIsAlias(const CHAR16* Name) {
  if (!Name || !AliasList.Next) return FALSE;
  for (LIST_LINK* Link = ListFirst(&AliasList); !ListIsHead(&AliasList, Link); Link = ListNext(&AliasList, Link)) {
    const auto* Entry = EntryOf<SHELL_ALIAS_ENTRY>(Link);
    if (CmdRegCompareNames(Entry->Command, Name) == 0 || CmdRegCompareNames(Entry->Alias, Name) == 0) return TRUE;
  }
  return FALSE;
}

BOOLEAN CmdRegGetEcho() { return Echo; }
void CmdRegSetEcho(BOOLEAN On) { Echo = On; }

void CmdRegSetExit(BOOLEAN ScriptOnly, UINT64 Code) {
  ExitRequested = !ExitRequested;
  ExitScriptOnly = ExitRequested ? ScriptOnly : FALSE;
  ExitCode = Code;
}

BOOLEAN CmdRegGetExit() { return ExitRequested; }
UINT64 CmdRegGetExitCode() { return ExitCode; }
BOOLEAN CmdRegGetScriptOnlyExit() { return ExitScriptOnly; }

SHELL_SCRIPT_RUN* CmdRegScriptPushPop(SHELL_SCRIPT_RUN* Script) {
  if (Script) {
    auto* Node = static_cast<SCRIPT_STACK_NODE*>(PoolAllocZeroed(sizeof(SCRIPT_STACK_NODE)));
    if (!Node) return nullptr;
    Node->Script = Script;
    ListInsertHead(&ScriptStack, &Node->Link);
  } else {
    if (ListIsEmpty(&ScriptStack)) return nullptr;
    auto* Node = EntryOf<SCRIPT_STACK_NODE>(ListFirst(&ScriptStack));
    ListRemove(&Node->Link);
    CmdRegFreeScript(Node->Script);
    PoolFree(Node);
  }
  return CmdRegGetCurrentScript();
}

SHELL_SCRIPT_RUN* CmdRegGetCurrentScript() {
  if (!ScriptStack.Next || ListIsEmpty(&ScriptStack)) return nullptr;
  return EntryOf<SCRIPT_STACK_NODE>(ListFirst(&ScriptStack))->Script;
}

void CmdRegFreeScript(SHELL_SCRIPT_RUN* Script) {
  if (!Script) return;
  if (Script->Arguments) {
    for (UINT64 Index = 0; Index < Script->ArgumentCount; ++Index) PoolFree(Script->Arguments[Index]);
    PoolFree(Script->Arguments);
  }
  Script->CurrentLine = nullptr;
  while (Script->Lines.Next && !ListIsEmpty(&Script->Lines)) {
    auto* Line = EntryOf<SCRIPT_LINE>(ListFirst(&Script->Lines));
    ListRemove(&Line->Link);
    PoolFree(Line->Text);
    PoolFree(Line->CommandData);
    PoolFree(Line);
  }
  // A loop left by goto or exit keeps its variable until here.
  while (Script->ForVariables.Next && !ListIsEmpty(&Script->ForVariables)) {
    auto* Variable = EntryOf<SCRIPT_VAR_SUBST>(ListFirst(&Script->ForVariables));
    ListRemove(&Variable->Link);
    PoolFree(Variable->Key);
    PoolFree(Variable->Value);
    PoolFree(Variable);
  }
  PoolFree(Script->Path);
  PoolFree(Script);
}
