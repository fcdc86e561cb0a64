// What a caller's transmit token must satisfy before InetFour takes it, and the header template of a raw-data
// transmit, whose first fragment carries the caller's own IPv4 header.
#pragma once

#include "network/ipv4/datagrams/ip4_header.h"
#include "uefi/network/ip4.h"

// The cast type of Ip as one interface (station address and mask, host order) sees it: local host, subnet
// broadcast, net broadcast (of the station's class, or of the subnet when that is larger), else not for it.
INTN Ip4AddressCastType(UINT32 Ip, UINT32 StationAddress, UINT32 SubnetMask);

// StationAddress and SubnetMask (host order) are those of the instance's interface.
EFI_STATUS Ip4CheckTransmitToken(const EFI_IP4_COMPLETION_TOKEN* Token, UINT32 StationAddress, UINT32 SubnetMask,
                                 BOOLEAN RawData);

// The caller's header from the first fragment, in host order, and its options. EFI_INVALID_PARAMETER unless the
// first fragment holds the whole header, the header length is 20 or more, the don't-fragment bit is set and the
// option lengths are well formed.
EFI_STATUS Ip4RawTransmitHeader(const EFI_IP4_TRANSMIT_DATA* TxData, IP4_HEAD* Template, const UINT8** Options,
                                UINT32* OptionsLength);
