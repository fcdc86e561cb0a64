// The boot order the host prescribes in its fw_cfg file "bootorder", and the boot-menu time-out it asks for.
#pragma once

#include "foundation/collections/lists.h"
#include "uefi/system_table.h"

// Success only when "BootOrder" was written.
EFI_STATUS HostBootOrderApply(LIST_LINK* BootList);
UINT16 HostBootMenuTimeout();

// One host path's UEFI text prefix (with no PCI root bridge beyond the first), for the entry at *Cursor, which moves to
// the next entry. Output holds *Size characters; *Size becomes the text's length. EFI_NOT_FOUND at the end of the list
// or at "HALT".
EFI_STATUS HostBootOrderTranslateNext(const CHAR8** Cursor, CHAR16* Output, UINTN* Size);
