// File-handle routines over EFI_FILE_PROTOCOL.
#include "foundation/services/file_handle.h"

#include "foundation/defer.h"
#include "foundation/memory/pool.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"

namespace {
// The name is built from the end towards the root.
EFI_STATUS Prepend(CHAR16*& Name, UINTN& Capacity, const CHAR16* Text) {
  return StrPrependGrow(&Name, &Capacity, Text, 0) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS BuildFullPath(EFI_FILE_PROTOCOL* File, PoolPtr<CHAR16>& Built) {
  EFI_FILE_PROTOCOL* Current = nullptr;
  EFI_STATUS Status = File->Open(File, &Current, u".", EFI_FILE_MODE_READ, 0);
  if (Status == EFI_NOT_FOUND) {
    Built.Reset(static_cast<CHAR16*>(PoolAllocCopy(sizeof(u"\\"), u"\\")));
    return Built ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) return Status;
  Defer CloseLast([&] { Current->Close(Current); });

  CHAR16* Name = nullptr;
  UINTN Capacity = 0;
  Defer KeepName([&] { Built.Reset(Name); });
  for (;;) {
    PoolPtr<EFI_FILE_INFO> Info(FileHandleQueryInfo(Current));
    if (!Info) return EFI_OUT_OF_RESOURCES;
    if (Info->FileName[0] == 0) {
      if (!Name) TRY(Prepend(Name, Capacity, u"\\"));
      break;
    }
    if (!Name) TRY(Prepend(Name, Capacity, u"\\"));
    TRY(Prepend(Name, Capacity, Info->FileName));
    TRY(Prepend(Name, Capacity, u"\\"));
    EFI_FILE_PROTOCOL* Parent = nullptr;
    TRY(Current->Open(Current, &Parent, u"..", EFI_FILE_MODE_READ, 0));
    Current->Close(Current);
    Current = Parent;
  }

  const UINTN Length = StrLength(Name);
  if (Length > 1 && Name[Length - 1] == u'\\' && FileHandleIsDir(File) == EFI_NOT_FOUND) Name[Length - 1] = 0;
  return EFI_SUCCESS;
}
}  // namespace

EFI_FILE_INFO* FileHandleQueryInfo(EFI_FILE_PROTOCOL* File) {
  if (!File) return nullptr;
  UINTN Size = 0;
  if (File->GetInfo(File, &EFI_FILE_INFO_ID, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return nullptr;
  // Room for a terminator behind the name, whatever the file system wrote.
  PoolPtr<EFI_FILE_INFO> Info(static_cast<EFI_FILE_INFO*>(PoolAllocZeroed(Size + sizeof(CHAR16))));
  if (!Info) return nullptr;
  if (EFI_ERROR(File->GetInfo(File, &EFI_FILE_INFO_ID, &Size, Info.Get()))) return nullptr;
  return Info.Release();
}

EFI_STATUS FileHandleApplyInfo(EFI_FILE_PROTOCOL* File, const EFI_FILE_INFO* Info) {
  if (!File || !Info) return EFI_INVALID_PARAMETER;
  return File->SetInfo(File, &EFI_FILE_INFO_ID, Info->Size, const_cast<EFI_FILE_INFO*>(Info));
}

EFI_STATUS FileHandleReadData(EFI_FILE_PROTOCOL* File, UINTN* Size, void* Buffer) {
  if (!File) return EFI_INVALID_PARAMETER;
  return File->Read(File, Size, Buffer);
}

EFI_STATUS FileHandleWriteData(EFI_FILE_PROTOCOL* File, UINTN* Size, const void* Buffer) {
  if (!File) return EFI_INVALID_PARAMETER;
  return File->Write(File, Size, const_cast<void*>(Buffer));
}

EFI_STATUS FileHandleCloseChecked(EFI_FILE_PROTOCOL* File) {
  if (!File) return EFI_INVALID_PARAMETER;
  return File->Close(File);
}

EFI_STATUS FileHandleDeleteChecked(EFI_FILE_PROTOCOL* File) {
  if (!File) return EFI_INVALID_PARAMETER;
  return File->Delete(File);
}

EFI_STATUS FileHandleSeek(EFI_FILE_PROTOCOL* File, UINT64 Position) {
  if (!File) return EFI_INVALID_PARAMETER;
  return File->SetPosition(File, Position);
}

EFI_STATUS FileHandleTell(EFI_FILE_PROTOCOL* File, UINT64* Position) {
  if (!File || !Position) return EFI_INVALID_PARAMETER;
  return File->GetPosition(File, Position);
}

EFI_STATUS FileHandleFlushChecked(EFI_FILE_PROTOCOL* File) {
  if (!File) return EFI_INVALID_PARAMETER;
  return File->Flush(File);
}

EFI_STATUS FileHandleQuerySize(EFI_FILE_PROTOCOL* File, UINT64* Size) {
  if (!File || !Size) return EFI_INVALID_PARAMETER;
  PoolPtr<EFI_FILE_INFO> Info(FileHandleQueryInfo(File));
  if (!Info) return EFI_DEVICE_ERROR;
  *Size = Info->FileSize;
  return EFI_SUCCESS;
}

EFI_STATUS FileHandleApplySize(EFI_FILE_PROTOCOL* File, UINT64 Size) {
  if (!File) return EFI_INVALID_PARAMETER;
  PoolPtr<EFI_FILE_INFO> Info(FileHandleQueryInfo(File));
  if (!Info) return EFI_DEVICE_ERROR;
  Info->FileSize = Size;
  return FileHandleApplyInfo(File, Info.Get());
}

EFI_STATUS FileHandleIsDir(EFI_FILE_PROTOCOL* File) {
  if (!File) return EFI_INVALID_PARAMETER;
  PoolPtr<EFI_FILE_INFO> Info(FileHandleQueryInfo(File));
  if (!Info) return EFI_INVALID_PARAMETER;
  return Info->Attribute & EFI_FILE_DIRECTORY ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS FileHandleDirFirst(EFI_FILE_PROTOCOL* Dir, EFI_FILE_INFO** Buffer) {
  if (!Dir || !Buffer) return EFI_INVALID_PARAMETER;
  *Buffer = nullptr;
  TRY(FileHandleIsDir(Dir));
  PoolPtr<EFI_FILE_INFO> Entry(static_cast<EFI_FILE_INFO*>(PoolAllocZeroed(FILE_HANDLE_DIR_ENTRY_SIZE)));
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  TRY(Dir->SetPosition(Dir, 0));
  UINTN Size = FILE_HANDLE_DIR_ENTRY_SIZE;
  TRY(Dir->Read(Dir, &Size, Entry.Get()));
  if (Size == 0) return EFI_NOT_FOUND;
  *Buffer = Entry.Release();
  return EFI_SUCCESS;
}

EFI_STATUS FileHandleDirNext(EFI_FILE_PROTOCOL* Dir, EFI_FILE_INFO* Buffer, BOOLEAN* NoFile) {
  if (!Dir || !Buffer || !NoFile) return EFI_INVALID_PARAMETER;
  UINTN Size = FILE_HANDLE_DIR_ENTRY_SIZE;
  TRY(Dir->Read(Dir, &Size, Buffer));
  if (Size == 0) {
    PoolFree(Buffer);
    *NoFile = TRUE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FileHandleFullPath(EFI_FILE_PROTOCOL* File, CHAR16** FullName) {
  if (!File || !FullName) return EFI_INVALID_PARAMETER;
  *FullName = nullptr;
  PoolPtr<CHAR16> Built;
  TRY(BuildFullPath(File, Built));
  *FullName = Built.Release();
  return EFI_SUCCESS;
}
