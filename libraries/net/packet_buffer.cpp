// Packet buffers over shared vectors of blocks: creation, sharing, sub-ranges, wrapping external blocks, growing,
// cutting and copying out, and the release that hands external blocks back exactly once.
#include "libraries/net/packet_buffer.h"

#include <algorithm>

#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"

namespace {

constexpr UINTN HeaderBytes(UINT32 SegmentCount) {
  return offsetof(NET_PACKET_BUFFER, Segments) + UINTN(SegmentCount) * sizeof(NET_PACKET_SEGMENT);
}

constexpr UINTN VectorBytes(UINT32 BlockCount) {
  return offsetof(NET_PACKET_VECTOR, Blocks) + UINTN(BlockCount) * sizeof(NET_PACKET_FRAGMENT);
}

UINT32 HeadRoom(const NET_PACKET_SEGMENT& Segment) { return UINT32(Segment.Head - Segment.BlockStart); }
UINT32 TailRoom(const NET_PACKET_SEGMENT& Segment) { return UINT32(Segment.BlockEnd - Segment.Tail); }

// Frees the header and, when it is the header's own, its fresh vector: the undoing of NetBufNewHeader.
void FreeNewHeader(NET_PACKET_BUFFER* Buffer) {
  if (Buffer->Vector) PoolFree(Buffer->Vector);
  PoolFree(Buffer);
}

}  // namespace

NET_PACKET_BUFFER* NetBufNewHeader(UINT32 BlockCount, UINT32 SegmentCount) {
  auto* Buffer = static_cast<NET_PACKET_BUFFER*>(PoolAllocZeroed(HeaderBytes(SegmentCount)));
  if (!Buffer) return nullptr;
  Buffer->Signature = NET_PACKET_BUFFER_SIGNATURE;
  Buffer->RefCount = 1;
  Buffer->SegmentCount = SegmentCount;
  ListInit(&Buffer->Link);
  if (BlockCount != 0) {
    auto* Vector = static_cast<NET_PACKET_VECTOR*>(PoolAllocZeroed(VectorBytes(BlockCount)));
    if (!Vector) {
      PoolFree(Buffer);
      return nullptr;
    }
    Vector->Signature = NET_PACKET_VECTOR_SIGNATURE;
    Vector->RefCount = 1;
    Vector->BlockCount = BlockCount;
    Buffer->Vector = Vector;
  }
  return Buffer;
}

NET_PACKET_BUFFER* NetBufCreate(UINT32 Length) {
  NET_PACKET_BUFFER* Buffer = NetBufNewHeader(1, 1);
  if (!Buffer) return nullptr;
  auto* Block = static_cast<UINT8*>(PoolAlloc(std::max<UINT32>(Length, 1)));
  if (!Block) {
    FreeNewHeader(Buffer);
    return nullptr;
  }
  NetBufSetSegment(Buffer, Block, Length, 0);
  Buffer->Vector->Length = Length;
  NET_PACKET_SEGMENT& Segment = Buffer->Segments[0];
  Segment.Tail = Segment.Head;
  Segment.Size = 0;
  return Buffer;
}

void NetBufVectorRelease(NET_PACKET_VECTOR* Vector) {
  if (--Vector->RefCount > 0) return;
  if (Vector->Free) {
    if (Vector->Flags & NET_VECTOR_OWN_FIRST) PoolFree(Vector->Blocks[0].Bytes);
    Vector->Free(Vector->Argument);
  } else {
    for (UINT32 Index = 0; Index < Vector->BlockCount; ++Index) PoolFree(Vector->Blocks[Index].Bytes);
  }
  PoolFree(Vector);
}

void NetBufRelease(NET_PACKET_BUFFER* Buffer) {
  if (--Buffer->RefCount > 0) return;
  NetBufVectorRelease(Buffer->Vector);
  PoolFree(Buffer);
}

NET_PACKET_BUFFER* NetBufShare(NET_PACKET_BUFFER* Buffer) {
  NET_PACKET_BUFFER* Share = NetBufNewHeader(0, Buffer->SegmentCount);
  if (!Share) return nullptr;
  Share->NetworkHeader = Buffer->NetworkHeader;
  Share->TransportHeader = Buffer->TransportHeader;
  MemCopy(Share->ProtocolData, Buffer->ProtocolData, sizeof(Share->ProtocolData));
  Share->Vector = Buffer->Vector;
  ++Share->Vector->RefCount;
  Share->TotalSize = Buffer->TotalSize;
  MemCopy(Share->Segments, Buffer->Segments, Buffer->SegmentCount * sizeof(NET_PACKET_SEGMENT));
  return Share;
}

NET_PACKET_BUFFER* NetBufDeepCopy(NET_PACKET_BUFFER* Buffer, NET_PACKET_BUFFER* Target, UINT32 HeadSpace) {
  if (!Target) Target = NetBufCreate(Buffer->TotalSize + HeadSpace);
  if (!Target) return nullptr;
  MemCopy(Target->ProtocolData, Buffer->ProtocolData, sizeof(Target->ProtocolData));
  NetBufMakeHeadroom(Target, HeadSpace);
  UINT8* Bytes = NetBufExtend(Target, Buffer->TotalSize, FALSE);
  if (Bytes) NetBufCopyOut(Buffer, 0, Buffer->TotalSize, Bytes);
  return Target;
}

UINT8* NetBufByteAt(NET_PACKET_BUFFER* Buffer, UINT32 Offset, UINT32* Index) {
  if (Offset >= Buffer->TotalSize) return nullptr;
  UINT32 Before = 0;
  for (UINT32 Segment = 0; Segment < Buffer->SegmentCount; ++Segment) {
    const NET_PACKET_SEGMENT& Current = Buffer->Segments[Segment];
    if (Offset < Before + Current.Size) {
      if (Index) *Index = Segment;
      return Current.Head + (Offset - Before);
    }
    Before += Current.Size;
  }
  return nullptr;
}

void NetBufSetSegment(NET_PACKET_BUFFER* Buffer, UINT8* Block, UINT32 Length, UINT32 Index) {
  Buffer->Vector->Blocks[Index] = {.Length = Length, .Bytes = Block};
  NetBufSetSegmentOp(Buffer, Block, Length, Index);
}

void NetBufSetSegmentOp(NET_PACKET_BUFFER* Buffer, UINT8* Block, UINT32 Length, UINT32 Index) {
  Buffer->Segments[Index] = {
      .BlockStart = Block, .BlockEnd = Block + Length, .Head = Block, .Tail = Block + Length, .Size = Length};
}

void NetBufSubRangeFree(void* ParentVector) { NetBufVectorRelease(static_cast<NET_PACKET_VECTOR*>(ParentVector)); }

NET_PACKET_BUFFER* NetBufSubRange(NET_PACKET_BUFFER* Buffer, UINT32 Offset, UINT32 Length, UINT32 HeadSpace) {
  if (Length == 0 || UINT64(Offset) + Length > Buffer->TotalSize) return nullptr;

  UINT32 Before = 0;
  UINT32 First = 0;
  while (Offset >= Before + Buffer->Segments[First].Size) Before += Buffer->Segments[First++].Size;
  const UINT32 Skip = Offset - Before;
  UINT32 FirstLength = Buffer->Segments[First].Size - Skip;
  UINT32 Last = First;
  UINT32 LastLength = 0;
  if (Length <= FirstLength) {
    FirstLength = Length;
  } else {
    Before += Buffer->Segments[First].Size;
    Last = First + 1;
    while (Offset + Length > Before + Buffer->Segments[Last].Size) Before += Buffer->Segments[Last++].Size;
    LastLength = Offset + Length - Before;
  }

  const UINT32 Count = Last - First + 1;
  NET_PACKET_BUFFER* Range;
  UINT32 Next = 0;
  if (HeadSpace == 0) {
    Range = NetBufNewHeader(0, Count);
    if (!Range) return nullptr;
    Range->Vector = Buffer->Vector;
  } else {
    Range = NetBufNewHeader(1, Count + 1);
    if (!Range) return nullptr;
    auto* Block = static_cast<UINT8*>(PoolAlloc(HeadSpace));
    if (!Block) {
      FreeNewHeader(Range);
      return nullptr;
    }
    NET_PACKET_VECTOR* Vector = Range->Vector;
    Vector->Free = NetBufSubRangeFree;
    Vector->Argument = Buffer->Vector;
    Vector->Flags = NET_VECTOR_OWN_FIRST;
    Vector->Length = HeadSpace;
    NetBufSetSegment(Range, Block, HeadSpace, 0);
    Range->Segments[0].Head += HeadSpace;
    Range->Segments[0].Size = 0;
    Next = 1;
  }
  ++Buffer->Vector->RefCount;
  Range->TotalSize = Length;

  NetBufSetSegmentOp(Range, Buffer->Segments[First].Head + Skip, FirstLength, Next++);
  for (UINT32 Middle = First + 1; Middle < Last; ++Middle)
    NetBufSetSegmentOp(Range, Buffer->Segments[Middle].Head, Buffer->Segments[Middle].Size, Next++);
  if (Last != First) NetBufSetSegmentOp(Range, Buffer->Segments[Last].Head, LastLength, Next);
  MemCopy(Range->ProtocolData, Buffer->ProtocolData, sizeof(Range->ProtocolData));
  return Range;
}

NET_PACKET_BUFFER* NetBufWrapBlocks(NET_PACKET_FRAGMENT* Fragments, UINT32 Count, UINT32 HeadSpace, UINT32 HeaderLength,
                                    NET_VECTOR_FREE Free, void* Argument) {
  if (Count == 1 || Fragments[0].Length >= HeaderLength) HeaderLength = 0;

  PoolPtr<UINT8> FirstBlock;
  if (HeadSpace != 0 || HeaderLength != 0) {
    FirstBlock.Reset(static_cast<UINT8*>(PoolAlloc(HeadSpace + HeaderLength)));
    if (!FirstBlock) return nullptr;
  }

  // Gathers the header; a fragment that gives only part of itself is shortened until the build is over.
  UINT32 Index = 0;
  UINT32 Copied = 0;
  NET_PACKET_FRAGMENT* Shortened = nullptr;
  NET_PACKET_FRAGMENT Saved{};
  for (UINT32 Wanted = HeaderLength; Wanted != 0 && Index < Count;) {
    NET_PACKET_FRAGMENT& Fragment = Fragments[Index];
    const UINT32 Take = std::min(Fragment.Length, Wanted);
    MemCopy(FirstBlock.Get() + HeadSpace + Copied, Fragment.Bytes, Take);
    Copied += Take;
    Wanted -= Take;
    if (Take == Fragment.Length) {
      ++Index;
    } else {
      Shortened = &Fragment;
      Saved = Fragment;
      Fragment.Bytes += Take;
      Fragment.Length -= Take;
    }
  }
  Defer Restore([&] {
    if (Shortened) *Shortened = Saved;
  });

  const UINT32 Blocks = Count - Index + (FirstBlock ? 1 : 0);
  NET_PACKET_BUFFER* Buffer = NetBufNewHeader(Blocks, Blocks);
  if (!Buffer) return nullptr;
  NET_PACKET_VECTOR* Vector = Buffer->Vector;
  Vector->Free = Free;
  Vector->Argument = Argument;

  UINT32 Next = 0;
  UINT32 Total = Copied;
  if (FirstBlock) {
    Vector->Flags = NET_VECTOR_OWN_FIRST;
    NetBufSetSegment(Buffer, FirstBlock.Release(), HeadSpace + Copied, 0);
    Buffer->Segments[0].Head += HeadSpace;
    Buffer->Segments[0].Size = Copied;
    Next = 1;
  }
  for (; Index < Count; ++Index) {
    NetBufSetSegment(Buffer, Fragments[Index].Bytes, Fragments[Index].Length, Next++);
    Total += Fragments[Index].Length;
  }
  Buffer->TotalSize = Total;
  Vector->Length = Total + HeadSpace;
  return Buffer;
}

EFI_STATUS NetBufToFragments(const NET_PACKET_BUFFER* Buffer, NET_PACKET_FRAGMENT* Fragments, UINT32* Count) {
  UINT32 Used = 0;
  for (UINT32 Index = 0; Index < Buffer->SegmentCount; ++Index)
    if (Buffer->Segments[Index].Size != 0) ++Used;
  if (Used > *Count) return EFI_BUFFER_TOO_SMALL;
  UINT32 Next = 0;
  for (UINT32 Index = 0; Index < Buffer->SegmentCount; ++Index) {
    const NET_PACKET_SEGMENT& Segment = Buffer->Segments[Index];
    if (Segment.Size != 0) Fragments[Next++] = {.Length = Segment.Size, .Bytes = Segment.Head};
  }
  *Count = Used;
  return EFI_SUCCESS;
}

NET_PACKET_BUFFER* NetBufGather(LIST_LINK* List, UINT32 HeadSpace, UINT32 HeaderLength, NET_VECTOR_FREE Free,
                                void* Argument) {
  UINT32 Segments = 0;
  for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry); Entry = ListNext(List, Entry))
    Segments += NET_PACKET_FROM_LINK(Entry)->SegmentCount;
  if (Segments == 0) return nullptr;
  PoolPtr<NET_PACKET_FRAGMENT> Fragments(
      static_cast<NET_PACKET_FRAGMENT*>(PoolAlloc(Segments * sizeof(NET_PACKET_FRAGMENT))));
  if (!Fragments) return nullptr;

  UINT32 Count = 0;
  for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry); Entry = ListNext(List, Entry)) {
    UINT32 Room = Segments - Count;
    if (NetBufToFragments(NET_PACKET_FROM_LINK(Entry), &Fragments[Count], &Room) == EFI_SUCCESS) Count += Room;
  }
  if (Count == 0) return nullptr;
  return NetBufWrapBlocks(Fragments.Get(), Count, HeadSpace, HeaderLength, Free, Argument);
}

void NetBufMakeHeadroom(NET_PACKET_BUFFER* Buffer, UINT32 Length) {
  Buffer->Segments[0].Head += Length;
  Buffer->Segments[0].Tail += Length;
}

UINT8* NetBufExtend(NET_PACKET_BUFFER* Buffer, UINT32 Length, BOOLEAN AtHead) {
  UINT32 Index = 0;
  if (AtHead) {
    if (Buffer->TotalSize != 0) {
      NetBufByteAt(Buffer, 0, &Index);
      if (Index != 0 && HeadRoom(Buffer->Segments[Index]) < Length) --Index;
    }
    NET_PACKET_SEGMENT& Segment = Buffer->Segments[Index];
    if (HeadRoom(Segment) < Length) return nullptr;
    Segment.Head -= Length;
    Segment.Size += Length;
    Buffer->TotalSize += Length;
    return Segment.Head;
  }
  if (Buffer->TotalSize != 0) {
    NetBufByteAt(Buffer, Buffer->TotalSize - 1, &Index);
    if (Index + 1 != Buffer->SegmentCount && TailRoom(Buffer->Segments[Index]) < Length) ++Index;
  }
  NET_PACKET_SEGMENT& Segment = Buffer->Segments[Index];
  if (TailRoom(Segment) < Length) return nullptr;
  UINT8* Added = Segment.Tail;
  Segment.Tail += Length;
  Segment.Size += Length;
  Buffer->TotalSize += Length;
  return Added;
}

void NetBufSegmentCut(NET_PACKET_SEGMENT* Segment, UINT32 Length, BOOLEAN FromHead) {
  Segment->Size -= Length;
  if (FromHead)
    Segment->Head += Length;
  else
    Segment->Tail -= Length;
}

UINT32 NetBufCut(NET_PACKET_BUFFER* Buffer, UINT32 Length, BOOLEAN FromHead) {
  const UINT32 Removed = std::min(Length, Buffer->TotalSize);
  Buffer->TotalSize -= Removed;
  UINT32 Left = Removed;
  for (UINT32 Step = 0; Left != 0 && Step < Buffer->SegmentCount; ++Step) {
    NET_PACKET_SEGMENT& Segment = Buffer->Segments[FromHead ? Step : Buffer->SegmentCount - 1 - Step];
    const UINT32 Cut = std::min(Segment.Size, Left);
    NetBufSegmentCut(&Segment, Cut, FromHead);
    Left -= Cut;
  }
  return Removed;
}

UINT32 NetBufCopyOut(const NET_PACKET_BUFFER* Buffer, UINT32 Offset, UINT32 Length, UINT8* Destination) {
  if (Length == 0 || Offset >= Buffer->TotalSize) return 0;
  const UINT32 Wanted = std::min(Length, Buffer->TotalSize - Offset);
  UINT32 Copied = 0;
  UINT32 Before = 0;
  for (UINT32 Index = 0; Index < Buffer->SegmentCount && Copied < Wanted; ++Index) {
    const NET_PACKET_SEGMENT& Segment = Buffer->Segments[Index];
    const UINT32 Start = Offset + Copied;
    if (Start < Before + Segment.Size) {
      const UINT32 Skip = Start - Before;
      const UINT32 Take = std::min(Segment.Size - Skip, Wanted - Copied);
      MemCopy(Destination + Copied, Segment.Head + Skip, Take);
      Copied += Take;
    }
    Before += Segment.Size;
  }
  return Copied;
}

UINT16 NetChecksumBytes(const UINT8* Bytes, UINT32 Length) {
  UINT64 Sum = 0;
  UINT32 Index = 0;
  for (; Index + 1 < Length; Index += 2) Sum += MemReadUnaligned16(Bytes + Index);
  if (Index < Length) {
    const UINT8 Odd[2] = {Bytes[Index], 0};
    Sum += MemReadUnaligned16(Odd);
  }
  while (Sum > 0xFFFF) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return UINT16(Sum);
}

UINT16 NetBufSum16(const NET_PACKET_BUFFER* Buffer) {
  UINT16 Total = 0;
  UINT32 Before = 0;
  for (UINT32 Index = 0; Index < Buffer->SegmentCount; ++Index) {
    const NET_PACKET_SEGMENT& Segment = Buffer->Segments[Index];
    if (Segment.Size == 0) continue;
    UINT16 Part = NetChecksumBytes(Segment.Head, Segment.Size);
    if (Before & 1) Part = UINT16(Part << 8 | Part >> 8);
    Total = NetChecksumAdd(Total, Part);
    Before += Segment.Size;
  }
  return Total;
}

void NetBufIpSecRelease(NET_PACKET_BUFFER* Buffer) {
  if (--Buffer->RefCount > 0) return;
  NET_PACKET_VECTOR* Vector = Buffer->Vector;
  if (--Vector->RefCount <= 0) {
    if (Vector->Flags & NET_VECTOR_OWN_FIRST) PoolFree(Vector->Blocks[0].Bytes);
    PoolFree(Vector);
  }
  PoolFree(Buffer);
}

void NetBufReleaseList(LIST_LINK* List) {
  while (!ListIsEmpty(List)) {
    LIST_LINK* Entry = ListFirst(List);
    ListRemove(Entry);
    NetBufRelease(NET_PACKET_FROM_LINK(Entry));
  }
}

void NetBufQueueSetUp(NET_PACKET_QUEUE* Queue) {
  Queue->Signature = NET_PACKET_QUEUE_SIGNATURE;
  Queue->RefCount = 1;
  ListInit(&Queue->Link);
  ListInit(&Queue->Buffers);
  Queue->TotalBytes = 0;
  Queue->BufferCount = 0;
}

void NetBufQueueAdd(NET_PACKET_QUEUE* Queue, NET_PACKET_BUFFER* Buffer) {
  ListInsertTail(&Queue->Buffers, &Buffer->Link);
  Queue->TotalBytes += Buffer->TotalSize;
  ++Queue->BufferCount;
}

UINT32 NetBufQueueCopyOut(const NET_PACKET_QUEUE* Queue, UINT32 Offset, UINT32 Length, UINT8* Destination) {
  if (Length == 0 || Offset >= Queue->TotalBytes) return 0;
  const UINT32 Wanted = std::min(Length, Queue->TotalBytes - Offset);
  UINT32 Copied = 0;
  UINT32 Before = 0;
  const LIST_LINK* Head = &Queue->Buffers;
  for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry) && Copied < Wanted; Entry = ListNext(Head, Entry)) {
    const NET_PACKET_BUFFER* Buffer = NET_PACKET_FROM_LINK(Entry);
    const UINT32 Start = Offset + Copied;
    if (Start < Before + Buffer->TotalSize)
      Copied += NetBufCopyOut(Buffer, Start - Before, Wanted - Copied, Destination + Copied);
    Before += Buffer->TotalSize;
  }
  return Copied;
}

void NetBufQueueDrain(NET_PACKET_QUEUE* Queue) {
  NetBufReleaseList(&Queue->Buffers);
  Queue->TotalBytes = 0;
  Queue->BufferCount = 0;
}
