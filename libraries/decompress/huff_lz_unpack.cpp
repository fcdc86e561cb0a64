// The UEFI decompression algorithm. Bytes read past the end of the compressed data count as zero; a stream is
// bad when a code-length table is inconsistent or a match reaches before the start of the output.
#include "libraries/decompress/huff_lz_unpack.h"

namespace {
constexpr UINT32 BIT_BUFFER_BITS = 32;
constexpr UINT32 WINDOW_BITS = 13;
constexpr UINT32 MAX_MATCH = 256;
constexpr UINT32 THRESHOLD = 3;
constexpr UINT32 CODE_BITS = 16;
constexpr UINT32 CHAR_COUNT = 0xFF + MAX_MATCH + 2 - THRESHOLD;  // literals and match lengths: 510
constexpr UINT32 CHAR_COUNT_BITS = 9;
constexpr UINT32 POSITION_COUNT = WINDOW_BITS + 1;  // 14
constexpr UINT32 POSITION_COUNT_BITS = 4;
constexpr UINT32 EXTRA_COUNT = CODE_BITS + 3;  // 19
constexpr UINT32 EXTRA_COUNT_BITS = 5;
constexpr UINT32 PT_COUNT = EXTRA_COUNT > POSITION_COUNT ? EXTRA_COUNT : POSITION_COUNT;
constexpr UINT32 CHAR_TABLE_BITS = 12;
constexpr UINT32 PT_TABLE_BITS = 8;

struct UEFI_DECOMPRESS_SCRATCH {
  const UINT8* Source;
  UINT8* Destination;
  UINT32 InPosition;
  UINT32 OutPosition;
  UINT32 BitBuffer;
  UINT32 SubBitBuffer;
  UINT32 BitCount;
  UINT32 CompressedSize;
  UINT32 OriginalSize;
  UINT16 BlockSize;
  BOOLEAN Bad;
  UINT16 Left[2 * CHAR_COUNT - 1];
  UINT16 Right[2 * CHAR_COUNT - 1];
  UINT8 CharLength[CHAR_COUNT];
  UINT8 PtLength[PT_COUNT];
  UINT16 CharTable[1 << CHAR_TABLE_BITS];
  UINT16 PtTable[1 << PT_TABLE_BITS];
};
static_assert(sizeof(UEFI_DECOMPRESS_SCRATCH) <= HUFF_LZ_SCRATCH_SIZE);

void FillBuffer(UEFI_DECOMPRESS_SCRATCH& D, UINT32 Bits) {
  D.BitBuffer = Bits < BIT_BUFFER_BITS ? D.BitBuffer << Bits : 0;
  while (Bits > D.BitCount) {
    Bits -= D.BitCount;
    if (Bits < BIT_BUFFER_BITS) D.BitBuffer |= D.SubBitBuffer << Bits;
    if (D.CompressedSize > 0) {
      --D.CompressedSize;
      D.SubBitBuffer = D.Source[D.InPosition++];
    } else {
      D.SubBitBuffer = 0;
    }
    D.BitCount = 8;
  }
  D.BitCount -= Bits;
  D.BitBuffer |= D.SubBitBuffer >> D.BitCount;
}

UINT32 GetBits(UEFI_DECOMPRESS_SCRATCH& D, UINT32 Bits) {
  const UINT32 Value = D.BitBuffer >> (BIT_BUFFER_BITS - Bits);
  FillBuffer(D, Bits);
  return Value;
}

// Builds a lookup table of TableBits index bits for canonical codes of the given lengths; longer codes continue
// in a tree. FALSE when the lengths do not form a complete code.
bool MakeTable(UEFI_DECOMPRESS_SCRATCH& D, UINT32 Count, const UINT8* Lengths, UINT32 TableBits, UINT16* Table) {
  UINT16 LengthCount[17] = {};
  UINT16 Weight[17];
  UINT16 Start[18];
  for (UINT32 Index = 0; Index < Count; ++Index) {
    if (Lengths[Index] > 16) return false;
    ++LengthCount[Lengths[Index]];
  }
  Start[1] = 0;
  for (UINT32 Length = 1; Length <= 16; ++Length) {
    Start[Length + 1] = UINT16(Start[Length] + (LengthCount[Length] << (16 - Length)));
  }
  if (Start[17] != 0) return false;  // the codes must fill exactly 2^16 (which wraps to 0)

  const UINT32 JuBits = 16 - TableBits;
  for (UINT32 Length = 1; Length <= TableBits; ++Length) {
    Start[Length] >>= JuBits;
    Weight[Length] = UINT16(1U << (TableBits - Length));
  }
  for (UINT32 Length = TableBits + 1; Length <= 16; ++Length) Weight[Length] = UINT16(1U << (16 - Length));

  UINT32 Index = Start[TableBits + 1] >> JuBits;
  if (Index != 0) {
    const UINT32 End = 1U << TableBits;
    while (Index != End) Table[Index++] = 0;
  }

  UINT32 Available = Count;
  const UINT32 Mask = 1U << (15 - TableBits);
  for (UINT32 Char = 0; Char < Count; ++Char) {
    const UINT32 Length = Lengths[Char];
    if (Length == 0) continue;
    const UINT32 NextCode = Start[Length] + Weight[Length];
    if (Length <= TableBits) {
      if (NextCode > (1U << TableBits)) return false;
      for (UINT32 Slot = Start[Length]; Slot < NextCode; ++Slot) Table[Slot] = UINT16(Char);
    } else {
      UINT32 Code = Start[Length];
      UINT16* Pointer = &Table[Code >> JuBits];
      for (UINT32 Depth = Length - TableBits; Depth != 0; --Depth) {
        if (*Pointer == 0) {
          if (Available >= 2 * CHAR_COUNT - 1) return false;
          D.Right[Available] = D.Left[Available] = 0;
          *Pointer = UINT16(Available++);
        }
        if (*Pointer >= 2 * CHAR_COUNT - 1) return false;
        Pointer = (Code & Mask) ? &D.Right[*Pointer] : &D.Left[*Pointer];
        Code <<= 1;
      }
      *Pointer = UINT16(Char);
    }
    Start[Length] = UINT16(NextCode);
  }
  return true;
}

// Reads the code lengths of the extra set (Special = 3) or of the position set (no special entry).
bool ReadPtLengths(UEFI_DECOMPRESS_SCRATCH& D, UINT32 Count, UINT32 CountBits, INT32 Special) {
  const UINT32 Number = GetBits(D, CountBits);
  if (Number == 0) {
    const UINT32 Char = GetBits(D, CountBits);
    for (auto& Slot : D.PtTable) Slot = UINT16(Char);
    for (UINT32 Index = 0; Index < Count; ++Index) D.PtLength[Index] = 0;
    return Char < Count;
  }
  if (Number > Count) return false;
  UINT32 Index = 0;
  while (Index < Number) {
    UINT32 Char = D.BitBuffer >> (BIT_BUFFER_BITS - 3);
    if (Char == 7) {
      UINT32 Mask = 1U << (BIT_BUFFER_BITS - 1 - 3);
      while (Mask & D.BitBuffer) {
        Mask >>= 1;
        ++Char;
      }
      if (Char > 16) return false;
    }
    FillBuffer(D, Char < 7 ? 3 : Char - 3);
    D.PtLength[Index++] = UINT8(Char);
    if (INT32(Index) == Special) {
      UINT32 Zeros = GetBits(D, 2);
      while (Zeros-- > 0 && Index < Count) D.PtLength[Index++] = 0;
    }
  }
  while (Index < Count) D.PtLength[Index++] = 0;
  return MakeTable(D, Count, D.PtLength, PT_TABLE_BITS, D.PtTable);
}

UINT32 DecodeWithTree(UEFI_DECOMPRESS_SCRATCH& D, UINT32 Index, UINT32 Limit, UINT32 TableBits) {
  UINT32 Mask = 1U << (BIT_BUFFER_BITS - 1 - TableBits);
  while (Index >= Limit) {
    if (Index >= 2 * CHAR_COUNT - 1) {
      D.Bad = TRUE;
      return 0;
    }
    Index = (D.BitBuffer & Mask) ? D.Right[Index] : D.Left[Index];
    Mask >>= 1;
    if (Mask == 0 && Index >= Limit) {
      D.Bad = TRUE;
      return 0;
    }
  }
  return Index;
}

bool ReadCharLengths(UEFI_DECOMPRESS_SCRATCH& D) {
  const UINT32 Number = GetBits(D, CHAR_COUNT_BITS);
  if (Number == 0) {
    const UINT32 Char = GetBits(D, CHAR_COUNT_BITS);
    for (auto& Length : D.CharLength) Length = 0;
    for (auto& Slot : D.CharTable) Slot = UINT16(Char);
    return Char < CHAR_COUNT;
  }
  if (Number > CHAR_COUNT) return false;
  UINT32 Index = 0;
  while (Index < Number) {
    UINT32 Char =
        DecodeWithTree(D, D.PtTable[D.BitBuffer >> (BIT_BUFFER_BITS - PT_TABLE_BITS)], EXTRA_COUNT, PT_TABLE_BITS);
    if (D.Bad) return false;
    FillBuffer(D, D.PtLength[Char]);
    if (Char <= 2) {
      UINT32 Zeros = Char == 0 ? 1 : Char == 1 ? GetBits(D, 4) + 3 : GetBits(D, CHAR_COUNT_BITS) + 20;
      while (Zeros-- > 0 && Index < CHAR_COUNT) D.CharLength[Index++] = 0;
    } else {
      D.CharLength[Index++] = UINT8(Char - 2);
    }
  }
  while (Index < CHAR_COUNT) D.CharLength[Index++] = 0;
  return MakeTable(D, CHAR_COUNT, D.CharLength, CHAR_TABLE_BITS, D.CharTable);
}

bool ReadBlockHeader(UEFI_DECOMPRESS_SCRATCH& D) {
  D.BlockSize = UINT16(GetBits(D, 16));
  return ReadPtLengths(D, EXTRA_COUNT, EXTRA_COUNT_BITS, 3) && ReadCharLengths(D) &&
         ReadPtLengths(D, POSITION_COUNT, POSITION_COUNT_BITS, -1);
}

UINT32 DecodeChar(UEFI_DECOMPRESS_SCRATCH& D) {
  if (D.BlockSize == 0 && !ReadBlockHeader(D)) {
    D.Bad = TRUE;
    return 0;
  }
  --D.BlockSize;
  const UINT32 Char =
      DecodeWithTree(D, D.CharTable[D.BitBuffer >> (BIT_BUFFER_BITS - CHAR_TABLE_BITS)], CHAR_COUNT, CHAR_TABLE_BITS);
  if (D.Bad) return 0;
  FillBuffer(D, D.CharLength[Char]);
  return Char;
}

UINT32 DecodePosition(UEFI_DECOMPRESS_SCRATCH& D) {
  UINT32 Value =
      DecodeWithTree(D, D.PtTable[D.BitBuffer >> (BIT_BUFFER_BITS - PT_TABLE_BITS)], POSITION_COUNT, PT_TABLE_BITS);
  if (D.Bad) return 0;
  FillBuffer(D, D.PtLength[Value]);
  if (Value > 1) Value = (1U << (Value - 1)) + GetBits(D, Value - 1);
  return Value;
}
}  // namespace

EFI_STATUS HuffLzUnpackQuerySizes(const void* Source, UINT32 SourceSize, UINT32* DestinationSize, UINT32* ScratchSize) {
  if (SourceSize < 8) return EFI_INVALID_PARAMETER;
  UINT32 Sizes[2];
  __builtin_memcpy(Sizes, Source, sizeof(Sizes));
  if (UINT64(Sizes[0]) + 8 > SourceSize) return EFI_INVALID_PARAMETER;
  *DestinationSize = Sizes[1];
  *ScratchSize = HUFF_LZ_SCRATCH_SIZE;
  return EFI_SUCCESS;
}

EFI_STATUS HuffLzUnpack(const void* Source, void* Destination, void* Scratch) {
  auto& D = *static_cast<UEFI_DECOMPRESS_SCRATCH*>(Scratch);
  __builtin_memset(Scratch, 0, HUFF_LZ_SCRATCH_SIZE);
  UINT32 Sizes[2];
  __builtin_memcpy(Sizes, Source, sizeof(Sizes));
  D.CompressedSize = Sizes[0];
  D.OriginalSize = Sizes[1];
  if (D.OriginalSize == 0) return EFI_SUCCESS;
  D.Source = static_cast<const UINT8*>(Source) + 8;
  D.Destination = static_cast<UINT8*>(Destination);
  FillBuffer(D, BIT_BUFFER_BITS);

  while (D.OutPosition < D.OriginalSize) {
    const UINT32 Char = DecodeChar(D);
    if (D.Bad) return EFI_INVALID_PARAMETER;
    if (Char < 256) {
      D.Destination[D.OutPosition++] = UINT8(Char);
      continue;
    }
    UINT32 Length = Char - (0x100 - THRESHOLD);
    const UINT32 Distance = DecodePosition(D) + 1;
    if (D.Bad || Distance > D.OutPosition) return EFI_INVALID_PARAMETER;
    UINT32 From = D.OutPosition - Distance;
    while (Length-- > 0 && D.OutPosition < D.OriginalSize) D.Destination[D.OutPosition++] = D.Destination[From++];
  }
  return EFI_SUCCESS;
}
