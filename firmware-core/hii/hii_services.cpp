// Installs the HII protocols of the core on one new handle.
#include "firmware-core/hii/hii_services.h"

#include "firmware-core/hii/hii_records.h"
#include "foundation/services/services.h"

namespace {

struct HII_PROTOCOL {
  const EFI_GUID* Guid;
  void* Interface;
};

constexpr HII_PROTOCOL HII_PROTOCOLS[] = {
    {&EFI_HII_DATABASE_PROTOCOL_GUID, &HiiDatabaseProtocol},
    {&EFI_HII_STRING_PROTOCOL_GUID, &HiiStringProtocol},
    {&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, &HiiConfigRoutingProtocol},
    {&EFI_HII_FONT_PROTOCOL_GUID, &HiiFontProtocol},
};

EFI_HANDLE HiiHandle;

}  // namespace

EFI_STATUS HiiServicesInstall(EFI_SYSTEM_TABLE* SystemTable) {
  if (!SystemTable || !SystemTable->BootServices) return EFI_INVALID_PARAMETER;
  if (HiiDatabase.BootServices) return EFI_ALREADY_STARTED;
  EFI_BOOT_SERVICES* BootServices = SystemTable->BootServices;
  // The database's records come from the pool routines, which reach the boot services through this global.
  if (!LibBootServices) BootServicesTableInit(nullptr, SystemTable);
  HiiDatabase.BootServices = BootServices;
  HiiHandle = nullptr;
  for (UINTN Index = 0; Index < sizeof(HII_PROTOCOLS) / sizeof(HII_PROTOCOLS[0]); Index++) {
    const EFI_STATUS Status = BootServices->InstallProtocolInterface(
        &HiiHandle, HII_PROTOCOLS[Index].Guid, EFI_NATIVE_INTERFACE, HII_PROTOCOLS[Index].Interface);
    if (EFI_ERROR(Status)) {
      while (Index-- > 0) {
        BootServices->UninstallProtocolInterface(HiiHandle, HII_PROTOCOLS[Index].Guid, HII_PROTOCOLS[Index].Interface);
      }
      HiiDatabase.BootServices = nullptr;
      return Status;
    }
  }
  return EFI_SUCCESS;
}

void HiiServicesRemove() {
  if (!HiiDatabase.BootServices) return;
  for (const HII_PROTOCOL& Protocol : HII_PROTOCOLS) {
    HiiDatabase.BootServices->UninstallProtocolInterface(HiiHandle, Protocol.Guid, Protocol.Interface);
  }
  HiiDatabaseClear();
  HiiDatabase.BootServices = nullptr;
  HiiHandle = nullptr;
}
