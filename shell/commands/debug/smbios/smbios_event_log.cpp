// The SMBIOS system event log (type 15): the structure's fields and log types, and, when the log lies in
// memory (access method 3), its header and records. The log's offsets come from the table: a log whose
// offsets contradict each other is not read, and no record or its data is read beyond the log area.
#include "debug1_strings.h"
#include "foundation/print/print.h"
#include "shell/commands/debug/smbios/smbios.h"

namespace {

// The one access method whose log is read. The same value is the index of the memory entry in
// METHODS below.
constexpr UINT8 ACCESS_MEMORY_32 = 3;
// A record longer than this has its variable data format byte at offset 8 and the data itself from
// offset 9.
constexpr UINTN RECORD_FIXED = 8;  // type, length, and the six date and time bytes
// Reaches through offset 0x0F, the last byte that SmbiosShowSelHeaderType1 reads.
constexpr UINTN TYPE1_HEADER_SIZE = 16;

// A bounded view of the log area's bytes.
struct LOG_BYTES {
  // Points into the log area itself; the view neither copies nor owns the bytes.
  const UINT8* Data;
  UINTN Size;
  // Joins the bytes low first, so any alignment works: 0x34, 0x12 gives 0x1234. Neither accessor
  // looks at Size, so the caller must first check that At + 2, or At + 4 for U32, does not pass
  // it.
  UINT32 U16(UINTN At) const { return Data[At] | Data[At + 1] << 8; }
  UINT32 U32(UINTN At) const { return U16(At) | U16(At + 2) << 16; }
};

void SmbiosShowSelAccessMethod(UINT8 Method, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_ACCESS_METHOD, Method, Option)) return;
  constexpr EFI_STRING_ID METHODS[] = {STR_SMBIOSVIEW_AM_INDEXED_1, STR_SMBIOSVIEW_AM_INDEXED_2,
                                       STR_SMBIOSVIEW_AM_INDEXED_16, STR_SMBIOSVIEW_AM_MEMORY, STR_SMBIOSVIEW_AM_GPNV};
  // Codes 0 to 4 index the table; 5 to 0x7F are shown as future codes and 0x80 up as OEM ones.
  if (Method < std::size(METHODS))
    SmbiosSay(METHODS[Method]);
  else
    SmbiosSay(Method < 0x80 ? STR_SMBIOSVIEW_AM_FUTURE : STR_SMBIOSVIEW_AM_OEM);
}

void SmbiosShowSelLogStatus(UINT8 Status, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_LOG_STATUS, Status, Option)) return;
  SmbiosSay(Status & 1 ? STR_SMBIOSVIEW_LOG_AREA_VALID : STR_SMBIOSVIEW_LOG_AREA_NOT_VALID);
  SmbiosSay(Status & 2 ? STR_SMBIOSVIEW_LOG_AREA_FULL : STR_SMBIOSVIEW_LOG_AREA_NOT_FULL);
  // The reserved bits are shown in place, not shifted down: status 0x07 gives valid, full and
  // 0x04.
  if (Status & 0xFC) SmbiosSay(STR_SMBIOSVIEW_LOG_RESERVED_BITS, UINT32(Status & 0xFC));
}

void SmbiosShowSelHeaderFormat(UINT8 Format, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_LOG_HEADER_FORMAT, Format, Option)) return;
  if (Format == 0)
    SmbiosSay(STR_SMBIOSVIEW_NO_HEADER);
  else if (Format == 1)
    SmbiosSay(STR_SMBIOSVIEW_TYPE1_HEADER);
  else
    SmbiosSay(Format < 0x80 ? STR_SMBIOSVIEW_HEADER_FUTURE : STR_SMBIOSVIEW_HEADER_OEM);
}

// Takes a record's length byte, not the log header's: the low seven bits are the length and the
// top bit marks a record not yet read. 0x90 is an unread record of 16 bytes.
void SmbiosShowSelLogHeaderLength(UINT8 Length, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_RECORD_LENGTH, Length, Option)) return;
  SmbiosSay(STR_SMBIOSVIEW_RECORD_LENGTH_VALUE, UINT32(Length & 0x7F));
  SmbiosSay(Length & 0x80 ? STR_SMBIOSVIEW_RECORD_NOT_READ : STR_SMBIOSVIEW_RECORD_READ);
}

// Reads all 16 bytes without a check, so SmbiosShowSelLogHeader calls it only when that many are
// there.
void SmbiosShowSelHeaderType1(const UINT8* Header) {
  SmbiosSay(STR_SMBIOSVIEW_HEADER_TYPE1_TITLE);
  SmbiosSay(STR_SMBIOSVIEW_HEADER_OEM_RESERVED, UINT32(Header[0]), UINT32(Header[1]), UINT32(Header[2]),
            UINT32(Header[3]), UINT32(Header[4]));
  // The order matters: entry 0 names byte 5 and the last entry names byte 0x0A.
  constexpr EFI_STRING_ID FIELDS[] = {STR_SMBIOSVIEW_HEADER_TIME_WINDOW,     STR_SMBIOSVIEW_HEADER_COUNT_INCREMENT,
                                      STR_SMBIOSVIEW_HEADER_CMOS_ADDRESS,    STR_SMBIOSVIEW_HEADER_CMOS_BIT,
                                      STR_SMBIOSVIEW_HEADER_CHECKSUM_OFFSET, STR_SMBIOSVIEW_HEADER_CHECKSUM_COUNT};
  for (UINTN Field = 0; Field < std::size(FIELDS); ++Field) SmbiosSay(FIELDS[Field], UINT32(Header[5 + Field]));
  SmbiosSay(STR_SMBIOSVIEW_HEADER_RESERVED, UINT32(Header[0x0C]), UINT32(Header[0x0D]), UINT32(Header[0x0E]));
  SmbiosSay(STR_SMBIOSVIEW_HEADER_REVISION, UINT32(Header[0x0F]));
}

// Header holds the bytes from the header's start to the end of the log area.
void SmbiosShowSelLogHeader(UINT8 Format, const LOG_BYTES& Header) {
  SmbiosSay(STR_SMBIOSVIEW_LOG_HEADER);
  if (Format == 0) {
    SmbiosSay(STR_SMBIOSVIEW_NO_HEADER);
  } else if (Format == 1) {
    SmbiosSay(STR_SMBIOSVIEW_TYPE1_HEADER);
    // A log too short for the whole header still gets its format named, but no fields.
    if (Header.Size >= TYPE1_HEADER_SIZE) SmbiosShowSelHeaderType1(Header.Data);
  } else {
    SmbiosSay(Format < 0x80 ? STR_SMBIOSVIEW_HEADER_FUTURE_LONG : STR_SMBIOSVIEW_HEADER_OEM);
  }
}

// Data holds the bytes after the format byte that lie inside both the record and the log.
void SmbiosShowSelVariableData(UINT8 Format, const LOG_BYTES& Data) {
  SmbiosShowValue(SmbiosShowEventLogVarDataFormat, Format, SHOW_DETAIL);
  // Each helper checks for its own bytes from At on, so a cut record shows the parts that are
  // complete and leaves out the rest.
  const auto Handle = [&](UINTN At) {
    SmbiosSay(STR_SMBIOSVIEW_VAR_HANDLE);
    if (Data.Size >= At + 2) SmbiosSay(STR_SMBIOSVIEW_VAR_HANDLE_VALUE, Data.U16(At));
  };
  const auto Counter = [&](UINTN At) {
    if (Data.Size >= At + 4) SmbiosSay(STR_SMBIOSVIEW_VAR_COUNTER, Data.U32(At));
  };
  const auto Management = [&](UINTN At) {
    if (Data.Size >= At + 4) SmbiosShowSystemManagementType(Data.U32(At), SHOW_DETAIL);
  };
  switch (Format) {
    case 0: SmbiosSay(STR_SMBIOSVIEW_VAR_NONE); break;
    case 1: Handle(0); break;
    case 2: Counter(0); break;
    // The handle takes two bytes, so the counter starts at 2 and the pair needs six bytes.
    case 3:
      Handle(0);
      Counter(2);
      break;
    case 4:
      if (Data.Size >= 4) SmbiosShowValue(SmbiosShowPostResultsBitmapDw1, Data.U32(0), SHOW_DETAIL);
      if (Data.Size >= 8) SmbiosShowValue(SmbiosShowPostResultsBitmapDw2, Data.U32(4), SHOW_DETAIL);
      break;
    case 5: Management(0); break;
    // The management type takes four bytes, so the counter starts at 4.
    case 6:
      Management(0);
      Counter(4);
      break;
    default: SmbiosSay(Format < 0x80 ? STR_SMBIOSVIEW_VAR_UNUSED : STR_SMBIOSVIEW_VAR_OEM);
  }
}

void SmbiosShowSelLogRecords(const LOG_BYTES& Records) {
  SmbiosSay(STR_SMBIOSVIEW_RECORDS);
  for (UINTN Offset = 0; Offset < Records.Size;) {
    const UINT8* Record = Records.Data + Offset;
    const UINTN Room = Records.Size - Offset;
    // Ends the walk at a tail too short for the fixed bytes, at the end-of-log type 0xFF, or at a
    // zero length, which would keep Offset in place forever.
    if (Room < RECORD_FIXED || Record[0] == 0xFF || (Record[1] & 0x7F) == 0) return;
    const UINTN Length = Record[1] & 0x7F;
    SmbiosShowValue(SmbiosShowEventLogType, Record[0], SHOW_DETAIL);
    SmbiosShowSelLogHeaderLength(Record[1], SHOW_DETAIL);
    // Moves on before the date is looked at, so the continue for a bad year goes to the next
    // record instead of repeating this one.
    Offset += Length;
    SmbiosSay(STR_SMBIOSVIEW_DATE_TIME);
    // The year's two hex digits choose the century: 0x80 to 0x99 get 19, 0x00 to 0x79 get 20, and
    // the rest are errors whose record shows no data.
    const UINT8 Year = Record[2];
    if (Year >= 0x80 && Year <= 0x99) {
      FormatConsolePrint(u"19");
    } else if (Year <= 0x79) {
      FormatConsolePrint(u"20");
    } else {
      SmbiosSay(STR_SMBIOSVIEW_DATE_ERROR);
      continue;
    }
    SmbiosSay(STR_SMBIOSVIEW_DATE_VALUE, UINT32(Year), UINT32(Record[3]), UINT32(Record[4]), UINT32(Record[5]),
              UINT32(Record[6]), UINT32(Record[7]));
    // The last record may claim more than the log has left. With Length 20 and Room 12, Inside is
    // 12, and 12 - 8 - 1 = 3 data bytes are passed on.
    const UINTN Inside = Length < Room ? Length : Room;
    if (Length > RECORD_FIXED && Inside > RECORD_FIXED)
      SmbiosShowSelVariableData(Record[RECORD_FIXED], {Record + RECORD_FIXED + 1, Inside - RECORD_FIXED - 1});
  }
}

}  // namespace

// Shows the fixed fields first, then the log type descriptors, then the log in memory. A short
// structure or contradictory offsets still return success; an access method other than 3 returns
// EFI_UNSUPPORTED after the fields are shown.
EFI_STATUS SmbiosShowEventLog(const SMBIOS_STRUCT_VIEW& Structure, UINT8 Option) {
  // The 0x13 bytes from 0x04 run through 0x16, the last fixed field, which covers the fixed reads
  // below.
  if (Option < SHOW_DETAIL || !Structure.Has(0x04, 0x13)) return EFI_SUCCESS;
  const auto Field16 = [&](UINTN At) { return UINT32(Structure.Get(At, 2)); };
  ShellLibPrintf(-1, -1, u"%a: 0x%x\n", "LogAreaLength", Field16(0x04));
  ShellLibPrintf(-1, -1, u"%a: 0x%x\n", "LogHeaderStartOffset", Field16(0x06));
  ShellLibPrintf(-1, -1, u"%a: 0x%x\n", "LogDataStartOffset", Field16(0x08));
  const auto Method = UINT8(Structure.Get(0x0A, 1));
  SmbiosShowSelAccessMethod(Method, Option);
  ShellLibPrintf(-1, -1, u"%a: 0x%x\n", "AccessMethodAddress", UINT32(Structure.Get(0x10, 4)));
  SmbiosShowSelLogStatus(UINT8(Structure.Get(0x0B, 1)), Option);
  ShellLibPrintf(-1, -1, u"%a: 0x%x\n", "LogChangeToken", UINT32(Structure.Get(0x0C, 4)));
  const auto Format = UINT8(Structure.Get(0x14, 1));
  SmbiosShowSelHeaderFormat(Format, Option);
  ShellLibPrintf(-1, -1, u"%a: 0x%x\n", "NumberOfSupportedLogTypeDescriptors", UINT32(Structure.Get(0x15, 1)));
  ShellLibPrintf(-1, -1, u"%a: 0x%x\n", "LengthOfLogTypeDescriptor", UINT32(Structure.Get(0x16, 1)));

  const auto Descriptors = UINTN(Structure.Get(0x15, 1));
  // A structure without descriptors ends the display here, before the log area.
  if (Descriptors == 0) return EFI_SUCCESS;
  for (UINTN Index = 0; Index < Descriptors; ++Index) {
    // Each descriptor is a type byte and a format byte: index 0 is at 0x17, index 3 at 0x1D.
    const UINTN At = 0x17 + 2 * Index;
    // The count comes from the table too, so the walk stops where the structure does.
    if (!Structure.Has(At, 2)) break;
    SmbiosSay(STR_SMBIOSVIEW_SUPPORTED_LOG_TYPES, UINT32(Index + 1));
    SmbiosShowValue(SmbiosShowEventLogType, UINT32(Structure.Get(At, 1)), SHOW_DETAIL);
    SmbiosShowValue(SmbiosShowEventLogVarDataFormat, UINT32(Structure.Get(At + 1, 1)), SHOW_DETAIL);
  }

  if (Method != ACCESS_MEMORY_32) {
    SmbiosSay(STR_SMBIOSVIEW_ACCESS_NOT_SUPPORTED, UINT32(Method));
    return EFI_UNSUPPORTED;
  }
  const UINT32 Address = UINT32(Structure.Get(0x10, 4));
  const UINT32 AreaLength = Field16(0x04), HeaderOffset = Field16(0x06), DataOffset = Field16(0x08);
  // These tests also keep the unsigned subtractions below from wrapping round.
  if (Address == 0 || DataOffset < HeaderOffset || HeaderOffset > AreaLength || DataOffset > AreaLength)
    return EFI_SUCCESS;
  // The field's address is used directly as a pointer, which relies on UEFI's identity mapping of
  // memory.
  const auto* Area = reinterpret_cast<const UINT8*>(UINTN(Address));
  SmbiosShowSelLogHeader(Format, {Area + HeaderOffset, AreaLength - HeaderOffset});
  UINT32 RecordsLength = UINT16(AreaLength - (DataOffset - HeaderOffset));
  // Cuts the length to what follows DataOffset. With an area of 0x1000, a header at 0x20 and data
  // at 0x30, the first figure is 0xFF0, but 0xFD0 bytes remain.
  if (RecordsLength > AreaLength - DataOffset) RecordsLength = AreaLength - DataOffset;
  SmbiosShowSelLogRecords({Area + DataOffset, RecordsLength});
  return EFI_SUCCESS;
}
