// The registry's remembered paths of open shell files, the end-of-file test, and the freeing of its lists.
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/registry/command_registry.h"

namespace {

FILE_HANDLE_PATH_ENTRY* FindEntry(SHELL_FILE_HANDLE Handle) {
  LIST_LINK* Head = &CmdRegFileHandleList;
  if (!Head->Next) return nullptr;
  for (LIST_LINK* Link = ListFirst(Head); !ListIsHead(Head, Link); Link = ListNext(Head, Link)) {
    auto* Entry = reinterpret_cast<FILE_HANDLE_PATH_ENTRY*>(Link);
    if (Entry->Record->Handle == Handle) return Entry;
  }
  return nullptr;
}

void FreeEntry(FILE_HANDLE_PATH_ENTRY* Entry) {
  PoolFree(Entry->Record->Path);
  PoolFree(Entry->Record);
  PoolFree(Entry);
}

}  // namespace

SHELL_FILE_HANDLE CmdRegFileHandleFromEfi(EFI_FILE_PROTOCOL* File) { return File; }

SHELL_FILE_HANDLE CmdRegRememberFileHandle(SHELL_FILE_HANDLE Handle, const CHAR16* Path) {
  if (!Path) return Handle;
  PoolPtr<FILE_HANDLE_PATH> Record(static_cast<FILE_HANDLE_PATH*>(PoolAllocZeroed(sizeof(FILE_HANDLE_PATH))));
  PoolPtr<FILE_HANDLE_PATH_ENTRY> Entry(
      static_cast<FILE_HANDLE_PATH_ENTRY*>(PoolAllocZeroed(sizeof(FILE_HANDLE_PATH_ENTRY))));
  PoolPtr<CHAR16> Copy(static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Path), Path)));
  if (!Record || !Entry || !Copy) return nullptr;
  Record->Handle = Handle;
  Record->Path = Copy.Release();
  Entry->Record = Record.Release();
  if (!CmdRegFileHandleList.Next) return nullptr;
  ListInsertHead(&CmdRegFileHandleList, &Entry.Release()->Link);
  return Handle;
}

const CHAR16* CmdRegGetFileHandlePath(SHELL_FILE_HANDLE Handle) {
  FILE_HANDLE_PATH_ENTRY* Entry = FindEntry(Handle);
  return Entry ? Entry->Record->Path : nullptr;
}

BOOLEAN CmdRegForgetFileHandle(SHELL_FILE_HANDLE Handle) {
  FILE_HANDLE_PATH_ENTRY* Entry = FindEntry(Handle);
  if (!Entry) return FALSE;
  ListRemove(&Entry->Link);
  FreeEntry(Entry);
  return TRUE;
}

// A position at or beyond the size is the end. Without information the answer is FALSE: line loops also stop
// when a read delivers no bytes.
BOOLEAN CmdRegIsEndOfFile(SHELL_FILE_HANDLE Handle) {
  if (!ShellLibShellProtocol || !Handle) return FALSE;
  UINT64 Position = 0;
  if (EFI_ERROR(ShellLibShellProtocol->GetFilePosition(Handle, &Position))) return FALSE;
  PoolPtr<EFI_FILE_INFO> Info(ShellLibShellProtocol->GetFileInfo(Handle));
  ShellLibShellProtocol->SetFilePosition(Handle, Position);
  return Info && Position >= Info->FileSize;
}

void CmdRegFreeFileHandleList(LIST_LINK* Head) {
  if (!Head || !Head->Next) return;
  while (!ListIsEmpty(Head)) {
    auto* Entry = reinterpret_cast<FILE_HANDLE_PATH_ENTRY*>(ListFirst(Head));
    ListRemove(&Entry->Link);
    FreeEntry(Entry);
  }
}

void CmdRegFreeBufferList(LIST_LINK* Head) {
  if (!Head) return;
  while (!ListIsEmpty(Head)) {
    auto* Node = reinterpret_cast<POOL_BUFFER_NODE*>(ListFirst(Head));
    ListRemove(&Node->Link);
    PoolFree(Node->Buffer);
    PoolFree(Node);
  }
}

void CmdRegFreeMapEntry(SHELL_MAP_ENTRY* Entry) {
  if (!Entry) return;
  PoolFree(Entry->DevicePath);
  PoolFree(Entry->MapName);
  PoolFree(Entry->CurrentDirectory);
  PoolFree(Entry);
}
