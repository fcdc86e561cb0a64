// IPv4 address arithmetic in host order (the first dotted byte is the most significant): masks and their prefix
// lengths, address classes and the usable-host test.
#pragma once

#include "uefi/base.h"

// Entry n has the n most significant bits set.
extern const UINT32 IP4_MASK_TABLE[33];

enum : INTN { IP4_ADDR_CLASSA = 1, IP4_ADDR_CLASSB, IP4_ADDR_CLASSC, IP4_ADDR_CLASSD, IP4_ADDR_CLASSE };

// 0..32, or 33 for a mask that is not contiguous.
INTN NetAddrMaskToPrefix(UINT32 Mask);
INTN NetAddrClass(UINT32 Address);
// Not 0, class A, B or C, and a host part neither all zeros nor all ones; a Mask of 0 means the class's own.
BOOLEAN NetAddrIsUnicast(UINT32 Address, UINT32 Mask);

// Between the network order of protocol records and the host order of this arithmetic.
inline UINT32 Ip4NtoHl(const EFI_IPv4_ADDRESS& Address) {
  return UINT32(Address.Addr[0]) << 24 | UINT32(Address.Addr[1]) << 16 | UINT32(Address.Addr[2]) << 8 | Address.Addr[3];
}
inline EFI_IPv4_ADDRESS Ip4HtoNl(UINT32 Ip) { return {{UINT8(Ip >> 24), UINT8(Ip >> 16), UINT8(Ip >> 8), UINT8(Ip)}}; }
