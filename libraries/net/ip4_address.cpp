// IPv4 masks, classes and the usable-host test.
#include "libraries/net/ip4_address.h"

namespace {
constexpr UINT32 MaskOfPrefix(UINT32 Prefix) { return Prefix == 0 ? 0 : UINT32(0xFFFFFFFFu << (32 - Prefix)); }
}  // namespace

#define MASKS4(N) MaskOfPrefix(N), MaskOfPrefix(N + 1), MaskOfPrefix(N + 2), MaskOfPrefix(N + 3)
constexpr UINT32 IP4_MASK_TABLE[33] = {MASKS4(0),  MASKS4(4),  MASKS4(8),  MASKS4(12),      MASKS4(16),
                                       MASKS4(20), MASKS4(24), MASKS4(28), MaskOfPrefix(32)};
#undef MASKS4

INTN NetAddrMaskToPrefix(UINT32 Mask) {
  for (INTN Prefix = 0; Prefix <= 32; ++Prefix)
    if (IP4_MASK_TABLE[Prefix] == Mask) return Prefix;
  return 33;
}

INTN NetAddrClass(UINT32 Address) {
  const UINT8 Top = UINT8(Address >> 24);
  if ((Top & 0x80) == 0) return IP4_ADDR_CLASSA;
  if ((Top & 0xC0) == 0x80) return IP4_ADDR_CLASSB;
  if ((Top & 0xE0) == 0xC0) return IP4_ADDR_CLASSC;
  if ((Top & 0xF0) == 0xE0) return IP4_ADDR_CLASSD;
  return IP4_ADDR_CLASSE;
}

BOOLEAN NetAddrIsUnicast(UINT32 Address, UINT32 Mask) {
  const INTN Class = NetAddrClass(Address);
  if (Address == 0 || Class > IP4_ADDR_CLASSC) return FALSE;
  if (Mask == 0) Mask = IP4_MASK_TABLE[Class * 8];
  const UINT32 Host = Address & ~Mask;
  return Host != 0 && Host != ~Mask;
}
