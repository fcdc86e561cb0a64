// The Unicode collation protocols, "eng" (the first) and "en" (the second): case-insensitive comparison and
// patterns, case mapping, and FAT short names.
#pragma once

#include "uefi/system_table.h"
#include "uefi/unicode_collation.h"

// Installs both protocols on one new handle.
EFI_STATUS CollationInstall(EFI_SYSTEM_TABLE* SystemTable);

// The protocol instances, for callers inside the core.
extern EFI_UNICODE_COLLATION_PROTOCOL CollationEnglish;
extern EFI_UNICODE_COLLATION_PROTOCOL CollationEnglish2;
