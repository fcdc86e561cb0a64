// What the root bridge, the enumerator, PCI I/O and the bus driver share: the records of one root bridge and of
// the functions found behind it.
#pragma once

#include "pi/dxe_services.h"
#include "uefi/buses/acpi_resource.h"
#include "uefi/buses/pci.h"
#include "uefi/buses/pci_io.h"
#include "uefi/buses/pci_root_bridge_io.h"
#include "uefi/device-path/device_path.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/system_table.h"

// A range [Base, Limit]; empty while Base > Limit.
struct PCI_APERTURE {
  UINT64 Base;
  UINT64 Limit;
};

#pragma pack(push, 1)
struct PCI_ROOT_BRIDGE_DEVICE_PATH {
  ACPI_HID_DEVICE_PATH Root;
  EFI_DEVICE_PATH_PROTOCOL End;
};

// Configuration(): bus numbers, I/O, 32-bit and 64-bit memory, then the end tag.
struct PCI_ROOT_BRIDGE_RESOURCES {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Ranges[4];
  EFI_ACPI_END_TAG_DESCRIPTOR End;
};
#pragma pack(pop)

constexpr UINT64 PCI_ROOT_BRIDGE_SIGNATURE = SIGNATURE_64('P', 'c', 'i', 'R', 'o', 'o', 't', 'B');

struct PCI_ROOT_BRIDGE {
  UINT64 Signature;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Io;
  EFI_HANDLE Handle;
  PCI_ROOT_BRIDGE_DEVICE_PATH Path;
  PCI_APERTURE Buses, IoSpace, Mem32, Mem64;
  UINT64 Supports, Attributes;
  UINT64 ExtendedBase;  // of the memory-mapped configuration space; 0: none
  UINT32 ConfigSize;    // bytes of configuration space each function has: 256, or 4096 with ExtendedBase
  UINTN RangeCount;
  PCI_ROOT_BRIDGE_RESOURCES Resources;
};

enum PCI_BAR_KIND : UINT8 { PciBarNone, PciBarIo, PciBarMem32, PciBarPMem32, PciBarMem64, PciBarPMem64, PciBarRom };

struct PCI_BAR {
  PCI_BAR_KIND Kind;
  UINT8 Register;  // configuration offset of the BAR (the lower half of a 64-bit one)
  UINT64 Length;
  UINT64 Alignment;  // the length for a BAR; for a bridge window, that of its largest member
  UINT64 Base;
  bool Assigned;
  bool Claimed;  // allocated in the memory or I/O space to the PCI image
};

constexpr UINTN PCI_MAX_FUNCTIONS = 256;
constexpr UINTN PCI_ROM_BAR = PCI_MAX_BAR;  // Bars[6] is the expansion ROM
constexpr UINT64 PCI_FUNCTION_SIGNATURE = SIGNATURE_64('P', 'c', 'i', 'F', 'u', 'n', 'c', 't');

struct PCI_BUS;

struct PCI_FUNCTION {
  UINT64 Signature;
  EFI_PCI_IO_PROTOCOL Io;
  PCI_BUS* Owner;
  struct PCI_FUNCTION* Parent;  // the bridge it sits behind; NULL on the root bus
  UINT8 Bus, Device, Function;
  UINT8 HeaderType;  // layout code only
  UINT8 ClassCode[3];
  UINT16 InitialCommand;
  PCI_BAR Bars[PCI_MAX_BAR + 1];
  // A bridge's forwarding windows and bus numbers.
  PCI_BAR IoWindow, MemWindow, PMemWindow;
  UINT8 Secondary, Subordinate;
  UINT64 Supports, Attributes;
  EFI_HANDLE Handle;
  EFI_DEVICE_PATH_PROTOCOL* Path;  // pool, while the handle exists
  void* Rom;                       // pool: the option ROM's images, never run
  UINT64 RomSize;
};

// Everything the bus driver knows about one root bridge, from the first Start until the last Stop.
struct PCI_BUS {
  EFI_HANDLE Controller;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootIo;
  EFI_DEVICE_PATH_PROTOCOL* RootPath;
  UINTN Count;
  PCI_FUNCTION Functions[PCI_MAX_FUNCTIONS];
};

// The DXE services (NULL where there are none) and the image that owns what PCI claims in their spaces.
extern DXE_SERVICES* PciDxeServices;
extern EFI_HANDLE PciImageHandle;

// ---- The root bridge ----------------------------------------------------------------------------------------

// Builds and installs the root bridge of segment 0 on a new handle, apertures taken from the HOB list.
EFI_STATUS PciRootBridgeInstall(EFI_SYSTEM_TABLE* SystemTable, void* HobList);
void PciRootBridgeRemove();
// The configuration space each function behind RootIo has: 4096 bytes where the root bridge is ours and maps
// the extended space, else 256.
UINT32 PciRootBridgeConfigSize(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootIo);

// ---- Enumeration --------------------------------------------------------------------------------------------

// Finds every function behind the root bridge, numbers the buses, sizes and assigns the BARs, programs the
// bridges and reads each option ROM. Decode stays off until a driver enables it.
EFI_STATUS PciEnumerate(PCI_BUS* Bus);
// Frees what enumeration allocated (option ROM copies).
void PciEnumerationFree(PCI_BUS* Bus);

// ---- PCI I/O ------------------------------------------------------------------------------------------------

// Fills Function->Io and the attributes it supports.
void PciIoInit(PCI_FUNCTION* Function);
// Programs the command register (and the bridges above) for Attributes, which Supports must allow.
EFI_STATUS PciFunctionSetAttributes(PCI_FUNCTION* Function, UINT64 Attributes);

// Configuration access to one function through its root bridge.
UINT32 PciFunctionRead(PCI_FUNCTION* Function, UINT32 Register, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width);
void PciFunctionWrite(PCI_FUNCTION* Function, UINT32 Register, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                      UINT32 Value);

// ---- The bus driver -----------------------------------------------------------------------------------------

EFI_STATUS PciBusDriverInstall(EFI_SYSTEM_TABLE* SystemTable, EFI_HANDLE ImageHandle);
