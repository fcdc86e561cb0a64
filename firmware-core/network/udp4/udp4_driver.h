// UDP over IPv4: a driver that binds to a card's IPv4 service, and a child per endpoint.
#pragma once

#include "uefi/system_table.h"

EFI_STATUS Udp4DriverInstall(EFI_HANDLE ImageHandle);
EFI_STATUS Udp4DriverUninstall();
