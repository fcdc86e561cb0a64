// The file explorer: the volumes, then the directories the user walks into, as a generated list; a file chosen
// there is booted at once or becomes a new boot or driver option, described on a page of its own. It keeps its
// state in the boot maintenance manager's record and shows its menus of volumes and directory entries.
#include "bds_strings.h"
#include "boot-manager/bds/bds.h"
#include "boot-manager/pages/maintenance/boot_maint.h"
#include "boot-manager/pages/setup_pages.h"
#include "file_explorer_forms.h"
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/hii-forms/config_string.h"
#include "libraries/hii-forms/ifr_builder.h"
#include "tolv/setup_pages.h"
#include "uefi/hii/hii_config_routing.h"

namespace {

constexpr UINT32 STEP_VOLUMES_SHOWN = 0;
constexpr UINT32 STEP_DIRECTORY_SHOWN = 1;
constexpr UINT32 STEP_START_AGAIN = 2;
constexpr EFI_QUESTION_ID ENTRY_ACTION_BASE = 0x8000;
constexpr EFI_QUESTION_ID ENTRY_REFERENCE_BASE = 0xC000;
constexpr UINT16 ENTRY_INDEX_MASK = 0x3FFF;
// The question ids keep 14 bits of an entry's index: a directory lists its first 16,384 entries.
constexpr UINTN MAX_LISTED_ENTRIES = ENTRY_INDEX_MASK + 1;
constexpr CHAR16 STORE_NAME[] = u"FeData";

// Set when a file was chosen for an option in this pass of the explorer: only then may a commit add one.
BOOLEAN FileChosen = FALSE;

BMM_FILE_DETAILS* FileOf(BMM_MENU_ENTRY* Entry) { return static_cast<BMM_FILE_DETAILS*>(Entry->Context); }

BMM_MENU* ShownMenu(BMM_PRIVATE* Private) { return Private->FeStep == STEP_DIRECTORY_SHOWN ? &BmmDirMenu : &BmmFsMenu; }

EFI_STATUS ShowFileOnForm(BMM_PRIVATE* Private, BMM_MENU_ENTRY* Entry, EFI_FORM_ID Form, UINT16 Label) {
  IFR_OPCODE_BUFFER* Start = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* End = IfrOpBufferCreate();
  Defer Free([&] {
    IfrOpBufferFree(Start);
    IfrOpBufferFree(End);
  });
  if (!Start || !End || !IfrOpAddLabel(Start, Label) || !IfrOpAddLabel(End, IFR_OP_END_LABEL) ||
      !IfrOpAddSubtitle(Start, Entry->TitleStringId, 0, 0, 0))
    return EFI_OUT_OF_RESOURCES;
  return IfrOpUpdateForm(Private->FePackageHandle, &FILE_EXPLORER_FORMSET_GUID, Form, Start, End);
}

// A file chosen under an add task: its description page, empty unless the user has typed on it.
BOOLEAN PrepareDescription(BMM_PRIVATE* Private, BMM_MENU_ENTRY* Entry) {
  FE_DATA& Data = Private->FeData;
  EFI_FORM_ID Form;
  UINT16 Label;
  if (Private->FeShownKind == FE_TASK_ADD_BOOT_OPTION) {
    Form = FORM_ID_BOOT_DESCRIPTION;
    Label = LABEL_BOOT_FILE;
    if (!Data.FeBootOptionChanged) {
      MemZero(Data.FeBootOptionalData, sizeof(Data.FeBootOptionalData));
      MemZero(Data.FeBootDescription, sizeof(Data.FeBootDescription));
    }
  } else if (Private->FeShownKind == FE_TASK_ADD_DRIVER_OPTION) {
    Form = FORM_ID_DRIVER_DESCRIPTION;
    Label = LABEL_DRIVER_FILE;
    if (!Data.FeDriverOptionChanged) {
      MemZero(Data.FeDriverOptionalData, sizeof(Data.FeDriverOptionalData));
      MemZero(Data.FeDriverDescription, sizeof(Data.FeDriverDescription));
    }
  } else {
    return FALSE;
  }
  Private->ChosenEntry = Entry;
  Private->PendingOptionInfo->FilePathList = FileOf(Entry)->DevicePath;
  FileChosen = Private->PendingOptionInfo->FilePathList != nullptr;
  ShowFileOnForm(Private, Entry, Form, Label);
  return FALSE;
}

}  // namespace

void FileExpBuildMenuPage(BMM_PRIVATE* Private, BMM_MENU* Menu) {
  IFR_OPCODE_BUFFER* Start = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* End = IfrOpBufferCreate();
  Defer Free([&] {
    IfrOpBufferFree(Start);
    IfrOpBufferFree(End);
  });
  if (!Start || !End || !IfrOpAddLabel(Start, LABEL_ENTRIES) || !IfrOpAddLabel(End, LABEL_ENTRIES_END)) return;
  for (UINTN Index = 0; Index < Menu->Count && Index < MAX_LISTED_ENTRIES; ++Index) {
    BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(Menu, Index);
    if (!Entry) break;
    const BMM_FILE_DETAILS* File = FileOf(Entry);
    if (File->LegacyBootFlag) continue;
    UINT8* Op;
    if (File->DirFlag || Private->FeShownKind == FE_TASK_BOOT_FROM_FILE) {
      Op = IfrOpAddAction(Start, EFI_QUESTION_ID(ENTRY_ACTION_BASE + Index), Entry->TitleStringId, STR_BLANK,
                          EFI_IFR_FLAG_CALLBACK, 0);
    } else {
      const EFI_FORM_ID Target =
          Private->FeShownKind == FE_TASK_ADD_BOOT_OPTION ? FORM_ID_BOOT_DESCRIPTION : FORM_ID_DRIVER_DESCRIPTION;
      Op = IfrOpAddGoto(Start, Target, Entry->TitleStringId, STR_BLANK, EFI_IFR_FLAG_CALLBACK,
                        EFI_QUESTION_ID(ENTRY_REFERENCE_BASE + Index));
    }
    if (!Op) return;
  }
  IfrOpUpdateForm(Private->FePackageHandle, &FILE_EXPLORER_FORMSET_GUID, FORM_ID_EXPLORER, Start, End);
}

// One step of the walk; TRUE when the explorer is done and the browser should leave.
BOOLEAN FileExpUpdatePage(BMM_PRIVATE* Private, UINT16 KeyValue) {
  const UINTN Index = KeyValue & ENTRY_INDEX_MASK;
  if (Private->FeStep == STEP_START_AGAIN) {
    FileChosen = FALSE;
    Private->PendingOptionInfo->FilePathList = nullptr;
    BmmMenuFree(&BmmFsMenu);
    BmmFindFileSystems(Private);
    BmmMenuNewStringTokens(Private, Private->FePackageHandle, &BmmFsMenu);
    FileExpBuildMenuPage(Private, &BmmFsMenu);
    Private->FeStep = STEP_VOLUMES_SHOWN;
    return FALSE;
  }
  BMM_MENU* Menu = ShownMenu(Private);
  BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(Menu, Index);
  if (!Entry) return FALSE;
  BMM_FILE_DETAILS* File = FileOf(Entry);

  if (File->DirFlag) {
    Private->FeStep = STEP_DIRECTORY_SHOWN;
    ListRemove(&Entry->Link);
    --Menu->Count;
    Defer Destroy([&] { BmmMenuEntryDestroy(Entry); });
    BmmMenuFree(&BmmDirMenu);
    if (EFI_ERROR(BmmFindFiles(Private, Entry))) return TRUE;
    BmmMenuNewStringTokens(Private, Private->FePackageHandle, &BmmDirMenu);
    FileExpBuildMenuPage(Private, &BmmDirMenu);
    return FALSE;
  }
  if (Private->FeShownKind == FE_TASK_BOOT_FROM_FILE) {
    BdsSwitchConsoleMode(FALSE);
    BmmBootFromFile(File);
    BdsSwitchConsoleMode(TRUE);
    return TRUE;
  }
  return PrepareDescription(Private, Entry);
}

EFI_STATUS EFIAPI FileExpCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                  EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE* Value,
                                  EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  BMM_PRIVATE* Private = BmmFromExplorerAccess(This);
  FE_DATA& Data = Private->FeData;
  HiiCfgReadBrowserBuffer(&FILE_EXPLORER_FORMSET_GUID, STORE_NAME, sizeof(FE_DATA), reinterpret_cast<UINT8*>(&Data));
  if (Action == EFI_BROWSER_ACTION_CHANGED) {
    if (!Value || !ActionRequest) return EFI_INVALID_PARAMETER;
    switch (QuestionId) {
      case QUESTION_ID_COMMIT_BOOT:
        Data.FeBootOptionChanged = 0;
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
        break;
      case QUESTION_ID_COMMIT_DRIVER:
        Data.FeDriverOptionChanged = 0;
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
        break;
      case QUESTION_ID_DISCARD_BOOT:
        Data.FeBootOptionalData[0] = Data.FeBootDescription[0] = 0;
        Data.FeBootOptionChanged = 0;
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
        break;
      case QUESTION_ID_DISCARD_DRIVER:
        Data.FeDriverOptionalData[0] = Data.FeDriverDescription[0] = 0;
        Data.FeDriverOptionChanged = 0;
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
        break;
      case QUESTION_ID_BOOT_DESCRIPTION:
      case QUESTION_ID_BOOT_OPTIONAL_DATA: Data.FeBootOptionChanged = 1; break;
      case QUESTION_ID_DRIVER_DESCRIPTION:
      case QUESTION_ID_DRIVER_OPTIONAL_DATA: Data.FeDriverOptionChanged = 1; break;
      default:
        if (QuestionId >= ENTRY_ACTION_BASE && QuestionId < ENTRY_REFERENCE_BASE) {
          if (FileExpUpdatePage(Private, QuestionId)) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
        } else if (QuestionId < ENTRY_ACTION_BASE) {
          *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
        }
        break;
    }
  } else {
    if (!Value) return EFI_INVALID_PARAMETER;
    if (QuestionId >= ENTRY_REFERENCE_BASE) FileExpUpdatePage(Private, QuestionId);
  }
  HiiCfgWriteBrowserBuffer(&FILE_EXPLORER_FORMSET_GUID, STORE_NAME, sizeof(FE_DATA),
                           reinterpret_cast<const UINT8*>(&Data), nullptr);
  return EFI_SUCCESS;
}

// Adds the option of the task the explorer was opened for, and only for a file chosen in this pass; a failed
// conversion or write is returned and adds nothing.
EFI_STATUS EFIAPI FileExpRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                     EFI_STRING* Progress) {
  if (!Progress) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Configuration);
  if (!Configuration) return EFI_INVALID_PARAMETER;
  if (!HiiCfgHeaderMatches(Configuration, &FILE_EXPLORER_FORMSET_GUID, STORE_NAME)) return EFI_NOT_FOUND;
  BMM_PRIVATE* Private = BmmFromExplorerAccess(This);
  FE_DATA& Data = Private->FeData;
  if (!LibHiiConfigRouting) return EFI_NOT_FOUND;
  UINTN Size = sizeof(FE_DATA);
  TRY(LibHiiConfigRouting->ConfigToBlock(LibHiiConfigRouting, Configuration, reinterpret_cast<UINT8*>(&Data), &Size,
                                         Progress));
  if (!FileChosen) return EFI_SUCCESS;
  if (Private->FeShownKind == FE_TASK_ADD_BOOT_OPTION &&
      (Data.FeBootDescription[0] != 0 || Data.FeBootOptionalData[0] != 0)) {
    TRY(BmmAddBootOption(Private, &Data));
    BmmMenuNewStringTokens(Private, Private->FePackageHandle, &BmmBootMenu);
  } else if (Private->FeShownKind == FE_TASK_ADD_DRIVER_OPTION &&
             (Data.FeDriverDescription[0] != 0 || Data.FeDriverOptionalData[0] != 0)) {
    TRY(BmmAddDriverOption(Private, Private->FePackageHandle, Data.FeDriverDescription, Data.FeDriverOptionalData,
                           Data.FeForceReconnect));
    BmmMenuNewStringTokens(Private, Private->FePackageHandle, &BmmDriverMenu);
  }
  return EFI_SUCCESS;
}
