// Writing to the running command's standard output, formatted printing with the colour markers, HII messages
// and help summaries.
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/core/library/shell_lib.h"
#include "uefi/console/simple_text.h"

namespace {

// Formats text into a buffer and walks the result, sending plain pieces to the command's standard
// output and turning colour markers into attribute calls on the system console. ShellLibPrintf and
// ShellLibPrintHii only gather their arguments for ShellLibPrintFormatted, which shields the
// markers from the print engine, formats, writes and then restores the attribute. As colours never
// enter the written text, redirected output holds no trace of them. Writing needs the shell
// protocol and parameters to be bound first.
struct COLOUR_MARKER {
  CHAR16 Letter;
  UINTN Foreground;  // ~0: the attribute that was active when printing began
};
constexpr COLOUR_MARKER COLOUR_MARKERS[] = {
    {u'N', ~UINTN(0)}, {u'E', 0x0E}, {u'H', 0x0F}, {u'B', 0x01}, {u'V', 0x02},
};
// Each pair turns a marker such as "%E" into "%%E", which the engine prints as "%E" again. Markers
// are looked for only after formatting, so one inside an inserted string also sets the colour.
constexpr const CHAR16* PROTECTIONS[][2] = {
    {u"%N", u"%%N"}, {u"%E", u"%%E"}, {u"%H", u"%%H"}, {u"%B", u"%%B"}, {u"%V", u"%%V"},
};

const COLOUR_MARKER* MarkerOf(CHAR16 Letter) {
  // The letter must match in case; a '%' at the end of the text passes the terminator, which
  // matches no row.
  for (const COLOUR_MARKER& Marker : COLOUR_MARKERS) {
    if (Marker.Letter == Letter) return &Marker;
  }
  return nullptr;
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Screen() { return LibSystemTable ? LibSystemTable->ConOut : nullptr; }

// Writes the text between Start and End (exclusive) to standard output.
EFI_STATUS WritePiece(CHAR16* Start, CHAR16* End) {
  // The text is cut in place by a temporary terminator, so it must be writable. The character is
  // put back because the walk reads the '%' there next.
  const CHAR16 Saved = *End;
  *End = 0;
  const EFI_STATUS Status = ShellLibWriteStdOut(Start);
  *End = Saved;
  return Status;
}

// Walks the formatted text: pieces go to standard output, markers set the screen's attribute.
EFI_STATUS WriteWithMarkers(CHAR16* Text, UINTN StartAttribute, EFI_STATUS Status) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console = Screen();
  for (CHAR16* At = Text; *At;) {
    CHAR16* Percent = At;
    while (*Percent && *Percent != u'%') ++Percent;
    if (Percent > At) {
      Status = WritePiece(At, Percent);
      if (EFI_ERROR(Status)) return Status;
    }
    if (!*Percent) break;
    const COLOUR_MARKER* Marker = MarkerOf(Percent[1]);
    // The first test keeps Percent[-1] inside the text.
    if (Percent > Text && Percent[-1] == u'^') {
      // An escaped marker: the '%' replaces the '^' on the screen.
      if (Console && Console->Mode && Console->Mode->CursorColumn > 0) {
        // The '^' went out with the piece before, so the cursor steps back one column for the '%'
        // to cover it.
        Console->SetCursorPosition(Console, UINTN(Console->Mode->CursorColumn - 1), UINTN(Console->Mode->CursorRow));
      }
      Status = ShellLibWriteStdOut(u"%");
      if (EFI_ERROR(Status)) return Status;
      // Only the '%' is passed, so the letter behind it prints as text: "^%E" shows as "%E".
      At = Percent + 1;
    } else if (Marker) {
      if (Console) {
        // Keeps the background bits and swaps the foreground: with 0x1F at the start, 'E' gives
        // 0x10 | 0x0E = 0x1E, and 'N' gives 0x1F back.
        const UINTN Attribute =
            Marker->Foreground == ~UINTN(0) ? StartAttribute : (StartAttribute & 0x70) | Marker->Foreground;
        Console->SetAttribute(Console, Attribute);
      }
      // The marker is dropped from the output even without a console to colour.
      At = Percent + 2;
    } else {
      Status = ShellLibWriteStdOut(u"%");
      if (EFI_ERROR(Status)) return Status;
      At = Percent + 1;
    }
  }
  return Status;
}

}  // namespace

EFI_STATUS ShellLibWriteStdOut(const CHAR16* String) {
  if (!String) return EFI_INVALID_PARAMETER;
  if (!ShellLibShellProtocol || !ShellLibParameters) return EFI_UNSUPPORTED;
  // The size is in bytes and leaves out the terminator, which must not reach the output.
  UINTN Size = StrLength(String) * sizeof(CHAR16);
  if (Size == 0) return EFI_SUCCESS;
  return ShellLibShellProtocol->WriteFile(ShellLibParameters->StdOut, &Size, const_cast<CHAR16*>(String));
}

EFI_STATUS ShellLibPrintFormatted(INT32 Column, INT32 Row, const CHAR16* Format, VA_LIST Arguments) {
  // Two buffers take turns, as each pass reads one and writes the other. After the five passes the
  // format lies in First and the formatted text goes to Second.
  PoolPtr<CHAR16> First(static_cast<CHAR16*>(PoolAllocZeroed(SHELL_LIB_PRINT_BUFFER_SIZE)));
  PoolPtr<CHAR16> Second(static_cast<CHAR16*>(PoolAllocZeroed(SHELL_LIB_PRINT_BUFFER_SIZE)));
  if (!First || !Second) return EFI_OUT_OF_RESOURCES;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console = Screen();
  const UINTN StartAttribute = Console && Console->Mode ? UINTN(Console->Mode->Attribute) : 0x07;

  // Markers are doubled so that the print engine hands them through as text.
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  const CHAR16* From = Format;
  CHAR16* Into = First.Get();
  for (const auto& [Search, Replace] : PROTECTIONS) {
    Status = ShellLibReplaceInBuffer(From, Into, SHELL_LIB_PRINT_BUFFER_SIZE, Search, Replace, FALSE, FALSE);
    if (Status == EFI_INVALID_PARAMETER) break;
    From = Into;
    Into = Into == First.Get() ? Second.Get() : First.Get();
  }
  if (Status == EFI_INVALID_PARAMETER) return Status;
  FormatVSPrint(Into, SHELL_LIB_PRINT_BUFFER_SIZE, From, Arguments);

  // Either coordinate at -1 leaves the cursor where it is.
  if (Column != -1 && Row != -1 && Console) {
    Status = Console->SetCursorPosition(Console, UINTN(Column), UINTN(Row));
  }
  Status = WriteWithMarkers(Into, StartAttribute, Status);
  // Runs after a failed write too, so a colour set midway does not stay on the screen.
  if (Console) Console->SetAttribute(Console, StartAttribute);
  return Status;
}

EFI_STATUS EFIAPI ShellLibPrintf(INT32 Column, INT32 Row, const CHAR16* Format, ...) {
  if (!Format) return EFI_INVALID_PARAMETER;
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  const EFI_STATUS Status = ShellLibPrintFormatted(Column, Row, Format, Arguments);
  VA_END(Arguments);
  return Status;
}

EFI_STATUS EFIAPI ShellLibPrintHii(INT32 Column, INT32 Row, const CHAR8* Language, EFI_STRING_ID StringId,
                                   EFI_HII_HANDLE HiiHandle, ...) {
  PoolPtr<CHAR16> Format(HiiStringGetBestLang(HiiHandle, StringId, Language));
  if (!Format) return EFI_INVALID_PARAMETER;
  VA_LIST Arguments;
  // HiiHandle must stay the last named parameter, as the variable arguments are found from it.
  VA_START(Arguments, HiiHandle);
  const EFI_STATUS Status = ShellLibPrintFormatted(Column, Row, Format.Get(), Arguments);
  VA_END(Arguments);
  return Status;
}

EFI_STATUS ShellLibPrintHelp(const CHAR16* Command, const CHAR16* Sections, BOOLEAN PrintCommandName) {
  if (!ShellLibShellProtocol) return EFI_UNSUPPORTED;
  CHAR16* Help = nullptr;
  TRY(ShellLibShellProtocol->GetHelpText(Command, Sections, &Help));
  // The help text becomes this function's to free, on the early return below as well.
  PoolPtr<CHAR16> Owned(Help);
  if (!Help || !*Help) return EFI_NOT_FOUND;
  // Trailing line ends and blanks are cut so that exactly one line end follows: "text\r\n\r\n"
  // prints as "text\r\n".
  for (UINTN Length = StrLength(Help);
       Length > 0 && (Help[Length - 1] == u'\r' || Help[Length - 1] == u'\n' || Help[Length - 1] == u' ');) {
    Help[--Length] = 0;
  }
  // The name is padded to 14 columns so that the summaries of several commands line up. Help goes
  // in as an argument, so its '%' signs are not read as conversions.
  if (PrintCommandName) return ShellLibPrintf(-1, -1, u"%H%-14s%N- %s\r\n", Command, Help);
  return ShellLibPrintf(-1, -1, u"%N%s\r\n", Help);
}
