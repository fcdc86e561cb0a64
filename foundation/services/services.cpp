// The image's service-table globals and the constructors that fill them.
#include "foundation/services/services.h"

#include "uefi/hii/hii_config_routing.h"
#include "uefi/hii/hii_database.h"
#include "uefi/hii/hii_font.h"
#include "uefi/hii/hii_image.h"
#include "uefi/hii/hii_string.h"

EFI_HANDLE LibImageHandle;
EFI_SYSTEM_TABLE* LibSystemTable;
EFI_BOOT_SERVICES* LibBootServices;
EFI_RUNTIME_SERVICES* LibRuntimeServices;
EFI_HII_STRING_PROTOCOL* LibHiiString;
EFI_HII_DATABASE_PROTOCOL* LibHiiDatabase;
EFI_HII_CONFIG_ROUTING_PROTOCOL* LibHiiConfigRouting;
EFI_HII_FONT_PROTOCOL* LibHiiFont;
EFI_HII_IMAGE_PROTOCOL* LibHiiImage;

namespace {
// The HII protocols this library keeps, in the order they are located.
struct HII_GLOBAL {
  const EFI_GUID* Guid;
  void** Global;
};
}  // namespace

EFI_STATUS EFIAPI DebugSupportInit(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI BootServicesTableInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibImageHandle = ImageHandle;
  LibSystemTable = SystemTable;
  LibBootServices = SystemTable->BootServices;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RuntimeServicesTableInit(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  LibRuntimeServices = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HiiProtocolsInit(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  const HII_GLOBAL Protocols[] = {
      {&EFI_HII_STRING_PROTOCOL_GUID, reinterpret_cast<void**>(&LibHiiString)},
      {&EFI_HII_DATABASE_PROTOCOL_GUID, reinterpret_cast<void**>(&LibHiiDatabase)},
      {&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, reinterpret_cast<void**>(&LibHiiConfigRouting)},
      {&EFI_HII_FONT_PROTOCOL_GUID, reinterpret_cast<void**>(&LibHiiFont)},
      {&EFI_HII_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&LibHiiImage)},
  };
  for (const auto& Protocol : Protocols) {
    *Protocol.Global = nullptr;
    SystemTable->BootServices->LocateProtocol(Protocol.Guid, nullptr, Protocol.Global);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VarSupportInit(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }

void EFIAPI NoOpEventNotify(EFI_EVENT, void*) {}

void EFIAPI SetFlagEventNotify(EFI_EVENT, void* Context) { *static_cast<BOOLEAN*>(Context) = TRUE; }
