// The token database image and the decoding rules both phases apply to it: token words, SKU resolution, the
// size table, where each kind of value lives, the Ex map, and a token's type and name. Every access is
// bounded by the database block, so a damaged image yields "no token" or "no storage", never a stray read.
#pragma once

#include "pi/pcd.h"

#pragma pack(push, 1)
struct PCD_DATABASE_HEADER {
  EFI_GUID Signature;
  UINT32 BuildVersion;
  UINT32 Length;
  UINT32 UninitDataSize;
  UINT32 LocalTokenTableOffset;
  UINT32 ExMapOffset;
  UINT32 GuidTableOffset;
  UINT32 StringTableOffset;
  UINT32 SizeTableOffset;
  UINT32 SkuIdTableOffset;
  UINT32 NameTableOffset;
  UINT16 LocalTokenCount;
  UINT16 ExTokenCount;
  UINT16 GuidCount;
  UINT8 SystemSkuId;
  UINT8 Pad;
};
static_assert(sizeof(PCD_DATABASE_HEADER) == 64);
static_assert(offsetof(PCD_DATABASE_HEADER, LocalTokenCount) == 0x38);
static_assert(offsetof(PCD_DATABASE_HEADER, SystemSkuId) == 0x3E);

struct PCD_EX_MAP_ENTRY {
  UINT32 ExTokenNumber;
  UINT16 TokenNumber;
  UINT16 GuidIndex;
};
static_assert(sizeof(PCD_EX_MAP_ENTRY) == 8);

struct PCD_SKU_HEAD {
  UINT32 ValuesOffset;
  UINT32 SkuListOffset;
};
static_assert(sizeof(PCD_SKU_HEAD) == 8);

struct PCD_HII_HEAD {
  UINT32 NameOffset;
  UINT32 DefaultOffset;
  UINT16 GuidIndex;
  UINT16 VariableOffset;
  UINT32 Attributes;
  UINT16 Property;
  UINT16 Reserved;
};
static_assert(sizeof(PCD_HII_HEAD) == 20);

struct PCD_NAME_ENTRY {
  UINT32 SpaceNameOffset;
  UINT32 NameOffset;
};
static_assert(sizeof(PCD_NAME_ENTRY) == 8);
#pragma pack(pop)

inline constexpr EFI_GUID PCD_DATABASE_SIGNATURE_GUID = {
    0x3c7d193c, 0x682c, 0x4c14, {0xa6, 0x8f, 0x55, 0x2d, 0xea, 0x4f, 0x43, 0x7e}};

// Token word fields.
constexpr UINT32 PCD_KIND_SHIFT = 28;
constexpr UINT32 PCD_KIND_DATA = 0x0;
constexpr UINT32 PCD_KIND_STRING = 0x1;
constexpr UINT32 PCD_KIND_VPD = 0x4;
constexpr UINT32 PCD_KIND_HII = 0x8;
constexpr UINT32 PCD_KIND_HII_STRING = 0x9;
constexpr UINT32 PCD_KIND_NONE = 0xF;  // what the rules yield for a token that is not there
constexpr UINT32 PCD_SKU_ENABLED = 0x20000000;
constexpr UINT32 PCD_VPD_BIT = 0x40000000;
constexpr UINT32 PCD_HII_BIT = 0x80000000;
constexpr UINT32 PCD_BOOLEAN_FLAG = 0x00100000;
constexpr UINT32 PCD_OFFSET_MASK = 0x00EFFFFF;
constexpr UINT32 PCD_WORD_NONE = PCD_KIND_NONE << PCD_KIND_SHIFT;
constexpr UINT16 PCD_HII_READ_ONLY = 0x0001;
constexpr UINTN PCD_VPD_BASE = 0;
constexpr UINTN PCD_CALLBACK_SLOTS = 8;

constexpr UINT32 PcdWordKind(UINT32 Word) { return (Word >> PCD_KIND_SHIFT) & ~(PCD_SKU_ENABLED >> PCD_KIND_SHIFT); }
constexpr UINT32 PcdWordDatumSize(UINT32 Word) { return (Word >> 24) & 0xF; }
constexpr UINT32 PcdWordOffset(UINT32 Word) { return Word & PCD_OFFSET_MASK; }

// A database in memory: a writable block of Length + UninitDataSize bytes (or less, when damaged).
struct PCD_DATABASE {
  UINT8* Base;
  UINTN Size;
};

// Allocates Size zero-filled bytes in the phase's pool; NULL on failure.
using PCD_ALLOCATE = void* (*)(UINTN Size);

// The address of Count records of type T at Offset, or NULL when they do not lie wholly in the block.
template <typename T>
T* PcdDbAt(const PCD_DATABASE& Db, UINTN Offset, UINTN Count = 1) {
  if (Db.Base == nullptr || Offset > Db.Size || Count > (Db.Size - Offset) / sizeof(T)) return nullptr;
  return reinterpret_cast<T*>(Db.Base + Offset);
}

const PCD_DATABASE_HEADER* PcdDbHeader(const PCD_DATABASE& Db);
UINTN PcdDbTokenCount(const PCD_DATABASE& Db);
UINTN PcdDbExTokenCount(const PCD_DATABASE& Db);
// Plain tokens come first: local indices 0 .. PlainCount - 1.
UINTN PcdDbPlainCount(const PCD_DATABASE& Db);

// The unresolved word of a local token; PCD_WORD_NONE when the index is out of range.
using PCD_LOCAL_TOKEN = UINT32;  // kind, SKU flag, datum size, BOOLEAN flag and offset
PCD_LOCAL_TOKEN PcdDbTokenWord(const PCD_DATABASE& Db, UINTN LocalIndex);
// The word with SKU-enabled tokens resolved for CurrentSku: kind and offset only when resolved.
UINT32 PcdDbLocalToken(const PCD_DATABASE& Db, UINTN LocalIndex, UINT8 CurrentSku);
UINT32 PcdDbSkuResolve(const PCD_DATABASE& Db, UINT32 Word, UINTN DatumSize, UINT8 CurrentSku);
// The SKU-id list at Offset (a count, then the ids), or NULL.
const UINT8* PcdDbSkuIdList(const PCD_DATABASE& Db, UINTN Offset);
UINTN PcdDbSizeTableIndex(const PCD_DATABASE& Db, UINTN LocalIndex);
UINTN PcdDbGetPtrSize(const PCD_DATABASE& Db, UINTN LocalIndex, UINT8 CurrentSku, BOOLEAN Maximum);
// Refused (FALSE) for VPD tokens, and with *Size set to the maximum when it is larger.
BOOLEAN PcdDbSetPtrSize(const PCD_DATABASE& Db, UINTN LocalIndex, UINT8 CurrentSku, UINTN* Size);
UINTN PcdDbGetSize(const PCD_DATABASE& Db, UINTN LocalIndex, UINT8 CurrentSku);
// The system-wide token number of (Guid, ExTokenNumber) in this database, or 0.
UINTN PcdDbExTokenToLocal(const PCD_DATABASE& Db, const EFI_GUID* Guid, UINTN ExTokenNumber);
// Index of Guid in the GUID table, or -1.
INTN PcdDbGuidIndex(const PCD_DATABASE& Db, const EFI_GUID* Guid);
const EFI_GUID* PcdDbGuidAt(const PCD_DATABASE& Db, UINTN Index);
const PCD_EX_MAP_ENTRY* PcdDbExMap(const PCD_DATABASE& Db);
EFI_PCD_TYPE PcdLateTokenType(UINT32 Word);
// A new name "space.token" (or the space alone) from Allocate, owned by the caller; NULL without a name table.
CHAR8* PcdDbTokenName(const PCD_DATABASE& Db, UINTN LocalIndex, BOOLEAN OnlyTokenSpace, PCD_ALLOCATE Allocate);
EFI_STATUS PcdDbGetInfoEx(const PCD_DATABASE& Db, const EFI_GUID* Guid, UINTN ExTokenNumber, UINTN FirstToken,
                          UINT8 CurrentSku, EFI_PCD_INFO* Info, PCD_ALLOCATE Allocate);
void PcdDbSetSku(const PCD_DATABASE& Db, UINTN SkuId);
// The Ex number after *TokenNumber in Guid's space (the first for 0); at the end *TokenNumber = 0, EFI_NOT_FOUND.
EFI_STATUS PcdDbNextExToken(const PCD_DATABASE& Db, const EFI_GUID* Guid, UINTN* TokenNumber);

// Where a resolved word's value lives: data, string and VPD kinds; NULL for HII and unknown kinds.
void* PcdDbValueAddress(const PCD_DATABASE& Db, UINT32 Resolved, UINTN Size);
const PCD_HII_HEAD* PcdDbHiiHead(const PCD_DATABASE& Db, UINT32 Resolved);
// The default storage of an HII token, Size bytes of it in the block.
void* PcdDbHiiDefault(const PCD_DATABASE& Db, UINT32 Resolved, UINTN Size);
// The variable name of an HII head, NUL-terminated within the string table, or NULL.
const CHAR16* PcdDbHiiName(const PCD_DATABASE& Db, const PCD_HII_HEAD& Head);

// A get of an HII token: copies the variable's bytes at the head's offset over the default storage (Size bytes, or
// for a pointer get, Size = 0, the maximum lowered to what the variable holds there). A variable too short for the
// value leaves the default as it is.
void PcdDbRefreshHiiDefault(const PCD_HII_HEAD& Head, void* Default, UINTN Maximum, UINTN GetSize,
                            const UINT8* Variable, UINTN VariableSize);

// The bounded ASCII concatenation used to build names.
EFI_STATUS AsciiStrCatSafe(CHAR8* Destination, UINTN DestMax, const CHAR8* Source);
