// Where the boot flow enters the front page: a firmware-UI request in "OsIndications", the boot countdown with
// its progress bar, hot keys typed meanwhile, the loop that shows the front page and runs the page chosen on it,
// and the switch of the consoles between their boot and setup modes.
#include "bds_strings.h"
#include "boot-manager/bds/bds.h"
#include "boot-manager/pages/setup_pages.h"
#include "foundation/debug/status_code_filter.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/dxe-services/pcd_client.h"
#include "libraries/dxe-services/status_code.h"
#include "tolv/boot_manager.h"
#include "uefi/console/graphics_output.h"
#include "uefi/console/simple_text.h"
#include "uefi/global_variable.h"

UINT32 SetupTextColumns = 80;
UINT32 SetupTextRows = 25;
BOOLEAN FrontPageConnectAllDone = FALSE;

namespace {
constexpr UINT16 NO_TIMEOUT = 0xFFFF;
constexpr UINT64 ONE_SECOND = 10000000;  // in 100 ns units
constexpr BOOLEAN LOGO_ONLY = FALSE;
constexpr BOOLEAN CONNECT_CONSOLE_INPUT_ON_DEMAND = FALSE;
constexpr UINT64 OS_INDICATIONS_BOOT_TO_FW_UI = 0x1;
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 WHITE = 0xFFFFFFFF;
constexpr UINT32 BLACK = 0;
constexpr CHAR16 CARRIAGE_RETURN = 0x000D;

struct FRONT_PAGE_CONSOLE_MODES {
  BOOLEAN Captured;
  UINT32 BootHorizontal, BootVertical;
  UINT32 BootColumns, BootRows;
  UINT32 SetupColumns, SetupRows;
  UINT32 SetupHorizontal, SetupVertical;
};
FRONT_PAGE_CONSOLE_MODES ConsoleModes;

// A protocol of the system table's console-output handle, or NULL.
void* ConsoleOutProtocol(const EFI_GUID* Protocol) {
  void* Interface = nullptr;
  if (!LibSystemTable->ConsoleOutHandle ||
      EFI_ERROR(LibBootServices->HandleProtocol(LibSystemTable->ConsoleOutHandle, Protocol, &Interface)))
    return nullptr;
  return Interface;
}
EFI_GRAPHICS_OUTPUT_PROTOCOL* ConsoleGop() {
  return static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(ConsoleOutProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID));
}
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConsoleText() {
  return static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(ConsoleOutProtocol(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
}

// The boot resolution and text mode as they are now, and the setup ones as configured: once a boot.
void CaptureConsoleModes() {
  if (ConsoleModes.Captured) return;
  if (EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = ConsoleGop(); Gop && Gop->Mode && Gop->Mode->Info) {
    ConsoleModes.BootHorizontal = Gop->Mode->Info->HorizontalResolution;
    ConsoleModes.BootVertical = Gop->Mode->Info->VerticalResolution;
  }
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Text = ConsoleText(); Text && Text->Mode) {
    UINTN Columns = 0, Rows = 0;
    if (!EFI_ERROR(Text->QueryMode(Text, UINTN(Text->Mode->Mode), &Columns, &Rows))) {
      ConsoleModes.BootColumns = UINT32(Columns);
      ConsoleModes.BootRows = UINT32(Rows);
    }
  }
  ConsoleModes.SetupHorizontal = PcdClientGetU32(SETUP_VIDEO_WIDTH_PCD_TOKEN);
  ConsoleModes.SetupVertical = PcdClientGetU32(SETUP_VIDEO_HEIGHT_PCD_TOKEN);
  ConsoleModes.SetupColumns = SetupTextColumns;
  ConsoleModes.SetupRows = SetupTextRows;
  ConsoleModes.Captured = TRUE;
}

void ClearWithCursor() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = LibSystemTable->ConOut;
  if (!Out) return;
  Out->EnableCursor(Out, TRUE);
  Out->ClearScreen(Out);
}

// A firmware-UI request is taken once: the bit is cleared before the front page opens.
BOOLEAN TakeFirmwareUiRequest() {
  UINT64 Indications = 0;
  UINTN Size = sizeof(Indications);
  if (EFI_ERROR(
          LibRuntimeServices->GetVariable(u"OsIndications", &EFI_GLOBAL_VARIABLE, nullptr, &Size, &Indications)) ||
      Size != sizeof(Indications) || !(Indications & OS_INDICATIONS_BOOT_TO_FW_UI))
    return FALSE;
  Indications &= ~OS_INDICATIONS_BOOT_TO_FW_UI;
  LibRuntimeServices->SetVariable(u"OsIndications", &EFI_GLOBAL_VARIABLE, NV_BS_RT, sizeof(Indications), &Indications);
  return TRUE;
}

constexpr EFI_STATUS_CODE_VALUE USER_SETUP_CODE = 0x03050007;

// Shows the front page until the user continues, running the page chosen on it after each pass. A front page
// that cannot be shown (no browser, no package list, a failing SendForm) ends the loop as "Continue" does.
void FrontPageLoop() {
  for (;;) {
    // The console-mode page of the maintenance manager changes the setup text mode; each pass takes it anew.
    ConsoleModes.SetupColumns = SetupTextColumns;
    ConsoleModes.SetupRows = SetupTextRows;
    BdsSwitchConsoleMode(TRUE);
    FrontPageInit(FALSE);
    FrontPageUpdateSmbiosInfo();
    FrontPageCallbackKey = 0;
    if (EFI_ERROR(FrontPageShow())) return;
    if (FrontPageCallbackKey != 0 && StatusCodeProgressEnabled()) StatusCodeReport(EFI_PROGRESS_CODE, USER_SETUP_CODE);
    switch (FrontPageCallbackKey) {
      case FRONT_PAGE_KEY_BOOT_MANAGER:
        BmmUninstall();
        BootMenuRun();
        BmmInstall();
        break;
      case FRONT_PAGE_KEY_DEVICE_MANAGER: do { DevMgrRun();
        } while (FrontPageCallbackKey == FRONT_PAGE_KEY_DEVICE_MANAGER);
        break;
      case FRONT_PAGE_KEY_BOOT_MAINTENANCE: BmmEnter(); break;
      case FRONT_PAGE_KEY_CONTINUE: return;
      default: break;
    }
  }
}
}  // namespace

EFI_STATUS FrontPageWaitForKey(EFI_EVENT Event, UINT64 Timeout) {
  UINTN Index = 0;
  if (Timeout == 0) return LibBootServices->WaitForEvent(1, &Event, &Index);
  EFI_EVENT Timer = nullptr;
  TRY(LibBootServices->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer));
  LibBootServices->SetTimer(Timer, TimerRelative, Timeout);
  EFI_EVENT Events[2] = {Event, Timer};
  const EFI_STATUS Status = LibBootServices->WaitForEvent(2, Events, &Index);
  LibBootServices->CloseEvent(Timer);
  if (!EFI_ERROR(Status) && Index == 1) return EFI_TIMEOUT;
  return Status;
}

EFI_STATUS FrontPageCountdown(UINT16 TimeoutDefault) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = LibSystemTable->ConIn;
  if (!In) return EFI_TIMEOUT;  // no keyboard to wait for: boot now
  PoolPtr<CHAR16> Title;
  if (TimeoutDefault != 0) {
    Title.Reset(BdsGetString(STR_START_BOOT_OPTION));
    if (!LOGO_ONLY && Title) BdsShowProgressBar(WHITE, BLACK, Title.Get(), WHITE, 0, 0);
  }
  UINT16 Remaining = TimeoutDefault;
  while (Remaining != 0) {
    const EFI_STATUS Status = FrontPageWaitForKey(In->WaitForKey, ONE_SECOND);
    if (Status != EFI_TIMEOUT) break;
    Remaining--;
    if (!LOGO_ONLY && Title) {
      BdsShowProgressBar(WHITE, BLACK, Title.Get(), WHITE, UINTN(TimeoutDefault - Remaining) * 100 / TimeoutDefault, 0);
    }
  }
  if (Remaining == 0) return EFI_TIMEOUT;
  if (CONNECT_CONSOLE_INPUT_ON_DEMAND) return EFI_SUCCESS;
  EFI_INPUT_KEY Key{};
  TRY(In->ReadKeyStroke(In, &Key));
  return Key.UnicodeChar == CARRIAGE_RETURN ? EFI_TIMEOUT : EFI_SUCCESS;
}

void FrontPageStateReset() {
  ConsoleModes = FRONT_PAGE_CONSOLE_MODES{};
  FrontPageConnectAllDone = FALSE;
}

void FrontPageRun(UINT16 TimeoutDefault, BOOLEAN ConnectAllHappened) {
  if (ConnectAllHappened) FrontPageConnectAllDone = TRUE;
  CaptureConsoleModes();
  if (TakeFirmwareUiRequest()) {
    ClearWithCursor();
  } else {
    HotKeyBootSelected();
    if (TimeoutDefault != NO_TIMEOUT) {
      const EFI_STATUS Status = FrontPageCountdown(TimeoutDefault);
      const EFI_STATUS HotStatus = HotKeyBootSelected();
      if (!(LOGO_ONLY && EFI_ERROR(Status) && EFI_ERROR(HotStatus))) ClearWithCursor();
      if (EFI_ERROR(Status)) return;
    }
  }
  void* Logo = nullptr;
  if (!EFI_ERROR(LibBootServices->LocateProtocol(&BOOT_LOGO_PROTOCOL_GUID, nullptr, &Logo))) {
    auto* BootLogo = static_cast<BOOT_LOGO_PROTOCOL*>(Logo);
    BootLogo->SetBootLogo(BootLogo, nullptr, 0, 0, 0, 0);
  }
  BmmInstall();
  FrontPageLoop();
  FrontPageLeave();
  BdsResetReminder();
  BmmUninstall();
}

EFI_STATUS BdsSwitchConsoleMode(BOOLEAN IsSetupMode) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = ConsoleGop();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Text = ConsoleText();
  if (!Gop || !Text || !Gop->Mode || !Text->Mode) return EFI_UNSUPPORTED;
  const UINT32 Horizontal = IsSetupMode ? ConsoleModes.SetupHorizontal : ConsoleModes.BootHorizontal;
  const UINT32 Vertical = IsSetupMode ? ConsoleModes.SetupVertical : ConsoleModes.BootVertical;
  const UINT32 Columns = IsSetupMode ? ConsoleModes.SetupColumns : ConsoleModes.BootColumns;
  const UINT32 Rows = IsSetupMode ? ConsoleModes.SetupRows : ConsoleModes.BootRows;

  bool Set = false;
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode && !Set; Mode++) {
    UINTN InfoSize = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
    if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &InfoSize, &Info)) || !Info) continue;
    const bool Wanted = Info->HorizontalResolution == Horizontal && Info->VerticalResolution == Vertical;
    LibBootServices->FreePool(Info);
    if (!Wanted) continue;
    if (Gop->Mode->Info && Gop->Mode->Info->HorizontalResolution == Horizontal &&
        Gop->Mode->Info->VerticalResolution == Vertical) {
      UINTN CurrentColumns = 0, CurrentRows = 0;
      if (!EFI_ERROR(Text->QueryMode(Text, UINTN(Text->Mode->Mode), &CurrentColumns, &CurrentRows)) &&
          CurrentColumns == Columns && CurrentRows == Rows)
        return EFI_SUCCESS;
      for (INT32 TextMode = 0; TextMode < Text->Mode->MaxMode; TextMode++) {
        UINTN ModeColumns = 0, ModeRows = 0;
        if (EFI_ERROR(Text->QueryMode(Text, UINTN(TextMode), &ModeColumns, &ModeRows))) continue;
        if (ModeColumns == Columns && ModeRows == Rows) {
          Text->SetMode(Text, UINTN(TextMode));
          return EFI_SUCCESS;
        }
      }
      return EFI_UNSUPPORTED;
    }
    Set = !EFI_ERROR(Gop->SetMode(Gop, Mode));
  }
  if (!Set) return EFI_UNSUPPORTED;
  PcdClientSetU32(VIDEO_WIDTH_PCD_TOKEN, Horizontal);
  PcdClientSetU32(VIDEO_HEIGHT_PCD_TOKEN, Vertical);
  // The consoles start again in the new resolution.
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, nullptr, &Count,
                                                    Handles.Out())))
    return EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) LibBootServices->DisconnectController(Handles[Index], nullptr, nullptr);
  for (UINTN Index = 0; Index < Count; Index++)
    LibBootServices->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}
