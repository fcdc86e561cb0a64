// Platform PCI devices: console paths for the LPC bridge's keyboard and COM ports, PCI serial controllers and
// displays; interrupt routing and lines for the two host bridges with the SCI enabled; the IDE decode bits.
#include "boot-manager/platform/pci_devices.h"

#include "boot-manager/consoles/consoles.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/dxe-services/pcd_client.h"
#include "libraries/dxe-services/tables_events.h"
#include "libraries/processor/pci_config.h"
#include "libraries/processor/port_access.h"
#include "tolv/boot_manager.h"
#include "uefi/console/graphics_output.h"

namespace {

// The bridge ID picks the routing writes, the line table and the power-management base. With any
// other ID, PlatformPciIrqSetup returns before it writes a register.
constexpr UINT16 PLATFORM_HOST_BRIDGE_ID_ISA = 0x1237;
constexpr UINT16 PLATFORM_HOST_BRIDGE_ID_LPC = 0x29C0;
constexpr UINT64 DECODE_ATTRIBUTES = 0x700;  // I/O, memory, bus master
// Compressed EISA IDs: the low half 0x41D0 encodes "PNP" and the high half holds the product
// number, so PNP0303 becomes 0x030341D0.
constexpr UINT32 EISA_PNP0303 = 0x030341D0;
constexpr UINT32 EISA_PNP0501 = 0x050141D0;

struct ROUTING_WRITE {
  UINT64 Address;
  UINT8 Value;
};
// Each value is an interrupt number: 0x0B routes to IRQ 11, 0x0A to IRQ 10. Change these together
// with ISA_LINES, which supplies what the devices' line registers are told.
constexpr ROUTING_WRITE ISA_ROUTING[] = {{PCI_LIBRARY_ADDRESS(0, 1, 0, 0x60), 0x0B},
                                         {PCI_LIBRARY_ADDRESS(0, 1, 0, 0x61), 0x0B},
                                         {PCI_LIBRARY_ADDRESS(0, 1, 0, 0x62), 0x0A},
                                         {PCI_LIBRARY_ADDRESS(0, 1, 0, 0x63), 0x0A}};
constexpr ROUTING_WRITE LPC_ROUTING[] = {
    {PCI_LIBRARY_ADDRESS(0, 0x1F, 0, 0x60), 0x0A}, {PCI_LIBRARY_ADDRESS(0, 0x1F, 0, 0x61), 0x0A},
    {PCI_LIBRARY_ADDRESS(0, 0x1F, 0, 0x62), 0x0B}, {PCI_LIBRARY_ADDRESS(0, 0x1F, 0, 0x63), 0x0B},
    {PCI_LIBRARY_ADDRESS(0, 0x1F, 0, 0x68), 0x0A}, {PCI_LIBRARY_ADDRESS(0, 0x1F, 0, 0x69), 0x0A},
    {PCI_LIBRARY_ADDRESS(0, 0x1F, 0, 0x6A), 0x0B}, {PCI_LIBRARY_ADDRESS(0, 0x1F, 0, 0x6B), 0x0B}};
// The lines each index gets: on the i440FX they follow its routing registers, on the Q35 the table of the
// routing that its LPC registers set.
constexpr UINT8 ISA_LINES[4] = {0x0B, 0x0B, 0x0A, 0x0A};
constexpr UINT8 LPC_LINES[4] = {0x0A, 0x0A, 0x0B, 0x0B};
constexpr UINT64 ISA_PM_BASE = PCI_LIBRARY_ADDRESS(0, 1, 3, 0x40);
constexpr UINT64 LPC_PM_BASE = PCI_LIBRARY_ADDRESS(0, 0x1F, 0, 0x40);
constexpr UINT64 IDE_FUNCTION = PCI_LIBRARY_ADDRESS(0, 1, 1, 0);

// Stays 0 until PlatformPciIrqSetup reads it. PlatformPciIrqLine takes it from here because a PCI
// visitor has no context argument.
UINT16 HostBridge = 0;
// Carries the argument of PlatformDetectConsoles to its visitor, so it must be set before the walk
// starts.
BOOLEAN VideoOnlyPass = FALSE;
EFI_EVENT IdeEvent = nullptr;
// The key with which the notify function asks for handles that have gained a device path since it
// last looked.
void* IdeRegistration = nullptr;

#pragma pack(push, 1)
struct ACPI_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Hid;
  UINT32 Uid;
};
struct UART_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
};
struct VENDOR_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
#pragma pack(pop)
// The nodes below carry these sizes as literal length bytes, and path code steps by that length.
// Without packing, UART_NODE would be padded to 24 bytes and no longer match its 19.
static_assert(sizeof(ACPI_NODE) == 12 && sizeof(UART_NODE) == 19 && sizeof(VENDOR_NODE) == 20);

constexpr ACPI_NODE KEYBOARD_NODE = {{ACPI_DEVICE_PATH, ACPI_DP, {12, 0}}, EISA_PNP0303, 0};
// 115200 baud, 8 data bits, no parity (1), one stop bit (1).
constexpr UART_NODE UART = {{MESSAGING_DEVICE_PATH, MSG_UART_DP, {19, 0}}, 0, 115200, 8, 1, 1};
constexpr VENDOR_NODE TERMINAL = {{MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {20, 0}}, EFI_PC_ANSI_GUID};

// Path + the nodes, as a new pool path.
EFI_DEVICE_PATH_PROTOCOL* Extend(const EFI_DEVICE_PATH_PROTOCOL* Path, std::initializer_list<const void*> Nodes) {
  // Each append builds a new path from the one held, which is then replaced. A failed append
  // leaves null, which ends the loop or, after the last node, is returned. The caller owns the
  // result.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Result(DevPathDuplicate(Path));
  for (const void* Node : Nodes) {
    if (!Result) return nullptr;
    Result.Reset(DevPathAppendNode(Result.Get(), static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Node)));
  }
  return Result.Release();
}

void AddSerialConsole(const EFI_DEVICE_PATH_PROTOCOL* Port) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Console(Extend(Port, {&UART, &TERMINAL}));
  if (!Console) return;
  for (const CHAR16* Name : {u"ConOut", u"ConIn", u"ErrOut"}) ConsoleUpdateVariable(Name, Console.Get(), nullptr);
}

// A 16550-compatible serial controller on PCI: its path with a UART and a terminal, on all three consoles.
EFI_STATUS PlatformPciSerialPaths(EFI_HANDLE Serial) {
  const EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(Serial);
  if (!Path) return EFI_NOT_FOUND;
  AddSerialConsole(Path);
  return EFI_SUCCESS;
}

// The keyboard goes to ConIn alone, while the two COM ports (UID 0 and 1) each go to all three
// console variables. A path that can't be built is skipped and the rest are still added.
EFI_STATUS PlatformLpcConsolePaths(EFI_HANDLE Bridge) {
  const EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(Bridge);
  if (Path == nullptr) return EFI_NOT_FOUND;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Keyboard(Extend(Path, {&KEYBOARD_NODE}));
  if (Keyboard) ConsoleUpdateVariable(u"ConIn", Keyboard.Get(), nullptr);
  for (UINT32 Uid : {0u, 1u}) {
    const ACPI_NODE Serial = {{ACPI_DEVICE_PATH, ACPI_DP, {12, 0}}, EISA_PNP0501, Uid};
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Port(Extend(Path, {&Serial}));
    if (Port) AddSerialConsole(Port.Get());
  }
  return EFI_SUCCESS;
}

EFI_STATUS PlatformGopDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Controller, PoolPtr<EFI_DEVICE_PATH_PROTOCOL>* Out) {
  if (Controller == nullptr) return EFI_INVALID_PARAMETER;
  // Set before anything can fail, so that the caller still has the controller's own path when no
  // graphics output is found.
  Out->Reset(DevPathDuplicate(Controller));
  // LocateDevicePath moves this pointer past the part it matched, hence the separate variable;
  // Controller is still needed whole for the comparison below.
  auto* Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Controller);
  EFI_HANDLE Handle = nullptr;
  TRY(LibBootServices->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Handle));
  // Connecting lets a display driver create its graphics output handle. The status is not needed,
  // as the search that follows shows whether one exists.
  LibBootServices->ConnectController(Handle, nullptr, nullptr, FALSE);
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &Count,
                                                    Handles.Out()))) {
    return EFI_SUCCESS;
  }
  // The length without the end node, so that a child's longer path can match. An ACPI node (12), a
  // PCI node (6) and the end node (4) make 22 bytes, giving a prefix of 18.
  const UINTN Prefix = DevPathSize(Controller) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL* Gop = DevPathOfHandle(Handles[Index]);
    // The size test comes first to keep the comparison inside the shorter path.
    if (Gop == nullptr || DevPathSize(Gop) < Prefix + sizeof(EFI_DEVICE_PATH_PROTOCOL) ||
        MemCompare(Gop, Controller, Prefix) != 0) {
      continue;
    }
    // With several matching outputs, the last one found ends up in Out, while each is added to
    // ConOutDev in place of the bare controller path.
    Out->Reset(DevPathDuplicate(Gop));
    ConsoleUpdateVariable(u"ConOutDev", nullptr, Controller);
    ConsoleUpdateVariable(u"ConOutDev", Gop, nullptr);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PlatformVideoConsolePath(EFI_HANDLE Display) {
  const EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(Display);
  if (Path == nullptr) return EFI_NOT_FOUND;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Gop;
  PlatformGopDevicePath(Path, &Gop);
  // The status of the lookup is ignored because Gop is normally filled even on failure; Path
  // covers the case where the copy itself could not be made.
  return ConsoleUpdateVariable(u"ConOut", Gop ? Gop.Get() : Path, nullptr);
}

EFI_STATUS PlatformDetectConsole(EFI_HANDLE Handle, EFI_PCI_IO_PROTOCOL* PciIo, const UINT8* Header) {
  // Decoding is enabled for every device visited, whatever its class. The result is returned only
  // for devices that are no console.
  const EFI_STATUS Enabled = PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable, DECODE_ATTRIBUTES, nullptr);
  const UINT16 Vendor = MemReadUnaligned16(Header);
  const UINT16 Device = MemReadUnaligned16(Header + 2);
  const UINT8 Interface = Header[9], SubClass = Header[10], Class = Header[11];
  if (!VideoOnlyPass) {
    // Class 6, subclass 1 is an ISA bridge. Device 8086:7000 is accepted as well when it reports
    // itself as "other bridge" (0x80).
    if ((Class == 6 && SubClass == 1) ||
        (Class == 6 && SubClass == 0x80 && Interface == 0 && Vendor == 0x8086 && Device == 0x7000)) {
      PlatformLpcConsolePaths(Handle);
      return EFI_SUCCESS;
    }
    if (Class == 7 && SubClass == 0 && Interface == 2) {
      PlatformPciSerialPaths(Handle);
      return EFI_SUCCESS;
    }
  }
  // Outside the VideoOnlyPass test, so VGA displays are handled in both kinds of pass.
  if (Class == 3 && SubClass == 0 && Interface == 0) {
    PlatformVideoConsolePath(Handle);
    return EFI_SUCCESS;
  }
  return Enabled;
}

EFI_STATUS PlatformPciIrqLine(EFI_HANDLE Handle, EFI_PCI_IO_PROTOCOL* PciIo, const UINT8* Header) {
  const UINT8 Pin = Header[0x3D];
  // Pin 0 means that the device uses no interrupt pin, so its line register is left alone.
  if (Pin == 0) return EFI_SUCCESS;
  UINT8 Line = 0;
  TRY(PlatformPciIrqLineFor(HostBridge, Pin, DevPathOfHandle(Handle), &Line));
  return PciIo->Pci.Write(PciIo, EfiPciIoWidthUint8, 0x3C, 1, &Line);
}

// Context holds the visitor's function pointer, put there by PlatformVisitPci. The header is read
// as 16 dwords, 64 bytes; if that fails, the visitor is not called for this device.
EFI_STATUS PlatformPciVisitAdapter(EFI_HANDLE Handle, void* Instance, void* Context) {
  auto* PciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(Instance);
  UINT32 Header[16];
  TRY(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 16, Header));
  return reinterpret_cast<PLATFORM_PCI_VISITOR>(Context)(Handle, PciIo, reinterpret_cast<const UINT8*>(Header));
}

// Runs at TPL_CALLBACK for every device path installed. The decode bits belong to the PIIX IDE function, and
// are written only when that function is an IDE controller.
void EFIAPI PlatformIdeDecodeNotify(EFI_EVENT Event, void* Context) {
  // One signal can stand for several installed paths, so handles are fetched one at a time until
  // LocateHandle reports no more.
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(LibBootServices->LocateHandle(ByRegisterNotify, nullptr, IdeRegistration, &Size, &Handle))) return;
    const EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(Handle);
    if (Path == nullptr || !DevPathIsValid(Path, 0)) continue;
    for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
      if (DevPathNodeType(Node) != MESSAGING_DEVICE_PATH || DevPathNodeSubType(Node) != MSG_ATAPI_DP) continue;
      // Byte 4, the primary/secondary selector read below, exists only in a node of at least 5
      // bytes.
      if (DevPathNodeLength(Node) < 5) continue;
      if (PciCfgRead8(IDE_FUNCTION + 0x0B) != 0x01 || PciCfgRead8(IDE_FUNCTION + 0x0A) != 0x01) continue;
      const UINT8 Secondary = reinterpret_cast<const UINT8*>(Node)[4];
      // Bit 15 of the timing register enables decoding for a channel: 0x40 is the primary, 0x42
      // the secondary. OR keeps the timing bits, and repeating it for another drive on the channel
      // changes nothing.
      PciCfgOr16(IDE_FUNCTION + (Secondary == 1 ? 0x42 : 0x40), 0x8000);
    }
  }
}

}  // namespace

// The handle list is taken once, so handles that a visitor creates are not visited. A visitor's
// status is dropped and the walk goes on; the returned error concerns only the lookup.
EFI_STATUS PlatformVisitProtocol(const EFI_GUID* Protocol, PLATFORM_VISITOR Visitor, void* Context) {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  TRY(LibBootServices->LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Count, Handles.Out()));
  for (UINTN Index = 0; Index < Count; Index++) {
    void* Instance = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], Protocol, &Instance))) continue;
    Visitor(Handles[Index], Instance, Context);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PlatformVisitPci(PLATFORM_PCI_VISITOR Visitor) {
  return PlatformVisitProtocol(&EFI_PCI_IO_PROTOCOL_GUID, PlatformPciVisitAdapter, reinterpret_cast<void*>(Visitor));
}

EFI_STATUS PlatformConnectHandle(EFI_HANDLE Handle, void* Instance, void* Context) {
  return LibBootServices->ConnectController(Handle, nullptr, nullptr, FALSE);
}

EFI_STATUS PlatformConnectMassStorage(EFI_HANDLE Handle, EFI_PCI_IO_PROTOCOL* PciIo, const UINT8* Header) {
  if (Header[11] != 0x01) return EFI_SUCCESS;
  if (DevPathOfHandle(Handle) == nullptr) return EFI_NOT_FOUND;
  // Recursive, unlike PlatformConnectHandle, so that the disks, partitions and file systems below
  // the controller appear too.
  return LibBootServices->ConnectController(Handle, nullptr, nullptr, TRUE);
}

void PlatformDetectConsoles(BOOLEAN VideoOnly) {
  VideoOnlyPass = VideoOnly;
  PlatformVisitPci(PlatformDetectConsole);
}

EFI_STATUS PlatformPciIrqLineFor(UINT16 Bridge, UINT8 Pin, const EFI_DEVICE_PATH_PROTOCOL* Path, UINT8* Line) {
  if (Path == nullptr || !DevPathIsValid(Path, 0)) return EFI_NOT_FOUND;
  UINTN Index = Pin - 1;
  BOOLEAN SawPci = FALSE;
  UINT8 FirstDevice = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    if (DevPathNodeType(Node) != HARDWARE_DEVICE_PATH || DevPathNodeSubType(Node) != HW_PCI_DP) continue;
    if (DevPathNodeLength(Node) < 6) continue;
    const UINT8 Device = reinterpret_cast<const UINT8*>(Node)[5];
    if (!SawPci) FirstDevice = Device;
    SawPci = TRUE;
    // Adding the number at every level follows the pin rotation across PCI bridges.
    Index += Device;
  }
  if (!SawPci) return EFI_NOT_FOUND;
  // May wrap below zero for device 0 with pin 1; the mask still yields 3, as the arithmetic is
  // unsigned.
  if (Bridge == PLATFORM_HOST_BRIDGE_ID_ISA) Index -= 1;
  if (Bridge == PLATFORM_HOST_BRIDGE_ID_LPC && FirstDevice > 24) Index -= FirstDevice;
  *Line = (Bridge == PLATFORM_HOST_BRIDGE_ID_ISA ? ISA_LINES : LPC_LINES)[Index & 3];
  return EFI_SUCCESS;
}

void PlatformPciIrqSetup() {
  // Must come before the device walk, which reads HostBridge for each line.
  HostBridge = PcdClientGetU16(HOST_BRIDGE_ID_PCD_TOKEN);
  UINT64 PmBase;
  if (HostBridge == PLATFORM_HOST_BRIDGE_ID_ISA) {
    for (const ROUTING_WRITE& Write : ISA_ROUTING) PciCfgWrite8(Write.Address, Write.Value);
    PmBase = ISA_PM_BASE;
  } else if (HostBridge == PLATFORM_HOST_BRIDGE_ID_LPC) {
    for (const ROUTING_WRITE& Write : LPC_ROUTING) PciCfgWrite8(Write.Address, Write.Value);
    PmBase = LPC_PM_BASE;
  } else {
    return;
  }
  PlatformVisitPci(PlatformPciIrqLine);
  // Bit 0 only marks the register as an I/O base and is not part of the port number: 0x601 means
  // port 0x600.
  const UINT32 Base = PciCfgRead32(PmBase) & ~UINT32(1);
  // Offset 4 is the PM1 control register; its bit 0 switches power-management events from SMI to
  // SCI.
  IoPortOr16(Base + 4, 0x0001);
}

void PlatformIdeNotifyInit() {
  // Called from PlatformEarlyInit, ahead of the connects in the boot policy, so that drives found
  // there trigger the notification.
  IdeEvent = EventCreateProtocolNotify(&EFI_DEVICE_PATH_PROTOCOL_GUID, TPL_CALLBACK, PlatformIdeDecodeNotify, nullptr,
                                       &IdeRegistration);
}
