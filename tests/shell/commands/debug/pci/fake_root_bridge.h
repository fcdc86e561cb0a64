// A PCI root bridge made of configuration spaces in memory: functions that answer, BARs with size masks,
// an optional extended space, and a record of every write with the task priority it came at.
#pragma once

#include <array>
#include <map>
#include <tuple>
#include <vector>

#include "uefi/buses/pci_root_bridge_io.h"
#include "uefi/system_table.h"

struct FAKE_PCI_FUNCTION {
  std::array<UINT8, 4096> Space{};
  // Writable bits of the BARs' dwords, by register offset; other registers take every write.
  std::map<UINT32, UINT32> BarMasks;

  void Put8(UINTN At, UINT8 Value) { Space[At] = Value; }
  void Put16(UINTN At, UINT16 Value) { Put8(At, UINT8(Value)), Put8(At + 1, UINT8(Value >> 8)); }
  void Put32(UINTN At, UINT32 Value) { Put16(At, UINT16(Value)), Put16(At + 2, UINT16(Value >> 16)); }
  UINT32 Get32(UINTN At) const {
    return Space[At] | Space[At + 1] << 8 | Space[At + 2] << 16 | UINT32(Space[At + 3]) << 24;
  }
};

struct FAKE_PCI_WRITE {
  UINT32 Register;
  UINT32 Value;
  EFI_TPL Tpl;
};

struct FAKE_ROOT_BRIDGE {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol{};
  EFI_BOOT_SERVICES* Bs = nullptr;
  std::map<std::tuple<UINT8, UINT8, UINT8>, FAKE_PCI_FUNCTION> Functions;
  bool ExtendedSpace = true;
  bool DescriptorsUnsupported = false;
  UINT64 BusMinimum = 0, BusMaximum = 0xFF;
  std::vector<UINT8> Descriptors;
  std::vector<FAKE_PCI_WRITE> Writes;
  UINTN Reads = 0;

  FAKE_ROOT_BRIDGE();
  FAKE_PCI_FUNCTION& Add(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Vendor, UINT16 DeviceId, UINT32 ClassCode,
                         UINT8 HeaderType = 0);
  // Installs the protocol on a new handle.
  EFI_HANDLE Install(EFI_BOOT_SERVICES* Services);
  void Uninstall();

 private:
  EFI_HANDLE Handle_ = nullptr;
};
