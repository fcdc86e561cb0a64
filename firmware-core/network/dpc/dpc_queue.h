// The deferred-procedure-call protocol's producer: one queue per task priority level.
#pragma once

#include "uefi/system_table.h"

// Installs the protocol on a new handle of its own.
EFI_STATUS DpcQueueInstall();
// True while calls are queued.
bool DpcQueueBusy();
// Refuses while calls are queued; otherwise uninstalls the protocol and frees its spare entries.
EFI_STATUS DpcQueueUninstall();
