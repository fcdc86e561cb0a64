// virtio-net over PCI (the modern interface): simple network on a child handle whose path ends in the card's
// MAC address.
#pragma once

#include "uefi/system_table.h"

EFI_STATUS VirtioNetDriverInstall(EFI_HANDLE ImageHandle);
EFI_STATUS VirtioNetDriverUninstall();
