// Printing an ASCII format into a UCS-2 buffer, through the one print engine: "%s" takes a UCS-2 string and
// "%a" an ASCII one, as in every other format.
#pragma once

#include "uefi/base.h"

// BufferSize in bytes; the text is cut to fit and always terminated. Returns the characters written before the
// terminator.
UINTN FormatVSPrintAsciiFmt(CHAR16* Buffer, UINTN BufferSize, const CHAR8* Format, VA_LIST Arguments);
UINTN EFIAPI FormatSPrintAsciiFmt(CHAR16* Buffer, UINTN BufferSize, const CHAR8* Format, ...);
