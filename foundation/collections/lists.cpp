// Circular doubly linked lists.
#include "foundation/collections/lists.h"

LIST_LINK* ListInit(LIST_LINK* Head) {
  Head->Next = Head->Prev = Head;
  return Head;
}

LIST_LINK* ListInsertHead(LIST_LINK* Head, LIST_LINK* Entry) {
  Entry->Next = Head->Next;
  Entry->Prev = Head;
  Entry->Next->Prev = Entry;
  Head->Next = Entry;
  return Head;
}

LIST_LINK* ListInsertTail(LIST_LINK* Head, LIST_LINK* Entry) {
  Entry->Next = Head;
  Entry->Prev = Head->Prev;
  Entry->Prev->Next = Entry;
  Head->Prev = Entry;
  return Head;
}

LIST_LINK* ListFirst(const LIST_LINK* Head) { return Head->Next; }
LIST_LINK* ListNext(const LIST_LINK*, const LIST_LINK* Node) { return Node->Next; }
LIST_LINK* ListPrev(const LIST_LINK*, const LIST_LINK* Node) { return Node->Prev; }
BOOLEAN ListIsEmpty(const LIST_LINK* Head) { return Head->Next == Head; }
BOOLEAN ListIsHead(const LIST_LINK* Head, const LIST_LINK* Node) { return Node == Head; }
BOOLEAN ListIsLast(const LIST_LINK* Head, const LIST_LINK* Node) { return Node != Head && Head->Prev == Node; }

LIST_LINK* ListRemove(LIST_LINK* Entry) {
  Entry->Next->Prev = Entry->Prev;
  Entry->Prev->Next = Entry->Next;
  return Entry->Next;
}

LIST_LINK* ListSwap(LIST_LINK* First, LIST_LINK* Second) {
  if (First == Second) return Second;
  LIST_LINK* After = ListRemove(First);
  if (After->Prev == Second) {
    // Second stood directly before First.
    ListInsertTail(Second, First);
    return Second;
  }
  ListInsertHead(Second, First);
  if (After == Second) return Second;  // Second stood directly after First.
  ListRemove(Second);
  ListInsertTail(After, Second);
  return Second;
}
