// Reading a file into the text editor's buffer and writing the buffer back: ASCII, or UCS-2 after FF FE,
// with each line's own end kept.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "shell/commands/debug/editors/text/text_editor.h"

namespace {

// 2 MiB: many short lines are gathered into one write.
constexpr UINTN STAGING_BYTES = 0x200000;
// UEFI accepts the create mode only together with read and write.
constexpr UINT64 READ_WRITE_CREATE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

TEXTED_FILE_BUFFER& B() { return TextEdBuffer; }

void Say(const CHAR16* Message) { EdBarStatusSetString(Message); }

// Statuses not listed are put down to the name or the current directory.
const CHAR16* CreateFailureMessage(EFI_STATUS Status) {
  switch (Status) {
    case EFI_WRITE_PROTECTED:
    case EFI_ACCESS_DENIED:
    case EFI_NO_MEDIA:
    case EFI_MEDIA_CHANGED: return u"Access Denied";
    case EFI_DEVICE_ERROR:
    case EFI_VOLUME_CORRUPTED:
    case EFI_VOLUME_FULL: return u"Disk Error";
    default: return u"Invalid File Name or Current-working-directory";
  }
}

// A new file is not made yet: that it could be is proved by making and removing it.
EFI_STATUS ProbeNewFile(const CHAR16* FileName) {
  SHELL_FILE_HANDLE File = nullptr;
  const EFI_STATUS Created = ShellLibOpenFileByName(FileName, &File, READ_WRITE_CREATE, 0);
  if (EFI_ERROR(Created)) {
    Say(CreateFailureMessage(Created));
    return Created;
  }
  EFI_STATUS Deleted = ShellLibDeleteFile(&File);
  // A delete failure is reported as a warning, which EFI_ERROR does not count as an error. Without
  // this conversion the probe would succeed although its file is still there.
  if (Deleted == EFI_WARN_DELETE_FAILURE) Deleted = EFI_ACCESS_DENIED;
  if (EFI_ERROR(Deleted)) {
    Say(u"Access Denied");
    return Deleted;
  }
  return EFI_SUCCESS;
}

void TakeName(const CHAR16* FileName) {
  if (!B().FileName || StrCompare(B().FileName, FileName) != 0) TextEdSetFileName(FileName);
}

// Text[At] must be CR or LF. The longer pairs are tried first, so LF CR LF is read as one LF CR
// followed by one LF, while LF LF is two ends with an empty line between. At the last character
// Second is 0, which avoids reading past the text.
TEXTED_NEWLINE_KIND EndAt(const CHAR16* Text, UINTN Length, UINTN At, UINTN* EndLength) {
  const CHAR16 First = Text[At];
  const CHAR16 Second = At + 1 < Length ? Text[At + 1] : 0;
  *EndLength = 1;
  if (First == u'\r' && Second == u'\n') {
    *EndLength = 2;
    return TEXTED_NEWLINE_CR_LF;
  }
  if (First == u'\n' && Second == u'\r') {
    *EndLength = 2;
    return TEXTED_NEWLINE_LF_CR;
  }
  return First == u'\r' ? TEXTED_NEWLINE_CR : TEXTED_NEWLINE_LF;
}

// Text is a slice of the whole file and has no terminator at Count, so one is added here. The
// buffer that came with the new line is released only once its replacement exists.
EFI_STATUS AddLine(const CHAR16* Text, UINTN Count, TEXTED_NEWLINE_KIND Type) {
  TEXTED_LINE* Line = TextEdCreateLine();
  if (!Line) return EFI_OUT_OF_RESOURCES;
  CHAR16* Buffer = static_cast<CHAR16*>(PoolAlloc((Count + 1) * sizeof(CHAR16)));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  MemCopy(Buffer, Text, Count * sizeof(CHAR16));
  Buffer[Count] = 0;
  PoolFree(Line->Buffer);
  Line->Buffer = Buffer;
  Line->Size = Line->TotalSize = Count;
  Line->Type = Type;
  return EFI_SUCCESS;
}

// Empty text adds no line at all; TextEdDocRead then supplies one.
EFI_STATUS SplitLines(const CHAR16* Text, UINTN Length) {
  UINTN At = 0;
  while (At < Length) {
    UINTN End = At;
    while (End < Length && Text[End] != u'\r' && Text[End] != u'\n') ++End;
    if (End == Length) return AddLine(Text + At, End - At, TEXTED_NEWLINE_NONE);
    UINTN EndLength;
    const TEXTED_NEWLINE_KIND Kind = EndAt(Text, Length, End, &EndLength);
    TRY(AddLine(Text + At, End - At, Kind));
    At = End + EndLength;
    // A final line end is kept as an extra empty line. "a" CR LF becomes "a" with CR LF and an
    // empty line with no end; as WriteLines puts no end after the last line, saving gives "a" CR
    // LF again.
    if (At == Length) return AddLine(u"", 0, TEXTED_NEWLINE_NONE);
  }
  return EFI_SUCCESS;
}

// The file's text as UCS-2: a UCS-2 file after its mark, an ASCII file byte by byte.
CHAR16* Widen(const UINT8* Bytes, UINTN Size, BOOLEAN Unicode, UINTN* Length) {
  *Length = Unicode ? (Size - 2) / 2 : Size;
  auto* Text = static_cast<CHAR16*>(PoolAlloc((*Length + 1) * sizeof(CHAR16)));
  if (!Text) return nullptr;
  if (Unicode) {
    MemCopy(Text, Bytes + 2, *Length * sizeof(CHAR16));
  } else {
    for (UINTN At = 0; At < Size; ++At) Text[At] = Bytes[At];
  }
  return Text;
}

void SetStartPosition() {
  // Text row 1 is shown on screen row 2, so screen and text rows differ by one at the start.
  B().ScreenCursor = {2, 1};
  B().ViewOrigin = {1, 1};
  B().TextCursor = {1, 1};
  B().PointerCell = {2, 1};
}

// Gathers the text in a staging buffer and writes it out whenever the next piece would not fit.
class STAGING {
 public:
  explicit STAGING(ED_SAVE& Save) : Save_(Save), Bytes_(static_cast<UINT8*>(PoolAlloc(STAGING_BYTES))) {}
  bool Ready() const { return Bytes_.Get() != nullptr; }
  EFI_STATUS Put(const void* Data, UINTN Size) {
    const auto* From = static_cast<const UINT8*>(Data);
    // A piece larger than the buffer (a very long line) goes out in buffer-sized parts.
    while (Size > 0) {
      // Flushes only when full and more data is waiting. With 0x10 bytes free, a piece of 0x20 is
      // split: 0x10 fill the buffer, it is written, and the other 0x10 start the next one.
      if (Filled_ == STAGING_BYTES) TRY(Flush());
      const UINTN Part = Size < STAGING_BYTES - Filled_ ? Size : STAGING_BYTES - Filled_;
      MemCopy(Bytes_.Get() + Filled_, From, Part);
      Filled_ += Part;
      From += Part;
      Size -= Part;
    }
    return EFI_SUCCESS;
  }
  EFI_STATUS Flush() {
    // Filled_ is reset only after the write succeeded.
    TRY(EdSaveWrite(Save_, Bytes_.Get(), Filled_));
    Filled_ = 0;
    return EFI_SUCCESS;
  }

 private:
  ED_SAVE& Save_;
  PoolPtr<UINT8> Bytes_;
  UINTN Filled_ = 0;
};

EFI_STATUS PutLineText(STAGING& Staging, const TEXTED_LINE* Line) {
  // UCS-2 text goes out just as it lies in memory, low byte first, which is the order the FF FE
  // mark announces.
  if (B().FileType == ED_TYPE_UNICODE) return Staging.Put(Line->Buffer, UINTN(Line->Size) * sizeof(CHAR16));
  UINT8 Chunk[512];
  // Narrowed in pieces through a fixed stack buffer, so a long line needs no allocation: 1000
  // characters go out as 512 and 488.
  for (UINT64 At = 0; At < Line->Size; At += sizeof(Chunk)) {
    const UINTN Count = Line->Size - At < sizeof(Chunk) ? UINTN(Line->Size - At) : sizeof(Chunk);
    TextEdUnicodeToAscii(Line->Buffer + At, Count, Chunk);
    TRY(Staging.Put(Chunk, Count));
  }
  return EFI_SUCCESS;
}

// Written counts lines, including an empty last one. Lines typed LF, NONE, LF are joined by two
// LFs: the second borrows the first's kind, and the third's own end is not used because it is
// last.
EFI_STATUS WriteLines(STAGING& Staging, UINT64* Written) {
  if (B().FileType == ED_TYPE_UNICODE) {
    constexpr UINT8 MARK[] = {0xFF, 0xFE};
    TRY(Staging.Put(MARK, sizeof(MARK)));
  }
  TEXTED_NEWLINE_KIND LastKind = TEXTED_NEWLINE_CR_LF;
  *Written = 0;
  for (LIST_LINK* At = B().LineHead->Next; At != B().LineHead; At = At->Next) {
    const TEXTED_LINE* Line = TextEdLineOf(At);
    TRY(PutLineText(Staging, Line));
    ++*Written;
    // Must precede the lookup below, so that a line with its own end gets that one and passes it
    // on to later lines without any.
    if (Line->Type != TEXTED_NEWLINE_NONE) LastKind = Line->Type;
    if (At->Next == B().LineHead) break;  // the last line never gets a line end
    UINT8 End[8];
    UINTN EndLength;
    // A line without its own end takes the nearest earlier line's, or CR LF.
    TextEdGetNewLineBytes(LastKind, End, &EndLength);
    TRY(Staging.Put(End, EndLength));
  }
  return Staging.Flush();
}

}  // namespace

// A rejected name leaves the current one in place. The copy is made before the old name is freed,
// so Name may point to the current name itself.
EFI_STATUS TextEdSetFileName(const CHAR16* Name) {
  if (!EdFileNameOk(Name)) return EFI_INVALID_PARAMETER;
  CHAR16* Copy = static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Name), Name));
  PoolFree(B().FileName);
  B().FileName = Copy;
  return Copy ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// The encoding comes from the buffer's FileType, not from an argument. CR LF gives 0D 0A in ASCII
// and 0D 00 0A 00 in UCS-2; NONE gives length 0.
void TextEdGetNewLineBytes(TEXTED_NEWLINE_KIND Kind, UINT8* Buffer, UINTN* Length) {
  const bool Unicode = TextEdBuffer.FileType == ED_TYPE_UNICODE;
  UINT8 Ends[2] = {};
  UINTN Count = 0;
  switch (Kind) {
    case TEXTED_NEWLINE_LF: Ends[Count++] = 0x0A; break;
    case TEXTED_NEWLINE_CR: Ends[Count++] = 0x0D; break;
    case TEXTED_NEWLINE_CR_LF: Ends[Count++] = 0x0D, Ends[Count++] = 0x0A; break;
    case TEXTED_NEWLINE_LF_CR: Ends[Count++] = 0x0A, Ends[Count++] = 0x0D; break;
    default: break;
  }
  *Length = 0;
  for (UINTN At = 0; At < Count; ++At) {
    Buffer[(*Length)++] = Ends[At];
    if (Unicode) Buffer[(*Length)++] = 0;
  }
}

// Keeps only the low byte and writes no terminator. Bytes read from an ASCII file were widened one
// to one and so come back exactly, but a character such as 0x20AC would become 0xAC.
UINTN TextEdUnicodeToAscii(const CHAR16* Source, UINTN Count, UINT8* Destination) {
  for (UINTN At = 0; At < Count; ++At) Destination[At] = UINT8(Source[At]);
  return Count;
}

// The file is opened, read, checked and widened before the buffer is changed, so a failure in
// those steps leaves the current text in place. From TextEdClearLines on, the old lines are gone.
EFI_STATUS TextEdDocRead(const CHAR16* FileName, BOOLEAN Recent) {
  SHELL_FILE_HANDLE File = nullptr;
  const EFI_STATUS Opened = ShellLibOpenFileByName(FileName, &File, EFI_FILE_MODE_READ, 0);
  // A missing file is not an error: it starts an empty text under that name, provided the probe
  // shows that it can be created.
  if (Opened == EFI_NOT_FOUND) {
    TRY(ProbeNewFile(FileName));
    B().ReadOnly = FALSE;
    TakeName(FileName);
    TextEdClearLines();
  } else {
    TRY(Opened);
    if (!File) {
      Say(u"Disk Error");
      return EFI_LOAD_ERROR;
    }
    PoolPtr<EFI_FILE_INFO> Info(ShellLibGetFileInfo(File));
    if (!Info) {
      ShellLibCloseFile(&File);
      Say(u"Disk Error");
      return EFI_LOAD_ERROR;
    }
    if (Info->Attribute & EFI_FILE_DIRECTORY) {
      ShellLibCloseFile(&File);
      Say(u"Directory Can Not Be Edited");
      return EFI_INVALID_PARAMETER;
    }
    const BOOLEAN ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
    UINTN Size = UINTN(Info->FileSize);
    // An empty file still asks for one byte, so that a null result can only mean that memory ran
    // out.
    PoolPtr<UINT8> Bytes(static_cast<UINT8*>(PoolAllocZeroed(Size ? Size : 1)));
    if (!Bytes) {
      ShellLibCloseFile(&File);
      return EFI_OUT_OF_RESOURCES;
    }
    const EFI_STATUS Read = ShellLibReadFile(File, &Size, Bytes.Get());
    ShellLibCloseFile(&File);
    // Besides a read error this catches a short read, and a file size too large for UINTN.
    if (EFI_ERROR(Read) || Size != Info->FileSize) {
      Say(u"Read File Failed");
      return EFI_LOAD_ERROR;
    }
    const BOOLEAN Unicode = Size >= 2 && Bytes.Get()[0] == 0xFF && Bytes.Get()[1] == 0xFE;
    // After the two-byte mark each character takes two bytes, so an odd size, say 5, would end in
    // half a character.
    if (Unicode && Size % 2 != 0) {
      Say(u"File Format Wrong");
      return EFI_LOAD_ERROR;
    }
    UINTN Length;
    PoolPtr<CHAR16> Text(Widen(Bytes.Get(), Size, Unicode, &Length));
    if (!Text) return EFI_OUT_OF_RESOURCES;
    // The raw bytes are no longer needed; releasing them before the lines are built keeps three
    // copies of the file from existing at once.
    Bytes.Reset();
    B().ReadOnly = ReadOnly;
    B().FileType = Unicode ? ED_TYPE_UNICODE : ED_TYPE_ASCII;
    TakeName(FileName);
    TextEdClearLines();
    TRY(SplitLines(Text.Get(), Length));
  }
  SetStartPosition();
  if (!Recent) {
    CHAR16 Message[64];
    FormatSPrint(Message, sizeof(Message), u"%d Lines Read", B().LineCount);
    Say(Message);
  }
  // Comes after the message, so an empty file is reported with 0 lines. The editing code relies on
  // a cursor line, hence at least one line must exist.
  if (B().LineCount == 0 && !TextEdCreateLine()) return EFI_OUT_OF_RESOURCES;
  B().CursorLine = TextEdLineOf(ListFirst(B().LineHead));
  TextEdMouseNeedRefresh = TRUE;
  TextEdOnlyLineNeedRefresh = FALSE;
  TextEdNeedRefresh = TRUE;
  B().ChangedFlag = FALSE;
  return EFI_SUCCESS;
}

// The new text goes to a scratch file beside the old one and takes its place only when it is whole, so a full
// volume or a write error leaves the old file as it was.
EFI_STATUS TextEdDocSave(const CHAR16* FileName) {
  const BOOLEAN OwnName = B().FileName && StrCompare(B().FileName, FileName) == 0;
  if (OwnName && !B().ChangedFlag) return EFI_SUCCESS;
  if (OwnName && B().ReadOnly) {
    Say(u"Read Only File Can Not Be Saved");
    return EFI_SUCCESS;
  }
  ED_SAVE Save;
  TRY(EdSaveBeginReported(Save, FileName));
  UINT64 Written = 0;
  {
    // The inner scope releases the staging buffer before the commit. Every early return inside it
    // abandons the save first.
    STAGING Staging(Save);
    if (!Staging.Ready()) {
      EdSaveAbandon(Save);
      return EFI_OUT_OF_RESOURCES;
    }
    if (EFI_ERROR(WriteLines(Staging, &Written))) {
      EdSaveAbandon(Save);
      Say(u"Write File Failed");
      return EFI_LOAD_ERROR;
    }
  }
  if (EFI_ERROR(EdSaveCommit(Save))) {
    Say(u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  B().ChangedFlag = FALSE;
  CHAR16 Message[64];
  FormatSPrint(Message, sizeof(Message), u"%d Lines Wrote", Written);
  TRY(EdBarStatusSetString(Message));
  // After saving under another name the buffer takes that name, so the next plain save goes to the
  // new file.
  if (!OwnName && EFI_ERROR(TextEdSetFileName(FileName))) return EFI_OUT_OF_RESOURCES;
  // The file now named has just been written, so a read-only state carried over from the earlier
  // one no longer applies.
  B().ReadOnly = FALSE;
  return EFI_SUCCESS;
}
