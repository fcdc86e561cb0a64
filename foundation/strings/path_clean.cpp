// Cleaning shell path strings in place: separators, "." and ".." items, doubled backslashes.
#include "foundation/memory/memory.h"
#include "foundation/strings/strings.h"

namespace {
bool IsSeparator(CHAR16 Char) { return Char == u'\\'; }

// The root of a path: a leading backslash, or a map name ending in ':' with the backslash after it. A path
// without a backslash after its map name ("fs0:a") is relative to that device's directory.
UINTN RootLength(const CHAR16* Path, bool& Rooted) {
  Rooted = IsSeparator(Path[0]);
  if (Rooted) return 1;
  UINTN Index = 0;
  while (Path[Index] && !IsSeparator(Path[Index]) && Path[Index] != u':') ++Index;
  if (Index == 0 || Path[Index] != u':') return 0;
  Rooted = IsSeparator(Path[Index + 1]);
  return Index + 1 + (Rooted ? 1 : 0);
}

bool IsDots(const CHAR16* Item, UINTN Length, UINTN Dots) {
  if (Length != Dots) return false;
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (Item[Index] != u'.') return false;
  }
  return true;
}
}  // namespace

BOOLEAN StrPathCutLastItem(CHAR16* Path) {
  if (!Path) return FALSE;
  CHAR16* Cut = nullptr;
  for (CHAR16* Here = Path; *Here; ++Here) {
    if (IsSeparator(*Here) && Here[1] != 0) Cut = Here + 1;
  }
  if (!Cut) return FALSE;
  *Cut = 0;
  return TRUE;
}

// Items are resolved from left to right and written back behind the root; the text only shrinks, so the write
// position never passes the read position.
CHAR16* StrPathClean(CHAR16* Path) {
  if (!Path) return nullptr;
  for (CHAR16* Here = Path; *Here; ++Here) {
    if (*Here == u'/') *Here = u'\\';
  }
  const UINTN Length = StrLength(Path);
  bool Rooted;
  const UINTN Root = RootLength(Path, Rooted);
  const bool EndsWithSeparator = Length > Root && IsSeparator(Path[Length - 1]);

  UINTN Write = Root;  // Path[Root .. Write) holds the kept items joined by single backslashes.
  UINTN Kept = 0;
  UINTN KeptUps = 0;  // leading ".." items of a relative path, which nothing removes
  bool EndsInDots = false;
  for (UINTN Read = Root; Path[Read];) {
    const UINTN Start = Read;
    while (Path[Read] && !IsSeparator(Path[Read])) ++Read;
    const UINTN ItemLength = Read - Start;
    if (Path[Read]) ++Read;
    EndsInDots = false;
    if (ItemLength == 0) continue;
    if (IsDots(Path + Start, ItemLength, 1)) {
      EndsInDots = true;
      continue;
    }
    if (IsDots(Path + Start, ItemLength, 2)) {
      if (Kept > KeptUps) {
        while (Write > Root && !IsSeparator(Path[Write - 1])) --Write;
        if (Write > Root) --Write;
        --Kept;
        EndsInDots = true;
        continue;
      }
      if (Rooted) {
        EndsInDots = true;
        continue;
      }
      ++KeptUps;
    }
    if (Kept) Path[Write++] = u'\\';
    MemCopy(Path + Write, Path + Start, ItemLength * sizeof(CHAR16));
    Write += ItemLength;
    ++Kept;
  }

  if (Kept == 0 && Root == 0 && Length != 0) {
    Path[Write++] = u'.';  // a relative path that resolves to where it started
  } else if (Kept && (EndsWithSeparator || EndsInDots)) {
    Path[Write++] = u'\\';
  }
  Path[Write] = 0;
  return Path;
}
