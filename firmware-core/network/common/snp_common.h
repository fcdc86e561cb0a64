// What every simple-network card of the boards answers alike: which received frames its filters let through, the
// copy of its statistics, and the multicast MAC address of an IP group.
#pragma once

#include "uefi/network/simple_network.h"

// Whether a frame to Destination passes the receive filters of Mode.
bool SnpFrameAccepted(const EFI_SIMPLE_NETWORK_MODE& Mode, const UINT8* Destination);
// Statistics: resets Own when asked, then copies what fits into Table and tells the whole size.
EFI_STATUS SnpStatisticsCopy(EFI_NETWORK_STATISTICS* Own, BOOLEAN Reset, UINTN* StatisticsSize,
                             EFI_NETWORK_STATISTICS* Table);
// The Ethernet address of an IPv4 (224.0.0.0/4) or IPv6 multicast group.
EFI_STATUS SnpMulticastMac(BOOLEAN IPv6, const EFI_IP_ADDRESS* Ip, EFI_MAC_ADDRESS* Mac);
