// The PCI side of the platform policy: consoles found on PCI, interrupt routing and lines, the IDE decode
// bits, and the visitors over protocol handles and PCI devices.
#pragma once

#include "uefi/buses/pci_io.h"
#include "uefi/system_table.h"

using PLATFORM_VISITOR = EFI_STATUS (*)(EFI_HANDLE Handle, void* Instance, void* Context);
// Header is the device's 64-byte type-00 configuration header.
using PLATFORM_PCI_VISITOR = EFI_STATUS (*)(EFI_HANDLE Handle, EFI_PCI_IO_PROTOCOL* PciIo, const UINT8* Header);

EFI_STATUS PlatformVisitProtocol(const EFI_GUID* Protocol, PLATFORM_VISITOR Visitor, void* Context);
EFI_STATUS PlatformVisitPci(PLATFORM_PCI_VISITOR Visitor);
EFI_STATUS PlatformConnectHandle(EFI_HANDLE Handle, void* Instance, void* Context);
EFI_STATUS PlatformConnectMassStorage(EFI_HANDLE Handle, EFI_PCI_IO_PROTOCOL* PciIo, const UINT8* Header);

void PlatformDetectConsoles(BOOLEAN VideoOnly);
void PlatformPciIrqSetup();
void PlatformIdeNotifyInit();

// The interrupt line for a device, from its pin (1-4) and its device path, or EFI_NOT_FOUND without a PCI node.
EFI_STATUS PlatformPciIrqLineFor(UINT16 HostBridge, UINT8 Pin, const EFI_DEVICE_PATH_PROTOCOL* Path, UINT8* Line);
