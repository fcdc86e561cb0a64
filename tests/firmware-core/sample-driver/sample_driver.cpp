// A small driver built once and run both as a shared object and as a PE32+ image: it prints a line, sets a
// variable, waits for a timer event, binds to controllers that carry the sample controller protocol and unloads
// leaving nothing behind.
#include "sample_driver_strings.h"
#include "tests/firmware-core/sample-driver/sample_protocols.h"
#include "uefi/console/simple_text.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/hii/hii_database.h"
#include "uefi/hii/hii_string.h"
#include "uefi/images/loaded_image.h"

namespace {
// Runs as a driver whose entry first proves that console, variable and timer calls work and then
// publishes a driver binding on its own image handle. From there the core calls Supported and
// Start for a controller, and Start hangs a SAMPLE_CHILD on it, whose Bound member is the
// installed interface. Stop finds the child again through that interface and frees it. The globals
// are shared by these functions: the entry must set Bs before anything else runs, and Timer stays
// open until Unload. Unload undoes the entry's work in an order that lets Stop still run.
struct SAMPLE_CHILD {
  EFI_HANDLE Controller;
  SAMPLE_BOUND_PROTOCOL Bound;
};

EFI_BOOT_SERVICES* Bs;
EFI_HANDLE ImageHandle;
EFI_EVENT Timer;
UINT32 Ticks;
UINT32 Loads;

void EFIAPI CountTick(EFI_EVENT, void*) { ++Ticks; }

// Asks with the same BY_DRIVER open that Start uses, so a controller already held by a driver is
// refused here too. The open is closed at once, because Supported must leave the controller as it
// was.
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  void* Interface = nullptr;
  EFI_STATUS Status = Bs->OpenProtocol(Controller, &SAMPLE_CONTROLLER_PROTOCOL_GUID, &Interface,
                                       This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  Bs->CloseProtocol(Controller, &SAMPLE_CONTROLLER_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// On success the BY_DRIVER open stays in place and marks the controller as managed until Stop
// closes it. On failure everything done so far is undone.
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  SAMPLE_CONTROLLER_PROTOCOL* Device = nullptr;
  EFI_STATUS Status = Bs->OpenProtocol(Controller, &SAMPLE_CONTROLLER_PROTOCOL_GUID, reinterpret_cast<void**>(&Device),
                                       This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  SAMPLE_CHILD* Child = nullptr;
  Status = Bs->AllocatePool(EfiBootServicesData, sizeof(SAMPLE_CHILD), reinterpret_cast<void**>(&Child));
  if (!EFI_ERROR(Status)) {
    Child->Controller = Controller;
    // These are copies taken at bind time; a later change to the controller's Value does not show
    // in Bound.
    Child->Bound = {Device->Value, Ticks, Loads};
    // Controller is not null, so the interface is added to the existing handle and no new handle
    // is made.
    Status =
        Bs->InstallProtocolInterface(&Controller, &SAMPLE_BOUND_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Child->Bound);
    if (EFI_ERROR(Status)) Bs->FreePool(Child);
  }
  // Reached both when the allocation and when the install failed; the child is already freed or
  // never existed.
  if (EFI_ERROR(Status))
    Bs->CloseProtocol(Controller, &SAMPLE_CONTROLLER_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  return Status;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
  SAMPLE_BOUND_PROTOCOL* Bound = nullptr;
  EFI_STATUS Status = Bs->OpenProtocol(Controller, &SAMPLE_BOUND_PROTOCOL_GUID, reinterpret_cast<void**>(&Bound),
                                       This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) return Status;
  // If the interface cannot be removed, the child must stay allocated, since others can still
  // reach it. Stop then returns with the controller still bound.
  Status = Bs->UninstallProtocolInterface(Controller, &SAMPLE_BOUND_PROTOCOL_GUID, Bound);
  if (EFI_ERROR(Status)) return Status;
  // FreePool needs the address AllocatePool gave, which is the start of SAMPLE_CHILD. Bound lies
  // behind the Controller handle, 8 bytes in on a 64-bit build, so that offset is taken off again.
  Bs->FreePool(reinterpret_cast<UINT8*>(Bound) - __builtin_offsetof(SAMPLE_CHILD, Bound));
  return Bs->CloseProtocol(Controller, &SAMPLE_CONTROLLER_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
}

EFI_DRIVER_BINDING_PROTOCOL Binding = {Supported, Start, Stop, 0x10, nullptr, nullptr};

EFI_STATUS EFIAPI Unload(EFI_HANDLE Image) {
  // Let go of every controller first; then nothing of this copy stays behind.
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (!EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, &SAMPLE_BOUND_PROTOCOL_GUID, nullptr, &Count, &Handles))) {
    // The search finds controllers bound by other copies of the driver as well; passing Image
    // limits the disconnect to this one. It leads to Stop, so Binding must still be installed.
    for (UINTN Index = 0; Index < Count; ++Index) Bs->DisconnectController(Handles[Index], Image, nullptr);
    Bs->FreePool(Handles);
  }
  EFI_STATUS Status = Bs->UninstallProtocolInterface(Image, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &Binding);
  if (EFI_ERROR(Status)) return Status;
  // CountTick lies in this image, so the event must not outlive it.
  Bs->CloseEvent(Timer);
  return EFI_SUCCESS;
}
}  // namespace

namespace {
// Registers the driver's strings and prints its greeting from them in English.
void PrintGreeting(EFI_SYSTEM_TABLE* SystemTable) {
  EFI_HII_DATABASE_PROTOCOL* Database = nullptr;
  EFI_HII_STRING_PROTOCOL* Strings = nullptr;
  EFI_HII_HANDLE Package = nullptr;
  if (EFI_ERROR(Bs->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Database))) ||
      EFI_ERROR(Bs->LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Strings))) ||
      EFI_ERROR(Database->NewPackageList(
          Database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(SampleDriverStringsPackageList), ImageHandle,
          &Package))) {
    // Without the HII protocols the greeting is skipped silently and the entry goes on.
    return;
  }
  CHAR16 Text[64];
  // GetString counts in bytes: 64 characters of 2 bytes make 128.
  UINTN Size = sizeof(Text);
  const EFI_STATUS Status = Strings->GetString(Strings, "en-US", Package, STR_SAMPLE_STARTED, Text, &Size, nullptr);
  // The package goes before the text is printed: a console that ends the image there must find nothing held.
  Database->RemovePackageList(Database, Package);
  if (!EFI_ERROR(Status)) SystemTable->ConOut->OutputString(SystemTable->ConOut, Text);
}
}  // namespace

extern "C" EFI_STATUS EFIAPI SampleDriverEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* SystemTable) {
  Bs = SystemTable->BootServices;
  ImageHandle = Image;
  ++Loads;
  PrintGreeting(SystemTable);

  // The variable services may be absent from the core; the driver works without them.
  static const UINT8 Greeting[] = {'h', 'e', 'l', 'l', 'o'};
  SystemTable->RuntimeServices->SetVariable(u"SampleDriverGreeting", &SAMPLE_VARIABLE_GUID,
                                            EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Greeting), Greeting);

  EFI_STATUS Status = Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountTick, nullptr, &Timer);
  if (EFI_ERROR(Status)) return Status;
  Bs->SetTimer(Timer, TimerPeriodic, 10000);  // 1 ms
  // Stall takes microseconds, so this is 50 ms against a period of 1 ms. One tick is enough to
  // pass, which leaves room for a core with a coarser timer.
  Bs->Stall(50000);                           // a few of the core's ticks
  if (Ticks == 0) {
    Bs->CloseEvent(Timer);
    return EFI_TIMEOUT;
  }
  // With the timer stopped, Ticks no longer changes and controllers bound later report the same
  // count. The event itself is kept for Unload to close.
  Bs->SetTimer(Timer, TimerCancel, 0);

  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  Status = Bs->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Loaded));
  if (EFI_ERROR(Status)) {
    Bs->CloseEvent(Timer);
    return Status;
  }
  Loaded->Unload = Unload;
  // Using the image handle for the binding too lets Unload uninstall it from the Image it is
  // given.
  Binding.ImageHandle = Binding.DriverBindingHandle = Image;
  Status = Bs->InstallProtocolInterface(&Binding.DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                        EFI_NATIVE_INTERFACE, &Binding);
  if (EFI_ERROR(Status)) Bs->CloseEvent(Timer);
  return Status;
}
