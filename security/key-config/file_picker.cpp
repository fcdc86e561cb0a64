// The certificate picker's "File Explorer" pages: the volumes, then the directories and files of the volume or
// directory chosen; choosing a file opens it for the enrol form of the picker's target.
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/file_handle.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "key_config.h"
#include "libraries/file-explorer/file_explorer.h"
#include "libraries/hii-forms/ifr_builder.h"
#include "tolv/secure_boot.h"
#include "uefi/storage/block_io.h"

CERT_PICK_MENU CertPickVolumeMenu = {0x754D6253, {&CertPickVolumeMenu.Head, &CertPickVolumeMenu.Head}, 0};
CERT_PICK_MENU CertPickDirectoryMenu = {0x754D6253, {&CertPickDirectoryMenu.Head, &CertPickDirectoryMenu.Head}, 0};

namespace {
constexpr UINT64 ENTRY_SIGNATURE = 0x724D6253;  // "SbMr"
constexpr UINTN VOLUME_TEXT_BYTES = 480;
constexpr UINT16 PICKER_LABEL = 0x000F;

// The directory that the rows of the current listing were read from: the listing owns it and closes it once.
EFI_FILE_PROTOCOL* ListingDirectory;

struct TARGET_FORMS {
  EFI_FORM_ID Picker;
  EFI_FORM_ID Enrol;
};
constexpr TARGET_FORMS TARGETS[] = {
    {0, 0},
    {FORM_ID_PK_FILES, FORM_ID_SAVE_PK},
    {FORM_ID_KEK_FILES, FORM_ID_ENROLL_KEK},
    {FORM_ID_DB_FILES, FORM_ID_ENROLL_DB},
    {FORM_ID_DBX_FILES, FORM_ID_ENROLL_DBX},
    {FORM_ID_DBT_FILES, FORM_ID_ENROLL_DBT},
};

CERT_PICK_MENU_ENTRY* EntryOf(LIST_LINK* Link) {
  return reinterpret_cast<CERT_PICK_MENU_ENTRY*>(reinterpret_cast<UINT8*>(Link) - offsetof(CERT_PICK_MENU_ENTRY, Link));
}

CERT_PICK_MENU_ENTRY* EntryAt(CERT_PICK_MENU* Menu, UINTN Index) {
  LIST_LINK* Link = Menu->Head.Next;
  for (UINTN Step = 0; Step < Index && Link != &Menu->Head; Step++) Link = Link->Next;
  return Link == &Menu->Head ? nullptr : EntryOf(Link);
}

void Append(CERT_PICK_MENU* Menu, CERT_PICK_MENU_ENTRY* Entry) {
  ListInsertTail(&Menu->Head, &Entry->Link);
  Menu->MenuNumber++;
}

void Unlink(CERT_PICK_MENU* Menu, CERT_PICK_MENU_ENTRY* Entry) {
  ListRemove(&Entry->Link);
  Menu->MenuNumber--;
}

BOOLEAN IsRemovable(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  if (EFI_ERROR(
          LibBootServices->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&BlockIo)))) {
    return FALSE;
  }
  return BlockIo->Media->RemovableMedia;
}

// A read of block 0 of every removable medium, so that a changed medium is noticed before it is listed.
EFI_STATUS TouchRemovableMedia() {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(
          LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  Defer Free([&] { PoolFree(Handles); });
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &EFI_BLOCK_IO_PROTOCOL_GUID,
                                                  reinterpret_cast<void**>(&BlockIo))) ||
        !BlockIo->Media->RemovableMedia) {
      continue;
    }
    void* Block = PoolAlloc(BlockIo->Media->BlockSize ? BlockIo->Media->BlockSize : 512);
    if (!Block) return EFI_OUT_OF_RESOURCES;
    BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, BlockIo->Media->BlockSize, Block);
    PoolFree(Block);
  }
  return EFI_SUCCESS;
}

// "label, [path]" of a volume.
CHAR16* VolumeText(const EFI_FILE_SYSTEM_VOLUME_LABEL* Label, const CHAR16* PathText) {
  auto* Text = static_cast<CHAR16*>(PoolAllocZeroed(VOLUME_TEXT_BYTES));
  if (!Text) return nullptr;
  const CHAR16* Name =
      !Label ? u"NO FILE SYSTEM INFO" : (Label->VolumeLabel[0] ? Label->VolumeLabel : u"NO VOLUME LABEL");
  FormatSPrint(Text, VOLUME_TEXT_BYTES, u"%s, [%s]", Name, PathText ? PathText : u"");
  return Text;
}

CHAR16* DirectoryText(const CHAR16* Name) {
  const UINTN Bytes = (StrLength(Name) + 3) * sizeof(CHAR16);
  auto* Text = static_cast<CHAR16*>(PoolAllocZeroed(Bytes));
  if (Text) FormatSPrint(Text, Bytes, u"<%s>", Name);
  return Text;
}
}  // namespace

CERT_PICK_MENU_ENTRY* CertPickCreateMenuEntry() {
  auto* Entry = static_cast<CERT_PICK_MENU_ENTRY*>(PoolAllocZeroed(sizeof(CERT_PICK_MENU_ENTRY)));
  if (!Entry) return nullptr;
  Entry->Context = static_cast<CERT_PICK_FILE_CONTEXT*>(PoolAllocZeroed(sizeof(CERT_PICK_FILE_CONTEXT)));
  if (!Entry->Context) {
    PoolFree(Entry);
    return nullptr;
  }
  Entry->Signature = ENTRY_SIGNATURE;
  return Entry;
}

// A volume row owns its open root; a listed row only refers to the listing's directory.
void CertPickDestroyMenuEntry(CERT_PICK_MENU_ENTRY* Entry) {
  CERT_PICK_FILE_CONTEXT* Context = Entry->Context;
  if (Context->IsRoot && Context->FHandle) Context->FHandle->Close(Context->FHandle);
  PoolFree(Context->DevicePath);
  PoolFree(Context->FileName);
  PoolFree(Context->Info);
  PoolFree(Context);
  PoolFree(Entry->DisplayString);
  PoolFree(Entry->HelpString);
  PoolFree(Entry);
}

void CertPickMenuFree(CERT_PICK_MENU* Menu) {
  while (Menu->Head.Next != &Menu->Head) {
    CERT_PICK_MENU_ENTRY* Entry = EntryOf(Menu->Head.Next);
    ListRemove(&Entry->Link);
    CertPickDestroyMenuEntry(Entry);
  }
  Menu->MenuNumber = 0;
  if (Menu == &CertPickDirectoryMenu && ListingDirectory) {
    ListingDirectory->Close(ListingDirectory);
    ListingDirectory = nullptr;
  }
}

void CertPickForgetMenus() {
  CertPickMenuFree(&CertPickDirectoryMenu);
  CertPickMenuFree(&CertPickVolumeMenu);
}

void CertPickSetStringTokens(EFI_HII_HANDLE HiiHandle, CERT_PICK_MENU* Menu) {
  for (LIST_LINK* Link = Menu->Head.Next; Link != &Menu->Head; Link = Link->Next) {
    CERT_PICK_MENU_ENTRY* Entry = EntryOf(Link);
    Entry->DisplayStringToken = HiiStringSetAllLangs(HiiHandle, 0, Entry->DisplayString, nullptr);
    Entry->HelpStringToken =
        Entry->HelpString ? HiiStringSetAllLangs(HiiHandle, 0, Entry->HelpString, nullptr) : Entry->DisplayStringToken;
  }
}

CHAR16* CertPickAppendFileName(const CHAR16* Directory, const CHAR16* Name) {
  const UINTN Bytes = StrByteSize(Directory) + StrByteSize(Name) + 2 * sizeof(CHAR16);
  auto* Joined = static_cast<CHAR16*>(PoolAllocZeroed(Bytes));
  auto* Path = static_cast<CHAR16*>(PoolAllocZeroed(Bytes));
  if (!Joined || !Path) {
    PoolFree(Joined);
    PoolFree(Path);
    return nullptr;
  }
  Defer Free([&] { PoolFree(Joined); });
  StrCopySafe(Joined, Bytes / sizeof(CHAR16), Directory);
  UINTN Length = StrLength(Joined);
  if (StrCompare(Directory, u"\\") != 0) Joined[Length++] = u'\\';
  for (const CHAR16* From = Name; *From; From++) Joined[Length++] = *From;
  Joined[Length] = 0;
  // Component by component: "." stays out, ".." takes back the component before it.
  UINTN Out = 0;
  for (UINTN At = 0; Joined[At];) {
    while (Joined[At] == u'\\') At++;
    const UINTN Begin = At;
    while (Joined[At] && Joined[At] != u'\\') At++;
    const UINTN Size = At - Begin;
    if (Size == 0 || (Size == 1 && Joined[Begin] == u'.')) continue;
    if (Size == 2 && Joined[Begin] == u'.' && Joined[Begin + 1] == u'.') {
      while (Out > 0 && Path[Out - 1] != u'\\') Out--;
      if (Out > 0) Out--;
      continue;
    }
    Path[Out++] = u'\\';
    for (UINTN Index = Begin; Index < At; Index++) Path[Out++] = Joined[Index];
  }
  if (Out == 0) Path[Out++] = u'\\';
  Path[Out] = 0;
  return Path;
}

EFI_STATUS CertPickOpenFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL** DevicePath, EFI_FILE_PROTOCOL** File,
                                        UINT64 OpenMode, UINT64 Attributes) {
  if (!DevicePath || !*DevicePath || !File) return EFI_INVALID_PARAMETER;
  EFI_HANDLE Device = nullptr;
  TRY(LibBootServices->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, DevicePath, &Device));
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem = nullptr;
  TRY(LibBootServices->OpenProtocol(Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                    reinterpret_cast<void**>(&FileSystem), LibImageHandle, nullptr,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  EFI_FILE_PROTOCOL* Handle = nullptr;
  TRY(FileSystem->OpenVolume(FileSystem, &Handle));
  constexpr UINT64 CREATE = 0x8000000000000000ULL;
  for (EFI_DEVICE_PATH_PROTOCOL* Node = *DevicePath; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    if (DevPathNodeType(Node) != MEDIA_DEVICE_PATH || DevPathNodeSubType(Node) != MEDIA_FILEPATH_DP) {
      Handle->Close(Handle);
      return EFI_INVALID_PARAMETER;
    }
    // The node's name, copied out: a device path is not aligned for CHAR16.
    const UINTN NodeLength = DevPathNodeLength(Node);
    const UINTN Chars =
        NodeLength > SIZE_OF_FILEPATH_DEVICE_PATH ? (NodeLength - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16) : 0;
    auto* Name = static_cast<CHAR16*>(PoolAllocZeroed((Chars + 1) * sizeof(CHAR16)));
    if (!Name) {
      Handle->Close(Handle);
      return EFI_OUT_OF_RESOURCES;
    }
    MemCopy(Name, reinterpret_cast<UINT8*>(Node) + SIZE_OF_FILEPATH_DEVICE_PATH, Chars * sizeof(CHAR16));
    EFI_FILE_PROTOCOL* Next = nullptr;
    EFI_STATUS Status = Handle->Open(Handle, &Next, Name, OpenMode & ~CREATE, 0);
    if (EFI_ERROR(Status) && (OpenMode & CREATE)) Status = Handle->Open(Handle, &Next, Name, OpenMode, Attributes);
    PoolFree(Name);
    Handle->Close(Handle);
    if (EFI_ERROR(Status)) return Status;
    Handle = Next;
  }
  *File = Handle;
  return EFI_SUCCESS;
}

CHAR16* CertPickDevicePathText(EFI_DEVICE_PATH_PROTOCOL* DevicePath) { return DevPathToText(DevicePath, FALSE, TRUE); }

EFI_STATUS CertPickListVolumes() {
  CertPickMenuFree(&CertPickVolumeMenu);
  TRY(TouchRemovableMedia());
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr, &Count,
                                                    &Handles))) {
    return EFI_SUCCESS;
  }
  Defer Free([&] { PoolFree(Handles); });
  for (UINTN Index = 0; Index < Count && CertPickVolumeMenu.MenuNumber < CERT_PICK_ROWS_MAX; Index++) {
    CERT_PICK_MENU_ENTRY* Entry = CertPickCreateMenuEntry();
    if (!Entry) return EFI_OUT_OF_RESOURCES;
    CERT_PICK_FILE_CONTEXT* Context = Entry->Context;
    Context->Handle = Handles[Index];
    Context->IsRemovable = IsRemovable(Handles[Index]);
    Context->FHandle = FileExpOpenRoot(Handles[Index]);
    if (!Context->FHandle) {
      CertPickDestroyMenuEntry(Entry);
      continue;
    }
    Context->IsRoot = 1;
    Context->IsDir = 1;
    Entry->OptionNumber = Index;
    EFI_DEVICE_PATH_PROTOCOL* VolumePath = DevPathOfHandle(Handles[Index]);
    Entry->HelpString = VolumePath ? CertPickDevicePathText(VolumePath) : nullptr;
    Context->Info = FileExpVolumeLabel(Context->FHandle);
    Context->FileName = FileExpStrDup(u"\\");
    Context->DevicePath = DevPathForFile(Handles[Index], u"\\");
    Entry->DisplayString = VolumeText(static_cast<EFI_FILE_SYSTEM_VOLUME_LABEL*>(Context->Info), Entry->HelpString);
    if (!Context->FileName || !Entry->DisplayString) {
      CertPickDestroyMenuEntry(Entry);
      return EFI_OUT_OF_RESOURCES;
    }
    Append(&CertPickVolumeMenu, Entry);
  }
  return EFI_SUCCESS;
}

EFI_STATUS CertPickListDirectory(CERT_PICK_MENU_ENTRY* Entry) {
  CERT_PICK_FILE_CONTEXT* Parent = Entry->Context;
  EFI_FILE_PROTOCOL* Directory = nullptr;
  TRY(Parent->FHandle->Open(Parent->FHandle, &Directory, Parent->FileName, EFI_FILE_MODE_READ, 0));
  EFI_FILE_INFO* Info = FileHandleQueryInfo(Directory);
  if (!Info || !(Info->Attribute & EFI_FILE_DIRECTORY)) {
    PoolFree(Info);
    Directory->Close(Directory);
    return Info ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }
  PoolFree(Info);
  // The old listing (and its directory) goes only now: Entry's own handle may be that directory.
  CertPickMenuFree(&CertPickDirectoryMenu);
  ListingDirectory = Directory;
  PoolFree(Parent->DevicePath);
  Parent->DevicePath = DevPathForFile(Parent->Handle, Parent->FileName);

  const UINTN BufferSize = SIZE_OF_EFI_FILE_INFO + 1024;
  auto* Read = static_cast<EFI_FILE_INFO*>(PoolAllocZeroed(BufferSize));
  if (!Read) return EFI_OUT_OF_RESOURCES;
  Defer Free([&] { PoolFree(Read); });
  UINTN Running = 0;
  for (const bool Directories : {true, false}) {
    Directory->SetPosition(Directory, 0);
    for (;;) {
      UINTN Size = BufferSize;
      if (EFI_ERROR(Directory->Read(Directory, &Size, Read)) || Size == 0) break;
      if (bool(Read->Attribute & EFI_FILE_DIRECTORY) != Directories) continue;
      if (Running >= CERT_PICK_ROWS_MAX) break;
      CERT_PICK_MENU_ENTRY* Row = CertPickCreateMenuEntry();
      if (!Row) return EFI_OUT_OF_RESOURCES;
      CERT_PICK_FILE_CONTEXT* Context = Row->Context;
      Context->Handle = Parent->Handle;
      Context->FileName = CertPickAppendFileName(Parent->FileName, Read->FileName);
      Context->FHandle = Directory;
      Context->DevicePath = Context->FileName ? DevPathForFile(Parent->Handle, Context->FileName) : nullptr;
      Context->IsDir = Directories ? 1 : 0;
      Row->DisplayString = Directories ? DirectoryText(Read->FileName) : FileExpStrDup(Read->FileName);
      Row->OptionNumber = Running++;
      if (!Context->FileName || !Row->DisplayString) {
        CertPickDestroyMenuEntry(Row);
        return EFI_OUT_OF_RESOURCES;
      }
      Append(&CertPickDirectoryMenu, Row);
    }
  }
  return EFI_SUCCESS;
}

void CertPickUpdatePage(EFI_HII_HANDLE HiiHandle, CERT_PICK_MENU* Menu, UINT32 Target) {
  if (Target < PICK_PK || Target > PICK_DBT) return;
  IFR_OPCODE_BUFFER* Start = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* End = IfrOpBufferCreate();
  Defer Free([&] {
    IfrOpBufferFree(Start);
    IfrOpBufferFree(End);
  });
  if (!Start || !End || !IfrOpAddLabel(Start, PICKER_LABEL) || !IfrOpAddLabel(End, IFR_OP_END_LABEL)) return;
  UINTN Position = 0;
  for (LIST_LINK* Link = Menu->Head.Next; Link != &Menu->Head; Link = Link->Next, Position++) {
    CERT_PICK_MENU_ENTRY* Entry = EntryOf(Link);
    if (Entry->Context->IsDir) {
      IfrOpAddAction(Start, EFI_QUESTION_ID(0x8000 + Position), Entry->DisplayStringToken, SB_CFG_STRING_EMPTY,
                     EFI_IFR_FLAG_CALLBACK, 0);
    } else {
      IfrOpAddGoto(Start, TARGETS[Target].Enrol, Entry->DisplayStringToken, SB_CFG_STRING_EMPTY, EFI_IFR_FLAG_CALLBACK,
                   EFI_QUESTION_ID(0xC000 + Position));
    }
  }
  IfrOpUpdateForm(HiiHandle, &SB_CFG_FORMSET_GUID, TARGETS[Target].Picker, Start, End);
}

BOOLEAN CertPickUpdateFromSelection(SB_CFG_PRIVATE* Private, UINT16 QuestionId) {
  const UINTN Position = QuestionId & 0x3FFF;
  if (Private->PickerState == PICK_START) {
    CertPickForgetMenus();
    CertPickListVolumes();
    CertPickSetStringTokens(Private->HiiHandle, &CertPickVolumeMenu);
    CertPickUpdatePage(Private->HiiHandle, &CertPickVolumeMenu, Private->PickerTarget);
    Private->PickerState = PICK_VOLUMES_SHOWN;
    return FALSE;
  }
  CERT_PICK_MENU* Menu = Private->PickerState == PICK_VOLUMES_SHOWN ? &CertPickVolumeMenu : &CertPickDirectoryMenu;
  if (Position >= Menu->MenuNumber) return FALSE;
  CERT_PICK_MENU_ENTRY* Entry = EntryAt(Menu, Position);
  if (!Entry) return FALSE;
  if (Entry->Context->IsDir) {
    Private->PickerState = PICK_DIRECTORY_SHOWN;
    Unlink(Menu, Entry);
    const EFI_STATUS Status = CertPickListDirectory(Entry);
    CertPickDestroyMenuEntry(Entry);
    if (EFI_ERROR(Status)) {
      CertPickMenuFree(&CertPickDirectoryMenu);
      return TRUE;
    }
    CertPickSetStringTokens(Private->HiiHandle, &CertPickDirectoryMenu);
    CertPickUpdatePage(Private->HiiHandle, &CertPickDirectoryMenu, Private->PickerTarget);
    return FALSE;
  }
  if (Private->PickerTarget < PICK_PK || Private->PickerTarget > PICK_DBT) return FALSE;

  // A new pick replaces the old one whole; a file that does not open leaves nothing chosen.
  CERT_PICK_FILE_CONTEXT* Chosen = Private->ChosenFile;
  SbCfgCloseFile(Chosen->FHandle);
  Chosen->FHandle = nullptr;
  PoolFree(Chosen->FileName);
  Chosen->FileName = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Path = Entry->Context->DevicePath;
  EFI_FILE_PROTOCOL* File = nullptr;
  if (!Path || EFI_ERROR(CertPickOpenFileByDevicePath(&Path, &File, EFI_FILE_MODE_READ, 0))) return FALSE;
  Chosen->FileName = FileExpStrDup(Entry->Context->FileName);
  if (!Chosen->FileName) {
    File->Close(File);
    return FALSE;
  }
  Chosen->FHandle = File;

  IFR_OPCODE_BUFFER* Start = IfrOpBufferCreate();
  Defer Free([&] { IfrOpBufferFree(Start); });
  const UINT16 Label = TARGETS[Private->PickerTarget].Enrol;
  if (Start && IfrOpAddLabel(Start, Label) && IfrOpAddSubtitle(Start, Entry->DisplayStringToken, 0, 0, 0)) {
    IFR_OPCODE_BUFFER* End = IfrOpBufferCreate();
    if (End && IfrOpAddLabel(End, IFR_OP_END_LABEL)) {
      IfrOpUpdateForm(Private->HiiHandle, &SB_CFG_FORMSET_GUID, Label, Start, End);
    }
    IfrOpBufferFree(End);
  }
  return FALSE;
}

void CertPickClearForm(UINT16 FormId, SB_CFG_PRIVATE* Private) {
  IFR_OPCODE_BUFFER* Start = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* End = IfrOpBufferCreate();
  if (Start && End && IfrOpAddLabel(Start, FormId) && IfrOpAddLabel(End, IFR_OP_END_LABEL)) {
    IfrOpUpdateForm(Private->HiiHandle, &SB_CFG_FORMSET_GUID, FormId, Start, End);
  }
  IfrOpBufferFree(Start);
  IfrOpBufferFree(End);
}
