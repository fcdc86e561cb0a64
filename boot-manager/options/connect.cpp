// Connecting devices and drivers: a device path one controller at a time, everything until the dispatcher has
// nothing left, USB host controllers for a short-form path, and the Driver#### options.
#include "boot-manager/consoles/consoles.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/dxe-services/tables_events.h"
#include "uefi/buses/pci_io.h"
#include "uefi/global_variable.h"
#include "uefi/images/loaded_image.h"

namespace {

constexpr UINTN DRIVER_WATCHDOG_SECONDS = 300;

struct USB_HOST_SELECTOR {
  UINT8 Selector;
};
// 0xFF: every USB host controller; 0x00 UHCI; 0x20 EHCI.
constexpr USB_HOST_SELECTOR USB_HOST_SELECTORS[] = {{0xFF}, {0x00}, {0x20}};

BOOLEAN IsUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  return DevPathNodeType(Path) == MESSAGING_DEVICE_PATH &&
         (DevPathNodeSubType(Path) == MSG_USB_CLASS_DP || DevPathNodeSubType(Path) == MSG_USB_WWID_DP);
}

// Follows one instance (closed by an end-of-entire-path node) from its first node each round, so that each
// connect can make the next node's handle appear.
EFI_STATUS ConnectInstance(EFI_DEVICE_PATH_PROTOCOL* Instance, EFI_TPL CallerTpl) {
  EFI_HANDLE Previous = nullptr;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL* Remaining = Instance;
    EFI_HANDLE Handle = nullptr;
    EFI_STATUS Status = LibBootServices->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Handle);
    if (!EFI_ERROR(Status) && Handle == Previous) {
      // No progress: give drivers that have become dispatchable a chance.
      Status = CallerTpl == TPL_APPLICATION && LibDxeServices ? LibDxeServices->Dispatch() : EFI_NOT_FOUND;
    }
    if (!EFI_ERROR(Status)) {
      Previous = Handle;
      LibBootServices->ConnectController(Handle, nullptr, Remaining, FALSE);
    }
    if (EFI_ERROR(Status) || DevPathIsEnd(Remaining)) return Status;
  }
}

}  // namespace

EFI_STATUS BootOptConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (DevicePath == nullptr) return EFI_SUCCESS;
  const EFI_TPL CallerTpl = CurrentTpl();
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Copy(DevPathDuplicate(DevicePath));
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_DEVICE_PATH_PROTOCOL* Walk = Copy.Get();
  while (Walk) {
    UINTN Size = 0;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(DevPathNextInstance(&Walk, &Size));
    if (!Instance) return EFI_OUT_OF_RESOURCES;
    Status = ConnectInstance(Instance.Get(), CallerTpl);
  }
  return Status;
}

EFI_STATUS BootOptConnectAllHandles() {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  TRY(LibBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, Handles.Out()));
  for (UINTN Index = 0; Index < Count; Index++)
    LibBootServices->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS BootOptDisconnectAllHandles() {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  TRY(LibBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, Handles.Out()));
  for (UINTN Index = 0; Index < Count; Index++) LibBootServices->DisconnectController(Handles[Index], nullptr, nullptr);
  return EFI_SUCCESS;
}

void BootOptConnectAllDrivers() {
  do {
    BootOptConnectAllHandles();
  } while (LibDxeServices && !EFI_ERROR(LibDxeServices->Dispatch()));
}

void BootOptConnectAll() {
  ConsoleConnectAll();
  BootOptConnectAllDrivers();
  ConsoleConnectAll();
}

EFI_STATUS BootOptConnectUsbClass(UINT8 Selector, const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (DevicePath == nullptr || !IsUsbShortForm(DevicePath)) return EFI_INVALID_PARAMETER;
  BOOLEAN Known = FALSE;
  for (const auto& Entry : USB_HOST_SELECTORS) Known = Known || Entry.Selector == Selector;
  if (!Known) return EFI_INVALID_PARAMETER;

  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(
          LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &Count, Handles.Out()))) {
    return EFI_NOT_FOUND;
  }
  BOOLEAN Connected = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    void* Interface = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &EFI_PCI_IO_PROTOCOL_GUID, &Interface))) continue;
    auto* PciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(Interface);
    UINT8 Class[3];  // programming interface, subclass, base class
    if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, 3, Class))) continue;
    if (Class[2] != 0x0C || Class[1] != 0x03) continue;
    if (Selector != 0xFF && Class[0] != Selector) continue;
    auto* Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath);
    if (!EFI_ERROR(LibBootServices->ConnectController(Handles[Index], nullptr, Remaining, FALSE))) Connected = TRUE;
  }
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

void BootOptLoadDrivers(LIST_LINK* DriverList) {
  BOOLEAN Reconnect = FALSE;
  for (LIST_LINK* Link = ListFirst(DriverList); !ListIsHead(DriverList, Link); Link = ListNext(DriverList, Link)) {
    BOOT_OPTION_RECORD* Option = BootOptFromLink(Link);
    if ((Option->Attribute & LOAD_OPTION_ACTIVE) == 0) continue;
    if (Option->Attribute & LOAD_OPTION_FORCE_RECONNECT) Reconnect = TRUE;
    BootOptConnectDevicePath(Option->DevicePath);

    EFI_HANDLE Image = nullptr;
    if (EFI_ERROR(LibBootServices->LoadImage(FALSE, LibImageHandle, Option->DevicePath, nullptr, 0, &Image))) continue;
    void* Interface = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface))) {
      LibBootServices->UnloadImage(Image);
      continue;
    }
    auto* Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
    if (Loaded->ImageCodeType != EfiBootServicesCode && Loaded->ImageCodeType != EfiRuntimeServicesCode) {
      LibBootServices->Exit(Image, EFI_INVALID_PARAMETER, 0, nullptr);
      continue;
    }
    if (Option->LoadOptionsSize != 0) {
      Loaded->LoadOptionsSize = Option->LoadOptionsSize;
      Loaded->LoadOptions = Option->LoadOptions;
    }
    LibBootServices->SetWatchdogTimer(DRIVER_WATCHDOG_SECONDS, 0, 0, nullptr);
    LibBootServices->StartImage(Image, nullptr, nullptr);
    LibBootServices->SetWatchdogTimer(0, 0, 0, nullptr);
  }
  if (Reconnect) {
    BootOptDisconnectAllHandles();
    BootOptConnectAll();
  }
}
