// The tables a booting system needs from the host: ACPI through fw_cfg's table loader, SMBIOS from fw_cfg's two
// files, the ACPI table protocol over what was loaded, and the decompress protocol. The core calls TablesInstall
// once its boot services exist; without fw_cfg, or where the host offers no tables, only the decompress protocol
// is installed.
#pragma once

#include "uefi/images/decompress.h"
#include "uefi/system_table.h"
#include "uefi/tables/acpi_table.h"

EFI_STATUS TablesInstall(EFI_SYSTEM_TABLE* SystemTable);
// Forgets this core's tables, so that a fresh core starts from nothing.
void TablesRemove();

// ---- Parts (one file each) -------------------------------------------------------------------------------

// A blob of the host, placed in memory below 4 GiB by the table loader.
struct TABLE_BLOB {
  CHAR8 Name[56];
  UINT8* Bytes;
  UINT32 Size;
  UINTN Pages;
};

constexpr UINTN TABLE_LOADER_MAX_BLOBS = 32;

struct TABLE_LOADER_RESULT {
  TABLE_BLOB Blobs[TABLE_LOADER_MAX_BLOBS];
  UINTN BlobCount;
};

// Runs the host's "etc/table-loader" command list. EFI_NOT_FOUND when the host has none; EFI_PROTOCOL_ERROR for a
// list that names a missing blob, reaches outside one or is malformed; nothing stays allocated on failure.
EFI_STATUS TableLoaderRun(TABLE_LOADER_RESULT* Result);
void TableLoaderFree(TABLE_LOADER_RESULT* Result);

// Takes over the loaded ACPI tables whose root pointer lies in the blob "etc/acpi/rsdp": checks them, gives the
// RSDT and XSDT room to grow, installs the root pointer as configuration table(s) and the ACPI table protocol.
// EFI_VOLUME_CORRUPTED when the root pointer or the tables it names are not whole inside the blobs.
EFI_STATUS AcpiTablesAdopt(EFI_SYSTEM_TABLE* SystemTable, const TABLE_LOADER_RESULT* Loaded);
void AcpiTablesForget();
extern EFI_ACPI_TABLE_PROTOCOL AcpiTableProtocol;

// Takes the host's SMBIOS entry point and structures as the SMBIOS protocol's records, lays them out below 4 GiB
// with true address, sizes and checksums as the SMBIOS or SMBIOS3 configuration table, and installs the protocol.
// EFI_NOT_FOUND without the two files; EFI_VOLUME_CORRUPTED for an entry point or structures that are not whole.
EFI_STATUS SmbiosTablesInstall(EFI_SYSTEM_TABLE* SystemTable);

EFI_STATUS DecompressInstall(EFI_SYSTEM_TABLE* SystemTable);
extern EFI_DECOMPRESS_PROTOCOL DecompressProtocol;

// Writes Size bytes into the host's fw_cfg file Item at Offset through the DMA interface. EFI_UNSUPPORTED when the
// host offers no DMA, EFI_DEVICE_ERROR when it reports an error, EFI_TIMEOUT when it never finishes.
EFI_STATUS FwCfgDmaWrite(UINT16 Item, UINT32 Offset, const void* Data, UINT32 Size);
// Reads the first Size bytes of the host's item Item into Data: in one DMA transfer where the host offers the DMA
// interface, else through the data port, a byte at a time.
void FwCfgReadItem(UINT16 Item, void* Data, UINT32 Size);
