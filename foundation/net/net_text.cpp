// The UCS-2 forms of the address parsers: narrow the text into a pool copy, then parse that.
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/strings/strings.h"

namespace {
template <typename ADDRESS>
EFI_STATUS ParseNarrowed(const CHAR16* String, ADDRESS* Address, EFI_STATUS (*Parse)(const CHAR8*, ADDRESS*)) {
  if (!String || !Address) return EFI_INVALID_PARAMETER;
  // A character beyond ASCII would narrow to some unrelated digit or separator.
  for (const CHAR16* Here = String; *Here; ++Here) {
    if (*Here > 0x7F) return EFI_INVALID_PARAMETER;
  }
  PoolPtr<CHAR8> Narrow(static_cast<CHAR8*>(PoolAlloc(StrLength(String) + 1)));
  if (!Narrow) return EFI_OUT_OF_RESOURCES;
  StrNarrowToAscii(String, Narrow.Get());
  return Parse(Narrow.Get(), Address);
}
}  // namespace

EFI_STATUS NetAddrParseIp4(const CHAR16* String, EFI_IPv4_ADDRESS* Address) {
  return ParseNarrowed(String, Address, NetAddrParseIp4Ascii);
}

EFI_STATUS NetAddrParseIp6(const CHAR16* String, EFI_IPv6_ADDRESS* Address) {
  return ParseNarrowed(String, Address, NetAddrParseIp6Ascii);
}
