// The service tables and HII protocols of this image, kept in globals that the constructors fill before the
// image's own code runs, and the constructors themselves.
#pragma once

#include "foundation/debug/debug_switch.h"
#include "uefi/system_table.h"

struct EFI_HII_STRING_PROTOCOL;
struct EFI_HII_DATABASE_PROTOCOL;
struct EFI_HII_CONFIG_ROUTING_PROTOCOL;
struct EFI_HII_FONT_PROTOCOL;
struct EFI_HII_IMAGE_PROTOCOL;

extern EFI_HANDLE LibImageHandle;
extern EFI_SYSTEM_TABLE* LibSystemTable;
extern EFI_BOOT_SERVICES* LibBootServices;
extern EFI_RUNTIME_SERVICES* LibRuntimeServices;
extern EFI_HII_STRING_PROTOCOL* LibHiiString;
extern EFI_HII_DATABASE_PROTOCOL* LibHiiDatabase;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL* LibHiiConfigRouting;
extern EFI_HII_FONT_PROTOCOL* LibHiiFont;
extern EFI_HII_IMAGE_PROTOCOL* LibHiiImage;

EFI_STATUS EFIAPI DebugSupportInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI BootServicesTableInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI RuntimeServicesTableInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI HiiProtocolsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI VarSupportInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

void EFIAPI NoOpEventNotify(EFI_EVENT Event, void* Context);
// Context points to a BOOLEAN, which becomes TRUE.
void EFIAPI SetFlagEventNotify(EFI_EVENT Event, void* Context);
