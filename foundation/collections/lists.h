// The circular doubly linked list that every list of the system is built from. An element embeds a LIST_LINK
// (as a rule its first field); a bare LIST_LINK is the head, and an empty head points to itself both ways.
#pragma once

#include "uefi/base.h"

struct LIST_LINK {
  LIST_LINK* Next;
  LIST_LINK* Prev;
};

LIST_LINK* ListInit(LIST_LINK* Head);
LIST_LINK* ListInsertHead(LIST_LINK* Head, LIST_LINK* Entry);
// Given an element instead of a head, inserts Entry right before that element.
LIST_LINK* ListInsertTail(LIST_LINK* Head, LIST_LINK* Entry);
LIST_LINK* ListFirst(const LIST_LINK* Head);
// Head is not used; the routine also serves as a step function.
LIST_LINK* ListNext(const LIST_LINK* Head, const LIST_LINK* Node);
LIST_LINK* ListPrev(const LIST_LINK* Head, const LIST_LINK* Node);
BOOLEAN ListIsEmpty(const LIST_LINK* Head);
// The end test of every walk.
BOOLEAN ListIsHead(const LIST_LINK* Head, const LIST_LINK* Node);
BOOLEAN ListIsLast(const LIST_LINK* Head, const LIST_LINK* Node);
// Unlinks Entry and returns its old Next; Entry's own links stay as they were.
LIST_LINK* ListRemove(LIST_LINK* Entry);
// Exchanges the places of two elements of one list; returns Second.
LIST_LINK* ListSwap(LIST_LINK* First, LIST_LINK* Second);

// Walks a list from its first element; the body may remove the current one.
#define LIST_FOR_EACH_SAFE(Link, Head)                                            \
  for (LIST_LINK* Link = (Head)->Next, *Link##Next_ = Link->Next; Link != (Head); \
       Link = Link##Next_, Link##Next_ = Link->Next)
