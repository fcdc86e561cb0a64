// The records of InetFour and the routines its pieces call in one another: the per-NIC service, the link
// interfaces over MNP and ARP, the protocol instances and their tokens, the configuration protocol and its form.
// Addresses are in host order unless a field says otherwise. Everything here runs at TPL_CALLBACK unless noted.
#pragma once

#include "foundation/defer.h"
#include "foundation/status.h"
#include "libraries/net/ip4_address.h"
#include "libraries/net/key_map.h"
#include "libraries/net/name_table.h"
#include "libraries/net/packet_buffer.h"
#include "libraries/net/tpl_lock.h"
#include "network/ipv4/config/config2_store.h"
#include "network/ipv4/datagrams/ipsec_hook.h"
#include "network/ipv4/datagrams/reassembly.h"
#include "network/ipv4/messages/igmp.h"
#include "network/ipv4/routes/route_table.h"
#include "uefi/device-path/device_path.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/hii/hii_config_access.h"
#include "uefi/network/arp.h"
#include "uefi/network/dhcp4.h"
#include "uefi/network/ip4.h"
#include "uefi/network/ip4_config2.h"
#include "uefi/network/managed_network.h"

struct IP4_SERVICE_DATA;
struct IP4_LINK_INTERFACE;
struct IP4_PROTOCOL_INSTANCE;

constexpr UINT32 IP4_SERVICE_SIGNATURE = SIGNATURE_32('I', 'P', '4', 'S');
constexpr UINT32 IP4_INTERFACE_SIGNATURE = SIGNATURE_32('I', 'P', 'I', 'F');
constexpr UINT32 IP4_PROTOCOL_SIGNATURE = SIGNATURE_32('I', 'P', '4', 'P');
constexpr UINT32 IP4_FRAME_TX_SIGNATURE = SIGNATURE_32('I', 'P', 'F', 'T');
constexpr UINT32 IP4_FRAME_ARP_SIGNATURE = SIGNATURE_32('I', 'P', 'F', 'A');
constexpr UINT32 IP4_FRAME_RX_SIGNATURE = SIGNATURE_32('I', 'P', 'F', 'R');
constexpr UINT32 IP4_CONFIG2_SIGNATURE = SIGNATURE_32('I', 'P', 'C', '2');
constexpr UINT32 IP4_FORM_SIGNATURE = SIGNATURE_32('I', 'F', 'C', 'I');

enum : INTN { IP4_SERVICE_UNSTARTED = 0, IP4_SERVICE_STARTED, IP4_SERVICE_CONFIGED, IP4_SERVICE_DESTROY };
enum : INTN { IP4_STATE_UNCONFIGED = 0, IP4_STATE_CONFIGED, IP4_STATE_DESTROY };

constexpr UINT32 IP4_ETHER_PROTO = 0x0800;
constexpr UINT32 IP4_VLAN_TAG_LEN = 4;
constexpr UINT32 IP4_ALL_ONES = 0xFFFFFFFF;

// Link flags of a received frame.
constexpr UINT32 IP4_LINK_BROADCAST = 1;
constexpr UINT32 IP4_LINK_MULTICAST = 2;
constexpr UINT32 IP4_LINK_PROMISC = 4;

using IP4_FRAME_CALLBACK = void (*)(IP4_PROTOCOL_INSTANCE* Instance, NET_PACKET_BUFFER* Packet, EFI_STATUS IoStatus,
                                    UINT32 LinkFlags, void* Context);

struct IP4_FRAME_TX_TOKEN {
  UINT32 Signature;
  LIST_LINK Link;
  IP4_LINK_INTERFACE* Interface;
  IP4_PROTOCOL_INSTANCE* Instance;
  IP4_FRAME_CALLBACK CallBack;
  void* Context;
  NET_PACKET_BUFFER* Packet;
  EFI_MAC_ADDRESS DstMac;
  EFI_MAC_ADDRESS SrcMac;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN MnpToken;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA MnpTxData;  // its fragment table runs on past the record
};

struct IP4_ARP_WAIT_QUEUE {
  UINT32 Signature;
  LIST_LINK Link;
  LIST_LINK Frames;
  IP4_LINK_INTERFACE* Interface;
  EFI_EVENT OnResolved;
  UINT32 Ip;  // network order, as ARP takes it
  EFI_MAC_ADDRESS Mac;
};

struct IP4_FRAME_RX_TOKEN {
  UINT32 Signature;
  IP4_LINK_INTERFACE* Interface;
  IP4_PROTOCOL_INSTANCE* Instance;
  IP4_FRAME_CALLBACK CallBack;
  void* Context;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN MnpToken;
  BOOLEAN Cancelled;  // the interface let go of it: its completion reports to nobody
};

// Reference counted by its users; the record itself stays allocated while a frame, an ARP request or the receive
// it handed out has not completed (Pending), because those completions run later as deferred calls and write to
// it.
struct IP4_LINK_INTERFACE {
  UINT32 Signature;
  LIST_LINK Link;
  INTN RefCount;
  UINT32 Ip;
  UINT32 SubnetMask;
  UINT32 SubnetBrdcast;
  UINT32 NetBrdcast;
  BOOLEAN Configured;
  EFI_HANDLE Controller;
  EFI_HANDLE Image;
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp;
  EFI_ARP_PROTOCOL* Arp;
  EFI_HANDLE ArpHandle;
  LIST_LINK ArpQues;
  LIST_LINK SentFrames;
  IP4_FRAME_RX_TOKEN* RecvRequest;
  EFI_MAC_ADDRESS Mac;
  EFI_MAC_ADDRESS BroadcastMac;
  UINT32 HwaddrLen;
  LIST_LINK IpInstances;
  BOOLEAN PromiscRecv;
  UINTN Pending;     // tokens and queues whose completion has not run
  BOOLEAN Released;  // the last reference is gone; freed when Pending reaches 0
};

struct IP4_TRANSMIT_WRAP {
  IP4_PROTOCOL_INSTANCE* IpInstance;
  EFI_IP4_COMPLETION_TOKEN* Token;
  IP4_IPSEC_TRANSMIT IpSec;  // the recycle event IPsec returned and the packet over the caller's fragments
  BOOLEAN Sent;
  INTN Life;
};

struct IP4_RECEIVE_WRAP {
  LIST_LINK Link;
  IP4_PROTOCOL_INSTANCE* IpInstance;  // NULL once the instance has gone: recycling then touches no instance
  NET_PACKET_BUFFER* Packet;
  EFI_IP4_RECEIVE_DATA RxData;  // its fragment table runs on past the record
};

struct IP4_PROTOCOL_INSTANCE {
  UINT32 Signature;
  EFI_IP4_PROTOCOL Ip4Proto;
  EFI_HANDLE Handle;
  INTN State;
  IP4_SERVICE_DATA* Service;
  LIST_LINK Link;  // in the service's children
  NET_KEY_MAP RxTokens;
  NET_KEY_MAP TxTokens;
  LIST_LINK Received;
  LIST_LINK Delivered;
  TPL_LOCK RecycleLock;
  IP4_LINK_INTERFACE* Interface;
  LIST_LINK AddrLink;  // in the interface's instances
  IP4_ROUTE_AREA* RouteTable;
  EFI_IP4_ROUTE_TABLE* EfiRouteTable;
  UINT32 EfiRouteCount;
  UINT32 GroupCount;
  UINT32* Groups;  // network order
  EFI_IP4_CONFIG_DATA ConfigData;
};

struct IP4_CONFIG2_FORM_RECORD {
  UINT32 Signature;
  EFI_HANDLE ChildHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;
  EFI_HII_HANDLE HiiHandle;
};

struct IP4_CONFIG2_FORM_VALUES {
  UINT32 Policy;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS* ManualAddress;
  UINT32 ManualAddressCount;
  EFI_IPv4_ADDRESS* GatewayAddress;
  UINT32 GatewayAddressCount;
  EFI_IPv4_ADDRESS* DnsAddress;
  UINT32 DnsAddressCount;
};

struct IP4_CONFIG2_STATE {
  UINT32 Signature;
  BOOLEAN Initialised;
  LIST_LINK Link;  // in the driver-wide list, by interface index
  UINT16 IfIndex;
  EFI_IP4_CONFIG2_PROTOCOL Ip4Config2;
  EFI_IP4_CONFIG2_INTERFACE_INFO InterfaceInfo;
  UINT32 Policy;
  IP4_CONFIG2_ITEM_SLOT DataItem[IP4_CONFIG2_ITEM_COUNT];
  EFI_EVENT Dhcp4SbNotifyEvent;
  void* Registration;
  EFI_HANDLE Dhcp4Handle;
  EFI_DHCP4_PROTOCOL* Dhcp4;
  EFI_EVENT Dhcp4Event;
  IP4_CONFIG2_FORM_RECORD Form;
  IP4_CONFIG2_FORM_VALUES FormValues;
};

struct IP4_SERVICE_DATA {
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;
  INTN State;
  UINTN NumChildren;
  LIST_LINK Children;
  LIST_LINK Interfaces;  // the default interface first
  IP4_LINK_INTERFACE* DefaultInterface;
  IP4_ROUTE_AREA* DefaultRouteTable;
  IP4_REASSEMBLY_TABLE Assemble;
  IP4_IGMP_CONTEXT IgmpCtrl;
  EFI_HANDLE Image;
  EFI_HANDLE Controller;
  EFI_HANDLE MnpChildHandle;
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp;
  EFI_MANAGED_NETWORK_CONFIG_DATA MnpConfigData;
  EFI_SIMPLE_NETWORK_MODE SnpMode;
  EFI_EVENT Timer;
  EFI_EVENT ReconfigEvent;
  BOOLEAN Reconfig;
  BOOLEAN MediaPresent;
  IP4_CONFIG2_STATE Ip4Config2Instance;
  CHAR16* MacString;
  IP4_IPSEC_SITE IpSec;  // the controller and the max packet sizes with and without IPsec
};

#define IP4_SERVICE_FROM_PROTOCOL(Sb) BASE_CR(Sb, IP4_SERVICE_DATA, ServiceBinding)
#define IP4_INSTANCE_FROM_PROTOCOL(Ip) BASE_CR(Ip, IP4_PROTOCOL_INSTANCE, Ip4Proto)
#define IP4_CONFIG2_STATE_FROM_PROTOCOL(P) BASE_CR(P, IP4_CONFIG2_STATE, Ip4Config2)
#define IP4_SERVICE_FROM_CONFIG2(S) BASE_CR(S, IP4_SERVICE_DATA, Ip4Config2Instance)
#define IP4_CONFIG2_STATE_FROM_FORM(F) BASE_CR(F, IP4_CONFIG2_STATE, Form)
#define IP4_CONFIG2_STATE_FROM_ACCESS(A) BASE_CR(A, IP4_CONFIG2_STATE, Form.ConfigAccess)

// Raises to TPL_CALLBACK for the life of the scope.
class IP4_TPL_GUARD {
 public:
  IP4_TPL_GUARD();
  ~IP4_TPL_GUARD();
  IP4_TPL_GUARD(const IP4_TPL_GUARD&) = delete;
  IP4_TPL_GUARD& operator=(const IP4_TPL_GUARD&) = delete;

 private:
  EFI_TPL Old_;
};

inline UINT32 Ip4Swap32(UINT32 Value) { return __builtin_bswap32(Value); }

// Driver-wide.
extern EFI_DRIVER_BINDING_PROTOCOL gIp4DriverBinding;
extern UINT16 gIp4Identification;
extern LIST_LINK gIp4Config2Instances;

// Service (driver binding and per-NIC service).
EFI_STATUS Ip4ServiceUpdateReceiveFilter(IP4_SERVICE_DATA* Service, BOOLEAN Force);
IP4_IGMP_PORT Ip4IgmpPortOf(IP4_SERVICE_DATA* Service);

// Link interfaces.
IP4_LINK_INTERFACE* Ip4InterfaceCreate(EFI_MANAGED_NETWORK_PROTOCOL* Mnp, EFI_HANDLE Controller, EFI_HANDLE Image);
EFI_STATUS Ip4InterfaceSetAddress(IP4_LINK_INTERFACE* Interface, UINT32 IpAddr, UINT32 SubnetMask);
EFI_STATUS Ip4InterfaceSendFrame(IP4_LINK_INTERFACE* Interface, IP4_PROTOCOL_INSTANCE* Instance,
                                 NET_PACKET_BUFFER* Packet, UINT32 NextHop, IP4_FRAME_CALLBACK CallBack, void* Context);
EFI_STATUS Ip4InterfaceReceive(IP4_LINK_INTERFACE* Interface, IP4_PROTOCOL_INSTANCE* Instance,
                               IP4_FRAME_CALLBACK CallBack, void* Context);
void Ip4InterfaceCancelReceive(IP4_LINK_INTERFACE* Interface);
using IP4_FRAME_TO_CANCEL = BOOLEAN (*)(IP4_FRAME_TX_TOKEN* Frame, void* Context);
void Ip4InterfaceCancelFrames(IP4_LINK_INTERFACE* Interface, EFI_STATUS IoStatus, IP4_FRAME_TO_CANCEL FrameToCancel,
                              void* Context);
EFI_STATUS Ip4InterfaceRelease(IP4_LINK_INTERFACE* Interface, IP4_PROTOCOL_INSTANCE* Instance);
IP4_LINK_INTERFACE* Ip4FindInterfaceByAddress(IP4_SERVICE_DATA* Service, UINT32 Ip);
IP4_LINK_INTERFACE* Ip4FindInterfaceByNetwork(IP4_SERVICE_DATA* Service, UINT32 Ip);
IP4_LINK_INTERFACE* Ip4FindInterfaceByStation(IP4_SERVICE_DATA* Service, UINT32 Ip, UINT32 Netmask);
INTN Ip4HostCastType(UINT32 Ip, const IP4_LINK_INTERFACE* Interface);

// Output.
void Ip4FreeSentPacket(IP4_PROTOCOL_INSTANCE* Instance, NET_PACKET_BUFFER* Packet, EFI_STATUS IoStatus, UINT32 Flags,
                       void* Context);
EFI_STATUS Ip4SendPacket(IP4_SERVICE_DATA* Service, IP4_PROTOCOL_INSTANCE* Instance, NET_PACKET_BUFFER* Packet,
                         IP4_HEAD* Head, UINT8* Option, UINT32 OptLen, UINT32 Gateway, IP4_FRAME_CALLBACK CallBack,
                         void* Context);
void Ip4CancelFramesOfPacket(IP4_LINK_INTERFACE* Interface, NET_PACKET_BUFFER* Packet, EFI_STATUS IoStatus);

// Instances.
void Ip4InstanceInit(IP4_SERVICE_DATA* Service, IP4_PROTOCOL_INSTANCE* Instance);
EFI_STATUS Ip4InstanceClean(IP4_PROTOCOL_INSTANCE* Instance);
EFI_STATUS Ip4InstanceGroups(IP4_PROTOCOL_INSTANCE* Instance, BOOLEAN JoinFlag, const EFI_IPv4_ADDRESS* GroupAddress);
void EFIAPI Ip4ServiceTimerTick(EFI_EVENT Event, void* Context);
void EFIAPI Ip4MediaChangeNotify(EFI_EVENT Event, void* Context);
extern const EFI_IP4_PROTOCOL IP4_PROTOCOL_TEMPLATE;

// Input.
void Ip4FrameArrived(IP4_PROTOCOL_INSTANCE* Instance, NET_PACKET_BUFFER* Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                     void* Context);
INTN Ip4PacketCastType(IP4_SERVICE_DATA* Service, UINT32 Dst, UINT32 Src);
EFI_STATUS Ip4DispatchToInterfaces(IP4_SERVICE_DATA* Service, IP4_HEAD* Head, NET_PACKET_BUFFER* Packet, UINT8* Option,
                                   UINT32 OptLen);
EFI_STATUS Ip4InstanceHandOver(IP4_PROTOCOL_INSTANCE* Instance);
void Ip4InterfaceHandOver(IP4_LINK_INTERFACE* Interface);
void Ip4InstanceDropReceived(IP4_PROTOCOL_INSTANCE* Instance);
void Ip4ReceiveTimersTick(IP4_SERVICE_DATA* Service);
EFI_STATUS Ip4IcmpInput(IP4_SERVICE_DATA* Service, IP4_HEAD* Head, NET_PACKET_BUFFER* Packet);

// Tokens.
EFI_STATUS EFIAPI Ip4ProtoTransmit(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token);
EFI_STATUS EFIAPI Ip4ProtoReceive(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token);
EFI_STATUS EFIAPI Ip4ProtoCancel(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token);
EFI_STATUS Ip4InstanceCancel(IP4_PROTOCOL_INSTANCE* Instance, EFI_IP4_COMPLETION_TOKEN* Token);
EFI_STATUS Ip4TxTokenTick(NET_KEY_MAP* Map, NET_MAP_ITEM* Item, void* Context);

// Configuration protocol.
EFI_STATUS Ip4Cfg2InstanceSetUp(IP4_CONFIG2_STATE* State);
void Ip4Cfg2InstanceTearDown(IP4_CONFIG2_STATE* State);
EFI_STATUS Ip4Cfg2StartDhcp(IP4_CONFIG2_STATE* State);
EFI_STATUS Ip4Cfg2DhcpChildDestroy(IP4_CONFIG2_STATE* State);

// Configuration form.
EFI_STATUS Ip4Cfg2FormInstall(IP4_CONFIG2_STATE* State);
void Ip4Cfg2FormUninstall(IP4_CONFIG2_STATE* State);
