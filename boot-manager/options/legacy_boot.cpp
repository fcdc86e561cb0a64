// Legacy (BBS) boot. This firmware has no legacy BIOS, so a BBS option cannot start.
#include "boot-manager/options/boot_extensions.h"

EFI_STATUS LegacyBoot(BOOT_OPTION_RECORD* Record) { return EFI_UNSUPPORTED; }
