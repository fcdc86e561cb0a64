// bcfg -opt: the optional data of one option from a file or a quoted text, or a hot key for a boot option.
#include "bcfg_strings.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/services/variables.h"
#include "foundation/strings/strings.h"
#include "libraries/load-option/load_option.h"
#include "shell/commands/driver-net/bcfg/bcfg.h"
#include "shell/core/library/shell_lib.h"
#include "uefi/global_variable.h"
#include "uefi/storage/simple_file_system.h"

namespace {

constexpr UINTN OPTION_NAME_CHARS = 40;
constexpr UINTN KEY_OPTION_HEADER_SIZE = 10;  // KeyData, BootOptionCrc, BootOption
constexpr UINTN KEY_SIZE = 4;                 // ScanCode, UnicodeChar

SHELL_STATUS Fail(SHELL_STATUS Status, EFI_STRING_ID Message, auto... Arguments) {
  ShellLibPrintHii(-1, -1, nullptr, Message, BcfgHiiHandle, u"bcfg", Arguments...);
  return Status;
}

const CHAR16* SkipBlanks(const CHAR16* Text) {
  while (*Text == u' ') ++Text;
  return Text;
}

const CHAR16* NextBlank(const CHAR16* Text) {
  while (*Text && *Text != u' ') ++Text;
  return *Text ? Text : nullptr;
}

// A number of the -opt text: decimal unless written with "0x", at most Maximum, with a blank after it when
// NeedBlank. *Text moves past the blanks that follow it.
BOOLEAN TakeNumber(const CHAR16** Text, UINT64 Maximum, BOOLEAN NeedBlank, UINT64* Value) {
  if (EFI_ERROR(ShellLibStrToU64(*Text, Value, FALSE, TRUE)) || *Value > Maximum) return FALSE;
  const CHAR16* Blank = NextBlank(*Text);
  if (NeedBlank && !Blank) return FALSE;
  *Text = Blank ? SkipBlanks(Blank) : *Text + StrLength(*Text);
  return TRUE;
}

// The whole contents of a file into pool.
EFI_STATUS ReadWholeFile(const CHAR16* Name, UINT8** Data, UINTN* Size) {
  SHELL_FILE_HANDLE File = nullptr;
  TRY(ShellLibOpenFileByName(Name, &File, EFI_FILE_MODE_READ, 0));
  UINT64 FileSize = 0;
  EFI_STATUS Status = ShellLibGetFileSize(File, &FileSize);
  PoolPtr<UINT8> Buffer;
  if (!EFI_ERROR(Status)) {
    Buffer.Reset(static_cast<UINT8*>(PoolAllocZeroed(UINTN(FileSize) + 1)));
    if (!Buffer) Status = EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = UINTN(FileSize);
  if (!EFI_ERROR(Status)) Status = ShellLibReadFile(File, &Read, Buffer.Get());
  if (!EFI_ERROR(Status) && Read != FileSize) Status = EFI_DEVICE_ERROR;
  ShellLibCloseFile(&File);
  TRY(Status);
  *Data = Buffer.Release();
  *Size = Read;
  return EFI_SUCCESS;
}

SHELL_STATUS SetKeyOption(const CHAR16* Text, UINT16 BootOption) {
  UINT64 KeyData = 0;
  if (!TakeNumber(&Text, 0xFFFFFFFF, TRUE, &KeyData)) return Fail(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Text);
  const UINTN Keys = UINTN(KeyData >> 30) & 3;
  const UINTN RecordSize = KEY_OPTION_HEADER_SIZE + KEY_SIZE * Keys;
  PoolPtr<UINT8> Record(static_cast<UINT8*>(PoolAllocZeroed(RecordSize)));
  if (!Record) return Fail(SHELL_OUT_OF_RESOURCES, STR_NO_MEMORY_AVAILABLE);
  MemWriteUnaligned32(Record.Get(), UINT32(KeyData));
  for (UINTN Key = 0; Key < Keys; ++Key) {
    UINT64 ScanCode = 0, UnicodeChar = 0;
    const CHAR16* At = Text;
    const BOOLEAN ScanRead = TakeNumber(&Text, 0xFFFF, TRUE, &ScanCode);
    if (!ScanRead) Fail(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, At);
    At = Text;
    if (!TakeNumber(&Text, 0xFFFF, FALSE, &UnicodeChar) || !ScanRead)
      return ScanRead ? Fail(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, At) : SHELL_INVALID_PARAMETER;
    MemWriteUnaligned16(Record.Get() + KEY_OPTION_HEADER_SIZE + KEY_SIZE * Key, UINT16(ScanCode));
    MemWriteUnaligned16(Record.Get() + KEY_OPTION_HEADER_SIZE + KEY_SIZE * Key + 2, UINT16(UnicodeChar));
  }
  MemWriteUnaligned16(Record.Get() + 8, BootOption);
  UINT32 Crc = 0;
  if (EFI_ERROR(BcfgGetOptionCrc(&Crc, BootOption)))
    return Fail(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, u"Option Index");
  MemWriteUnaligned32(Record.Get() + 4, Crc);

  CHAR16 Name[OPTION_NAME_CHARS];
  BOOLEAN Found = FALSE;
  for (UINT32 Number = 0; Number <= 0xFFFF && !Found; ++Number) {
    FormatSPrint(Name, sizeof(Name), u"Key%04x", Number);
    void* Value = nullptr;
    UINTN Size = 0;
    const EFI_STATUS Status = VarReadGlobalAlloc(Name, &Value, &Size);
    PoolFree(Value);
    Found = Status == EFI_NOT_FOUND;
  }
  if (!Found) return Fail(SHELL_INVALID_PARAMETER, STR_NO_FREE_KEY);
  if (EFI_ERROR(LibRuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE, BCFG_VARIABLE_ATTRIBUTES, RecordSize,
                                                Record.Get())))
    return Fail(SHELL_INVALID_PARAMETER, STR_SET_FAILED, Name);
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS BcfgSetOption(const CHAR16* Text, const UINT16* Order, UINTN Count, BCFG_TARGET Target) {
  Text = SkipBlanks(Text);
  UINT64 Index = 0;
  if (!TakeNumber(&Text, 0xFFFF, TRUE, &Index) || Index >= Count)
    return Fail(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, u"Option Index");
  const UINT16 Number = Order[Index];

  PoolPtr<CHAR16> FileName;
  PoolPtr<UINT8> Data;
  UINTN DataSize = 0;
  if (*Text == u'"') {
    const CHAR16* Quote = Text + 1;
    while (*Quote && *Quote != u'"') ++Quote;
    if (*Quote != u'"' || Quote[1] != 0) return Fail(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Text);
    const UINTN Length = UINTN(Quote - Text - 1);
    PoolPtr<CHAR16> Quoted(static_cast<CHAR16*>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16))));
    if (!Quoted) return Fail(SHELL_OUT_OF_RESOURCES, STR_NO_MEMORY);
    MemCopy(Quoted.Get(), Text + 1, Length * sizeof(CHAR16));
    if (!EFI_ERROR(ShellLibFileExists(Quoted.Get()))) {
      FileName.Reset(Quoted.Release());
    } else {
      DataSize = StrByteSize(Quoted.Get());
      Data.Reset(reinterpret_cast<UINT8*>(Quoted.Release()));
    }
  } else if (!NextBlank(Text)) {
    if (EFI_ERROR(ShellLibFileExists(Text))) return Fail(SHELL_INVALID_PARAMETER, STR_FILE_NOT_FOUND, Text);
    UINTN Capacity = 0;
    CHAR16* Copy = nullptr;
    ShellLibStrGrowCat(&Copy, &Capacity, Text, 0);
    FileName.Reset(Copy);
    if (!FileName) return Fail(SHELL_OUT_OF_RESOURCES, STR_NO_MEMORY);
  } else {
    if (Target != BcfgTargetBoot) return Fail(SHELL_INVALID_PARAMETER, STR_BOOT_FOR_KEYS);
    return SetKeyOption(Text, Number);
  }

  CHAR16 Name[OPTION_NAME_CHARS];
  BcfgOptionName(Name, sizeof(Name), Target, Number);
  if (FileName) {
    UINT8* Read = nullptr;
    const EFI_STATUS Status = ReadWholeFile(FileName.Get(), &Read, &DataSize);
    if (Status == EFI_OUT_OF_RESOURCES) return Fail(SHELL_OUT_OF_RESOURCES, STR_NO_MEMORY_AVAILABLE);
    if (EFI_ERROR(Status)) return Fail(SHELL_INVALID_PARAMETER, STR_SET_FAILED, Name);
    Data.Reset(Read);
  }
  if (EFI_ERROR(BcfgSetOptionalData(Number, DataSize, Data.Get(), Target)))
    return Fail(SHELL_INVALID_PARAMETER, STR_SET_FAILED, Name);
  return SHELL_SUCCESS;
}

// The header of a malformed option is not copied: the option counts as unreadable.
EFI_STATUS BcfgSetOptionalData(UINT16 Number, UINTN DataSize, const void* Data, BCFG_TARGET Target) {
  CHAR16 Name[OPTION_NAME_CHARS];
  BcfgOptionName(Name, sizeof(Name), Target, Number);
  UINT8* Old = nullptr;
  UINTN OldSize = 0;
  TRY(BcfgReadVariable(Name, &Old, &OldSize));
  PoolPtr<UINT8> OwnedOld(Old);
  LOAD_OPTION_VIEW View;
  if (!LoadOptionSplit(Old, OldSize, &View)) return EFI_VOLUME_CORRUPTED;
  const UINTN HeaderSize = OldSize - View.OptionalSize;
  PoolPtr<UINT8> New(static_cast<UINT8*>(PoolAllocZeroed(HeaderSize + DataSize + 1)));
  if (!New) return EFI_OUT_OF_RESOURCES;
  MemCopy(New.Get(), Old, HeaderSize);
  if (DataSize) MemCopy(New.Get() + HeaderSize, Data, DataSize);
  return LibRuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE, BCFG_VARIABLE_ATTRIBUTES, HeaderSize + DataSize,
                                         New.Get());
}

EFI_STATUS BcfgGetOptionCrc(UINT32* Crc, UINT16 BootOption) {
  CHAR16 Name[OPTION_NAME_CHARS];
  BcfgOptionName(Name, sizeof(Name), BcfgTargetBoot, BootOption);
  UINT8* Data = nullptr;
  UINTN Size = 0;
  TRY(BcfgReadVariable(Name, &Data, &Size));
  PoolPtr<UINT8> Owned(Data);
  return LibBootServices->CalculateCrc32(Data, Size, Crc);
}
