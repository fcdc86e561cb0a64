// How a command line becomes arguments: only the blank separates, double quotes group, and '^' makes the
// character after it ordinary.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "shell/core/parameters/parameters.h"

namespace {
bool InSet(CHAR16 Char, const CHAR16* Set) {
  for (; *Set; ++Set)
    if (*Set == Char) return true;
  return false;
}

// In place: every '^' goes and the character after it stays as it is; unescaped quotes go when asked.
void ResolveEscapes(CHAR16* Text, BOOLEAN RemoveQuotes) {
  CHAR16* Out = Text;
  for (const CHAR16* In = Text; *In; ++In) {
    if (*In == u'^') {
      // A final '^' escapes nothing and is dropped; the terminator is never stepped over.
      if (!In[1]) break;
      *Out++ = *++In;
    } else if (*In == u'"' && RemoveQuotes) {
      continue;
    } else {
      *Out++ = *In;
    }
  }
  *Out = 0;
}
}  // namespace

CHAR16* ShellFindFirstUnescapedChar(CHAR16* Text, const CHAR16* Set, CHAR16 Escape) {
  CHAR16* At = Text;
  for (; *At; ++At) {
    if (Escape && *At == Escape) {
      if (!At[1]) break;
      ++At;
      continue;
    }
    if (InSet(*At, Set)) return At;
  }
  return At + StrLength(At);
}

CHAR16* ShellFindParamEnd(CHAR16* Text) {
  for (CHAR16* At = Text;;) {
    At = ShellFindFirstUnescapedChar(At, u" \"", u'^');
    if (*At != u'"') return At;
    CHAR16* Closing = ShellFindFirstUnescapedChar(At + 1, u"\"", u'^');
    if (!*Closing) return nullptr;
    At = Closing + 1;
  }
}

EFI_STATUS ShellGetNextParam(CHAR16** Walker, CHAR16** Argument, UINTN BufferSize, BOOLEAN RemoveQuotes) {
  if (!Walker || !*Walker || !Argument || !*Argument || BufferSize < sizeof(CHAR16)) return EFI_INVALID_PARAMETER;
  CHAR16* Start = *Walker;
  while (*Start == u' ') ++Start;
  if (!*Start) {
    *Walker = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  CHAR16* End = ShellFindParamEnd(Start);
  if (!End) {
    *Walker = nullptr;
    return EFI_NOT_FOUND;
  }
  UINTN Length = UINTN(End - Start);
  const UINTN Room = BufferSize / sizeof(CHAR16) - 1;
  if (Length > Room) Length = Room;
  MemCopy(*Argument, Start, Length * sizeof(CHAR16));
  (*Argument)[Length] = 0;
  *Walker = End;
  ResolveEscapes(*Argument, RemoveQuotes);
  return EFI_SUCCESS;
}

EFI_STATUS ShellSplitCommandLine(const CHAR16* Line, BOOLEAN RemoveQuotes, CHAR16*** Argv, UINTN* Argc) {
  *Argv = nullptr;
  *Argc = 0;
  if (!Line || !*Line) return EFI_SUCCESS;
  PoolPtr<CHAR16> Copy(static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Line), Line)));
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  CHAR16* Trimmed = Copy.Get();
  ShellTrimBlanks(&Trimmed);
  const UINTN Size = StrByteSize(Copy.Get());
  PoolPtr<CHAR16> Buffer(static_cast<CHAR16*>(PoolAllocZeroed(Size)));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;

  // An unclosed quote ends the count; the line is then refused, with the arguments before it stored.
  UINTN Count = 0;
  EFI_STATUS Counted = EFI_SUCCESS;
  CHAR16* Argument = Buffer.Get();
  for (CHAR16* Walker = Copy.Get(); Walker && *Walker;) {
    Counted = ShellGetNextParam(&Walker, &Argument, Size, TRUE);
    if (EFI_ERROR(Counted)) break;
    ++Count;
  }
  if (Counted == EFI_INVALID_PARAMETER) Counted = EFI_SUCCESS;  // only blanks were left
  if (Count == 0) return EFI_ERROR(Counted) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;

  auto* Vector = static_cast<CHAR16**>(PoolAllocZeroed(Count * sizeof(CHAR16*)));
  if (!Vector) return EFI_OUT_OF_RESOURCES;
  *Argv = Vector;
  CHAR16* Walker = Copy.Get();
  for (UINTN Index = 0; Index < Count; ++Index) {
    MemZero(Buffer.Get(), Size);
    if (EFI_ERROR(ShellGetNextParam(&Walker, &Argument, Size, RemoveQuotes))) return EFI_INVALID_PARAMETER;
    Vector[Index] = static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Argument), Argument));
    if (!Vector[Index]) return EFI_OUT_OF_RESOURCES;
    ++*Argc;
  }
  return EFI_ERROR(Counted) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
