// The form presentation protocol: the driver's entry and unload, the engine's strings, and PresentForm.
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "painter.h"
#include "painter_strings.h"

PAINTER_FORM* gPainterForm;
PAINTER_USER_INPUT* gPainterUserInput;
EFI_HII_HANDLE gPainterHiiHandle;
EFI_SCREEN_DESCRIPTOR gStatementArea;
UINT16 gOptionWidth;
UINT16 gHelpWidth;
UINT16 gPromptWidth;
UINT16 gModalMargin;
// Zero-filled when the driver is loaded and not usable as a list until driver entry runs ListInit
// on it.
LIST_LINK gMenuOptions;
PAINTER_HIGHLIGHT_INFO gHighlight;
BOOLEAN gKeepHighlight;
UINT16 gPendingAdjustKey;
EFI_HII_HANDLE gLastHiiHandle;
EFI_GUID gLastFormSetGuid;
UINT16 gLastFormId;

namespace {

constexpr UINT32 PAINTER_PRIVATE_SIGNATURE = 'F' | ('D' << 8) | ('D' << 16) | ('V' << 24);

struct PAINTER_PRIVATE {
  UINT64 Signature;
  // Starts as null, which makes InstallProtocolInterface create a handle and store it here. Unload
  // takes a non-null value to mean that the protocol is installed.
  EFI_HANDLE Handle;
  FORM_PRESENTATION_PROTOCOL Protocol;
};

// Static, because the installed interface points into it and must stay valid until the protocol is
// uninstalled.
PAINTER_PRIVATE Private = {
    PAINTER_PRIVATE_SIGNATURE, nullptr, {PainterPresentForm, PainterEndPresentation, PainterAskSaveOnExit}};

// Indexed directly by string id; the extra element makes STR_CLOCK_FAIL itself a valid index.
// Slots that are not loaded stay null.
CHAR16* Strings[STR_CLOCK_FAIL + 1];
const CHAR16 FALLBACK[] = u"!";

// Loaded at entry; 10, 11 and 47 are fetched where they are shown, 6 and 7 handed to the browser.
BOOLEAN LoadedAtEntry(EFI_STRING_ID Id) {
  // For an id left out here PainterString returns "!", so code that shows such a text has to fetch
  // it with PainterGetString.
  return Id >= STR_UNKNOWN && Id != STR_F9_DEFAULTS && Id != STR_F10_SAVE && Id != STR_MORE_DOWN && Id != STR_MORE_UP &&
         Id != STR_CLOCK_FAIL;
}

// Needs gPainterHiiHandle for the help texts, so it runs after the string package is added. If the
// browser protocol is not found, no keys are registered and driver entry still goes on.
void RegisterHotKeys() {
  FORM_BROWSER_EXTRAS_PROTOCOL* Extras = nullptr;
  if (EFI_ERROR(LibBootServices->LocateProtocol(&FORM_BROWSER_EXTRAS_PROTOCOL_GUID, nullptr,
                                                reinterpret_cast<void**>(&Extras))) ||
      Extras == nullptr) {
    return;
  }
  // The browser keeps the keys and the help texts.
  static EFI_INPUT_KEY F10 = {SCAN_F10, 0};
  // A function key arrives as a scan code with a zero character, so the second field is 0.
  static EFI_INPUT_KEY F9 = {SCAN_F9, 0};
  Extras->AddHotKey(&F10, PAINTER_ACTION_SUBMIT, 0, HiiStringGetBestLang(gPainterHiiHandle, STR_F10_SAVE, nullptr));
  Extras->AddHotKey(&F9, PAINTER_ACTION_DEFAULT, 0, HiiStringGetBestLang(gPainterHiiHandle, STR_F9_DEFAULTS, nullptr));
}

}  // namespace

CHAR16* PainterGetString(EFI_STRING_ID StringId, EFI_HII_HANDLE HiiHandle) {
  // String id 0 names no string in HII, so it skips the lookup, as a null handle does.
  CHAR16* Text = StringId == 0 || HiiHandle == nullptr ? nullptr : HiiStringGetBestLang(HiiHandle, StringId, nullptr);
  if (Text != nullptr) return Text;
  // While STR_UNKNOWN itself is being loaded its slot is still null, and "!" steps in.
  const CHAR16* Fallback = Strings[STR_UNKNOWN] != nullptr ? Strings[STR_UNKNOWN] : FALLBACK;
  // Copied so that the caller can free the result like any other; FALLBACK is static and the
  // table's string has its own owner.
  return static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Fallback), Fallback));
}

// The result belongs to the table, or is the constant FALLBACK, so callers must neither free nor
// modify it. Pointers into the table die with PainterFreeStrings.
CHAR16* PainterString(EFI_STRING_ID Id) {
  return Id <= STR_CLOCK_FAIL && Strings[Id] != nullptr ? Strings[Id] : const_cast<CHAR16*>(FALLBACK);
}

void PainterLoadStrings() {
  // STR_UNKNOWN goes first because later lookups that fail copy its text. Each slot still gets its
  // own allocation, so the slots can be freed one by one.
  for (EFI_STRING_ID Id = STR_UNKNOWN; Id <= STR_CLOCK_FAIL; Id++) {
    // The old pointer is overwritten, not freed; call PainterFreeStrings before loading a second
    // time.
    if (LoadedAtEntry(Id)) Strings[Id] = PainterGetString(Id, gPainterHiiHandle);
  }
}

void PainterFreeStrings() {
  for (auto& String : Strings) {
    PoolFree(String);
    // Without this PainterString would hand out freed memory. With it, it falls back to "!", and a
    // second call finds nothing left to free.
    String = nullptr;
  }
}

EFI_STATUS EFIAPI PainterPresentForm(PAINTER_FORM* Form, PAINTER_USER_INPUT* UserInput) {
  if (Form == nullptr) return EFI_INVALID_PARAMETER;
  gPainterForm = Form;
  gPainterUserInput = UserInput;
  PainterShowBrowserStatus();
  // A browser status is a message only: no frame, no display lines, no menu loop, and the record
  // of the last form stays as it was.
  if (Form->BrowserStatus != 0) return EFI_SUCCESS;
  TRY(PainterDrawFormFrame(Form, &gStatementArea));
  PainterComputeWidths();
  PainterConvertStatements();
  const EFI_STATUS Status = PainterMenuLoop(Form);
  // Recorded whatever status the loop returned, but not when drawing the frame failed.
  gLastHiiHandle = Form->HiiHandle;
  gLastFormSetGuid = Form->FormSetGuid;
  gLastFormId = Form->FormId;
  return Status;
}

// Clears the screen only. Strings, display lines and the saved highlight are kept until unload.
void EFIAPI PainterEndPresentation() { PainterClearScreen(); }

EFI_STATUS EFIAPI PainterDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  // Comes first because loading the strings and registering the hot keys both look up texts
  // through this handle.
  gPainterHiiHandle = HiiPackageListAdd(&PAINTER_PACKAGE_GUID, ImageHandle, PainterStrings, nullptr);
  LibBootServices->InstallProtocolInterface(&Private.Handle, &FORM_PRESENTATION_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                            &Private.Protocol);
  PainterLoadStrings();
  MemZero(&gHighlight, sizeof(gHighlight));
  gLastHiiHandle = nullptr;
  gLastFormSetGuid = {};
  gLastFormId = 0;
  ListInit(&gMenuOptions);
  RegisterHotKeys();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PainterDriverUnload(EFI_HANDLE) {
  if (gPainterHiiHandle != nullptr) HiiPackageListRemove(gPainterHiiHandle);
  gPainterHiiHandle = nullptr;
  // These are pool copies, so they can still be freed after their package list has been removed.
  PainterFreeStrings();
  PainterFreeHighlightInfo();
  PainterFreeMenuOptions();
  if (Private.Handle != nullptr) {
    // UEFI matches the interface by address, so this has to be the same pointer that was
    // installed.
    LibBootServices->UninstallProtocolInterface(Private.Handle, &FORM_PRESENTATION_PROTOCOL_GUID, &Private.Protocol);
    Private.Handle = nullptr;
  }
  return EFI_SUCCESS;
}
