// The chipset registers that a wake from S3 has reset and this firmware had programmed: the host bridge's
// PCI Express window (q35), its PAM and SMRAM control, the interrupt routing and the power-management block
// with its SCI. Their values at the end of boot services become configuration writes in the boot script.
#include "firmware-core/resume/resume_services.h"
#include "libraries/processor/acpi_timer.h"
#include "libraries/processor/pci_config.h"

namespace {
struct CHIPSET_REGISTER {
  UINT16 HostBridge;
  UINT8 Device, Function, Register;
  UINT8 Bytes;  // 1, 2, 4, or 8 for a pair of dwords written high first
};

constexpr CHIPSET_REGISTER REGISTERS[] = {
    // i440FX: PAM0-6 and SMRAM of the host bridge, PIRQA-D of the PIIX3, PM base and enable of the PIIX4.
    {HOST_BRIDGE_I440FX, 0, 0, 0x59, 1},
    {HOST_BRIDGE_I440FX, 0, 0, 0x5A, 2},
    {HOST_BRIDGE_I440FX, 0, 0, 0x5C, 4},
    {HOST_BRIDGE_I440FX, 0, 0, 0x72, 1},
    {HOST_BRIDGE_I440FX, 1, 0, 0x60, 4},
    {HOST_BRIDGE_I440FX, 1, 3, 0x40, 4},
    {HOST_BRIDGE_I440FX, 1, 3, 0x80, 1},
    {HOST_BRIDGE_I440FX, 1, 3, 0x04, 2},
    // q35: the PCI Express window first, for everything after it may be reached through it; PAM0-6, SMRAM and
    // extended SMRAM control; the LPC bridge's PM base, ACPI control (with the SCI's interrupt), PIRQA-D and
    // PIRQE-H routing, and the root-complex register block.
    {HOST_BRIDGE_Q35, 0, 0, 0x60, 8},
    {HOST_BRIDGE_Q35, 0, 0, 0x90, 4},
    {HOST_BRIDGE_Q35, 0, 0, 0x94, 2},
    {HOST_BRIDGE_Q35, 0, 0, 0x96, 1},
    {HOST_BRIDGE_Q35, 0, 0, 0x9D, 1},
    {HOST_BRIDGE_Q35, 0, 0, 0x9E, 1},
    {HOST_BRIDGE_Q35, 31, 0, 0x40, 4},
    {HOST_BRIDGE_Q35, 31, 0, 0x44, 1},
    {HOST_BRIDGE_Q35, 31, 0, 0x60, 4},
    {HOST_BRIDGE_Q35, 31, 0, 0x68, 4},
    {HOST_BRIDGE_Q35, 31, 0, 0xF0, 4},
    {HOST_BRIDGE_Q35, 31, 0, 0x04, 2},
};

UINT64 ReadRegister(const CHIPSET_REGISTER& Register) {
  const UINT64 Address = PCI_LIBRARY_ADDRESS(0, Register.Device, Register.Function, Register.Register);
  switch (Register.Bytes) {
    case 1: return PciCfgRead8(Address);
    case 2: return PciCfgRead16(Address);
    case 4: return PciCfgRead32(Address);
    default: return PciCfgRead32(Address) | UINT64(PciCfgRead32(Address + 4)) << 32;
  }
}

UINT32 WidthOf(UINT8 Bytes) {
  switch (Bytes) {
    case 1: return EfiBootScriptWidthUint8;
    case 2: return EfiBootScriptWidthUint16;
    case 4: return EfiBootScriptWidthUint32;
    default: return EfiBootScriptWidthUint64;
  }
}
}  // namespace

EFI_STATUS ChipsetStateRecord(BOOT_SCRIPT_TABLE* Table) {
  const UINT16 HostBridge = PciCfgRead16(PCI_LIBRARY_ADDRESS(0, 0, 0, 2));
  for (const CHIPSET_REGISTER& Register : REGISTERS) {
    if (Register.HostBridge != HostBridge) continue;
    const UINT64 Value = ReadRegister(Register);
    BOOT_SCRIPT_ENTRY Entry = {
        .OpCode = EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE,
        .Width = WidthOf(Register.Bytes),
        .Address = BOOT_SCRIPT_PCI_ADDRESS(0, Register.Device, Register.Function, Register.Register),
        .Count = 1};
    if (EFI_STATUS Status = BootScriptAppend(Table, Entry, &Value, Register.Bytes); EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}
