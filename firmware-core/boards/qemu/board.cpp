// The QEMU machine as the DXE core's board: its devices (the COM1 console and the CPU architecture
// protocol), reset and power-off, and the core's diagnostics on COM1.
#include "firmware-core/boards/board.h"

#include "firmware-core/boards/qemu/interrupts.h"
#include "firmware-core/boards/qemu/serial_console.h"
#include "firmware-core/boards/qemu/serial_port.h"
#include "foundation/seam.h"
#include "foundation/status.h"
#include "uefi/device_path.h"

namespace {
constexpr UINT16 RESET_CONTROL = 0xCF9;
constexpr UINT8 RESET_CONTROL_HARD = 0x06;
constexpr UINT8 RESET_CONTROL_SOFT = 0x04;
constexpr UINT16 KEYBOARD_CONTROLLER = 0x64;
constexpr UINT8 KEYBOARD_PULSE_RESET = 0xFE;
// The power-management block as the early phase places it; sleep type 0 with the enable bit powers off.
constexpr UINT16 PM1A_CONTROL = 0xB000 + 4;
constexpr UINT16 PM1_SLEEP_ENABLE = 0x2000;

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

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Input;
  TRY(SerialConsoleInputOpen(Services, &Input));
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output = SerialConsoleOutput();
  EFI_HANDLE Console = nullptr;
  TRY(Services->InstallMultipleProtocolInterfaces(
      &Console, &EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<void*>(SerialConsoleDevicePath()),
      &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, Input, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, Output, nullptr));
  *Consoles = {.InputHandle = Console, .Input = Input, .OutputHandle = Console, .Output = Output};
  return EFI_SUCCESS;
}

// No flash unit is wired to the variable services yet: variables live in memory for one boot.
VARIABLE_STORAGE* BoardVariableStorage() { return nullptr; }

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
