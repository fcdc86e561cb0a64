// PCI configuration space through the legacy ports 0xCF8 (address) and 0xCFC (data). Addresses are
// PCI_LIBRARY_ADDRESS values. Every access runs with interrupts disabled and leaves port 0xCF8 as it found it,
// so that an address and data pair is never split and an interrupted user of the ports is not disturbed.
#pragma once

#include "uefi/base.h"

// Bus << 20 | device << 15 | function << 12 | register.
constexpr UINT64 PCI_LIBRARY_ADDRESS(UINT64 Bus, UINT64 Device, UINT64 Function, UINT64 Register) {
  return Bus << 20 | Device << 15 | Function << 12 | Register;
}

constexpr UINT16 PCI_CONFIG_ADDRESS_PORT = 0xCF8;
constexpr UINT16 PCI_CONFIG_DATA_PORT = 0xCFC;

UINT8 PciCfgRead8(UINT64 Address);
UINT16 PciCfgRead16(UINT64 Address);
UINT32 PciCfgRead32(UINT64 Address);
// The write and read-modify-write forms return the value written.
UINT8 PciCfgWrite8(UINT64 Address, UINT8 Value);
UINT16 PciCfgWrite16(UINT64 Address, UINT16 Value);
UINT32 PciCfgWrite32(UINT64 Address, UINT32 Value);
UINT8 PciCfgOr8(UINT64 Address, UINT8 OrData);
UINT16 PciCfgOr16(UINT64 Address, UINT16 OrData);
UINT32 PciCfgAndThenOr32(UINT64 Address, UINT32 AndData, UINT32 OrData);

// The port-level names of the same routines.
inline UINT8 PciPortRead8(UINT64 Address) { return PciCfgRead8(Address); }
inline UINT16 PciPortRead16(UINT64 Address) { return PciCfgRead16(Address); }
inline UINT32 PciPortRead32(UINT64 Address) { return PciCfgRead32(Address); }
inline UINT8 PciPortWrite8(UINT64 Address, UINT8 Value) { return PciCfgWrite8(Address, Value); }
inline UINT16 PciPortWrite16(UINT64 Address, UINT16 Value) { return PciCfgWrite16(Address, Value); }
inline UINT32 PciPortWrite32(UINT64 Address, UINT32 Value) { return PciCfgWrite32(Address, Value); }
inline UINT8 PciPortOr8(UINT64 Address, UINT8 OrData) { return PciCfgOr8(Address, OrData); }
inline UINT16 PciPortOr16(UINT64 Address, UINT16 OrData) { return PciCfgOr16(Address, OrData); }
inline UINT32 PciPortAndThenOr32(UINT64 Address, UINT32 AndData, UINT32 OrData) {
  return PciCfgAndThenOr32(Address, AndData, OrData);
}
