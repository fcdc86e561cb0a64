// Reassembly of fragmented IPv4 datagrams: entries keyed by (destination, source, identification, protocol) in
// 31 buckets, fragments kept in order without overlap, and a bound on the fragments held across all entries so
// that a peer sending endless fragments cannot exhaust memory. Runs at TPL_CALLBACK.
#pragma once

#include "network/ipv4/datagrams/ip4_header.h"

constexpr UINTN IP4_REASSEMBLY_HASH = 31;
constexpr INTN IP4_FRAGMENT_LIFE = 120;
// Generous for any real datagram (64 KiB in 8-byte pieces is 8192); beyond it the oldest entry goes.
constexpr UINTN IP4_MAX_FRAGMENTS_HELD = 4096;

struct IP4_REASSEMBLY_ENTRY {
  LIST_LINK Link;  // in its bucket
  UINT32 Dest;
  UINT32 Src;
  UINT16 Id;
  UINT8 Protocol;
  INTN TotalLen;        // 0 until the last fragment arrives
  INTN CurLen;          // data bytes held
  LIST_LINK Fragments;  // ordered by start, no two overlapping
  IP4_HEAD* Head;       // of the fragment at offset 0, NULL until it arrives
  IP4_FRAGMENT_INFO* Info;
  INTN Life;
  LIST_LINK AgeLink;  // in the table's list, oldest first
  UINTN FragmentCount;
};

struct IP4_REASSEMBLY_TABLE {
  LIST_LINK Bucket[IP4_REASSEMBLY_HASH];
  LIST_LINK Oldest;
  UINTN FragmentCount;  // held by all entries
};

void Ip4ReasmTableInit(IP4_REASSEMBLY_TABLE* Table);
void Ip4ReasmTableClear(IP4_REASSEMBLY_TABLE* Table);
IP4_REASSEMBLY_ENTRY* Ip4ReasmEntryCreate(UINT32 Destination, UINT32 Source, UINT16 Id, UINT8 Protocol);
void Ip4ReasmEntryFree(IP4_REASSEMBLY_ENTRY* Entry);
void Ip4ReasmPacketFree(void* Entry);
void Ip4FragmentTrim(NET_PACKET_BUFFER* Packet, INTN Start, INTN End);
// Takes the packet, whose network header is in host order and whose fragment information is filled. Returns the
// whole datagram when this fragment completes it, else NULL.
NET_PACKET_BUFFER* Ip4ReasmInsertFragment(IP4_REASSEMBLY_TABLE* Table, NET_PACKET_BUFFER* Packet);
// The one-second ageing: entries whose life runs out are dropped.
void Ip4ReasmTableTick(IP4_REASSEMBLY_TABLE* Table);
