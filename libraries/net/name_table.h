// Component-name string tables and their language matching. Languages are ISO 639-2 codes (three letters, lists
// are plain concatenations such as "engfra") or RFC 4646 tags (lists separated by ";"), chosen per call.
#pragma once

#include "uefi/base.h"

// A table is an array ended by an entry whose Language is NULL; the array and every string in it are pool memory
// that the table owns.
struct NAME_TABLE_ENTRY {
  CHAR8* Language;  // ";"-separated tags, e.g. "eng;en"
  CHAR16* Name;
};

// TRUE when the first three characters agree (a shorter text agrees only up to its end).
BOOLEAN LangIso639Match(const CHAR8* Language1, const CHAR8* Language2);

// The name of the first entry with a tag that begins Language. EFI_INVALID_PARAMETER for a NULL Language or Name;
// EFI_UNSUPPORTED for a NULL list or table, a Language not in SupportedLanguages, or no matching entry.
EFI_STATUS UefiNameTableLookup(const CHAR8* Language, const CHAR8* SupportedLanguages, const NAME_TABLE_ENTRY* Table,
                               CHAR16** Name, BOOLEAN Iso639Language);
// Adds copies of Language and Name. EFI_INVALID_PARAMETER for a NULL Language, Name or Table and an empty Name;
// EFI_UNSUPPORTED for a NULL list or a Language it lacks; EFI_ALREADY_STARTED when an entry covers Language
// already; EFI_OUT_OF_RESOURCES. The table stays as it was on every failure.
EFI_STATUS UefiNameTableAdd(const CHAR8* Language, const CHAR8* SupportedLanguages, NAME_TABLE_ENTRY** Table,
                            const CHAR16* Name, BOOLEAN Iso639Language);
// Frees the strings and the table; NULL is accepted.
EFI_STATUS UefiNameTableFree(NAME_TABLE_ENTRY* Table);
