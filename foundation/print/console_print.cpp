// The print forms that need pool memory or a console: appending to a new pool string and printing to a console.
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "uefi/console/simple_text.h"

CHAR16* FormatAppendVPrint(const CHAR16* String, const CHAR16* Format, VA_LIST Arguments) {
  VA_LIST Counting;
  VA_COPY(Counting, Arguments);
  const UINTN Length = FormatVSPrintLength(Format, Counting);
  VA_END(Counting);

  const UINTN TextSize = 2 * (Length + 1);
  const UINTN Size = String ? StrByteSize(String) + 2 * Length : TextSize;
  PoolPtr<CHAR16> Result(static_cast<CHAR16*>(PoolAlloc(Size)));
  if (!Result) return nullptr;
  Result[0] = 0;
  UINTN Kept = 0;
  if (String) {
    StrCopySafe(Result.Get(), Size / 2, String);
    Kept = StrLength(Result.Get());
  }
  FormatVSPrint(Result.Get() + Kept, TextSize, Format, Arguments);
  return Result.Release();
}

CHAR16* EFIAPI FormatAppendPrint(const CHAR16* String, const CHAR16* Format, ...) {
  VA_LIST List;
  VA_START(List, Format);
  CHAR16* Result = FormatAppendVPrint(String, Format, List);
  VA_END(List);
  return Result;
}

UINTN FormatConsoleVPrint(const CHAR16* Format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console, VA_LIST Arguments) {
  const UINTN Size = (UINTN(CONSOLE_PRINT_MAX_CHARS) + 1) * sizeof(CHAR16);
  PoolPtr<CHAR16> Text(static_cast<CHAR16*>(PoolAlloc(Size)));
  if (!Text) return 0;
  const UINTN Printed = FormatVSPrint(Text.Get(), Size, Format, Arguments);
  if (Console && Printed != 0 && EFI_ERROR(Console->OutputString(Console, Text.Get()))) return 0;
  return Printed;
}

UINTN EFIAPI FormatConsolePrint(const CHAR16* Format, ...) {
  VA_LIST List;
  VA_START(List, Format);
  const UINTN Printed = FormatConsoleVPrint(Format, LibSystemTable->ConOut, List);
  VA_END(List);
  return Printed;
}
