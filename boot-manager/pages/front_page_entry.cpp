// Where the boot flow enters the front page. The setup pages draw it; until a key is pressed, or the time-out
// runs out, the boot flow waits here.
#include "boot-manager/bds/bds.h"
#include "foundation/services.h"
#include "uefi/simple_text.h"

namespace {

constexpr UINT16 NO_TIMEOUT = 0xFFFF;
constexpr UINT64 ONE_SECOND = 10000000;  // in 100 ns units

// TRUE when a key arrived within Seconds (NO_TIMEOUT: however long it takes); that key is read.
BOOLEAN WaitForKey(UINT16 Seconds) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = LibSystemTable->ConIn;
  EFI_EVENT Timer = nullptr;
  if (EFI_ERROR(LibBootServices->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer))) return FALSE;
  for (UINT16 Elapsed = 0; Seconds == NO_TIMEOUT || Elapsed < Seconds; Elapsed++) {
    LibBootServices->SetTimer(Timer, TimerRelative, ONE_SECOND);
    EFI_EVENT Events[2] = {Timer, In ? In->WaitForKey : nullptr};
    UINTN Index = 0;
    if (!EFI_ERROR(LibBootServices->WaitForEvent(In ? 2 : 1, Events, &Index)) && Index == 1) {
      LibBootServices->CloseEvent(Timer);
      EFI_INPUT_KEY Key;
      In->ReadKeyStroke(In, &Key);
      return TRUE;
    }
  }
  LibBootServices->CloseEvent(Timer);
  return FALSE;
}

}  // namespace

void FrontPageInit(BOOLEAN ReInstall) {}

// A hot key typed meanwhile boots its option here.
void FrontPageRun(UINT16 TimeoutSeconds, BOOLEAN ConnectAll) {
  if (TimeoutSeconds != 0) WaitForKey(TimeoutSeconds);
  HotKeyBootSelected();
}

void BdsSwitchConsoleMode(BOOLEAN Setup) {}
