// An intrusive doubly-linked list: records embed a CORE_LINK and are found again with BASE_CR.
#pragma once

#include "uefi/base.h"

struct CORE_LINK {
  CORE_LINK* Next;
  CORE_LINK* Prev;
};

inline void ListInit(CORE_LINK* Head) { Head->Next = Head->Prev = Head; }
inline bool ListEmpty(const CORE_LINK* Head) { return Head->Next == Head; }

inline void ListInsertTail(CORE_LINK* Head, CORE_LINK* Entry) {
  Entry->Prev = Head->Prev;
  Entry->Next = Head;
  Head->Prev->Next = Entry;
  Head->Prev = Entry;
}

inline void ListInsertHead(CORE_LINK* Head, CORE_LINK* Entry) {
  Entry->Next = Head->Next;
  Entry->Prev = Head;
  Head->Next->Prev = Entry;
  Head->Next = Entry;
}

// Inserts Entry just before Before.
inline void ListInsertBefore(CORE_LINK* Before, CORE_LINK* Entry) { ListInsertTail(Before, Entry); }

inline void ListRemove(CORE_LINK* Entry) {
  Entry->Prev->Next = Entry->Next;
  Entry->Next->Prev = Entry->Prev;
  Entry->Next = Entry->Prev = Entry;
}

// Walks a list; the body may remove the current entry.
#define LIST_FOR_EACH_SAFE(Link, Head)                                            \
  for (CORE_LINK* Link = (Head)->Next, *Link##Next_ = Link->Next; Link != (Head); \
       Link = Link##Next_, Link##Next_ = Link->Next)
