// The boot loop: BootNext first, then every active BootOrder option, each reported to the platform; when all
// have failed, or an image returned success, the front page, and then another pass.
#include "bds_strings.h"
#include "boot-manager/bds/bds.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "tolv/boot_manager.h"
#include "uefi/global_variable.h"

void* BdsBootNext = nullptr;
UINTN BdsBootNextSize = 0;

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT16 FRONT_PAGE_NO_TIMEOUT = 0xFFFF;
// Console input is connected with the other consoles, not on demand, in this build.
constexpr BOOLEAN CONNECT_CONSOLE_INPUT_ON_DEMAND = FALSE;

// Deletes "BootNext" and loads the option it names. A missing or malformed option, or a variable that is not
// one u16, is ignored: the loop goes on with "BootOrder".
BOOT_OPTION_RECORD* TakeBootNext(LIST_LINK* List) {
  PoolPtr<UINT8> Value(static_cast<UINT8*>(BdsBootNext));
  const UINTN Size = BdsBootNextSize;
  BdsBootNext = nullptr;
  BdsBootNextSize = 0;
  if (!Value) return nullptr;
  LibRuntimeServices->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, NV_BS_RT, 0, nullptr);
  if (Size != sizeof(UINT16)) return nullptr;
  UINT16 Number;
  __builtin_memcpy(&Number, Value.Get(), sizeof(Number));
  CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
  BootOptFormatName(Name, u"BootOrder", Number);
  BOOT_OPTION_RECORD* Record = BootOptLoadRecord(List, Name);
  if (Record) Record->BootCurrent = Number;
  return Record;
}

void SetStatusString(BOOT_OPTION_RECORD* Record, EFI_STRING_ID Id) {
  PoolFree(Record->StatusString);
  Record->StatusString = BdsGetString(Id);
}

// Empties the list; with Keep, that record stays as the first one.
void RebuildList(LIST_LINK* List, BOOT_OPTION_RECORD* Keep) {
  if (Keep) ListRemove(&Keep->Link);
  BootOptFreeList(List);
  if (Keep) ListInsertTail(List, &Keep->Link);
  BootOptBuildList(List, u"BootOrder");
}

}  // namespace

void EFIAPI BdsConInConnectNotify(EFI_EVENT Event, void* Context) {}

void BdsBootLoop() {
  LIST_LINK List;
  ListInit(&List);
  EFI_EVENT ConInEvent = nullptr;
  if (CONNECT_CONSOLE_INPUT_ON_DEMAND &&
      EFI_ERROR(LibBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, BdsConInConnectNotify, nullptr,
                                               &CONIN_CONNECT_EVENT_GROUP_GUID, &ConInEvent))) {
    ConInEvent = nullptr;
  }
  auto SignalConIn = [&] {
    if (ConInEvent) LibBootServices->SignalEvent(ConInEvent);
  };

  const BOOLEAN HadBootNext = BdsBootNext != nullptr;
  BOOT_OPTION_RECORD* BootNextRecord = TakeBootNext(&List);
  BootOptBuildList(&List, u"BootOrder");
  if (ListIsEmpty(&List)) BootOptEnumerateAll(&List);

  LIST_LINK* Link = ListFirst(&List);
  for (;;) {
    if (ListIsHead(&List, Link)) {
      SignalConIn();
      FrontPageRun(FRONT_PAGE_NO_TIMEOUT, FALSE);
      RebuildList(&List, nullptr);
      BootNextRecord = nullptr;
      Link = ListFirst(&List);
      continue;
    }
    BOOT_OPTION_RECORD* Record = BootOptFromLink(Link);
    Link = ListNext(&List, Link);
    if ((Record->Attribute & LOAD_OPTION_ACTIVE) == 0) continue;
    if (DevPathNodeType(Record->DevicePath) != BBS_DEVICE_PATH) BootOptConnectDevicePath(Record->DevicePath);
    BdsSwitchConsoleMode(FALSE);
    UINTN ExitDataSize = 0;
    CHAR16* ExitData = nullptr;
    const EFI_STATUS Status = BootOptBoot(Record, Record->DevicePath, &ExitDataSize, &ExitData);
    if (Status != EFI_SUCCESS) {
      SetStatusString(Record, STR_BOOT_FAILED);
      PlatformBootFailed(Record, Status, ExitData, ExitDataSize);
      if (ExitData) LibBootServices->FreePool(ExitData);
      continue;
    }
    if (ExitData) LibBootServices->FreePool(ExitData);
    SetStatusString(Record, STR_BOOT_SUCCEEDED);
    PlatformBootSucceeded(Record);
    SignalConIn();
    FrontPageRun(FRONT_PAGE_NO_TIMEOUT, FALSE);
    // After a successful return the BootNext option, when there was one, is tried first again.
    RebuildList(&List, HadBootNext ? BootNextRecord : nullptr);
    Link = ListFirst(&List);
  }
}
