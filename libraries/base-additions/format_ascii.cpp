// ASCII formats printed as UCS-2.
#include "libraries/base-additions/format_ascii.h"

#include "foundation/print/print.h"

UINTN FormatVSPrintAsciiFmt(CHAR16* Buffer, UINTN BufferSize, const CHAR8* Format, VA_LIST Arguments) {
  return FormatEngine(Buffer, BufferSize / sizeof(CHAR16), FMT_OUT_UCS2, Format, Arguments);
}

UINTN EFIAPI FormatSPrintAsciiFmt(CHAR16* Buffer, UINTN BufferSize, const CHAR8* Format, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  const UINTN Written = FormatVSPrintAsciiFmt(Buffer, BufferSize, Format, Arguments);
  VA_END(Arguments);
  return Written;
}
