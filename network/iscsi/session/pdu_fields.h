// The fields of iSCSI PDU headers: opcodes, flags and big-endian reads and writes at byte offsets of the 48-byte
// basic header, and serial-number order.
#pragma once

#include "uefi/base.h"

constexpr UINT32 ISCSI_BHS_SIZE = 48;

enum ISCSI_OPCODE : UINT8 {
  ISCSI_OP_NOP_OUT = 0x00,
  ISCSI_OP_SCSI_COMMAND = 0x01,
  ISCSI_OP_LOGIN_REQUEST = 0x03,
  ISCSI_OP_SCSI_DATA_OUT = 0x05,
  ISCSI_OP_NOP_IN = 0x20,
  ISCSI_OP_SCSI_RESPONSE = 0x21,
  ISCSI_OP_LOGIN_RESPONSE = 0x23,
  ISCSI_OP_TEXT_RESPONSE = 0x24,
  ISCSI_OP_SCSI_DATA_IN = 0x25,
  ISCSI_OP_R2T = 0x31,
  ISCSI_OP_ASYNC_MESSAGE = 0x32,
};
constexpr UINT8 ISCSI_OP_IMMEDIATE = 0x40;
constexpr UINT32 ISCSI_RESERVED_TAG = 0xFFFFFFFF;

// Flags of login PDUs.
constexpr UINT8 ISCSI_LOGIN_TRANSIT = 0x80;
constexpr UINT8 ISCSI_LOGIN_CONTINUE = 0x40;
// Flags of SCSI PDUs.
constexpr UINT8 ISCSI_FLAG_FINAL = 0x80;
constexpr UINT8 ISCSI_CMD_READ = 0x40;
constexpr UINT8 ISCSI_CMD_WRITE = 0x20;
constexpr UINT8 ISCSI_TASK_ATTR_SIMPLE = 0x01;
constexpr UINT8 ISCSI_DATA_IN_OVERFLOW = 0x04;
constexpr UINT8 ISCSI_DATA_IN_UNDERFLOW = 0x02;
constexpr UINT8 ISCSI_DATA_IN_STATUS = 0x01;
constexpr UINT8 ISCSI_RSP_BIDI_OVERFLOW = 0x10;
constexpr UINT8 ISCSI_RSP_BIDI_UNDERFLOW = 0x08;
constexpr UINT8 ISCSI_RSP_OVERFLOW = 0x04;
constexpr UINT8 ISCSI_RSP_UNDERFLOW = 0x02;

inline UINT8 IscsiPduOpcode(const UINT8* Header) { return Header[0] & 0x3F; }
inline UINT16 IscsiPduRead16(const UINT8* Header, UINTN Offset) {
  return UINT16(Header[Offset] << 8 | Header[Offset + 1]);
}
inline UINT32 IscsiPduRead32(const UINT8* Header, UINTN Offset) {
  return UINT32(Header[Offset]) << 24 | UINT32(Header[Offset + 1]) << 16 | UINT32(Header[Offset + 2]) << 8 |
         Header[Offset + 3];
}
inline UINT32 IscsiPduDataSegmentLength(const UINT8* Header) {
  return UINT32(Header[5]) << 16 | UINT32(Header[6]) << 8 | Header[7];
}
inline void IscsiPduWrite16(UINT8* Header, UINTN Offset, UINT16 Value) {
  Header[Offset] = UINT8(Value >> 8);
  Header[Offset + 1] = UINT8(Value);
}
inline void IscsiPduWrite24(UINT8* Header, UINTN Offset, UINT32 Value) {
  Header[Offset] = UINT8(Value >> 16);
  Header[Offset + 1] = UINT8(Value >> 8);
  Header[Offset + 2] = UINT8(Value);
}
inline void IscsiPduWrite32(UINT8* Header, UINTN Offset, UINT32 Value) {
  Header[Offset] = UINT8(Value >> 24);
  IscsiPduWrite24(Header, Offset + 1, Value);
}

// Serial-number order on 32 bits: First lies before Second.
inline BOOLEAN IscsiSerialBefore(UINT32 First, UINT32 Second) { return First != Second && INT32(First - Second) < 0; }
