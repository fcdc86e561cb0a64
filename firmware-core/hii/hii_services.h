// The HII services of the firmware core: the database, string, configuration routing and font protocols, installed
// together on one new handle. No image uses the image protocol, so the core offers none.
#pragma once

#include "uefi/hii/hii_config_routing.h"
#include "uefi/hii/hii_database.h"
#include "uefi/hii/hii_font.h"
#include "uefi/hii/hii_string.h"
#include "uefi/system_table.h"

// Called once by the core at start-up, after the boot services exist.
EFI_STATUS HiiServicesInstall(EFI_SYSTEM_TABLE* SystemTable);

// Uninstalls the protocols and frees every package list and notification.
void HiiServicesRemove();

extern EFI_HII_DATABASE_PROTOCOL HiiDatabaseProtocol;
extern EFI_HII_STRING_PROTOCOL HiiStringProtocol;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL HiiConfigRoutingProtocol;
extern EFI_HII_FONT_PROTOCOL HiiFontProtocol;
