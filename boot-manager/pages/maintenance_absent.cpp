// The boot maintenance manager is not part of this build: the front page's link to it comes straight back,
// and the boot options keep the order they have.
#include "boot-manager/pages/setup_pages.h"

EFI_STATUS BmmInstall() { return EFI_SUCCESS; }
void BmmUninstall() {}
EFI_STATUS BmmEnter() { return EFI_UNSUPPORTED; }
void BmmGroupLegacyOptions() {}
