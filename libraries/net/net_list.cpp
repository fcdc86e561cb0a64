// List helpers of the network drivers.
#include "libraries/net/net_list.h"

#include "foundation/debug/debug_switch.h"

namespace {
BOOLEAN IsLinked(const LIST_LINK* List, const LIST_LINK* Entry) {
  for (LIST_LINK* Node = ListFirst(List); !ListIsHead(List, Node); Node = ListNext(List, Node))
    if (Node == Entry) return TRUE;
  return FALSE;
}

UINTN CountEntries(const LIST_LINK* List) {
  UINTN Count = 0;
  for (LIST_LINK* Node = ListFirst(List); !ListIsHead(List, Node); Node = ListNext(List, Node)) ++Count;
  return Count;
}
}  // namespace

LIST_LINK* NetListTakeFirst(LIST_LINK* List) {
  if (ListIsEmpty(List)) return nullptr;
  LIST_LINK* First = ListFirst(List);
  ListRemove(First);
  if (DebugCodeIsOn()) First->Next = First->Prev = nullptr;
  return First;
}

void NetListPutBefore(LIST_LINK* Existing, LIST_LINK* Entry) { ListInsertTail(Existing, Entry); }

EFI_STATUS NetListDrain(LIST_LINK* List, NET_LIST_DRAIN_CALLBACK Callback, void* Context, UINTN* Count) {
  if (!List || !Callback) return EFI_INVALID_PARAMETER;
  UINTN Previous = 0;
  UINTN Left;
  for (;;) {
    // The callback may remove (and free) the entry and others: only a pointer comparison touches it afterwards.
    for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry);) {
      const EFI_STATUS Status = Callback(Entry, Context);
      if (EFI_ERROR(Status)) return Status;
      Entry = IsLinked(List, Entry) ? ListNext(List, Entry) : ListFirst(List);
    }
    Left = CountEntries(List);
    if (Left == Previous) break;
    Previous = Left;
  }
  if (Count) *Count = Left;
  return EFI_SUCCESS;
}

BOOLEAN NetHandleInBuffer(EFI_HANDLE Handle, UINTN Count, const EFI_HANDLE* Handles) {
  if (!Handles) return FALSE;
  for (UINTN Index = 0; Index < Count; ++Index)
    if (Handles[Index] == Handle) return TRUE;
  return FALSE;
}
