// The managed network's driver binding: it takes a card's simple network and offers the managed network's
// service binding, on the card's handle or, with VLANs configured, on one child handle per VLAN.
#pragma once

#include "uefi/system_table.h"

EFI_STATUS MnpDriverInstall(EFI_HANDLE ImageHandle);
EFI_STATUS MnpDriverUninstall();
