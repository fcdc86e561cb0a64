// The disk controllers of QEMU's machines as drivers of the driver model: virtio-blk, AHCI and the pc
// machine's IDE. Each binds to a PCI I/O handle and produces block I/O; the AHCI and IDE drivers make a child
// for each device found, virtio-blk serves the controller's own handle.
#pragma once

#include "uefi/system_table.h"

// Each installs its binding and names (the first on ImageHandle) and takes them away again; an uninstall fails
// while the driver still manages a controller.
EFI_STATUS VirtioBlkDriverInstall(EFI_HANDLE ImageHandle);
EFI_STATUS VirtioBlkDriverUninstall();
EFI_STATUS AhciDriverInstall(EFI_HANDLE ImageHandle);
EFI_STATUS AhciDriverUninstall();
EFI_STATUS IdeDriverInstall(EFI_HANDLE ImageHandle);
EFI_STATUS IdeDriverUninstall();
