// Fragments in order, trimmed where they overlap, gathered into one datagram when they add up.
#include "network/ipv4/datagrams/reassembly.h"

#include "foundation/memory/pool.h"

namespace {

#define ENTRY_FROM_LINK(Link) BASE_CR(Link, IP4_REASSEMBLY_ENTRY, Link)
#define ENTRY_FROM_AGE(Link) BASE_CR(Link, IP4_REASSEMBLY_ENTRY, AgeLink)

UINTN BucketOf(UINT32 Destination, UINT32 Source, UINT16 Id, UINT8 Protocol) {
  return UINT32(Destination + Source + UINT32(Id) * 65536u + Protocol) % IP4_REASSEMBLY_HASH;
}

IP4_FRAGMENT_INFO* InfoAt(LIST_LINK* Link) { return Ip4FragmentInfo(NET_PACKET_FROM_LINK(Link)); }

// Takes the entry out of the table; its fragments no longer count against the bound.
void Detach(IP4_REASSEMBLY_TABLE* Table, IP4_REASSEMBLY_ENTRY* Entry) {
  ListRemove(&Entry->Link);
  ListRemove(&Entry->AgeLink);
  Table->FragmentCount -= Entry->FragmentCount;
  Entry->FragmentCount = 0;
}

void DropFragment(IP4_REASSEMBLY_TABLE* Table, IP4_REASSEMBLY_ENTRY* Entry, NET_PACKET_BUFFER* Fragment) {
  ListRemove(&Fragment->Link);
  --Entry->FragmentCount;
  --Table->FragmentCount;
  NetBufRelease(Fragment);
}

IP4_REASSEMBLY_ENTRY* FindOrCreateEntry(IP4_REASSEMBLY_TABLE* Table, const IP4_HEAD* Head) {
  LIST_LINK* Bucket = &Table->Bucket[BucketOf(Head->Dst, Head->Src, Head->Id, Head->Protocol)];
  for (LIST_LINK* Link = ListFirst(Bucket); !ListIsHead(Bucket, Link); Link = ListNext(Bucket, Link)) {
    IP4_REASSEMBLY_ENTRY* Entry = ENTRY_FROM_LINK(Link);
    if (Entry->Dest == Head->Dst && Entry->Src == Head->Src && Entry->Id == Head->Id &&
        Entry->Protocol == Head->Protocol)
      return Entry;
  }
  IP4_REASSEMBLY_ENTRY* Entry = Ip4ReasmEntryCreate(Head->Dst, Head->Src, Head->Id, Head->Protocol);
  if (!Entry) return nullptr;
  ListInsertHead(Bucket, &Entry->Link);
  ListInsertTail(&Table->Oldest, &Entry->AgeLink);
  return Entry;
}

// Makes room for one more fragment by dropping the oldest entries other than Keep; FALSE when Keep alone holds
// the whole bound.
BOOLEAN MakeRoom(IP4_REASSEMBLY_TABLE* Table, const IP4_REASSEMBLY_ENTRY* Keep) {
  while (Table->FragmentCount >= IP4_MAX_FRAGMENTS_HELD) {
    LIST_LINK* Link = ListFirst(&Table->Oldest);
    if (ENTRY_FROM_AGE(Link) == Keep) Link = ListNext(&Table->Oldest, Link);
    if (ListIsHead(&Table->Oldest, Link)) return FALSE;
    IP4_REASSEMBLY_ENTRY* Victim = ENTRY_FROM_AGE(Link);
    Detach(Table, Victim);
    Ip4ReasmEntryFree(Victim);
  }
  return TRUE;
}

// Joins the fragments of a complete entry, or drops an inconsistent one. The entry is out of the table.
NET_PACKET_BUFFER* Complete(IP4_REASSEMBLY_ENTRY* Entry) {
  const IP4_FRAGMENT_INFO* Last = InfoAt(ListPrev(&Entry->Fragments, &Entry->Fragments));
  if (Last->End != Entry->TotalLen || !Entry->Head) {
    Ip4ReasmEntryFree(Entry);
    return nullptr;
  }
  NET_PACKET_BUFFER* Whole = NetBufGather(&Entry->Fragments, 0, 0, Ip4ReasmPacketFree, Entry);
  if (!Whole) {
    Ip4ReasmEntryFree(Entry);
    return nullptr;
  }
  Whole->NetworkHeader = reinterpret_cast<UINT8*>(Entry->Head);
  IP4_FRAGMENT_INFO* Info = Ip4FragmentInfo(Whole);
  *Info = *Entry->Info;
  Info->Start = 0;
  Info->Length = Info->End = Entry->TotalLen;
  return Whole;
}

}  // namespace

void Ip4ReasmTableInit(IP4_REASSEMBLY_TABLE* Table) {
  for (LIST_LINK& Bucket : Table->Bucket) ListInit(&Bucket);
  ListInit(&Table->Oldest);
  Table->FragmentCount = 0;
}

void Ip4ReasmTableClear(IP4_REASSEMBLY_TABLE* Table) {
  while (!ListIsEmpty(&Table->Oldest)) {
    IP4_REASSEMBLY_ENTRY* Entry = ENTRY_FROM_AGE(ListFirst(&Table->Oldest));
    Detach(Table, Entry);
    Ip4ReasmEntryFree(Entry);
  }
}

IP4_REASSEMBLY_ENTRY* Ip4ReasmEntryCreate(UINT32 Destination, UINT32 Source, UINT16 Id, UINT8 Protocol) {
  auto* Entry = static_cast<IP4_REASSEMBLY_ENTRY*>(PoolAllocZeroed(sizeof(IP4_REASSEMBLY_ENTRY)));
  if (!Entry) return nullptr;
  ListInit(&Entry->Link);
  Entry->Dest = Destination;
  Entry->Src = Source;
  Entry->Id = Id;
  Entry->Protocol = Protocol;
  ListInit(&Entry->Fragments);
  Entry->Life = IP4_FRAGMENT_LIFE;
  ListInit(&Entry->AgeLink);
  return Entry;
}

void Ip4ReasmEntryFree(IP4_REASSEMBLY_ENTRY* Entry) {
  NetBufReleaseList(&Entry->Fragments);
  PoolFree(Entry);
}

void Ip4ReasmPacketFree(void* Entry) { Ip4ReasmEntryFree(static_cast<IP4_REASSEMBLY_ENTRY*>(Entry)); }

void Ip4FragmentTrim(NET_PACKET_BUFFER* Packet, INTN Start, INTN End) {
  IP4_FRAGMENT_INFO* Info = Ip4FragmentInfo(Packet);
  if (Info->Start < Start) {
    const INTN Cut = Start - Info->Start;
    NetBufCut(Packet, UINT32(Cut), TRUE);
    Info->Start = Start;
    Info->Length -= Cut;
  }
  if (Info->End > End) {
    const INTN Cut = Info->End - End;
    NetBufCut(Packet, UINT32(Cut), FALSE);
    Info->End = End;
    Info->Length -= Cut;
  }
}

NET_PACKET_BUFFER* Ip4ReasmInsertFragment(IP4_REASSEMBLY_TABLE* Table, NET_PACKET_BUFFER* Packet) {
  IP4_HEAD* Head = Ip4HeadOf(Packet);
  IP4_FRAGMENT_INFO* This = Ip4FragmentInfo(Packet);
  const BOOLEAN More = (Head->Fragment & IP4_HEAD_MF_MASK) != 0;
  // An empty piece that promises more carries nothing and would only occupy memory.
  if (This->Length <= 0 && More) {
    NetBufRelease(Packet);
    return nullptr;
  }
  IP4_REASSEMBLY_ENTRY* Entry = FindOrCreateEntry(Table, Head);
  if (!Entry || !MakeRoom(Table, Entry)) {
    NetBufRelease(Packet);
    return nullptr;
  }

  LIST_LINK* List = &Entry->Fragments;
  LIST_LINK* Next = ListFirst(List);
  while (!ListIsHead(List, Next) && InfoAt(Next)->Start <= This->Start) Next = ListNext(List, Next);
  LIST_LINK* Previous = ListPrev(List, Next);
  if (!ListIsHead(List, Previous) && This->Start < InfoAt(Previous)->End) {
    if (This->End <= InfoAt(Previous)->End) {
      NetBufRelease(Packet);
      return nullptr;
    }
    Ip4FragmentTrim(Packet, InfoAt(Previous)->End, This->End);
  }
  ListInsertTail(Next, &Packet->Link);
  ++Entry->FragmentCount;
  ++Table->FragmentCount;

  while (!ListIsHead(List, Next)) {
    IP4_FRAGMENT_INFO* Following = InfoAt(Next);
    if (Following->End <= This->End) {
      LIST_LINK* After = ListNext(List, Next);
      Entry->CurLen -= Following->Length;
      DropFragment(Table, Entry, NET_PACKET_FROM_LINK(Next));
      Next = After;
      continue;
    }
    if (Following->Start < This->End) {
      if (Following->Start == This->Start) {
        DropFragment(Table, Entry, Packet);
        return nullptr;
      }
      Ip4FragmentTrim(Packet, This->Start, Following->Start);
    }
    break;
  }

  Entry->CurLen += This->Length;
  if (This->Start == 0) {
    Entry->Head = Head;
    Entry->Info = This;
  }
  if (!More && Entry->TotalLen == 0) Entry->TotalLen = This->End;
  if (Entry->TotalLen == 0 || Entry->CurLen < Entry->TotalLen) return nullptr;
  Detach(Table, Entry);
  return Complete(Entry);
}

void Ip4ReasmTableTick(IP4_REASSEMBLY_TABLE* Table) {
  for (LIST_LINK* Link = ListFirst(&Table->Oldest); !ListIsHead(&Table->Oldest, Link);) {
    LIST_LINK* After = ListNext(&Table->Oldest, Link);
    IP4_REASSEMBLY_ENTRY* Entry = ENTRY_FROM_AGE(Link);
    if (Entry->Life > 0 && --Entry->Life == 0) {
      Detach(Table, Entry);
      Ip4ReasmEntryFree(Entry);
    }
    Link = After;
  }
}
