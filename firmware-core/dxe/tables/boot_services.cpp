// The watchdog and the end of boot services.
#include "firmware-core/boards/board.h"
#include "firmware-core/dxe/core_private.h"
#include "foundation/machine/seam.h"

namespace {
constexpr UINT64 SECOND = 10000000;  // in 100 ns units

struct WATCHDOG {
  EFI_EVENT Timer;
  bool Ended;  // boot services have ended
};
WATCHDOG Watchdog;

void EFIAPI WatchdogExpired(EFI_EVENT, void*) {
  BoardDebugLine("watchdog timer expired: resetting");
  // Called through the table, so a reset service installed later is the one used.
  gCoreRuntimeServices.ResetSystem(EfiResetCold, EFI_TIMEOUT, 0, nullptr);
}

// Timeout is in seconds, and 0 cancels the timer. WatchdogCode is ignored, and the data matters
// only to the argument check.
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, const CHAR16* WatchdogData) {
  if (DataSize && !WatchdogData) return EFI_INVALID_PARAMETER;
  if (!Watchdog.Timer) return EFI_UNSUPPORTED;
  if (Timeout == 0) return CoreSetTimer(Watchdog.Timer, TimerCancel, 0);
  // Keeps the product below from overflowing: the largest timeout accepted is 1844674407370
  // seconds.
  if (Timeout > ~UINT64(0) / SECOND) return EFI_INVALID_PARAMETER;
  return CoreSetTimer(Watchdog.Timer, TimerRelative, Timeout * SECOND);
}

EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  if (Watchdog.Ended) return EFI_INVALID_PARAMETER;
  // Signalled before the key is compared, so memory-map changes made by its handlers make the
  // caller's key stale; the caller then fetches a new map and tries again.
  CoreSignalGroup(EFI_EVENT_GROUP_BEFORE_EXIT_BOOT_SERVICES);
  if (MapKey != CoreMemoryMapKey()) return EFI_INVALID_PARAMETER;
  // Past the key check there is no failing return. The watchdog goes first, so that it cannot
  // reset a machine that has been handed over.
  CoreSetTimer(Watchdog.Timer, TimerCancel, 0);
  CoreSignalGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  CoreTimerStop();
  SeamInterruptsDisable();
  CoreTplEnterRuntime();
  // Makes a second call fail at the top and CoreBootServicesEnded return true.
  Watchdog.Ended = true;
  // The operating system owns the machine now; what it may no longer call is taken out of its reach.
  auto& St = gCoreSystemTable;
  St.ConsoleInHandle = St.ConsoleOutHandle = St.StandardErrorHandle = nullptr;
  St.ConIn = nullptr;
  St.ConOut = St.StdErr = nullptr;
  St.BootServices = nullptr;
  // The checksum covers the fields just cleared, so it must come after them.
  CoreTableCrcUpdate(&St.Hdr);
  return EFI_SUCCESS;
}
}  // namespace

bool CoreBootServicesEnded() { return Watchdog.Ended; }

void CoreWatchdogInit() {
  Watchdog = WATCHDOG{};
  CoreCreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, WatchdogExpired, nullptr, &Watchdog.Timer);
}

void CoreMiscServicesInstall(EFI_BOOT_SERVICES* Services) {
  Services->SetWatchdogTimer = SetWatchdogTimer;
  Services->ExitBootServices = ExitBootServices;
}
