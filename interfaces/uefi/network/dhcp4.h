// The DHCPv4 protocol, the wire layout of its packets, and the option codes.
#pragma once

#include "uefi/driver-model/driver_model.h"

// Declares the interface through which a caller obtains an IPv4 lease over DHCP, with the packed
// structures and numeric codes needed to read and build its packets. A caller creates an instance
// through the service binding protocol, hands Configure its timeouts, callback and options, then
// calls Start. The driver moves through EFI_DHCP4_STATE and reports its steps to the callback as
// EFI_DHCP4_EVENT values, and GetModeData returns the state with the addresses and lease obtained.
// Build, Parse and TransmitReceive work on EFI_DHCP4_PACKET, the same structure the callback gets.
struct EFI_DHCP4_PROTOCOL;
inline constexpr EFI_GUID EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID = {
    0x9d9a39d8, 0xbd42, 0x4a73, {0xa4, 0xd5, 0x8e, 0xe9, 0x4b, 0xe1, 0x13, 0x80}};
using EFI_DHCP4_SERVICE_BINDING_PROTOCOL = EFI_SERVICE_BINDING_PROTOCOL;
inline constexpr EFI_GUID EFI_DHCP4_PROTOCOL_GUID = {
    0x8a219718, 0x4ef5, 0x4761, {0x91, 0xc8, 0xc0, 0xf0, 0x4b, 0xda, 0x9e, 0x56}};

#pragma pack(push, 1)

// Data[1] only marks where the data starts, so sizeof is 3 whatever the option holds. Step over an
// option by Length + 2 bytes: a subnet mask with Length 4 takes 6.
struct EFI_DHCP4_PACKET_OPTION {
  UINT8 OpCode;
  // Counts the bytes of Data alone. DHCP4_OPTION_PAD and DHCP4_OPTION_END are single bytes without
  // a length, so a walk must test for them before reading this field.
  UINT8 Length;
  UINT8 Data[1];
};

// The BOOTP header; multi-byte fields are in network byte order.
struct EFI_DHCP4_HEADER {
  // BOOTP_REQUEST or BOOTP_REPLY, which tells only the direction; the DHCP message type is in
  // option DHCP4_OPTION_MESSAGE_TYPE.
  UINT8 OpCode;
  UINT8 HwType;
  UINT8 HwAddrLen;
  UINT8 Hops;
  // The server repeats the client's value, which is how a reply is matched to its request.
  UINT32 Xid;
  UINT16 Seconds;
  UINT16 Reserved;
  EFI_IPv4_ADDRESS ClientAddr;
  EFI_IPv4_ADDRESS YourAddr;
  EFI_IPv4_ADDRESS ServerAddr;
  EFI_IPv4_ADDRESS GatewayAddr;
  // HwAddrLen says how many of the 16 bytes count, 6 for Ethernet.
  UINT8 ClientHwAddr[16];
  CHAR8 ServerName[64];
  CHAR8 BootFileName[128];
};
// Holds only without padding: 12 bytes up to ClientAddr, 16 of addresses, then 16 + 64 + 128.
static_assert(sizeof(EFI_DHCP4_HEADER) == 236);
static_assert(offsetof(EFI_DHCP4_HEADER, YourAddr) == 16);
static_assert(offsetof(EFI_DHCP4_HEADER, ClientHwAddr) == 28);
static_assert(offsetof(EFI_DHCP4_HEADER, BootFileName) == 108);

// Size is the buffer's size, Length the packet's: the header, the magic cookie and the options.
struct EFI_DHCP4_PACKET {
  UINT32 Size;
  // Counted from Header on, without Size and Length: 10 bytes of options give 236 + 4 + 10 = 250,
  // and the buffer then needs 258.
  UINT32 Length;
  struct {
    EFI_DHCP4_HEADER Header;
    UINT32 Magik;
    UINT8 Option[1];
  } Dhcp4;
};
static_assert(offsetof(EFI_DHCP4_PACKET, Dhcp4.Magik) == 244);
static_assert(offsetof(EFI_DHCP4_PACKET, Dhcp4.Option) == 248);

#pragma pack(pop)

// A new lease runs from Init through Selecting and Requesting to Bound; InitReboot and Rebooting
// are the shorter path that asks for a known address again.
enum EFI_DHCP4_STATE : UINT32 {
  Dhcp4Stopped = 0x0,
  Dhcp4Init = 0x1,
  Dhcp4Selecting = 0x2,
  Dhcp4Requesting = 0x3,
  Dhcp4Bound = 0x4,
  Dhcp4Renewing = 0x5,
  Dhcp4Rebinding = 0x6,
  Dhcp4InitReboot = 0x7,
  Dhcp4Rebooting = 0x8
};

enum EFI_DHCP4_EVENT : UINT32 {
  Dhcp4SendDiscover = 0x01,
  Dhcp4RcvdOffer = 0x02,
  Dhcp4SelectOffer = 0x03,
  Dhcp4SendRequest = 0x04,
  Dhcp4RcvdAck = 0x05,
  Dhcp4RcvdNak = 0x06,
  Dhcp4SendDecline = 0x07,
  Dhcp4BoundCompleted = 0x08,
  Dhcp4EnterRenewing = 0x09,
  Dhcp4EnterRebinding = 0x0a,
  Dhcp4AddressLost = 0x0b,
  Dhcp4Fail = 0x0c
};

// Called at each step of the exchange; an error status other than EFI_NOT_READY aborts it.
using EFI_DHCP4_CALLBACK = EFI_STATUS(EFIAPI*)(EFI_DHCP4_PROTOCOL* This, void* Context, EFI_DHCP4_STATE CurrentState,
                                               EFI_DHCP4_EVENT Dhcp4Event, EFI_DHCP4_PACKET* Packet,
                                               EFI_DHCP4_PACKET** NewPacket);

// Timeouts are arrays of seconds, one per try.
struct EFI_DHCP4_CONFIG_DATA {
  UINT32 DiscoverTryCount;
  UINT32* DiscoverTimeout;
  UINT32 RequestTryCount;
  UINT32* RequestTimeout;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_DHCP4_CALLBACK Dhcp4Callback;
  void* CallbackContext;
  UINT32 OptionCount;
  // An array of pointers, because options differ in length and can't be indexed as structures.
  EFI_DHCP4_PACKET_OPTION** OptionList;
};
static_assert(offsetof(EFI_DHCP4_CONFIG_DATA, ClientAddress) == 32);
static_assert(sizeof(EFI_DHCP4_CONFIG_DATA) == 72);

struct EFI_DHCP4_MODE_DATA {
  EFI_DHCP4_STATE State;
  EFI_DHCP4_CONFIG_DATA ConfigData;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_MAC_ADDRESS ClientMacAddress;
  EFI_IPv4_ADDRESS ServerAddress;
  EFI_IPv4_ADDRESS RouterAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 LeaseTime;
  EFI_DHCP4_PACKET* ReplyPacket;
};
// ConfigData starts at 8 to align its pointers and takes 72 bytes, hence 80. The 32-byte MAC
// address and the three addresses after it bring LeaseTime to 128.
static_assert(offsetof(EFI_DHCP4_MODE_DATA, ClientAddress) == 80);
static_assert(offsetof(EFI_DHCP4_MODE_DATA, LeaseTime) == 128);

struct EFI_DHCP4_LISTEN_POINT {
  EFI_IPv4_ADDRESS ListenAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 ListenPort;
};

// One request and the replies collected for it. The token and the packet must stay valid until the
// exchange completes, since the driver fills in Status and the response fields then.
struct EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN {
  EFI_STATUS Status;
  EFI_EVENT CompletionEvent;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT32 ListenPointCount;
  EFI_DHCP4_LISTEN_POINT* ListenPoints;
  UINT32 TimeoutValue;
  EFI_DHCP4_PACKET* Packet;
  UINT32 ResponseCount;
  // The packets vary in length, so ResponseList[1] would land at byte 249, inside the first one;
  // advance by the Size of the current packet instead.
  EFI_DHCP4_PACKET* ResponseList;
};

struct EFI_DHCP4_PROTOCOL {
  EFI_STATUS(EFIAPI* GetModeData)(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_MODE_DATA* Dhcp4ModeData);
  EFI_STATUS(EFIAPI* Configure)(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_CONFIG_DATA* Dhcp4CfgData);
  EFI_STATUS(EFIAPI* Start)(EFI_DHCP4_PROTOCOL* This, EFI_EVENT CompletionEvent);
  // RebindRequest FALSE asks the server that gave the lease; TRUE broadcasts to any server.
  EFI_STATUS(EFIAPI* RenewRebind)(EFI_DHCP4_PROTOCOL* This, BOOLEAN RebindRequest, EFI_EVENT CompletionEvent);
  EFI_STATUS(EFIAPI* Release)(EFI_DHCP4_PROTOCOL* This);
  // Unlike Release, which gives up the address, this stops the driver, which must be configured
  // again before another Start.
  EFI_STATUS(EFIAPI* Stop)(EFI_DHCP4_PROTOCOL* This);
  // DeleteList holds option codes, one byte each, and AppendList whole options. To replace an
  // option, name its code in the first and put the new one in the second.
  EFI_STATUS(EFIAPI* Build)(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_PACKET* SeedPacket, UINT32 DeleteCount,
                            UINT8* DeleteList, UINT32 AppendCount, EFI_DHCP4_PACKET_OPTION** AppendList,
                            EFI_DHCP4_PACKET** NewPacket);
  EFI_STATUS(EFIAPI* TransmitReceive)(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN* Token);
  // *OptionCount is the array's capacity in, the number of options out.
  EFI_STATUS(EFIAPI* Parse)(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_PACKET* Packet, UINT32* OptionCount,
                            EFI_DHCP4_PACKET_OPTION** PacketOptionList);
};

// The wire protocol: ports, operations, the cookie as it reads from memory, message types and option codes.
constexpr UINT16 DHCP4_SERVER_PORT = 67;
constexpr UINT16 DHCP4_CLIENT_PORT = 68;
constexpr UINT8 BOOTP_REQUEST = 1;
constexpr UINT8 BOOTP_REPLY = 2;
constexpr UINT32 DHCP4_MAGIC_COOKIE = 0x63538263;  // 99.130.83.99 on the wire

constexpr UINT8 DHCP4_MESSAGE_DISCOVER = 1;
constexpr UINT8 DHCP4_MESSAGE_OFFER = 2;
constexpr UINT8 DHCP4_MESSAGE_REQUEST = 3;
constexpr UINT8 DHCP4_MESSAGE_DECLINE = 4;
constexpr UINT8 DHCP4_MESSAGE_ACK = 5;
constexpr UINT8 DHCP4_MESSAGE_NAK = 6;
constexpr UINT8 DHCP4_MESSAGE_RELEASE = 7;
constexpr UINT8 DHCP4_MESSAGE_INFORM = 8;

// Filler of one byte, with no length or data after it.
constexpr UINT8 DHCP4_OPTION_PAD = 0;
constexpr UINT8 DHCP4_OPTION_SUBNET_MASK = 1;
constexpr UINT8 DHCP4_OPTION_TIME_OFFSET = 2;
constexpr UINT8 DHCP4_OPTION_ROUTER = 3;
constexpr UINT8 DHCP4_OPTION_TIME_SERVER = 4;
constexpr UINT8 DHCP4_OPTION_NAME_SERVER = 5;
constexpr UINT8 DHCP4_OPTION_DOMAIN_NAME_SERVER = 6;
constexpr UINT8 DHCP4_OPTION_LOG_SERVER = 7;
constexpr UINT8 DHCP4_OPTION_HOST_NAME = 12;
constexpr UINT8 DHCP4_OPTION_BOOT_FILE_SIZE = 13;
constexpr UINT8 DHCP4_OPTION_MERIT_DUMP_FILE = 14;
constexpr UINT8 DHCP4_OPTION_DOMAIN_NAME = 15;
constexpr UINT8 DHCP4_OPTION_SWAP_SERVER = 16;
constexpr UINT8 DHCP4_OPTION_ROOT_PATH = 17;
constexpr UINT8 DHCP4_OPTION_EXTENSIONS_PATH = 18;
constexpr UINT8 DHCP4_OPTION_IP_FORWARDING = 19;
constexpr UINT8 DHCP4_OPTION_DEFAULT_TTL = 23;
constexpr UINT8 DHCP4_OPTION_INTERFACE_MTU = 26;
constexpr UINT8 DHCP4_OPTION_BROADCAST_ADDRESS = 28;
constexpr UINT8 DHCP4_OPTION_STATIC_ROUTE = 33;
constexpr UINT8 DHCP4_OPTION_NTP_SERVERS = 42;
constexpr UINT8 DHCP4_OPTION_VENDOR_SPECIFIC = 43;
constexpr UINT8 DHCP4_OPTION_REQUESTED_ADDRESS = 50;
constexpr UINT8 DHCP4_OPTION_LEASE_TIME = 51;
// Says that BootFileName, ServerName or both carry further options, so those fields must then not
// be read as strings.
constexpr UINT8 DHCP4_OPTION_OVERLOAD = 52;
constexpr UINT8 DHCP4_OPTION_MESSAGE_TYPE = 53;
constexpr UINT8 DHCP4_OPTION_SERVER_IDENTIFIER = 54;
constexpr UINT8 DHCP4_OPTION_PARAMETER_REQUEST_LIST = 55;
constexpr UINT8 DHCP4_OPTION_MESSAGE = 56;
constexpr UINT8 DHCP4_OPTION_MAXIMUM_MESSAGE_SIZE = 57;
// Seconds from the start of the lease, as is the rebinding time. Without these options DHCP uses
// 1/2 and 7/8 of the lease: 1800 and 3150 for a lease of 3600.
constexpr UINT8 DHCP4_OPTION_RENEWAL_TIME = 58;
constexpr UINT8 DHCP4_OPTION_REBINDING_TIME = 59;
constexpr UINT8 DHCP4_OPTION_VENDOR_CLASS_IDENTIFIER = 60;
constexpr UINT8 DHCP4_OPTION_CLIENT_IDENTIFIER = 61;
constexpr UINT8 DHCP4_OPTION_TFTP_SERVER_NAME = 66;
constexpr UINT8 DHCP4_OPTION_BOOTFILE_NAME = 67;
constexpr UINT8 DHCP4_OPTION_CLIENT_ARCHITECTURE = 93;
constexpr UINT8 DHCP4_OPTION_CLIENT_NETWORK_INTERFACE = 94;
constexpr UINT8 DHCP4_OPTION_CLIENT_MACHINE_IDENTIFIER = 97;
// Where a server sends this option too, a client that understands it ignores DHCP4_OPTION_ROUTER.
constexpr UINT8 DHCP4_OPTION_CLASSLESS_STATIC_ROUTE = 121;
constexpr UINT8 DHCP4_OPTION_END = 255;
