// Finding a manual page and collecting its sections, from a registered help text or from a ".man" file.
#include "shell/core/help/help_text.h"

#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/registry/command_registry.h"
#include "uefi/images/loaded_image.h"

namespace {

constexpr UINTN LINE_BUFFER_SIZE = 1024;

BOOLEAN IsBlank(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }
BOOLEAN StartsWith(const CHAR16* Text, const CHAR16* Prefix) {
  return StrCompareN(Text, Prefix, StrLength(Prefix)) == 0;
}

BOOLEAN EndsWithNoCase(const CHAR16* Text, const CHAR16* Tail) {
  const UINTN Length = StrLength(Text);
  const UINTN TailLength = StrLength(Tail);
  if (Length < TailLength) return FALSE;
  for (UINTN Index = 0; Index < TailLength; ++Index) {
    if (ShellLibCharToUpper(Text[Length - TailLength + Index]) != ShellLibCharToUpper(Tail[Index])) return FALSE;
  }
  return TRUE;
}

// Title (Length characters) is a whole item of the comma-separated list.
BOOLEAN ListsSection(const CHAR16* Sections, const CHAR16* Title, UINTN Length) {
  if (Length == 0) return FALSE;
  for (const CHAR16* Item = Sections;;) {
    const CHAR16* End = Item;
    while (*End && *End != u',') ++End;
    if (UINTN(End - Item) == Length && StrCompareN(Item, Title, Length) == 0) return TRUE;
    if (!*End) return FALSE;
    Item = End + 1;
  }
}

EFI_STATUS AppendLine(CHAR16** HelpText, UINTN* Size, const CHAR16* Line, UINTN Length) {
  if (Length && !ShellLibStrGrowCat(HelpText, Size, Line, Length)) return EFI_OUT_OF_RESOURCES;
  if (!ShellLibStrGrowCat(HelpText, Size, u"\r\n", 0)) return EFI_OUT_OF_RESOURCES;
  return EFI_SUCCESS;
}

// Reads the next line of the page into Line; FALSE at the end of the file (a read that moves nothing) or on a
// failure, which Status then holds. A line longer than the buffer is cut and counts as read.
BOOLEAN NextLine(SHELL_FILE_HANDLE Handle, CHAR16* Line, BOOLEAN* Ascii, EFI_STATUS* Status) {
  UINT64 Before = 0;
  UINT64 After = 0;
  ShellLibGetFilePosition(Handle, &Before);
  UINTN Size = LINE_BUFFER_SIZE;
  const EFI_STATUS Read = ShellLibReadLineBuffer(Handle, Line, &Size, TRUE, Ascii);
  if (EFI_ERROR(Read) && Read != EFI_BUFFER_TOO_SMALL) {
    *Status = Read;
    return FALSE;
  }
  ShellLibGetFilePosition(Handle, &After);
  return After != Before;
}

}  // namespace

EFI_STATUS EFIAPI ShellProtoGetHelpText(const CHAR16* Command, const CHAR16* Sections, CHAR16** HelpText) {
  if (!Command || !HelpText) return EFI_INVALID_PARAMETER;
  if (const CHAR16* ManFile = CmdRegGetManFileName(Command))
    return ShellManGetHelp(ManFile, Command, Sections, HelpText);
  if (StrLength(Command) > 4 && EndsWithNoCase(Command, u".efi")) {
    const UINTN Length = StrLength(Command) - 4;
    PoolPtr<CHAR16> Bare(static_cast<CHAR16*>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16))));
    if (!Bare) return EFI_OUT_OF_RESOURCES;
    StrCopyNSafe(Bare.Get(), Length + 1, Command, Length);
    return ShellManGetHelp(Bare.Get(), Bare.Get(), Sections, HelpText);
  }
  return ShellManGetHelp(Command, Command, Sections, HelpText);
}

EFI_STATUS ShellManGetHelp(const CHAR16* ManFileName, const CHAR16* Command, const CHAR16* Sections,
                           CHAR16** HelpText) {
  if (!ManFileName || !Command || !HelpText) return EFI_INVALID_PARAMETER;
  *HelpText = nullptr;
  UINTN Size = 0;
  if (PoolPtr<CHAR16> Registered{CmdRegGetHelpText(Command)}) {
    const CHAR16* Page = Registered.Get();
    EFI_STATUS Status = ShellManFindTitleInText(&Page, Command);
    if (!EFI_ERROR(Status)) Status = ShellManFindSectionsInText(Page, Sections, HelpText, &Size);
    return Status;
  }

  PoolPtr<CHAR16> FileName(ShellManAddExtension(ManFileName));
  if (!FileName) return EFI_INVALID_PARAMETER;
  SHELL_FILE_HANDLE Handle;
  TRY(ShellManOpenFile(FileName.Get(), &Handle));
  BOOLEAN Ascii = FALSE;
  EFI_STATUS Status = ShellManFindTitleInFile(Handle, Command, &Ascii);
  if (!EFI_ERROR(Status)) Status = ShellManFindSectionsInFile(Handle, Sections, HelpText, &Size, Ascii);
  ShellLibCloseFile(&Handle);
  return Status;
}

CHAR16* ShellManAddExtension(const CHAR16* Name) {
  if (!Name) return nullptr;
  CHAR16* Result = nullptr;
  UINTN Capacity = 0;
  if (!ShellLibStrGrowCat(&Result, &Capacity, Name, 0)) return nullptr;
  if (!EndsWithNoCase(Name, u".man") && !ShellLibStrGrowCat(&Result, &Capacity, u".man", 0)) {
    PoolFree(Result);
    return nullptr;
  }
  return Result;
}

EFI_STATUS ShellManOpenFile(const CHAR16* Name, SHELL_FILE_HANDLE* Handle) {
  if (!Name || !Handle) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (PoolPtr<CHAR16> Found{ShellLibFindFileInPath(Name)}) {
    Status = ShellLibOpenFileByName(Found.Get(), Handle, EFI_FILE_MODE_READ, 0);
    if (!EFI_ERROR(Status)) return Status;
  }
  // Then the root of the device that the shell was loaded from.
  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->HandleProtocol(LibImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface))) {
    return Status;
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(
      DevPathForFile(static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface)->DeviceHandle, Name));
  if (!Path) return Status;
  EFI_DEVICE_PATH_PROTOCOL* Walk = Path.Get();
  EFI_HANDLE Device;
  const EFI_STATUS Opened = ShellLibOpenFileByDevicePath(&Walk, &Device, Handle, EFI_FILE_MODE_READ, 0);
  return EFI_ERROR(Opened) ? Status : Opened;
}

EFI_STATUS ShellManFindTitleInText(const CHAR16** Text, const CHAR16* Command) {
  if (!Text || !*Text || !Command) return EFI_INVALID_PARAMETER;
  CHAR16* Title = nullptr;
  UINTN Capacity = 0;
  if (!ShellLibStrGrowCat(&Title, &Capacity, u".TH ", 0) || !ShellLibStrGrowCat(&Title, &Capacity, Command, 0) ||
      !ShellLibStrGrowCat(&Title, &Capacity, u" 0 ", 0)) {
    PoolFree(Title);
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<CHAR16> Owned(Title);
  const CHAR16* At = StrFind(*Text, Title);
  if (!At) return EFI_NOT_FOUND;
  At += StrLength(Title);
  while (*At == u' ' || *At == u'0' || *At == u'1' || *At == u'"') ++At;
  while (*At && *At != u'"') ++At;
  if (!*At) return EFI_DEVICE_ERROR;
  while (*At && *At != u'\n') ++At;
  while (*At == u'\n' || *At == u'\r' || *At == u' ') ++At;
  *Text = At;
  return EFI_SUCCESS;
}

EFI_STATUS ShellManFindSectionsInText(const CHAR16* Text, const CHAR16* Sections, CHAR16** HelpText, UINTN* Size) {
  if (!Text || !HelpText || !Size) return EFI_INVALID_PARAMETER;
  BOOLEAN Taking = FALSE;
  BOOLEAN Found = FALSE;
  for (const CHAR16* Line = Text; *Line;) {
    while (*Line == u'\r' || *Line == u'\n') ++Line;
    if (!*Line) break;
    const CHAR16* End = StrFind(Line, u"\r\n");
    if (!End) End = Line + StrLength(Line);
    if (StartsWith(Line, u".TH")) break;
    if (StartsWith(Line, u".SH ")) {
      const CHAR16* Title = Line + 4;
      const CHAR16* TitleEnd = Title;
      while (*TitleEnd && *TitleEnd != u' ' && *TitleEnd != u'\r' && *TitleEnd != u'\n') ++TitleEnd;
      Taking = !Sections || ListsSection(Sections, Title, UINTN(TitleEnd - Title));
    } else if (Line[0] != u'#' && Taking) {
      Found = TRUE;
      const CHAR16* Stop = Line;
      while (Stop < End && *Stop != u'\r' && *Stop != u'\n') ++Stop;
      if (Stop > Line) TRY(AppendLine(HelpText, Size, Line, UINTN(Stop - Line)));
    }
    Line = End;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

SHELL_MAN_TITLE_MATCH ShellManMatchTitleLine(const CHAR16* Line, const CHAR16* BaseName) {
  while (IsBlank(*Line)) ++Line;
  if (!StartsWith(Line, u".TH") || !IsBlank(Line[3])) return SHELL_MAN_NO_TITLE;
  Line += 3;
  while (IsBlank(*Line)) ++Line;
  if (!*Line) return SHELL_MAN_NO_TITLE;
  // The whole word must be the whole name.
  for (; *BaseName; ++Line, ++BaseName) {
    if (ShellLibCharToUpper(*Line) != ShellLibCharToUpper(*BaseName)) return SHELL_MAN_OTHER_TITLE;
  }
  return IsBlank(*Line) ? SHELL_MAN_TITLE_MATCHES : SHELL_MAN_OTHER_TITLE;
}

EFI_STATUS ShellManFindTitleInFile(SHELL_FILE_HANDLE Handle, const CHAR16* Command, BOOLEAN* Ascii) {
  if (!Handle || !Command || !Ascii) return EFI_INVALID_PARAMETER;
  const CHAR16* BaseName = Command;
  for (const CHAR16* At = Command; *At; ++At) {
    if (*At == u'\\' || *At == u'/' || *At == u':') BaseName = At + 1;
  }
  PoolPtr<CHAR16> Line(static_cast<CHAR16*>(PoolAllocZeroed(LINE_BUFFER_SIZE)));
  if (!Line) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = EFI_NOT_FOUND;
  while (NextLine(Handle, Line.Get(), Ascii, &Status)) {
    switch (ShellManMatchTitleLine(Line.Get(), BaseName)) {
      case SHELL_MAN_TITLE_MATCHES: return EFI_SUCCESS;
      case SHELL_MAN_OTHER_TITLE: return EFI_NOT_FOUND;
      case SHELL_MAN_NO_TITLE: break;
    }
  }
  return Status;
}

EFI_STATUS ShellManFindSectionsInFile(SHELL_FILE_HANDLE Handle, const CHAR16* Sections, CHAR16** HelpText, UINTN* Size,
                                      BOOLEAN Ascii) {
  if (!Handle || !HelpText || !Size) return EFI_INVALID_PARAMETER;
  PoolPtr<CHAR16> Line(static_cast<CHAR16*>(PoolAllocZeroed(LINE_BUFFER_SIZE)));
  if (!Line) return EFI_OUT_OF_RESOURCES;
  BOOLEAN Taking = FALSE;
  BOOLEAN Found = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
  while (NextLine(Handle, Line.Get(), &Ascii, &Status)) {
    const CHAR16* Text = Line.Get();
    if (Text[0] == u'#') continue;
    if (StartsWith(Text, u".TH")) break;
    if (StartsWith(Text, u".SH")) {
      const CHAR16* Title = Text + 3;
      while (*Title == u' ') ++Title;
      Taking = !Sections || ListsSection(Sections, Title, StrLength(Title));
    } else if (Taking) {
      Found = TRUE;
      TRY(AppendLine(HelpText, Size, Text, StrLength(Text)));
    }
  }
  if (EFI_ERROR(Status)) return Status;
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}
