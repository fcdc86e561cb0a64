// The four terminal types and their vendor GUIDs.
#include "firmware-core/console/terminal/terminal_types.h"

namespace {
struct TERMINAL_TYPE_INFO {
  TERMINAL_TYPE Type;
  const EFI_GUID* Guid;
  const CHAR16* Name;
};
constexpr TERMINAL_TYPE_INFO TYPES[] = {
    {TERMINAL_TYPE::PC_ANSI, &EFI_PC_ANSI_GUID, u"PC-ANSI Serial Console"},
    {TERMINAL_TYPE::VT100, &EFI_VT_100_GUID, u"VT100 Serial Console"},
    {TERMINAL_TYPE::VT100_PLUS, &EFI_VT_100_PLUS_GUID, u"VT100+ Serial Console"},
    {TERMINAL_TYPE::VT_UTF8, &EFI_VT_UTF8_GUID, u"VT-UTF8 Serial Console"},
};

const TERMINAL_TYPE_INFO& InfoOf(TERMINAL_TYPE Type) {
  for (const auto& Info : TYPES) {
    if (Info.Type == Type) return Info;
  }
  return TYPES[0];
}
}  // namespace

bool TerminalTypeOf(const EFI_GUID& Guid, TERMINAL_TYPE* Type) {
  for (const auto& Info : TYPES) {
    if (*Info.Guid == Guid) {
      *Type = Info.Type;
      return true;
    }
  }
  return false;
}

const EFI_GUID& TerminalTypeGuid(TERMINAL_TYPE Type) { return *InfoOf(Type).Guid; }
const CHAR16* TerminalTypeName(TERMINAL_TYPE Type) { return InfoOf(Type).Name; }
