// SCSI commands as the bus and disk drivers send them: the command blocks, and one runner that sends a request
// through SCSI I/O, retries what a device may answer in passing (unit attention, busy, becoming ready), reads
// the sense data and turns the outcome into one status.
#pragma once

#include "uefi/storage/scsi_io.h"

// Operation codes of the commands the drivers send.
constexpr UINT8 SCSI_OP_TEST_UNIT_READY = 0x00;
constexpr UINT8 SCSI_OP_REQUEST_SENSE = 0x03;
constexpr UINT8 SCSI_OP_INQUIRY = 0x12;
constexpr UINT8 SCSI_OP_MODE_SENSE6 = 0x1A;
constexpr UINT8 SCSI_OP_READ_CAPACITY10 = 0x25;
constexpr UINT8 SCSI_OP_READ10 = 0x28;
constexpr UINT8 SCSI_OP_WRITE10 = 0x2A;
constexpr UINT8 SCSI_OP_SYNCHRONIZE_CACHE10 = 0x35;
constexpr UINT8 SCSI_OP_READ16 = 0x88;
constexpr UINT8 SCSI_OP_WRITE16 = 0x8A;
constexpr UINT8 SCSI_OP_SYNCHRONIZE_CACHE16 = 0x91;
constexpr UINT8 SCSI_OP_SERVICE_ACTION_IN16 = 0x9E;
constexpr UINT8 SCSI_SA_READ_CAPACITY16 = 0x10;

constexpr UINT8 SCSI_SENSE_NO_SENSE = 0x0;
constexpr UINT8 SCSI_SENSE_RECOVERED_ERROR = 0x1;
constexpr UINT8 SCSI_SENSE_NOT_READY = 0x2;
constexpr UINT8 SCSI_SENSE_MEDIUM_ERROR = 0x3;
constexpr UINT8 SCSI_SENSE_HARDWARE_ERROR = 0x4;
constexpr UINT8 SCSI_SENSE_ILLEGAL_REQUEST = 0x5;
constexpr UINT8 SCSI_SENSE_UNIT_ATTENTION = 0x6;
constexpr UINT8 SCSI_SENSE_DATA_PROTECT = 0x7;
constexpr UINT8 SCSI_SENSE_ABORTED_COMMAND = 0xB;

// Additional sense codes that change what the drivers do.
constexpr UINT8 SCSI_ASC_BECOMING_READY = 0x04;  // with qualifier 0x01
constexpr UINT8 SCSI_ASC_INVALID_OPCODE = 0x20;
constexpr UINT8 SCSI_ASC_LBA_OUT_OF_RANGE = 0x21;
constexpr UINT8 SCSI_ASC_INVALID_FIELD = 0x24;
constexpr UINT8 SCSI_ASC_WRITE_PROTECTED = 0x27;
constexpr UINT8 SCSI_ASC_MEDIUM_CHANGED = 0x28;
constexpr UINT8 SCSI_ASC_MEDIUM_NOT_PRESENT = 0x3A;

// The room for sense data that every request offers; fixed and descriptor formats both fit.
constexpr UINT32 SCSI_SENSE_BYTES = 252;
// Standard inquiry data asked for: the fixed header up to the revision.
constexpr UINT32 SCSI_INQUIRY_BYTES = 36;

// Time limits in 100 ns units; a request never goes out without one.
constexpr UINT64 SCSI_TIMEOUT_QUICK = 10'000'000ULL * 10;     // 10 s: inquiry, capacity, unit ready
constexpr UINT64 SCSI_TIMEOUT_TRANSFER = 10'000'000ULL * 30;  // 30 s: reads, writes, cache flushes

struct SCSI_REQUEST {
  UINT8 Cdb[16];
  UINT8 CdbLength;
  UINT8 Direction;  // EFI_SCSI_IO_DATA_DIRECTION_READ or _WRITE
  void* Data;       // IoAlign-aligned, Length bytes; NULL with Length 0
  UINT32 Length;    // in: the bytes offered; out: the bytes the device moved (never more than offered)
  UINT64 Timeout;
  // Sense room of SCSI_SENSE_BYTES, aligned like Data.
  UINT8* Sense;
  // A removable medium that may have changed is reported, not retried.
  bool ReportMediaChanged;
};

struct SCSI_SENSE {
  UINT8 Key;
  UINT8 Asc;
  UINT8 Ascq;
};

// Builds the command blocks. Lengths and addresses are big-endian on the wire.
void ScsiCdbInquiry(SCSI_REQUEST& Request, UINT8 Page, bool Vital, UINT16 Allocation);
void ScsiCdbTestUnitReady(SCSI_REQUEST& Request);
void ScsiCdbReadCapacity10(SCSI_REQUEST& Request);
void ScsiCdbReadCapacity16(SCSI_REQUEST& Request, UINT32 Allocation);
void ScsiCdbModeSense6(SCSI_REQUEST& Request, UINT8 Allocation);
// READ or WRITE of Count blocks at Lba: the 16-byte form when the range ends above 32 bits or Count needs it.
void ScsiCdbTransfer(SCSI_REQUEST& Request, bool Write, EFI_LBA Lba, UINT32 Count);
void ScsiCdbSynchronizeCache(SCSI_REQUEST& Request, bool Long);

// Sends Request, retrying a bounded number of times what a device answers in passing. Returns EFI_SUCCESS (the
// device moved Request.Length bytes, perhaps fewer than offered), EFI_BAD_BUFFER_SIZE (the adapter takes at most
// Request.Length bytes at once), EFI_MEDIA_CHANGED, EFI_NO_MEDIA, EFI_NOT_READY, EFI_WRITE_PROTECTED,
// EFI_UNSUPPORTED (a command the device does not know), EFI_INVALID_PARAMETER (an address beyond the medium),
// EFI_TIMEOUT or EFI_DEVICE_ERROR. Sense, when given, receives the last sense seen.
EFI_STATUS ScsiRun(EFI_SCSI_IO_PROTOCOL* Io, SCSI_REQUEST& Request, SCSI_SENSE* Sense = nullptr);

// Big-endian fields of command blocks and returned data.
UINT32 ScsiBe32(const UINT8* Bytes);
UINT64 ScsiBe64(const UINT8* Bytes);
