// What the files of the shell protocol share: the service tables and small string helpers.
#pragma once

#include <initializer_list>

#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "shell/core/protocol/shell_protocol_instance.h"

inline EFI_BOOT_SERVICES* ShellProtoBs() { return LibBootServices; }
inline EFI_RUNTIME_SERVICES* ShellProtoRt() { return LibRuntimeServices; }

// A pool copy of Text (NULL for NULL or no memory).
inline CHAR16* ShellProtoStrCopy(const CHAR16* Text) {
  return Text ? static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text)) : nullptr;
}

// A new pool string of the texts joined; NULL entries are skipped. NULL when memory runs out.
CHAR16* ShellProtoStrJoin(std::initializer_list<const CHAR16*> Parts);

// Reads a variable's whole data with a terminator always after it (the data may be unterminated or of odd
// size). *Value is NULL on any failure; Attributes may be NULL.
EFI_STATUS ShellProtoReadVariable(const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes, CHAR16** Value);

// The first ':' of Text, or NULL.
const CHAR16* ShellProtoFindColon(const CHAR16* Text);

// A name relative to the current directory made absolute: "cwd", '\' and the name; a name that starts with
// '\' goes from the current map's root. A new pool string; NULL without a current directory.
CHAR16* ShellProtoAbsolutePath(const CHAR16* Path);
