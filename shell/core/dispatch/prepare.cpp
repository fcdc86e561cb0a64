// Bringing a command line into its final form before it runs: blanks trimmed, the first word's alias, shell
// and "for" variables substituted, unset references removed, and "-?" turned into a help request.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "shell/core/dispatch/dispatch.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/parameters/parameters.h"

namespace {
bool IsBlank(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

bool IsNameChar(CHAR16 Char) {
  return (Char >= u'a' && Char <= u'z') || (Char >= u'A' && Char <= u'Z') || (Char >= u'0' && Char <= u'9') ||
         Char == u'_';
}

CHAR16* PoolString(const CHAR16* Text) { return static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text)); }

// Occurrences of Search in Text that no '^' escapes.
UINTN CountUnescaped(const CHAR16* Text, const CHAR16* Search) {
  UINTN Count = 0;
  const UINTN Length = StrLength(Search);
  for (const CHAR16* At = Text; *At; ++At) {
    if (StrCompareN(At, Search, Length) != 0 || (At > Text && At[-1] == u'^')) continue;
    ++Count;
    At += Length - 1;
  }
  return Count;
}

// Replaces every unescaped Key in *Text by Value; the string grows as needed.
EFI_STATUS ReplaceAll(PoolPtr<CHAR16>& Text, const CHAR16* Key, const CHAR16* Value) {
  const UINTN Hits = CountUnescaped(Text.Get(), Key);
  if (Hits == 0) return EFI_SUCCESS;
  const UINTN Size = StrByteSize(Text.Get()) + Hits * StrLength(Value) * sizeof(CHAR16);
  PoolPtr<CHAR16> Result(static_cast<CHAR16*>(PoolAllocZeroed(Size)));
  if (!Result) return EFI_OUT_OF_RESOURCES;
  if (!*Value) {
    // The library's replacement wants a value; an empty one only removes.
    CHAR16* Out = Result.Get();
    const UINTN Length = StrLength(Key);
    for (const CHAR16* At = Text.Get(); *At;) {
      if (StrCompareN(At, Key, Length) == 0 && !(At > Text.Get() && At[-1] == u'^')) {
        At += Length;
      } else {
        *Out++ = *At++;
      }
    }
  } else {
    TRY(ShellLibReplaceInBuffer(Text.Get(), Result.Get(), Size, Key, Value, TRUE, FALSE));
  }
  Text = std::move(Result);
  return EFI_SUCCESS;
}

// The first Char at or after From that no '^' escapes; Line is where escapes can begin.
CHAR16* FirstUnescaped(CHAR16* Line, CHAR16* From, CHAR16 Char) {
  for (CHAR16* At = From; *At; ++At)
    if (*At == Char && !(At > Line && At[-1] == u'^')) return At;
  return nullptr;
}
}  // namespace

EFI_STATUS ShellTrimBlanks(CHAR16** Line) {
  CHAR16* Text = *Line;
  if (!Text) return EFI_SUCCESS;
  UINTN Skip = 0;
  while (IsBlank(Text[Skip])) ++Skip;
  UINTN Length = StrLength(Text + Skip);
  if (Skip) MemCopy(Text, Text + Skip, (Length + 1) * sizeof(CHAR16));
  while (Length && IsBlank(Text[Length - 1])) Text[--Length] = 0;
  return EFI_SUCCESS;
}

CHAR16* ShellFindUnescaped(CHAR16* Text, const CHAR16* Search, BOOLEAN Escaped) {
  if (!Text) return nullptr;
  for (CHAR16* At = Text;;) {
    CHAR16* Hit = StrFind(At, Search);
    if (!Hit) return nullptr;
    if (!Escaped || Hit == Text || Hit[-1] != u'^') return Hit;
    At = Hit + 1;
  }
}

BOOLEAN ShellIsValidVarRef(const CHAR16* FirstPercent, const CHAR16* SecondPercent) {
  if (SecondPercent <= FirstPercent + 1) return FALSE;
  if (FirstPercent[1] >= u'0' && FirstPercent[1] <= u'9') return FALSE;
  for (const CHAR16* At = FirstPercent + 1; At < SecondPercent; ++At)
    if (!IsNameChar(*At)) return FALSE;
  return TRUE;
}

EFI_STATUS ShellResolveAlias(CHAR16** Word) {
  const CHAR16* Value = ShellCore.OwnShell->GetAlias(*Word, nullptr);
  if (!Value) return EFI_SUCCESS;
  CHAR16* Copy = PoolString(Value);
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  PoolFree(*Word);
  *Word = Copy;
  return EFI_SUCCESS;
}

EFI_STATUS ShellSubstituteAlias(CHAR16** Line) {
  const CHAR16* Blank = StrFind(*Line, u" ");
  const UINTN WordLength = Blank ? UINTN(Blank - *Line) : StrLength(*Line);
  PoolPtr<CHAR16> Word(static_cast<CHAR16*>(PoolAllocZeroed((WordLength + 1) * sizeof(CHAR16))));
  if (!Word) return EFI_OUT_OF_RESOURCES;
  MemCopy(Word.Get(), *Line, WordLength * sizeof(CHAR16));
  if (CmdRegIsCommand(Word.Get())) return EFI_SUCCESS;
  CHAR16* Resolved = Word.Release();
  const EFI_STATUS Status = ShellResolveAlias(&Resolved);
  Word.Reset(Resolved);
  TRY(Status);
  const CHAR16* Rest = Blank ? Blank : u"";
  const UINTN Size = StrLength(Word.Get()) * sizeof(CHAR16) + StrByteSize(Rest);
  auto* Joined = static_cast<CHAR16*>(PoolAllocZeroed(Size));
  if (!Joined) return EFI_OUT_OF_RESOURCES;
  StrCopySafe(Joined, Size / sizeof(CHAR16), Word.Get());
  StrAppendSafe(Joined, Size / sizeof(CHAR16), Rest);
  PoolFree(*Line);
  *Line = Joined;
  return EFI_SUCCESS;
}

// Names are taken in the order the environment lists them, so a value that holds a reference to a variable
// listed later is substituted again; the result grows to whatever the replacements need.
CHAR16* ShellSubstituteVariables(const CHAR16* Line) {
  PoolPtr<CHAR16> Text(PoolString(Line));
  if (!Text) return nullptr;
  const CHAR16* Names = ShellCore.OwnShell->GetEnv(nullptr);
  for (const CHAR16* Name = Names; Name && *Name; Name += StrLength(Name) + 1) {
    const CHAR16* Value = ShellCore.OwnShell->GetEnv(Name);
    if (!Value) continue;
    const UINTN KeySize = (StrLength(Name) + 3) * sizeof(CHAR16);
    PoolPtr<CHAR16> Key(static_cast<CHAR16*>(PoolAllocZeroed(KeySize)));
    if (!Key) return nullptr;
    StrCopySafe(Key.Get(), KeySize / sizeof(CHAR16), u"%");
    StrAppendSafe(Key.Get(), KeySize / sizeof(CHAR16), Name);
    StrAppendSafe(Key.Get(), KeySize / sizeof(CHAR16), u"%");
    if (EFI_ERROR(ReplaceAll(Text, Key.Get(), Value))) return nullptr;
  }
  if (SHELL_SCRIPT_RUN* Script = CmdRegGetCurrentScript()) {
    for (LIST_LINK* Link = ListFirst(&Script->ForVariables); !ListIsHead(&Script->ForVariables, Link);
         Link = ListNext(&Script->ForVariables, Link)) {
      auto* Variable = reinterpret_cast<SCRIPT_VAR_SUBST*>(Link);
      if (Variable->Key && *Variable->Key && Variable->Value &&
          EFI_ERROR(ReplaceAll(Text, Variable->Key, Variable->Value)))
        return nullptr;
    }
  }
  ShellStripUnsetVarRefs(Text.Get());
  // "^%" stands for '%'; "^^%" keeps its escape for the splitter.
  CHAR16* Out = Text.Get();
  for (const CHAR16* In = Text.Get(); *In; ++In) {
    if (In[0] == u'^' && In[1] == u'%' && !(In > Text.Get() && In[-1] == u'^')) continue;
    *Out++ = *In;
  }
  *Out = 0;
  return Text.Release();
}

EFI_STATUS ShellSubstituteVariablesInPlace(CHAR16** Line) {
  CHAR16* Result = ShellSubstituteVariables(*Line);
  PoolFree(*Line);
  *Line = Result;
  return Result ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS ShellStripUnsetVarRefs(CHAR16* Line) {
  for (CHAR16* Cursor = Line;;) {
    CHAR16* Quote = FirstUnescaped(Line, Cursor, u'"');
    CHAR16* First = FirstUnescaped(Line, Cursor, u'%');
    CHAR16* Second = First ? FirstUnescaped(Line, First + 1, u'%') : nullptr;
    if (!First || !Second) return EFI_SUCCESS;
    if (Quote && Quote < First) {
      CHAR16* Closing = FirstUnescaped(Line, Quote + 1, u'"');
      if (!Closing) return EFI_SUCCESS;  // the rest of the line is inside quotes
      Cursor = Closing < First ? Closing + 1 : First;
    } else if (Quote && Quote <= Second) {
      Cursor = Quote;
    } else if (ShellIsValidVarRef(First, Second)) {
      MemCopy(First, Second + 1, (StrLength(Second + 1) + 1) * sizeof(CHAR16));
      Cursor = First;
    } else {
      Cursor = Second + 1;
    }
  }
}

EFI_STATUS ShellRewriteHelpSwitch(CHAR16** Line) {
  const UINTN Size = StrByteSize(*Line);
  PoolPtr<CHAR16> Buffer(static_cast<CHAR16*>(PoolAllocZeroed(Size)));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  CHAR16* Argument = Buffer.Get();
  for (CHAR16* Walker = *Line; Walker && *Walker;) {
    if (EFI_ERROR(ShellGetNextParam(&Walker, &Argument, Size, TRUE))) return EFI_SUCCESS;
    if (StrCompareN(Argument, u"-?", 2) != 0) continue;
    const UINTN NewSize = Size + 5 * sizeof(CHAR16);
    auto* Help = static_cast<CHAR16*>(PoolAllocZeroed(NewSize));
    if (!Help) return EFI_OUT_OF_RESOURCES;
    StrCopySafe(Help, NewSize / sizeof(CHAR16), u"help ");
    StrAppendSafe(Help, NewSize / sizeof(CHAR16), *Line);
    PoolFree(*Line);
    *Line = Help;
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ShellPrepareCommandLine(CHAR16** Line) {
  ShellTrimBlanks(Line);
  TRY(ShellSubstituteAlias(Line));
  ShellTrimBlanks(Line);
  TRY(ShellSubstituteVariablesInPlace(Line));
  ShellTrimBlanks(Line);
  if (StrFind(*Line, u"?")) ShellRewriteHelpSwitch(Line);
  ShellTrimBlanks(Line);
  return EFI_SUCCESS;
}

CHAR16* ShellFindPipe(CHAR16* Line) {
  BOOLEAN Quoted = FALSE;
  CHAR16* OpenQuote = nullptr;
  for (CHAR16* At = Line; *At; ++At) {
    if (*At == u'^') {
      if (!At[1]) break;
      ++At;
    } else if (*At == u'"') {
      Quoted = !Quoted;
      OpenQuote = At;
    } else if (*At == u'|' && !Quoted) {
      return At;
    }
  }
  // A quote that is never closed leaves the '|' after it counting.
  if (Quoted && OpenQuote) {
    for (CHAR16* At = OpenQuote + 1; *At; ++At) {
      if (*At == u'^') {
        if (!At[1]) break;
        ++At;
      } else if (*At == u'|') {
        return At;
      }
    }
  }
  return nullptr;
}

BOOLEAN ShellHasPipe(const CHAR16* Line) { return ShellFindPipe(const_cast<CHAR16*>(Line)) != nullptr; }
