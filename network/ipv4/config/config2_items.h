// The rules of the configuration protocol's address items that need no service: DNS server and gateway lists
// (each address a usable host, none twice) with the gateways' default routes, and the manual address's shape.
#pragma once

#include "network/ipv4/config/config2_store.h"
#include "network/ipv4/routes/route_table.h"

// EFI_ABORTED when every address is already stored and the size is unchanged (nothing to tell anyone).
EFI_STATUS Ip4Cfg2SetDnsList(IP4_CONFIG2_ITEM_SLOT* Dns, UINTN DataSize, const void* Data);
// Replaces the gateways and their default routes (0.0.0.0/0 via each) in the default route table. Under the DHCP
// policy EFI_WRITE_PROTECTED.
EFI_STATUS Ip4Cfg2SetGateways(IP4_CONFIG2_ITEM_SLOT* Gateway, UINT32 Policy, IP4_ROUTE_AREA* DefaultRoutes,
                              UINTN DataSize, const void* Data);
// Adds the stored gateways' default routes to a route table that was built anew.
void Ip4Cfg2AddGatewayRoutes(const IP4_CONFIG2_ITEM_SLOT* Gateway, IP4_ROUTE_AREA* DefaultRoutes);
// A manual address list: a non-zero multiple of 8 bytes (EFI_BAD_BUFFER_SIZE), and a first pair whose mask is
// contiguous (EFI_INVALID_PARAMETER), so that nothing is applied from a mask without a prefix length.
EFI_STATUS Ip4Cfg2CheckManualAddress(UINTN DataSize, const void* Data);
