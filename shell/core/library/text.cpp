// Reading lines from shell files, and the growing, replacing and quote-stripping string routines.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "shell/core/library/shell_lib.h"

namespace {
constexpr CHAR16 UCS2_TAG = 0xFEFF;
}  // namespace

EFI_STATUS ShellLibReadLineBuffer(SHELL_FILE_HANDLE File, CHAR16* Buffer, UINTN* Size, BOOLEAN Truncate,
                                  BOOLEAN* Ascii) {
  if (!File || !Size || !Ascii) return EFI_INVALID_PARAMETER;
  if (Buffer && *Size >= sizeof(CHAR16)) Buffer[0] = 0;

  UINT64 Start = 0;
  TRY(ShellLibGetFilePosition(File, &Start));
  if (Start == 0) {
    CHAR16 Tag = 0;
    UINTN TagSize = sizeof(Tag);
    const EFI_STATUS Read = ShellLibReadFile(File, &TagSize, &Tag);
    if (!EFI_ERROR(Read) && TagSize == sizeof(Tag) && Tag == UCS2_TAG) {
      *Ascii = FALSE;
      Start = sizeof(Tag);
    } else {
      *Ascii = TRUE;
      ShellLibSetFilePosition(File, 0);
    }
  }

  const UINTN Capacity = Buffer ? *Size / sizeof(CHAR16) : 0;  // characters, terminator included
  UINTN Count = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    CHAR16 Char = 0;
    UINTN CharSize = *Ascii ? 1 : sizeof(CHAR16);
    Status = ShellLibReadFile(File, &CharSize, &Char);
    if (EFI_ERROR(Status) || CharSize == 0 || Char == u'\n') break;
    if (Count + 1 < Capacity) {
      Buffer[Count] = Char;
      Buffer[Count + 1] = 0;
    }
    ++Count;
  }

  if ((Count + 1) * sizeof(CHAR16) > *Size) {
    *Size = (Count + 1) * sizeof(CHAR16);
    if (!Truncate) ShellLibSetFilePosition(File, Start);
    return EFI_BUFFER_TOO_SMALL;
  }
  while (Count > 0 && Buffer[Count - 1] == u'\r') Buffer[--Count] = 0;
  return Status;
}

CHAR16* ShellLibReadLine(SHELL_FILE_HANDLE File, BOOLEAN* Ascii) {
  UINTN Size = 0;
  EFI_STATUS Status = ShellLibReadLineBuffer(File, nullptr, &Size, FALSE, Ascii);
  if (Status != EFI_BUFFER_TOO_SMALL) return nullptr;
  PoolPtr<CHAR16> Line(static_cast<CHAR16*>(PoolAllocZeroed(Size)));
  if (!Line) return nullptr;
  Status = ShellLibReadLineBuffer(File, Line.Get(), &Size, FALSE, Ascii);
  if (EFI_ERROR(Status)) return nullptr;
  return Line.Release();
}

CHAR16* ShellLibStrGrowCat(CHAR16** String, UINTN* Capacity, const CHAR16* Source, UINTN Count) {
  if (!String) return nullptr;
  if (!Source) return *String;
  if (Capacity && *Capacity == 0) *String = nullptr;
  if (Count == 0) Count = StrLength(Source);
  if (Capacity) {
    const UINTN Present = *String ? StrByteSize(*String) : sizeof(CHAR16);
    UINTN NewCapacity = *Capacity;
    // An empty source still needs room for the terminator.
    const UINTN Step = Count ? 4 * Count : sizeof(CHAR16);
    while (Present + 2 * Count > NewCapacity) NewCapacity += Step;
    if (NewCapacity != *Capacity || !*String) {
      auto* Grown = static_cast<CHAR16*>(PoolRealloc(*String ? *Capacity : 0, NewCapacity, *String));
      if (!Grown) return nullptr;
      if (!*String) Grown[0] = 0;
      *String = Grown;
      *Capacity = NewCapacity;
    }
  } else {
    *String = static_cast<CHAR16*>(PoolAllocZeroed(2 * (Count + 1)));
  }
  if (!*String) return nullptr;
  const UINTN Chars = Capacity ? *Capacity / sizeof(CHAR16) : Count + 1;
  StrAppendNSafe(*String, Chars, Source, Count);
  return *String;
}

EFI_STATUS ShellLibReplaceInBuffer(const CHAR16* Source, CHAR16* Destination, UINTN Size, const CHAR16* Search,
                                   const CHAR16* Replace, BOOLEAN SkipEscaped, BOOLEAN Quote) {
  if (!Source || !Destination || !Search || !Replace || !*Search || !*Source) return EFI_INVALID_PARAMETER;
  PoolPtr<CHAR16> Quoted;
  const CHAR16* Replacement = Replace;
  if (Quote && StrFind(Replace, u" ")) {
    CHAR16* Text = nullptr;
    UINTN Capacity = 0;
    if (!ShellLibStrGrowCat(&Text, &Capacity, u"\"", 0) || !ShellLibStrGrowCat(&Text, &Capacity, Replace, 0) ||
        !ShellLibStrGrowCat(&Text, &Capacity, u"\"", 0)) {
      PoolFree(Text);
      return EFI_OUT_OF_RESOURCES;
    }
    Quoted.Reset(Text);
    Replacement = Text;
  }
  MemZero(Destination, Size);
  const UINTN Room = Size / sizeof(CHAR16);  // characters, terminator included
  const UINTN SearchLength = StrLength(Search);
  const UINTN ReplacementLength = StrLength(Replacement);
  UINTN Used = 0;
  for (const CHAR16* At = Source; *At;) {
    const BOOLEAN Escaped = SkipEscaped && At > Source && At[-1] == u'^';
    if (!Escaped && StrCompareN(At, Search, SearchLength) == 0) {
      if (Used + ReplacementLength + 1 > Room) return EFI_BUFFER_TOO_SMALL;
      MemCopy(Destination + Used, Replacement, ReplacementLength * sizeof(CHAR16));
      Used += ReplacementLength;
      At += SearchLength;
    } else {
      if (Used + 2 > Room) return EFI_BUFFER_TOO_SMALL;
      Destination[Used++] = *At++;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ShellLibCopyStripQuotes(const CHAR16* Source, CHAR16** Copy) {
  if (!Source || !Copy) return EFI_INVALID_PARAMETER;
  auto* Text = static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Source), Source));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  // The character that moves into a removed quote's place is not examined again.
  for (CHAR16* At = Text; *At; ++At) {
    if (*At != u'"') continue;
    MemCopy(At, At + 1, StrByteSize(At + 1));
    if (!*At) break;
  }
  *Copy = Text;
  return EFI_SUCCESS;
}
