// TCP over IPv4: a driver that binds to the IPv4 service of a card, and a child per connection.
#pragma once

#include "uefi/system_table.h"

EFI_STATUS Tcp4DriverInstall(EFI_HANDLE ImageHandle);
EFI_STATUS Tcp4DriverUninstall();
