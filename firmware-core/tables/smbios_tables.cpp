// SMBIOS from the host: fw_cfg's "etc/smbios/smbios-anchor" (a 2.1 or 3.0 entry point) and
// "etc/smbios/smbios-tables" (the structures) become the SMBIOS protocol's records, which it lays out below 4 GiB
// with the entry point's address, sizes and checksums made true.
#include "firmware-core/tables/smbios_store.h"
#include "firmware-core/tables/tables.h"
#include "foundation/byte_reader.h"
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/base-additions/bytes.h"
#include "libraries/fw-cfg/fw_cfg.h"
#include "uefi/tables/configuration_tables.h"
#include "uefi/tables/smbios.h"

namespace {
constexpr CHAR8 ANCHOR_FILE[] = "etc/smbios/smbios-anchor";
constexpr CHAR8 STRUCTURES_FILE[] = "etc/smbios/smbios-tables";
constexpr UINTN ANCHOR_MAX = 32;
constexpr UINTN INTERMEDIATE_OFFSET = 0x10;  // where the 2.1 entry point's "_DMI_" part starts

EFI_STATUS ReadFile(const CHAR8* Name, UINTN Limit, PoolBuffer& Bytes) {
  UINT32 Item;
  UINTN Size;
  if (EFI_ERROR(FwCfgLookupFile(Name, &Item, &Size))) return EFI_NOT_FOUND;
  if (Size == 0 || Size > Limit) return EFI_VOLUME_CORRUPTED;
  TRY(Bytes.Allocate(Size));
  FwCfgReadItem(UINT16(Item), Bytes.Data(), UINT32(Size));
  return EFI_SUCCESS;
}

// The length of the host's structures, each whole: through the end-of-table structure, or all of them without one
// (which a 3.0 table must have). 0 when they are not whole.
UINTN StructuresLength(const PoolBuffer& Structures, SMBIOS_ENTRY_KIND Kind) {
  bool Ended = false;
  UINTN Offset = 0;
  while (Offset < Structures.Size() && !Ended) {
    const UINT8* Record = Structures.Data() + Offset;
    const UINTN Size = SmbiosRecordSize(Record, Structures.Size() - Offset);
    if (Size == 0) return 0;
    Ended = reinterpret_cast<const SMBIOS_STRUCTURE*>(Record)->Type == EFI_SMBIOS_TYPE_END_OF_TABLE;
    Offset += Size;
  }
  return Kind == SMBIOS_ENTRY_30 && !Ended ? 0 : Offset;
}
}  // namespace

EFI_STATUS SmbiosTablesInstall(EFI_SYSTEM_TABLE* SystemTable) {
  PoolBuffer Anchor, Structures;
  TRY(ReadFile(ANCHOR_FILE, ANCHOR_MAX, Anchor));
  TRY(ReadFile(STRUCTURES_FILE, 0xFFFFFFFF, Structures));
  const bool Version3 =
      Anchor.Size() == sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) && MemCompare(Anchor.Data(), "_SM3_", 5) == 0;
  const bool Version2 = Anchor.Size() == sizeof(SMBIOS_TABLE_ENTRY_POINT) &&
                        MemCompare(Anchor.Data(), "_SM_", 4) == 0 &&
                        MemCompare(Anchor.Data() + INTERMEDIATE_OFFSET, "_DMI_", 5) == 0;
  // The entry point's own length must be its size.
  if ((!Version2 && !Version3) || Anchor.Data()[Version3 ? 6 : 5] != Anchor.Size()) return EFI_VOLUME_CORRUPTED;

  const SMBIOS_ENTRY_KIND Kind = Version3 ? SMBIOS_ENTRY_30 : SMBIOS_ENTRY_21;
  const UINTN Length = StructuresLength(Structures, Kind);
  if (Length == 0) return EFI_VOLUME_CORRUPTED;

  TRY(SmbiosStoreBegin(Kind, Anchor.Data(), Anchor.Size()));
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Offset = 0; Offset < Length && !EFI_ERROR(Status);) {
    const UINTN Size = SmbiosStoreTake(Structures.Data() + Offset, Length - Offset);
    Status = Size ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    Offset += Size;
  }
  // A 2.1 table that outgrows its entry point's fields is refused whole when it is laid out.
  if (!EFI_ERROR(Status)) Status = SmbiosStorePublish(SystemTable);
  if (EFI_ERROR(Status)) {
    SmbiosStoreClear();
    return Status == EFI_BAD_BUFFER_SIZE ? EFI_VOLUME_CORRUPTED : Status;
  }
  return EFI_SUCCESS;
}
