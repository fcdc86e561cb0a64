// Language matching over supported-language lists.
#include "foundation/hii/language.h"

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"

namespace {
constexpr UINTN ISO639_LENGTH = 3;

CHAR8* CopyEntry(const CHAR8* Entry, UINTN Length) {
  auto* Copy = static_cast<CHAR8*>(PoolAllocZeroed(Length + 1));
  if (Copy) MemCopy(Copy, Entry, Length);
  return Copy;
}

// The supported entry whose first Length characters are the candidate's, or NULL.
const CHAR8* FindEntry(const CHAR8* Supported, bool Iso639, const CHAR8* Candidate, UINTN Length, UINTN& EntryLength) {
  if (Iso639) {
    for (const CHAR8* Entry = Supported; Entry[0] && Entry[1] && Entry[2]; Entry += ISO639_LENGTH) {
      if (AsciiStrCompareN(Entry, Candidate, Length) == 0) {
        EntryLength = ISO639_LENGTH;
        return Entry;
      }
    }
    return nullptr;
  }
  for (const CHAR8* Entry = Supported; *Entry;) {
    if (*Entry == ';') {
      ++Entry;
      continue;
    }
    UINTN Size = 0;
    while (Entry[Size] && Entry[Size] != ';') ++Size;
    if (Size >= Length && AsciiStrCompareN(Entry, Candidate, Length) == 0) {
      EntryLength = Size;
      return Entry;
    }
    Entry += Size;
  }
  return nullptr;
}
}  // namespace

CHAR8* LangPickBestV(const CHAR8* SupportedLanguages, BOOLEAN Iso639, VA_LIST Candidates) {
  for (;;) {
    const auto* Candidate = VA_ARG(Candidates, const CHAR8*);
    if (!Candidate) return nullptr;
    UINTN Length = 0;
    if (Iso639) {
      Length = AsciiStrLength(Candidate);
      if (Length > ISO639_LENGTH) Length = ISO639_LENGTH;
    } else {
      while (Candidate[Length] && Candidate[Length] != ';') ++Length;
    }
    while (Length != 0) {
      UINTN EntryLength = 0;
      if (const CHAR8* Entry = FindEntry(SupportedLanguages, Iso639, Candidate, Length, EntryLength)) {
        return CopyEntry(Entry, EntryLength);
      }
      if (Iso639) break;
      while (Length && Candidate[Length - 1] != '-') --Length;
      if (Length) --Length;  // drop the '-' itself
    }
  }
}

CHAR8* EFIAPI LangPickBest(const CHAR8* SupportedLanguages, UINTN Iso639, ...) {
  VA_LIST Candidates;
  VA_START(Candidates, Iso639);
  CHAR8* Best = LangPickBestV(SupportedLanguages, Iso639 != 0, Candidates);
  VA_END(Candidates);
  return Best;
}
