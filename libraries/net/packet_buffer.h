// Packet buffers: a header of segments that window into the blocks of a shared, reference-counted vector, so that
// clones, sub-ranges and wrapped frames look at the same bytes without copying them; packet queues that chain
// whole buffers into one byte stream; and the Internet checksum over bytes and over a packet buffer.
//
// All offsets and lengths are byte counts into the packet's data, whatever its segments. Nothing here takes a
// lock: callers keep every operation on one buffer at one task priority level.
#pragma once

#include <cstddef>

#include "foundation/collections/lists.h"
#include "uefi/base.h"

constexpr UINT32 NET_PACKET_BUFFER_SIGNATURE = SIGNATURE_32('n', 'b', 'u', 'f');
constexpr UINT32 NET_PACKET_VECTOR_SIGNATURE = SIGNATURE_32('n', 'v', 'e', 'c');
constexpr UINT32 NET_PACKET_QUEUE_SIGNATURE = SIGNATURE_32('n', 'b', 'q', 'u');

constexpr UINTN NET_PACKET_PROTOCOL_DATA_SIZE = 64;
// Vector flag: block 0 was allocated here and is freed here, although a free callback takes the others back.
constexpr UINT32 NET_VECTOR_OWN_FIRST = 0x01;

// The same two fields as the fragment-table entries of MNP and IPv4, so that their arrays pass straight in.
struct NET_PACKET_FRAGMENT {
  UINT32 Length;
  UINT8* Bytes;
};

using NET_VECTOR_FREE = void (*)(void* Argument);

struct NET_PACKET_VECTOR {
  UINT32 Signature;
  INTN RefCount;
  NET_VECTOR_FREE Free;
  void* Argument;
  UINT32 Flags;
  UINT32 Length;
  UINT32 BlockCount;
  NET_PACKET_FRAGMENT Blocks[1];  // BlockCount entries, allocated with the vector
};

// BlockStart <= Head <= Tail <= BlockEnd and Size = Tail - Head.
struct NET_PACKET_SEGMENT {
  UINT8* BlockStart;
  UINT8* BlockEnd;
  UINT8* Head;
  UINT8* Tail;
  UINT32 Size;
};

struct NET_PACKET_BUFFER {
  UINT32 Signature;
  INTN RefCount;
  LIST_LINK Link;
  UINT8* NetworkHeader;
  UINT8* TransportHeader;
  UINT8* DatagramHeader;  // reserved; nothing here reads or writes it
  UINT8 ProtocolData[NET_PACKET_PROTOCOL_DATA_SIZE];
  NET_PACKET_VECTOR* Vector;
  UINT32 SegmentCount;
  UINT32 TotalSize;
  NET_PACKET_SEGMENT Segments[1];  // SegmentCount entries, allocated with the header
};

struct NET_PACKET_QUEUE {
  UINT32 Signature;
  INTN RefCount;
  LIST_LINK Link;
  LIST_LINK Buffers;  // linked through the buffers' Link, oldest first
  UINT32 TotalBytes;
  UINT32 BufferCount;
};

#define NET_PACKET_FROM_LINK(Entry) BASE_CR(Entry, NET_PACKET_BUFFER, Link)

NET_PACKET_BUFFER* NetBufNewHeader(UINT32 BlockCount, UINT32 SegmentCount);
NET_PACKET_BUFFER* NetBufCreate(UINT32 Length);
void NetBufVectorRelease(NET_PACKET_VECTOR* Vector);
void NetBufRelease(NET_PACKET_BUFFER* Buffer);
NET_PACKET_BUFFER* NetBufShare(NET_PACKET_BUFFER* Buffer);
// A given Target holds no data and has room for HeadSpace + the total in segment 0.
NET_PACKET_BUFFER* NetBufDeepCopy(NET_PACKET_BUFFER* Buffer, NET_PACKET_BUFFER* Target, UINT32 HeadSpace);
UINT8* NetBufByteAt(NET_PACKET_BUFFER* Buffer, UINT32 Offset, UINT32* Index);
void NetBufSetSegment(NET_PACKET_BUFFER* Buffer, UINT8* Block, UINT32 Length, UINT32 Index);
void NetBufSetSegmentOp(NET_PACKET_BUFFER* Buffer, UINT8* Block, UINT32 Length, UINT32 Index);
void NetBufSubRangeFree(void* ParentVector);
// Shares the parent's blocks; with HeadSpace, segment 0 is a new empty block with that much room in front.
NET_PACKET_BUFFER* NetBufSubRange(NET_PACKET_BUFFER* Buffer, UINT32 Offset, UINT32 Length, UINT32 HeadSpace);
// Wraps external blocks without copying them, except the first HeaderLength bytes, which are gathered into one
// library-made block behind HeadSpace when the first fragment does not hold them. Free(Argument) runs when the
// last user lets go. The caller's array is unchanged afterwards. Count is at least 1.
NET_PACKET_BUFFER* NetBufWrapBlocks(NET_PACKET_FRAGMENT* Fragments, UINT32 Count, UINT32 HeadSpace, UINT32 HeaderLength,
                                    NET_VECTOR_FREE Free, void* Argument);
EFI_STATUS NetBufToFragments(const NET_PACKET_BUFFER* Buffer, NET_PACKET_FRAGMENT* Fragments, UINT32* Count);
// The list holds at least one byte of data.
NET_PACKET_BUFFER* NetBufGather(LIST_LINK* List, UINT32 HeadSpace, UINT32 HeaderLength, NET_VECTOR_FREE Free,
                                void* Argument);
// Reserves head room in a fresh, empty buffer whose segment 0 has that much tail room.
void NetBufMakeHeadroom(NET_PACKET_BUFFER* Buffer, UINT32 Length);
// The new bytes, or NULL (and nothing changed) when the chosen segment lacks the room.
UINT8* NetBufExtend(NET_PACKET_BUFFER* Buffer, UINT32 Length, BOOLEAN AtHead);
void NetBufSegmentCut(NET_PACKET_SEGMENT* Segment, UINT32 Length, BOOLEAN FromHead);
UINT32 NetBufCut(NET_PACKET_BUFFER* Buffer, UINT32 Length, BOOLEAN FromHead);
UINT32 NetBufCopyOut(const NET_PACKET_BUFFER* Buffer, UINT32 Offset, UINT32 Length, UINT8* Destination);

// The ones'-complement sum, not complemented: stored in memory as it comes, it reads in network order.
UINT16 NetChecksumBytes(const UINT8* Bytes, UINT32 Length);
UINT16 NetBufSum16(const NET_PACKET_BUFFER* Buffer);

// Release of a buffer whose vector came back from IPsec processing: its blocks belong to the IPsec layer, so the
// vector's free callback is not called.
void NetBufIpSecRelease(NET_PACKET_BUFFER* Buffer);
void NetBufReleaseList(LIST_LINK* List);

void NetBufQueueSetUp(NET_PACKET_QUEUE* Queue);
// The queue takes over the caller's reference.
void NetBufQueueAdd(NET_PACKET_QUEUE* Queue, NET_PACKET_BUFFER* Buffer);
UINT32 NetBufQueueCopyOut(const NET_PACKET_QUEUE* Queue, UINT32 Offset, UINT32 Length, UINT8* Destination);
void NetBufQueueDrain(NET_PACKET_QUEUE* Queue);
