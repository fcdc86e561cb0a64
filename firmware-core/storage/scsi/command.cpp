// The SCSI command runner: one request through SCSI I/O, the adapter's and the target's answers read together
// with the sense data, and the bounded retries of what a device only says in passing.
#include "firmware-core/storage/scsi/command.h"

#include "foundation/byte_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/services/services.h"

namespace {
// Answers in passing (unit attention, busy, an adapter reset) are asked again this often, a moment apart.
constexpr UINTN PASSING_RETRIES = 8;
constexpr UINTN PASSING_STALL_US = 10'000;
// A unit that is becoming ready gets this many looks, a tenth of a second apart: four seconds in all.
constexpr UINTN READY_RETRIES = 40;
constexpr UINTN READY_STALL_US = 100'000;

enum class RETRY { NONE, SOON, LATER };

struct ANSWER {
  EFI_STATUS Status;
  RETRY Retry;
};

void PutBe(UINT8* Bytes, UINT64 Value, UINTN Size) {
  for (UINTN Index = 0; Index < Size; ++Index) Bytes[Index] = UINT8(Value >> (8 * (Size - 1 - Index)));
}

void Begin(SCSI_REQUEST& Request, UINT8 Length, UINT8 Direction, UINT64 Timeout) {
  MemZero(Request.Cdb, sizeof(Request.Cdb));
  Request.CdbLength = Length;
  Request.Direction = Direction;
  Request.Timeout = Timeout;
}

// Fixed and descriptor formats; anything else, or too few bytes for the key, is no sense at all.
bool SenseParse(const UINT8* Bytes, UINTN Length, SCSI_SENSE* Sense) {
  ByteReader Reader(Bytes, Length);
  const UINT8 Code = Reader.Take<UINT8>() & 0x7F;
  if (Code == 0x70 || Code == 0x71) {
    Reader.Skip(1);
    Sense->Key = Reader.Take<UINT8>() & 0x0F;
    if (Reader.Overran()) return false;
    // A short answer leaves the additional codes zero: the key alone still decides.
    Reader.Seek(12);
    Sense->Asc = Reader.Take<UINT8>();
    Sense->Ascq = Reader.Take<UINT8>();
    return true;
  }
  if (Code == 0x72 || Code == 0x73) {
    Sense->Key = Reader.Take<UINT8>() & 0x0F;
    if (Reader.Overran()) return false;
    Sense->Asc = Reader.Take<UINT8>();
    Sense->Ascq = Reader.Take<UINT8>();
    return true;
  }
  return false;
}

// For a target that reports a check condition without handing over its sense data.
bool SenseRequest(EFI_SCSI_IO_PROTOCOL* Io, UINT8* Room, SCSI_SENSE* Sense) {
  EFI_SCSI_IO_SCSI_REQUEST_PACKET Packet{};
  UINT8 Cdb[6] = {SCSI_OP_REQUEST_SENSE, 0, 0, 0, UINT8(SCSI_SENSE_BYTES), 0};
  Packet.Timeout = SCSI_TIMEOUT_QUICK;
  Packet.Cdb = Cdb;
  Packet.CdbLength = sizeof(Cdb);
  Packet.DataDirection = EFI_SCSI_IO_DATA_DIRECTION_READ;
  Packet.InDataBuffer = Room;
  Packet.InTransferLength = SCSI_SENSE_BYTES;
  if (Io->ExecuteScsiCommand(Io, &Packet, nullptr) != EFI_SUCCESS) return false;
  if (Packet.HostAdapterStatus != EFI_SCSI_IO_STATUS_HOST_ADAPTER_OK &&
      Packet.HostAdapterStatus != EFI_SCSI_IO_STATUS_HOST_ADAPTER_DATA_OVERRUN_UNDERRUN)
    return false;
  if (Packet.TargetStatus != EFI_SCSI_IO_STATUS_TARGET_GOOD) return false;
  const UINT32 Moved = Packet.InTransferLength < SCSI_SENSE_BYTES ? Packet.InTransferLength : SCSI_SENSE_BYTES;
  return SenseParse(Room, Moved, Sense);
}

ANSWER SenseAnswer(const SCSI_REQUEST& Request, const SCSI_SENSE& Sense) {
  switch (Sense.Key) {
    case SCSI_SENSE_RECOVERED_ERROR: return {EFI_SUCCESS, RETRY::NONE};
    case SCSI_SENSE_NO_SENSE:  // the condition has passed, but the command was not carried out
      return {EFI_DEVICE_ERROR, RETRY::SOON};
    case SCSI_SENSE_NOT_READY:
      if (Sense.Asc == SCSI_ASC_MEDIUM_NOT_PRESENT) return {EFI_NO_MEDIA, RETRY::NONE};
      // Becoming ready, or busy with a format, a self-test or a long write.
      if (Sense.Asc == SCSI_ASC_BECOMING_READY && (Sense.Ascq == 0x01 || Sense.Ascq >= 0x04))
        return {EFI_NOT_READY, RETRY::LATER};
      return {EFI_NOT_READY, RETRY::NONE};
    case SCSI_SENSE_UNIT_ATTENTION:
      if (Sense.Asc == SCSI_ASC_MEDIUM_CHANGED && Request.ReportMediaChanged) return {EFI_MEDIA_CHANGED, RETRY::NONE};
      return {EFI_DEVICE_ERROR, RETRY::SOON};
    case SCSI_SENSE_DATA_PROTECT: return {EFI_WRITE_PROTECTED, RETRY::NONE};
    case SCSI_SENSE_ILLEGAL_REQUEST:
      if (Sense.Asc == SCSI_ASC_LBA_OUT_OF_RANGE) return {EFI_INVALID_PARAMETER, RETRY::NONE};
      if (Sense.Asc == SCSI_ASC_INVALID_OPCODE || Sense.Asc == SCSI_ASC_INVALID_FIELD)
        return {EFI_UNSUPPORTED, RETRY::NONE};
      return {EFI_DEVICE_ERROR, RETRY::NONE};
    case SCSI_SENSE_ABORTED_COMMAND: return {EFI_DEVICE_ERROR, RETRY::SOON};
    default:  // medium and hardware errors among them
      return {EFI_DEVICE_ERROR, RETRY::NONE};
  }
}

ANSWER SendOnce(EFI_SCSI_IO_PROTOCOL* Io, SCSI_REQUEST& Request, UINT32 Offered, SCSI_SENSE* Sense) {
  const bool Read = Request.Direction == EFI_SCSI_IO_DATA_DIRECTION_READ;
  EFI_SCSI_IO_SCSI_REQUEST_PACKET Packet{};
  Packet.Timeout = Request.Timeout != 0 ? Request.Timeout : SCSI_TIMEOUT_QUICK;
  Packet.Cdb = Request.Cdb;
  Packet.CdbLength = Request.CdbLength;
  Packet.DataDirection = Request.Direction;
  Packet.SenseData = Request.Sense;
  Packet.SenseDataLength = Request.Sense ? UINT8(SCSI_SENSE_BYTES) : 0;
  (Read ? Packet.InDataBuffer : Packet.OutDataBuffer) = Offered ? Request.Data : nullptr;
  (Read ? Packet.InTransferLength : Packet.OutTransferLength) = Offered;

  const EFI_STATUS Status = Io->ExecuteScsiCommand(Io, &Packet, nullptr);
  const UINT32 Moved = Read ? Packet.InTransferLength : Packet.OutTransferLength;
  if (Status == EFI_BAD_BUFFER_SIZE) {
    Request.Length = Moved;
    return {EFI_BAD_BUFFER_SIZE, RETRY::NONE};
  }
  if (Status == EFI_NOT_READY || Status == EFI_TIMEOUT) return {Status, RETRY::SOON};
  if (Status != EFI_SUCCESS && Status != EFI_DEVICE_ERROR) return {Status, RETRY::NONE};
  // A device that claims to have moved more than it was offered has written or read outside the buffer's
  // length, or lies; its data is not used.
  if (Moved > Offered) return {EFI_DEVICE_ERROR, RETRY::NONE};

  switch (Packet.HostAdapterStatus) {
    case EFI_SCSI_IO_STATUS_HOST_ADAPTER_OK:
    case EFI_SCSI_IO_STATUS_HOST_ADAPTER_DATA_OVERRUN_UNDERRUN:  // the lengths tell what moved
      break;
    case EFI_SCSI_IO_STATUS_HOST_ADAPTER_TIMEOUT_COMMAND:
    case EFI_SCSI_IO_STATUS_HOST_ADAPTER_TIMEOUT:
    case EFI_SCSI_IO_STATUS_HOST_ADAPTER_SELECTION_TIMEOUT: return {EFI_TIMEOUT, RETRY::SOON};
    case EFI_SCSI_IO_STATUS_HOST_ADAPTER_BUS_RESET:
    case EFI_SCSI_IO_STATUS_HOST_ADAPTER_PARITY_ERROR:
    case EFI_SCSI_IO_STATUS_HOST_ADAPTER_BUS_FREE:
    case EFI_SCSI_IO_STATUS_HOST_ADAPTER_PHASE_ERROR: return {EFI_DEVICE_ERROR, RETRY::SOON};
    default: return {EFI_DEVICE_ERROR, RETRY::NONE};
  }

  switch (Packet.TargetStatus) {
    case EFI_SCSI_IO_STATUS_TARGET_GOOD:
    case EFI_SCSI_IO_STATUS_TARGET_CONDITION_MET:
      if (Status != EFI_SUCCESS) return {EFI_DEVICE_ERROR, RETRY::SOON};
      Request.Length = Moved;
      return {EFI_SUCCESS, RETRY::NONE};
    case EFI_SCSI_IO_STATUS_TARGET_BUSY:
    case EFI_SCSI_IO_STATUS_TARGET_QUEUE_FULL: return {EFI_NOT_READY, RETRY::SOON};
    case EFI_SCSI_IO_STATUS_TARGET_CHECK_CONDITION: {
      // The adapter's count of sense bytes is believed only as far as the room it was given.
      const UINTN SenseLength = Packet.SenseDataLength < SCSI_SENSE_BYTES ? Packet.SenseDataLength : SCSI_SENSE_BYTES;
      *Sense = {};
      const bool Known = (Request.Sense && SenseParse(Request.Sense, SenseLength, Sense)) ||
                         (Request.Sense && SenseRequest(Io, Request.Sense, Sense));
      if (!Known) return {EFI_DEVICE_ERROR, RETRY::SOON};
      ANSWER Answer = SenseAnswer(Request, *Sense);
      if (Answer.Status == EFI_SUCCESS) Request.Length = Moved;
      return Answer;
    }
    case EFI_SCSI_IO_STATUS_TARGET_COMMOND_TERMINATED:
    case 0x40:  // task aborted
      return {EFI_DEVICE_ERROR, RETRY::SOON};
    default:  // reservation conflicts among them
      return {EFI_DEVICE_ERROR, RETRY::NONE};
  }
}
}  // namespace

void ScsiCdbInquiry(SCSI_REQUEST& Request, UINT8 Page, bool Vital, UINT16 Allocation) {
  Begin(Request, 6, EFI_SCSI_IO_DATA_DIRECTION_READ, SCSI_TIMEOUT_QUICK);
  Request.Cdb[0] = SCSI_OP_INQUIRY;
  Request.Cdb[1] = Vital ? 0x01 : 0x00;
  Request.Cdb[2] = Vital ? Page : 0;
  PutBe(&Request.Cdb[3], Allocation, 2);
}

void ScsiCdbTestUnitReady(SCSI_REQUEST& Request) {
  Begin(Request, 6, EFI_SCSI_IO_DATA_DIRECTION_READ, SCSI_TIMEOUT_QUICK);
  Request.Cdb[0] = SCSI_OP_TEST_UNIT_READY;
}

void ScsiCdbReadCapacity10(SCSI_REQUEST& Request) {
  Begin(Request, 10, EFI_SCSI_IO_DATA_DIRECTION_READ, SCSI_TIMEOUT_QUICK);
  Request.Cdb[0] = SCSI_OP_READ_CAPACITY10;
}

void ScsiCdbReadCapacity16(SCSI_REQUEST& Request, UINT32 Allocation) {
  Begin(Request, 16, EFI_SCSI_IO_DATA_DIRECTION_READ, SCSI_TIMEOUT_QUICK);
  Request.Cdb[0] = SCSI_OP_SERVICE_ACTION_IN16;
  Request.Cdb[1] = SCSI_SA_READ_CAPACITY16;
  PutBe(&Request.Cdb[10], Allocation, 4);
}

void ScsiCdbModeSense6(SCSI_REQUEST& Request, UINT8 Allocation) {
  Begin(Request, 6, EFI_SCSI_IO_DATA_DIRECTION_READ, SCSI_TIMEOUT_QUICK);
  Request.Cdb[0] = SCSI_OP_MODE_SENSE6;
  Request.Cdb[1] = 0x08;  // no block descriptors: the header's write-protect bit is all that is read
  Request.Cdb[2] = 0x3F;  // all pages
  Request.Cdb[4] = Allocation;
}

void ScsiCdbTransfer(SCSI_REQUEST& Request, bool Write, EFI_LBA Lba, UINT32 Count) {
  const UINT8 Direction = Write ? EFI_SCSI_IO_DATA_DIRECTION_WRITE : EFI_SCSI_IO_DATA_DIRECTION_READ;
  const bool Long = Count > 0xFFFF || Lba + Count - 1 > 0xFFFFFFFFULL;
  if (Long) {
    Begin(Request, 16, Direction, SCSI_TIMEOUT_TRANSFER);
    Request.Cdb[0] = Write ? SCSI_OP_WRITE16 : SCSI_OP_READ16;
    PutBe(&Request.Cdb[2], Lba, 8);
    PutBe(&Request.Cdb[10], Count, 4);
  } else {
    Begin(Request, 10, Direction, SCSI_TIMEOUT_TRANSFER);
    Request.Cdb[0] = Write ? SCSI_OP_WRITE10 : SCSI_OP_READ10;
    PutBe(&Request.Cdb[2], Lba, 4);
    PutBe(&Request.Cdb[7], Count, 2);
  }
}

void ScsiCdbSynchronizeCache(SCSI_REQUEST& Request, bool Long) {
  // No range: the whole cache of the unit.
  Begin(Request, Long ? 16 : 10, EFI_SCSI_IO_DATA_DIRECTION_READ, SCSI_TIMEOUT_TRANSFER);
  Request.Cdb[0] = Long ? SCSI_OP_SYNCHRONIZE_CACHE16 : SCSI_OP_SYNCHRONIZE_CACHE10;
}

EFI_STATUS ScsiRun(EFI_SCSI_IO_PROTOCOL* Io, SCSI_REQUEST& Request, SCSI_SENSE* Sense) {
  const UINT32 Offered = Request.Length;
  UINTN Passing = 0;
  UINTN Waiting = 0;
  for (;;) {
    SCSI_SENSE Seen{};
    Request.Length = Offered;
    const ANSWER Answer = SendOnce(Io, Request, Offered, &Seen);
    if (Sense) *Sense = Seen;
    if (Answer.Status == EFI_SUCCESS || Answer.Status == EFI_BAD_BUFFER_SIZE) return Answer.Status;
    Request.Length = 0;
    if (Answer.Retry == RETRY::SOON && Passing++ < PASSING_RETRIES) {
      LibBootServices->Stall(PASSING_STALL_US);
    } else if (Answer.Retry == RETRY::LATER && Waiting++ < READY_RETRIES) {
      LibBootServices->Stall(READY_STALL_US);
    } else {
      return Answer.Status;
    }
  }
}

UINT32 ScsiBe32(const UINT8* Bytes) {
  return UINT32(Bytes[0]) << 24 | UINT32(Bytes[1]) << 16 | UINT32(Bytes[2]) << 8 | Bytes[3];
}

UINT64 ScsiBe64(const UINT8* Bytes) { return UINT64(ScsiBe32(Bytes)) << 32 | ScsiBe32(Bytes + 4); }
