// The serial I/O protocol: a UART's line settings, control bits, and bytes in and out.
#pragma once

#include "uefi/base.h"

struct EFI_SERIAL_IO_PROTOCOL;
inline constexpr EFI_GUID EFI_SERIAL_IO_PROTOCOL_GUID = {
    0xbb25cf6f, 0xf1d4, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xfd, 0xfa}};
constexpr UINT32 EFI_SERIAL_IO_PROTOCOL_REVISION = 0x00010000;
constexpr UINT32 EFI_SERIAL_IO_PROTOCOL_REVISION1p1 = 0x00010001;

// The device type of a serial port that carries a terminal (revision 1.1).
inline constexpr EFI_GUID EFI_SERIAL_TERMINAL_DEVICE_TYPE_GUID = {
    0x6ad9a60f, 0x5815, 0x4c7c, {0x8a, 0x10, 0x50, 0x53, 0xd2, 0xbf, 0x7a, 0x1b}};

enum EFI_PARITY_TYPE : UINT32 { DefaultParity, NoParity, EvenParity, OddParity, MarkParity, SpaceParity };
enum EFI_STOP_BITS_TYPE : UINT32 { DefaultStopBits, OneStopBit, OneFiveStopBits, TwoStopBits };

// Control bits: the first four are read-only modem lines, then the writable ones, then the buffer states.
constexpr UINT32 EFI_SERIAL_CLEAR_TO_SEND = 0x00000010;
constexpr UINT32 EFI_SERIAL_DATA_SET_READY = 0x00000020;
constexpr UINT32 EFI_SERIAL_RING_INDICATE = 0x00000040;
constexpr UINT32 EFI_SERIAL_CARRIER_DETECT = 0x00000080;
constexpr UINT32 EFI_SERIAL_REQUEST_TO_SEND = 0x00000002;
constexpr UINT32 EFI_SERIAL_DATA_TERMINAL_READY = 0x00000001;
constexpr UINT32 EFI_SERIAL_INPUT_BUFFER_EMPTY = 0x00000100;
constexpr UINT32 EFI_SERIAL_OUTPUT_BUFFER_EMPTY = 0x00000200;
constexpr UINT32 EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE = 0x00001000;
constexpr UINT32 EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE = 0x00002000;
constexpr UINT32 EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE = 0x00004000;

// Timeout is in microseconds.
struct SERIAL_IO_MODE {
  UINT32 ControlMask;
  UINT32 Timeout;
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  UINT32 Parity;
  UINT32 StopBits;
};
static_assert(sizeof(SERIAL_IO_MODE) == 32);
using EFI_SERIAL_IO_MODE = SERIAL_IO_MODE;

struct EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  EFI_STATUS(EFIAPI* Reset)(EFI_SERIAL_IO_PROTOCOL* This);
  EFI_STATUS(EFIAPI* SetAttributes)(EFI_SERIAL_IO_PROTOCOL* This, UINT64 BaudRate, UINT32 ReceiveFifoDepth,
                                    UINT32 Timeout, EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                    EFI_STOP_BITS_TYPE StopBits);
  EFI_STATUS(EFIAPI* SetControl)(EFI_SERIAL_IO_PROTOCOL* This, UINT32 Control);
  EFI_STATUS(EFIAPI* GetControl)(EFI_SERIAL_IO_PROTOCOL* This, UINT32* Control);
  EFI_STATUS(EFIAPI* Write)(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* Read)(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  SERIAL_IO_MODE* Mode;
  const EFI_GUID* DeviceTypeGuid;  // revision 1.1
};
static_assert(offsetof(EFI_SERIAL_IO_PROTOCOL, Mode) == 56);
static_assert(sizeof(EFI_SERIAL_IO_PROTOCOL) == 72);
