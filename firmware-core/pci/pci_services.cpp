// PCI in the core: the root bridge first, then the bus driver that connecting it starts.
#include "firmware-core/pci/pci_services.h"

#include "firmware-core/pci/pci_private.h"
#include "foundation/status.h"
#include "libraries/processor/pci_config.h"
#include "pi/hob.h"

namespace {
void* TableOf(EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID& Guid) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; ++Index)
    if (SystemTable->ConfigurationTable[Index].VendorGuid == Guid)
      return SystemTable->ConfigurationTable[Index].VendorTable;
  return nullptr;
}
}  // namespace

DXE_SERVICES* PciDxeServices;
EFI_HANDLE PciImageHandle;

EFI_STATUS PciServicesInstall(EFI_SYSTEM_TABLE* SystemTable, EFI_HANDLE ImageHandle) {
  if (!SystemTable || !SystemTable->BootServices) return EFI_INVALID_PARAMETER;
  // A machine whose host bridge does not answer at 00:00.0 has no PCI to offer.
  if (PciCfgRead16(PCI_LIBRARY_ADDRESS(0, 0, 0, 0)) == 0xFFFF) return EFI_SUCCESS;
  PciDxeServices = static_cast<DXE_SERVICES*>(TableOf(SystemTable, EFI_DXE_SERVICES_TABLE_GUID));
  PciImageHandle = ImageHandle;
  TRY(PciRootBridgeInstall(SystemTable, TableOf(SystemTable, EFI_HOB_LIST_GUID)));
  const EFI_STATUS Status = PciBusDriverInstall(SystemTable, ImageHandle);
  if (EFI_ERROR(Status)) PciRootBridgeRemove();
  return Status;
}
