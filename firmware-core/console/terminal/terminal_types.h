// The terminal types a serial console may speak, as the vendor node after its Uart node names them.
#pragma once

#include "uefi/device-path/device_path.h"

enum class TERMINAL_TYPE : UINT8 { PC_ANSI, VT100, VT100_PLUS, VT_UTF8 };

// The type a vendor GUID names; FALSE for a GUID that names none.
bool TerminalTypeOf(const EFI_GUID& Guid, TERMINAL_TYPE* Type);
const EFI_GUID& TerminalTypeGuid(TERMINAL_TYPE Type);
const CHAR16* TerminalTypeName(TERMINAL_TYPE Type);
