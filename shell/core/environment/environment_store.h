// The shell's environment as a whole: every shell variable is a UEFI variable under SHELL_ENV_VARIABLE_GUID.
// These read all of them into a list, put a saved list back, replace them by assignments, and tell volatility.
#pragma once

#include "foundation/collections/lists.h"
#include "shell/shell_status.h"
#include "uefi/base.h"

inline constexpr UINT32 SHELL_ENV_VOLATILE = 0x2;      // boot-service access
inline constexpr UINT32 SHELL_ENV_NON_VOLATILE = 0x3;  // also non-volatile

// One saved variable. Value is the variable's data, always followed by an aligned terminator.
struct SHELL_ENV_ENTRY {
  LIST_LINK Link;
  CHAR16* Name;
  CHAR16* Value;
  UINT32 Attributes;
};

// A variable that does not exist counts as volatile.
BOOLEAN ShellEnvIsVolatile(const CHAR16* Name);
// Appends one entry per shell variable, in the firmware's order; on failure the list is emptied.
EFI_STATUS ShellEnvReadAll(LIST_LINK* List);
// Frees the entries, not the head.
void ShellEnvFreeList(LIST_LINK* List);
// Makes the shell variables equal to List (NULL: none), then frees its entries. Every entry is written; the
// first failure is returned.
EFI_STATUS ShellEnvRestoreAll(LIST_LINK* List);
// NULL-terminated "name=value" strings become the whole volatile environment. Without '=' in every one,
// EFI_INVALID_PARAMETER and nothing changes.
EFI_STATUS ShellEnvApplyAssignments(CHAR16* const* Assignments);
