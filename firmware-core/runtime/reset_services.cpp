// ResetSystem. Each kind of reset tries its mechanisms in turn; if the machine is still running after all of
// them, the board has the last word: it stops the processor, or in a test returns.
#include "firmware-core/runtime/reset_services.h"

#include "firmware-core/boards/board.h"
#include "foundation/machine/seam.h"
#include "foundation/status.h"
#include "pi/arch_protocols.h"

namespace {
constexpr UINT16 RESET_CONTROL_PORT = 0xCF9;
constexpr UINT8 RESET_CONTROL_SYSTEM = 0x02;
constexpr UINT8 RESET_CONTROL_CPU = 0x04;
constexpr UINT8 RESET_CONTROL_FULL = 0x08;
constexpr UINT16 KEYBOARD_STATUS_PORT = 0x64;
constexpr UINT8 KEYBOARD_INPUT_FULL = 0x02;
constexpr UINT8 KEYBOARD_PULSE_RESET = 0xFE;
constexpr UINTN KEYBOARD_POLLS = 100000;
// The early phase puts the ACPI PM register block here on both machines.
constexpr UINT16 PM_BASE = 0xB000;
constexpr UINT16 PM1_CONTROL_PORT = PM_BASE + 4;
constexpr UINT16 PM1_SLEEP_ENABLE = 0x2000;
constexpr UINT16 PM1_SLEEP_TYPE_SHIFT = 10;
constexpr UINT16 SLEEP_TYPE_SOFT_OFF = 0;

struct RESET_SERVICES {
  EFI_BOOT_SERVICES* BootServices;
  EFI_EVENT ResetEvent;
  BOOLEAN AtRuntime;
};
RESET_SERVICES Services;

void ResetThroughControlRegister(bool Cold) {
  SeamIoWrite8(RESET_CONTROL_PORT, RESET_CONTROL_SYSTEM);
  SeamIoWrite8(RESET_CONTROL_PORT, RESET_CONTROL_SYSTEM | RESET_CONTROL_CPU | (Cold ? RESET_CONTROL_FULL : UINT8(0)));
}

void ResetThroughKeyboardController() {
  for (UINTN Poll = 0; Poll < KEYBOARD_POLLS && (SeamIoRead8(KEYBOARD_STATUS_PORT) & KEYBOARD_INPUT_FULL); Poll++) {
    SeamPause();
  }
  SeamIoWrite8(KEYBOARD_STATUS_PORT, KEYBOARD_PULSE_RESET);
}

void PowerOff() {
  SeamIoWrite16(PM1_CONTROL_PORT, UINT16(SLEEP_TYPE_SOFT_OFF << PM1_SLEEP_TYPE_SHIFT | PM1_SLEEP_ENABLE));
}

void EFIAPI ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS, UINTN, const void*) {
  // Those who must know of a reset hear of it while boot services still exist.
  if (!Services.AtRuntime && Services.ResetEvent) Services.BootServices->SignalEvent(Services.ResetEvent);
  switch (ResetType) {
    case EfiResetShutdown: PowerOff(); break;
    case EfiResetWarm:
      ResetThroughControlRegister(false);
      ResetThroughKeyboardController();
      break;
    case EfiResetCold:
    case EfiResetPlatformSpecific:
    default:
      ResetType = EfiResetCold;
      ResetThroughControlRegister(true);
      ResetThroughKeyboardController();
      break;
  }
  BoardReset(ResetType);
}

void EFIAPI EnterRuntime(EFI_EVENT, void*) { Services.AtRuntime = TRUE; }
void EFIAPI Ignore(EFI_EVENT, void*) {}
}  // namespace

EFI_STATUS ResetServicesInstall(EFI_SYSTEM_TABLE* SystemTable) {
  Services = {};
  EFI_BOOT_SERVICES* Boot = SystemTable->BootServices;
  Services.BootServices = Boot;
  TRY(Boot->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr, &EFI_EVENT_GROUP_RESET_SYSTEM,
                          &Services.ResetEvent));
  EFI_EVENT Event;
  TRY(Boot->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, EnterRuntime, nullptr, &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES,
                          &Event));
  EFI_RUNTIME_SERVICES* Runtime = SystemTable->RuntimeServices;
  Runtime->ResetSystem = ResetSystem;
  Runtime->Hdr.CRC32 = 0;
  Boot->CalculateCrc32(Runtime, Runtime->Hdr.HeaderSize ? Runtime->Hdr.HeaderSize : sizeof(*Runtime),
                       &Runtime->Hdr.CRC32);
  EFI_HANDLE Handle = nullptr;
  return Boot->InstallProtocolInterface(&Handle, &EFI_RESET_ARCH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr);
}
