// The parts of the simple network protocol that the boards' cards share.
#include "firmware-core/network/common/snp_common.h"

#include "foundation/memory/memory.h"

// Decides for a network card whether a received frame passes its filters, hands out its statistics
// and maps an IP multicast group to an Ethernet address. The functions hold no state and do not
// call one another: the caller passes in the mode or the counters, and the results rest on those
// alone.
bool SnpFrameAccepted(const EFI_SIMPLE_NETWORK_MODE& Mode, const UINT8* Destination) {
  const UINT32 Filter = Mode.ReceiveFilterSetting;
  if (Filter & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS) return true;
  static constexpr UINT8 BROADCAST[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (MemCompare(Destination, BROADCAST, 6) == 0) return Filter & EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
  // Bit 0 of the first byte marks a group address; broadcast has it too and so is decided before.
  if (Destination[0] & 1) {
    if (Filter & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST) return true;
    if (!(Filter & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST)) return false;
    for (UINT32 Index = 0; Index < Mode.MCastFilterCount; ++Index) {
      if (MemCompare(Destination, Mode.MCastFilter[Index].Addr, 6) == 0) return true;
    }
    return false;
  }
  return (Filter & EFI_SIMPLE_NETWORK_RECEIVE_UNICAST) && MemCompare(Destination, Mode.CurrentAddress.Addr, 6) == 0;
}

EFI_STATUS SnpStatisticsCopy(EFI_NETWORK_STATISTICS* Own, BOOLEAN Reset, UINTN* StatisticsSize,
                             EFI_NETWORK_STATISTICS* Table) {
  if (Reset) *Own = {};
  if (!StatisticsSize) return Reset ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  // Kept before the size is overwritten: 0 without a Table is a size query, answered with
  // EFI_BUFFER_TOO_SMALL.
  const UINTN Given = *StatisticsSize;
  *StatisticsSize = sizeof(EFI_NETWORK_STATISTICS);
  if (!Table) return Given ? EFI_INVALID_PARAMETER : EFI_BUFFER_TOO_SMALL;
  MemCopy(Table, Own, Given < sizeof(EFI_NETWORK_STATISTICS) ? Given : sizeof(EFI_NETWORK_STATISTICS));
  return Given < sizeof(EFI_NETWORK_STATISTICS) ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS SnpMulticastMac(BOOLEAN IPv6, const EFI_IP_ADDRESS* Ip, EFI_MAC_ADDRESS* Mac) {
  if (!Ip || !Mac) return EFI_INVALID_PARAMETER;
  *Mac = {};
  if (IPv6) {
    Mac->Addr[0] = Mac->Addr[1] = 0x33;
    MemCopy(Mac->Addr + 2, Ip->v6.Addr + 12, 4);
    return EFI_SUCCESS;
  }
  const UINT8* V4 = Ip->v4.Addr;
  if ((V4[0] & 0xF0) != 0xE0) return EFI_INVALID_PARAMETER;
  const UINT8 Group[6] = {0x01, 0x00, 0x5E, UINT8(V4[1] & 0x7F), V4[2], V4[3]};
  MemCopy(Mac->Addr, Group, 6);
  return EFI_SUCCESS;
}
