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
