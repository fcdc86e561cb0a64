// The PCI bus driver: binds to a root bridge, enumerates it once, and makes a handle with PCI I/O and a device
// path for each function: all of them, or only those a remaining device path names.
#include <string.h>

#include "firmware-core/pci/pci_private.h"
#include "firmware-core/pci/pci_services.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"

namespace {

constexpr UINTN MAX_ROOTS = 4;

EFI_BOOT_SERVICES* Bs;
EFI_DRIVER_BINDING_PROTOCOL Binding;
EFI_COMPONENT_NAME2_PROTOCOL Names;
EFI_HANDLE DriverHandle;
PCI_BUS* Buses[MAX_ROOTS];

PCI_BUS* BusOf(EFI_HANDLE Controller) {
  for (PCI_BUS* Bus : Buses)
    if (Bus && Bus->Controller == Controller) return Bus;
  return nullptr;
}

bool IsPciNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return DevPathNodeType(Node) == HARDWARE_DEVICE_PATH && DevPathNodeSubType(Node) == HW_PCI_DP &&
         DevPathNodeLength(Node) == sizeof(PCI_DEVICE_PATH);
}

// ---- Binding --------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  if (Remaining && !DevPathIsEnd(Remaining) && !IsPciNode(Remaining)) return EFI_UNSUPPORTED;
  void* Interface = nullptr;
  const EFI_STATUS Status = Bs->OpenProtocol(Controller, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, &Interface,
                                             This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // Started already: Start may still have children to make for a remaining path.
  if (Status == EFI_ALREADY_STARTED && BusOf(Controller)) return EFI_SUCCESS;
  if (EFI_ERROR(Status)) return Status;
  Bs->CloseProtocol(Controller, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  return Bs->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr, This->DriverBindingHandle, Controller,
                          EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

PCI_DEVICE_PATH NodeOf(const PCI_FUNCTION* Function) {
  PCI_DEVICE_PATH Node = {};
  Node.Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}};
  Node.Function = Function->Function;
  Node.Device = Function->Device;
  return Node;
}

// Above followed by Node, in pool. The paths above are the root bridge's and this driver's own; the walk is
// bounded all the same.
EFI_DEVICE_PATH_PROTOCOL* AppendNode(const EFI_DEVICE_PATH_PROTOCOL* Above, const PCI_DEVICE_PATH& Node) {
  constexpr UINTN LONGEST = 4096;
  UINTN Size = 0;
  for (const auto* At = reinterpret_cast<const UINT8*>(Above); !DevPathIsEnd(At);) {
    const UINT16 Length = DevPathNodeLength(At);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Size + Length > LONGEST) return nullptr;
    Size += Length;
    At += Length;
  }
  auto* Path = static_cast<UINT8*>(PoolAlloc(Size + sizeof(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  if (!Path) return nullptr;
  memcpy(Path, Above, Size);
  memcpy(Path + Size, &Node, sizeof(Node));
  DevPathSetEndNode(Path + Size + sizeof(Node));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
}

EFI_DEVICE_PATH_PROTOCOL* PathOf(PCI_FUNCTION* Function) {
  const EFI_DEVICE_PATH_PROTOCOL* Above = Function->Parent ? Function->Parent->Path : Function->Owner->RootPath;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Owned;
  if (Function->Parent && !Function->Parent->Path) {
    Owned.Reset(PathOf(Function->Parent));
    Above = Owned.Get();
  }
  if (!Above) return nullptr;
  return AppendNode(Above, NodeOf(Function));
}

// Installs the handle of Function (and of the bridges above it, which its path runs through).
EFI_STATUS ChildCreate(PCI_BUS* Bus, PCI_FUNCTION* Function) {
  if (Function->Handle) return EFI_SUCCESS;
  if (Function->Parent) TRY(ChildCreate(Bus, Function->Parent));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(PathOf(Function));
  if (!Path) return EFI_OUT_OF_RESOURCES;
  EFI_HANDLE Handle = nullptr;
  TRY(Bs->InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path.Get(),
                                            &EFI_PCI_IO_PROTOCOL_GUID, &Function->Io, nullptr));
  void* Interface = nullptr;
  const EFI_STATUS Status =
      Bs->OpenProtocol(Bus->Controller, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, &Interface, Binding.DriverBindingHandle,
                       Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    Bs->UninstallMultipleProtocolInterfaces(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path.Get(),
                                            &EFI_PCI_IO_PROTOCOL_GUID, &Function->Io, nullptr);
    return Status;
  }
  Function->Handle = Handle;
  Function->Path = Path.Release();
  return EFI_SUCCESS;
}

// The function that a chain of PCI nodes names, each node one level further behind the bridges.
PCI_FUNCTION* FunctionNamed(PCI_BUS* Bus, const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  PCI_FUNCTION* Found = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Remaining; Node && !DevPathIsEnd(Node) && IsPciNode(Node);
       Node = DevPathNextNode(Node)) {
    PCI_DEVICE_PATH Pci;
    memcpy(&Pci, Node, sizeof(Pci));
    PCI_FUNCTION* Next = nullptr;
    for (UINTN Index = 0; Index < Bus->Count && !Next; ++Index) {
      PCI_FUNCTION* Candidate = &Bus->Functions[Index];
      if (Candidate->Parent == Found && Candidate->Device == Pci.Device && Candidate->Function == Pci.Function)
        Next = Candidate;
    }
    if (!Next) break;
    Found = Next;
  }
  return Found;
}

EFI_STATUS BusCreate(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, PCI_BUS** Created) {
  UINTN Slot = 0;
  while (Slot < MAX_ROOTS && Buses[Slot]) ++Slot;
  if (Slot == MAX_ROOTS) return EFI_OUT_OF_RESOURCES;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootIo = nullptr;
  TRY(Bs->OpenProtocol(Controller, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&RootIo),
                       This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  Defer Close([&] {
    Bs->CloseProtocol(Controller, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  });
  EFI_DEVICE_PATH_PROTOCOL* RootPath = nullptr;
  TRY(Bs->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&RootPath),
                       This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  PoolPtr<PCI_BUS> Bus(static_cast<PCI_BUS*>(PoolAllocZeroed(sizeof(PCI_BUS))));
  if (!Bus) return EFI_OUT_OF_RESOURCES;
  Bus->Controller = Controller;
  Bus->RootIo = RootIo;
  Bus->RootPath = RootPath;
  TRY(PciEnumerate(Bus.Get()));
  Close.Dismiss();
  *Created = Buses[Slot] = Bus.Release();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  PCI_BUS* Bus = BusOf(Controller);
  if (!Bus) TRY(BusCreate(This, Controller, &Bus));
  if (Remaining && DevPathIsEnd(Remaining)) return EFI_SUCCESS;
  if (Remaining) {
    PCI_FUNCTION* Function = FunctionNamed(Bus, Remaining);
    return Function ? ChildCreate(Bus, Function) : EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < Bus->Count; ++Index) TRY(ChildCreate(Bus, &Bus->Functions[Index]));
  return EFI_SUCCESS;
}

// Takes one child away: its decode goes off again and its handle goes.
EFI_STATUS ChildDestroy(PCI_BUS* Bus, PCI_FUNCTION* Function) {
  Bs->CloseProtocol(Bus->Controller, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, Binding.DriverBindingHandle,
                    Function->Handle);
  const EFI_STATUS Status =
      Bs->UninstallMultipleProtocolInterfaces(Function->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Function->Path,
                                              &EFI_PCI_IO_PROTOCOL_GUID, &Function->Io, nullptr);
  if (EFI_ERROR(Status)) {
    void* Interface = nullptr;
    Bs->OpenProtocol(Bus->Controller, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, &Interface, Binding.DriverBindingHandle,
                     Function->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return EFI_DEVICE_ERROR;
  }
  PciFunctionSetAttributes(Function, 0);
  PoolFree(Function->Path);
  Function->Path = nullptr;
  Function->Handle = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE* Children) {
  PCI_BUS* Bus = BusOf(Controller);
  if (!Bus) return EFI_DEVICE_ERROR;
  if (NumberOfChildren == 0) {
    for (UINTN Index = 0; Index < Bus->Count; ++Index)
      if (Bus->Functions[Index].Handle) return EFI_DEVICE_ERROR;
    Bs->CloseProtocol(Controller, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
    for (PCI_BUS*& Slot : Buses)
      if (Slot == Bus) Slot = nullptr;
    PciEnumerationFree(Bus);
    PoolFree(Bus);
    return EFI_SUCCESS;
  }
  bool AllGone = true;
  for (UINTN Index = 0; Index < NumberOfChildren; ++Index) {
    PCI_FUNCTION* Function = nullptr;
    for (UINTN At = 0; At < Bus->Count && !Function; ++At)
      if (Bus->Functions[At].Handle == Children[Index]) Function = &Bus->Functions[At];
    if (!Function || EFI_ERROR(ChildDestroy(Bus, Function))) AllGone = false;
  }
  return AllGone ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// ---- Names ----------------------------------------------------------------------------------------------

// "en" or a regional form of it ("en-US").
bool EnglishAsked(const CHAR8* Language) {
  return Language && Language[0] == 'e' && Language[1] == 'n' && (Language[2] == 0 || Language[2] == '-');
}

CHAR16 DriverName[] = u"PCI Bus Driver";
CHAR16 ControllerName[] = u"PCI Root Bridge";
CHAR16 FunctionName[] = u"PCI Function";

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL*, const CHAR8* Language, CHAR16** Name) {
  if (!Language || !Name) return EFI_INVALID_PARAMETER;
  if (!EnglishAsked(Language)) return EFI_UNSUPPORTED;
  *Name = DriverName;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL*, EFI_HANDLE Controller, EFI_HANDLE Child,
                                    const CHAR8* Language, CHAR16** Name) {
  if (!Controller || !Language || !Name) return EFI_INVALID_PARAMETER;
  PCI_BUS* Bus = BusOf(Controller);
  if (!Bus) return EFI_UNSUPPORTED;
  if (!EnglishAsked(Language)) return EFI_UNSUPPORTED;
  if (!Child) {
    *Name = ControllerName;
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Bus->Count; ++Index) {
    if (Bus->Functions[Index].Handle == Child) {
      *Name = FunctionName;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS PciBusDriverInstall(EFI_SYSTEM_TABLE* SystemTable, EFI_HANDLE ImageHandle) {
  Bs = SystemTable->BootServices;
  DriverHandle = nullptr;
  for (PCI_BUS*& Bus : Buses) Bus = nullptr;
  if (!LibBootServices) BootServicesTableInit(nullptr, SystemTable);
  Binding = {Supported, Start, Stop, 0x10, ImageHandle, nullptr};
  Names = {GetDriverName, GetControllerName, reinterpret_cast<const CHAR8*>("en")};
  EFI_HANDLE Handle = nullptr;
  TRY(Bs->InstallMultipleProtocolInterfaces(&Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &Binding,
                                            &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &Names, nullptr));
  DriverHandle = Binding.DriverBindingHandle = Handle;
  return EFI_SUCCESS;
}
