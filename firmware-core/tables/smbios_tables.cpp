// SMBIOS from the host: fw_cfg's "etc/smbios/smbios-anchor" (a 2.1 or 3.0 entry point) and
// "etc/smbios/smbios-tables" (the structures), copied below 4 GiB with the entry point's address, sizes and
// checksums made true.
#include "firmware-core/tables/tables.h"
#include "foundation/byte_reader.h"
#include "foundation/defer.h"
#include "foundation/memory.h"
#include "foundation/pool.h"
#include "foundation/services.h"
#include "foundation/status.h"
#include "libraries/base-additions/bytes.h"
#include "libraries/fw-cfg/fw_cfg.h"
#include "uefi/configuration_tables.h"
#include "uefi/smbios.h"

namespace {
constexpr CHAR8 ANCHOR_FILE[] = "etc/smbios/smbios-anchor";
constexpr CHAR8 STRUCTURES_FILE[] = "etc/smbios/smbios-tables";
constexpr UINT64 BELOW_4G = 0xFFFFFFFF;
constexpr UINTN PAGE_SIZE = 4096;
// The entry point sits at the start of the pages, the structures after it, 16-byte aligned.
constexpr UINTN STRUCTURES_OFFSET = 32;
constexpr UINTN INTERMEDIATE_OFFSET = 0x10;  // where the 2.1 entry point's "_DMI_" part starts

struct STRUCTURES_SUMMARY {
  UINTN Length;  // through the end-of-table structure, or all bytes without one
  UINTN Count;
  UINTN Largest;
  bool Ended;
};

// Walks the structures: each header and formatted area whole, its string set closed by two NULs.
bool Summarise(const UINT8* Bytes, UINTN Size, STRUCTURES_SUMMARY* Summary) {
  *Summary = {};
  ByteReader Reader(Bytes, Size);
  while (!Reader.AtEnd()) {
    const UINTN Start = Reader.Offset();
    const auto* Header = Reader.TakeRecord<SMBIOS_STRUCTURE>();
    if (!Header || Header->Length < sizeof(SMBIOS_STRUCTURE)) return false;
    Reader.Skip(Header->Length - sizeof(SMBIOS_STRUCTURE));
    // Strings follow until an empty one; a structure without strings ends with two NULs.
    UINT8 Previous = Reader.Take<UINT8>();
    for (UINT8 Byte = Reader.Take<UINT8>(); !(Previous == 0 && Byte == 0); Byte = Reader.Take<UINT8>()) {
      if (Reader.Overran()) return false;
      Previous = Byte;
    }
    if (Reader.Overran()) return false;
    const UINTN Length = Reader.Offset() - Start;
    Summary->Count++;
    if (Length > Summary->Largest) Summary->Largest = Length;
    Summary->Length = Reader.Offset();
    if (Header->Type == EFI_SMBIOS_TYPE_END_OF_TABLE) {
      Summary->Ended = true;
      return true;
    }
  }
  return Summary->Count != 0;
}

EFI_STATUS ReadFile(const CHAR8* Name, UINTN Limit, PoolBuffer& Bytes) {
  UINT32 Item;
  UINTN Size;
  if (EFI_ERROR(FwCfgLookupFile(Name, &Item, &Size))) return EFI_NOT_FOUND;
  if (Size == 0 || Size > Limit) return EFI_VOLUME_CORRUPTED;
  TRY(Bytes.Allocate(Size));
  FwCfgSelect(Item);
  FwCfgRead(Size, Bytes.Data());
  return EFI_SUCCESS;
}

void FixSum(UINT8* Field, const void* Area, UINTN Length) {
  *Field = 0;
  *Field = MemChecksum8(Area, Length);
}

// Makes the 2.1 entry point describe the structures at Address. FALSE when they do not fit its fields.
bool EntryPoint21Fix(SMBIOS_TABLE_ENTRY_POINT* Entry, const STRUCTURES_SUMMARY& Summary, UINT64 Address) {
  if (Summary.Length > 0xFFFF || Summary.Count > 0xFFFF || Summary.Largest > 0xFFFF) return false;
  Entry->TableAddress = UINT32(Address);
  Entry->TableLength = UINT16(Summary.Length);
  Entry->NumberOfSmbiosStructures = UINT16(Summary.Count);
  Entry->MaxStructureSize = UINT16(Summary.Largest);
  auto* Bytes = reinterpret_cast<UINT8*>(Entry);
  FixSum(&Entry->IntermediateChecksum, Bytes + INTERMEDIATE_OFFSET, sizeof(*Entry) - INTERMEDIATE_OFFSET);
  FixSum(&Entry->EntryPointStructureChecksum, Entry, Entry->EntryPointLength);
  return true;
}

void EntryPoint30Fix(SMBIOS_TABLE_3_0_ENTRY_POINT* Entry, const STRUCTURES_SUMMARY& Summary, UINT64 Address) {
  Entry->TableAddress = Address;
  Entry->TableMaximumSize = UINT32(Summary.Length);
  FixSum(&Entry->EntryPointStructureChecksum, Entry, Entry->EntryPointLength);
}
}  // namespace

EFI_STATUS SmbiosTablesInstall(EFI_SYSTEM_TABLE* SystemTable) {
  PoolBuffer Anchor, Structures;
  TRY(ReadFile(ANCHOR_FILE, STRUCTURES_OFFSET, Anchor));
  TRY(ReadFile(STRUCTURES_FILE, 0xFFFFFFFF, Structures));
  STRUCTURES_SUMMARY Summary;
  if (!Summarise(Structures.Data(), Structures.Size(), &Summary)) return EFI_VOLUME_CORRUPTED;

  const bool Version3 =
      Anchor.Size() == sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) && MemCompare(Anchor.Data(), "_SM3_", 5) == 0;
  const bool Version2 = Anchor.Size() == sizeof(SMBIOS_TABLE_ENTRY_POINT) &&
                        MemCompare(Anchor.Data(), "_SM_", 4) == 0 &&
                        MemCompare(Anchor.Data() + INTERMEDIATE_OFFSET, "_DMI_", 5) == 0;
  // The entry point's own length must be its size; a 3.0 table must end with its end-of-table structure.
  if ((!Version2 && !Version3) || Anchor.Data()[Version3 ? 6 : 5] != Anchor.Size() || (Version3 && !Summary.Ended))
    return EFI_VOLUME_CORRUPTED;

  // Runtime data: the operating system reads the tables after boot services end.
  const UINTN Pages = (STRUCTURES_OFFSET + Summary.Length + PAGE_SIZE - 1) / PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Address = BELOW_4G;
  TRY(LibBootServices->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, Pages, &Address));
  Defer FreePages([&] { LibBootServices->FreePages(Address, Pages); });
  auto* Bytes = reinterpret_cast<UINT8*>(Address);
  MemZero(Bytes, Pages * PAGE_SIZE);
  MemCopy(Bytes, Anchor.Data(), Anchor.Size());
  MemCopy(Bytes + STRUCTURES_OFFSET, Structures.Data(), Summary.Length);
  const UINT64 Table = Address + STRUCTURES_OFFSET;
  if (Version3) {
    EntryPoint30Fix(reinterpret_cast<SMBIOS_TABLE_3_0_ENTRY_POINT*>(Bytes), Summary, Table);
  } else if (!EntryPoint21Fix(reinterpret_cast<SMBIOS_TABLE_ENTRY_POINT*>(Bytes), Summary, Table)) {
    return EFI_VOLUME_CORRUPTED;
  }
  TRY(SystemTable->BootServices->InstallConfigurationTable(Version3 ? &SMBIOS3_TABLE_GUID : &SMBIOS_TABLE_GUID, Bytes));
  FreePages.Dismiss();
  return EFI_SUCCESS;
}
