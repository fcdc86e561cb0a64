// PCI configuration access through ports 0xCF8/0xCFC.
#include "libraries/processor/pci_config.h"

#include "foundation/machine/seam.h"
#include "libraries/processor/cpu.h"
#include "libraries/processor/port_access.h"

namespace {

// Selects the register's dword, runs Access on the data port of the given width's lane, and puts everything
// back: port 0xCF8 and the interrupt state.
template <typename Action>
auto WithConfigAddress(UINT64 Address, UINTN LaneMask, Action&& Access) {
  const BOOLEAN Interrupts = CpuSaveAndDisableInterrupts();
  const UINT32 Saved = SeamIoRead32(PCI_CONFIG_ADDRESS_PORT);
  SeamIoWrite32(PCI_CONFIG_ADDRESS_PORT, 0x80000000 | UINT32((Address >> 4) & 0xFFFF00) | UINT32(Address & 0xFC));
  const auto Result = Access(UINT16(PCI_CONFIG_DATA_PORT + (Address & LaneMask)));
  SeamIoWrite32(PCI_CONFIG_ADDRESS_PORT, Saved);
  CpuSetInterruptState(Interrupts);
  return Result;
}

constexpr UINTN BYTE_LANE = 3, WORD_LANE = 2, DWORD_LANE = 0;

}  // namespace

UINT8 PciCfgRead8(UINT64 Address) {
  return WithConfigAddress(Address, BYTE_LANE, [](UINT16 Port) { return SeamIoRead8(Port); });
}

UINT16 PciCfgRead16(UINT64 Address) {
  return WithConfigAddress(Address, WORD_LANE, [](UINT16 Port) { return SeamIoRead16(Port); });
}

UINT32 PciCfgRead32(UINT64 Address) {
  return WithConfigAddress(Address, DWORD_LANE, [](UINT16 Port) { return SeamIoRead32(Port); });
}

UINT8 PciCfgWrite8(UINT64 Address, UINT8 Value) {
  return WithConfigAddress(Address, BYTE_LANE, [Value](UINT16 Port) {
    SeamIoWrite8(Port, Value);
    return Value;
  });
}

UINT16 PciCfgWrite16(UINT64 Address, UINT16 Value) {
  return WithConfigAddress(Address, WORD_LANE, [Value](UINT16 Port) {
    SeamIoWrite16(Port, Value);
    return Value;
  });
}

UINT32 PciCfgWrite32(UINT64 Address, UINT32 Value) {
  return WithConfigAddress(Address, DWORD_LANE, [Value](UINT16 Port) {
    SeamIoWrite32(Port, Value);
    return Value;
  });
}

UINT8 PciCfgOr8(UINT64 Address, UINT8 OrData) {
  return WithConfigAddress(Address, BYTE_LANE, [OrData](UINT16 Port) { return IoPortOr8(Port, OrData); });
}

UINT16 PciCfgOr16(UINT64 Address, UINT16 OrData) {
  return WithConfigAddress(Address, WORD_LANE, [OrData](UINT16 Port) { return IoPortOr16(Port, OrData); });
}

UINT32 PciCfgAndThenOr32(UINT64 Address, UINT32 AndData, UINT32 OrData) {
  return WithConfigAddress(Address, DWORD_LANE,
                           [AndData, OrData](UINT16 Port) { return IoPortAndThenOr32(Port, AndData, OrData); });
}
