// The shell's two lists of pool buffers: strings handed out while a line runs, freed when it has ended, and the
// command history, oldest line first.
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "shell/core/shell_core.h"

namespace {
LIST_LINK* FreeList() {
  LIST_LINK* Head = &ShellCore.FreeOnNextPrompt.Link;
  if (!Head->Next) ListInit(Head);
  return Head;
}
}  // namespace

void* ShellKeepForFree(void* Buffer) {
  if (!Buffer) return nullptr;
  auto* Node = static_cast<POOL_BUFFER_NODE*>(PoolAllocZeroed(sizeof(POOL_BUFFER_NODE)));
  // Nobody else frees what is handed out here: without a node to remember it by, it cannot be handed out.
  if (!Node) {
    PoolFree(Buffer);
    return nullptr;
  }
  Node->Buffer = Buffer;
  ListInsertTail(FreeList(), &Node->Link);
  return Buffer;
}

// The set-aside nodes still point at the list's head; Restore copies the head's links back and they fit.
void ShellFreeListSave(POOL_BUFFER_NODE* SaveArea) {
  SaveArea->Link = *FreeList();
  ListInit(FreeList());
}

void ShellFreeListRestore(POOL_BUFFER_NODE* SaveArea) {
  CmdRegFreeBufferList(FreeList());
  ShellCore.FreeOnNextPrompt.Link = SaveArea->Link;
}

void ShellHistoryAdd(const CHAR16* Line) {
  if (SHELL_SETTINGS.HistoryLength == 0 || !Line) return;
  LIST_LINK* Head = &ShellCore.History.Link;
  if (!Head->Next) ListInit(Head);
  auto* Node = static_cast<POOL_BUFFER_NODE*>(PoolAllocZeroed(sizeof(POOL_BUFFER_NODE)));
  if (!Node) return;
  Node->Buffer = PoolAllocCopy(StrByteSize(Line), Line);
  if (!Node->Buffer) {
    PoolFree(Node);
    return;
  }
  UINTN Count = 0;
  for (LIST_LINK* Link = ListFirst(Head); !ListIsHead(Head, Link); Link = ListNext(Head, Link)) ++Count;
  if (Count >= SHELL_SETTINGS.HistoryLength) {
    auto* Oldest = reinterpret_cast<POOL_BUFFER_NODE*>(ListFirst(Head));
    ListRemove(&Oldest->Link);
    PoolFree(Oldest->Buffer);
    PoolFree(Oldest);
  }
  ListInsertTail(Head, &Node->Link);
}
