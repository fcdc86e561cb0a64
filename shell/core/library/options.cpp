// The command-line option parser: a command's table of options turns its argument vector into a package of
// flags, option values and numbered positional arguments.
#include "foundation/collections/sort.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "shell/core/library/shell_lib.h"

// Turns argument words into a heap-allocated linked list, the package, which the getters then
// search. ShellLibParseArgs tests each word against the option table first, then offers it to the
// option still collecting values, then takes it as positional, and fails on what is left. Elements
// go in at the head, so a search meets the latest word first. The package owns its strings: what
// the getters return lives until ShellLibFreePackage.
const SHELL_OPTION_SPEC SHELL_EMPTY_OPTIONS[] = {{nullptr, SHELL_OPTION_END}};
const SHELL_OPTION_SPEC SHELL_SFO_OPTIONS[] = {{u"-sfo", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};

namespace {

// The comparer has the form of a sort callback and takes pointers to the elements, hence the
// addresses of the two string pointers.
BOOLEAN SameNoCase(const CHAR16* First, const CHAR16* Second) { return SortCompareStrNoCase(&First, &Second) == 0; }

// Word begins with Prefix, case ignored.
BOOLEAN BeginsWithNoCase(const CHAR16* Word, const CHAR16* Prefix) {
  for (; *Prefix; ++Word, ++Prefix) {
    // A word shorter than the prefix fails at its terminator, before the walk can pass its end; an
    // empty prefix matches every word.
    if (*Word == 0 || StrCharUpcase(*Word) != StrCharUpcase(*Prefix)) return FALSE;
  }
  return TRUE;
}

// How many values an option of this kind collects before it is complete; ~0 for the rest of the line.
UINTN ValuesWanted(SHELL_OPTION_KIND Kind) {
  switch (Kind) {
    case SHELL_OPTION_VALUE:
    case SHELL_OPTION_TIME_VALUE: return 1;
    case SHELL_OPTION_DOUBLE_VALUE: return 2;
    // ShellLibParseArgs tests for this value and never counts it down, so the option ends only at
    // the next table match or the end of the words.
    case SHELL_OPTION_REST_OF_LINE: return ~UINTN(0);
    default: return 0;
  }
}

SHELL_PARSED_ARG* NewElement(CHAR16* Name, SHELL_OPTION_KIND Kind, CHAR16* Value, UINT64 Position) {
  auto* Element = static_cast<SHELL_PARSED_ARG*>(PoolAllocZeroed(sizeof(SHELL_PARSED_ARG)));
  // Name and Value belong to the element only on success; on null the caller still owns them and
  // frees them.
  if (!Element) return nullptr;
  Element->Name = Name;
  Element->Kind = Kind;
  Element->Value = Value;
  Element->Position = Position;
  return Element;
}

void FreeElement(SHELL_PARSED_ARG* Element) {
  // A flag has no Value and a positional argument has no Name, so one of these pointers is often
  // null.
  PoolFree(Element->Name);
  PoolFree(Element->Value);
  PoolFree(Element);
}

CHAR16* CopyOf(const CHAR16* Text) { return static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text)); }

// Appends Word to the option's value, behind one blank when it already has one. Without memory the option
// keeps no value and parsing goes on.
void AddValue(SHELL_PARSED_ARG* Option, const CHAR16* Word) {
  if (!Option->Value) {
    Option->Value = CopyOf(Word);
    return;
  }
  const UINTN OldSize = StrByteSize(Option->Value);
  // The old size already holds a terminator, so only the new word and the blank are added: "ab"
  // and "cd" take 6 + 4 + 2 = 12 bytes, six characters with the terminator.
  const UINTN NewSize = OldSize + StrLength(Word) * sizeof(CHAR16) + sizeof(CHAR16);
  auto* Grown = static_cast<CHAR16*>(PoolRealloc(OldSize, NewSize, Option->Value));
  if (!Grown) {
    PoolFree(Option->Value);
    // Clearing the pointer keeps FreeElement from freeing the text twice, and a later word starts
    // a new value.
    Option->Value = nullptr;
    return;
  }
  Option->Value = Grown;
  StrAppendSafe(Grown, NewSize / sizeof(CHAR16), u" ");
  StrAppendSafe(Grown, NewSize / sizeof(CHAR16), Word);
}

const SHELL_PARSED_ARG* FindOption(const LIST_LINK* Package, const CHAR16* Key) {
  if (!Package || !Key) return nullptr;
  for (LIST_LINK* Link = ListFirst(Package); !ListIsHead(Package, Link); Link = ListNext(Package, Link)) {
    // The cast works only while Link is the first member of SHELL_PARSED_ARG.
    const auto* Element = reinterpret_cast<const SHELL_PARSED_ARG*>(Link);
    if (!Element->Name) continue;
    // A prefix element keeps the whole word as typed, so the key is compared with its beginning:
    // key "-n" finds "-n5". When an option is repeated, the last one typed is found.
    if (Element->Kind == SHELL_OPTION_PREFIX ? BeginsWithNoCase(Element->Name, Key) : SameNoCase(Element->Name, Key)) {
      return Element;
    }
  }
  return nullptr;
}

}  // namespace

// Accepts one '-', then decimal digits, or hexadecimal ones when forced or after "0x". Text
// without digits, such as "" or "-", also passes, so a caller that needs a value must test for
// that itself. With StopAtBlank only the part before the first blank counts: "12 ab" passes.
BOOLEAN ShellLibIsNumberString(const CHAR16* String, BOOLEAN ForceHex, BOOLEAN StopAtBlank, BOOLEAN TimeNumbers) {
  if (!String) return FALSE;
  const CHAR16* At = String;
  if (*At == u'-') ++At;
  while (*At == u'0') ++At;
  BOOLEAN Hex = ForceHex;
  if (*At == u'x' || *At == u'X') {
    if (At == String || At[-1] != u'0') return FALSE;
    ++At;
    Hex = TRUE;
  }
  for (; *At && !(StopAtBlank && *At == u' '); ++At) {
    // Colons are skipped wherever they stand, so "10:30" passes; the form of the time is not
    // checked.
    if (TimeNumbers && *At == u':') continue;
    if (!(Hex ? ShellLibIsHexDigit(*At) : ShellLibIsDecimalDigit(*At))) return FALSE;
  }
  return TRUE;
}

BOOLEAN ShellLibIsOptionLike(const CHAR16* Word, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers) {
  if (!Word) return FALSE;
  if (Word[0] != u'/' && Word[0] != u'-' && Word[0] != u'+') return FALSE;
  // With AlwaysAllowNumbers "-5" and "+5" count as plain words, while "/5" stays an option.
  if (Word[0] != u'/' && AlwaysAllowNumbers && ShellLibIsNumberString(Word + 1, FALSE, FALSE, TimeNumbers)) {
    return FALSE;
  }
  return TRUE;
}

BOOLEAN ShellLibMatchOption(const CHAR16* Word, const SHELL_OPTION_SPEC* Table, SHELL_OPTION_KIND* Kind) {
  if (!Word) return FALSE;
  // These two are known to every command, even with a null Table, and unlike table rows they must
  // match in case.
  if (StrCompare(Word, u"-?") == 0 || StrCompare(Word, u"-b") == 0) {
    if (Kind) *Kind = SHELL_OPTION_FLAG;
    return TRUE;
  }
  // The first matching row wins, so a prefix row hides later rows that begin with the same text. A
  // row with a null name ends the table.
  for (const SHELL_OPTION_SPEC* Row = Table; Row && Row->Name; ++Row) {
    const BOOLEAN Match =
        Row->Kind == SHELL_OPTION_PREFIX ? BeginsWithNoCase(Word, Row->Name) : SameNoCase(Word, Row->Name);
    if (Match) {
      if (Kind) *Kind = Row->Kind;
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS ShellLibParseArgs(const SHELL_OPTION_SPEC* Table, LIST_LINK** Package, CHAR16** Problem,
                             BOOLEAN AutoPageBreak, CHAR16* const* Argv, UINTN Argc, BOOLEAN AlwaysAllowNumbers) {
  if (!Package) return EFI_INVALID_PARAMETER;
  *Package = nullptr;
  // No words is a success with a null package, which the getters and ShellLibFreePackage accept.
  if (Argc == 0) return EFI_SUCCESS;
  if (!Argv) return EFI_INVALID_PARAMETER;
  auto* Head = static_cast<LIST_LINK*>(PoolAlloc(sizeof(LIST_LINK)));
  if (!Head) return EFI_OUT_OF_RESOURCES;
  ListInit(Head);

  // The option still collecting values is held outside the list until it is complete, so Fail has
  // to free it apart from the package.
  SHELL_PARSED_ARG* Pending = nullptr;
  UINTN Wanted = 0;
  UINT64 NextPosition = 0;
  auto Fail = [&](EFI_STATUS Status) {
    if (Pending) FreeElement(Pending);
    ShellLibFreePackage(Head);
    return Status;
  };
  auto LinkPending = [&] {
    if (Pending) ListInsertHead(Head, &Pending->Link);
    Pending = nullptr;
  };

  for (UINTN Index = 0; Index < Argc; ++Index) {
    const CHAR16* Word = Argv[Index];
    if (!Word) continue;
    SHELL_OPTION_KIND Kind;
    if (ShellLibMatchOption(Word, Table, &Kind)) {
      // A new option closes the pending one even when it has fewer values than wanted, so a
      // missing value is not reported here.
      LinkPending();
      CHAR16* Name = CopyOf(Word);
      SHELL_PARSED_ARG* Element = Name ? NewElement(Name, Kind, nullptr, SHELL_NOT_POSITIONAL) : nullptr;
      if (!Element) {
        PoolFree(Name);
        return Fail(EFI_OUT_OF_RESOURCES);
      }
      Wanted = ValuesWanted(Kind);
      if (Wanted) {
        Pending = Element;
      } else {
        ListInsertHead(Head, &Element->Link);
      }
    } else if (Pending && !ShellLibIsOptionLike(Word, AlwaysAllowNumbers, Pending->Kind == SHELL_OPTION_TIME_VALUE)) {
      AddValue(Pending, Word);
      // An option of two values goes from 2 to 1 to 0 and is linked at the second word; the words
      // after it are positional again.
      if (Wanted != ~UINTN(0) && --Wanted == 0) LinkPending();
    } else if (!ShellLibIsOptionLike(Word, AlwaysAllowNumbers, FALSE)) {
      // The '^' lets a positional argument begin like an option: "^-x" is stored as "-x". Option
      // values keep their '^'.
      const BOOLEAN Escaped = Word[0] == u'^' && (Word[1] == u'-' || Word[1] == u'/' || Word[1] == u'+');
      CHAR16* Value = CopyOf(Escaped ? Word + 1 : Word);
      SHELL_PARSED_ARG* Element = Value ? NewElement(nullptr, SHELL_OPTION_POSITIONAL, Value, NextPosition) : nullptr;
      if (!Element) {
        PoolFree(Value);
        return Fail(EFI_OUT_OF_RESOURCES);
      }
      // Positions count positional words only: for "copy -r a" with -r as a flag, "copy" is 0 and
      // "a" is 1.
      ++NextPosition;
      ListInsertHead(Head, &Element->Link);
    } else {
      // The one place where Problem is written; the copy is the caller's to free, and it is null
      // when memory ran out.
      if (Problem) *Problem = CopyOf(Word);
      return Fail(EFI_VOLUME_CORRUPTED);
    }
  }
  // An option at the end of the line may still wait for values and would otherwise be lost.
  LinkPending();

  *Package = Head;
  if (AutoPageBreak && ShellLibGetFlag(Head, u"-b")) ShellLibSetPageBreak(TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS ShellLibParseCommandLine(const SHELL_OPTION_SPEC* Table, LIST_LINK** Package, CHAR16** Problem,
                                    BOOLEAN AutoPageBreak, BOOLEAN AlwaysAllowNumbers) {
  // The parameters pointer is null until the library has bound to the shell, and then Package is
  // left unwritten.
  if (!ShellLibParameters) return EFI_UNSUPPORTED;
  return ShellLibParseArgs(Table, Package, Problem, AutoPageBreak, ShellLibParameters->Argv, ShellLibParameters->Argc,
                           AlwaysAllowNumbers);
}

void ShellLibFreePackage(LIST_LINK* Package) {
  if (!Package) return;
  while (!ListIsEmpty(Package)) {
    LIST_LINK* Link = ListFirst(Package);
    // The link lies inside the element, so it must leave the list before FreeElement releases that
    // memory.
    ListRemove(Link);
    FreeElement(reinterpret_cast<SHELL_PARSED_ARG*>(Link));
  }
  PoolFree(Package);
}

BOOLEAN ShellLibGetFlag(const LIST_LINK* Package, const CHAR16* Key) { return FindOption(Package, Key) != nullptr; }

const CHAR16* ShellLibGetValue(const LIST_LINK* Package, const CHAR16* Key) {
  const SHELL_PARSED_ARG* Element = FindOption(Package, Key);
  if (!Element) return nullptr;
  // Returns what follows the key, so "-n5" asked for with "-n" gives "5". This points into Name
  // and must not be freed by the caller.
  if (Element->Kind == SHELL_OPTION_PREFIX) return Element->Name + StrLength(Key);
  // Null here may also mean a flag or an option without its value; ShellLibGetFlag tells whether
  // the option was present.
  return Element->Value;
}

const CHAR16* ShellLibGetPositional(const LIST_LINK* Package, UINT64 Position) {
  if (!Package) return nullptr;
  for (LIST_LINK* Link = ListFirst(Package); !ListIsHead(Package, Link); Link = ListNext(Package, Link)) {
    const auto* Element = reinterpret_cast<const SHELL_PARSED_ARG*>(Link);
    // The stored position decides, not the place in the list, which runs backwards.
    if (!Element->Name && Element->Position == Position) return Element->Value;
  }
  return nullptr;
}

UINTN ShellLibGetPositionalCount(const LIST_LINK* Package) {
  if (!Package) return 0;
  UINTN Count = 0;
  for (LIST_LINK* Link = ListFirst(Package); !ListIsHead(Package, Link); Link = ListNext(Package, Link)) {
    // A count of n means that positions 0 to n - 1 exist, the first word included.
    if (!reinterpret_cast<const SHELL_PARSED_ARG*>(Link)->Name) ++Count;
  }
  return Count;
}
