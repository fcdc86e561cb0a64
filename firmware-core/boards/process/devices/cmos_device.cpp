// The CMOS device of the process board: index and data ports, battery RAM, and the clock registers.
#include "firmware-core/boards/process/devices/cmos_device.h"

#include <time.h>

namespace {
constexpr UINT8 SECONDS = 0x00, MINUTES = 0x02, HOURS = 0x04, WEEKDAY = 0x06, DAY = 0x07, MONTH = 0x08, YEAR = 0x09,
                STATUS_A = 0x0A, STATUS_B = 0x0B, STATUS_C = 0x0C, STATUS_D = 0x0D, CENTURY = 0x32;
// HOUR_PM has the same value as B_SET, but it is bit 7 of the hours register, not of status B.
constexpr UINT8 B_SET = 0x80, B_BINARY = 0x04, B_24_HOUR = 0x02, HOUR_PM = 0x80;

INT64 HostClock() { return INT64(time(nullptr)); }

// BCD puts the tens in the high nibble, so 59 becomes 0x59. The BCD form holds two digits, so
// Value must stay below 100, which is why the year is split into century and year.
UINT8 Encode(unsigned Value, bool Binary) { return Binary ? UINT8(Value) : UINT8((Value / 10) << 4 | (Value % 10)); }
unsigned Decode(UINT8 Raw, bool Binary) { return Binary ? Raw : (Raw >> 4) * 10 + (Raw & 0x0F); }

bool IsClockRegister(UINT8 Index) {
  return Index == SECONDS || Index == MINUTES || Index == HOURS || Index == WEEKDAY || Index == DAY || Index == MONTH ||
         Index == YEAR || Index == CENTURY;
}

// Writes the clock's current time into the registers, in the format status B asks for.
void Refresh(PROCESS_CMOS* Cmos) {
  const UINT8 B = Cmos->Ram[STATUS_B];
  if (B & B_SET) return;  // frozen while software sets it
  const bool Binary = B & B_BINARY;
  // The clock has no ticking state. Each refresh derives the time from the host's clock plus
  // Offset, so it runs on between accesses.
  const time_t Now = time_t(Cmos->HostNow() + Cmos->Offset);
  struct tm Fields;
  gmtime_r(&Now, &Fields);
  Cmos->Ram[SECONDS] = Encode(Fields.tm_sec, Binary);
  Cmos->Ram[MINUTES] = Encode(Fields.tm_min, Binary);
  if (B & B_24_HOUR) {
    Cmos->Ram[HOURS] = Encode(Fields.tm_hour, Binary);
  } else {
    // Hours 0 and 12 both show as 12 and differ by the PM bit: in BCD, midnight is 0x12, noon 0x92
    // and 13:00 0x81.
    const unsigned Twelve = Fields.tm_hour % 12 == 0 ? 12 : Fields.tm_hour % 12;
    Cmos->Ram[HOURS] = UINT8(Encode(Twelve, Binary) | (Fields.tm_hour >= 12 ? HOUR_PM : 0));
  }
  // tm_wday counts from 0 for Sunday, while the register counts from 1.
  Cmos->Ram[WEEKDAY] = Encode(Fields.tm_wday + 1, Binary);
  Cmos->Ram[DAY] = Encode(Fields.tm_mday, Binary);
  Cmos->Ram[MONTH] = Encode(Fields.tm_mon + 1, Binary);
  const unsigned Year = unsigned(Fields.tm_year + 1900);
  Cmos->Ram[YEAR] = Encode(Year % 100, Binary);
  Cmos->Ram[CENTURY] = Encode(Year / 100, Binary);
}

// Takes the time that software wrote into the registers as the clock's new time.
void Adopt(PROCESS_CMOS* Cmos, UINT8 B) {
  const bool Binary = B & B_BINARY;
  // The weekday register is not read. timegm works from the date alone, and the next Refresh
  // stores the weekday that belongs to it.
  struct tm Fields = {};
  Fields.tm_sec = int(Decode(Cmos->Ram[SECONDS], Binary));
  Fields.tm_min = int(Decode(Cmos->Ram[MINUTES], Binary));
  const UINT8 Hour = Cmos->Ram[HOURS];
  if (B & B_24_HOUR) {
    Fields.tm_hour = int(Decode(Hour, Binary));
  } else {
    // The PM bit must go before decoding, or it would count as a BCD digit. 0x92 gives 12, then 0,
    // then 12 with PM; 0x12 gives 0.
    Fields.tm_hour = int(Decode(Hour & ~HOUR_PM, Binary) % 12 + ((Hour & HOUR_PM) ? 12 : 0));
  }
  Fields.tm_mday = int(Decode(Cmos->Ram[DAY], Binary));
  Fields.tm_mon = int(Decode(Cmos->Ram[MONTH], Binary)) - 1;
  Fields.tm_year = int(Decode(Cmos->Ram[CENTURY], Binary) * 100 + Decode(Cmos->Ram[YEAR], Binary)) - 1900;
  // Only the distance to the host's clock is kept. timegm also normalizes fields that are out of
  // range, such as day 31 in a short month.
  Cmos->Offset = INT64(timegm(&Fields)) - Cmos->HostNow();
}
}  // namespace

void ProcessCmosInit(PROCESS_CMOS* Cmos) {
  *Cmos = {};
  Cmos->HostNow = HostClock;
  Cmos->Ram[STATUS_A] = 0x26;
  Cmos->Ram[STATUS_B] = B_24_HOUR;
  Cmos->Ram[STATUS_D] = 0x80;  // the battery is good
}

UINT32 ProcessCmosRead(void* Context, UINT16 Port, UINT8) {
  auto* Cmos = static_cast<PROCESS_CMOS*>(Context);
  if (Port == 0x70) return 0xFF;
  // Bit 7 of the index port is not part of the register number; without it the index stays within
  // the 128 bytes of Ram.
  const UINT8 Index = Cmos->Index & 0x7F;
  if (Index == STATUS_A) {
    if (Cmos->UpdateReads == 0) return Cmos->Ram[STATUS_A];
    // With UpdateReads at 2, two reads show bit 7 set and the third shows it clear, so a polling
    // loop ends.
    Cmos->UpdateReads--;
    return Cmos->Ram[STATUS_A] | 0x80;
  }
  if (Index == STATUS_C) return 0;
  if (IsClockRegister(Index)) Refresh(Cmos);
  return Cmos->Ram[Index];
}

void ProcessCmosWrite(void* Context, UINT16 Port, UINT8, UINT32 Value) {
  auto* Cmos = static_cast<PROCESS_CMOS*>(Context);
  if (Port == 0x70) {
    Cmos->Index = UINT8(Value);
    return;
  }
  const UINT8 Index = Cmos->Index & 0x7F;
  if (Index == STATUS_C || Index == STATUS_D) return;  // read-only
  if (Index == STATUS_B) {
    const UINT8 Old = Cmos->Ram[STATUS_B];
    // This must come before the store below, since Refresh does nothing once Ram holds B_SET.
    // Software that then changes only some registers keeps current values in the others.
    if (!(Old & B_SET) && (Value & B_SET)) Refresh(Cmos);  // freeze the time as it stands
    Cmos->Ram[STATUS_B] = UINT8(Value);
    // Everything written while B_SET was on takes effect in one step, read in the format of the
    // new status B value.
    if ((Old & B_SET) && !(Value & B_SET)) Adopt(Cmos, UINT8(Value));
    return;
  }
  Cmos->Ram[Index] = UINT8(Value);
  if (IsClockRegister(Index) && !(Cmos->Ram[STATUS_B] & B_SET)) Adopt(Cmos, Cmos->Ram[STATUS_B]);
}
