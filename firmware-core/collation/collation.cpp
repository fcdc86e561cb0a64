// Collation over Basic Latin and Latin-1: case folds within those blocks; FAT names use their ASCII part.
#include "firmware-core/collation/collation.h"

#include "foundation/status.h"

namespace {
constexpr CHAR8 FAT_SUBSTITUTE = '_';
// Characters that a FAT short name cannot hold, besides controls and those above 0x7E.
constexpr char FAT_FORBIDDEN[] = "\"*+,/:;<=>?[\\]|";

CHAR16 ToUpper(CHAR16 Char) {
  if (Char >= u'a' && Char <= u'z') return CHAR16(Char - 0x20);
  if (Char >= 0xE0 && Char <= 0xFE && Char != 0xF7) return CHAR16(Char - 0x20);
  if (Char == 0xFF) return 0x178;
  return Char;
}

CHAR16 ToLower(CHAR16 Char) {
  if (Char >= u'A' && Char <= u'Z') return CHAR16(Char + 0x20);
  if (Char >= 0xC0 && Char <= 0xDE && Char != 0xD7) return CHAR16(Char + 0x20);
  if (Char == 0x178) return 0xFF;
  return Char;
}

INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* Str1, CHAR16* Str2) {
  for (;; Str1++, Str2++) {
    const CHAR16 A = ToUpper(*Str1), B = ToUpper(*Str2);
    if (A != B || A == 0) return INTN(A) - INTN(B);
  }
}

// Matches one character against the pattern element at Pattern ('?', a set, or a plain character). Sets
// *Next past the element; returns false for a character outside it or for a set without its ']'.
bool ElementMatches(const CHAR16* Pattern, CHAR16 Char, const CHAR16** Next) {
  const CHAR16 Upper = ToUpper(Char);
  if (*Pattern == u'?') {
    *Next = Pattern + 1;
    return true;
  }
  if (*Pattern != u'[') {
    *Next = Pattern + 1;
    return ToUpper(*Pattern) == Upper;
  }
  bool Matched = false;
  const CHAR16* Cursor = Pattern + 1;
  for (; *Cursor && *Cursor != u']'; Cursor++) {
    CHAR16 Low = ToUpper(*Cursor), High = Low;
    if (Cursor[1] == u'-' && Cursor[2] && Cursor[2] != u']') {
      High = ToUpper(Cursor[2]);
      Cursor += 2;
    }
    if (Upper >= Low && Upper <= High) Matched = true;
  }
  if (*Cursor != u']') return false;
  *Next = Cursor + 1;
  return Matched;
}

// '*' takes any run of characters; the last star met is widened one character at a time on a mismatch,
// which is enough: an earlier star never needs to take more once a later one has matched.
BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* String, CHAR16* Pattern) {
  const CHAR16* Text = String;
  const CHAR16* At = Pattern;
  const CHAR16* StarPattern = nullptr;
  const CHAR16* StarText = nullptr;
  while (*Text) {
    if (*At == u'*') {
      StarPattern = ++At;
      StarText = Text;
      continue;
    }
    const CHAR16* Next;
    if (*At && ElementMatches(At, *Text, &Next)) {
      At = Next;
      Text++;
      continue;
    }
    if (!StarPattern) return FALSE;
    At = StarPattern;
    Text = ++StarText;
  }
  while (*At == u'*') At++;
  return *At == 0;
}

void EFIAPI StrLwr(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* Str) {
  for (; *Str; Str++) *Str = ToLower(*Str);
}

void EFIAPI StrUpr(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* Str) {
  for (; *Str; Str++) *Str = ToUpper(*Str);
}

// FatSize bytes, or up to the first NUL; String receives a NUL after them.
void EFIAPI FatToStr(EFI_UNICODE_COLLATION_PROTOCOL*, UINTN FatSize, CHAR8* Fat, CHAR16* String) {
  UINTN Index = 0;
  for (; Index < FatSize && Fat[Index]; Index++) String[Index] = CHAR16(UINT8(Fat[Index]));
  String[Index] = 0;
}

bool FatAllows(CHAR16 Char) {
  if (Char < 0x20 || Char > 0x7E) return false;
  for (const char* Forbidden = FAT_FORBIDDEN; *Forbidden; Forbidden++) {
    if (Char == CHAR16(*Forbidden)) return false;
  }
  return true;
}

// Upper-cases into Fat, dropping dots and spaces (a short name's parts hold neither) and putting '_' for what a
// short name cannot hold. TRUE when the result is not the whole name exactly: something was dropped,
// substituted or did not fit.
BOOLEAN EFIAPI StrToFat(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* String, UINTN FatSize, CHAR8* Fat) {
  bool Lossy = false;
  UINTN Written = 0;
  for (; *String; String++) {
    if (*String == u'.' || *String == u' ') {
      Lossy = true;
      continue;
    }
    if (Written == FatSize) return TRUE;
    const CHAR16 Upper = ToUpper(*String);
    if (FatAllows(Upper)) {
      Fat[Written++] = CHAR8(Upper);
    } else {
      Fat[Written++] = FAT_SUBSTITUTE;
      Lossy = true;
    }
  }
  return Lossy;
}

CHAR8 ENGLISH_3[] = "eng";
CHAR8 ENGLISH_RFC[] = "en";
}  // namespace

EFI_UNICODE_COLLATION_PROTOCOL CollationEnglish = {StriColl, MetaiMatch, StrLwr, StrUpr, FatToStr, StrToFat, ENGLISH_3};
EFI_UNICODE_COLLATION_PROTOCOL CollationEnglish2 = {StriColl, MetaiMatch, StrLwr,     StrUpr,
                                                    FatToStr, StrToFat,   ENGLISH_RFC};

EFI_STATUS CollationInstall(EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* Boot = SystemTable->BootServices;
  EFI_HANDLE Handle = nullptr;
  TRY(Boot->InstallProtocolInterface(&Handle, &EFI_UNICODE_COLLATION_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                     &CollationEnglish));
  return Boot->InstallProtocolInterface(&Handle, &EFI_UNICODE_COLLATION_PROTOCOL2_GUID, EFI_NATIVE_INTERFACE,
                                        &CollationEnglish2);
}
