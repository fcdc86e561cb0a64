// The ACPI power-management timer of the i440FX (PIIX4) and Q35 (ICH9) chipsets.
#include "libraries/processor/acpi_timer.h"

#include "foundation/machine/seam.h"
#include "libraries/processor/pci_config.h"

UINT32 AcpiTimerPort = 0;

namespace {

struct PM_BLOCK {
  UINT16 HostBridgeId;
  UINT64 BaseRegister;  // PM base address, bit 0 set (I/O space)
  UINT64 EnableRegister;
  UINT8 EnableMask;
};

constexpr PM_BLOCK PM_BLOCKS[] = {
    {HOST_BRIDGE_I440FX, PCI_LIBRARY_ADDRESS(0, 1, 3, 0x40), PCI_LIBRARY_ADDRESS(0, 1, 3, 0x80), 0x01},
    {HOST_BRIDGE_Q35, PCI_LIBRARY_ADDRESS(0, 0x1F, 0, 0x40), PCI_LIBRARY_ADDRESS(0, 0x1F, 0, 0x44), 0x80},
};

constexpr UINT64 HOST_BRIDGE_DEVICE_ID = PCI_LIBRARY_ADDRESS(0, 0, 0, 2);
constexpr UINT32 PM_BASE_KEEP = 0xFFFF003F;
constexpr UINT32 PM_BASE_DEFAULT = 0xB000;
constexpr UINT32 TIMER_OFFSET = 8;

const PM_BLOCK* BlockOf(UINT16 HostBridgeId) {
  for (const auto& Block : PM_BLOCKS) {
    if (Block.HostBridgeId == HostBridgeId) return &Block;
  }
  return nullptr;
}

void FindPort(const PM_BLOCK& Block) { AcpiTimerPort = (PciCfgRead32(Block.BaseRegister) & ~UINT32(1)) + TIMER_OFFSET; }

}  // namespace

EFI_STATUS AcpiTimerLocate(UINT16 HostBridgeId) {
  const PM_BLOCK* Block = BlockOf(HostBridgeId);
  if (Block == nullptr) return EFI_UNSUPPORTED;
  FindPort(*Block);
  return EFI_SUCCESS;
}

EFI_STATUS AcpiTimerInitEarly() {
  const PM_BLOCK* Block = BlockOf(PciCfgRead16(HOST_BRIDGE_DEVICE_ID));
  if (Block == nullptr) return EFI_UNSUPPORTED;
  if ((PciCfgRead8(Block->EnableRegister) & Block->EnableMask) == 0) {
    PciCfgAndThenOr32(Block->BaseRegister, PM_BASE_KEEP, PM_BASE_DEFAULT);
    PciCfgOr8(Block->EnableRegister, Block->EnableMask);
  }
  // Only now does the base register hold the block's address.
  FindPort(*Block);
  return EFI_SUCCESS;
}

UINT32 AcpiTimerRead() { return SeamIoRead32(UINT16(AcpiTimerPort)); }

UINT64 AcpiTimerProperties(UINT64* Start, UINT64* End) {
  if (Start != nullptr) *Start = 0;
  if (End != nullptr) *End = ACPI_TIMER_END;
  return ACPI_TIMER_FREQUENCY;
}
