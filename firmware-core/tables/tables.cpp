// Start-up of the tables: decompression always; ACPI and SMBIOS where the host's fw_cfg offers them. A host whose
// tables are damaged costs the system those tables, never the boot.
#include "firmware-core/tables/tables.h"

#include "firmware-core/boards/board.h"
#include "firmware-core/tables/smbios_store.h"
#include "foundation/status.h"
#include "libraries/fw-cfg/fw_cfg.h"

namespace {
void Report(const char* What, EFI_STATUS Status) {
  if (Status == EFI_NOT_FOUND || Status == EFI_UNSUPPORTED || !EFI_ERROR(Status)) return;
  BoardDebugLine(What);
}

EFI_STATUS AcpiInstall(EFI_SYSTEM_TABLE* SystemTable) {
  TABLE_LOADER_RESULT Loaded;
  TRY(TableLoaderRun(&Loaded));
  const EFI_STATUS Status = AcpiTablesAdopt(SystemTable, &Loaded);
  if (EFI_ERROR(Status)) TableLoaderFree(&Loaded);
  return Status;
}
}  // namespace

EFI_STATUS TablesInstall(EFI_SYSTEM_TABLE* SystemTable) {
  TRY(DecompressInstall(SystemTable));
  FwCfgProbe(nullptr, SystemTable);
  if (!FwCfgIsAvailable()) return EFI_SUCCESS;
  Report("the host's ACPI tables were refused: the system has none", AcpiInstall(SystemTable));
  Report("the host's SMBIOS tables were refused: the system has none", SmbiosTablesInstall(SystemTable));
  return EFI_SUCCESS;
}

void TablesRemove() {
  AcpiTablesForget();
  SmbiosStoreForget();
}
