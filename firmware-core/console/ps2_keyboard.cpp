// The PS/2 keyboard driver: the i8042 through the seam, keys through the shared input queue.
#include "firmware-core/console/ps2_keyboard.h"

#include "firmware-core/console/console_driver.h"
#include "firmware-core/console/console_marks.h"
#include "firmware-core/console/ps2_scan_codes.h"
#include "firmware-core/console/text_input_ex.h"
#include "foundation/defer.h"
#include "foundation/machine/seam.h"
#include "foundation/memory/pool.h"
#include "foundation/status.h"
#include "uefi/buses/pci_io.h"
#include "uefi/driver-model/driver_model.h"

namespace {
// Polls the i8042 controller for scan codes and offers the keys as console input on a child handle
// made under the ISA bridge. Start recognises the bridge by device path and PCI class, sets up the
// controller, installs the child's path and input protocols, and then marks the child for the
// splitter. Afterwards the input queue pulls keys through PS2_SOURCE, whose context is the single
// PS2_KEYBOARD. Stop is called for the child first and for the bridge afterwards, and puts the
// links back if the child cannot be removed.
constexpr UINT16 I8042_DATA = 0x60;
constexpr UINT16 I8042_STATUS = 0x64;  // read: status; write: command
constexpr UINT8 STATUS_OUTPUT_FULL = 0x01;
constexpr UINT8 STATUS_INPUT_FULL = 0x02;
// Tells whose byte is waiting at the data port, so it must be read from the status before the byte
// is taken.
constexpr UINT8 STATUS_AUX_DATA = 0x20;
constexpr UINT8 COMMAND_READ_CONFIG = 0x20;
constexpr UINT8 COMMAND_WRITE_CONFIG = 0x60;
constexpr UINT8 COMMAND_ENABLE_KEYBOARD = 0xAE;
constexpr UINT8 CONFIG_KEYBOARD_INTERRUPT = 0x01;
constexpr UINT8 CONFIG_KEYBOARD_DISABLED = 0x10;
constexpr UINT8 CONFIG_TRANSLATE = 0x40;
constexpr UINT8 KEYBOARD_SET_LEDS = 0xED;
// Bounded waits: a controller that does not answer within them is treated as absent or broken.
constexpr UINTN WAIT_STEPS = 1000;
// With 1000 steps of 10 microseconds, a wait gives up after about 10 milliseconds.
constexpr UINTN WAIT_STEP_MICROSECONDS = 10;
// Bounds one poll, so that a steady stream of mouse bytes or unfinished sequences cannot hold the
// caller.
constexpr UINTN BYTES_PER_POLL = 32;
constexpr UINTN FLUSH_BYTES = 64;
// The 32-bit read puts the revision in the lowest byte and the base class in the highest:
// 0x06010003 shifted right by 16 is 0x0601.
constexpr UINT32 PCI_CLASS_OFFSET = 0x08;    // revision, then the three bytes of the class code
constexpr UINT32 ISA_BRIDGE_CLASS = 0x0601;  // base class and subclass

// Packed because a device path is a run of bytes in which each node starts where the last one
// ends: here 12 + 6 + 4 = 22 bytes.
struct __attribute__((packed)) BRIDGE_PATH {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Bridge;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// The bridge's path with the keyboard's node put in before the end, 34 bytes in all.
struct __attribute__((packed)) KEYBOARD_PATH {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Bridge;
  ACPI_HID_DEVICE_PATH Keyboard;
  EFI_DEVICE_PATH_PROTOCOL End;
};

// Lengths are stored low byte first, so a node of 4 bytes has {4, 0}.
constexpr EFI_DEVICE_PATH_PROTOCOL END_NODE = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
constexpr ACPI_HID_DEVICE_PATH ROOT_NODE = {
    {ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, EISA_PNP_ID(0x0A03), 0};
constexpr ACPI_HID_DEVICE_PATH KEYBOARD_NODE = {
    {ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, EISA_PNP_ID(0x0303), 0};
// The function comes before the device in a PCI node, and is 0 for both bridges.
constexpr PCI_DEVICE_PATH BridgeNode(UINT8 Device) {
  return {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}}, 0, Device};
}

// Where the ISA bridge is: q35's LPC bridge at 00:1f.0, the pc machine's PIIX3 at 00:01.0.
const BRIDGE_PATH BRIDGES[] = {
    {ROOT_NODE, BridgeNode(0x1F), END_NODE},
    {ROOT_NODE, BridgeNode(0x01), END_NODE},
};
// In the same order as BRIDGES, since the index found there selects the path here. The child's
// handle carries the entry itself, not a copy, so these must outlive it.
const KEYBOARD_PATH KEYBOARDS[] = {
    {ROOT_NODE, BridgeNode(0x1F), KEYBOARD_NODE, END_NODE},
    {ROOT_NODE, BridgeNode(0x01), KEYBOARD_NODE, END_NODE},
};

struct PS2_KEYBOARD {
  EFI_HANDLE Controller;
  // Starts as null, which makes the first protocol installation create a new handle.
  EFI_HANDLE Child;
  // Carried from one poll to the next, since a key's bytes may arrive in different polls.
  PS2_KEY_STATE Keys;
  UINT8 Marked;  // console roles
};

EFI_SYSTEM_TABLE* System;
EFI_BOOT_SERVICES* Services;
EFI_HANDLE BindingHandle;
// The machine has one i8042.
PS2_KEYBOARD* Keyboard;

// A port with nothing behind it reads as all ones.
bool Absent() { return SeamIoRead8(I8042_STATUS) == 0xFF; }

// The controller must have taken the previous byte before another is written to either port, or
// that byte could be lost.
bool WaitInputEmpty() {
  for (UINTN Step = 0; Step < WAIT_STEPS; ++Step) {
    if (!(SeamIoRead8(I8042_STATUS) & STATUS_INPUT_FULL)) return true;
    Services->Stall(WAIT_STEP_MICROSECONDS);
  }
  return false;
}

bool WaitOutputFull() {
  for (UINTN Step = 0; Step < WAIT_STEPS; ++Step) {
    if (SeamIoRead8(I8042_STATUS) & STATUS_OUTPUT_FULL) return true;
    Services->Stall(WAIT_STEP_MICROSECONDS);
  }
  return false;
}

// True means that the byte was written, not that the controller acted on it.
bool Command(UINT8 Value) {
  if (!WaitInputEmpty()) return false;
  SeamIoWrite8(I8042_STATUS, Value);
  return true;
}

bool DataWrite(UINT8 Value) {
  if (!WaitInputEmpty()) return false;
  SeamIoWrite8(I8042_DATA, Value);
  return true;
}

void Flush() {
  // The count matters when nothing answers: 0xFF has the output bit set, so the loop would
  // otherwise not end.
  for (UINTN Count = 0; Count < FLUSH_BYTES && (SeamIoRead8(I8042_STATUS) & STATUS_OUTPUT_FULL); ++Count)
    SeamIoRead8(I8042_DATA);
}

// Translation on, so that the keyboard speaks set 1 whichever set it uses; no interrupt, since keys are polled.
EFI_STATUS ControllerInit() {
  // A scan code left in the buffer would otherwise be read below as the configuration byte.
  Flush();
  if (!Command(COMMAND_READ_CONFIG) || !WaitOutputFull()) return EFI_DEVICE_ERROR;
  UINT8 Config = SeamIoRead8(I8042_DATA);
  // The other bits are kept as found: 0x35 becomes 0x75 with translation on, then 0x64 once the
  // interrupt and disable bits are cleared.
  Config = UINT8((Config | CONFIG_TRANSLATE) & ~(CONFIG_KEYBOARD_INTERRUPT | CONFIG_KEYBOARD_DISABLED));
  // The command makes the controller take the next data byte as its configuration, so nothing may
  // be written between the two.
  if (!Command(COMMAND_WRITE_CONFIG) || !DataWrite(Config)) return EFI_DEVICE_ERROR;
  if (!Command(COMMAND_ENABLE_KEYBOARD)) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

// ---- Key source ---------------------------------------------------------------------------------------------

bool KeyNext(void* Context, EFI_KEY_DATA* Key) {
  auto* Device = static_cast<PS2_KEYBOARD*>(Context);
  for (UINTN Count = 0; Count < BYTES_PER_POLL; ++Count) {
    const UINT8 Status = SeamIoRead8(I8042_STATUS);
    // All ones is tested first, because it also has the output bit set and would pass for an
    // endless supply of data.
    if (Status == 0xFF || !(Status & STATUS_OUTPUT_FULL)) return false;
    const UINT8 Byte = SeamIoRead8(I8042_DATA);
    // The byte has been read by now, which removes it from the buffer; left there, it would block
    // the keyboard's bytes behind it.
    if (Status & STATUS_AUX_DATA) continue;  // the mouse's
    // False means that the byte completed no key, and the loop reads on. Once a key is complete,
    // later bytes wait in the controller for the next call.
    if (Ps2KeyDecode(&Device->Keys, Byte, Key)) return true;
  }
  return false;
}

EFI_STATUS KeyReset(void* Context, BOOLEAN) {
  auto* Device = static_cast<PS2_KEYBOARD*>(Context);
  Flush();
  // The locks survive a reset, because the keyboard's lights are not changed here and would
  // otherwise disagree with the state.
  const EFI_KEY_TOGGLE_STATE Toggles = Device->Keys.Toggles;
  Device->Keys = {};
  Device->Keys.Toggles = Toggles;
  return Absent() ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// The lock lights use the same bits as the toggle state.
EFI_STATUS KeySetState(void* Context, EFI_KEY_TOGGLE_STATE State) {
  auto* Device = static_cast<PS2_KEYBOARD*>(Context);
  if (!(State & EFI_TOGGLE_STATE_VALID)) return EFI_UNSUPPORTED;
  // Other bits of State, the valid bit among them, must not reach the keyboard as part of the
  // lights' byte.
  constexpr EFI_KEY_TOGGLE_STATE LOCKS = EFI_SCROLL_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE | EFI_CAPS_LOCK_ACTIVE;
  Device->Keys.Toggles = State & LOCKS;
  // The command is followed by its argument, both through the data port. If a write fails, the new
  // toggles stay in force for decoding although the lights may not show them.
  if (!DataWrite(KEYBOARD_SET_LEDS) || !DataWrite(Device->Keys.Toggles)) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

constexpr CONSOLE_KEY_SOURCE PS2_SOURCE = {.Next = KeyNext, .Reset = KeyReset, .SetState = KeySetState};

// ---- Driver binding -----------------------------------------------------------------------------------------

bool SamePath(const EFI_DEVICE_PATH_PROTOCOL* Path, const void* Known, UINTN Size) {
  // The known paths are short and end in End, so comparing node by node stops at the first difference.
  const auto* Have = reinterpret_cast<const UINT8*>(Path);
  const auto* Want = static_cast<const UINT8*>(Known);
  // Matches a whole path, not a prefix. A longer path differs where the known one has its end
  // node, and a shorter one where its own end node comes too early; for a bridge those places are
  // offsets 18 and 12.
  for (UINTN Offset = 0; Offset < Size;) {
    // Both walks follow the known path's nodes, which end exactly at Size.
    // NOLINTBEGIN(clang-analyzer-core.UndefinedBinaryOperatorResult)
    const UINT16 Length = UINT16(Have[Offset + 2] | Have[Offset + 3] << 8);
    const UINT16 WantLength = UINT16(Want[Offset + 2] | Want[Offset + 3] << 8);
    // NOLINTEND(clang-analyzer-core.UndefinedBinaryOperatorResult)
    if (Length != WantLength || Have[Offset] != Want[Offset] || Have[Offset + 1] != Want[Offset + 1]) return false;
    // The four header bytes are compared already. Equal lengths are settled first, so this reads
    // no further than the node in Path reaches.
    for (UINTN Index = 4; Index < Length; ++Index) {
      if (Have[Offset + Index] != Want[Offset + Index]) return false;
    }
    Offset += Length;
  }
  return true;
}

// Which machine's bridge Controller is, or -1.
INTN BridgeOf(EFI_HANDLE Controller) { return IsaBridgeOf(Services, Controller, BindingHandle); }

bool RemainingIsKeyboard(const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  // No remaining path, or just its end, asks for whatever children there are, and the keyboard is
  // the one child.
  if (!Remaining || Remaining->Type == END_DEVICE_PATH_TYPE) return true;
  if (Remaining->Type != ACPI_DEVICE_PATH || Remaining->SubType != ACPI_DP) return false;
  // The length is checked before the cast, so that HID and UID are known to lie inside the node.
  if ((Remaining->Length[0] | Remaining->Length[1] << 8) != sizeof(ACPI_HID_DEVICE_PATH)) return false;
  const auto* Node = reinterpret_cast<const ACPI_HID_DEVICE_PATH*>(Remaining);
  return Node->HID == KEYBOARD_NODE.HID && Node->UID == KEYBOARD_NODE.UID;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  // Both checks come before the port is touched, so the i8042 is not read on behalf of unrelated
  // controllers.
  if (!RemainingIsKeyboard(Remaining) || BridgeOf(Controller) < 0) return EFI_UNSUPPORTED;
  // The keyboard made already: as a bus driver does for a child it has, Start then succeeds doing nothing, so
  // that connecting a console's path twice does not fail the second time.
  if (Keyboard) return Keyboard->Controller == Controller ? EFI_SUCCESS : EFI_UNSUPPORTED;
  // No controller answers: all ones. Said at once, without waiting.
  if (Absent()) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  TRY(Supported(This, Controller, Remaining));
  // Supported has let this controller through, so an existing keyboard is its own and there is
  // nothing left to do.
  if (Keyboard) return EFI_SUCCESS;
  // Cannot be -1 here, since Supported has just found the bridge; it is used below as an index
  // without another check.
  const INTN Machine = BridgeOf(Controller);
  EFI_DEVICE_PATH_PROTOCOL* BridgePath;
  // Opening by driver claims the bridge, and a second driver's claim of the same kind fails. It is
  // taken before the controller is programmed.
  TRY(Services->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&BridgePath),
                             BindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  Defer CloseBridge(
      [&] { Services->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, BindingHandle, Controller); });
  TRY(ControllerInit());

  PoolPtr<PS2_KEYBOARD> Device(static_cast<PS2_KEYBOARD*>(PoolAllocZeroed(sizeof(PS2_KEYBOARD))));
  if (!Device) return EFI_OUT_OF_RESOURCES;
  Device->Controller = Controller;
  TRY(Services->InstallMultipleProtocolInterfaces(&Device->Child, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                  const_cast<KEYBOARD_PATH*>(&KEYBOARDS[Machine]), nullptr));
  // On a later failure the guards run last to first: the input protocols go, then the path, then
  // the claim on the bridge.
  Defer RemovePath([&] {
    Services->UninstallMultipleProtocolInterfaces(Device->Child, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                  const_cast<KEYBOARD_PATH*>(&KEYBOARDS[Machine]), nullptr);
  });
  // The source keeps this pointer as its context. It stays valid after Release, which gives up
  // ownership without moving the structure.
  TRY(ConsoleInputInstall(Services, &Device->Child, &PS2_SOURCE, Device.Get()));
  Defer RemoveInput([&] { ConsoleInputUninstall(Services, Device->Child); });
  void* Opened;
  // Records the child as a user of the bridge, so that disconnecting the bridge finds it and
  // passes it to Stop.
  TRY(Services->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Opened, BindingHandle, Device->Child,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  RemoveInput.Dismiss();
  RemovePath.Dismiss();
  CloseBridge.Dismiss();
  Keyboard = Device.Release();
  // Done last, when the child has its input protocols and Keyboard is set, so keys can be read as
  // soon as the handle joins.
  Keyboard->Marked = ConsoleMarksAdd(System, Keyboard->Child, &KEYBOARDS[Machine].Root.Header, CONSOLE_ROLE_INPUT);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, UINTN Children, EFI_HANDLE* ChildHandles) {
  // The call without children comes after the child is gone, and gives up the claim that Start
  // took on the bridge.
  if (Children == 0) {
    return Services->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, BindingHandle, Controller);
  }
  for (UINTN Index = 0; Index < Children; ++Index) {
    // A handle that is not the keyboard's is refused. After one has been removed, Keyboard is
    // null, so a second handle in the same call is refused as well.
    if (!Keyboard || ChildHandles[Index] != Keyboard->Child) return EFI_DEVICE_ERROR;
    const EFI_HANDLE Child = Keyboard->Child;
    // The splitter is a user of the input protocols, so it has to let go before they can be
    // uninstalled.
    ConsoleMarksRemove(Services, Child, Keyboard->Marked);
    Keyboard->Marked = 0;
    Services->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, BindingHandle, Child);
    void* Path = nullptr;
    // Fetched while it is still installed, because the uninstall needs the same interface pointer,
    // and so does marking the child again on failure.
    Services->HandleProtocol(Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path);
    if (EFI_ERROR(ConsoleInputUninstall(Services, Child)) ||
        EFI_ERROR(
            Services->UninstallMultipleProtocolInterfaces(Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path, nullptr))) {
      // Someone still holds the keyboard: it stays as it is.
      void* Opened;
      // Restores the link between bridge and child that was closed above; without it a later
      // disconnect would not find the child.
      Services->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Opened, BindingHandle, Child,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      Keyboard->Marked =
          ConsoleMarksAdd(System, Child, static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path), CONSOLE_ROLE_INPUT);
      return EFI_DEVICE_ERROR;
    }
    // Freed once the input protocols are gone, since the key source used this structure as its
    // context.
    PoolFree(Keyboard);
    Keyboard = nullptr;
  }
  return EFI_SUCCESS;
}

// ---- Component name -----------------------------------------------------------------------------------------

const CHAR16* ControllerNameOf(EFI_HANDLE Controller, EFI_HANDLE Child) {
  // The bridge alone and the bridge with the keyboard's child both get the name; another child
  // gets none.
  if (!Keyboard || Keyboard->Controller != Controller || (Child && Child != Keyboard->Child)) return nullptr;
  return u"PS/2 Keyboard";
}

CONSOLE_DRIVER Driver = {.Binding = {.Supported = Supported, .Start = Start, .Stop = Stop},
                         .DriverName = u"PS/2 Keyboard Driver",
                         .ControllerName = ControllerNameOf};
}  // namespace

EFI_STATUS Ps2KeyboardDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  System = SystemTable;
  Services = SystemTable->BootServices;
  // Set before the binding is installed, because Supported and Start read it to tell whether the
  // keyboard exists.
  Keyboard = nullptr;
  TRY(ConsoleDriverInstall(Services, ImageHandle, &Driver));
  BindingHandle = Driver.Binding.DriverBindingHandle;
  return EFI_SUCCESS;
}

INTN IsaBridgeOf(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Controller, EFI_HANDLE Agent) {
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  // This kind of open takes no claim, so it works while a driver holds the bridge and needs no
  // matching close.
  if (Bs->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path), Agent, Controller,
                       EFI_OPEN_PROTOCOL_GET_PROTOCOL) != EFI_SUCCESS ||
      !Path) {
    return -1;
  }
  INTN Machine = -1;
  for (UINTN Index = 0; Index < sizeof(BRIDGES) / sizeof(BRIDGES[0]); ++Index) {
    // The two known paths differ in their device number, so at most one can match and the loop
    // needs no early exit.
    if (SamePath(Path, &BRIDGES[Index], sizeof(BRIDGE_PATH))) Machine = INTN(Index);
  }
  if (Machine < 0) return -1;
  // Each machine's bridge sits where the other machine has another device (q35's display is at 00:01.0): the
  // class code must say ISA bridge too.
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  UINT32 ClassCode = 0;
  if (EFI_ERROR(Bs->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&PciIo), Agent,
                                 Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      !PciIo || EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, PCI_CLASS_OFFSET, 1, &ClassCode))) {
    return -1;
  }
  // The shift drops the revision and the programming interface. A display at the same address,
  // reading 0x03000002, gives 0x0300 and is refused.
  return (ClassCode >> 16) == ISA_BRIDGE_CLASS ? Machine : -1;
}

UINTN Ps2KeyboardBridgeCount() { return sizeof(BRIDGES) / sizeof(BRIDGES[0]); }
const EFI_DEVICE_PATH_PROTOCOL* Ps2KeyboardBridgePath(UINTN Index) {
  // The first node's header is the start of the whole path, which the caller can walk to its end
  // node. An index past the table gives null.
  return Index < Ps2KeyboardBridgeCount() ? &BRIDGES[Index].Root.Header : nullptr;
}
