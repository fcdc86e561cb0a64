// The decoding rules of the token database, shared by both phases.
#include "pcd/format/pcd_database.h"

namespace {
// Decodes the token database, a single block whose tables are reached by offsets from its base. A
// read starts with the token's word, resolves it for the current SKU into a word that holds only
// kind and offset, and turns that into an address. Pointer tokens also have their maximum and
// current sizes in a separate table. No state is kept here: the caller passes the block and the
// SKU in each call, and a missing table or an offset outside the block ends in a null, zero or
// "none" result.
constexpr UINTN ASCII_STRING_MAX = 1000000;

// Index counts 16-bit entries, not tokens; PcdDbSizeTableIndex gives a token's first entry.
UINT16 SizeEntry(const PCD_DATABASE& Db, UINTN Index) {
  const auto* Header = PcdDbHeader(Db);
  const auto* Entry = Header ? PcdDbAt<UINT16>(Db, Header->SizeTableOffset + 2 * Index) : nullptr;
  return Entry ? *Entry : 0;
}

// Position of Sku in a SKU-id list, or -1.
INTN SkuPosition(const UINT8* List, UINT8 Sku) {
  // The first byte of a list is its count and the ids follow: in the list 3, 0, 2, 5 the SKU 5 has
  // position 2.
  for (UINTN Index = 0; Index < List[0]; ++Index) {
    if (List[1 + Index] == Sku) return INTN(Index);
  }
  return -1;
}

// The SKU-id list of a SKU-enabled token word, or NULL.
const UINT8* TokenSkuList(const PCD_DATABASE& Db, UINT32 Word) {
  const auto* Head = PcdDbAt<PCD_SKU_HEAD>(Db, PcdWordOffset(Word));
  return Head ? PcdDbSkuIdList(Db, Head->SkuListOffset) : nullptr;
}

// A result equal to Maximum means no NUL was found within the limit; the callers test for exactly
// that.
UINTN AsciiLength(const CHAR8* Text, UINTN Maximum) {
  UINTN Length = 0;
  while (Length < Maximum && Text[Length] != 0) ++Length;
  return Length;
}

bool RangesOverlap(const void* First, UINTN FirstSize, const void* Second, UINTN SecondSize) {
  const auto A = reinterpret_cast<UINTN>(First);
  const auto B = reinterpret_cast<UINTN>(Second);
  // The ranges are half-open, so neighbours do not overlap: 16 bytes at 0x100 and a range at 0x110
  // are apart.
  return A < B + SecondSize && B < A + FirstSize;
}

// A NUL-terminated ASCII string at a string-table offset, or NULL when it does not end inside the block.
const CHAR8* StringAt(const PCD_DATABASE& Db, UINTN Offset, UINTN* Bytes) {
  const auto* Header = PcdDbHeader(Db);
  if (!Header) return nullptr;
  const UINTN Start = UINTN(Header->StringTableOffset) + Offset;
  const auto* Text = PcdDbAt<const CHAR8>(Db, Start);
  if (!Text) return nullptr;
  // Start is known to lie inside the block by now, so the subtraction cannot wrap.
  const UINTN Length = AsciiLength(Text, Db.Size - Start);
  if (Length == Db.Size - Start) return nullptr;
  *Bytes = Length + 1;
  return Text;
}
}  // namespace

const PCD_DATABASE_HEADER* PcdDbHeader(const PCD_DATABASE& Db) { return PcdDbAt<PCD_DATABASE_HEADER>(Db, 0); }

UINTN PcdDbTokenCount(const PCD_DATABASE& Db) {
  const auto* Header = PcdDbHeader(Db);
  return Header ? Header->LocalTokenCount : 0;
}

UINTN PcdDbExTokenCount(const PCD_DATABASE& Db) {
  const auto* Header = PcdDbHeader(Db);
  return Header ? Header->ExTokenCount : 0;
}

// Plain tokens hold the first numbers and extended ones the rest, so this count is also the
// highest plain number. Counts that leave no plain token give 0.
UINTN PcdDbPlainCount(const PCD_DATABASE& Db) {
  const UINTN Count = PcdDbTokenCount(Db);
  const UINTN Ex = PcdDbExTokenCount(Db);
  return Ex < Count ? Count - Ex : 0;
}

PCD_LOCAL_TOKEN PcdDbTokenWord(const PCD_DATABASE& Db, UINTN LocalIndex) {
  const auto* Header = PcdDbHeader(Db);
  if (!Header || LocalIndex >= Header->LocalTokenCount) return PCD_WORD_NONE;
  const auto* Word = PcdDbAt<UINT32>(Db, Header->LocalTokenTableOffset + 4 * LocalIndex);
  return Word ? *Word : PCD_WORD_NONE;
}

const UINT8* PcdDbSkuIdList(const PCD_DATABASE& Db, UINTN Offset) {
  const auto* Count = PcdDbAt<UINT8>(Db, Offset);
  // The count byte has to be checked before it is read, and only then can the whole list be
  // checked.
  if (!Count || !PcdDbAt<UINT8>(Db, Offset, 1 + UINTN(*Count))) return nullptr;
  return Count;
}

// Turns a SKU-enabled word into an ordinary one that points at the value for one SKU. For the list
// 3, 0, 2, 5 and SKU 5 the position is 2; with values at 0x200, 4-byte data lies at 0x208 and an
// HII head at 0x228.
UINT32 PcdDbSkuResolve(const PCD_DATABASE& Db, UINT32 Word, UINTN DatumSize, UINT8 CurrentSku) {
  const auto* Head = PcdDbAt<PCD_SKU_HEAD>(Db, PcdWordOffset(Word));
  const UINT8* List = Head ? PcdDbSkuIdList(Db, Head->SkuListOffset) : nullptr;
  if (!List) return PCD_WORD_NONE;
  INTN Position = SkuPosition(List, CurrentSku);
  // A SKU without its own value uses that of the default SKU 0.
  if (Position < 0) Position = SkuPosition(List, 0);
  // A list holding neither the current SKU nor the default one leaves the token without storage.
  if (Position < 0) return PCD_WORD_NONE;
  const UINTN Values = Head->ValuesOffset;
  const UINTN I = UINTN(Position);
  switch (PcdWordKind(Word)) {
    case PCD_KIND_DATA: return UINT32(Values + I * DatumSize) & PCD_OFFSET_MASK;
    // The kind goes back into the top bits, because PcdDbValueAddress and PcdDbHiiHead read it
    // from there. The factors are the bytes each SKU's entry takes: 4 for an offset, 20 for an HII
    // head.
    case PCD_KIND_STRING: return (UINT32(Values + 4 * I) & PCD_OFFSET_MASK) | 0x10000000;
    case PCD_KIND_VPD: return (UINT32(Values + 4 * I) & PCD_OFFSET_MASK) | 0x40000000;
    case PCD_KIND_HII: return (UINT32(Values + 20 * I) & PCD_OFFSET_MASK) | 0x80000000;
    case PCD_KIND_HII_STRING: return (UINT32(Values + 20 * I) & PCD_OFFSET_MASK) | 0x90000000;
    default: return 0;
  }
}

UINT32 PcdDbLocalToken(const PCD_DATABASE& Db, UINTN LocalIndex, UINT8 CurrentSku) {
  const UINT32 Word = PcdDbTokenWord(Db, LocalIndex);
  if (Word == PCD_WORD_NONE || (Word & PCD_SKU_ENABLED) == 0) return Word;
  UINTN Size = PcdWordDatumSize(Word);
  // A datum size of 0 marks a pointer token. Its values for the SKUs lie one maximum size apart,
  // and that maximum is the token's first size entry.
  if (Size == 0) Size = SizeEntry(Db, PcdDbSizeTableIndex(Db, LocalIndex));
  return PcdDbSkuResolve(Db, Word & ~PCD_SKU_ENABLED, Size, CurrentSku);
}

// The size table has no index of its own, so the entries of all earlier pointer tokens are added
// up. After a 4-byte token, a plain pointer token and one with 3 SKUs, the index is 0 + 2 + 4 = 6.
// The cost grows with the token's position.
UINTN PcdDbSizeTableIndex(const PCD_DATABASE& Db, UINTN LocalIndex) {
  UINTN Index = 0;
  for (UINTN Token = 0; Token < LocalIndex; ++Token) {
    const UINT32 Word = PcdDbTokenWord(Db, Token);
    if (Word == PCD_WORD_NONE || PcdWordDatumSize(Word) != 0) continue;
    if ((Word & PCD_VPD_BIT) || !(Word & PCD_SKU_ENABLED)) {
      // One entry for the maximum and one for the current size.
      Index += 2;
    } else {
      const UINT8* List = TokenSkuList(Db, Word);
      // One entry for the maximum and then a current size for each SKU in the list.
      Index += 1 + (List ? List[0] : 0);
    }
  }
  return Index;
}

namespace {
// The size-table entry that holds a pointer token's current size.
UINTN CurrentSizeEntry(const PCD_DATABASE& Db, UINTN LocalIndex, UINT32 Word, UINT8 CurrentSku) {
  const UINTN Index = PcdDbSizeTableIndex(Db, LocalIndex);
  if (!(Word & PCD_SKU_ENABLED)) return Index + 1;
  const UINT8* List = TokenSkuList(Db, Word);
  const INTN Position = List ? SkuPosition(List, CurrentSku) : -1;
  // A SKU that is not in the list shares the first SKU's entry.
  return Index + 1 + (Position < 0 ? 0 : UINTN(Position));
}
}  // namespace

UINTN PcdDbGetPtrSize(const PCD_DATABASE& Db, UINTN LocalIndex, UINT8 CurrentSku, BOOLEAN Maximum) {
  const UINT32 Word = PcdDbTokenWord(Db, LocalIndex);
  if (Word == PCD_WORD_NONE) return 0;
  const UINTN Index = PcdDbSizeTableIndex(Db, LocalIndex);
  // A VPD token's size cannot be set, so its maximum is its size.
  if (Maximum || (Word & PCD_VPD_BIT)) return SizeEntry(Db, Index);
  return SizeEntry(Db, CurrentSizeEntry(Db, LocalIndex, Word, CurrentSku));
}

// Records a pointer token's new current size for the current SKU. A size above the maximum fails
// and returns the maximum through Size; passing ~0 is a way to ask for it.
BOOLEAN PcdDbSetPtrSize(const PCD_DATABASE& Db, UINTN LocalIndex, UINT8 CurrentSku, UINTN* Size) {
  const UINT32 Word = PcdDbTokenWord(Db, LocalIndex);
  if (Word == PCD_WORD_NONE || (Word & PCD_VPD_BIT)) return FALSE;
  const UINTN Maximum = PcdDbGetPtrSize(Db, LocalIndex, CurrentSku, TRUE);
  if (*Size > Maximum || *Size == ~UINTN(0)) {
    *Size = Maximum;
    return FALSE;
  }
  const auto* Header = PcdDbHeader(Db);
  // No header check is needed, since the token word could not have been read without one. The size
  // fits 16 bits because it is no larger than a maximum that is itself a 16-bit entry.
  auto* Entry = PcdDbAt<UINT16>(Db, Header->SizeTableOffset + 2 * CurrentSizeEntry(Db, LocalIndex, Word, CurrentSku));
  if (!Entry) return FALSE;
  *Entry = UINT16(*Size);
  return TRUE;
}

UINTN PcdDbGetSize(const PCD_DATABASE& Db, UINTN LocalIndex, UINT8 CurrentSku) {
  const UINT32 Word = PcdDbTokenWord(Db, LocalIndex);
  if (Word == PCD_WORD_NONE) return 0;
  const UINTN Size = PcdWordDatumSize(Word);
  return Size != 0 ? Size : PcdDbGetPtrSize(Db, LocalIndex, CurrentSku, FALSE);
}

const EFI_GUID* PcdDbGuidAt(const PCD_DATABASE& Db, UINTN Index) {
  const auto* Header = PcdDbHeader(Db);
  if (!Header || Index >= Header->GuidCount) return nullptr;
  return PcdDbAt<EFI_GUID>(Db, Header->GuidTableOffset + 16 * Index);
}

// The index identifies a token space in the map. A null or unknown GUID gives -1, so callers must
// test the sign before comparing.
INTN PcdDbGuidIndex(const PCD_DATABASE& Db, const EFI_GUID* Guid) {
  const auto* Header = PcdDbHeader(Db);
  if (!Header || !Guid) return -1;
  for (UINTN Index = 0; Index < Header->GuidCount; ++Index) {
    const EFI_GUID* Entry = PcdDbGuidAt(Db, Index);
    if (!Entry) return -1;
    if (__builtin_memcmp(Entry, Guid, sizeof(EFI_GUID)) == 0) return INTN(Index);
  }
  return -1;
}

const PCD_EX_MAP_ENTRY* PcdDbExMap(const PCD_DATABASE& Db) {
  const auto* Header = PcdDbHeader(Db);
  if (!Header || Header->ExTokenCount == 0) return nullptr;
  // The check covers all entries at once, so callers may index the map up to the extended count
  // without further checks.
  return PcdDbAt<PCD_EX_MAP_ENTRY>(Db, Header->ExMapOffset, Header->ExTokenCount);
}

// Token numbers start at 1, which leaves 0 free to mean "not found".
UINTN PcdDbExTokenToLocal(const PCD_DATABASE& Db, const EFI_GUID* Guid, UINTN ExTokenNumber) {
  const INTN GuidIndex = PcdDbGuidIndex(Db, Guid);
  const PCD_EX_MAP_ENTRY* Map = PcdDbExMap(Db);
  if (GuidIndex < 0 || !Map) return 0;
  for (UINTN Index = 0; Index < PcdDbExTokenCount(Db); ++Index) {
    if (Map[Index].ExTokenNumber == ExTokenNumber && Map[Index].GuidIndex == GuidIndex) return Map[Index].TokenNumber;
  }
  return 0;
}

// Wants the raw token word, as the boolean flag and the datum size are read from it.
EFI_PCD_TYPE PcdLateTokenType(UINT32 Word) {
  switch (PcdWordDatumSize(Word)) {
    case 1: return (Word & PCD_BOOLEAN_FLAG) ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
    case 2: return EFI_PCD_TYPE_16;
    case 4: return EFI_PCD_TYPE_32;
    case 8: return EFI_PCD_TYPE_64;
    case 0: return EFI_PCD_TYPE_PTR;
    default: return EFI_PCD_TYPE_8;
  }
}

// Builds "Space.Name", or just "Space", in memory from Allocate, which must return it zeroed
// because the text is appended to it. The caller receives that memory; a database without names
// gives nullptr.
CHAR8* PcdDbTokenName(const PCD_DATABASE& Db, UINTN LocalIndex, BOOLEAN OnlyTokenSpace, PCD_ALLOCATE Allocate) {
  const auto* Header = PcdDbHeader(Db);
  if (!Header || Header->NameTableOffset == 0 || LocalIndex >= Header->LocalTokenCount) return nullptr;
  const auto* Entry = PcdDbAt<PCD_NAME_ENTRY>(Db, Header->NameTableOffset + 8 * LocalIndex);
  if (!Entry) return nullptr;
  UINTN SpaceBytes = 0;
  UINTN NameBytes = 0;
  const CHAR8* Space = StringAt(Db, Entry->SpaceNameOffset, &SpaceBytes);
  const CHAR8* Name = StringAt(Db, Entry->NameOffset, &NameBytes);
  if (!Space || !Name) return nullptr;
  // Both byte counts include a NUL, and one of them pays for the '.': "Space" and "Name" take 6 +
  // 5 = 11 bytes, exactly "Space.Name" and its NUL.
  const UINTN Total = OnlyTokenSpace ? SpaceBytes : SpaceBytes + NameBytes;
  auto* Result = static_cast<CHAR8*>(Allocate(Total));
  if (!Result) return nullptr;
  AsciiStrCatSafe(Result, Total, Space);
  if (OnlyTokenSpace) return Result;
  // Overwrites the NUL of the first part; the zeroed byte behind it ends the string for the next
  // append.
  Result[SpaceBytes - 1] = '.';
  AsciiStrCatSafe(Result, Total, Name);
  return Result;
}

// FirstToken is the number the caller's database gives its first token; subtracting it turns a map
// number into a local index.
EFI_STATUS PcdDbGetInfoEx(const PCD_DATABASE& Db, const EFI_GUID* Guid, UINTN ExTokenNumber, UINTN FirstToken,
                          UINT8 CurrentSku, EFI_PCD_INFO* Info, PCD_ALLOCATE Allocate) {
  const INTN GuidIndex = PcdDbGuidIndex(Db, Guid);
  const PCD_EX_MAP_ENTRY* Map = PcdDbExMap(Db);
  if (GuidIndex < 0 || !Map) return EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < PcdDbExTokenCount(Db); ++Index) {
    if (Map[Index].GuidIndex != GuidIndex) continue;
    // A smaller number belongs to no token of this database, and the subtraction below would wrap.
    if (Map[Index].TokenNumber < FirstToken) continue;
    const UINTN Local = Map[Index].TokenNumber - FirstToken;
    // Extended number 0 asks about the token space itself, so its first matching entry is enough
    // to supply the name.
    if (ExTokenNumber == 0) {
      Info->PcdType = EFI_PCD_TYPE_8;
      Info->PcdSize = 0;
      Info->PcdName = PcdDbTokenName(Db, Local, TRUE, Allocate);
      return EFI_SUCCESS;
    }
    if (Map[Index].ExTokenNumber == ExTokenNumber) {
      Info->PcdSize = PcdDbGetSize(Db, Local, CurrentSku);
      Info->PcdType = PcdLateTokenType(PcdDbTokenWord(Db, Local));
      Info->PcdName = PcdDbTokenName(Db, Local, FALSE, Allocate);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

void PcdDbSetSku(const PCD_DATABASE& Db, UINTN SkuId) {
  auto* Header = PcdDbAt<PCD_DATABASE_HEADER>(Db, 0);
  if (!Header) return;
  const UINT8* Table = PcdDbSkuIdList(Db, Header->SkuIdTableOffset);
  // The range test must come before the cast: 0x105 would otherwise be taken for SKU 5. An id that
  // is not in the table selects the default SKU 0.
  const bool Listed = Table && SkuId <= 0xFF && SkuPosition(Table, UINT8(SkuId)) >= 0;
  Header->SystemSkuId = Listed ? UINT8(SkuId) : 0;
}

// Expects a resolved word, with no SKU flag left in it. A Size of 0 checks a single byte, which
// proves the start but not the extent. HII words give nullptr, as their defaults are found through
// PcdDbHiiDefault.
void* PcdDbValueAddress(const PCD_DATABASE& Db, UINT32 Resolved, UINTN Size) {
  const UINTN Offset = PcdWordOffset(Resolved);
  const UINTN Bytes = Size == 0 ? 1 : Size;
  switch (Resolved >> PCD_KIND_SHIFT) {
    case PCD_KIND_DATA: return PcdDbAt<UINT8>(Db, Offset, Bytes);
    case PCD_KIND_STRING: {
      const auto* Header = PcdDbHeader(Db);
      const auto* StringOffset = PcdDbAt<UINT32>(Db, Offset);
      if (!Header || !StringOffset) return nullptr;
      // Two steps: the word leads to an offset, and that offset counts from the string table.
      return PcdDbAt<UINT8>(Db, UINTN(Header->StringTableOffset) + *StringOffset, Bytes);
    }
    case PCD_KIND_VPD: {
      const auto* VpdOffset = PcdDbAt<UINT32>(Db, Offset);
      // VPD data lies outside the block at a fixed base, so neither the block's bounds nor Size
      // apply to it.
      return VpdOffset ? reinterpret_cast<void*>(PCD_VPD_BASE + *VpdOffset) : nullptr;
    }
    default: return nullptr;
  }
}

const PCD_HII_HEAD* PcdDbHiiHead(const PCD_DATABASE& Db, UINT32 Resolved) {
  const UINT32 Kind = Resolved >> PCD_KIND_SHIFT;
  if (Kind != PCD_KIND_HII && Kind != PCD_KIND_HII_STRING) return nullptr;
  return PcdDbAt<PCD_HII_HEAD>(Db, PcdWordOffset(Resolved));
}

// For a plain HII token DefaultOffset leads to the value itself; for an HII string it leads to a
// string-table offset that must be followed once more.
void* PcdDbHiiDefault(const PCD_DATABASE& Db, UINT32 Resolved, UINTN Size) {
  const PCD_HII_HEAD* Head = PcdDbHiiHead(Db, Resolved);
  if (!Head) return nullptr;
  const UINTN Bytes = Size == 0 ? 1 : Size;
  if ((Resolved >> PCD_KIND_SHIFT) == PCD_KIND_HII) return PcdDbAt<UINT8>(Db, Head->DefaultOffset, Bytes);
  const auto* Header = PcdDbHeader(Db);
  const auto* StringOffset = PcdDbAt<UINT32>(Db, Head->DefaultOffset);
  if (!StringOffset) return nullptr;
  return PcdDbAt<UINT8>(Db, UINTN(Header->StringTableOffset) + *StringOffset, Bytes);
}

const CHAR16* PcdDbHiiName(const PCD_DATABASE& Db, const PCD_HII_HEAD& Head) {
  const auto* Header = PcdDbHeader(Db);
  const UINTN Start = UINTN(Header->StringTableOffset) + Head.NameOffset;
  // The name is returned only if its NUL lies inside the block, so callers can read it to the end
  // without a limit.
  for (UINTN Offset = Start; PcdDbAt<CHAR16>(Db, Offset); Offset += 2) {
    if (*PcdDbAt<CHAR16>(Db, Offset) == 0) return reinterpret_cast<const CHAR16*>(Db.Base + Start);
  }
  return nullptr;
}

// Example with a 10-byte variable, offset 4 and a maximum of 8: a GetSize of 0 copies the 6 bytes
// there are, and the last 2 of the default stay. An explicit GetSize of 8 would need 12 bytes, so
// nothing is copied.
void PcdDbRefreshHiiDefault(const PCD_HII_HEAD& Head, void* Default, UINTN Maximum, UINTN GetSize,
                            const UINT8* Variable, UINTN VariableSize) {
  UINTN Size = GetSize == 0 ? Maximum : GetSize;
  if (GetSize == 0 && VariableSize >= Head.VariableOffset && VariableSize - Head.VariableOffset < Size) {
    Size = VariableSize - Head.VariableOffset;
  }
  if (UINTN(Head.VariableOffset) + Size <= VariableSize)
    __builtin_memcpy(Default, Variable + Head.VariableOffset, Size);
}

// Appends whole or not at all: each failing path returns before the first write. Destination must
// already hold a NUL within DestMax.
EFI_STATUS AsciiStrCatSafe(CHAR8* Destination, UINTN DestMax, const CHAR8* Source) {
  if (!Destination || !Source || DestMax == 0 || DestMax > ASCII_STRING_MAX) return EFI_INVALID_PARAMETER;
  const UINTN Used = AsciiLength(Destination, DestMax);
  if (Used == DestMax) return EFI_BAD_BUFFER_SIZE;
  const UINTN Room = DestMax - Used;
  // The scan stops at the room left, so an endless Source is not read beyond it. A length equal to
  // the room leaves no place for the NUL and is refused.
  const UINTN Length = AsciiLength(Source, Room);
  if (Length >= Room) return EFI_BUFFER_TOO_SMALL;
  if (RangesOverlap(Destination, DestMax, Source, Length + 1)) return EFI_ACCESS_DENIED;
  __builtin_memcpy(Destination + Used, Source, Length);
  Destination[Used + Length] = 0;
  return EFI_SUCCESS;
}

// Walks one token space in map order, not by number. With entries A5, B1, A2 and space A, 0 gives
// 5, 5 gives 2, and 2 gives 0 with EFI_NOT_FOUND. A number that is not in the space fails and is
// left unchanged.
EFI_STATUS PcdDbNextExToken(const PCD_DATABASE& Db, const EFI_GUID* Guid, UINTN* TokenNumber) {
  const INTN Space = PcdDbGuidIndex(Db, Guid);
  const PCD_EX_MAP_ENTRY* Map = PcdDbExMap(Db);
  if (Space < 0 || !Map) return EFI_NOT_FOUND;
  const UINTN Count = PcdDbExTokenCount(Db);
  UINTN First = 0;
  while (First < Count && Map[First].GuidIndex != Space) ++First;
  if (First == Count) return EFI_NOT_FOUND;
  if (*TokenNumber == 0) {
    *TokenNumber = Map[First].ExTokenNumber;
    return EFI_SUCCESS;
  }
  // The current entry must be of the asked space too: matched by number alone, interleaved spaces would return
  // the same token for ever.
  UINTN Current = First;
  while (Current < Count && !(Map[Current].ExTokenNumber == *TokenNumber && Map[Current].GuidIndex == Space)) {
    ++Current;
  }
  if (Current == Count) return EFI_NOT_FOUND;
  for (UINTN Next = Current + 1; Next < Count; ++Next) {
    if (Map[Next].GuidIndex == Space) {
      *TokenNumber = Map[Next].ExTokenNumber;
      return EFI_SUCCESS;
    }
  }
  *TokenNumber = 0;
  return EFI_NOT_FOUND;
}
