// The core's services that live in their own folders: each installs itself into the service tables here, once
// the boot services exist and before any driver runs. Variables come first: time keeps its zone in one.
#include "firmware-core/boards/board.h"
#include "firmware-core/browser/browser.h"
#include "firmware-core/collation/collation.h"
#include "firmware-core/device-path/device_path_services.h"
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/hii/hii_services.h"
#include "firmware-core/pci/pci_services.h"
#include "firmware-core/resume/resume_services.h"
#include "firmware-core/runtime/reset_services.h"
#include "firmware-core/runtime/time_services.h"
#include "firmware-core/tables/tables.h"
#include "firmware-core/variables/variable_services.h"
#include "foundation/services/services.h"
#include "foundation/status.h"

EFI_STATUS CoreServicesInstall(EFI_SYSTEM_TABLE* SystemTable) {
  // The libraries behind these services reach the tables through the foundation's globals.
  BootServicesTableInit(CoreImageHandle(), SystemTable);
  RuntimeServicesTableInit(CoreImageHandle(), SystemTable);
  if (EFI_ERROR(VariableServicesInstall(SystemTable, BoardVariableStorage()))) {
    // The services still run, over memory; the status only says that the medium could not be used.
    BoardDebugLine("non-volatile variables are kept in memory: their medium could not be used");
  }
  TRY(TimeServicesInstall(SystemTable));
  TRY(ResetServicesInstall(SystemTable));
  TRY(CollationInstall(SystemTable));
  TRY(DevicePathServicesInstall(SystemTable));
  TRY(HiiServicesInstall(SystemTable));
  // The browser reads the forms and routes configurations through the database it finds in those globals.
  TRY(HiiProtocolsInit(CoreImageHandle(), SystemTable));
  TRY(BrowserInstall(SystemTable));
  TRY(PciServicesInstall(SystemTable, CoreImageHandle()));
  TRY(TablesInstall(SystemTable));
  if (EFI_ERROR(ResumeServicesInstall(SystemTable))) BoardDebugLine("S3 is offered but cannot be prepared");
  CoreTableCrcUpdate(&SystemTable->RuntimeServices->Hdr);
  CoreTableCrcUpdate(&SystemTable->BootServices->Hdr);
  CoreTableCrcUpdate(&SystemTable->Hdr);
  return EFI_SUCCESS;
}

void DxeCoreStop() {
  BrowserRemove();
  HiiServicesRemove();
  TablesRemove();
}
