// The image's service-table globals and the constructors that fill them.
#include "foundation/services.h"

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
constexpr UINT8 DEBUG_CODE_BIT = 0x04;

// The HII protocols this library keeps, in the order they are located.
struct HII_GLOBAL {
  EFI_GUID Guid;
  void** Global;
};
}  // namespace

BOOLEAN DebugCodeIsOn() { return (DEBUG_FEATURE_BYTE & DEBUG_CODE_BIT) != 0; }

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
      {{0x0fd96974, 0x23aa, 0x4cdc, {0xb9, 0xcb, 0x98, 0xd1, 0x77, 0x50, 0x32, 0x2a}},
       reinterpret_cast<void**>(&LibHiiString)},
      {{0xef9fc172, 0xa1b2, 0x4693, {0xb3, 0x27, 0x6d, 0x32, 0xfc, 0x41, 0x60, 0x42}},
       reinterpret_cast<void**>(&LibHiiDatabase)},
      {{0x587e72d7, 0xcc50, 0x4f79, {0x82, 0x09, 0xca, 0x29, 0x1f, 0xc1, 0xa1, 0x0f}},
       reinterpret_cast<void**>(&LibHiiConfigRouting)},
      {{0xe9ca4775, 0x8657, 0x47fc, {0x97, 0xe7, 0x7e, 0xd6, 0x5a, 0x08, 0x43, 0x24}},
       reinterpret_cast<void**>(&LibHiiFont)},
      {{0x31a6406a, 0x6bdf, 0x4e46, {0xb2, 0xa2, 0xeb, 0xaa, 0x89, 0xc4, 0x09, 0x20}},
       reinterpret_cast<void**>(&LibHiiImage)},
  };
  for (const auto& Protocol : Protocols) {
    *Protocol.Global = nullptr;
    SystemTable->BootServices->LocateProtocol(&Protocol.Guid, nullptr, Protocol.Global);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VarSupportInit(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }

void EFIAPI NoOpEventNotify(EFI_EVENT, void*) {}

void EFIAPI SetFlagEventNotify(EFI_EVENT, void* Context) { *static_cast<BOOLEAN*>(Context) = TRUE; }
