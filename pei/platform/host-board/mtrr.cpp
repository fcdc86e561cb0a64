// The MTRR library. A range request is cut into fixed-MTRR bytes below 1 MiB; above, it is merged with the live
// variable ranges and covered with powers of two, additively or by subtracting an uncacheable excess, whichever
// takes fewer registers. Only registers that change are written, with caches off and MTRRs disabled meanwhile.
#include "pei/platform/host-board/mtrr.h"

#include "libraries/pei-platform/pei_platform.h"
#include "libraries/processor/bit_field.h"
#include "libraries/processor/cpu.h"
#include "libraries/processor/pci_config.h"
#include "libraries/processor/port_access.h"

namespace {
// Reads, decodes and changes the processor's memory-type registers. MtrrSetRangeType is the
// centre: it copies the live registers, edits the copies and then writes back those that differ,
// between one PreChange and one PostChange. Cover is run twice with the same arguments, first to
// count registers and then to fill free slots, so a request that does not fit leaves the variable
// copies unaltered. MtrrWriteAllSettings replaces the whole set instead.
constexpr UINT32 CAPABILITIES_MSR = 0xFE;
constexpr UINT32 DEFAULT_TYPE_MSR = 0x2FF;
constexpr UINT32 VARIABLE_BASE_MSR = 0x200;
constexpr UINT64 MTRR_ENABLE_BITS = 0xC00;  // MTRRs on, fixed MTRRs on
constexpr UINT64 VALID_MASK_BIT = 0x800;
constexpr UINT64 SIZE_1M = 0x100000;

// One MSR holds eight type bytes, the lowest for the lowest address, each covering Unit bytes from
// First on: 0x250 covers 8 * 64 KiB.
struct FIXED_MTRR {
  UINT32 Msr;
  UINT64 First;
  UINT64 Unit;
};
// Ascending and without gaps up to 1 MiB; MtrrGetAddressType's search from the end depends on the
// order.
constexpr FIXED_MTRR FIXED_MTRRS[MTRR_FIXED_COUNT] = {
    {0x250, 0x00000, 0x10000}, {0x258, 0x80000, 0x4000}, {0x259, 0xA0000, 0x4000}, {0x268, 0xC0000, 0x1000},
    {0x269, 0xC8000, 0x1000},  {0x26A, 0xD0000, 0x1000}, {0x26B, 0xD8000, 0x1000}, {0x26C, 0xE0000, 0x1000},
    {0x26D, 0xE8000, 0x1000},  {0x26E, 0xF0000, 0x1000}, {0x26F, 0xF8000, 0x1000},
};

struct ADDRESS_MASKS {
  UINT64 ValidBits;
  UINT64 ValidAddress;
};

ADDRESS_MASKS AddressMasks() {
  UINT32 MaxLeaf = 0;
  CpuCpuid(0x80000000, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf > 0x80000007) {
    UINT32 Eax = 0;
    CpuCpuid(0x80000008, &Eax, nullptr, nullptr, nullptr);
    const UINT32 Width = Eax & 0xFF;
    // A shift by 64 would be undefined, hence the separate case. Width 36 gives 0xFFFFFFFFF, the
    // value assumed below when the leaf is absent.
    const UINT64 ValidBits = Width >= 64 ? ~UINT64(0) : (UINT64(1) << Width) - 1;
    return {ValidBits, ValidBits & ~UINT64(0xFFF)};
  }
  return {0xFFFFFFFFFULL, 0xFFFFFF000ULL};
}

// Gives the largest power of two not above Value, taking the upper half first: 0x180000000 gives
// 0x100000000. Callers pass nonzero values.
UINT64 PowerOfTwoBelow(UINT64 Value) {
  if (Value >> 32) return UINT64(MathPowerOfTwo32(UINT32(Value >> 32))) << 32;
  return MathPowerOfTwo32(UINT32(Value));
}

// Order matters: interrupts go off first so that no handler runs in the half-changed state, and
// the MTRRs are disabled only after caches are off and the TLB is flushed. PostChange restores the
// saved state from the returned context.
MTRR_CHANGE_CONTEXT PreChange() {
  MTRR_CHANGE_CONTEXT Context;
  Context.InterruptState = CpuSaveAndDisableInterrupts();
  CpuDisableCache();
  Context.Cr4 = CpuReadCr4();
  CpuWriteCr4(Context.Cr4 & ~UINT64(0x80));
  CpuTlbFlush();
  CpuWriteMsr64(DEFAULT_TYPE_MSR, CpuReadMsr64(DEFAULT_TYPE_MSR) & ~MTRR_ENABLE_BITS);
  return Context;
}

// Enable is false when the caller has already written a default-type register with its own enable
// bits.
void PostChange(const MTRR_CHANGE_CONTEXT& Context, bool Enable) {
  if (Enable) CpuWriteMsr64(DEFAULT_TYPE_MSR, CpuReadMsr64(DEFAULT_TYPE_MSR) | MTRR_ENABLE_BITS);
  CpuTlbFlush();
  CpuEnableCache();
  CpuWriteCr4(Context.Cr4);
  CpuSetInterruptState(Context.InterruptState);
}

// Combines overlapping ranges: uncacheable wins, write-through beats write-back, equal types stay,
// and other mixes are invalid. As an input, MTRR_CACHE_INVALID means no type yet.
UINT32 Precedence(UINT32 A, UINT32 B) {
  if (A == MTRR_CACHE_INVALID) return B;
  if (B == MTRR_CACHE_INVALID) return A;
  if (A == MTRR_CACHE_UNCACHEABLE || B == MTRR_CACHE_UNCACHEABLE) return MTRR_CACHE_UNCACHEABLE;
  if (A == B) return A;
  const bool WtWb = (A == MTRR_CACHE_WRITE_THROUGH && B == MTRR_CACHE_WRITE_BACK) ||
                    (A == MTRR_CACHE_WRITE_BACK && B == MTRR_CACHE_WRITE_THROUGH);
  return WtWb ? MTRR_CACHE_WRITE_THROUGH : MTRR_CACHE_INVALID;
}

// Decodes the first Count variable pairs.
UINT32 DecodeVariables(const MTRR_VARIABLE_PAIR* Pairs, UINT32 Count, const ADDRESS_MASKS& Masks,
                       MTRR_VARIABLE_RANGE* Ranges) {
  UINT32 Used = 0;
  for (UINT32 Slot = 0; Slot < Count; ++Slot) {
    Ranges[Slot] = {};
    Ranges[Slot].Msr = VARIABLE_BASE_MSR + 2 * Slot;
    if (!(Pairs[Slot].Mask & VALID_MASK_BIT)) continue;
    Ranges[Slot].BaseAddress = Pairs[Slot].Base & Masks.ValidAddress;
    // The mask's zero bits span the range. At width 36, mask 0xFF8000000 inverts to 0x7FFFFFF, and
    // adding 1 gives 0x8000000, or 128 MiB.
    Ranges[Slot].Length = ((~(Pairs[Slot].Mask & Masks.ValidAddress)) & Masks.ValidBits) + 1;
    Ranges[Slot].Type = Pairs[Slot].Base & 0xFF;
    Ranges[Slot].Valid = TRUE;
    // Stays set when a request clears Valid, which is how MtrrSetRangeType finds the slots it has
    // freed.
    Ranges[Slot].Used = TRUE;
    ++Used;
  }
  return Used;
}

// Writes one piece into the lowest free slot of Pairs (searched over all SlotCount slots).
void MtrrSetVariableEntry(MTRR_VARIABLE_PAIR* Pairs, UINT32 SlotCount, const ADDRESS_MASKS& Masks, UINT64 Base,
                          UINT64 Length, UINT32 Type) {
  for (UINT32 Slot = 0; Slot < SlotCount; ++Slot) {
    if (Pairs[Slot].Mask & VALID_MASK_BIT) continue;
    Pairs[Slot].Base = (Base & Masks.ValidAddress) | Type;
    // The inverse of DecodeVariables: 0x8000000 becomes mask 0xFF8000000 at width 36. This holds
    // only for a power-of-two length with a base aligned to it, which Cover ensures.
    Pairs[Slot].Mask = ((~Length + 1) & Masks.ValidAddress) | VALID_MASK_BIT;
    return;
  }
}

// The pieces a cover takes; with Write, the pieces go into free slots of Pairs.
struct COVER {
  MTRR_VARIABLE_PAIR* Pairs;
  UINT32 SlotCount;
  ADDRESS_MASKS Masks;
  bool Write;
  UINT32 Pieces;
  void Piece(UINT64 Base, UINT64 Length, UINT32 Type) {
    ++Pieces;
    if (Write) MtrrSetVariableEntry(Pairs, SlotCount, Masks, Base, Length, Type);
  }
};

// Takes the largest piece first, which keeps each following base aligned: 112 MiB becomes 64 + 32
// + 16.
void AdditiveCover(COVER& Cover, UINT64 Base, UINT64 Length, UINT32 Type) {
  while (Length != 0) {
    const UINT64 Piece = PowerOfTwoBelow(Length);
    Cover.Piece(Base, Piece, Type);
    Base += Piece;
    Length -= Piece;
  }
}

// Covers the next larger power of two, then marks the surplus uncacheable from the top down; the
// overlap resolves to uncacheable. 112 MiB becomes 128 MiB minus 16, two registers where addition
// takes three.
void SubtractiveCover(COVER& Cover, UINT64 Base, UINT64 Length, UINT32 Type) {
  const UINT64 Piece = PowerOfTwoBelow(2 * Length);
  Cover.Piece(Base, Piece, Type);
  Base += Piece;
  UINT64 Excess = Piece - Length;
  while (Excess != 0) {
    const UINT64 Down = PowerOfTwoBelow(Excess);
    Base -= Down;
    Cover.Piece(Base, Down, MTRR_CACHE_UNCACHEABLE);
    Excess -= Down;
  }
}

// The alignment pieces, then the chosen cover. Subtraction makes the excess uncacheable, which is right only
// when that is what the default type already gives outside the request.
UINT32 Cover(COVER& Cover, UINT64 Base, UINT64 Length, UINT32 Type, UINT32 DefaultType) {
  while (Base != 0 && Length != 0) {
    // The lowest set bit of Base is the largest piece that may start there. From 128 MiB to 4 GiB
    // this yields 128, 256 and 512 MiB, then 1 and 2 GiB, with nothing left over. Base 0 is
    // aligned to any size and skips the loop.
    const UINT64 Alignment = Base & (~Base + 1);
    if (Alignment > Length) break;
    Cover.Piece(Base, Alignment, Type);
    Base += Alignment;
    Length -= Alignment;
  }
  if (Length == 0) return Cover.Pieces;
  COVER Additive = {nullptr, 0, Cover.Masks, false, 0};
  COVER Subtractive = Additive;
  AdditiveCover(Additive, Base, Length, Type);
  SubtractiveCover(Subtractive, Base, Length, Type);
  const bool SubtractionAllowed = DefaultType == MTRR_CACHE_UNCACHEABLE && Type != MTRR_CACHE_UNCACHEABLE;
  if (Additive.Pieces <= Subtractive.Pieces || !SubtractionAllowed) {
    AdditiveCover(Cover, Base, Length, Type);
  } else {
    SubtractiveCover(Cover, Base, Length, Type);
  }
  return Cover.Pieces;
}
}  // namespace

BOOLEAN MtrrIsSupported() {
  UINT32 Edx = 0;
  CpuCpuid(1, nullptr, nullptr, nullptr, &Edx);
  if (!(Edx & (1U << 12))) return FALSE;
  const UINT64 Capabilities = CpuReadMsr64(CAPABILITIES_MSR);
  return (Capabilities & 0xFF) != 0 && (Capabilities & 0x100) != 0;
}

// Reads the MSR unconditionally, so support has to be established first, as
// MtrrVariableCountIfSupported does.
UINT32 MtrrVariableCount() { return UINT32(CpuReadMsr64(CAPABILITIES_MSR) & 0xFF); }

UINT32 MtrrVariableCountIfSupported() {
  if (!MtrrIsSupported()) return 0;
  const UINT32 Count = MtrrVariableCount();
  return Count > MTRR_VARIABLE_MAX ? MTRR_VARIABLE_MAX : Count;
}

UINT32 MtrrFirmwareVariableCount() {
  const UINT32 Count = MtrrVariableCountIfSupported();
  // Some slots stay free for the operating system; a count smaller than that reserve gives 0, not
  // a wrapped value.
  return Count < MTRR_RESERVED_FOR_OS ? 0 : Count - MTRR_RESERVED_FOR_OS;
}

UINT32 MtrrDefaultType(const MTRR_REGISTER_SET* Settings) {
  return UINT32((Settings ? Settings->DefaultType : CpuReadMsr64(DEFAULT_TYPE_MSR)) & 0x7);
}

MTRR_REGISTER_SET* MtrrReadAllSettings(MTRR_REGISTER_SET* Settings) {
  if (!MtrrIsSupported()) return Settings;
  for (UINTN Index = 0; Index < MTRR_FIXED_COUNT; ++Index)
    Settings->Fixed[Index] = CpuReadMsr64(FIXED_MTRRS[Index].Msr);
  const UINT32 Count = MtrrVariableCountIfSupported();
  for (UINT32 Slot = 0; Slot < Count; ++Slot) {
    Settings->Variables[Slot] = {CpuReadMsr64(VARIABLE_BASE_MSR + 2 * Slot),
                                 CpuReadMsr64(VARIABLE_BASE_MSR + 2 * Slot + 1)};
  }
  Settings->DefaultType = CpuReadMsr64(DEFAULT_TYPE_MSR);
  return Settings;
}

MTRR_REGISTER_SET* MtrrWriteAllSettings(MTRR_REGISTER_SET* Settings) {
  if (!MtrrIsSupported()) return Settings;
  const MTRR_CHANGE_CONTEXT Context = PreChange();
  for (UINTN Index = 0; Index < MTRR_FIXED_COUNT; ++Index)
    CpuWriteMsr64(FIXED_MTRRS[Index].Msr, Settings->Fixed[Index]);
  const UINT32 Count = MtrrVariableCountIfSupported();
  for (UINT32 Slot = 0; Slot < Count; ++Slot) {
    CpuWriteMsr64(VARIABLE_BASE_MSR + 2 * Slot, Settings->Variables[Slot].Base);
    CpuWriteMsr64(VARIABLE_BASE_MSR + 2 * Slot + 1, Settings->Variables[Slot].Mask);
  }
  // Written last: its enable bits can turn the MTRRs on again only once the ranges are in place.
  CpuWriteMsr64(DEFAULT_TYPE_MSR, Settings->DefaultType);
  PostChange(Context, false);
  return Settings;
}

UINT32 MtrrGetAddressType(const MTRR_REGISTER_SET* Settings, UINT64 Address) {
  MTRR_REGISTER_SET Live;
  if (!Settings) Settings = MtrrReadAllSettings(&Live);
  const UINT64 Default = Settings->DefaultType;
  if (!(Default & 0x800)) return MTRR_CACHE_UNCACHEABLE;
  if (Address < SIZE_1M && (Default & 0x400)) {
    // The last register whose First is not above Address holds it. 0xA4000 falls in 0x259 at byte
    // 1, so the value is shifted by 8.
    for (UINTN Index = MTRR_FIXED_COUNT; Index-- > 0;) {
      const auto& Fixed = FIXED_MTRRS[Index];
      if (Address >= Fixed.First)
        return UINT32((Settings->Fixed[Index] >> (8 * ((Address - Fixed.First) / Fixed.Unit))) & 0xFF);
    }
  }
  const ADDRESS_MASKS Masks = AddressMasks();
  MTRR_VARIABLE_RANGE Ranges[MTRR_VARIABLE_MAX];
  const UINT32 Count = MtrrFirmwareVariableCount();
  DecodeVariables(Settings->Variables, Count, Masks, Ranges);
  UINT32 Type = MTRR_CACHE_INVALID;
  for (UINT32 Slot = 0; Slot < Count; ++Slot) {
    const auto& Range = Ranges[Slot];
    if (Range.Valid && Address >= Range.BaseAddress && Address - Range.BaseAddress < Range.Length) {
      Type = Precedence(Type, UINT32(Range.Type));
    }
  }
  // No matching range, or an invalid mix, leaves no defined type, and the default applies.
  const bool Known = Type == 0 || Type == 1 || Type == 4 || Type == 5 || Type == 6;
  return Known ? Type : UINT32(Default & 0x7);
}

// Works in three phases: fixed bytes below 1 MiB, then the variable pairs for what remains, then
// the register writes. The first two change only local copies. BaseAddress and Length are altered
// along the way, so later code sees the remaining or merged request, not the caller's.
EFI_STATUS MtrrSetRangeType(UINT64 BaseAddress, UINT64 Length, UINT32 Type) {
  if (!MtrrIsSupported()) return EFI_UNSUPPORTED;
  if (Length == 0) return EFI_INVALID_PARAMETER;
  const ADDRESS_MASKS Masks = AddressMasks();
  if ((BaseAddress & ~Masks.ValidAddress) || (Length & ~Masks.ValidAddress)) return EFI_UNSUPPORTED;

  // Fixed part.
  UINT64 Fixed[MTRR_FIXED_COUNT];
  bool FixedChanged[MTRR_FIXED_COUNT] = {};
  bool FixedRead[MTRR_FIXED_COUNT] = {};
  EFI_STATUS Status = EFI_SUCCESS;
  while (BaseAddress < SIZE_1M && Length != 0) {
    UINTN Index = MTRR_FIXED_COUNT;
    for (UINTN Candidate = 0; Candidate < MTRR_FIXED_COUNT; ++Candidate) {
      const auto& Range = FIXED_MTRRS[Candidate];
      if (BaseAddress >= Range.First && BaseAddress < Range.First + 8 * Range.Unit) Index = Candidate;
    }
    if (Index == MTRR_FIXED_COUNT) {
      Status = EFI_UNSUPPORTED;
      break;
    }
    const auto& Range = FIXED_MTRRS[Index];
    // A fixed byte cannot be split: 0xA1000 lies inside a 16 KiB unit and is refused.
    if ((BaseAddress - Range.First) % Range.Unit != 0) {
      Status = EFI_UNSUPPORTED;
      break;
    }
    if (!FixedRead[Index]) {
      Fixed[Index] = CpuReadMsr64(Range.Msr);
      FixedRead[Index] = true;
    }
    const UINT64 Old = Fixed[Index];
    UINTN Byte = UINTN((BaseAddress - Range.First) / Range.Unit);
    // Fills bytes until the register or the request ends. 0xA0000 with length 0x60000 takes 0x259
    // and the eight 4 KiB registers, reaching 1 MiB with nothing left.
    while (Byte < 8 && Length >= Range.Unit) {
      Fixed[Index] = (Fixed[Index] & ~(UINT64(0xFF) << (8 * Byte))) | (UINT64(Type & 0xFF) << (8 * Byte));
      BaseAddress += Range.Unit;
      Length -= Range.Unit;
      ++Byte;
    }
    if (Fixed[Index] != Old) FixedChanged[Index] = true;
    if (Byte < 8 && Length != 0) {
      Status = EFI_UNSUPPORTED;
      break;
    }
  }

  const UINT32 AllSlots = MtrrVariableCountIfSupported();
  MTRR_VARIABLE_PAIR Original[MTRR_VARIABLE_MAX] = {};
  MTRR_VARIABLE_PAIR Pairs[MTRR_VARIABLE_MAX] = {};
  for (UINT32 Slot = 0; Slot < AllSlots; ++Slot) {
    Original[Slot] = {CpuReadMsr64(VARIABLE_BASE_MSR + 2 * Slot), CpuReadMsr64(VARIABLE_BASE_MSR + 2 * Slot + 1)};
    Pairs[Slot] = Original[Slot];
  }
  const UINT32 FirmwareSlots = MtrrFirmwareVariableCount();

  if (!EFI_ERROR(Status) && Length != 0) {
    if (BaseAddress == SIZE_1M) {
      // The variable range covers the first MiB too, where the fixed MTRRs take precedence.
      BaseAddress = 0;
      // Starting at 0 also saves registers: 1 MiB to 128 MiB would take seven aligned pieces, 0 to
      // 128 MiB takes one.
      Length += SIZE_1M;
    }
    MTRR_VARIABLE_RANGE Ranges[MTRR_VARIABLE_MAX];
    UINT32 UsedCount = DecodeVariables(Pairs, FirmwareSlots, Masks, Ranges);
    bool Overwrites = false;
    bool Covered = false;
    for (UINT32 Slot = 0; Slot < FirmwareSlots && !EFI_ERROR(Status); ++Slot) {
      auto& Range = Ranges[Slot];
      if (!Range.Valid) continue;
      const UINT64 End = BaseAddress + Length - 1;
      const UINT64 RangeEnd = Range.BaseAddress + Range.Length - 1;
      if (Range.BaseAddress > End || RangeEnd < BaseAddress) continue;
      const UINT32 RangeType = UINT32(Range.Type);
      if (RangeType == Type) {
        if (Range.BaseAddress <= BaseAddress && RangeEnd >= End) {
          Covered = true;
          continue;
        }
        // A partly overlapping range of the same type is absorbed: its slot is freed and the
        // request grows to span both.
        const UINT64 NewBase = Range.BaseAddress < BaseAddress ? Range.BaseAddress : BaseAddress;
        const UINT64 NewEnd = RangeEnd > End ? RangeEnd : End;
        Range.Valid = FALSE;
        --UsedCount;
        BaseAddress = NewBase;
        Length = NewEnd - NewBase + 1;
        Overwrites = true;
      } else if (Range.BaseAddress == BaseAddress && RangeEnd == End) {
        Range.Valid = FALSE;
        --UsedCount;
      } else if (RangeType == MTRR_CACHE_UNCACHEABLE || Type == MTRR_CACHE_UNCACHEABLE ||
                 (RangeType == MTRR_CACHE_WRITE_THROUGH && Type == MTRR_CACHE_WRITE_BACK) ||
                 (RangeType == MTRR_CACHE_WRITE_BACK && Type == MTRR_CACHE_WRITE_THROUGH)) {
        // These overlaps have a defined result in hardware, so both ranges can stay; other mixes
        // of types are refused below.
        Overwrites = true;
      } else {
        Status = EFI_ACCESS_DENIED;
      }
    }
    if (!EFI_ERROR(Status)) {
      auto ClearFreed = [&] {
        for (UINT32 Slot = 0; Slot < FirmwareSlots; ++Slot) {
          if (Ranges[Slot].Used && !Ranges[Slot].Valid) Pairs[Slot] = {0, 0};
        }
      };
      const UINT32 DefaultType = MtrrDefaultType();
      if (Covered) {
        ClearFreed();
      } else if (!Overwrites && Type == DefaultType) {
        // The default type already gives what is asked, and no differing range overlaps it.
        ClearFreed();
      } else {
        COVER Count = {nullptr, 0, Masks, false, 0};
        const UINT32 Needed = Cover(Count, BaseAddress, Length, Type, DefaultType);
        // Freed slots are already out of UsedCount, so they count as available; the check comes
        // before any pair is changed.
        if (UsedCount + Needed > FirmwareSlots) {
          Status = EFI_OUT_OF_RESOURCES;
        } else {
          ClearFreed();
          COVER Write = {Pairs, FirmwareSlots, Masks, true, 0};
          Cover(Write, BaseAddress, Length, Type, DefaultType);
        }
      }
    }
  }

  bool Wrote = false;
  MTRR_CHANGE_CONTEXT Context{};
  auto Begin = [&] {
    // Caches are switched off at the first real change only, so a request that alters nothing
    // skips the whole sequence.
    if (!Wrote) Context = PreChange();
    Wrote = true;
  };
  for (UINTN Index = 0; Index < MTRR_FIXED_COUNT; ++Index) {
    if (!FixedChanged[Index]) continue;
    Begin();
    CpuWriteMsr64(FIXED_MTRRS[Index].Msr, Fixed[Index]);
  }
  for (UINT32 Slot = 0; Slot < AllSlots; ++Slot) {
    if (Pairs[Slot].Base == Original[Slot].Base && Pairs[Slot].Mask == Original[Slot].Mask) continue;
    Begin();
    CpuWriteMsr64(VARIABLE_BASE_MSR + 2 * Slot, Pairs[Slot].Base);
    CpuWriteMsr64(VARIABLE_BASE_MSR + 2 * Slot + 1, Pairs[Slot].Mask);
  }
  // PreChange cleared the enable bits and nothing here rewrites the default type, so PostChange
  // has to set them.
  if (Wrote) PostChange(Context, true);
  return Status;
}
