// The QEMU machine as the DXE core's board: its devices (the drivers of the serial ports and the display, and the
// CPU architecture protocol), reset and power-off, and the core's diagnostics on COM1.
#include "firmware-core/boards/board.h"

#include "firmware-core/boards/qemu/interrupts/interrupts.h"
#include "firmware-core/boards/qemu/serial/serial_io.h"
#include "firmware-core/boards/qemu/serial/serial_port.h"
#include "firmware-core/boards/qemu/std_vga.h"
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/dxe_core.h"
#include "firmware-core/sec/rom_layout.h"
#include "firmware-core/variables/cfi_flash.h"
#include "foundation/machine/seam.h"
#include "foundation/status.h"
#include "uefi/device-path/device_path.h"

namespace {
constexpr UINT16 RESET_CONTROL = 0xCF9;
constexpr UINT8 RESET_CONTROL_HARD = 0x06;
constexpr UINT8 RESET_CONTROL_SOFT = 0x04;
constexpr UINT16 KEYBOARD_CONTROLLER = 0x64;
constexpr UINT8 KEYBOARD_PULSE_RESET = 0xFE;
// The power-management block as the early phase places it; sleep type 0 with the enable bit powers off.
constexpr UINT16 PM1A_CONTROL = 0xB000 + 4;
constexpr UINT16 PM1_SLEEP_ENABLE = 0x2000;
constexpr UINT64 FOUR_GIB = 0x100000000ULL;

[[noreturn]] void Stop() {
  for (;;) {
    SeamInterruptsDisable();
    SeamHalt();
  }
}
}  // namespace

EFI_STATUS BoardDevicesInstall(EFI_SYSTEM_TABLE* SystemTable, BOARD_CONSOLES* Consoles) {
  EFI_BOOT_SERVICES* Services = SystemTable->BootServices;
  EFI_HANDLE Cpu = nullptr;
  TRY(Services->InstallMultipleProtocolInterfaces(&Cpu, &EFI_CPU_ARCH_PROTOCOL_GUID, CpuArchProtocol(), nullptr));

  // The consoles come later: the boot manager connects the paths it names, through the ports' driver and the
  // terminal driver on top of it.
  *Consoles = {};
  TRY(SerialIoDriverInstall(DxeCoreImageHandle(), Services));
  TRY(StdVgaDriverInstall(DxeCoreImageHandle(), Services));
  return EFI_SUCCESS;
}

// Flash unit 1 lies right below the ROM, whose lowest volume SEC's layout record names. Without a flash there
// (the ROM given with -bios) nothing answers the query, and variables live in memory.
VARIABLE_STORAGE* BoardVariableStorage() {
  static CFI_FLASH Flash;
  const auto* Layout = static_cast<const SEC_ROM_LAYOUT*>(
      SeamPhysical(FOUR_GIB - SEC_ROM_LAYOUT_OFFSET_FROM_END, sizeof(SEC_ROM_LAYOUT)));
  if (!Layout || Layout->Signature != SEC_ROM_LAYOUT_SIGNATURE || Layout->VolumeCount == 0 ||
      Layout->VolumeCount > SEC_ROM_VOLUMES) {
    return nullptr;
  }
  UINT64 RomBase = FOUR_GIB;
  for (UINT32 Index = 0; Index < Layout->VolumeCount; ++Index) {
    if (Layout->Volumes[Index].FlashAddress < RomBase) RomBase = Layout->Volumes[Index].FlashAddress;
  }
  // The ROM is a whole number of 64 KiB blocks.
  const UINT64 RomSize = (FOUR_GIB - RomBase + 0xFFFF) & ~UINT64(0xFFFF);
  const UINT64 FlashBase = CfiVariableFlashBase(RomSize);
  if (EFI_ERROR(CfiFlashOpen(&Flash, CfiMemoryMappedBus(FlashBase, VARIABLE_STORE_SIZE)))) return nullptr;
  // The variable services write the flash at runtime too: the operating system must map it for them.
  CoreMemoryMapAddRuntimeMmio(FlashBase, VARIABLE_STORE_SIZE);
  return &Flash.Storage;
}

void BoardReset(EFI_RESET_TYPE Type) {
  SeamInterruptsDisable();
  if (Type == EfiResetShutdown) {
    SeamIoWrite16(PM1A_CONTROL, PM1_SLEEP_ENABLE);
  } else {
    SeamIoWrite8(RESET_CONTROL, Type == EfiResetWarm ? RESET_CONTROL_SOFT : RESET_CONTROL_HARD);
    SeamIoWrite8(KEYBOARD_CONTROLLER, KEYBOARD_PULSE_RESET);
  }
  Stop();
}

void BoardDebugLine(const char* Text) {
  SerialPortWriteText(Text);
  SerialPortWriteText("\r\n");
}

void BoardFatal(const char* Text) {
  SerialPortWriteText("\r\nDXE core: ");
  SerialPortWriteText(Text);
  SerialPortWriteText("; halted.\r\n");
  Stop();
}

void BoardMemoryPoison(const void*, UINTN) {}
void BoardMemoryUnpoison(const void*, UINTN) {}
UINTN BoardPoolRedzone() { return 0; }
UINTN BoardPoolQuarantine() { return 0; }
void BoardBeforeNoReturn() {}

// The QEMU board loads no images of its own: every image here is PE32+.
EFI_STATUS BoardImageLoad(const void*, UINTN, BOARD_IMAGE*) { return EFI_UNSUPPORTED; }
void BoardImageUnload(BOARD_IMAGE*) {}
