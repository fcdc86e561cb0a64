// for and endfor: a block of script lines run once per item of a list or per number of a range, with the loop's
// state kept on the for line between passes.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "level1_strings.h"
#include "shell/commands/standard/level1/level1_profile.h"
#include "shell/core/dispatch/dispatch.h"

namespace {

constexpr UINT32 FOR_LOOP_SIGNATURE = 0x73494653;  // "SFIs"

// One block: the record, then its text area (for the in form the items, then the variable name).
struct FOR_LOOP_STATE {
  UINT32 Signature;
  INT64 Current;
  INT64 End;
  INT64 Step;  // 0 marks the in form
  CHAR16* VariableName;
  CHAR16* ListPosition;
  BOOLEAN RemoveAtEnd;
  INT64 Start;  // where the run form begins again when the for line is reached anew
};

constexpr UINTN RUN_NUMBER_CHARS = 6;

CHAR16** Argv() { return ShellLibParameters->Argv; }
UINTN Argc() { return ShellLibParameters->Argc; }

CHAR16* TextArea(FOR_LOOP_STATE* State) { return reinterpret_cast<CHAR16*>(State + 1); }

SCRIPT_VAR_SUBST* FindVariable(const CHAR16* Key, LIST_LINK* List) {
  for (LIST_LINK* At = ListFirst(List); !ListIsHead(List, At); At = ListNext(List, At)) {
    auto* Variable = reinterpret_cast<SCRIPT_VAR_SUBST*>(At);
    if (StrCompare(Variable->Key, Key) == 0) return Variable;
  }
  return nullptr;
}

CHAR16* CopyOf(const CHAR16* Text) { return static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text)); }

// The record with Items (NULL for the run form) and the variable's name copied into its text area.
FOR_LOOP_STATE* NewState(const CHAR16* Items, const CHAR16* Name) {
  const UINTN ItemBytes = Items ? StrByteSize(Items) : 0;
  auto* State = static_cast<FOR_LOOP_STATE*>(PoolAllocZeroed(sizeof(FOR_LOOP_STATE) + ItemBytes + StrByteSize(Name)));
  if (!State) return nullptr;
  State->Signature = FOR_LOOP_SIGNATURE;
  CHAR16* Text = TextArea(State);
  if (Items) MemCopy(Text, Items, ItemBytes);
  State->VariableName = Text + ItemBytes / sizeof(CHAR16);
  MemCopy(State->VariableName, Name, StrByteSize(Name));
  State->ListPosition = Items ? Text : nullptr;
  return State;
}

BOOLEAN HasWildcard(const CHAR16* Word) {
  for (; *Word; ++Word) {
    if (*Word == u'*' || *Word == u'?' || *Word == u'[' || *Word == u']') return TRUE;
  }
  return FALSE;
}

BOOLEAN AppendItem(CHAR16** Items, UINTN* Capacity, const CHAR16* Item, BOOLEAN Quote) {
  return ShellLibStrGrowCat(Items, Capacity, Quote ? u" \"" : u" ", 0) &&
         ShellLibStrGrowCat(Items, Capacity, Item, 0) && (!Quote || ShellLibStrGrowCat(Items, Capacity, u"\"", 0));
}

// The item text of the in form: each item as a blank and the item in double quotes; a pattern stands for the
// files it matches, or for itself when it matches none.
CHAR16* ForBuildItems() {
  CHAR16* Items = nullptr;
  UINTN Capacity = 0;
  if (!ShellLibStrGrowCat(&Items, &Capacity, u"", 0)) return nullptr;
  for (UINTN Index = 3; Index < Argc(); ++Index) {
    const CHAR16* Word = Argv()[Index];
    const UINTN Length = StrLength(Word);
    BOOLEAN Added = FALSE;
    BOOLEAN Fine = TRUE;
    if (HasWildcard(Word)) {
      EFI_SHELL_FILE_INFO* List = nullptr;
      if (!EFI_ERROR(ShellLibOpenFileList(Word, EFI_FILE_MODE_READ, &List)) && List) {
        for (auto* At = List->Link.ForwardLink; At != &List->Link && Fine; At = At->ForwardLink) {
          Fine = AppendItem(&Items, &Capacity, reinterpret_cast<EFI_SHELL_FILE_INFO*>(At)->FullName, TRUE);
          Added = TRUE;
        }
        ShellLibFreeFileList(&List);
      }
    }
    if (!Added && Fine) {
      const BOOLEAN Quoted = Length >= 2 && Word[0] == u'"' && Word[Length - 1] == u'"';
      Fine = AppendItem(&Items, &Capacity, Word, !Quoted);
    }
    if (!Fine) {
      PoolFree(Items);
      return nullptr;
    }
  }
  return Items;
}

// A number of a range: an optional '-', then at most six characters, decimal or hexadecimal after "0x".
BOOLEAN ForReadRunNumber(const CHAR16* Word, INT64* Value) {
  const BOOLEAN Negative = *Word == u'-';
  const CHAR16* Digits = Negative ? Word + 1 : Word;
  UINT64 Magnitude = 0;
  if (StrLength(Digits) > RUN_NUMBER_CHARS || !Level1ReadNumber(Digits, &Magnitude, FALSE)) return FALSE;
  *Value = INT64(Negative ? 0 - Magnitude : Magnitude);
  return TRUE;
}

// "(start end [step])", with blanks anywhere between the parts.
BOOLEAN ForReadRange(const CHAR16* Range, INT64* Start, INT64* End, INT64* Step) {
  if (!Range || Range[0] != u'(') return FALSE;
  const CHAR16* Close = StrFind(Range, u")");
  if (!Close) return FALSE;
  for (const CHAR16* After = Close + 1; *After; ++After) {
    if (*After != u' ') return FALSE;
  }
  INT64 Numbers[3] = {};
  UINTN Count = 0;
  for (const CHAR16* At = Range + 1; At < Close;) {
    if (*At == u' ') {
      ++At;
      continue;
    }
    const CHAR16* WordEnd = At;
    while (WordEnd < Close && *WordEnd != u' ') ++WordEnd;
    CHAR16 Word[RUN_NUMBER_CHARS + 3] = {};
    if (Count == 3 || UINTN(WordEnd - At) > RUN_NUMBER_CHARS + 1) return FALSE;
    StrCopyNSafe(Word, RUN_NUMBER_CHARS + 3, At, UINTN(WordEnd - At));
    if (!ForReadRunNumber(Word, &Numbers[Count++])) return FALSE;
    At = WordEnd;
  }
  if (Count < 2) return FALSE;
  *Start = Numbers[0];
  *End = Numbers[1];
  // A step of 0 would never reach the end.
  *Step = Count == 3 ? Numbers[2] : (Numbers[0] < Numbers[1] ? 1 : -1);
  return *Step != 0;
}

// The first arrival at the for line: reads the command into a new state, attached to the line on success.
SHELL_STATUS ForParse(SHELL_SCRIPT_RUN* Script) {
  if (!ScriptSeekTag(ListNext, u"endfor", u"for", nullptr, Script, TRUE, TRUE, FALSE)) {
    return ScriptNoMatching(Script, u"EndFor", u"For", SHELL_DEVICE_ERROR);
  }
  const CHAR16* Name = Argv()[1];
  const BOOLEAN Letter =
      StrLength(Name) == 2 && ((Name[1] >= u'a' && Name[1] <= u'z') || (Name[1] >= u'A' && Name[1] <= u'Z'));
  if (Name[0] != u'%' || !Letter) {
    Level1Say(STR_BAD_INDEX_VARIABLE, Name);
    return SHELL_INVALID_PARAMETER;
  }

  FOR_LOOP_STATE* State = nullptr;
  if (CmdRegCompareNames(Argv()[2], u"in") == 0) {
    PoolPtr<CHAR16> Items(ForBuildItems());
    if (!Items) return SHELL_OUT_OF_RESOURCES;
    State = NewState(Items.Get(), Name);
    if (!State) return SHELL_OUT_OF_RESOURCES;
  } else if (CmdRegCompareNames(Argv()[2], u"run") == 0) {
    CHAR16* Range = nullptr;
    UINTN Capacity = 0;
    for (UINTN Index = 3; Index < Argc(); ++Index) {
      if (Index + 1 < Argc() && StrFind(Argv()[Index], u")")) {
        PoolFree(Range);
        return SHELL_INVALID_PARAMETER;
      }
      if ((Index > 3 && !ShellLibStrGrowCat(&Range, &Capacity, u" ", 0)) ||
          !ShellLibStrGrowCat(&Range, &Capacity, Argv()[Index], 0)) {
        PoolFree(Range);
        return SHELL_OUT_OF_RESOURCES;
      }
    }
    PoolPtr<CHAR16> Owned(Range);
    INT64 Start = 0;
    INT64 End = 0;
    INT64 Step = 0;
    if (!ForReadRange(Range, &Start, &End, &Step)) {
      Level1Say(STR_BAD_ARGUMENT_LINE, Range, ScriptCurrentLineNumber(Script));
      return SHELL_INVALID_PARAMETER;
    }
    State = NewState(nullptr, Name);
    if (!State) return SHELL_OUT_OF_RESOURCES;
    State->Current = State->Start = Start;
    State->End = End;
    State->Step = Step;
  } else {
    Level1Say(STR_BAD_ARGUMENT_LINE, static_cast<const CHAR16*>(nullptr), ScriptCurrentLineNumber(Script));
    return SHELL_INVALID_PARAMETER;
  }
  State->RemoveAtEnd = !ForIsVariableInList(Name, &Script->ForVariables);
  Script->CurrentLine->CommandData = State;
  return SHELL_SUCCESS;
}

// The next item of the in form, as a pool copy; NULL at the end of the list (or out of memory).
CHAR16* ForNextItem(FOR_LOOP_STATE* State) {
  CHAR16* At = State->ListPosition;
  if (!At || !*At) return nullptr;
  if (*At == u' ') ++At;
  if (*At == u'"') ++At;
  const CHAR16* Next = StrFind(At, u"\" \"");
  const UINTN Length = Next ? UINTN(Next - At) : StrLength(At);
  auto* Item = static_cast<CHAR16*>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
  if (!Item) return nullptr;
  StrCopyNSafe(Item, Length + 1, At, Length);
  for (UINTN Cut = Length; Cut > 0 && Item[Cut - 1] == u'"'; --Cut) Item[Cut - 1] = 0;
  At += Length;
  if (*At == u'"') ++At;
  State->ListPosition = At;
  return Item;
}

// The loop is over: the state leaves the line and the script goes on after the matching endfor.
SHELL_STATUS ForEnd(SHELL_SCRIPT_RUN* Script, SCRIPT_LINE* Line, FOR_LOOP_STATE* State) {
  Line->CommandData = nullptr;
  PoolPtr<FOR_LOOP_STATE> Owned(State);
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!ScriptSeekTag(ListNext, u"endfor", u"for", nullptr, Script, TRUE, FALSE, FALSE)) {
    Status = ScriptNoMatching(Script, u"EndFor", u"For", SHELL_DEVICE_ERROR);
  }
  if (State->RemoveAtEnd) ForRemoveVariable(State->VariableName, &Script->ForVariables);
  return Status;
}

}  // namespace

EFI_STATUS ForSetVariable(const CHAR16* Key, const CHAR16* Value, LIST_LINK* List) {
  CHAR16* Copy = CopyOf(Value);
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  if (SCRIPT_VAR_SUBST* Variable = FindVariable(Key, List)) {
    PoolFree(Variable->Value);
    Variable->Value = Copy;
    return EFI_SUCCESS;
  }
  auto* Variable = static_cast<SCRIPT_VAR_SUBST*>(PoolAllocZeroed(sizeof(SCRIPT_VAR_SUBST)));
  CHAR16* KeyCopy = CopyOf(Key);
  if (!Variable || !KeyCopy) {
    PoolFree(Copy);
    PoolFree(KeyCopy);
    PoolFree(Variable);
    return EFI_OUT_OF_RESOURCES;
  }
  Variable->Key = KeyCopy;
  Variable->Value = Copy;
  ListInsertTail(List, &Variable->Link);
  return EFI_SUCCESS;
}

BOOLEAN ForIsVariableInList(const CHAR16* Key, LIST_LINK* List) { return FindVariable(Key, List) != nullptr; }

BOOLEAN ForRemoveVariable(const CHAR16* Key, LIST_LINK* List) {
  SCRIPT_VAR_SUBST* Variable = FindVariable(Key, List);
  if (!Variable) return FALSE;
  ListRemove(&Variable->Link);
  PoolFree(Variable->Key);
  PoolFree(Variable->Value);
  PoolFree(Variable);
  return TRUE;
}

SHELL_STATUS EFIAPI CmdFor(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ShellLibInit();
  CmdRegLocateCollation();
  SHELL_SCRIPT_RUN* Script = CmdRegGetCurrentScript();
  if (!Script) {
    Level1Say(STR_NOT_IN_SCRIPT, u"for");
    return SHELL_UNSUPPORTED;
  }
  if (Argc() <= 3) {
    Level1Say(STR_TOO_FEW, u"for");
    return SHELL_INVALID_PARAMETER;
  }
  SCRIPT_LINE* Line = Script->CurrentLine;
  if (!Line || ListIsHead(&Script->Lines, &Line->Link)) return SHELL_UNSUPPORTED;

  // A loop read just now, or reached anew by advancing onto its line, starts from its first value.
  BOOLEAN FirstPass = FALSE;
  if (!Line->CommandData) {
    const SHELL_STATUS Parsed = ForParse(Script);
    if (Parsed != SHELL_SUCCESS) return Parsed;
    FirstPass = TRUE;
  }
  auto* State = static_cast<FOR_LOOP_STATE*>(Line->CommandData);
  if (!State || State->Signature != FOR_LOOP_SIGNATURE) return SHELL_UNSUPPORTED;
  if (Line->Reset) {
    Line->Reset = FALSE;
    State->ListPosition = State->Step == 0 ? TextArea(State) : nullptr;
    State->Current = State->Start;
    FirstPass = TRUE;
  }

  if (State->Step != 0) {
    if (!FirstPass) State->Current = INT64(UINT64(State->Current) + UINT64(State->Step));
    CHAR16 Value[24];
    FormatSPrint(Value, sizeof(Value), u"%Ld", State->Current);
    if (EFI_ERROR(ForSetVariable(State->VariableName, Value, &Script->ForVariables))) return SHELL_OUT_OF_RESOURCES;
    const BOOLEAN Beyond = State->Step > 0 ? State->Current > State->End : State->Current < State->End;
    return Beyond ? ForEnd(Script, Line, State) : SHELL_SUCCESS;
  }

  if (!State->ListPosition || !*State->ListPosition) return ForEnd(Script, Line, State);
  PoolPtr<CHAR16> Item(ForNextItem(State));
  if (!Item) return SHELL_OUT_OF_RESOURCES;
  if (EFI_ERROR(ForSetVariable(State->VariableName, Item.Get(), &Script->ForVariables))) return SHELL_OUT_OF_RESOURCES;
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI CmdEndfor(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  CmdRegLocateCollation();
  SHELL_SCRIPT_RUN* Script = CmdRegGetCurrentScript();
  if (!Script) {
    Level1Say(STR_NOT_IN_SCRIPT, u"endfor");
    return SHELL_UNSUPPORTED;
  }
  if (Argc() >= 2) {
    Level1Say(STR_TOO_MANY, u"endfor");
    return SHELL_INVALID_PARAMETER;
  }
  if (!ScriptSeekTag(ListPrev, u"for", u"endfor", nullptr, Script, FALSE, FALSE, FALSE)) {
    return ScriptNoMatching(Script, u"For", u"EndFor", SHELL_NOT_FOUND);
  }
  return SHELL_SUCCESS;
}
