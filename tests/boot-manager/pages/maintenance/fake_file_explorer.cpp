// The file explorer's entry points as the maintenance pages' tests need them: each pass is recorded, and a
// pass whose task is to add a boot option adds one for the file the test chose.
#include "fake_file_explorer.h"

#include "boot-manager/pages/maintenance/boot_maint.h"
#include "foundation/strings/strings.h"

FAKE_EXPLORER FakeExplorer;

BOOLEAN FileExpUpdatePage(BMM_PRIVATE* Private, UINT16 KeyValue) {
  FakeExplorer.Tasks.push_back(Private->FeShownKind);
  if (Private->FeShownKind == FE_TASK_ADD_BOOT_OPTION && !FakeExplorer.ChosenPath.empty()) {
    Private->PendingOptionInfo->FilePathList =
        reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(FakeExplorer.ChosenPath.data());
    FE_DATA& Data = Private->FeData;
    StrCopySafe(Data.FeBootDescription, 75, FakeExplorer.Description.c_str());
    Data.FeBootOptionalData[0] = 0;
    FakeExplorer.AddStatus = BmmAddBootOption(Private, &Data);
  }
  return TRUE;
}

EFI_STATUS EFIAPI FileExpRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16*, EFI_STRING*) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileExpCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                  EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
  return EFI_UNSUPPORTED;
}
