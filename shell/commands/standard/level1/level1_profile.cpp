// Registering the level-1 profile, and the search for the script line that closes or opens a block.
#include "shell/commands/standard/level1/level1_profile.h"

#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "level1_strings.h"

EFI_HII_HANDLE Level1HiiHandle;
constexpr SHELL_PROFILE LEVEL1 = {
    .HiiHandle = &Level1HiiHandle, .UnknownFlag = STR_UNKNOWN_FLAG, .TooMany = STR_TOO_MANY, .TooFew = STR_TOO_FEW};

namespace {

constexpr SHELL_PROFILE_COMMAND LEVEL1_COMMANDS[] = {
    {u"stall", CmdStall, STR_HELP_STALL, FALSE},    {u"for", CmdFor, STR_HELP_FOR, FALSE},
    {u"goto", CmdGoto, STR_HELP_GOTO, FALSE},       {u"if", CmdIf, STR_HELP_IF, FALSE},
    {u"shift", CmdShift, STR_HELP_SHIFT, FALSE},    {u"exit", CmdExit, STR_HELP_EXIT, TRUE},
    {u"else", CmdElse, STR_HELP_ELSE, FALSE},       {u"endif", CmdEndif, STR_HELP_ENDIF, FALSE},
    {u"endfor", CmdEndfor, STR_HELP_ENDFOR, FALSE},
};

// A pool copy of the line's first word: leading blanks and tabs skipped, cut at the first blank.
CHAR16* FirstWord(const SCRIPT_LINE* Line) {
  if (!Line->Text) return nullptr;
  const CHAR16* Start = Line->Text;
  while (*Start == u' ' || *Start == u'\t') ++Start;
  const CHAR16* End = Start;
  while (*End && *End != u' ') ++End;
  auto* Word = static_cast<CHAR16*>(PoolAllocZeroed((UINTN(End - Start) + 1) * sizeof(CHAR16)));
  if (Word) StrCopyNSafe(Word, UINTN(End - Start) + 1, Start, UINTN(End - Start));
  return Word;
}

}  // namespace

const CHAR16* Level1GetManFileName() { return u"ShellCommands"; }

EFI_STATUS EFIAPI Level1ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  Level1HiiHandle = nullptr;
  if (SHELL_SUPPORT_LEVEL == 0) return EFI_SUCCESS;
  Level1HiiHandle = HiiPackageListAdd(&LEVEL1_HII_PACKAGE_LIST_GUID, ImageHandle, Level1Strings, nullptr);
  if (!Level1HiiHandle) return EFI_DEVICE_ERROR;
  CmdRegRegisterCommands(LEVEL1_COMMANDS, Level1GetManFileName, 1, u"", Level1HiiHandle, SHELL_SUPPORT_LEVEL > 2);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Level1ProfileUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  if (Level1HiiHandle) HiiPackageListRemove(Level1HiiHandle);
  Level1HiiHandle = nullptr;
  return EFI_SUCCESS;
}

BOOLEAN ScriptSeekTagStep(SCRIPT_SEEK_STEP Step, const CHAR16* ClosingTag, const CHAR16* OpeningTag,
                          const CHAR16* Label, SHELL_SCRIPT_RUN* Script, BOOLEAN MovePast, BOOLEAN FindOnly,
                          SCRIPT_LINE* Line, UINT64* Depth) {
  PoolPtr<CHAR16> Word(FirstWord(Line));
  if (!Word) return FALSE;
  if (CmdRegCompareNames(Word.Get(), OpeningTag) == 0) {
    ++*Depth;
  } else if (CmdRegCompareNames(Word.Get(), ClosingTag) == 0 && *Depth > 0) {
    --*Depth;
  }
  if (Label && CmdRegCompareNames(Word.Get(), Label) != 0) return FALSE;
  if (*Depth != 0) return FALSE;
  if (!FindOnly) {
    Script->CurrentLine = MovePast ? reinterpret_cast<SCRIPT_LINE*>(Step(&Script->Lines, &Line->Link)) : Line;
  }
  return TRUE;
}

BOOLEAN ScriptSeekTag(SCRIPT_SEEK_STEP Step, const CHAR16* ClosingTag, const CHAR16* OpeningTag, const CHAR16* Label,
                      SHELL_SCRIPT_RUN* Script, BOOLEAN MovePast, BOOLEAN FindOnly, BOOLEAN Wrap) {
  if (!Script || !Script->CurrentLine) return FALSE;
  UINT64 Depth = Label ? 0 : 1;
  const LIST_LINK* Start = &Script->CurrentLine->Link;
  for (LIST_LINK* At = Step(&Script->Lines, Start); !ListIsHead(&Script->Lines, At); At = Step(&Script->Lines, At)) {
    if (ScriptSeekTagStep(Step, ClosingTag, OpeningTag, Label, Script, MovePast, FindOnly,
                          reinterpret_cast<SCRIPT_LINE*>(At), &Depth)) {
      return TRUE;
    }
  }
  if (!Wrap) return FALSE;
  for (LIST_LINK* At = ListFirst(&Script->Lines); At != Start && !ListIsHead(&Script->Lines, At);
       At = Step(&Script->Lines, At)) {
    if (ScriptSeekTagStep(Step, ClosingTag, OpeningTag, Label, Script, MovePast, FindOnly,
                          reinterpret_cast<SCRIPT_LINE*>(At), &Depth)) {
      return TRUE;
    }
  }
  return FALSE;
}

UINT64 ScriptCurrentLineNumber(const SHELL_SCRIPT_RUN* Script) {
  if (!Script || !Script->CurrentLine || ListIsHead(&Script->Lines, &Script->CurrentLine->Link)) return 0;
  return Script->CurrentLine->LineNumber;
}

SHELL_STATUS ScriptNoMatching(const SHELL_SCRIPT_RUN* Script, const CHAR16* Wanted, const CHAR16* Statement,
                              SHELL_STATUS Status) {
  Level1Say(STR_NO_MATCHING, Wanted, Statement, ScriptCurrentLineNumber(Script));
  return Status;
}

BOOLEAN Level1ReadNumber(const CHAR16* Text, UINT64* Value, BOOLEAN StopAtBlank) {
  if (!Text || *Text == u'-' || !ShellLibIsDecimalDigit(*Text)) return FALSE;
  if (!ShellLibIsNumberString(Text, FALSE, StopAtBlank, FALSE)) return FALSE;
  UINT64 Read = 0;
  if (EFI_ERROR(ShellLibStrToU64(Text, &Read, FALSE, StopAtBlank))) return FALSE;
  *Value = Read;
  return TRUE;
}
