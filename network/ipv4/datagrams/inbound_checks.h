// The checks that a received IPv4 datagram passes before delivery, in two halves around the cast type: the
// header's own soundness, then what the datagram means for this host (cast, options, fragments). Every failure
// is EFI_INVALID_PARAMETER. Runs at TPL_CALLBACK.
#pragma once

#include "network/ipv4/datagrams/reassembly.h"

// Length, version, header length and checksum (a zero checksum field is accepted unchecked); bytes that the
// link added behind the datagram are cut. On success the header is in host order and is the packet's network
// header, and the options (NULL when there are none) point behind its 20 fixed bytes. Nothing is read before
// the size allows it.
EFI_STATUS Ip4CheckHeaderFields(NET_PACKET_BUFFER* Packet, IP4_HEAD** Head, UINT8** Options, UINT32* OptionsLength);

// Fills the fragment information, refuses datagrams for nobody, bad options and bad fragments, cuts the header
// and hands fragments to reassembly. On success *Packet is the whole datagram (perhaps a reassembled one); when
// reassembly took the packet and awaits more, *Packet is NULL and the result is a failure.
EFI_STATUS Ip4CheckDatagram(IP4_REASSEMBLY_TABLE* Table, NET_PACKET_BUFFER** Packet, const UINT8* Options,
                            UINT32 OptionsLength, UINTN LinkFlags, INTN CastType);
