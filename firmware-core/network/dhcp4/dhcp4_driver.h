// DHCPv4 client directly over the managed network: it builds the IPv4 and UDP headers of its own messages and
// reads those of the server's, so it needs no IPv4 driver beneath it.
#pragma once

#include "uefi/system_table.h"

EFI_STATUS Dhcp4DriverInstall(EFI_HANDLE ImageHandle);
EFI_STATUS Dhcp4DriverUninstall();
