// TFTP reads over UDP: a driver that binds to a card's UDP service, and a child per client.
#pragma once

#include "uefi/system_table.h"

EFI_STATUS Mtftp4DriverInstall(EFI_HANDLE ImageHandle);
EFI_STATUS Mtftp4DriverUninstall();
