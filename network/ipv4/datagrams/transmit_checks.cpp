// Transmit token checks and the raw-data header.
#include "network/ipv4/datagrams/transmit_checks.h"

#include "foundation/memory/memory.h"
#include "libraries/net/ip4_address.h"
#include "network/ipv4/datagrams/options.h"

namespace {

UINT32 HostOrder(const EFI_IPv4_ADDRESS& Address) {
  return UINT32(Address.Addr[0]) << 24 | UINT32(Address.Addr[1]) << 16 | UINT32(Address.Addr[2]) << 8 | Address.Addr[3];
}

BOOLEAN IsBroadcastFor(UINT32 Ip, UINT32 StationAddress, UINT32 SubnetMask) {
  return Ip == 0xFFFFFFFF || Ip4AddressCastType(Ip, StationAddress, SubnetMask) >= IP4_LOCAL_BROADCAST;
}

// Lengths only: every option other than end and no-operation has a length of 2 or more that stays in the list.
BOOLEAN OptionsWellFormed(const UINT8* Options, UINT32 Length) {
  for (UINT32 Offset = 0; Offset < Length;) {
    if (Options[Offset] == 0) return TRUE;
    if (Options[Offset] == 1) {
      ++Offset;
      continue;
    }
    if (Offset + 1 >= Length) return FALSE;
    const UINT32 Len = Options[Offset + 1];
    if (Len < 2 || Len > Length - Offset) return FALSE;
    Offset += Len;
  }
  return TRUE;
}

}  // namespace

INTN Ip4AddressCastType(UINT32 Ip, UINT32 StationAddress, UINT32 SubnetMask) {
  if (Ip == StationAddress) return IP4_LOCAL_HOST;
  if (Ip == (StationAddress | ~SubnetMask)) return IP4_SUBNET_BROADCAST;
  // The classful network's broadcast, or the subnet's when the subnet is the larger.
  INTN Prefix = NetAddrClass(StationAddress) * 8;
  const INTN SubnetPrefix = NetAddrMaskToPrefix(SubnetMask);
  if (SubnetPrefix < Prefix) Prefix = SubnetPrefix;
  if (Prefix > 32) Prefix = 32;
  if (Ip == (StationAddress | ~IP4_MASK_TABLE[Prefix])) return IP4_NET_BROADCAST;
  return IP4_NOT_FOR_HOST;
}

EFI_STATUS Ip4CheckTransmitToken(const EFI_IP4_COMPLETION_TOKEN* Token, UINT32 StationAddress, UINT32 SubnetMask,
                                 BOOLEAN RawData) {
  if (!Token || !Token->Event || !Token->Packet.TxData) return EFI_INVALID_PARAMETER;
  const EFI_IP4_TRANSMIT_DATA* TxData = Token->Packet.TxData;
  if (TxData->TotalDataLength == 0 || TxData->FragmentCount == 0) return EFI_INVALID_PARAMETER;
  if (TxData->TotalDataLength > IP4_MAX_PACKET_SIZE) return EFI_BAD_BUFFER_SIZE;
  UINT64 Sum = 0;
  for (UINT32 Index = 0; Index < TxData->FragmentCount; ++Index) {
    const EFI_IP4_FRAGMENT_DATA& Fragment = TxData->FragmentTable[Index];
    if (!Fragment.FragmentBuffer || Fragment.FragmentLength == 0) return EFI_INVALID_PARAMETER;
    Sum += Fragment.FragmentLength;
  }
  if (Sum != TxData->TotalDataLength) return EFI_INVALID_PARAMETER;
  if (RawData) return EFI_SUCCESS;

  if (TxData->OptionsLength > 40 || (TxData->OptionsLength != 0 && !TxData->OptionsBuffer))
    return EFI_INVALID_PARAMETER;
  if (TxData->OptionsLength != 0 &&
      !Ip4OptionsValid(static_cast<const UINT8*>(TxData->OptionsBuffer), TxData->OptionsLength, FALSE))
    return EFI_INVALID_PARAMETER;

  if (const EFI_IP4_OVERRIDE_DATA* Override = TxData->OverrideData) {
    const UINT32 Source = HostOrder(Override->SourceAddress);
    if (NetAddrClass(Source) > IP4_ADDR_CLASSC || IsBroadcastFor(Source, StationAddress, SubnetMask))
      return EFI_INVALID_PARAMETER;
    const UINT32 Gateway = HostOrder(Override->GatewayAddress);
    if (Gateway != 0 && (NetAddrClass(Gateway) > IP4_ADDR_CLASSC || ((Gateway ^ StationAddress) & SubnetMask) != 0 ||
                         IsBroadcastFor(Gateway, StationAddress, SubnetMask)))
      return EFI_INVALID_PARAMETER;
  }

  const UINT32 HeadLen = IP4_MIN_HEADLEN + ((TxData->OptionsLength + 3) & ~3u);
  if (HeadLen > IP4_MAX_HEADLEN || HeadLen + TxData->TotalDataLength >= 65536) return EFI_BAD_BUFFER_SIZE;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4RawTransmitHeader(const EFI_IP4_TRANSMIT_DATA* TxData, IP4_HEAD* Template, const UINT8** Options,
                                UINT32* OptionsLength) {
  const EFI_IP4_FRAGMENT_DATA& First = TxData->FragmentTable[0];
  if (First.FragmentLength < IP4_MIN_HEADLEN) return EFI_INVALID_PARAMETER;
  const auto* Bytes = static_cast<const UINT8*>(First.FragmentBuffer);
  MemCopy(Template, Bytes, sizeof(IP4_HEAD));
  const UINT32 HeadLen = UINT32(Template->HeadLen) * 4;
  if (HeadLen < IP4_MIN_HEADLEN || HeadLen > First.FragmentLength) return EFI_INVALID_PARAMETER;
  Ip4HeaderToHost(Template);
  if (!(Template->Fragment & IP4_HEAD_DF_MASK)) return EFI_INVALID_PARAMETER;
  *OptionsLength = HeadLen - IP4_MIN_HEADLEN;
  *Options = *OptionsLength ? Bytes + IP4_MIN_HEADLEN : nullptr;
  if (*OptionsLength && !OptionsWellFormed(*Options, *OptionsLength)) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}
