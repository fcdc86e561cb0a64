// Service children and the simple-network interface beneath a network service.
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/network/simple_network.h"

namespace {
EFI_STATUS OpenServiceBinding(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID* Guid,
                              EFI_SERVICE_BINDING_PROTOCOL*& Binding) {
  void* Interface = nullptr;
  TRY(LibBootServices->OpenProtocol(Controller, Guid, &Interface, Image, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  Binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(Interface);
  return EFI_SUCCESS;
}

// The filters and multicast list that an interface cycle must put back.
struct SAVED_FILTERS {
  UINT32 Enable;
  UINT32 Disable;
  BOOLEAN ResetMulticast;
  UINTN MulticastCount;
  PoolPtr<EFI_MAC_ADDRESS> Multicast;
};

EFI_STATUS CycleInitialized(EFI_SIMPLE_NETWORK_PROTOCOL* Snp, BOOLEAN* MediaPresent) {
  EFI_SIMPLE_NETWORK_MODE* Mode = Snp->Mode;
  SAVED_FILTERS Saved{.Enable = Mode->ReceiveFilterSetting,
                      .Disable = Mode->ReceiveFilterMask ^ Mode->ReceiveFilterSetting,
                      .ResetMulticast = Mode->MCastFilterCount == 0,
                      .MulticastCount = Mode->MCastFilterCount};
  if (Saved.MulticastCount > MAX_MCAST_FILTER_CNT) return EFI_DEVICE_ERROR;
  if (Saved.MulticastCount) {
    Saved.Multicast.Reset(static_cast<EFI_MAC_ADDRESS*>(
        PoolAllocCopy(Saved.MulticastCount * sizeof(EFI_MAC_ADDRESS), Mode->MCastFilter)));
    if (!Saved.Multicast) return EFI_OUT_OF_RESOURCES;
  }
  TRY(Snp->Shutdown(Snp));
  TRY(Snp->Stop(Snp));
  TRY(Snp->Start(Snp));
  TRY(Snp->Initialize(Snp, 0, 0));
  *MediaPresent = Mode->MediaPresent;
  return Snp->ReceiveFilters(Snp, Saved.Enable, Saved.Disable, Saved.ResetMulticast, Saved.MulticastCount,
                             Saved.Multicast.Get());
}
}  // namespace

EFI_STATUS NetCreateServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID* ServiceBindingGuid,
                                 EFI_HANDLE* ChildHandle) {
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  TRY(OpenServiceBinding(Controller, Image, ServiceBindingGuid, Binding));
  return Binding->CreateChild(Binding, ChildHandle);
}

EFI_STATUS NetDestroyServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID* ServiceBindingGuid,
                                  EFI_HANDLE ChildHandle) {
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  TRY(OpenServiceBinding(Controller, Image, ServiceBindingGuid, Binding));
  return Binding->DestroyChild(Binding, ChildHandle);
}

EFI_HANDLE NetFindSnpHandle(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL** Snp) {
  void* Interface = nullptr;
  EFI_HANDLE Handle = ServiceHandle;
  if (EFI_ERROR(LibBootServices->HandleProtocol(ServiceHandle, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Interface))) {
    EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(ServiceHandle);
    if (!Path) return nullptr;
    if (EFI_ERROR(LibBootServices->LocateDevicePath(&EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Path, &Handle))) {
      return nullptr;
    }
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handle, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Interface))) {
      return nullptr;
    }
  }
  if (Snp) *Snp = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL*>(Interface);
  return Handle;
}

EFI_STATUS NetProbeMedia(EFI_HANDLE ServiceHandle, BOOLEAN* MediaPresent) {
  EFI_SIMPLE_NETWORK_PROTOCOL* Snp = nullptr;
  if (!MediaPresent || !NetFindSnpHandle(ServiceHandle, &Snp)) return EFI_INVALID_PARAMETER;
  EFI_SIMPLE_NETWORK_MODE* Mode = Snp->Mode;
  if (!Mode->MediaPresentSupported) return EFI_UNSUPPORTED;
  UINT32 InterruptStatus = 0;
  TRY(Snp->GetStatus(Snp, &InterruptStatus, nullptr));
  if (Mode->MediaPresent) {
    *MediaPresent = TRUE;
    return EFI_SUCCESS;
  }

  // Cycle the interface so that it reads the link afresh, and leave it as it was found.
  switch (Mode->State) {
    case EfiSimpleNetworkInitialized: return CycleInitialized(Snp, MediaPresent);
    case EfiSimpleNetworkStopped:
      TRY(Snp->Start(Snp));
      if (EFI_ERROR(Snp->Initialize(Snp, 0, 0))) {
        Snp->Stop(Snp);
        return EFI_DEVICE_ERROR;
      }
      *MediaPresent = Mode->MediaPresent;
      Snp->Shutdown(Snp);
      Snp->Stop(Snp);
      return EFI_SUCCESS;
    case EfiSimpleNetworkStarted:
      if (EFI_ERROR(Snp->Initialize(Snp, 0, 0))) return EFI_DEVICE_ERROR;
      *MediaPresent = Mode->MediaPresent;
      Snp->Shutdown(Snp);
      return EFI_SUCCESS;
    default: return EFI_DEVICE_ERROR;
  }
}
