// Connecting and disconnecting controllers: the order in which drivers are offered a controller, the repeated
// passes until no more start, the recursion into children, and stopping drivers and their children. Every handle
// is checked again after a driver ran, because Start and Stop create and destroy handles.
#include "uefi/driver-model/driver_model.h"

#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/handles/handles_private.h"

namespace {
// A growing array of pointers: the first few on the stack, more in the core's pool.
struct POINTER_LIST {
  static constexpr UINTN INLINE_ITEMS = 32;
  void* Inline[INLINE_ITEMS];
  void** Items = Inline;
  UINTN Count = 0;
  UINTN Capacity = INLINE_ITEMS;
  POINTER_LIST() = default;
  POINTER_LIST(const POINTER_LIST&) = delete;
  POINTER_LIST& operator=(const POINTER_LIST&) = delete;
  ~POINTER_LIST() {
    if (Items != Inline) CoreFree(Items);
  }
  bool Contains(const void* Item) const {
    for (UINTN Index = 0; Index < Count; ++Index)
      if (Items[Index] == Item) return true;
    return false;
  }
  bool Add(void* Item) { return Contains(Item) || Append(Item); }
  // Adds an item known not to be in the list yet.
  bool Append(void* Item) {
    if (Count == Capacity) {
      const UINTN NewCapacity = Capacity * 2;
      auto** Grown = static_cast<void**>(CoreAlloc(NewCapacity * sizeof(void*)));
      if (!Grown) return false;
      __builtin_memcpy(Grown, Items, Count * sizeof(void*));
      if (Items != Inline) CoreFree(Items);
      Items = Grown;
      Capacity = NewCapacity;
    }
    Items[Count++] = Item;
    return true;
  }
};

// Every driver binding now installed, in the order they were installed.
void AllBindings(POINTER_LIST& Bindings) {
  DB_LOCK Lock;
  PROTOCOL_ENTRY* Entry = ProtocolFind(EFI_DRIVER_BINDING_PROTOCOL_GUID);
  if (!Entry) return;
  for (LIST_LINK* Link = Entry->Interfaces.Next; Link != &Entry->Interfaces; Link = Link->Next) {
    Bindings.Add(BASE_CR(Link, PROTOCOL_INTERFACE, ByProtocolLink)->Interface);
  }
}

bool BindingInstalled(const EFI_DRIVER_BINDING_PROTOCOL* Binding) {
  DB_LOCK Lock;
  PROTOCOL_ENTRY* Entry = ProtocolFind(EFI_DRIVER_BINDING_PROTOCOL_GUID);
  if (!Entry) return false;
  for (LIST_LINK* Link = Entry->Interfaces.Next; Link != &Entry->Interfaces; Link = Link->Next) {
    if (BASE_CR(Link, PROTOCOL_INTERFACE, ByProtocolLink)->Interface == Binding) return true;
  }
  return false;
}

// Where a driver stands in the order of the driver model: the caller's list, the platform override, the driver
// families, the bus's own choice, then every other driver. Within a rank the lower key goes first, and drivers
// of one key keep the order in which they were installed.
enum class DRIVER_RANK : UINT8 { Caller, Platform, Family, Bus, Version, Unranked };

struct RANKED_DRIVER {
  EFI_DRIVER_BINDING_PROTOCOL* Binding;
  DRIVER_RANK Rank;
  INT64 Key;
};

bool RanksBefore(const RANKED_DRIVER& A, const RANKED_DRIVER& B) {
  return A.Rank != B.Rank ? A.Rank < B.Rank : A.Key < B.Key;
}

// Gives the drivers of Image that have no rank yet Rank and Key.
void RankImage(RANKED_DRIVER* Drivers, UINTN Count, EFI_HANDLE Image, DRIVER_RANK Rank, INT64 Key) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    RANKED_DRIVER& Driver = Drivers[Index];
    if (Driver.Rank != DRIVER_RANK::Unranked) continue;
    if (Driver.Binding->ImageHandle == Image || Driver.Binding->DriverBindingHandle == Image) {
      Driver.Rank = Rank;
      Driver.Key = Key;
    }
  }
}

void RankOverrides(EFI_HANDLE Controller, EFI_HANDLE* Context, RANKED_DRIVER* Drivers, UINTN Count) {
  for (INT64 Position = 0; Context && Context[Position]; ++Position)
    RankImage(Drivers, Count, Context[Position], DRIVER_RANK::Caller, Position);
  EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL* Platform = nullptr;
  if (!EFI_ERROR(CoreLocateProtocol(&EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL_GUID, nullptr,
                                    reinterpret_cast<void**>(&Platform)))) {
    EFI_HANDLE Image = nullptr;
    for (INT64 Guard = 0; Guard < 1024 && !EFI_ERROR(Platform->GetDriver(Platform, Controller, &Image)); ++Guard)
      RankImage(Drivers, Count, Image, DRIVER_RANK::Platform, Guard);
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    RANKED_DRIVER& Driver = Drivers[Index];
    if (Driver.Rank != DRIVER_RANK::Unranked) continue;
    auto* Family = static_cast<EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL*>(
        CoreFindInterface(Driver.Binding->DriverBindingHandle, EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL_GUID));
    if (!Family) continue;
    Driver.Rank = DRIVER_RANK::Family;
    Driver.Key = -INT64(Family->GetVersion(Family));
  }
  auto* Bus = static_cast<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL*>(
      CoreFindInterface(Controller, EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID));
  if (Bus) {
    EFI_HANDLE Image = nullptr;
    for (INT64 Guard = 0; Guard < 1024 && !EFI_ERROR(Bus->GetDriver(Bus, &Image)); ++Guard)
      RankImage(Drivers, Count, Image, DRIVER_RANK::Bus, Guard);
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Drivers[Index].Rank != DRIVER_RANK::Unranked) continue;
    Drivers[Index].Rank = DRIVER_RANK::Version;
    Drivers[Index].Key = -INT64(Drivers[Index].Binding->Version);
  }
}

// Fills Sorted with every driver binding in the order in which the controller is offered to them. Runs for
// every controller of every connect, so each override is asked once, not once per comparison.
void SortDrivers(EFI_HANDLE Controller, EFI_HANDLE* Context, POINTER_LIST& Sorted) {
  POINTER_LIST Bindings;
  AllBindings(Bindings);
  if (Bindings.Count == 0) return;
  auto* Drivers = static_cast<RANKED_DRIVER*>(CoreAlloc(Bindings.Count * sizeof(RANKED_DRIVER)));
  if (!Drivers) return;
  for (UINTN Index = 0; Index < Bindings.Count; ++Index) {
    Drivers[Index] = {static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(Bindings.Items[Index]), DRIVER_RANK::Unranked, 0};
  }
  RankOverrides(Controller, Context, Drivers, Bindings.Count);
  // An insertion sort: stable, in place, and quick for the few dozen drivers a machine has.
  for (UINTN Index = 1; Index < Bindings.Count; ++Index) {
    const RANKED_DRIVER Driver = Drivers[Index];
    UINTN At = Index;
    for (; At > 0 && RanksBefore(Driver, Drivers[At - 1]); --At) Drivers[At] = Drivers[At - 1];
    Drivers[At] = Driver;
  }
  for (UINTN Index = 0; Index < Bindings.Count; ++Index) Sorted.Append(Drivers[Index].Binding);
  CoreFree(Drivers);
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
      if (!BindingInstalled(Binding)) continue;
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
