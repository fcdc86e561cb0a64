// Connecting and disconnecting controllers: the order in which drivers are offered a controller, the repeated
// passes until no more start, the recursion into children, and stopping drivers and their children. Every handle
// is checked again after a driver ran, because Start and Stop create and destroy handles.
#include "uefi/driver-model/driver_model.h"

#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/handles/handles_private.h"

namespace {
// A growing array of pointers in the core's pool.
struct POINTER_LIST {
  void** Items = nullptr;
  UINTN Count = 0;
  UINTN Capacity = 0;
  ~POINTER_LIST() { CoreFree(Items); }
  bool Contains(const void* Item) const {
    for (UINTN Index = 0; Index < Count; ++Index)
      if (Items[Index] == Item) return true;
    return false;
  }
  bool Add(void* Item) {
    if (Contains(Item)) return true;
    if (Count == Capacity) {
      const UINTN NewCapacity = Capacity ? Capacity * 2 : 16;
      auto** Grown = static_cast<void**>(CoreAlloc(NewCapacity * sizeof(void*)));
      if (!Grown) return false;
      if (Items) __builtin_memcpy(Grown, Items, Count * sizeof(void*));
      CoreFree(Items);
      Items = Grown;
      Capacity = NewCapacity;
    }
    Items[Count++] = Item;
    return true;
  }
};

// Every driver binding now installed, with the image it belongs to.
void AllBindings(POINTER_LIST& Bindings) {
  DB_LOCK Lock;
  PROTOCOL_ENTRY* Entry = ProtocolFind(EFI_DRIVER_BINDING_PROTOCOL_GUID);
  if (!Entry) return;
  for (LIST_LINK* Link = Entry->Interfaces.Next; Link != &Entry->Interfaces; Link = Link->Next) {
    Bindings.Add(BASE_CR(Link, PROTOCOL_INTERFACE, ByProtocolLink)->Interface);
  }
}

void AddBindingsOfImage(const POINTER_LIST& Bindings, EFI_HANDLE Image, POINTER_LIST& Sorted) {
  for (UINTN Index = 0; Index < Bindings.Count; ++Index) {
    auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(Bindings.Items[Index]);
    if (Binding->ImageHandle == Image || Binding->DriverBindingHandle == Image) Sorted.Add(Binding);
  }
}

// Adds the bindings not yet in Sorted with the highest key first; Key gives a binding's rank or -1 for none.
template <typename KEY>
void AddByDescendingKey(const POINTER_LIST& Bindings, POINTER_LIST& Sorted, KEY Key) {
  for (;;) {
    EFI_DRIVER_BINDING_PROTOCOL* Best = nullptr;
    INT64 BestKey = -1;
    for (UINTN Index = 0; Index < Bindings.Count; ++Index) {
      auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(Bindings.Items[Index]);
      if (Sorted.Contains(Binding)) continue;
      const INT64 Rank = Key(Binding);
      if (Rank > BestKey) {
        Best = Binding;
        BestKey = Rank;
      }
    }
    if (!Best) return;
    Sorted.Add(Best);
  }
}

// The order of the driver model: the caller's list, the platform override, the driver families, the bus's own
// choice, then every other driver by version.
void SortDrivers(EFI_HANDLE Controller, EFI_HANDLE* Context, POINTER_LIST& Sorted) {
  POINTER_LIST Bindings;
  AllBindings(Bindings);
  for (; Context && *Context; ++Context) AddBindingsOfImage(Bindings, *Context, Sorted);
  EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL* Platform = nullptr;
  if (!EFI_ERROR(CoreLocateProtocol(&EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL_GUID, nullptr,
                                    reinterpret_cast<void**>(&Platform)))) {
    EFI_HANDLE Image = nullptr;
    for (UINTN Guard = 0; Guard < 1024 && !EFI_ERROR(Platform->GetDriver(Platform, Controller, &Image)); ++Guard)
      AddBindingsOfImage(Bindings, Image, Sorted);
  }
  AddByDescendingKey(Bindings, Sorted, [](EFI_DRIVER_BINDING_PROTOCOL* Binding) -> INT64 {
    auto* Family = static_cast<EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL*>(
        CoreFindInterface(Binding->DriverBindingHandle, EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL_GUID));
    return Family ? INT64(Family->GetVersion(Family)) : -1;
  });
  auto* Bus = static_cast<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL*>(
      CoreFindInterface(Controller, EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID));
  if (Bus) {
    EFI_HANDLE Image = nullptr;
    for (UINTN Guard = 0; Guard < 1024 && !EFI_ERROR(Bus->GetDriver(Bus, &Image)); ++Guard)
      AddBindingsOfImage(Bindings, Image, Sorted);
  }
  AddByDescendingKey(Bindings, Sorted,
                     [](EFI_DRIVER_BINDING_PROTOCOL* Binding) -> INT64 { return INT64(Binding->Version); });
}

bool BindingStillInstalled(EFI_DRIVER_BINDING_PROTOCOL* Binding) {
  POINTER_LIST Bindings;
  AllBindings(Bindings);
  return Bindings.Contains(Binding);
}

// Offers the controller to each driver in turn; after each start the order is built anew, because the driver
// that started may have added what another one needs. Each driver starts at most once per call.
EFI_STATUS ConnectSingle(EFI_HANDLE Controller, EFI_HANDLE* Context, EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  POINTER_LIST Tried;
  bool Supported = false;
  for (bool Started = true; Started;) {
    Started = false;
    POINTER_LIST Sorted;
    SortDrivers(Controller, Context, Sorted);
    for (UINTN Index = 0; Index < Sorted.Count && !Started; ++Index) {
      auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(Sorted.Items[Index]);
      if (Tried.Contains(Binding) || !CoreHandleIsValid(Controller)) continue;
      if (!BindingStillInstalled(Binding)) continue;
      if (EFI_ERROR(Binding->Supported(Binding, Controller, Remaining))) continue;
      Supported = true;
      Tried.Add(Binding);
      if (!EFI_ERROR(Binding->Start(Binding, Controller, Remaining))) Started = true;
    }
  }
  return Supported ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The handles that drivers opened Controller's protocols for BY_CHILD_CONTROLLER; only those of Agent when given.
void ChildrenOf(EFI_HANDLE Controller, EFI_HANDLE Agent, POINTER_LIST& Children) {
  DB_LOCK Lock;
  IHANDLE* Handle = HandleFrom(Controller);
  if (!Handle) return;
  for (LIST_LINK* Link = Handle->Protocols.Next; Link != &Handle->Protocols; Link = Link->Next) {
    auto* Interface = BASE_CR(Link, PROTOCOL_INTERFACE, HandleLink);
    for (LIST_LINK* OpenLink = Interface->Opens.Next; OpenLink != &Interface->Opens; OpenLink = OpenLink->Next) {
      auto* Open = BASE_CR(OpenLink, OPEN_RECORD, Link);
      if ((Open->Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) && (!Agent || Open->Agent == Agent))
        Children.Add(Open->Controller);
    }
  }
}

// The agents that hold Controller's protocols BY_DRIVER.
void DriversOf(EFI_HANDLE Controller, EFI_HANDLE Only, POINTER_LIST& Drivers) {
  DB_LOCK Lock;
  IHANDLE* Handle = HandleFrom(Controller);
  if (!Handle) return;
  for (LIST_LINK* Link = Handle->Protocols.Next; Link != &Handle->Protocols; Link = Link->Next) {
    auto* Interface = BASE_CR(Link, PROTOCOL_INTERFACE, HandleLink);
    for (LIST_LINK* OpenLink = Interface->Opens.Next; OpenLink != &Interface->Opens; OpenLink = OpenLink->Next) {
      auto* Open = BASE_CR(OpenLink, OPEN_RECORD, Link);
      if ((Open->Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && (!Only || Open->Agent == Only)) Drivers.Add(Open->Agent);
    }
  }
}
}  // namespace

EFI_STATUS EFIAPI CoreConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
                                        EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath, BOOLEAN Recursive) {
  if (!CoreHandleIsValid(ControllerHandle)) return EFI_INVALID_PARAMETER;
  if (RemainingDevicePath && CoreDevicePathSize(RemainingDevicePath) == 0) return EFI_INVALID_PARAMETER;
  const EFI_STATUS Status = ConnectSingle(ControllerHandle, DriverImageHandle, RemainingDevicePath);
  if (Recursive) {
    POINTER_LIST Children;
    ChildrenOf(ControllerHandle, nullptr, Children);
    for (UINTN Index = 0; Index < Children.Count; ++Index) {
      if (CoreHandleIsValid(Children.Items[Index]))
        CoreConnectController(Children.Items[Index], nullptr, nullptr, TRUE);
    }
  }
  return Status;
}

EFI_STATUS EFIAPI CoreDisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                           EFI_HANDLE ChildHandle) {
  if (!CoreHandleIsValid(ControllerHandle)) return EFI_INVALID_PARAMETER;
  if (DriverImageHandle && !CoreHandleIsValid(DriverImageHandle)) return EFI_INVALID_PARAMETER;
  if (ChildHandle && !CoreHandleIsValid(ChildHandle)) return EFI_INVALID_PARAMETER;
  POINTER_LIST Drivers;
  DriversOf(ControllerHandle, DriverImageHandle, Drivers);
  if (Drivers.Count == 0) return EFI_SUCCESS;
  UINTN Stopped = 0;
  for (UINTN Index = 0; Index < Drivers.Count; ++Index) {
    EFI_HANDLE Agent = Drivers.Items[Index];
    if (!CoreHandleIsValid(ControllerHandle)) break;
    auto* Binding =
        static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(CoreFindInterface(Agent, EFI_DRIVER_BINDING_PROTOCOL_GUID));
    if (!Binding) continue;
    POINTER_LIST Children;
    ChildrenOf(ControllerHandle, Agent, Children);
    const UINTN AllChildren = Children.Count;
    if (ChildHandle) {
      if (!Children.Contains(ChildHandle)) continue;
      Children.Count = 1;
      Children.Items[0] = ChildHandle;
    }
    EFI_STATUS Status = EFI_SUCCESS;
    if (Children.Count) {
      Status = Binding->Stop(Binding, ControllerHandle, Children.Count, reinterpret_cast<EFI_HANDLE*>(Children.Items));
    }
    if (EFI_ERROR(Status)) continue;
    if (ChildHandle && AllChildren > 1) {
      ++Stopped;
      continue;
    }
    // With its children gone the driver lets go of the controller itself.
    POINTER_LIST Remaining;
    ChildrenOf(ControllerHandle, Agent, Remaining);
    if (Remaining.Count == 0 && CoreHandleIsValid(ControllerHandle) &&
        !EFI_ERROR(Binding->Stop(Binding, ControllerHandle, 0, nullptr)))
      ++Stopped;
    else if (Children.Count && ChildHandle)
      ++Stopped;
  }
  return Stopped ? EFI_SUCCESS : EFI_NOT_FOUND;
}
