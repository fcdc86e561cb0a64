// Names on a FAT volume: comparison without case, long names checked, short names shown and made, and times.
#include "firmware-core/storage/fat/fat.h"
#include "foundation/services/services.h"

namespace {
// Characters that a long name may not hold, besides controls.
constexpr char16_t RESERVED_LONG[] = u"\"*/:<>?\\|";
// Characters that a short name may not hold, besides those.
constexpr char16_t RESERVED_SHORT[] = u"+,;=[] .";

// The loop stops at the terminator, so a Char of 0 is never found in a set.
bool Contains(const char16_t* Set, CHAR16 Char) {
  for (; *Set; ++Set)
    if (*Set == Char) return true;
  return false;
}

// Lower-case letters pass, because FatShortNameExact has to see them to work out the case flags.
// FatShortNameAlias upcases a character before it asks.
bool ShortCharOk(CHAR16 Char) {
  return Char > 0x20 && Char < 0x7F && !Contains(RESERVED_LONG, Char) && !Contains(RESERVED_SHORT, Char);
}

bool IsLower(CHAR16 Char) { return Char >= u'a' && Char <= u'z'; }
bool IsUpper(CHAR16 Char) { return Char >= u'A' && Char <= u'Z'; }

UINTN Length(const CHAR16* Name) {
  UINTN Count = 0;
  while (Name[Count]) ++Count;
  return Count;
}

// The position of the last '.', or Count when there is none (a leading dot starts no extension).
UINTN LastDot(const CHAR16* Name, UINTN Count) {
  // Index 0 is not tested: "name.txt" gives 4, while ".profile" gives 8, its whole length.
  for (UINTN Index = Count; Index-- > 1;)
    if (Name[Index] == u'.') return Index;
  return Count;
}
}  // namespace

CHAR16 FatUpcase(CHAR16 Char) {
  if (IsLower(Char)) return CHAR16(Char - 0x20);
  // Latin-1 letters, without the multiplication and division signs and y with diaeresis.
  if (Char >= 0xE0 && Char <= 0xFE && Char != 0xF7) return CHAR16(Char - 0x20);
  return Char;
}

bool FatNamesEqual(const CHAR16* First, const CHAR16* Second) {
  for (; *First && *Second; ++First, ++Second)
    if (FatUpcase(*First) != FatUpcase(*Second)) return false;
  // The loop ends as soon as either name does, so this tells "ab" from "abc": the two are equal
  // only if both stand at their terminator.
  return *First == *Second;
}

// Name needs room for FAT_MAX_NAME characters and the terminator, and may be partly written when
// the answer is false. The length is checked before trailing dots and spaces are cut, so a name
// that is too long only by those is refused.
bool FatNameNormalise(const CHAR16* Given, CHAR16* Name) {
  UINTN Count = 0;
  for (; Given[Count]; ++Count) {
    if (Count == FAT_MAX_NAME) return false;
    if (Given[Count] < 0x20 || Contains(RESERVED_LONG, Given[Count])) return false;
    Name[Count] = Given[Count];
  }
  while (Count > 0 && (Name[Count - 1] == u'.' || Name[Count - 1] == u' ')) --Count;
  Name[Count] = 0;
  // A name of dots and spaces alone, such as "..", has shrunk to nothing by now.
  return Count > 0;
}

// Text needs 13 characters: 8 for the base, the dot, 3 for the extension and the terminator.
// "README  TXT" with only the base flag set gives "readme.TXT".
void FatShortNameText(const FAT_DIRECTORY_ENTRY* Entry, CHAR16* Text) {
  UINTN Out = 0;
  const auto Put = [&](UINTN From, UINTN Count, bool Lower) {
    UINTN End = From + Count;
    while (End > From && Entry->Name[End - 1] == ' ') --End;
    for (UINTN Index = From; Index < End; ++Index) {
      CHAR16 Char = Entry->Name[Index];
      // 0xE5 in the first byte would mark the entry as free, so a name that really starts with it
      // is stored with 0x05.
      if (Index == 0 && Char == 0x05) Char = 0xE5;
      if (Lower && IsUpper(Char)) Char = CHAR16(Char + 0x20);
      Text[Out++] = Char;
    }
    return End > From;
  };
  Put(0, 8, Entry->CaseFlags & FAT_CASE_LOWER_BASE);
  const UINTN Dot = Out;
  // The dot goes in before it is known whether an extension follows; if that is all spaces, Out
  // returns to the dot and the terminator replaces it.
  Text[Out++] = u'.';
  if (!Put(8, 3, Entry->CaseFlags & FAT_CASE_LOWER_EXTENSION)) Out = Dot;
  Text[Out] = 0;
}

UINT8 FatShortNameChecksum(const UINT8* ShortName) {
  UINT8 Sum = 0;
  // The sum is rotated right by one bit before each byte is added, modulo 256: 0x41 turns to 0xA0,
  // and adding 0x42 gives 0xE2. Padding spaces count too, so all 11 bytes must be filled.
  for (UINTN Index = 0; Index < 11; ++Index) Sum = UINT8(((Sum & 1) << 7) + (Sum >> 1) + ShortName[Index]);
  return Sum;
}

// Succeeds only if the 8.3 fields and the two case flags can give back the very same name.
// "readme.TXT" fits, with the base flag set; "Readme.txt" does not. On false, Short and CaseFlags
// may be half filled.
bool FatShortNameExact(const CHAR16* Name, UINT8* Short, UINT8* CaseFlags) {
  const UINTN Count = Length(Name);
  const UINTN Dot = LastDot(Name, Count);
  const UINTN BaseLength = Dot;
  const UINTN ExtensionLength = Dot < Count ? Count - Dot - 1 : 0;
  if (BaseLength == 0 || BaseLength > 8 || ExtensionLength > 3 || (Dot < Count && ExtensionLength == 0)) return false;
  *CaseFlags = 0;
  for (UINTN Index = 0; Index < 11; ++Index) Short[Index] = ' ';
  const auto Fill = [&](UINTN From, UINTN Count, UINT8* Out, UINT8 LowerFlag) {
    bool Lower = false, Upper = false;
    for (UINTN Index = 0; Index < Count; ++Index) {
      const CHAR16 Char = Name[From + Index];
      if (!ShortCharOk(Char)) return false;
      Lower |= IsLower(Char);
      Upper |= IsUpper(Char);
      Out[Index] = UINT8(FatUpcase(Char));
    }
    // One flag covers a whole part, so mixed case within it cannot be recorded.
    if (Lower && Upper) return false;
    if (Lower) *CaseFlags |= LowerFlag;
    return true;
  };
  if (!Fill(0, BaseLength, Short, FAT_CASE_LOWER_BASE)) return false;
  if (!Fill(Dot + 1, ExtensionLength, Short + 8, FAT_CASE_LOWER_EXTENSION)) return false;
  return Short[0] != FAT_ENTRY_FREE;
}

// Makes a numbered alias: "Long name.html" with Number 1 becomes base "LONGNA~1" and extension
// "HTM". Nothing here checks whether the alias is taken; the caller picks Number.
void FatShortNameAlias(const CHAR16* Name, UINT32 Number, UINT8* Short) {
  const UINTN Count = Length(Name);
  const UINTN Dot = LastDot(Name, Count);
  for (UINTN Index = 0; Index < 11; ++Index) Short[Index] = ' ';
  const auto Take = [&](UINTN From, UINTN To, UINT8* Out, UINTN Room) {
    UINTN Made = 0;
    for (UINTN Index = From; Index < To && Made < Room; ++Index) {
      const CHAR16 Char = Name[Index];
      if (Char == u' ' || Char == u'.') continue;
      Out[Made++] = ShortCharOk(FatUpcase(Char)) ? UINT8(FatUpcase(Char)) : UINT8('_');
    }
    return Made;
  };
  UINT8 Base[8];
  UINTN BaseLength = Take(0, Dot, Base, 8);
  if (BaseLength == 0) Base[BaseLength++] = '_';
  if (Dot < Count) Take(Dot + 1, Count, Short + 8, 3);

  CHAR8 Tail[8];
  UINTN TailLength = 0;
  // Digits come out lowest first and the tilde last, so 12 is held as "21~" and copied backwards
  // below. Seven digits and the tilde fill Tail, so Number must stay below 10,000,000.
  for (UINT32 Left = Number; Left > 0; Left /= 10) Tail[TailLength++] = CHAR8('0' + Left % 10);
  Tail[TailLength++] = '~';
  // The base gives way to the tail: with "~12" at most five of its characters stay.
  if (BaseLength > 8 - TailLength) BaseLength = 8 - TailLength;
  for (UINTN Index = 0; Index < BaseLength; ++Index) Short[Index] = Base[Index];
  for (UINTN Index = 0; Index < TailLength; ++Index) Short[BaseLength + Index] = UINT8(Tail[TailLength - 1 - Index]);
  if (Short[0] == FAT_ENTRY_FREE) Short[0] = 0x05;
}

void FatTimeNow(UINT16* Date, UINT16* Time, UINT8* Tenths) {
  EFI_TIME Now{};
  if (!LibRuntimeServices || !LibRuntimeServices->GetTime || EFI_ERROR(LibRuntimeServices->GetTime(&Now, nullptr)) ||
      !FatTimeFromEfi(&Now, Date, Time)) {
    *Date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
    *Time = 0;
    // The clock may have filled these before its date was refused; cleared, they agree with the
    // substitute time.
    Now.Second = 0;
    Now.Nanosecond = 0;
  }
  // Time counts in steps of two seconds, so the odd second goes here as 100, plus hundredths: 5.37
  // s gives 137.
  if (Tenths) *Tenths = UINT8((Now.Second % 2) * 100 + Now.Nanosecond / 10000000);
}

void FatTimeToEfi(UINT16 Date, UINT16 Time, UINT8 Tenths, EFI_TIME* Efi) {
  *Efi = {};
  // No date recorded (the root, or a field that a tool left empty): no time at all.
  if (Date == 0) return;
  Efi->Year = UINT16(1980 + (Date >> 9));
  Efi->Month = UINT8((Date >> 5) & 0x0F);
  Efi->Day = UINT8(Date & 0x1F);
  Efi->Hour = UINT8(Time >> 11);
  Efi->Minute = UINT8((Time >> 5) & 0x3F);
  // Tenths runs from 0 to 199; a larger value is ignored. A seconds field of 2 with Tenths 137
  // gives 5 s and 370,000,000 ns.
  Efi->Second = UINT8((Time & 0x1F) * 2 + (Tenths < 200 ? Tenths / 100 : 0));
  Efi->Nanosecond = Tenths < 200 ? UINT32(Tenths % 100) * 10000000 : 0;
  Efi->TimeZone = EFI_UNSPECIFIED_TIMEZONE;
}

bool FatTimeFromEfi(const EFI_TIME* Efi, UINT16* Date, UINT16* Time) {
  // The year has seven bits, hence 1980 + 127 = 2107 as the last. On false, Date and Time are left
  // untouched, which is why FatTimeNow sets both itself.
  if (Efi->Year < 1980 || Efi->Year > 2107 || Efi->Month < 1 || Efi->Month > 12 || Efi->Day < 1 || Efi->Day > 31 ||
      Efi->Hour > 23 || Efi->Minute > 59 || Efi->Second > 59)
    return false;
  *Date = UINT16(((Efi->Year - 1980) << 9) | (Efi->Month << 5) | Efi->Day);
  *Time = UINT16((Efi->Hour << 11) | (Efi->Minute << 5) | (Efi->Second / 2));
  return true;
}
