// Bounded access to the SMBIOS structure tables: one structure at a time, each tested against the table's end,
// and the measurement of a 3.x table, which announces no count.
#include "shell/commands/debug/smbios/smbios.h"

UINT8 SmbiosWalkMajor, SmbiosWalkMinor;

UINT64 SMBIOS_STRUCT_VIEW::Get(UINTN Offset, UINTN Width) const {
  UINT64 Value = 0;
  for (UINTN At = 0; At < Width; ++At) Value |= UINT64(Start[Offset + At]) << (8 * At);
  return Value;
}

const CHAR8* SmbiosStructureString(const SMBIOS_STRUCT_VIEW& Structure, UINTN Number) {
  if (Number == 0) return nullptr;
  const UINT8* Start = Structure.Start;
  const UINTN Size = Structure.Size;
  UINTN At = Structure.Length;
  for (UINTN Index = 1;; ++Index) {
    if (Index == Number) return reinterpret_cast<const CHAR8*>(Start + At);
    while (At < Size && Start[At] != 0) ++At;
    ++At;
    if (At >= Size || Start[At] == 0) return nullptr;
  }
}

bool SmbiosStructureAt(const SMBIOS_TABLE_VIEW& Table, const UINT8* At, SMBIOS_STRUCT_VIEW* View) {
  if (!At || !Table.End || At >= Table.End) return false;
  const auto Room = UINTN(Table.End - At);
  if (Room < sizeof(SMBIOS_STRUCTURE) || At[1] < sizeof(SMBIOS_STRUCTURE) || At[1] > Room) return false;
  // The set ends at the first two NULs in a row from the end of the formatted area.
  for (UINTN End = At[1]; End + 1 < Room; ++End) {
    if (At[End] == 0 && At[End + 1] == 0) {
      *View = {.Start = At, .Length = At[1], .Size = End + 2};
      return true;
    }
  }
  return false;
}

EFI_STATUS SmbiosMeasureTable64(const UINT8* First, UINT64 MaximumSize, UINT64* Count, UINT64* Length) {
  *Count = 0;
  *Length = 0;
  if (!First) return EFI_INVALID_PARAMETER;
  const SMBIOS_TABLE_VIEW Table = {.First = First, .End = First + MaximumSize};
  for (const UINT8* At = First;;) {
    SMBIOS_STRUCT_VIEW Structure;
    if (!SmbiosStructureAt(Table, At, &Structure)) return EFI_INVALID_PARAMETER;
    ++*Count;
    if (Structure.Type() == EFI_SMBIOS_TYPE_END_OF_TABLE) {
      *Length += sizeof(SMBIOS_STRUCTURE);
      return EFI_SUCCESS;
    }
    *Length += Structure.Size;
    At += Structure.Size;
  }
}

bool SmbiosFindStructure(const SMBIOS_TABLE_VIEW& Table, UINT16 Handle, SMBIOS_STRUCT_VIEW* Found, UINT64* Index) {
  const UINT8* At = Table.First;
  for (UINT64 Position = 0; Position < Table.Count; ++Position) {
    if (!SmbiosStructureAt(Table, At, Found)) return false;
    if (Found->Handle() == Handle) {
      *Index = Position;
      return true;
    }
    At += Found->Size;
  }
  return false;
}
