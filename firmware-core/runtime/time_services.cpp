// The clock services. The clock keeps its own format (BCD or binary, 12 or 24 hours), which is read from
// status register B and kept on writing; the time zone and daylight flags live in a variable.
#include "firmware-core/runtime/time_services.h"

#include "firmware-core/runtime/cmos.h"
#include "firmware-core/variables/variable_services.h"
#include "foundation/machine/seam.h"
#include "foundation/status.h"
#include "pi/arch_protocols.h"
#include "tolv/core_variables.h"

namespace {
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Polls of status register A; an update takes under 2 ms, far fewer polls than this.
constexpr UINTN UPDATE_POLLS = 1000000;
constexpr EFI_TIME_CAPABILITIES CAPABILITIES = {.Resolution = 1, .Accuracy = 50000000, .SetsToZero = FALSE};

struct TIME_SERVICES {
  EFI_BOOT_SERVICES* BootServices;
  BOOLEAN AtRuntime;
  UINT64 MonotonicCount;
};
TIME_SERVICES Services;

struct RTC_FIELDS {
  UINT8 Second, Minute, Hour, Day, Month, Year, Century;
  friend bool operator==(const RTC_FIELDS&, const RTC_FIELDS&) = default;
};

// Keeps the index and data accesses of one caller together while boot services exist.
class CLOCK_GUARD {
 public:
  CLOCK_GUARD() {
    if (!Services.AtRuntime && Services.BootServices) {
      Old_ = Services.BootServices->RaiseTPL(TPL_HIGH_LEVEL);
      Raised_ = true;
    }
  }
  ~CLOCK_GUARD() {
    if (Raised_) Services.BootServices->RestoreTPL(Old_);
  }
  CLOCK_GUARD(const CLOCK_GUARD&) = delete;
  CLOCK_GUARD& operator=(const CLOCK_GUARD&) = delete;

 private:
  EFI_TPL Old_ = TPL_APPLICATION;
  bool Raised_ = false;
};

UINT8 CmosRead(UINT8 Index) {
  SeamIoWrite8(CMOS_INDEX_PORT, Index);
  return SeamIoRead8(CMOS_DATA_PORT);
}

void CmosWrite(UINT8 Index, UINT8 Value) {
  SeamIoWrite8(CMOS_INDEX_PORT, Index);
  SeamIoWrite8(CMOS_DATA_PORT, Value);
}

bool WaitForUpdate() {
  for (UINTN Poll = 0; Poll < UPDATE_POLLS; Poll++) {
    if (!(CmosRead(RTC_STATUS_A) & RTC_A_UPDATE_IN_PROGRESS)) return true;
    SeamPause();
  }
  return false;
}

RTC_FIELDS ReadFields() {
  return {CmosRead(RTC_SECONDS), CmosRead(RTC_MINUTES), CmosRead(RTC_HOURS),  CmosRead(RTC_DAY),
          CmosRead(RTC_MONTH),   CmosRead(RTC_YEAR),    CmosRead(RTC_CENTURY)};
}

// Decodes one register; 0xFF when it holds no valid value in the clock's format.
UINT8 Decode(UINT8 Raw, bool Binary) {
  if (Binary) return Raw;
  if ((Raw & 0x0F) > 9 || (Raw >> 4) > 9) return 0xFF;
  return UINT8((Raw >> 4) * 10 + (Raw & 0x0F));
}

UINT8 Encode(UINT8 Value, bool Binary) { return Binary ? Value : UINT8((Value / 10) << 4 | (Value % 10)); }

UINT8 DecodeHour(UINT8 Raw, UINT8 StatusB) {
  const bool Binary = StatusB & RTC_B_BINARY;
  if (StatusB & RTC_B_24_HOUR) return Decode(Raw, Binary);
  const UINT8 Hour = Decode(Raw & ~RTC_HOUR_PM, Binary);
  if (Hour < 1 || Hour > 12) return 0xFF;
  return UINT8(Hour % 12 + ((Raw & RTC_HOUR_PM) ? 12 : 0));
}

UINT8 EncodeHour(UINT8 Hour, UINT8 StatusB) {
  const bool Binary = StatusB & RTC_B_BINARY;
  if (StatusB & RTC_B_24_HOUR) return Encode(Hour, Binary);
  const UINT8 Twelve = Hour % 12 == 0 ? 12 : Hour % 12;
  return UINT8(Encode(Twelve, Binary) | (Hour >= 12 ? RTC_HOUR_PM : 0));
}

UINT8 DaysInMonth(UINT16 Year, UINT8 Month) {
  constexpr UINT8 DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  return Month == 2 && Leap ? 29 : DAYS[Month - 1];
}

TOLV_TIME_SETTINGS ReadSettings() {
  TOLV_TIME_SETTINGS Settings = {EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  UINTN Size = sizeof(Settings);
  if (EFI_ERROR(VariableGet(TOLV_TIME_SETTINGS_VARIABLE_NAME, &TOLV_TIME_SETTINGS_VARIABLE_GUID, nullptr, &Size,
                            &Settings)) ||
      Size != sizeof(Settings)) {
    return {EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  }
  return Settings;
}

EFI_STATUS EFIAPI GetTime(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities) {
  if (!Time) return EFI_INVALID_PARAMETER;
  RTC_FIELDS Fields;
  UINT8 StatusB;
  {
    CLOCK_GUARD Guard;
    // Two equal reads in a row cannot straddle an update of the clock.
    bool Stable = false;
    for (int Attempt = 0; Attempt < 4 && !Stable; Attempt++) {
      if (!WaitForUpdate()) return EFI_DEVICE_ERROR;
      Fields = ReadFields();
      Stable = Fields == ReadFields();
    }
    if (!Stable) return EFI_DEVICE_ERROR;
    StatusB = CmosRead(RTC_STATUS_B);
  }
  const bool Binary = StatusB & RTC_B_BINARY;
  const UINT8 YearInCentury = Decode(Fields.Year, Binary);
  UINT8 Century = Decode(Fields.Century, Binary);
  if (Century < 19 || Century > 99) Century = YearInCentury < 70 ? 20 : 19;
  EFI_TIME Read = {};
  Read.Year = UINT16(Century * 100 + YearInCentury);
  Read.Month = Decode(Fields.Month, Binary);
  Read.Day = Decode(Fields.Day, Binary);
  Read.Hour = DecodeHour(Fields.Hour, StatusB);
  Read.Minute = Decode(Fields.Minute, Binary);
  Read.Second = Decode(Fields.Second, Binary);
  const TOLV_TIME_SETTINGS Settings = ReadSettings();
  Read.TimeZone = Settings.TimeZone;
  Read.Daylight = Settings.Daylight;
  if (YearInCentury > 99 || !TimeIsValid(Read)) return EFI_DEVICE_ERROR;
  *Time = Read;
  if (Capabilities) *Capabilities = CAPABILITIES;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTime(EFI_TIME* Time) {
  if (!Time || !TimeIsValid(*Time)) return EFI_INVALID_PARAMETER;
  const TOLV_TIME_SETTINGS Settings = {Time->TimeZone, Time->Daylight, 0};
  const TOLV_TIME_SETTINGS Stored = ReadSettings();
  if (Stored.TimeZone != Settings.TimeZone || Stored.Daylight != Settings.Daylight) {
    const EFI_STATUS Status = VariableSet(TOLV_TIME_SETTINGS_VARIABLE_NAME, &TOLV_TIME_SETTINGS_VARIABLE_GUID, NV_BS_RT,
                                          sizeof(Settings), &Settings);
    if (EFI_ERROR(Status)) return EFI_DEVICE_ERROR;
  }
  CLOCK_GUARD Guard;
  if (!WaitForUpdate()) return EFI_DEVICE_ERROR;
  const UINT8 StatusB = CmosRead(RTC_STATUS_B);
  const bool Binary = StatusB & RTC_B_BINARY;
  CmosWrite(RTC_STATUS_B, StatusB | RTC_B_SET);
  CmosWrite(RTC_SECONDS, Encode(Time->Second, Binary));
  CmosWrite(RTC_MINUTES, Encode(Time->Minute, Binary));
  CmosWrite(RTC_HOURS, EncodeHour(Time->Hour, StatusB));
  CmosWrite(RTC_DAY, Encode(Time->Day, Binary));
  CmosWrite(RTC_MONTH, Encode(Time->Month, Binary));
  CmosWrite(RTC_YEAR, Encode(UINT8(Time->Year % 100), Binary));
  CmosWrite(RTC_CENTURY, Encode(UINT8(Time->Year / 100), Binary));
  CmosWrite(RTC_STATUS_B, StatusB & ~RTC_B_SET);
  return EFI_SUCCESS;
}

// The clock's alarm cannot wake this machine from a power-off, so wake-up times are not offered.
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN* Enabled, BOOLEAN* Pending, EFI_TIME* Time) {
  if (!Enabled || !Pending || !Time) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME*) { return EFI_UNSUPPORTED; }

// The high half of the monotonic count survives resets in a variable and rises at every start.
EFI_STATUS StoreHighCount() {
  const UINT32 High = UINT32(Services.MonotonicCount >> 32);
  return VariableSet(TOLV_MONOTONIC_COUNTER_VARIABLE_NAME, &TOLV_MONOTONIC_COUNTER_VARIABLE_GUID, NV_BS_RT,
                     sizeof(High), &High);
}

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64* Count) {
  if (!Count) return EFI_INVALID_PARAMETER;
  *Count = Services.MonotonicCount++;
  if (UINT32(Services.MonotonicCount) == 0) StoreHighCount();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32* HighCount) {
  if (!HighCount) return EFI_INVALID_PARAMETER;
  Services.MonotonicCount = (Services.MonotonicCount & ~UINT64(0xFFFFFFFF)) + (UINT64(1) << 32);
  *HighCount = UINT32(Services.MonotonicCount >> 32);
  return StoreHighCount();
}

void EFIAPI EnterRuntime(EFI_EVENT, void*) { Services.AtRuntime = TRUE; }

void UpdateCrc(EFI_BOOT_SERVICES* Boot, EFI_TABLE_HEADER* Header, UINTN Size) {
  Header->CRC32 = 0;
  Boot->CalculateCrc32(Header, Header->HeaderSize ? Header->HeaderSize : Size, &Header->CRC32);
}
}  // namespace

bool TimeIsValid(const EFI_TIME& Time) {
  if (Time.Year < 1900 || Time.Year > 9999 || Time.Month < 1 || Time.Month > 12) return false;
  if (Time.Day < 1 || Time.Day > DaysInMonth(Time.Year, Time.Month)) return false;
  if (Time.Hour > 23 || Time.Minute > 59 || Time.Second > 59 || Time.Nanosecond > 999999999) return false;
  if (Time.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (Time.TimeZone < -1440 || Time.TimeZone > 1440)) return false;
  return (Time.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

EFI_STATUS TimeServicesInstall(EFI_SYSTEM_TABLE* SystemTable) {
  Services = {};
  Services.BootServices = SystemTable->BootServices;
  UINT32 High = 0;
  UINTN Size = sizeof(High);
  if (EFI_ERROR(VariableGet(TOLV_MONOTONIC_COUNTER_VARIABLE_NAME, &TOLV_MONOTONIC_COUNTER_VARIABLE_GUID, nullptr, &Size,
                            &High)) ||
      Size != sizeof(High)) {
    High = 0;
  }
  Services.MonotonicCount = UINT64(High + 1) << 32;
  StoreHighCount();

  EFI_RUNTIME_SERVICES* Runtime = SystemTable->RuntimeServices;
  Runtime->GetTime = GetTime;
  Runtime->SetTime = SetTime;
  Runtime->GetWakeupTime = GetWakeupTime;
  Runtime->SetWakeupTime = SetWakeupTime;
  Runtime->GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  EFI_BOOT_SERVICES* Boot = SystemTable->BootServices;
  Boot->GetNextMonotonicCount = GetNextMonotonicCount;
  UpdateCrc(Boot, &Runtime->Hdr, sizeof(*Runtime));
  UpdateCrc(Boot, &Boot->Hdr, sizeof(*Boot));

  EFI_EVENT Event;
  TRY(Boot->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, EnterRuntime, nullptr, &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES,
                          &Event));
  EFI_HANDLE Handle = nullptr;
  TRY(Boot->InstallProtocolInterface(&Handle, &EFI_REAL_TIME_CLOCK_ARCH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr));
  return Boot->InstallProtocolInterface(&Handle, &EFI_MONOTONIC_COUNTER_ARCH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                        nullptr);
}
