// The helpers that several debug1 commands share: the hex dump, digit values, the configuration-table lookup
// and the GUID text parser.
#include "debug1_strings.h"
#include "foundation/memory/memory.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/commands/debug/profile/debug1_profile.h"

namespace {

constexpr CHAR8 HEX_DIGITS[] = "0123456789ABCDEF";
constexpr UINTN ROW_BYTES = 16;

// The text column shows only the printable range below the braces.
CHAR8 TextColumnChar(UINT8 Byte) { return Byte >= 0x20 && Byte <= 0x7A ? CHAR8(Byte) : '.'; }

}  // namespace

void Debug1HexDump(UINTN Indent, UINTN Offset, UINTN DataSize, const void* Data) {
  const auto* Bytes = static_cast<const UINT8*>(Data);
  while (DataSize > 0) {
    const UINTN Count = DataSize < ROW_BYTES ? DataSize : ROW_BYTES;
    CHAR8 Hex[ROW_BYTES * 3 + 1] = {};
    CHAR8 Text[ROW_BYTES + 1] = {};
    for (UINTN At = 0; At < Count; ++At) {
      Hex[At * 3] = HEX_DIGITS[Bytes[At] >> 4];
      Hex[At * 3 + 1] = HEX_DIGITS[Bytes[At] & 0xF];
      Hex[At * 3 + 2] = At == 7 ? '-' : ' ';
      Text[At] = TextColumnChar(Bytes[At]);
    }
    // Written as it stands: dumped bytes such as "%N" are no colour markers.
    CHAR16 Row[160];
    FormatSPrint(Row, sizeof(Row), u"%*a%08X: %-48a *%a*\r\n", Indent, "", UINT32(Offset), Hex, Text);
    ShellLibWriteStdOut(Row);
    Bytes += Count;
    Offset += Count;
    DataSize -= Count;
  }
}

CHAR16 Debug1UpcaseChar(CHAR16 Char) { return Char >= u'a' && Char <= u'z' ? CHAR16(Char - u'a' + u'A') : Char; }

UINTN Debug1HexDigitValue(CHAR16 Char) {
  if (Char >= u'0' && Char <= u'9') return Char - u'0';
  return UINTN(Debug1UpcaseChar(Char)) - 55;
}

EFI_STATUS Debug1FindConfigTable(const EFI_GUID* Guid, void** Table) {
  for (UINTN At = 0; At < LibSystemTable->NumberOfTableEntries; ++At) {
    const EFI_CONFIGURATION_TABLE& Entry = LibSystemTable->ConfigurationTable[At];
    if (MemGuidEqual(&Entry.VendorGuid, Guid)) {
      *Table = Entry.VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Debug1ParseGuidText(const CHAR16* Text, EFI_GUID* Guid) {
  constexpr UINTN LENGTH = 36;
  if (!Text || StrLenBounded(Text, LENGTH + 1) != LENGTH) return EFI_INVALID_PARAMETER;
  for (UINTN At = 0; At < LENGTH; ++At) {
    const bool Dash = At == 8 || At == 13 || At == 18 || At == 23;
    if (Dash ? Text[At] != u'-' : !ShellLibIsHexDigit(Text[At])) return EFI_INVALID_PARAMETER;
  }
  const auto Field = [&](UINTN From, UINTN Digits) {
    UINT64 Value = 0;
    for (UINTN At = From; At < From + Digits; ++At) Value = Value << 4 | Debug1HexDigitValue(Text[At]);
    return Value;
  };
  Guid->Data1 = UINT32(Field(0, 8));
  Guid->Data2 = UINT16(Field(9, 4));
  Guid->Data3 = UINT16(Field(14, 4));
  constexpr UINTN DATA4_AT[] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (UINTN At = 0; At < 8; ++At) Guid->Data4[At] = UINT8(Field(DATA4_AT[At], 2));
  return EFI_SUCCESS;
}
