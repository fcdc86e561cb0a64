// The MTFTPv4 protocol: TFTP and multicast TFTP reads and writes, and the packets on the wire.
#pragma once

#include "uefi/driver-model/driver_model.h"

struct EFI_MTFTP4_PROTOCOL;
struct EFI_MTFTP4_TOKEN;
inline constexpr EFI_GUID EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID = {
    0x2e800be, 0x8f01, 0x4aa6, {0x94, 0x6b, 0xd7, 0x13, 0x88, 0xe1, 0x83, 0x3f}};
using EFI_MTFTP4_SERVICE_BINDING_PROTOCOL = EFI_SERVICE_BINDING_PROTOCOL;
inline constexpr EFI_GUID EFI_MTFTP4_PROTOCOL_GUID = {
    0x78247c57, 0x63db, 0x4708, {0x99, 0xc2, 0xa8, 0xb4, 0xa9, 0xa6, 0x1f, 0x6b}};

constexpr UINT16 EFI_MTFTP4_OPCODE_RRQ = 1;
constexpr UINT16 EFI_MTFTP4_OPCODE_WRQ = 2;
constexpr UINT16 EFI_MTFTP4_OPCODE_DATA = 3;
constexpr UINT16 EFI_MTFTP4_OPCODE_ACK = 4;
constexpr UINT16 EFI_MTFTP4_OPCODE_ERROR = 5;
constexpr UINT16 EFI_MTFTP4_OPCODE_OACK = 6;
constexpr UINT16 EFI_MTFTP4_OPCODE_DIR = 7;
constexpr UINT16 EFI_MTFTP4_OPCODE_DATA8 = 8;
constexpr UINT16 EFI_MTFTP4_OPCODE_ACK8 = 9;

constexpr UINT16 EFI_MTFTP4_ERRORCODE_NOT_DEFINED = 0;
constexpr UINT16 EFI_MTFTP4_ERRORCODE_FILE_NOT_FOUND = 1;
constexpr UINT16 EFI_MTFTP4_ERRORCODE_ACCESS_VIOLATION = 2;
constexpr UINT16 EFI_MTFTP4_ERRORCODE_DISK_FULL = 3;
constexpr UINT16 EFI_MTFTP4_ERRORCODE_ILLEGAL_OPERATION = 4;
constexpr UINT16 EFI_MTFTP4_ERRORCODE_UNKNOWN_TRANSFER_ID = 5;
constexpr UINT16 EFI_MTFTP4_ERRORCODE_FILE_ALREADY_EXISTS = 6;
constexpr UINT16 EFI_MTFTP4_ERRORCODE_NO_SUCH_USER = 7;
constexpr UINT16 EFI_MTFTP4_ERRORCODE_REQUEST_DENIED = 8;

#pragma pack(push, 1)
// Packets as they travel; multi-byte fields are in network byte order.
struct EFI_MTFTP4_REQ_HEADER {
  UINT16 OpCode;
  UINT8 Filename[1];
};

struct EFI_MTFTP4_OACK_HEADER {
  UINT16 OpCode;
  UINT8 Data[1];
};

struct EFI_MTFTP4_DATA_HEADER {
  UINT16 OpCode;
  UINT16 Block;
  UINT8 Data[1];
};

struct EFI_MTFTP4_ACK_HEADER {
  UINT16 OpCode;
  UINT16 Block[1];
};

struct EFI_MTFTP4_DATA8_HEADER {
  UINT16 OpCode;
  UINT64 Block;
  UINT8 Data[1];
};

struct EFI_MTFTP4_ACK8_HEADER {
  UINT16 OpCode;
  UINT64 Block[1];
};

struct EFI_MTFTP4_ERROR_HEADER {
  UINT16 OpCode;
  UINT16 ErrorCode;
  UINT8 ErrorMessage[1];
};

union EFI_MTFTP4_PACKET {
  UINT16 OpCode;
  EFI_MTFTP4_REQ_HEADER Rrq;
  EFI_MTFTP4_REQ_HEADER Wrq;
  EFI_MTFTP4_OACK_HEADER Oack;
  EFI_MTFTP4_DATA_HEADER Data;
  EFI_MTFTP4_ACK_HEADER Ack;
  EFI_MTFTP4_DATA8_HEADER Data8;
  EFI_MTFTP4_ACK8_HEADER Ack8;
  EFI_MTFTP4_ERROR_HEADER Error;
};
#pragma pack(pop)

struct EFI_MTFTP4_OPTION {
  UINT8* OptionStr;
  UINT8* ValueStr;
};

// TimeoutValue is in seconds.
struct EFI_MTFTP4_CONFIG_DATA {
  BOOLEAN UseDefaultSetting;
  EFI_IPv4_ADDRESS StationIp;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 LocalPort;
  EFI_IPv4_ADDRESS GatewayIp;
  EFI_IPv4_ADDRESS ServerIp;
  UINT16 InitialServerPort;
  UINT16 TryCount;
  UINT16 TimeoutValue;
};
static_assert(offsetof(EFI_MTFTP4_CONFIG_DATA, LocalPort) == 10);
static_assert(sizeof(EFI_MTFTP4_CONFIG_DATA) == 26);

// The member names are the standard's, misspellings included.
struct EFI_MTFTP4_MODE_DATA {
  EFI_MTFTP4_CONFIG_DATA ConfigData;
  UINT8 SupportedOptionCount;
  UINT8** SupportedOptoins;
  UINT8 UnsupportedOptionCount;
  UINT8** UnsupportedOptoins;
};

struct EFI_MTFTP4_OVERRIDE_DATA {
  EFI_IPv4_ADDRESS GatewayIp;
  EFI_IPv4_ADDRESS ServerIp;
  UINT16 ServerPort;
  UINT16 TryCount;
  UINT16 TimeoutValue;
};
static_assert(sizeof(EFI_MTFTP4_OVERRIDE_DATA) == 14);

using EFI_MTFTP4_CHECK_PACKET = EFI_STATUS(EFIAPI*)(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_TOKEN* Token,
                                                    UINT16 PacketLen, EFI_MTFTP4_PACKET* Paket);
using EFI_MTFTP4_TIMEOUT_CALLBACK = EFI_STATUS(EFIAPI*)(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_TOKEN* Token);
using EFI_MTFTP4_PACKET_NEEDED = EFI_STATUS(EFIAPI*)(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_TOKEN* Token, UINT16* Length,
                                                     void** Buffer);

// A NULL Buffer, or one of too few bytes, leaves the data to CheckPacket.
struct EFI_MTFTP4_TOKEN {
  EFI_STATUS Status;
  EFI_EVENT Event;
  EFI_MTFTP4_OVERRIDE_DATA* OverrideData;
  UINT8* Filename;
  UINT8* ModeStr;
  UINT32 OptionCount;
  EFI_MTFTP4_OPTION* OptionList;
  UINT64 BufferSize;
  void* Buffer;
  void* Context;
  EFI_MTFTP4_CHECK_PACKET CheckPacket;
  EFI_MTFTP4_TIMEOUT_CALLBACK TimeoutCallback;
  EFI_MTFTP4_PACKET_NEEDED PacketNeeded;
};
static_assert(offsetof(EFI_MTFTP4_TOKEN, OptionList) == 48);
static_assert(sizeof(EFI_MTFTP4_TOKEN) == 104);

struct EFI_MTFTP4_PROTOCOL {
  EFI_STATUS(EFIAPI* GetModeData)(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_MODE_DATA* ModeData);
  EFI_STATUS(EFIAPI* Configure)(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_CONFIG_DATA* MtftpConfigData);
  EFI_STATUS(EFIAPI* GetInfo)(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_OVERRIDE_DATA* OverrideData, UINT8* Filename,
                              UINT8* ModeStr, UINT8 OptionCount, EFI_MTFTP4_OPTION* OptionList, UINT32* PacketLength,
                              EFI_MTFTP4_PACKET** Packet);
  EFI_STATUS(EFIAPI* ParseOptions)(EFI_MTFTP4_PROTOCOL* This, UINT32 PacketLen, EFI_MTFTP4_PACKET* Packet,
                                   UINT32* OptionCount, EFI_MTFTP4_OPTION** OptionList);
  EFI_STATUS(EFIAPI* ReadFile)(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_TOKEN* Token);
  EFI_STATUS(EFIAPI* WriteFile)(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_TOKEN* Token);
  EFI_STATUS(EFIAPI* ReadDirectory)(EFI_MTFTP4_PROTOCOL* This, EFI_MTFTP4_TOKEN* Token);
  EFI_STATUS(EFIAPI* Poll)(EFI_MTFTP4_PROTOCOL* This);
};
