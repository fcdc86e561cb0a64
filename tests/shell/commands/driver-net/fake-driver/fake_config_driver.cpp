// A driver with a controller of its own: it binds to it and makes one child, names both, offers diagnostics in
// both versions (version 1 answers "Access Denied" so that tests see which one ran) and configuration, and
// registers an HII package list with configuration access for the controller. It unloads leaving nothing.
#include "uefi/device-path/device_path.h"
#include "uefi/driver-model/driver_configuration.h"
#include "uefi/driver-model/driver_diagnostics.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/hii/hii_config_access.h"
#include "uefi/hii/hii_database.h"
#include "uefi/images/loaded_image.h"

namespace {

// Serves twice: as the protocol that marks the controller's handle, and as the vendor GUID in the
// first node of both device paths.
constexpr EFI_GUID FAKE_CONTROLLER_PROTOCOL_GUID = {
    0x3c1f6a2e, 0x8b47, 0x4d15, {0x9e, 0x63, 0x0a, 0x7d, 0x52, 0xc8, 0x14, 0xb9}};
// Also serves twice: as the error type that the diagnostics hand back, and as the vendor GUID that
// sets the child's node apart from the controller's.
constexpr EFI_GUID FAKE_ERROR_TYPE_GUID = {
    0x6b0e2d94, 0x1f3a, 0x47c8, {0xa5, 0x2d, 0x90, 0x6e, 0x4b, 0x17, 0xc3, 0x58}};
constexpr EFI_GUID FAKE_PACKAGE_LIST_GUID = {
    0x91d4c7a3, 0x5e20, 0x4b6f, {0x83, 0x9a, 0x2c, 0x61, 0xf0, 0x4e, 0xd7, 0x05}};

// A reader of a device path steps from node to node by the length in each header, so the nodes
// must lie back to back: 20 bytes of vendor node, then 4 of end node.
struct FAKE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// Begins with the same vendor node as the controller's path, so the child's path is the parent's
// path with one node added.
struct FAKE_CHILD_PATH {
  VENDOR_DEVICE_PATH Vendor;
  VENDOR_DEVICE_PATH Child;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// The node length is two bytes, low byte first. A vendor node is a 4-byte header and a 16-byte
// GUID, so the pair is {20, 0}.
constexpr VENDOR_DEVICE_PATH VENDOR_NODE = {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
                                            FAKE_CONTROLLER_PROTOCOL_GUID};
constexpr VENDOR_DEVICE_PATH CHILD_NODE = {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
                                           FAKE_ERROR_TYPE_GUID};
constexpr EFI_DEVICE_PATH_PROTOCOL END_NODE = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
// The boot services record the address of an installed interface, so these objects must stay in
// place while installed, and uninstalling must name the same addresses.
FAKE_PATH ControllerPath = {VENDOR_NODE, END_NODE};
FAKE_CHILD_PATH ChildPath = {VENDOR_NODE, CHILD_NODE, END_NODE};

// A package list with nothing but its end package: the database adds the controller's device path.
struct FAKE_PACKAGE_LIST {
  EFI_HII_PACKAGE_LIST_HEADER Header;
  // One package header as a plain number: the length in the low 24 bits, the type in the top 8.
  UINT32 End;
};
// The list length counts its own header: 20 bytes plus the 4 of the end package. The end package
// holds just its header, hence length 4; with type 0xDF the word is 0xDF000004.
constexpr FAKE_PACKAGE_LIST PACKAGE_LIST = {{FAKE_PACKAGE_LIST_GUID, sizeof(FAKE_PACKAGE_LIST)},
                                            4 | UINT32(EFI_HII_PACKAGE_END) << 24};

EFI_BOOT_SERVICES* Bs;
EFI_HANDLE Image;
// Null until the entry point creates the handle. Names, diagnostics and unloading compare with it
// or act on it.
EFI_HANDLE Controller;
// Set by Start and cleared by Stop, so it is null while the driver is not managing the controller.
EFI_HANDLE Child;
EFI_HII_HANDLE Package;
EFI_HII_DATABASE_PROTOCOL* Database;
// Its value is not read: the address gives the controller's protocol an interface to install and
// to name again on removal.
UINT32 ControllerMark;

// Tests the controller by opening it exactly as Start does, so a handle without the protocol, or
// one already held by a driver, gives the same error here as it would there.
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL*) {
  void* Interface = nullptr;
  EFI_STATUS Status = Bs->OpenProtocol(Handle, &FAKE_CONTROLLER_PROTOCOL_GUID, &Interface, This->DriverBindingHandle,
                                       Handle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  // The trial open has to be undone, or Start would find the controller already opened by this
  // driver.
  Bs->CloseProtocol(Handle, &FAKE_CONTROLLER_PROTOCOL_GUID, This->DriverBindingHandle, Handle);
  return EFI_SUCCESS;
}

// Takes the controller for the driver first, then makes the child, then records the child as a
// user of the controller's protocol.
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL*) {
  void* Interface = nullptr;
  EFI_STATUS Status = Bs->OpenProtocol(Handle, &FAKE_CONTROLLER_PROTOCOL_GUID, &Interface, This->DriverBindingHandle,
                                       Handle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  // With a null handle InstallProtocolInterface makes a new one; a stale value would be taken as
  // the handle to extend.
  Child = nullptr;
  Status = Bs->InstallProtocolInterface(&Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &ChildPath);
  if (!EFI_ERROR(Status)) {
    // This open is what ties child to parent: DisconnectController finds children through such
    // records and passes them to Stop.
    Status = Bs->OpenProtocol(Handle, &FAKE_CONTROLLER_PROTOCOL_GUID, &Interface, This->DriverBindingHandle, Child,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  if (EFI_ERROR(Status)) Bs->CloseProtocol(Handle, &FAKE_CONTROLLER_PROTOCOL_GUID, This->DriverBindingHandle, Handle);
  return Status;
}

// DisconnectController calls this twice for a bus driver: first with the number of children to
// stop, then with zero to release the controller itself. There is one child at most, so the list
// of handles is ignored in favour of Child.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Handle, UINTN Children, EFI_HANDLE*) {
  if (Children) {
    Bs->CloseProtocol(Handle, &FAKE_CONTROLLER_PROTOCOL_GUID, This->DriverBindingHandle, Child);
    EFI_STATUS Status = Bs->UninstallProtocolInterface(Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, &ChildPath);
    // Cleared because diagnostics compare against it, and the handle is no longer the driver's.
    if (!EFI_ERROR(Status)) Child = nullptr;
    return Status;
  }
  return Bs->CloseProtocol(Handle, &FAKE_CONTROLLER_PROTOCOL_GUID, This->DriverBindingHandle, Handle);
}

// The two null handles, for the image and the binding, are filled in by the entry point before
// installation.
EFI_DRIVER_BINDING_PROTOCOL Binding = {Supported, Start, Stop, 0x17, nullptr, nullptr};

// Hands out a static string, which the caller must not free. The language argument is ignored.
EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL*, const CHAR8*, CHAR16** Name) {
  *Name = const_cast<CHAR16*>(u"Fake Configurable Driver");
  return EFI_SUCCESS;
}

// A null child handle asks for the controller's own name; with a child handle the answer is the
// child's name.
EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL*, EFI_HANDLE Handle, EFI_HANDLE ChildHandle,
                                    const CHAR8*, CHAR16** Name) {
  if (Handle != Controller) return EFI_UNSUPPORTED;
  *Name = const_cast<CHAR16*>(ChildHandle ? u"Fake Child" : u"Fake Controller");
  return EFI_SUCCESS;
}

EFI_COMPONENT_NAME2_PROTOCOL ComponentName = {GetDriverName, GetControllerName, const_cast<CHAR8*>("en-US")};

// The report goes to the caller, who frees it; the error type stays the driver's.
EFI_STATUS Report(EFI_GUID** ErrorType, UINTN* BufferSize, CHAR16** Buffer) {
  // The size includes the terminating null: 12 characters of 2 bytes make 24.
  static const CHAR16 TEXT[] = u"fake report";
  *ErrorType = const_cast<EFI_GUID*>(&FAKE_ERROR_TYPE_GUID);
  *BufferSize = sizeof(TEXT);
  EFI_STATUS Status = Bs->AllocatePool(EfiBootServicesData, sizeof(TEXT), reinterpret_cast<void**>(Buffer));
  if (!EFI_ERROR(Status)) __builtin_memcpy(*Buffer, TEXT, sizeof(TEXT));
  return Status;
}

// The handles are checked before the report is made, so a refused call allocates nothing. A null
// child means the controller itself.
EFI_STATUS EFIAPI RunDiagnostics2(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL*, EFI_HANDLE Handle, EFI_HANDLE ChildHandle,
                                  EFI_DRIVER_DIAGNOSTIC_TYPE Type, CHAR8*, EFI_GUID** ErrorType, UINTN* BufferSize,
                                  CHAR16** Buffer) {
  if (Handle != Controller || (ChildHandle && ChildHandle != Child)) return EFI_UNSUPPORTED;
  // The report is filled in before the verdict, so a caller that gets EFI_DEVICE_ERROR has a
  // buffer to read and free as well.
  if (EFI_ERROR(Report(ErrorType, BufferSize, Buffer))) return EFI_OUT_OF_RESOURCES;
  // The extended tests find a fault.
  return Type == EfiDriverDiagnosticTypeExtended ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Accepts whatever handles it is given and still delivers the report together with the refusal.
EFI_STATUS EFIAPI RunDiagnostics1(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL*, EFI_HANDLE, EFI_HANDLE, EFI_DRIVER_DIAGNOSTIC_TYPE,
                                  CHAR8*, EFI_GUID** ErrorType, UINTN* BufferSize, CHAR16** Buffer) {
  if (EFI_ERROR(Report(ErrorType, BufferSize, Buffer))) return EFI_OUT_OF_RESOURCES;
  return EFI_ACCESS_DENIED;
}

EFI_DRIVER_DIAGNOSTICS2_PROTOCOL Diagnostics2 = {RunDiagnostics2, const_cast<CHAR8*>("en-US")};
// The older protocol names languages by three-letter codes, the newer one by tags such as "en-US".
EFI_DRIVER_DIAGNOSTICS_PROTOCOL Diagnostics1 = {RunDiagnostics1, const_cast<CHAR8*>("eng")};

// Driver-level options cannot be set; controllers take them, and their children fail validation.
EFI_STATUS EFIAPI SetOptions(EFI_DRIVER_CONFIGURATION2_PROTOCOL*, EFI_HANDLE Handle, EFI_HANDLE, CHAR8*,
                             EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* Action) {
  *Action = EfiDriverConfigurationActionNone;
  // A null handle is how a caller asks for the driver's own options rather than a controller's.
  return Handle ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI OptionsValid(EFI_DRIVER_CONFIGURATION2_PROTOCOL*, EFI_HANDLE, EFI_HANDLE ChildHandle) {
  return ChildHandle ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ForceDefaults(EFI_DRIVER_CONFIGURATION2_PROTOCOL*, EFI_HANDLE, EFI_HANDLE, UINT32 DefaultType,
                                EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* Action) {
  *Action = EfiDriverConfigurationActionNone;
  // The defined default types run from 0 to this constant, so one comparison accepts them and
  // refuses anything larger.
  return DefaultType <= EFI_DRIVER_CONFIGURATION_PERORMANCE_DEFAULTS ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_DRIVER_CONFIGURATION2_PROTOCOL Configuration = {SetOptions, OptionsValid, ForceDefaults,
                                                    const_cast<CHAR8*>("en-US")};

// The three configuration access functions are stubs: the protocol has to be present on the
// controller, but it holds no settings to extract, route or act on.
EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16*, EFI_STRING*, EFI_STRING*) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16*, EFI_STRING*) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                           EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
  return EFI_UNSUPPORTED;
}
EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess = {ExtractConfig, RouteConfig, Callback};

// Undoes the entry point in reverse: driver off the controller, package list, controller, and last
// the protocols on the image.
EFI_STATUS EFIAPI Unload(EFI_HANDLE) {
  // Must come first, since Stop closes opens of the controller's protocol, which is removed
  // further down.
  Bs->DisconnectController(Controller, Image, nullptr);
  // The list was registered for Controller, so it goes while that handle still exists.
  if (Package) Database->RemovePackageList(Database, Package);
  Package = nullptr;
  Bs->UninstallMultipleProtocolInterfaces(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &ControllerPath,
                                          &FAKE_CONTROLLER_PROTOCOL_GUID, &ControllerMark,
                                          &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &ConfigAccess, nullptr);
  return Bs->UninstallMultipleProtocolInterfaces(
      Image, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &Binding, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &ComponentName,
      &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID, &Diagnostics2, &EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID, &Diagnostics1,
      &EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID, &Configuration, nullptr);
}

}  // namespace

// Looks up what it needs, installs the driver's protocols on its image, creates the controller,
// and then registers the package list for it.
extern "C" EFI_STATUS EFIAPI FakeConfigDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  Bs = SystemTable->BootServices;
  Image = ImageHandle;
  // A second load of this copy starts from nothing.
  Controller = Child = nullptr;
  Package = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  EFI_STATUS Status = Bs->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Loaded));
  if (EFI_ERROR(Status)) return Status;
  // Looked up before anything is installed, so a system without the database refuses the driver
  // with nothing to undo.
  Status = Bs->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Database));
  if (EFI_ERROR(Status)) return Status;
  // Has to precede the installation: the binding protocol is usable from then on, and Supported
  // and Start open the controller under DriverBindingHandle.
  Binding.ImageHandle = Binding.DriverBindingHandle = Image;
  Status = Bs->InstallMultipleProtocolInterfaces(
      &Image, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &Binding, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &ComponentName,
      &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID, &Diagnostics2, &EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID, &Diagnostics1,
      &EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID, &Configuration, nullptr);
  if (EFI_ERROR(Status)) return Status;
  // Controller is null here, so this call creates the handle and stores it.
  Status = Bs->InstallMultipleProtocolInterfaces(&Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &ControllerPath,
                                                 &FAKE_CONTROLLER_PROTOCOL_GUID, &ControllerMark,
                                                 &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &ConfigAccess, nullptr);
  if (EFI_ERROR(Status)) return Status;
  // Needs the finished controller handle, because the device path that the database adds is read
  // from it.
  Status = Database->NewPackageList(Database, &PACKAGE_LIST.Header, Controller, &Package);
  if (EFI_ERROR(Status)) return Status;
  // Set last, so the image gains its unload function once everything that function removes is in
  // place.
  Loaded->Unload = Unload;
  return EFI_SUCCESS;
}
