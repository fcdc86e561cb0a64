// ARP for IPv4 over Ethernet: a driver that binds to the managed network's service, one cache per card, and a
// child per station address that answers who-has for that address and resolves others.
#pragma once

#include "uefi/system_table.h"

EFI_STATUS ArpDriverInstall(EFI_HANDLE ImageHandle);
EFI_STATUS ArpDriverUninstall();
