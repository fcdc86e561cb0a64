// What the pci command's files share: configuration access through a root bridge, the class names and the
// explainers of the configuration header, the PCI Express capability and the extended configuration space.
#pragma once

#include <initializer_list>
#include <iterator>
#include <span>

#include "shell/commands/debug/profile/debug1_profile.h"
#include "uefi/buses/pci_root_bridge_io.h"

// A function's configuration address as the root bridge takes it; Register 100h and up goes into bits 32-63.
constexpr UINT64 PciAddress(UINT64 Bus, UINT64 Device, UINT64 Function, UINT64 Register = 0) {
  return Register < 0x100 ? Bus << 24 | Device << 16 | Function << 8 | Register
                          : Bus << 24 | Device << 16 | Function << 8 | Register << 32;
}

inline constexpr UINTN PCI_CONFIG_SIZE = 256;
inline constexpr UINTN PCIE_EXTENDED_SIZE = 0xF00;  // offsets 100h-FFFh
inline constexpr UINT16 PCIE_EXTENDED_ALL = 0xFFFF;

struct PCI_CLASS_NAMES {
  const CHAR16* Base;
  const CHAR16* Sub;
  const CHAR16* Interface;
};

// ClassCode: base class in bits 23:16, sub-class in 15:8, programming interface in 7:0.
void PciLookupClassNames(UINT32 ClassCode, PCI_CLASS_NAMES* Names);
// Code points at the three class bytes as they lie in configuration space: interface, sub-class, base class.
void PciShowClassCode(const UINT8* Code, BOOLEAN IncludeInterface);

// Explains the 256-byte copy of a function's configuration space. Extended chooses what is shown of the
// extended configuration space: 0 a hex dump, PCIE_EXTENDED_ALL every capability, else one capability id.
EFI_STATUS PciShowConfigHeader(const UINT8* Bytes, UINT64 Address, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge,
                               UINT16 Extended);

// The PCI Express capability at CapabilityPointer and then the extended configuration space.
EFI_STATUS PcieShowCapabilityStructure(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge, UINT64 Address,
                                       UINT8 CapabilityPointer, UINT16 Choice);

// The explainer of one extended capability: Header is its configuration offset (100h and up) in the copy of
// the extended space, PcieCapability the copy of the PCI Express capability (36 bytes).
void PcieShowExtendedCapability(const UINT8* Extended, UINTN Header, const UINT8* PcieCapability);

// Prints a message of the debug1 package.
template <typename... ARGS>
void PciSay(EFI_STRING_ID Message, ARGS... Arguments) {
  ShellLibPrintHii(-1, -1, nullptr, Message, Debug1HiiHandle, Arguments...);
}
