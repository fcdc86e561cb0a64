// Component-name tables.
#include "libraries/net/name_table.h"

#include "foundation/defer.h"
#include "foundation/memory/pool.h"

namespace {

constexpr UINTN ISO_639_LENGTH = 3;

// The ";"-separated tags of a list, runs of ";" skipped and empty tags left out.
struct TAG_WALK {
  const CHAR8* Next;
  const CHAR8* Tag = nullptr;
  UINTN Length = 0;

  bool Advance() {
    while (*Next == ';') Next++;
    if (*Next == 0) return false;
    Tag = Next;
    while (*Next != 0 && *Next != ';') Next++;
    Length = UINTN(Next - Tag);
    return true;
  }
};

bool BeginsWith(const CHAR8* Text, const CHAR8* Tag, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] != Tag[Index]) return false;
  }
  return true;
}

// Lookups want the language itself in the list; additions accept a tag that begins it.
bool LanguageSupported(const CHAR8* Language, const CHAR8* Supported, bool Iso639, bool Exact) {
  if (Iso639) {
    // Three-letter groups; a shorter tail is no group.
    for (const CHAR8* Group = Supported; Group[0] != 0 && Group[1] != 0 && Group[2] != 0; Group += ISO_639_LENGTH) {
      if (LangIso639Match(Language, Group)) return true;
    }
    return false;
  }
  for (TAG_WALK Tags{Supported}; Tags.Advance();) {
    if (BeginsWith(Language, Tags.Tag, Tags.Length) && (!Exact || Language[Tags.Length] == 0)) return true;
  }
  return false;
}

// The first entry with a tag that begins Language.
const NAME_TABLE_ENTRY* EntryFor(const NAME_TABLE_ENTRY* Table, const CHAR8* Language) {
  for (const NAME_TABLE_ENTRY* Entry = Table; Entry != nullptr && Entry->Language != nullptr; Entry++) {
    for (TAG_WALK Tags{Entry->Language}; Tags.Advance();) {
      if (BeginsWith(Language, Tags.Tag, Tags.Length)) return Entry;
    }
  }
  return nullptr;
}

template <typename CHAR>
UINTN ByteSize(const CHAR* Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) Length++;
  return (Length + 1) * sizeof(CHAR);
}

}  // namespace

BOOLEAN LangIso639Match(const CHAR8* Language1, const CHAR8* Language2) {
  for (UINTN Index = 0; Index < ISO_639_LENGTH; Index++) {
    if (Language1[Index] != Language2[Index]) return FALSE;
    if (Language1[Index] == 0) break;
  }
  return TRUE;
}

EFI_STATUS UefiNameTableLookup(const CHAR8* Language, const CHAR8* SupportedLanguages, const NAME_TABLE_ENTRY* Table,
                               CHAR16** Name, BOOLEAN Iso639Language) {
  if (Language == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
  if (SupportedLanguages == nullptr || Table == nullptr) return EFI_UNSUPPORTED;
  if (!LanguageSupported(Language, SupportedLanguages, Iso639Language, true)) return EFI_UNSUPPORTED;
  const NAME_TABLE_ENTRY* Entry = EntryFor(Table, Language);
  if (Entry == nullptr) return EFI_UNSUPPORTED;
  *Name = Entry->Name;
  return EFI_SUCCESS;
}

EFI_STATUS UefiNameTableAdd(const CHAR8* Language, const CHAR8* SupportedLanguages, NAME_TABLE_ENTRY** Table,
                            const CHAR16* Name, BOOLEAN Iso639Language) {
  if (Language == nullptr || Name == nullptr || Table == nullptr || Name[0] == 0) return EFI_INVALID_PARAMETER;
  if (SupportedLanguages == nullptr) return EFI_UNSUPPORTED;
  if (!LanguageSupported(Language, SupportedLanguages, Iso639Language, false)) return EFI_UNSUPPORTED;
  if (EntryFor(*Table, Language) != nullptr) return EFI_ALREADY_STARTED;

  UINTN Count = 0;
  while (*Table != nullptr && (*Table)[Count].Language != nullptr) Count++;
  PoolPtr<NAME_TABLE_ENTRY> Grown(static_cast<NAME_TABLE_ENTRY*>(PoolAlloc((Count + 2) * sizeof(NAME_TABLE_ENTRY))));
  PoolPtr<CHAR8> LanguageCopy(static_cast<CHAR8*>(PoolAllocCopy(ByteSize(Language), Language)));
  PoolPtr<CHAR16> NameCopy(static_cast<CHAR16*>(PoolAllocCopy(ByteSize(Name), Name)));
  if (!Grown || !LanguageCopy || !NameCopy) return EFI_OUT_OF_RESOURCES;

  for (UINTN Index = 0; Index < Count; Index++) Grown[Index] = (*Table)[Index];
  Grown[Count] = {LanguageCopy.Release(), NameCopy.Release()};
  Grown[Count + 1] = {nullptr, nullptr};
  // The old array goes; its strings now belong to the new one.
  if (*Table != nullptr) PoolFree(*Table);
  *Table = Grown.Release();
  return EFI_SUCCESS;
}

EFI_STATUS UefiNameTableFree(NAME_TABLE_ENTRY* Table) {
  if (Table == nullptr) return EFI_SUCCESS;
  for (NAME_TABLE_ENTRY* Entry = Table; Entry->Language != nullptr; Entry++) {
    PoolFree(Entry->Language);
    PoolFree(Entry->Name);
  }
  PoolFree(Table);
  return EFI_SUCCESS;
}
