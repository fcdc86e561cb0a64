// The level-2 profile's constructor and destructor, and the small routines that several of its commands share.
#include "foundation/debug/debug_switch.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "level2_strings.h"
#include "shell/commands/standard/level2/level2.h"
#include "shell/core/registry/command_registry.h"
#include "uefi/console/simple_text.h"

EFI_HII_HANDLE Level2HiiHandle;
const SHELL_PROFILE LEVEL2 = {
    .HiiHandle = &Level2HiiHandle, .UnknownFlag = STR_UNKNOWN_FLAG, .TooMany = STR_TOO_MANY, .TooFew = STR_TOO_FEW};

namespace {

constexpr EFI_GUID LEVEL2_HII_PACKAGE_LIST_GUID = {
    0xf95a7ccc, 0x4c55, 0x4426, {0xa7, 0xb4, 0xdc, 0x89, 0x61, 0x95, 0x0b, 0xae}};

constexpr SHELL_PROFILE_COMMAND COMMANDS[] = {
    {u"attrib", CmdAttrib, STR_HELP_ATTRIB, TRUE},
    {u"cd", CmdCd, STR_HELP_CD, TRUE},
    {u"cp", CmdCp, STR_HELP_CP, TRUE},
    {u"load", CmdLoad, STR_HELP_LOAD, TRUE},
    {u"map", CmdMap, STR_HELP_MAP, TRUE},
    {u"mkdir", CmdMkdir, STR_HELP_MKDIR, TRUE},
    {u"mv", CmdMv, STR_HELP_MV, TRUE},
    {u"parse", CmdParse, STR_HELP_PARSE, TRUE},
    {u"reset", CmdReset, STR_HELP_RESET, TRUE},
    {u"set", CmdSet, STR_HELP_SET, FALSE},
    {u"ls", CmdLs, STR_HELP_LS, TRUE},
    {u"rm", CmdRm, STR_HELP_RM, TRUE},
    {u"vol", CmdVol, STR_HELP_VOL, TRUE},
};

// Registered at the build's support level: at level 2 they only show, above 3 they are debugging aids.
struct LEVEL2_CLOCK_COMMAND {
  const CHAR16* Name;
  const CHAR16* DebugName;
  SHELL_COMMAND_HANDLER Handler;
  EFI_STRING_ID Help;
};
constexpr LEVEL2_CLOCK_COMMAND CLOCK_COMMANDS[] = {
    {u"date", u"l2date", CmdDate, STR_HELP_DATE},
    {u"time", u"l2time", CmdTime, STR_HELP_TIME},
    {u"timezone", u"l2timezone", CmdTimezone, STR_HELP_TIMEZONE},
};

constexpr const CHAR16* ALIASES[][2] = {
    {u"rm", u"del"},     {u"ls", u"dir"}, {u"cp", u"copy"}, {u"mkdir", u"md"},  {u"cd ..", u"cd.."},
    {u"cd \\", u"cd\\"}, {u"mv", u"ren"}, {u"mv", u"move"}, {u"map", u"mount"},
};

CHAR16* CopyOf(const CHAR16* Text) { return static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text)); }

}  // namespace

EFI_STATUS EFIAPI Level2ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  constexpr UINT32 LEVEL = SHELL_SUPPORT_LEVEL;
  if (LEVEL <= 1) return EFI_SUCCESS;
  Level2HiiHandle = HiiPackageListAdd(&LEVEL2_HII_PACKAGE_LIST_GUID, ImageHandle, Level2Strings, nullptr);
  if (!Level2HiiHandle) return EFI_DEVICE_ERROR;
  CmdRegRegisterCommands(COMMANDS, Level2GetManFileName, 2, u"", Level2HiiHandle);
  for (const auto& Alias : ALIASES) CmdRegAddAlias(Alias[0], Alias[1]);
  for (const auto& Command : CLOCK_COMMANDS) {
    if (LEVEL == 2 || LEVEL == 3) {
      CmdRegRegisterCommand(Command.Name, Command.Handler, Level2GetManFileName, LEVEL, u"", TRUE, Level2HiiHandle,
                            Command.Help);
    } else if (DebugCodeIsOn()) {
      CmdRegRegisterCommand(Command.DebugName, Command.Handler, Level2GetManFileName, 2, u"", TRUE, Level2HiiHandle,
                            Command.Help);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Level2ProfileUnregister(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (Level2HiiHandle) HiiPackageListRemove(Level2HiiHandle);
  Level2HiiHandle = nullptr;
  return EFI_SUCCESS;
}

const CHAR16* Level2GetManFileName() { return u"ShellCommands"; }

CHAR16* Level2MakeFullPath(const CHAR16* Path) {
  CHAR16* Result = nullptr;
  UINTN Capacity = 0;
  const CHAR16* Rest = Path;
  if (!StrFind(Path, u":")) {
    const CHAR16* Cwd = ShellLibGetCurDir(nullptr);
    if (!Cwd) return nullptr;
    PoolPtr<CHAR16> Base(CopyOf(Cwd));
    if (!Base) return nullptr;
    if (*Rest == u'\\') {
      // From the root of the current volume, not from the current directory.
      while (StrPathCutLastItem(Base.Get())) {
      }
      ++Rest;
    }
    if (!ShellLibStrGrowCat(&Result, &Capacity, Base.Get(), 0) || !ShellLibStrGrowCat(&Result, &Capacity, u"\\", 0)) {
      PoolFree(Result);
      return nullptr;
    }
  }
  if (!ShellLibStrGrowCat(&Result, &Capacity, Rest, 0)) {
    PoolFree(Result);
    return nullptr;
  }
  StrPathClean(Result);
  UINTN Length = StrLength(Result);
  while (Length > 0 && Result[Length - 1] == u'*') Result[--Length] = 0;
  return Result;
}

EFI_STATUS Level2CheckParentPath(const CHAR16* Path) {
  PoolPtr<CHAR16> Parent(CopyOf(Path));
  if (!Parent) return EFI_OUT_OF_RESOURCES;
  CHAR16* Cut = Parent.Get();
  for (CHAR16* At = Parent.Get(); *At; ++At) {
    if (*At == u'\\') Cut = At;
  }
  *Cut = 0;
  if (!*Parent.Get()) return EFI_SUCCESS;
  TRY(Level2CheckParentPath(Parent.Get()));
  const UINTN Length = StrLength(Parent.Get());
  if (Parent.Get()[Length - 1] == u':') return EFI_SUCCESS;
  SHELL_FILE_HANDLE File;
  TRY(ShellLibOpenFileByName(Parent.Get(), &File, EFI_FILE_MODE_READ, 0));
  ShellLibCloseFile(&File);
  return EFI_SUCCESS;
}

const CHAR16* Level2CompareNoCaseN(const CHAR16* First, const CHAR16* Second, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (StrCharUpcase(First[Index]) != StrCharUpcase(Second[Index])) return First + Index;
    if (!First[Index]) break;
  }
  return nullptr;
}

EFI_STATUS Level2CopyWithoutQuotes(const CHAR16* Source, CHAR16** Copy) {
  if (!Source || !Copy) return EFI_INVALID_PARAMETER;
  *Copy = CopyOf(Source);
  if (!*Copy) return EFI_OUT_OF_RESOURCES;
  for (CHAR16* At = *Copy; *At; ++At) {
    if (*At != u'"') continue;
    for (CHAR16* Move = At; *Move; ++Move) Move[0] = Move[1];
    if (!*At) break;
  }
  return EFI_SUCCESS;
}

INT32 Level2CursorRow() {
  const EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console = LibSystemTable ? LibSystemTable->ConOut : nullptr;
  return Console && Console->Mode ? Console->Mode->CursorRow : -1;
}
