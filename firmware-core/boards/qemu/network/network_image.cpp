// NetworkCards: the network cards of QEMU's machines (virtio-net) as one driver image. It unloads once no
// card is managed.
#include "firmware-core/boards/qemu/network/virtio_net.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/images/loaded_image.h"

namespace {
EFI_STATUS EFIAPI NetworkCardsUnload(EFI_HANDLE) { return VirtioNetDriverUninstall(); }
}  // namespace

extern "C" EFI_STATUS EFIAPI NetworkCardsEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  TRY(BootServicesTableInit(ImageHandle, SystemTable));
  TRY(VirtioNetDriverInstall(ImageHandle));
  EFI_LOADED_IMAGE_PROTOCOL* Image;
  TRY(LibBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Image)));
  Image->Unload = NetworkCardsUnload;
  return EFI_SUCCESS;
}
