// Network address routines shared by the network commands: IPv4 and IPv6 text parsing, two IPv6 tests, service
// children, finding and probing the simple-network interface beneath a service, and the ones'-complement sum.
#pragma once

#include "uefi/base.h"

struct EFI_SIMPLE_NETWORK_PROTOCOL;

// Exactly four dot-separated decimal fields of 0 to 255. Blanks and zeros may lead a field and blanks may follow
// its digits; anything else, an empty field or a larger value is EFI_INVALID_PARAMETER.
EFI_STATUS NetAddrParseIp4Ascii(const CHAR8* String, EFI_IPv4_ADDRESS* Address);
// Eight hexadecimal groups, or fewer around one "::". The text must keep one style: short groups ("db8", "0") or
// zero-padded four-digit ones ("0db8", "0000"); a zero group is "0", "0000" or five or more zeros; the group
// after a "::" is not zero. A group holding anything but blanks around its digits is EFI_INVALID_PARAMETER, as is
// every other breach. The address may hold partial results after a failure.
EFI_STATUS NetAddrParseIp6Ascii(const CHAR8* String, EFI_IPv6_ADDRESS* Address);
// The same for UCS-2 text; a character beyond ASCII is EFI_INVALID_PARAMETER.
EFI_STATUS NetAddrParseIp4(const CHAR16* String, EFI_IPv4_ADDRESS* Address);
EFI_STATUS NetAddrParseIp6(const CHAR16* String, EFI_IPv6_ADDRESS* Address);

BOOLEAN NetAddrIp6IsUnspecified(const EFI_IPv6_ADDRESS* Address);
// The fe80::/64 prefix.
BOOLEAN NetAddrIp6IsLinkLocal(const EFI_IPv6_ADDRESS* Address);

// Open the service binding on Controller (get-protocol, agent Image) and create or destroy a child.
EFI_STATUS NetCreateServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID* ServiceBindingGuid,
                                 EFI_HANDLE* ChildHandle);
EFI_STATUS NetDestroyServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID* ServiceBindingGuid,
                                  EFI_HANDLE ChildHandle);
// The handle that carries the simple-network protocol: ServiceHandle itself, or the one found along its device
// path; NULL when none. Snp (optional) receives the interface.
EFI_HANDLE NetFindSnpHandle(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL** Snp);
// Reports whether the link has media, cycling the interface when it does not report it present so that it reads
// the link afresh; the interface is left in the state it was found in, with its receive filters.
EFI_STATUS NetProbeMedia(EFI_HANDLE ServiceHandle, BOOLEAN* MediaPresent);

UINT16 NetChecksumAdd(UINT16 First, UINT16 Second);
