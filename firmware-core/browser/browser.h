// The form browser of the core: EFI_FORM_BROWSER2_PROTOCOL and the browser extras, on one new handle. Installed
// before any driver runs, so that the presentation engine finds the extras at its entry.
#pragma once

#include "uefi/system_table.h"

EFI_STATUS BrowserInstall(EFI_SYSTEM_TABLE* SystemTable);
// Uninstalls both protocols and forgets the hot keys.
void BrowserRemove();
