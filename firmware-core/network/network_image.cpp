// The network stack of the core as one driver image: deferred procedure calls first, then the drivers that
// stand on a card's simple network, and UDP, TFTP and TCP, which stand on the IPv4 driver's service. The image
// unloads once no card is managed and no call is queued.
#include "firmware-core/network/arp/arp_driver.h"
#include "firmware-core/network/common/net_driver.h"
#include "firmware-core/network/dhcp4/dhcp4_driver.h"
#include "firmware-core/network/dpc/dpc_queue.h"
#include "firmware-core/network/mnp/mnp_driver.h"
#include "firmware-core/network/mtftp4/mtftp4_driver.h"
#include "firmware-core/network/tcp4/tcp4_driver.h"
#include "firmware-core/network/udp4/udp4_driver.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/net/dpc.h"
#include "uefi/images/loaded_image.h"

namespace {
// Nothing is taken apart unless all of it can go: a half-unloaded image would leave bindings without drivers.
EFI_STATUS EFIAPI NetworkImageUnload(EFI_HANDLE) {
  if (NetDriversBusy() || DpcQueueBusy()) return EFI_ACCESS_DENIED;
  TRY(Tcp4DriverUninstall());
  TRY(Mtftp4DriverUninstall());
  TRY(Udp4DriverUninstall());
  TRY(Dhcp4DriverUninstall());
  TRY(ArpDriverUninstall());
  TRY(MnpDriverUninstall());
  return DpcQueueUninstall();
}
}  // namespace

extern "C" EFI_STATUS EFIAPI NetworkImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  TRY(BootServicesTableInit(ImageHandle, SystemTable));
  TRY(RuntimeServicesTableInit(ImageHandle, SystemTable));
  TRY(DpcQueueInstall());
  DpcLibInit(ImageHandle, SystemTable);
  TRY(MnpDriverInstall(ImageHandle));
  TRY(ArpDriverInstall(ImageHandle));
  TRY(Dhcp4DriverInstall(ImageHandle));
  TRY(Udp4DriverInstall(ImageHandle));
  TRY(Mtftp4DriverInstall(ImageHandle));
  TRY(Tcp4DriverInstall(ImageHandle));
  EFI_LOADED_IMAGE_PROTOCOL* Image;
  TRY(LibBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Image)));
  Image->Unload = NetworkImageUnload;
  return EFI_SUCCESS;
}
