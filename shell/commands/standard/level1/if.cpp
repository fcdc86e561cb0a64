// if, else and endif: a chain of conditions joined by "and" and "or", read strictly from left to right, that
// decides whether a script runs the block after the if or the one after its else.
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "level1_strings.h"
#include "shell/commands/standard/level1/level1_profile.h"

namespace {

enum COND_JOIN : UINT32 { COND_OR = 0, COND_AND = 1, COND_THEN = 2, COND_NONE = 3 };

enum COND_OPERATOR : UINT32 {
  COND_GT = 0,
  COND_LT = 1,
  COND_EQ = 2,
  COND_NE = 3,
  COND_GE = 4,
  COND_LE = 5,
  COND_UGT = 6,
  COND_ULT = 7,
  COND_UGE = 8,
  COND_ULE = 9,
};

struct OPERATOR_WORD {
  const CHAR16* Word;
  COND_OPERATOR Operator;
};

// In the order they are tried; a word only has to begin with one.
constexpr OPERATOR_WORD OPERATOR_WORDS[] = {
    {u"gt", COND_GT}, {u"lt", COND_LT},   {u"eq", COND_EQ},   {u"ne", COND_NE},   {u"ge", COND_GE},   {u"le", COND_LE},
    {u"==", COND_EQ}, {u"ugt", COND_UGT}, {u"ult", COND_ULT}, {u"uge", COND_UGE}, {u"ule", COND_ULE},
};

struct STATUS_CLASS {
  const CHAR16* Word;
  UINT64 Bits;
};

constexpr STATUS_CLASS STATUS_CLASSES[] = {
    {u"efierror", 0x8000000000000000ULL},
    {u"pierror", 0xA000000000000000ULL},
    {u"oemerror", 0xC000000000000000ULL},
};

struct JOIN_WORD {
  const CHAR16* Word;
  COND_JOIN Join;
};
constexpr JOIN_WORD JOIN_WORDS[] = {{u"or", COND_OR}, {u"and", COND_AND}, {u"then", COND_THEN}};

// The flags and position of one if command while it reads its arguments.
struct IF_STATE {
  CHAR16** Argv;
  UINTN Argc;
  BOOLEAN CaseInsensitive;
  BOOLEAN ForceString;
};

BOOLEAN SameWord(const CHAR16* Word, const CHAR16* Keyword) { return CmdRegCompareNames(Word, Keyword) == 0; }

// An operand written as a number: an optional '-', then decimal or hexadecimal after "0x" that fits 64 bits.
BOOLEAN IfReadNumber(const CHAR16* Text, INT64* Value) {
  const BOOLEAN Negative = *Text == u'-';
  UINT64 Magnitude = 0;
  if (!Level1ReadNumber(Negative ? Text + 1 : Text, &Magnitude, FALSE)) return FALSE;
  if (Value) *Value = INT64(Negative ? 0 - Magnitude : Magnitude);
  return TRUE;
}

// The text between "(" and a closing ")" that ends Text, as a pool copy; NULL when the form is not that.
CHAR16* Parenthesised(const CHAR16* Text) {
  const UINTN Length = StrLength(Text);
  if (Length < 2 || Text[0] != u'(' || Text[Length - 1] != u')') return nullptr;
  auto* Inner = static_cast<CHAR16*>(PoolAllocZeroed(Length * sizeof(CHAR16)));
  if (Inner) StrCopyNSafe(Inner, Length, Text + 1, Length - 2);
  return Inner;
}

// A unary test's keyword: the whole word, or the keyword right before "(".
BOOLEAN IfMatchUnary(const CHAR16** Text, const CHAR16* Keyword) {
  const UINTN Length = StrLength(Keyword);
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (StrCharUpcase((*Text)[Index]) != StrCharUpcase(Keyword[Index])) return FALSE;
  }
  if ((*Text)[Length] != 0 && (*Text)[Length] != u'(') return FALSE;
  *Text += Length;
  return TRUE;
}

// The operand as the comparison sees it: a status of a class ("efierror(14)") as its full value in hexadecimal,
// anything else unchanged. FALSE, with message 11 printed, for a malformed class operand.
BOOLEAN IfReadOperand(const CHAR16* Word, CHAR16* Buffer, UINTN BufferChars, const CHAR16** Operand) {
  for (const STATUS_CLASS& Class : STATUS_CLASSES) {
    const CHAR16* After = Word;
    if (!IfMatchUnary(&After, Class.Word) || *After != u'(' || !StrFind(After, u")")) continue;
    PoolPtr<CHAR16> Inner(Parenthesised(After));
    UINT64 Value = 0;
    if (!Inner || !Level1ReadNumber(Inner.Get(), &Value, FALSE)) {
      Level1Say(STR_SYNTAX_ANALYZING, Class.Word);
      return FALSE;
    }
    FormatSPrint(Buffer, BufferChars * sizeof(CHAR16), u"0x%Lx", Value | Class.Bits);
    *Operand = Buffer;
    return TRUE;
  }
  *Operand = Word;
  return TRUE;
}

}  // namespace

BOOLEAN IfMatchKeyword(CHAR16** Text, const CHAR16* Keyword) {
  const UINTN Length = StrLength(Keyword);
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (StrCharUpcase((*Text)[Index]) != StrCharUpcase(Keyword[Index])) return FALSE;
  }
  *Text += Length;
  while (**Text == u' ') ++*Text;
  return TRUE;
}

BOOLEAN IfIsProfileLoaded(const CHAR16* Name) {
  const CHAR16* Profiles = ShellLibGetEnv(u"profiles");
  if (!Profiles || !Name || !*Name) return FALSE;
  const CHAR16* Found = StrFind(Profiles, Name);
  if (!Found || Found == Profiles || Found[-1] != u';') return FALSE;
  return Found[StrLength(Name)] == u';';
}

BOOLEAN IfCompareOperands(const CHAR16* Left, const CHAR16* Right, UINT32 Operator, BOOLEAN CaseInsensitive,
                          BOOLEAN ForceString) {
  INT64 LeftValue = 0;
  INT64 RightValue = 0;
  if (!ForceString && IfReadNumber(Left, &LeftValue) && IfReadNumber(Right, &RightValue)) {
    const UINT64 LeftBits = UINT64(LeftValue);
    const UINT64 RightBits = UINT64(RightValue);
    switch (Operator) {
      case COND_GT: return LeftValue > RightValue;
      case COND_LT: return LeftValue < RightValue;
      case COND_EQ: return LeftValue == RightValue;
      case COND_NE: return LeftValue != RightValue;
      case COND_GE: return LeftValue >= RightValue;
      case COND_LE: return LeftValue <= RightValue;
      case COND_UGT: return LeftBits > RightBits;
      case COND_ULT: return LeftBits < RightBits;
      case COND_UGE: return LeftBits >= RightBits;
      case COND_ULE: return LeftBits <= RightBits;
    }
    return FALSE;
  }
  // With /i only the comparison that ignores case counts.
  const INTN Order =
      CaseInsensitive && CmdRegCollation
          ? CmdRegCollation->StriColl(CmdRegCollation, const_cast<CHAR16*>(Left), const_cast<CHAR16*>(Right))
          : StrCompare(Left, Right);
  switch (Operator) {
    case COND_GT:
    case COND_UGT: return Order > 0;
    case COND_LT:
    case COND_ULT: return Order < 0;
    case COND_EQ: return Order == 0;
    case COND_NE: return Order != 0;
    case COND_GE:
    case COND_UGE: return Order >= 0;
    case COND_LE:
    case COND_ULE: return Order <= 0;
  }
  return FALSE;
}

namespace {

// One condition on the arguments First .. Last; its value joins Passing by Join.
EFI_STATUS IfEvaluateCondition(const IF_STATE& If, BOOLEAN* Passing, UINTN First, UINTN Last, COND_JOIN Join) {
  CHAR16* const* Argv = If.Argv;
  BOOLEAN Negate = FALSE;
  UINTN Index = First;
  if (Index <= Last && SameWord(Argv[Index], u"not")) {
    Negate = TRUE;
    ++Index;
  }
  if (Index > Last) {
    Level1Say(STR_SYNTAX_ANALYZING, Argv[Index > First ? Index - 1 : First]);
    return EFI_INVALID_PARAMETER;
  }

  BOOLEAN Result = FALSE;
  const CHAR16* Word = Argv[Index];
  const CHAR16* After = Word;
  if (IfMatchUnary(&After, u"isint")) {
    PoolPtr<CHAR16> Inner(Parenthesised(After));
    if (!Inner) {
      Level1Say(STR_SYNTAX_ANALYZING, u"isint");
      return EFI_INVALID_PARAMETER;
    }
    Result = IfReadNumber(Inner.Get(), nullptr);
  } else if (After = Word; IfMatchUnary(&After, u"exists") || IfMatchUnary(&After, u"exist")) {
    if (*After == u'(') {
      PoolPtr<CHAR16> Inner(Parenthesised(After));
      if (!Inner) {
        Level1Say(STR_SYNTAX_ANALYZING, u"exist(s)");
        return EFI_INVALID_PARAMETER;
      }
      Result = ShellLibFileExists(Inner.Get()) == EFI_SUCCESS;
    } else if (Last - Index == 1) {
      Result = ShellLibFileExists(Argv[Index + 1]) == EFI_SUCCESS;
    } else {
      Level1Say(STR_SYNTAX_ANALYZING, u"exist(s)");
      return EFI_INVALID_PARAMETER;
    }
  } else if (After = Word; IfMatchUnary(&After, u"available")) {
    PoolPtr<CHAR16> Inner(Parenthesised(After));
    if (!Inner) {
      Level1Say(STR_SYNTAX_ANALYZING, u"available");
      return EFI_INVALID_PARAMETER;
    }
    Result = ShellLibIsFileInPath(Inner.Get()) == EFI_SUCCESS;
  } else if (After = Word; IfMatchUnary(&After, u"profile")) {
    PoolPtr<CHAR16> Inner(Parenthesised(After));
    if (!Inner) {
      Level1Say(STR_SYNTAX_ANALYZING, u"profile");
      return EFI_INVALID_PARAMETER;
    }
    Result = IfIsProfileLoaded(Inner.Get());
  } else if (Last - Index < 2) {
    Level1Say(STR_SYNTAX_ANALYZING, Word);
    return EFI_INVALID_PARAMETER;
  } else {
    if (Last - Index > 2) {
      Level1Say(STR_SYNTAX_AFTER, Argv[Index + 2]);
      return EFI_INVALID_PARAMETER;
    }
    // Every part is read, so that each malformed one is reported.
    CHAR16 LeftBuffer[24];
    CHAR16 RightBuffer[24];
    const CHAR16* Left = nullptr;
    const CHAR16* Right = nullptr;
    BOOLEAN Valid = IfReadOperand(Word, LeftBuffer, 24, &Left);
    const OPERATOR_WORD* Operator = nullptr;
    for (const OPERATOR_WORD& Candidate : OPERATOR_WORDS) {
      CHAR16* Text = Argv[Index + 1];
      if (IfMatchKeyword(&Text, Candidate.Word)) {
        Operator = &Candidate;
        break;
      }
    }
    if (!Operator) {
      Level1Say(STR_NO_OPERATOR, Argv[Index + 1]);
      Valid = FALSE;
    }
    Valid = IfReadOperand(Argv[Index + 2], RightBuffer, 24, &Right) && Valid;
    if (!Valid) return EFI_INVALID_PARAMETER;
    Result = IfCompareOperands(Left, Right, Operator->Operator, If.CaseInsensitive, If.ForceString);
  }

  if (Negate) Result = !Result;
  switch (Join) {
    case COND_AND: *Passing = *Passing && Result; break;
    case COND_OR: *Passing = *Passing || Result; break;
    default: *Passing = Result; break;
  }
  return EFI_SUCCESS;
}

// The first "or", "and" or "then" at or after Index; the condition before it ends at *Last.
BOOLEAN IfFindNextOperator(const IF_STATE& If, UINTN Index, UINTN* Last, COND_JOIN* Join) {
  for (; Index < If.Argc; ++Index) {
    for (const JOIN_WORD& Candidate : JOIN_WORDS) {
      if (SameWord(If.Argv[Index], Candidate.Word)) {
        *Last = Index - 1;
        *Join = Candidate.Join;
        return TRUE;
      }
    }
  }
  return FALSE;
}

// Walks on from the if to its else or endif at the same depth; the script goes on after that line.
BOOLEAN IfFindElseOrEndif(SHELL_SCRIPT_RUN* Script) {
  UINT64 Depth = 1;
  for (LIST_LINK* At = ListNext(&Script->Lines, &Script->CurrentLine->Link); !ListIsHead(&Script->Lines, At);
       At = ListNext(&Script->Lines, At)) {
    const CHAR16* Text = reinterpret_cast<SCRIPT_LINE*>(At)->Text;
    if (!Text) continue;
    while (*Text == u' ' || *Text == u'\t') ++Text;
    const CHAR16* End = Text;
    while (*End && *End != u' ') ++End;
    CHAR16 Word[8] = {};
    if (End - Text >= 8) continue;
    StrCopyNSafe(Word, 8, Text, UINTN(End - Text));
    if (SameWord(Word, u"if")) {
      ++Depth;
    } else if (SameWord(Word, u"else")) {
      if (Depth == 1) --Depth;
    } else if (SameWord(Word, u"endif")) {
      --Depth;
    }
    if (Depth == 0) {
      Script->CurrentLine = reinterpret_cast<SCRIPT_LINE*>(ListNext(&Script->Lines, At));
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS IfMoveToEndOfBlock(BOOLEAN Passing) {
  if (Passing) return EFI_SUCCESS;
  SHELL_SCRIPT_RUN* Script = CmdRegGetCurrentScript();
  if (!Script || !Script->CurrentLine) return EFI_NOT_FOUND;
  return IfFindElseOrEndif(Script) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace

SHELL_STATUS EFIAPI CmdIf(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  CmdRegLocateCollation();
  SHELL_SCRIPT_RUN* Script = CmdRegGetCurrentScript();
  if (!Script) {
    Level1Say(STR_NOT_IN_SCRIPT, u"if");
    return SHELL_UNSUPPORTED;
  }
  IF_STATE If = {.Argv = ShellLibParameters->Argv, .Argc = ShellLibParameters->Argc};
  if (If.Argc <= 2) {
    Level1Say(STR_TOO_FEW, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  if (!ScriptSeekTag(ListNext, u"endif", u"if", nullptr, Script, TRUE, TRUE, FALSE)) {
    return ScriptNoMatching(Script, u"EndIf", u"If", SHELL_DEVICE_ERROR);
  }
  ShellLibInit();

  // "/i" and "/s" count only where they lead.
  UINTN Index = 1;
  for (; Index <= 2 && Index < If.Argc; ++Index) {
    if (SameWord(If.Argv[Index], u"/i")) {
      If.CaseInsensitive = TRUE;
    } else if (SameWord(If.Argv[Index], u"/s")) {
      If.ForceString = TRUE;
    } else {
      break;
    }
  }

  BOOLEAN Passing = FALSE;
  COND_JOIN Join = COND_NONE;
  // After "or" with a TRUE chain or "and" with a FALSE one, the next condition cannot change the result.
  BOOLEAN SkipNext = FALSE;
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (; Index < If.Argc && Status == SHELL_SUCCESS; ++Index) {
    if (SameWord(If.Argv[Index], u"then")) {
      if (Index + 1 != If.Argc) {
        Level1Say(STR_THEN_NOT_LAST, u"if");
        Status = SHELL_INVALID_PARAMETER;
      } else if (EFI_ERROR(IfMoveToEndOfBlock(Passing))) {
        Level1Say(STR_SYNTAX_AFTER_WORD, u"if", If.Argv[Index]);
        Status = SHELL_INVALID_PARAMETER;
      }
      continue;
    }
    const COND_JOIN Preceding = Join;
    UINTN Last = 0;
    if (!IfFindNextOperator(If, Index, &Last, &Join)) {
      return ScriptNoMatching(Script, u"Then", u"If", SHELL_INVALID_PARAMETER);
    }
    if (SkipNext) {
      SkipNext = FALSE;
      if (Last < Index) {
        Level1Say(STR_SYNTAX_ANALYZING, If.Argv[Index]);
        Status = SHELL_INVALID_PARAMETER;
      }
    } else if (EFI_ERROR(IfEvaluateCondition(If, &Passing, Index, Last, Preceding))) {
      Status = SHELL_INVALID_PARAMETER;
    }
    SkipNext = (Join == COND_OR && Passing) || (Join == COND_AND && !Passing);
    Index = Last;
    if (Join == COND_OR || Join == COND_AND) ++Index;
  }
  return Status;
}

SHELL_STATUS EFIAPI CmdElse(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  CmdRegLocateCollation();
  if (ShellLibParameters->Argc > 1) {
    Level1Say(STR_TOO_MANY, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_SCRIPT_RUN* Script = CmdRegGetCurrentScript();
  if (!Script) {
    Level1Say(STR_NOT_IN_SCRIPT, u"Else");
    return SHELL_UNSUPPORTED;
  }
  if (!ScriptSeekTag(ListPrev, u"if", u"endif", nullptr, Script, FALSE, TRUE, FALSE) ||
      !ScriptSeekTag(ListPrev, u"if", u"else", nullptr, Script, FALSE, TRUE, FALSE)) {
    return ScriptNoMatching(Script, u"If", u"Else", SHELL_DEVICE_ERROR);
  }
  if (!ScriptSeekTag(ListNext, u"endif", u"if", nullptr, Script, FALSE, FALSE, FALSE)) {
    return ScriptNoMatching(Script, u"EndIf", u"Else", SHELL_DEVICE_ERROR);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI CmdEndif(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  CmdRegLocateCollation();
  if (ShellLibParameters->Argc >= 2) {
    Level1Say(STR_TOO_MANY, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_SCRIPT_RUN* Script = CmdRegGetCurrentScript();
  if (!Script) {
    Level1Say(STR_NOT_IN_SCRIPT, u"Endif");
    return SHELL_UNSUPPORTED;
  }
  if (!ScriptSeekTag(ListPrev, u"if", u"endif", nullptr, Script, FALSE, TRUE, FALSE)) {
    return ScriptNoMatching(Script, u"If", u"EndIf", SHELL_DEVICE_ERROR);
  }
  return SHELL_SUCCESS;
}
