// IPsec: the processing protocol the IP layers call on every datagram, and the configuration protocol's
// selectors and services.
#pragma once

#include "uefi/base.h"

struct EFI_IPSEC2_PROTOCOL;
struct EFI_IPSEC_CONFIG_PROTOCOL;
inline constexpr EFI_GUID EFI_IPSEC_PROTOCOL_GUID = {
    0xdfb386f7, 0xe100, 0x43ad, {0x9c, 0x9a, 0xed, 0x90, 0xd0, 0x8a, 0x5e, 0x12}};
inline constexpr EFI_GUID EFI_IPSEC2_PROTOCOL_GUID = {
    0xa3979e64, 0xace8, 0x4ddc, {0xbc, 0x07, 0x4d, 0x66, 0xb8, 0xfd, 0x09, 0x77}};
inline constexpr EFI_GUID EFI_IPSEC_CONFIG_PROTOCOL_GUID = {
    0xce5e5929, 0xc7a3, 0x4602, {0xad, 0x9e, 0xc9, 0xda, 0xf9, 0x4e, 0xbf, 0xcf}};

enum EFI_IPSEC_TRAFFIC_DIR : UINT32 { EfiIPsecInBound, EfiIPsecOutBound };

struct EFI_IPSEC_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};
static_assert(sizeof(EFI_IPSEC_FRAGMENT_DATA) == 16);

// ProcessExt: IpHead is the header in network order and LastHead its protocol field. The service may replace the
// options and the fragment table; RecycleSignal, when it returns one, is signalled once the caller is done with
// the new fragments.
using EFI_IPSEC_PROCESSEXT = EFI_STATUS(EFIAPI*)(EFI_IPSEC2_PROTOCOL* This, EFI_HANDLE NicHandle, UINT8 IpVer,
                                                 void* IpHead, UINT8* LastHead, void** OptionsBuffer,
                                                 UINT32* OptionsLength, EFI_IPSEC_FRAGMENT_DATA** FragmentTable,
                                                 UINT32* FragmentCount, EFI_IPSEC_TRAFFIC_DIR TrafficDirection,
                                                 EFI_EVENT* RecycleSignal);
// Process: the same for a datagram whose extension headers are passed as one buffer.
using EFI_IPSEC_PROCESS = EFI_STATUS(EFIAPI*)(EFI_IPSEC2_PROTOCOL* This, EFI_HANDLE NicHandle, UINT8 IpVer,
                                              void* IpHead, UINT8* LastHead, void** ExtHeaders,
                                              UINT32* ExtHeadersLength, EFI_IPSEC_TRAFFIC_DIR TrafficDirection,
                                              EFI_EVENT* RecycleSignal);

// DisabledEvent is signalled when processing is turned off; DisabledFlag says whether it is off.
struct EFI_IPSEC2_PROTOCOL {
  EFI_IPSEC_PROCESSEXT ProcessExt;
  EFI_IPSEC_PROCESS Process;
  EFI_EVENT DisabledEvent;
  BOOLEAN DisabledFlag;
};
static_assert(offsetof(EFI_IPSEC2_PROTOCOL, DisabledFlag) == 24);

// ---- Configuration ----------------------------------------------------------------------------------------------

enum EFI_IPSEC_CONFIG_DATA_TYPE : UINT32 {
  IPsecConfigDataTypeSpd,
  IPsecConfigDataTypeSad,
  IPsecConfigDataTypePad,
  IPsecConfigDataTypeMaximum
};

enum EFI_IPSEC_PROTOCOL_TYPE : UINT32 { EfiIPsecAH, EfiIPsecESP };

struct EFI_IP_ADDRESS_INFO {
  EFI_IP_ADDRESS Address;
  UINT8 PrefixLength;
};

// Ports of zero and ranges of zero match any.
struct EFI_IPSEC_SPD_SELECTOR {
  UINT32 LocalAddressCount;
  EFI_IP_ADDRESS_INFO* LocalAddress;
  UINT32 RemoteAddressCount;
  EFI_IP_ADDRESS_INFO* RemoteAddress;
  UINT16 NextLayerProtocol;
  UINT16 LocalPort;
  UINT16 LocalPortRange;
  UINT16 RemotePort;
  UINT16 RemotePortRange;
};

struct EFI_IPSEC_SA_ID {
  UINT32 Spi;
  EFI_IPSEC_PROTOCOL_TYPE Proto;
  EFI_IP_ADDRESS DestAddress;
};

struct EFI_IPSEC_PAD_ID {
  BOOLEAN PeerIdValid;
  union {
    struct {
      EFI_IP_ADDRESS Address;
      UINT8 PrefixLength;
    } IpAddress;
    UINT8 PeerId[128];
  } Id;
};

union EFI_IPSEC_CONFIG_SELECTOR {
  EFI_IPSEC_SPD_SELECTOR SpdSelector;
  EFI_IPSEC_SA_ID SaId;
  EFI_IPSEC_PAD_ID PadId;
};

// The data records of each type are the service's own; callers pass them through as they got them.
struct EFI_IPSEC_CONFIG_PROTOCOL {
  EFI_STATUS(EFIAPI* SetData)(EFI_IPSEC_CONFIG_PROTOCOL* This, EFI_IPSEC_CONFIG_DATA_TYPE DataType,
                              EFI_IPSEC_CONFIG_SELECTOR* Selector, void* Data, EFI_IPSEC_CONFIG_SELECTOR* InsertBefore);
  EFI_STATUS(EFIAPI* GetData)(EFI_IPSEC_CONFIG_PROTOCOL* This, EFI_IPSEC_CONFIG_DATA_TYPE DataType,
                              EFI_IPSEC_CONFIG_SELECTOR* Selector, UINTN* DataSize, void* Data);
  EFI_STATUS(EFIAPI* GetNextSelector)(EFI_IPSEC_CONFIG_PROTOCOL* This, EFI_IPSEC_CONFIG_DATA_TYPE DataType,
                                      UINTN* SelectorSize, EFI_IPSEC_CONFIG_SELECTOR* Selector);
  EFI_STATUS(EFIAPI* RegisterDataNotify)(EFI_IPSEC_CONFIG_PROTOCOL* This, EFI_IPSEC_CONFIG_DATA_TYPE DataType,
                                         EFI_EVENT Event);
  EFI_STATUS(EFIAPI* UnregisterDataNotify)(EFI_IPSEC_CONFIG_PROTOCOL* This, EFI_IPSEC_CONFIG_DATA_TYPE DataType,
                                           EFI_EVENT Event);
};
