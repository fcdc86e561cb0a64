// The description strings of enumerated boot options, registered for this image by a constructor.
#include "boot-manager/options/boot_extensions.h"
#include "boot_descriptions_strings.h"
#include "foundation/hii/hii.h"
#include "tolv/boot_manager.h"

namespace {
EFI_HII_HANDLE DescriptionStrings = nullptr;
}  // namespace

EFI_STATUS EFIAPI BootOptStringsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  DescriptionStrings =
      HiiPackageListAdd(&BOOT_OPTION_STRING_PACKAGE_LIST_GUID, ImageHandle, BootDescriptionsStrings, nullptr);
  return EFI_SUCCESS;
}

CHAR16* BootOptGetString(EFI_STRING_ID StringId) {
  return DescriptionStrings ? HiiStringGetBestLang(DescriptionStrings, StringId, nullptr) : nullptr;
}
