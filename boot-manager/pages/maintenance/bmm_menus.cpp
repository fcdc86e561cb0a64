// The menus of the boot maintenance manager: what its pages list, found at run time. Boot and driver options are
// read through the checked load-option parser; a malformed one is left out.
#include "boot-manager/options/boot_extensions.h"
#include "boot-manager/options/boot_options.h"
#include "boot-manager/pages/maintenance/boot_maint.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "libraries/load-option/load_option.h"
#include "pi/legacy_bios.h"
#include "uefi/global_variable.h"
#include "uefi/images/load_file.h"
#include "uefi/storage/block_io.h"

namespace {
constexpr BMM_MENU EmptyMenu() { return {BMM_MENU_SIGNATURE, {nullptr, nullptr}, 0}; }
}  // namespace

constinit BMM_MENU BmmFsMenu = EmptyMenu(), BmmConInMenu = EmptyMenu(), BmmConOutMenu = EmptyMenu(),
                   BmmErrOutMenu = EmptyMenu(), BmmBootMenu = EmptyMenu(), BmmDriverMenu = EmptyMenu(),
                   BmmLegacyFloppyMenu = EmptyMenu(), BmmLegacyHardDiskMenu = EmptyMenu(),
                   BmmLegacyCdRomMenu = EmptyMenu(), BmmLegacyNetMenu = EmptyMenu(), BmmLegacyBevMenu = EmptyMenu(),
                   BmmDirMenu = EmptyMenu(), BmmDriverHandleMenu = EmptyMenu(), BmmSerialTermMenu = EmptyMenu();

namespace {
// The directory that the entries of BmmDirMenu were read from; they share it, and BmmCloseDirectory closes it.
EFI_FILE_PROTOCOL* DirMenuDirectory = nullptr;

constexpr UINTN TITLE_BYTES = 480;
constexpr UINTN DIRECTORY_INFO_BYTES = 1112;
constexpr UINT64 FILE_ATTRIBUTE_DIRECTORY = 0x10;

struct LEGACY_MENU_OF_TYPE {
  UINT16 DeviceType;
  BMM_MENU* Menu;
};
const LEGACY_MENU_OF_TYPE LEGACY_MENUS[] = {
    {1, &BmmLegacyFloppyMenu}, {2, &BmmLegacyHardDiskMenu}, {3, &BmmLegacyCdRomMenu},
    {6, &BmmLegacyNetMenu},    {0x80, &BmmLegacyBevMenu},
};

UINTN ContextSize(UINTN Kind) {
  switch (Kind) {
    case BMM_CONTEXT_LOAD: return sizeof(BMM_OPTION_DETAILS);
    case BMM_CONTEXT_CONSOLE: return sizeof(BMM_CONSOLE_DETAILS);
    case BMM_CONTEXT_FILE: return sizeof(BMM_FILE_DETAILS);
    case BMM_CONTEXT_HANDLE: return sizeof(BMM_HANDLE_DETAILS);
    case BMM_CONTEXT_TERMINAL: return sizeof(BMM_TERMINAL_DETAILS);
    case BMM_CONTEXT_LEGACY: return sizeof(BMM_LEGACY_DETAILS);
    default: return 0;
  }
}

void MenuEmpty(BMM_MENU* Menu) {
  Menu->Signature = BMM_MENU_SIGNATURE;
  ListInit(&Menu->Head);
  Menu->Count = 0;
}

void MenuAppend(BMM_MENU* Menu, BMM_MENU_ENTRY* Entry) {
  if (!Menu->Head.Next) ListInit(&Menu->Head);
  ListInsertTail(&Menu->Head, &Entry->Link);
}

BMM_MENU_ENTRY* EntryOfLink(LIST_LINK* Link) { return BASE_CR(Link, BMM_MENU_ENTRY, Link); }

CHAR16* Printed(const CHAR16* Format, const CHAR16* First, const CHAR16* Second = nullptr) {
  auto* Text = static_cast<CHAR16*>(PoolAllocZeroed(TITLE_BYTES));
  if (Text) FormatSPrint(Text, TITLE_BYTES, Format, First, Second);
  return Text;
}

// A boot or driver option's entry, or NULL when the variable is missing, malformed or (for boot options) not
// active. *OutOfMemory tells the last case apart.
BMM_MENU_ENTRY* LoadOptionEntry(const CHAR16* OrderName, UINT16 Number, BOOLEAN BootMenu, const UINT16* BootNext,
                                BOOLEAN* OutOfMemory) {
  CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
  BootOptFormatName(Name, OrderName, Number);
  UINTN Size = 0;
  PoolPtr<UINT8> Variable(static_cast<UINT8*>(BootOptReadVariable(Name, &EFI_GLOBAL_VARIABLE, &Size)));
  LOAD_OPTION_VIEW View{};
  if (!Variable || !BootOptIsValidLoadOption(Variable.Get(), Size) || !LoadOptionSplit(Variable.Get(), Size, &View))
    return nullptr;
  if (BootMenu && !(View.Attributes & LOAD_OPTION_ACTIVE)) return nullptr;

  BMM_MENU_ENTRY* Entry = BmmMenuEntryCreate(BMM_CONTEXT_LOAD);
  if (!Entry) {
    *OutOfMemory = TRUE;
    return nullptr;
  }
  auto* Load = static_cast<BMM_OPTION_DETAILS*>(Entry->Context);
  Entry->EntryNumber = Number;
  Load->NextBootFlag = BootNext && *BootNext == Number;
  Load->Attributes = View.Attributes;
  Load->ActiveFlag = (View.Attributes & LOAD_OPTION_ACTIVE) ? 1 : 0;
  Load->ReconnectFlag = UINT8(View.Attributes & LOAD_OPTION_FORCE_RECONNECT);
  Load->FilePathListLength = UINT16(View.FilePathListLength);
  Load->OptionVarSize = Size;
  Load->Description = static_cast<CHAR16*>(PoolAllocCopy(View.DescriptionSize, View.Description));
  Load->FilePathList = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(
      PoolAllocCopy(View.FilePathListLength ? View.FilePathListLength : 1, View.FilePathList));
  if (View.OptionalSize) {
    Load->OptionalData = PoolAllocCopy(View.OptionalSize, View.Optional);
    Load->OptDataSize = View.OptionalSize;
  }
  Load->OptionVarData = Variable.Release();
  Entry->TitleText = Load->Description;
  if (!Load->Description || !Load->FilePathList || (View.OptionalSize && !Load->OptionalData)) {
    BmmMenuEntryDestroy(Entry);
    *OutOfMemory = TRUE;
    return nullptr;
  }
  Load->LegacyFlag = BootMenu && View.FilePathListLength && DevPathNodeType(Load->FilePathList) == BBS_DEVICE_PATH &&
                     DevPathNodeSubType(Load->FilePathList) == BBS_BBS_DP;
  Entry->HelpText = BootOptDevicePathToText(Load->FilePathList);
  return Entry;
}

EFI_STATUS LoadOptionMenu(BMM_PRIVATE* Private, BMM_MENU* Menu, const CHAR16* OrderName, BOOLEAN BootMenu) {
  BmmMenuFree(Menu);
  UINTN OrderSize = 0;
  PoolPtr<UINT16> Order(static_cast<UINT16*>(BootOptReadVariable(OrderName, &EFI_GLOBAL_VARIABLE, &OrderSize)));
  if (!Order) return EFI_NOT_FOUND;
  PoolPtr<UINT16> BootNext;
  if (BootMenu) {
    UINTN NextSize = 0;
    BootNext.Reset(static_cast<UINT16*>(BootOptReadVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, &NextSize)));
    if (NextSize != sizeof(UINT16)) BootNext.Reset();
  }
  UINTN Count = 0;
  for (UINTN Index = 0; Index < OrderSize / sizeof(UINT16); Index++) {
    BOOLEAN OutOfMemory = FALSE;
    BMM_MENU_ENTRY* Entry =
        LoadOptionEntry(OrderName, MemReadUnaligned16(&Order[Index]), BootMenu, BootNext.Get(), &OutOfMemory);
    if (OutOfMemory) return EFI_OUT_OF_RESOURCES;
    if (!Entry) continue;
    Entry->TitleStringId = BmmNewString(Private, BootMenu ? BmmBootNameStrings : BmmDriverNameStrings);
    Entry->HelpStringId = BmmNewString(Private, BootMenu ? BmmBootHelpStrings : BmmDriverHelpStrings);
    MenuAppend(Menu, Entry);
    Count++;
  }
  Menu->Count = Count;
  return EFI_SUCCESS;
}

BOOLEAN OrderHolds(const UINT16* Order, UINTN Count, UINTN Number) {
  for (UINTN Index = 0; Index < Count; Index++)
    if (MemReadUnaligned16(&Order[Index]) == Number) return TRUE;
  return FALSE;
}

BMM_FILE_DETAILS* FileOf(BMM_MENU_ENTRY* Entry) { return static_cast<BMM_FILE_DETAILS*>(Entry->Context); }

BOOLEAN IsRemovable(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  if (EFI_ERROR(
          LibBootServices->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&BlockIo))))
    return FALSE;
  return BlockIo->Media && BlockIo->Media->RemovableMedia;
}

// Reading block 0 of every removable medium makes its drivers notice a medium put in since.
EFI_STATUS WakeRemovableMedia() {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(
          LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &Count, Handles.Out())))
    return EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &EFI_BLOCK_IO_PROTOCOL_GUID,
                                                  reinterpret_cast<void**>(&BlockIo))) ||
        !BlockIo->Media || !BlockIo->Media->RemovableMedia || BlockIo->Media->BlockSize == 0)
      continue;
    PoolPtr<UINT8> Scratch(static_cast<UINT8*>(PoolAlloc(BlockIo->Media->BlockSize)));
    if (!Scratch) return EFI_OUT_OF_RESOURCES;
    BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, BlockIo->Media->BlockSize, Scratch.Get());
  }
  return EFI_SUCCESS;
}

// Calls Fill with a new file entry for each handle with Protocol, and its place among them; Fill returns
// EFI_NOT_FOUND to drop the entry.
template <typename Fill>
EFI_STATUS ForEachHandleEntry(const EFI_GUID* Protocol, Fill&& Each) {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Count, Handles.Out())))
    return EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    BMM_MENU_ENTRY* Entry = BmmMenuEntryCreate(BMM_CONTEXT_FILE);
    if (!Entry) return EFI_OUT_OF_RESOURCES;
    FileOf(Entry)->Handle = Handles[Index];
    const EFI_STATUS Status = Each(Entry, Index);
    if (Status == EFI_NOT_FOUND) {
      BmmMenuEntryDestroy(Entry);
      continue;
    }
    if (EFI_ERROR(Status)) {
      BmmMenuEntryDestroy(Entry);
      return Status;
    }
    MenuAppend(&BmmFsMenu, Entry);
    BmmFsMenu.Count++;
  }
  return EFI_SUCCESS;
}

EFI_STATUS AddVolumes() {
  return ForEachHandleEntry(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, [](BMM_MENU_ENTRY* Entry, UINTN Index) {
    BMM_FILE_DETAILS* File = FileOf(Entry);
    Entry->EntryNumber = Index;
    File->FileHandle = FileExpOpenRoot(File->Handle);
    if (!File->FileHandle) return EFI_NOT_FOUND;
    Entry->HelpText = BootOptDevicePathToText(DevPathOfHandle(File->Handle));
    File->VolumeLabel = FileExpVolumeLabel(File->FileHandle);
    File->FileName = FileExpStrDup(u"\\");
    File->DevicePath = DevPathForFile(File->Handle, u"\\");
    File->DirFlag = File->RootFlag = 1;
    File->RemovableFlag = IsRemovable(File->Handle);
    const CHAR16* Label = !File->VolumeLabel                       ? u"NO FILE SYSTEM INFO"
                          : File->VolumeLabel->VolumeLabel[0] == 0 ? u"NO VOLUME LABEL"
                                                                   : File->VolumeLabel->VolumeLabel;
    Entry->TitleText = Printed(u"%s, [%s]", Label, Entry->HelpText ? Entry->HelpText : u"");
    return File->FileName && Entry->TitleText ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  });
}

EFI_STATUS AddLoadFileDevices() {
  return ForEachHandleEntry(&EFI_LOAD_FILE_PROTOCOL_GUID, [](BMM_MENU_ENTRY* Entry, UINTN) {
    BMM_FILE_DETAILS* File = FileOf(Entry);
    File->RootFlag = 1;
    File->LoadFileFlag = 1;
    const EFI_DEVICE_PATH_PROTOCOL* Own = DevPathOfHandle(File->Handle);
    File->DevicePath = Own ? DevPathDuplicate(Own) : nullptr;
    // The name and the help text are freed apart, so each is its own copy.
    File->FileName = BootOptDevicePathToText(File->DevicePath);
    Entry->HelpText = BootOptDevicePathToText(File->DevicePath);
    Entry->TitleText = Printed(u"Load File [%s]", Entry->HelpText ? Entry->HelpText : u"");
    Entry->EntryNumber = BmmFsMenu.Count;
    return Entry->TitleText ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  });
}

EFI_STATUS AddLegacyClasses() {
  void* Bios = nullptr;
  if (EFI_ERROR(BmmLegacyBiosPresent(&EFI_LEGACY_BIOS_PROTOCOL_GUID, &Bios))) return EFI_SUCCESS;
  for (UINT16 Type = 1; Type <= 6; Type++) {
    BMM_MENU_ENTRY* Entry = BmmMenuEntryCreate(BMM_CONTEXT_FILE);
    if (!Entry) return EFI_OUT_OF_RESOURCES;
    BMM_FILE_DETAILS* File = FileOf(Entry);
    File->LoadFileFlag = File->LegacyBootFlag = 1;
    UINT8 Path[9 + 4] = {BBS_DEVICE_PATH,
                         BBS_BBS_DP,
                         9,
                         0,
                         UINT8(Type),
                         0,
                         0,
                         0,
                         0,
                         END_DEVICE_PATH_TYPE,
                         END_ENTIRE_DEVICE_PATH_SUBTYPE,
                         4,
                         0};
    File->DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAllocCopy(sizeof(Path), Path));
    Entry->HelpText = BootOptDevicePathToText(File->DevicePath);
    Entry->TitleText = Printed(u"Boot Legacy [%s]", Entry->HelpText ? Entry->HelpText : u"");
    Entry->EntryNumber = BmmFsMenu.Count;
    if (!File->DevicePath || !Entry->TitleText) {
      BmmMenuEntryDestroy(Entry);
      return EFI_OUT_OF_RESOURCES;
    }
    MenuAppend(&BmmFsMenu, Entry);
    BmmFsMenu.Count++;
  }
  return EFI_SUCCESS;
}

// One pass over a directory: its sub-directories, or its EFI files.
EFI_STATUS ListDirectory(EFI_FILE_PROTOCOL* Directory, BMM_FILE_DETAILS* Parent, BOOLEAN Directories,
                         EFI_FILE_INFO* Info) {
  Directory->SetPosition(Directory, 0);
  for (;;) {
    UINTN Size = DIRECTORY_INFO_BYTES;
    if (EFI_ERROR(Directory->Read(Directory, &Size, Info)) || Size == 0) return EFI_SUCCESS;
    if (Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) continue;
    // The name is bounded by what was read, whatever the record claims.
    auto* Name = Info->FileName;
    const UINTN NameMax = (Size - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
    if (StrLenBounded(Name, NameMax) >= NameMax) continue;
    const BOOLEAN IsDirectory = (Info->Attribute & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (IsDirectory != Directories || (!IsDirectory && !BmmIsEfiFile(Name))) continue;

    BMM_MENU_ENTRY* Entry = BmmMenuEntryCreate(BMM_CONTEXT_FILE);
    if (!Entry) return EFI_OUT_OF_RESOURCES;
    BMM_FILE_DETAILS* File = FileOf(Entry);
    File->Handle = Parent->Handle;
    File->FileName = BmmAppendFileName(Parent->FileName, Name);
    File->FileHandle = Directory;
    File->DevicePath = File->FileName ? DevPathForFile(File->Handle, File->FileName) : nullptr;
    File->DirFlag = IsDirectory;
    Entry->TitleText = IsDirectory ? Printed(u"<%s>", Name) : FileExpStrDup(Name);
    Entry->EntryNumber = BmmDirMenu.Count;
    if (!File->FileName || !Entry->TitleText) {
      BmmMenuEntryDestroy(Entry);
      return EFI_OUT_OF_RESOURCES;
    }
    MenuAppend(&BmmDirMenu, Entry);
    BmmDirMenu.Count++;
  }
}

// Whether the text from Start reads "\..\" (Dots 2) or "\.\" (Dots 1).
BOOLEAN DotItemAt(const CHAR16* Start, UINTN Dots) {
  if (Start[0] != u'\\') return FALSE;
  for (UINTN Index = 1; Index <= Dots; Index++)
    if (Start[Index] != u'.') return FALSE;
  return Start[Dots + 1] == u'\\';
}
}  // namespace

BMM_MENU_ENTRY* BmmMenuEntryCreate(UINTN ContextKind) {
  const UINTN Size = ContextSize(ContextKind);
  if (Size == 0) return nullptr;
  auto* Entry = static_cast<BMM_MENU_ENTRY*>(PoolAllocZeroed(sizeof(BMM_MENU_ENTRY)));
  if (!Entry) return nullptr;
  Entry->Context = PoolAllocZeroed(Size);
  if (!Entry->Context) {
    PoolFree(Entry);
    return nullptr;
  }
  Entry->Signature = BMM_ENTRY_SIGNATURE;
  Entry->ContextKind = ContextKind;
  return Entry;
}

void BmmMenuEntryDestroy(BMM_MENU_ENTRY* Entry) {
  if (!Entry) return;
  switch (Entry->ContextKind) {
    case BMM_CONTEXT_LOAD: {
      auto* Load = static_cast<BMM_OPTION_DETAILS*>(Entry->Context);
      PoolFree(Load->FilePathList);
      PoolFree(Load->OptionVarData);
      PoolFree(Load->OptionalData);
      break;
    }
    case BMM_CONTEXT_CONSOLE: PoolFree(static_cast<BMM_CONSOLE_DETAILS*>(Entry->Context)->DevicePath); break;
    case BMM_CONTEXT_FILE: {
      BMM_FILE_DETAILS* File = FileOf(Entry);
      if (!File->RootFlag || File->LoadFileFlag) {
        PoolFree(File->DevicePath);
      } else {
        if (File->FileHandle) File->FileHandle->Close(File->FileHandle);
        PoolFree(File->DevicePath);
      }
      PoolFree(File->FileName);
      PoolFree(File->VolumeLabel);
      break;
    }
    case BMM_CONTEXT_TERMINAL: PoolFree(static_cast<BMM_TERMINAL_DETAILS*>(Entry->Context)->DevicePath); break;
    default: break;
  }
  PoolFree(Entry->TitleText);
  PoolFree(Entry->HelpText);
  PoolFree(Entry->Context);
  PoolFree(Entry);
}

BMM_MENU_ENTRY* BmmMenuEntryAt(BMM_MENU* Menu, UINTN Index) {
  if (Index >= Menu->Count || !Menu->Head.Next) return nullptr;
  LIST_LINK* Link = ListFirst(&Menu->Head);
  for (UINTN Step = 0; Step < Index && !ListIsHead(&Menu->Head, Link); Step++) Link = ListNext(&Menu->Head, Link);
  return ListIsHead(&Menu->Head, Link) ? nullptr : EntryOfLink(Link);
}

void BmmMenuFree(BMM_MENU* Menu) {
  if (!Menu->Head.Next) ListInit(&Menu->Head);
  while (!ListIsEmpty(&Menu->Head)) {
    LIST_LINK* Link = ListFirst(&Menu->Head);
    ListRemove(Link);
    BmmMenuEntryDestroy(EntryOfLink(Link));
  }
  Menu->Count = 0;
}

void BmmLoadMenus(BMM_PRIVATE* Private) {
  MenuEmpty(&BmmBootMenu);
  MenuEmpty(&BmmDriverMenu);
  BmmLoadBootOptions(Private);
  BmmLoadDriverOptions(Private);
  BmmLoadLegacyMenus();
  MenuEmpty(&BmmFsMenu);
  BmmLoadDriverHandles();
  for (BMM_MENU* Menu : {&BmmDirMenu, &BmmConInMenu, &BmmConOutMenu, &BmmErrOutMenu, &BmmSerialTermMenu})
    MenuEmpty(Menu);
  BmmLoadTerminals();
  BmmLoadAllConsoleMenus();
}

void BmmFreeMenus() {
  BmmCloseDirectory();
  for (BMM_MENU* Menu : {&BmmDirMenu, &BmmFsMenu, &BmmBootMenu, &BmmDriverMenu, &BmmDriverHandleMenu})
    BmmMenuFree(Menu);
  BmmFreeLegacyMenus();
  BmmFreeConsoleMenus();
}

EFI_STATUS BmmLoadBootOptions(BMM_PRIVATE* Private) {
  return LoadOptionMenu(Private, &BmmBootMenu, u"BootOrder", TRUE);
}

EFI_STATUS BmmLoadDriverOptions(BMM_PRIVATE* Private) {
  return LoadOptionMenu(Private, &BmmDriverMenu, u"DriverOrder", FALSE);
}

EFI_STATUS BmmLoadLegacyMenus() {
  BmmFreeLegacyMenus();
  EFI_LEGACY_BIOS_PROTOCOL* Bios = nullptr;
  if (EFI_ERROR(BmmLegacyBiosPresent(&EFI_LEGACY_BIOS_PROTOCOL_GUID, reinterpret_cast<void**>(&Bios))))
    return EFI_SUCCESS;
  UINT16 HddCount = 0, BbsCount = 0;
  HDD_INFO* HddInfo = nullptr;
  BBS_TABLE* Table = nullptr;
  TRY(Bios->GetBbsInfo(Bios, &HddCount, &HddInfo, &BbsCount, &Table));
  UINTN Counts[5] = {};
  for (UINT16 Index = 0; Index < BbsCount; Index++) {
    BBS_TABLE* Row = &Table[Index];
    if (Row->BootPriority == 0xFFFF || Row->BootPriority == 0xFFFC) continue;
    const LEGACY_MENU_OF_TYPE* Kind = nullptr;
    for (const auto& Candidate : LEGACY_MENUS)
      if (Candidate.DeviceType == Row->DeviceType) Kind = &Candidate;
    if (!Kind) continue;  // a type that no page shows
    BMM_MENU_ENTRY* Entry = BmmMenuEntryCreate(BMM_CONTEXT_LEGACY);
    CHAR16 Text[100];
    if (Entry) {
      auto* Legacy = static_cast<BMM_LEGACY_DETAILS*>(Entry->Context);
      Legacy->BbsTableEntry = Row;
      Legacy->BbsIndex = Index;
      Legacy->BbsEntryCount = BbsCount;
      LegacyBuildDescription(Row, Index, sizeof(Text), Text);
      Legacy->Description = FileExpStrDup(Text);
      Entry->TitleText = Legacy->Description;
    }
    if (!Entry || !Entry->TitleText) {
      BmmMenuEntryDestroy(Entry);
      BmmFreeLegacyMenus();
      return EFI_OUT_OF_RESOURCES;
    }
    MenuAppend(Kind->Menu, Entry);
    Counts[Kind - LEGACY_MENUS]++;
  }
  for (UINTN Kind = 0; Kind < 5; Kind++) LEGACY_MENUS[Kind].Menu->Count = Counts[Kind];
  return EFI_SUCCESS;
}

void BmmFreeLegacyMenus() {
  for (const auto& Kind : LEGACY_MENUS) BmmMenuFree(Kind.Menu);
}

EFI_STATUS BmmFindFileSystems(BMM_PRIVATE*) {
  TRY(WakeRemovableMedia());
  BmmMenuFree(&BmmFsMenu);
  TRY(AddVolumes());
  TRY(AddLoadFileDevices());
  return AddLegacyClasses();
}

EFI_STATUS BmmFindFiles(BMM_PRIVATE*, BMM_MENU_ENTRY* DirectoryEntry) {
  BMM_FILE_DETAILS* Parent = FileOf(DirectoryEntry);
  if (!Parent->FileHandle || !Parent->FileName) return EFI_INVALID_PARAMETER;
  EFI_FILE_PROTOCOL* Directory = nullptr;
  const EFI_STATUS Opened =
      Parent->FileHandle->Open(Parent->FileHandle, &Directory, Parent->FileName, EFI_FILE_MODE_READ, 0);
  if (!Parent->RootFlag) {
    if (Parent->FileHandle == DirMenuDirectory) DirMenuDirectory = nullptr;
    Parent->FileHandle->Close(Parent->FileHandle);
    Parent->FileHandle = nullptr;
  }
  TRY(Opened);
  BmmCloseDirectory();
  DirMenuDirectory = Directory;
  PoolPtr<EFI_FILE_INFO> Info(FileExpFileInfo(Directory));
  if (!Info || !(Info->Attribute & FILE_ATTRIBUTE_DIRECTORY)) return Info ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  PoolFree(Parent->DevicePath);
  Parent->DevicePath = DevPathForFile(Parent->Handle, Parent->FileName);

  PoolPtr<EFI_FILE_INFO> Buffer(static_cast<EFI_FILE_INFO*>(PoolAllocZeroed(DIRECTORY_INFO_BYTES)));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  TRY(ListDirectory(Directory, Parent, TRUE, Buffer.Get()));
  return ListDirectory(Directory, Parent, FALSE, Buffer.Get());
}

void BmmCloseDirectory() {
  if (DirMenuDirectory) DirMenuDirectory->Close(DirMenuDirectory);
  DirMenuDirectory = nullptr;
}

CHAR16* BmmAppendFileName(const CHAR16* Directory, const CHAR16* Name) {
  const UINTN Chars = (StrByteSize(Directory) + StrByteSize(Name) + 2) / sizeof(CHAR16);
  auto* Result = static_cast<CHAR16*>(PoolAllocZeroed(Chars * sizeof(CHAR16)));
  if (!Result) return nullptr;
  StrCopySafe(Result, Chars, Directory);
  if (StrCompare(Directory, u"\\") != 0) StrAppendSafe(Result, Chars, u"\\");
  StrAppendSafe(Result, Chars, Name);

  CHAR16* LastSlash = Result;
  for (CHAR16* Cursor = Result; *Cursor;) {
    if (DotItemAt(Cursor, 2)) {
      // "\x\..\" goes: the text from the second backslash replaces the text from the last one.
      MemMoveWorker(LastSlash, Cursor + 3, StrByteSize(Cursor + 3));
      Cursor = LastSlash;
      continue;
    }
    if (DotItemAt(Cursor, 1)) {
      MemMoveWorker(Cursor, Cursor + 2, StrByteSize(Cursor + 2));
      continue;
    }
    if (*Cursor == u'\\') LastSlash = Cursor;
    Cursor++;
  }
  return Result;
}

BOOLEAN BmmIsEfiFile(const CHAR16* FileName) {
  for (const CHAR16* Cursor = FileName; *Cursor; Cursor++) {
    if (Cursor[0] == u'.' && (Cursor[1] | 0x20) == u'e' && (Cursor[2] | 0x20) == u'f' && (Cursor[3] | 0x20) == u'i')
      return TRUE;
  }
  return FALSE;
}

EFI_STATUS BmmLoadDriverHandles() {
  BmmMenuFree(&BmmDriverHandleMenu);
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  TRY(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr, &Count, Handles.Out()));
  for (UINTN Index = 0; Index < Count; Index++) {
    void* Interface = nullptr;
    if (!EFI_ERROR(
            LibBootServices->HandleProtocol(Handles[Index], &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface)) ||
        !EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &EFI_LOAD_FILE_PROTOCOL_GUID, &Interface)))
      continue;
    BMM_MENU_ENTRY* Entry = BmmMenuEntryCreate(BMM_CONTEXT_HANDLE);
    if (!Entry) return EFI_OUT_OF_RESOURCES;
    auto* Handle = static_cast<BMM_HANDLE_DETAILS*>(Entry->Context);
    Handle->Handle = Handles[Index];
    Handle->DevicePath = DevPathOfHandle(Handles[Index]);
    Entry->TitleText = BootOptDevicePathToText(Handle->DevicePath);
    Entry->EntryNumber = BmmDriverHandleMenu.Count;
    MenuAppend(&BmmDriverHandleMenu, Entry);
    BmmDriverHandleMenu.Count++;
  }
  return EFI_SUCCESS;
}

UINT16 BmmFreeOptionNumber(const CHAR16* Kind) {
  CHAR16 OrderName[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
  FormatSPrint(OrderName, sizeof(OrderName), u"%sOrder", Kind);
  UINTN Size = 0;
  PoolPtr<UINT16> Order(static_cast<UINT16*>(BootOptReadVariable(OrderName, &EFI_GLOBAL_VARIABLE, &Size)));
  for (UINTN Number = 0; Number < 0xFFFF; Number++) {
    if (Order && OrderHolds(Order.Get(), Size / sizeof(UINT16), Number)) continue;
    CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
    FormatSPrint(Name, sizeof(Name), u"%s%04X", Kind, Number);
    UINTN VariableSize = 0;
    if (LibRuntimeServices->GetVariable(Name, &EFI_GLOBAL_VARIABLE, nullptr, &VariableSize, nullptr) == EFI_NOT_FOUND)
      return UINT16(Number);
  }
  return 0xFFFF;
}

UINT16 BmmFreeBootOptionNumber() { return BmmFreeOptionNumber(u"Boot"); }
UINT16 BmmFreeDriverOptionNumber() { return BmmFreeOptionNumber(u"Driver"); }

void BmmNvDataBootOrder(BMM_PRIVATE* Private) {
  MemZero(Private->BmmData.BootOrderSlots, sizeof(Private->BmmData.BootOrderSlots));
  UINTN Written = 0;
  UINT16 LastLegacyType = 0;
  BOOLEAN HaveLegacy = FALSE;
  for (UINTN Index = 0; Index < BmmBootMenu.Count && Written < BMM_SLOTS; Index++) {
    BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(&BmmBootMenu, Index);
    auto* Load = static_cast<BMM_OPTION_DETAILS*>(Entry->Context);
    if (Load->LegacyFlag && Load->FilePathListLength >= 6) {
      const UINT16 Type = MemReadUnaligned16(reinterpret_cast<const UINT8*>(Load->FilePathList) + 4);
      if (HaveLegacy && Type == LastLegacyType) continue;
      HaveLegacy = TRUE;
      LastLegacyType = Type;
    }
    Private->BmmData.BootOrderSlots[Written++] = UINT32(Entry->EntryNumber + 1);
  }
}

void BmmNvDataDriverOrder(BMM_PRIVATE* Private) {
  MemZero(Private->BmmData.DriverOrderSlots, sizeof(Private->BmmData.DriverOrderSlots));
  for (UINTN Index = 0; Index < BmmDriverMenu.Count && Index < BMM_SLOTS; Index++)
    Private->BmmData.DriverOrderSlots[Index] = UINT32(BmmMenuEntryAt(&BmmDriverMenu, Index)->EntryNumber + 1);
}
