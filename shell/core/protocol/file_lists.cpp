// The shell protocol's file lists: a pattern with wildcards expanded level by level from a volume's root, one
// directory listed, a pattern relative to the current directory opened, and lists freed and made unique.
#include "foundation/memory/memory.h"
#include "foundation/services/file_handle.h"
#include "shell/core/protocol/protocol_internal.h"

EFI_SHELL_FILE_INFO* ShellCreateFileInfoEntry(const CHAR16* BasePath, EFI_STATUS Status, const CHAR16* FileName,
                                              SHELL_FILE_HANDLE Handle, const EFI_FILE_INFO* Info);
EFI_SHELL_FILE_INFO* ShellDuplicateFileInfoEntry(EFI_SHELL_FILE_INFO* Entry, BOOLEAN KeepHandle);
void ShellFreeFileInfoEntry(EFI_SHELL_FILE_INFO* Entry);
EFI_STATUS ShellMatchFilesInDir(const CHAR16* Pattern, EFI_UNICODE_COLLATION_PROTOCOL* Collation,
                                SHELL_FILE_HANDLE Directory, EFI_SHELL_FILE_INFO** FileList,
                                const EFI_SHELL_FILE_INFO* Parent, const CHAR16* MapPrefix);

namespace {

LIST_LINK* LinkOf(EFI_SHELL_FILE_INFO* Entry) { return reinterpret_cast<LIST_LINK*>(&Entry->Link); }
EFI_SHELL_FILE_INFO* EntryOf(LIST_LINK* Link) { return reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link); }

#define FOR_EACH_ENTRY(Entry, Head)                                                                  \
  for (EFI_SHELL_FILE_INFO* Entry = EntryOf(ListFirst(LinkOf(Head))); LinkOf(Entry) != LinkOf(Head); \
       Entry = EntryOf(ListNext(LinkOf(Head), LinkOf(Entry))))

// Appends Entry to *FileList, whose head is made first when there is none. Takes Entry in every case.
EFI_STATUS Append(EFI_SHELL_FILE_INFO** FileList, EFI_SHELL_FILE_INFO* Entry) {
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  if (!*FileList) {
    *FileList = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
    if (!*FileList) {
      ShellFreeFileInfoEntry(Entry);
      return EFI_OUT_OF_RESOURCES;
    }
    ListInit(LinkOf(*FileList));
  }
  ListInsertTail(LinkOf(*FileList), LinkOf(Entry));
  return EFI_SUCCESS;
}

BOOLEAN IsDotName(const CHAR16* Name) { return StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0; }

BOOLEAN IsDirectory(const EFI_SHELL_FILE_INFO* Entry) {
  return Entry->Info && (Entry->Info->Attribute & EFI_FILE_DIRECTORY);
}

// Below the level just matched: an inner directory is opened, searched and closed again. A plain file or an
// empty directory there has nothing to give, and the search goes on.
EFI_STATUS Descend(EFI_SHELL_FILE_INFO* Entry, const CHAR16* RestPattern, EFI_UNICODE_COLLATION_PROTOCOL* Collation,
                   EFI_SHELL_FILE_INFO** FileList, const CHAR16* MapPrefix) {
  if (IsDotName(Entry->FileName) || !IsDirectory(Entry)) return EFI_SUCCESS;
  Entry->Status = ShellProtoOpenFileByName(Entry->FullName, &Entry->Handle, EFI_FILE_MODE_READ);
  if (EFI_ERROR(Entry->Status)) return Entry->Status;
  EFI_STATUS Status = ShellMatchFilesInDir(RestPattern, Collation, Entry->Handle, FileList, Entry, MapPrefix);
  ShellProtoCloseFile(Entry->Handle);
  Entry->Handle = nullptr;
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

}  // namespace

EFI_SHELL_FILE_INFO* ShellCreateFileInfoEntry(const CHAR16* BasePath, EFI_STATUS Status, const CHAR16* FileName,
                                              SHELL_FILE_HANDLE Handle, const EFI_FILE_INFO* Info) {
  PoolPtr<EFI_SHELL_FILE_INFO> Entry(static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO))));
  if (!Entry) return nullptr;
  PoolPtr<EFI_FILE_INFO> InfoCopy;
  if (Info && Info->Size) {
    InfoCopy.Reset(static_cast<EFI_FILE_INFO*>(PoolAllocCopy(Info->Size, Info)));
    if (!InfoCopy) return nullptr;
  }
  PoolPtr<CHAR16> Name;
  if (FileName) {
    Name.Reset(ShellProtoStrCopy(FileName));
    if (!Name) return nullptr;
  }
  PoolPtr<CHAR16> FullName(ShellProtoStrJoin({BasePath, FileName}));
  if (!FullName) return nullptr;
  StrPathClean(FullName.Get());
  Entry->Status = Status;
  Entry->Handle = Handle;
  Entry->Info = InfoCopy.Release();
  Entry->FileName = Name.Release();
  Entry->FullName = FullName.Release();
  return Entry.Release();
}

EFI_SHELL_FILE_INFO* ShellDuplicateFileInfoEntry(EFI_SHELL_FILE_INFO* Entry, BOOLEAN KeepHandle) {
  PoolPtr<EFI_SHELL_FILE_INFO> Copy(static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO))));
  PoolPtr<CHAR16> FullName(ShellProtoStrCopy(Entry->FullName));
  PoolPtr<CHAR16> FileName(ShellProtoStrCopy(Entry->FileName));
  PoolPtr<EFI_FILE_INFO> Info(Entry->Info ? static_cast<EFI_FILE_INFO*>(PoolAllocCopy(Entry->Info->Size, Entry->Info))
                                          : nullptr);
  if (!Copy || !FullName || !FileName || !Info) return nullptr;
  Copy->Status = Entry->Status;
  Copy->Handle = Entry->Handle;
  Copy->FullName = FullName.Release();
  Copy->FileName = FileName.Release();
  Copy->Info = Info.Release();
  if (!KeepHandle) Entry->Handle = nullptr;
  return Copy.Release();
}

void ShellFreeFileInfoEntry(EFI_SHELL_FILE_INFO* Entry) {
  PoolFree(Entry->Info);
  PoolFree(const_cast<CHAR16*>(Entry->FileName));
  PoolFree(const_cast<CHAR16*>(Entry->FullName));
  if (Entry->Handle) ShellProtoCloseFile(Entry->Handle);
  PoolFree(Entry);
}

EFI_STATUS EFIAPI ShellProtoFindFilesInDir(SHELL_FILE_HANDLE DirHandle, EFI_SHELL_FILE_INFO** FileList) {
  if (!DirHandle || !FileList) return EFI_INVALID_PARAMETER;
  *FileList = nullptr;
  CHAR16* Raw = nullptr;
  TRY(FileHandleFullPath(DirHandle, &Raw));
  PoolPtr<CHAR16> Base(Raw);
  if (const CHAR16* Names = CmdRegGetFileHandlePath(DirHandle)) {
    PoolPtr<CHAR16> First(ShellProtoStrCopy(Names));
    if (!First) return EFI_OUT_OF_RESOURCES;
    for (CHAR16* Char = First.Get(); *Char; ++Char) {
      if (*Char == u';') *Char = 0;
    }
    Base.Reset(ShellProtoStrJoin({First.Get(), Raw}));
    if (!Base) return EFI_OUT_OF_RESOURCES;
  }

  EFI_FILE_INFO* Buffer = nullptr;
  EFI_STATUS Status = FileHandleDirFirst(DirHandle, &Buffer);
  EFI_SHELL_FILE_INFO* List = nullptr;
  for (BOOLEAN NoFile = FALSE; !EFI_ERROR(Status) && !NoFile; Status = FileHandleDirNext(DirHandle, Buffer, &NoFile)) {
    Status = Append(&List, ShellCreateFileInfoEntry(Base.Get(), EFI_SUCCESS, Buffer->FileName, nullptr, Buffer));
    if (EFI_ERROR(Status)) break;
  }
  if (EFI_ERROR(Status)) {
    PoolFree(Buffer);
    if (List) ShellProtoFreeFileList(&List);
    return Status;
  }
  *FileList = List;
  return EFI_SUCCESS;
}

EFI_STATUS ShellMatchFilesInDir(const CHAR16* Pattern, EFI_UNICODE_COLLATION_PROTOCOL* Collation,
                                SHELL_FILE_HANDLE Directory, EFI_SHELL_FILE_INFO** FileList,
                                const EFI_SHELL_FILE_INFO* Parent, const CHAR16* MapPrefix) {
  if (!Pattern || !Collation || !FileList) return EFI_INVALID_PARAMETER;
  if (*Pattern == u'\\') ++Pattern;
  const CHAR16* LevelEnd = Pattern;
  while (*LevelEnd && *LevelEnd != u'\\') ++LevelEnd;

  if (LevelEnd == Pattern && !*LevelEnd) {
    EFI_SHELL_FILE_INFO* Itself;
    if (Parent) {
      Itself = ShellDuplicateFileInfoEntry(const_cast<EFI_SHELL_FILE_INFO*>(Parent), TRUE);
    } else {
      PoolPtr<EFI_FILE_INFO> RootInfo(FileHandleQueryInfo(Directory));
      Itself = ShellCreateFileInfoEntry(MapPrefix, EFI_SUCCESS, u"\\", nullptr, RootInfo.Get());
    }
    if (Itself) Itself->Handle = nullptr;
    return Append(FileList, Itself);
  }

  PoolPtr<CHAR16> Level(static_cast<CHAR16*>(PoolAllocZeroed((UINTN(LevelEnd - Pattern) + 1) * sizeof(CHAR16))));
  if (!Level) return EFI_OUT_OF_RESOURCES;
  MemCopy(Level.Get(), Pattern, UINTN(LevelEnd - Pattern) * sizeof(CHAR16));
  const BOOLEAN Deeper = *LevelEnd == u'\\';

  EFI_SHELL_FILE_INFO* Listing = nullptr;
  TRY(ShellProtoFindFilesInDir(Directory, &Listing));
  EFI_STATUS Status = EFI_SUCCESS;
  FOR_EACH_ENTRY(Entry, Listing) {
    if (!Collation->MetaiMatch(Collation, const_cast<CHAR16*>(Entry->FileName), Level.Get())) continue;
    if (!ShellProtoFindColon(Entry->FullName)) {
      CHAR16* Rebuilt = ShellProtoStrJoin({MapPrefix, Entry->FullName + 1});
      if (!Rebuilt) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      PoolFree(const_cast<CHAR16*>(Entry->FullName));
      Entry->FullName = Rebuilt;
    }
    Status = Deeper ? Descend(Entry, LevelEnd, Collation, FileList, MapPrefix)
                    : Append(FileList, ShellDuplicateFileInfoEntry(Entry, FALSE));
    if (EFI_ERROR(Status)) break;
  }
  const EFI_STATUS Freed = ShellProtoFreeFileList(&Listing);
  return EFI_ERROR(Status) ? Status : Freed;
}

EFI_STATUS EFIAPI ShellProtoFindFiles(const CHAR16* FilePattern, EFI_SHELL_FILE_INFO** FileList) {
  if (!FilePattern || !FileList || !ShellProtoFindColon(FilePattern)) return EFI_INVALID_PARAMETER;
  PoolPtr<CHAR16> Pattern(ShellProtoStrCopy(FilePattern));
  if (!Pattern) return EFI_OUT_OF_RESOURCES;
  StrPathClean(Pattern.Get());
  const CHAR16* Colon = ShellProtoFindColon(Pattern.Get());
  // The map name and '\': the start of every full name that the volume's listing does not name itself.
  PoolPtr<CHAR16> MapPrefix(ShellProtoStrCopy(Pattern.Get()));
  if (!MapPrefix) return EFI_OUT_OF_RESOURCES;
  MapPrefix[UINTN(Colon - Pattern.Get()) + 1] = 0;
  MapPrefix.Reset(ShellProtoStrJoin({MapPrefix.Get(), u"\\"}));
  if (!MapPrefix) return EFI_OUT_OF_RESOURCES;

  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(ShellProtoGetDevicePathFromFilePath(Pattern.Get()));
  if (!Path) return EFI_INVALID_PARAMETER;
  SHELL_FILE_HANDLE Root;
  TRY(ShellProtoOpenRoot(Path.Get(), &Root));
  const EFI_STATUS Status = ShellMatchFilesInDir(Colon + 1, CmdRegCollation, Root, FileList, nullptr, MapPrefix.Get());
  ShellProtoCloseFile(Root);
  return Status;
}

EFI_STATUS EFIAPI ShellProtoOpenFileList(CHAR16* Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO** FileList) {
  if (!Path || !FileList || !*FileList) return EFI_INVALID_PARAMETER;
  PoolPtr<CHAR16> Cleaned(ShellProtoStrCopy(Path));
  if (!Cleaned) return EFI_OUT_OF_RESOURCES;
  StrPathClean(Cleaned.Get());
  const CHAR16* Name = Cleaned.Get();
  if (Name[0] == u'.' && Name[1] == u'\\') Name += 2;
  PoolPtr<CHAR16> Full;
  if (ShellProtoFindColon(Name)) {
    Full.Reset(ShellProtoStrCopy(Name));
    if (!Full) return EFI_OUT_OF_RESOURCES;
  } else {
    if (!ShellProtoGetCurDir(nullptr)) return EFI_NOT_FOUND;
    Full.Reset(ShellProtoAbsolutePath(Name));
    if (!Full) return EFI_OUT_OF_RESOURCES;
  }
  StrPathClean(Full.Get());
  TRY(ShellProtoFindFiles(Full.Get(), FileList));

  BOOLEAN Opened = FALSE;
  FOR_EACH_ENTRY(Entry, *FileList) {
    if (Entry->Status != EFI_SUCCESS || Entry->Handle) continue;
    Entry->Status = ShellProtoOpenFileByName(Entry->FullName, &Entry->Handle, OpenMode);
    Opened = TRUE;
  }
  return Opened ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ShellProtoFreeFileList(EFI_SHELL_FILE_INFO** FileList) {
  if (!FileList || !*FileList) return EFI_INVALID_PARAMETER;
  LIST_LINK* Head = LinkOf(*FileList);
  while (!ListIsEmpty(Head)) {
    EFI_SHELL_FILE_INFO* Entry = EntryOf(ListFirst(Head));
    ListRemove(LinkOf(Entry));
    ShellFreeFileInfoEntry(Entry);
  }
  PoolFree(*FileList);
  *FileList = nullptr;
  return EFI_SUCCESS;
}

namespace {
struct LISTED {
  EFI_SHELL_FILE_INFO* Entry;
  UINTN Position;  // in the list, so that the first of equal names is the one kept
};

INTN CompareListed(const LISTED& First, const LISTED& Second) {
  const INTN Order = CmdRegCollation->StriColl(CmdRegCollation, const_cast<CHAR16*>(First.Entry->FullName),
                                               const_cast<CHAR16*>(Second.Entry->FullName));
  if (Order != 0) return Order;
  return First.Position < Second.Position ? -1 : First.Position > Second.Position ? 1 : 0;
}

// Merges runs of Width from From into To, for Count entries: a bounded number of compares for any order.
void SortListed(LISTED* Entries, LISTED* Spare, UINTN Count) {
  for (UINTN Width = 1; Width < Count; Width *= 2) {
    for (UINTN Start = 0; Start < Count; Start += 2 * Width) {
      const UINTN Middle = Start + Width < Count ? Start + Width : Count;
      const UINTN End = Start + 2 * Width < Count ? Start + 2 * Width : Count;
      UINTN Left = Start, Right = Middle, Out = Start;
      while (Left < Middle && Right < End)
        Spare[Out++] = CompareListed(Entries[Left], Entries[Right]) <= 0 ? Entries[Left++] : Entries[Right++];
      while (Left < Middle) Spare[Out++] = Entries[Left++];
      while (Right < End) Spare[Out++] = Entries[Right++];
    }
    MemCopy(Entries, Spare, Count * sizeof(LISTED));
  }
}
}  // namespace

// Sorted by name, equal names stand together and all but the first in the list go: n log n compares, where
// comparing each entry with every later one grows with the square of a large directory's size.
EFI_STATUS EFIAPI ShellProtoRemoveDupInFileList(EFI_SHELL_FILE_INFO** FileList) {
  if (!FileList || !*FileList) return EFI_INVALID_PARAMETER;
  UINTN Count = 0;
  FOR_EACH_ENTRY(Entry, *FileList)++ Count;
  if (Count < 2) return EFI_SUCCESS;
  PoolPtr<LISTED> Entries(static_cast<LISTED*>(PoolAlloc(Count * sizeof(LISTED))));
  PoolPtr<LISTED> Spare(static_cast<LISTED*>(PoolAlloc(Count * sizeof(LISTED))));
  if (!Entries || !Spare) return EFI_OUT_OF_RESOURCES;
  UINTN Position = 0;
  FOR_EACH_ENTRY(Entry, *FileList) {
    Entries.Get()[Position] = {Entry, Position};
    ++Position;
  }
  SortListed(Entries.Get(), Spare.Get(), Count);
  for (UINTN Index = 1; Index < Count; ++Index) {
    const LISTED& Kept = Entries.Get()[Index - 1];
    LISTED& Later = Entries.Get()[Index];
    if (CmdRegCollation->StriColl(CmdRegCollation, const_cast<CHAR16*>(Kept.Entry->FullName),
                                  const_cast<CHAR16*>(Later.Entry->FullName)) != 0)
      continue;
    ListRemove(LinkOf(Later.Entry));
    ShellFreeFileInfoEntry(Later.Entry);
    Later.Entry = Kept.Entry;  // the next one compares with the kept entry
  }
  return EFI_SUCCESS;
}
