// date, time and timezone: show and set the platform clock. A change reads the clock first and writes it back
// with only the requested fields changed; a field that does not fit its place in the clock is refused.
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "level2_strings.h"
#include "shell/commands/standard/level2/level2.h"
#include "shell/core/registry/command_registry.h"

namespace {

constexpr UINT32 LEVEL = SHELL_SUPPORT_LEVEL;
constexpr INT16 LOCAL_ZONE = 2047;  // EFI_UNSPECIFIED_TIMEZONE
constexpr INT32 ZONE_LIMIT = 1440;
constexpr INT32 ZONE_UNCHANGED = 0x7FFFFFFF;
constexpr UINT8 DAYLIGHT_UNCHANGED = 0xFF;

constexpr SHELL_COMMAND_SPEC DATE = {
    .Name = u"date", .Profile = &LEVEL2, .Options = SHELL_SFO_OPTIONS, .MaxArguments = 1, .HelpEnds = TRUE};

constexpr SHELL_OPTION_SPEC TIME_PARAM_TABLE_TZ[] = {
    {u"-d", SHELL_OPTION_VALUE}, {u"-tz", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_OPTION_SPEC TIME_PARAM_TABLE[] = {{u"-d", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC TIME = {.Name = u"time",
                                     .Profile = &LEVEL2,
                                     .Options = LEVEL > 2 ? TIME_PARAM_TABLE_TZ : TIME_PARAM_TABLE,
                                     .MaxArguments = 1,
                                     .AlwaysAllowNumbers = TRUE,
                                     .HelpEnds = TRUE};

constexpr SHELL_OPTION_SPEC TIMEZONE_PARAM_TABLE_SET[] = {{u"-l", SHELL_OPTION_FLAG},
                                                          {u"-f", SHELL_OPTION_FLAG},
                                                          {u"-s", SHELL_OPTION_TIME_VALUE},
                                                          {nullptr, SHELL_OPTION_END}};
constexpr SHELL_OPTION_SPEC TIMEZONE_PARAM_TABLE[] = {
    {u"-l", SHELL_OPTION_FLAG}, {u"-f", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC TIMEZONE = {.Name = u"timezone",
                                         .Profile = &LEVEL2,
                                         .Options = LEVEL > 2 ? TIMEZONE_PARAM_TABLE_SET : TIMEZONE_PARAM_TABLE,
                                         .MaxArguments = 0,
                                         .AlwaysAllowNumbers = LEVEL > 2,
                                         .HelpEnds = TRUE};

struct TIME_ZONE_ROW {
  INT16 TimeZone;
  EFI_STRING_ID Text;
};
constexpr TIME_ZONE_ROW TIME_ZONE_TABLE[] = {
    {720, STR_ZONE_M1200},  {660, STR_ZONE_M1100},  {600, STR_ZONE_M1000},  {540, STR_ZONE_M0900},
    {480, STR_ZONE_M0800},  {420, STR_ZONE_M0700},  {360, STR_ZONE_M0600},  {300, STR_ZONE_M0500},
    {270, STR_ZONE_M0430},  {240, STR_ZONE_M0400},  {210, STR_ZONE_M0330},  {180, STR_ZONE_M0300},
    {120, STR_ZONE_M0200},  {60, STR_ZONE_M0100},   {0, STR_ZONE_0000},     {-60, STR_ZONE_P0100},
    {-120, STR_ZONE_P0200}, {-180, STR_ZONE_P0300}, {-210, STR_ZONE_P0330}, {-240, STR_ZONE_P0400},
    {-270, STR_ZONE_P0430}, {-300, STR_ZONE_P0500}, {-330, STR_ZONE_P0530}, {-345, STR_ZONE_P0545},
    {-360, STR_ZONE_P0600}, {-390, STR_ZONE_P0630}, {-420, STR_ZONE_P0700}, {-480, STR_ZONE_P0800},
    {-540, STR_ZONE_P0900}, {-570, STR_ZONE_P0930}, {-600, STR_ZONE_P1000}, {-660, STR_ZONE_P1100},
    {-720, STR_ZONE_P1200}, {-780, STR_ZONE_P1300}, {-840, STR_ZONE_P1400}, {LOCAL_ZONE, STR_ZONE_LOCAL},
};

constexpr EFI_STRING_ID DAYLIGHT_LINES[] = {STR_DST_0, STR_DST_1, STR_DST_2, STR_DST_3};

const TIME_ZONE_ROW* FindZone(INT32 TimeZone) {
  for (const auto& Row : TIME_ZONE_TABLE) {
    if (Row.TimeZone == TimeZone) return &Row;
  }
  return nullptr;
}

// Decimal digits only, up to Limit; FALSE for anything else.
BOOLEAN ReadDecimal(const CHAR16* Text, UINTN Length, UINT64 Limit, UINT64* Value) {
  if (Length == 0) return FALSE;
  UINT64 Result = 0;
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (!StrCharIsDecimal(Text[Index])) return FALSE;
    Result = Result * 10 + UINT64(Text[Index] - u'0');
    if (Result > Limit) return FALSE;
  }
  *Value = Result;
  return TRUE;
}

// The fields between Separator characters; a missing one keeps its marker. FALSE when one does not fit.
BOOLEAN ReadFields(const CHAR16* Text, CHAR16 Separator, const UINT64* Limits, UINT64* Fields, UINTN Count) {
  const CHAR16* Start = Text;
  for (UINTN Index = 0; Index < Count && Start; ++Index) {
    const CHAR16* End = Start;
    while (*End && *End != Separator) ++End;
    if (End != Start && !ReadDecimal(Start, UINTN(End - Start), Limits[Index], &Fields[Index])) return FALSE;
    Start = *End ? End + 1 : nullptr;
  }
  return TRUE;
}

BOOLEAN MatchesLocal(const CHAR16* Text) {
  const UINTN Length = StrLength(Text);
  return Length > 0 && Length <= 6 && !Level2CompareNoCaseN(Text, u"_local", Length);
}

void PrintTimeLine(const SHELL_COMMAND& Command, const EFI_TIME& Now) {
  if (Now.TimeZone == LOCAL_ZONE) {
    Command.Say(STR_TIME_LOCAL, UINTN(Now.Hour), UINTN(Now.Minute), UINTN(Now.Second));
    return;
  }
  const INT32 Zone = Now.TimeZone < 0 ? -Now.TimeZone : Now.TimeZone;
  Command.Say(STR_TIME_ZONED, UINTN(Now.Hour), UINTN(Now.Minute), UINTN(Now.Second), Now.TimeZone > 0 ? u"-" : u"+",
              UINTN(Zone / 60), UINTN(Zone % 60));
}

SHELL_STATUS ReadClock(const SHELL_COMMAND& Command, EFI_TIME* Now) {
  const EFI_STATUS Status = LibRuntimeServices->GetTime(Now, nullptr);
  if (EFI_ERROR(Status)) return Command.Complain(SHELL_DEVICE_ERROR, STR_UEFI_RETURNED, u"gRT->GetTime", Status);
  return SHELL_SUCCESS;
}

SHELL_STATUS WriteClock(EFI_TIME* Now) {
  return EFI_ERROR(LibRuntimeServices->SetTime(Now)) ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

SHELL_STATUS DateSetFromString(const SHELL_COMMAND& Command, const CHAR16* Text) {
  if (!DateTimeCheckFormat(Text, u'/', 2, 2, FALSE)) return SHELL_INVALID_PARAMETER;
  EFI_TIME Now;
  if (const SHELL_STATUS Read = ReadClock(Command, &Now); Read != SHELL_SUCCESS) return Read;
  constexpr UINT64 LIMITS[] = {0xFF, 0xFF, 0xFFFF};
  UINT64 Fields[] = {0xFF, 0xFF, 0xFFFF};
  if (!ReadFields(Text, u'/', LIMITS, Fields, 3)) return SHELL_INVALID_PARAMETER;
  UINT64 Year = Fields[2];
  if (Year <= 99) Year += Year >= 98 ? 1900 : 2000;
  Now.Month = UINT8(Fields[0]);
  Now.Day = UINT8(Fields[1]);
  Now.Year = UINT16(Year);
  return WriteClock(&Now);
}

SHELL_STATUS TimeSetFromString(const SHELL_COMMAND& Command, const CHAR16* Text, INT32 Zone, UINT8 Daylight) {
  if (Text && !DateTimeCheckFormat(Text, u':', 1, 2, FALSE)) return SHELL_INVALID_PARAMETER;
  if (Daylight != DAYLIGHT_UNCHANGED && (Daylight & ~0x03)) return SHELL_INVALID_PARAMETER;
  EFI_TIME Now;
  if (const SHELL_STATUS Read = ReadClock(Command, &Now); Read != SHELL_SUCCESS) return Read;
  if (Text) {
    constexpr UINT64 LIMITS[] = {0xFF, 0xFF, 0xFF};
    UINT64 Fields[] = {0xFF, 0xFF, 0};
    if (!ReadFields(Text, u':', LIMITS, Fields, 3)) return SHELL_INVALID_PARAMETER;
    Now.Hour = UINT8(Fields[0]);
    Now.Minute = UINT8(Fields[1]);
    Now.Second = UINT8(Fields[2]);
  }
  if (Zone >= -ZONE_LIMIT && Zone <= ZONE_LIMIT) {
    Now.TimeZone = INT16(-Zone);
  } else if (Zone == LOCAL_ZONE) {
    Now.TimeZone = LOCAL_ZONE;
  }
  if (Daylight != DAYLIGHT_UNCHANGED) Now.Daylight = Daylight;
  return WriteClock(&Now);
}

SHELL_STATUS TimezoneSetFromString(const SHELL_COMMAND& Command, const CHAR16* Text) {
  EFI_TIME Now;
  if (MatchesLocal(Text)) {
    if (const SHELL_STATUS Read = ReadClock(Command, &Now); Read != SHELL_SUCCESS) return Read;
    Now.TimeZone = LOCAL_ZONE;
    return WriteClock(&Now);
  }
  if (!DateTimeCheckFormat(Text, u':', 1, 1, TRUE)) return SHELL_INVALID_PARAMETER;
  if (const SHELL_STATUS Read = ReadClock(Command, &Now); Read != SHELL_SUCCESS) return Read;
  const BOOLEAN West = *Text == u'-';
  constexpr UINT64 LIMITS[] = {ZONE_LIMIT, ZONE_LIMIT};
  UINT64 Fields[] = {0, 0};
  if (!ReadFields(Text + (West ? 1 : 0), u':', LIMITS, Fields, 2)) return SHELL_INVALID_PARAMETER;
  const INT32 Minutes = INT32(Fields[0] * 60 + Fields[1]);
  const INT32 Value = West ? Minutes : -Minutes;
  if (!FindZone(Value) || Value == LOCAL_ZONE) return SHELL_INVALID_PARAMETER;
  Now.TimeZone = INT16(Value);
  return WriteClock(&Now);
}

// A -tz value: _local, or minutes with an optional sign; ZONE_UNCHANGED when it cannot be read.
INT32 ReadZone(const CHAR16* Text) {
  if (MatchesLocal(Text)) return LOCAL_ZONE;
  const BOOLEAN Negative = *Text == u'-';
  const CHAR16* Digits = Text + ((*Text == u'-' || *Text == u'+') ? 1 : 0);
  UINT64 Value;
  if (!ReadDecimal(Digits, StrLength(Digits), 0xFFFF, &Value)) return ZONE_UNCHANGED;
  return Negative ? -INT32(Value) : INT32(Value);
}

}  // namespace

BOOLEAN DateTimeCheckFormat(const CHAR16* Text, CHAR16 Separator, UINTN MinSeparators, UINTN MaxSeparators,
                            BOOLEAN AllowLeadingMinus) {
  if (!Text) return FALSE;
  if (AllowLeadingMinus && *Text == u'-') ++Text;
  if (!StrCharIsDecimal(*Text)) return FALSE;
  UINTN Separators = 0;
  for (; *Text; ++Text) {
    if (*Text == Separator) {
      ++Separators;
    } else if (!StrCharIsDecimal(*Text)) {
      return FALSE;
    }
  }
  return Separators >= MinSeparators && Separators <= MaxSeparators;
}

SHELL_STATUS EFIAPI CmdDate(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(DATE);
  if (!Command.Begin()) return Command.Result();
  if (const CHAR16* Text = Command.Argument(1)) {
    if (LEVEL == 2) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_MANY);
    if (DateSetFromString(Command, Text) != SHELL_SUCCESS) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Text);
    }
    return SHELL_SUCCESS;
  }
  EFI_TIME Now;
  if (const SHELL_STATUS Read = ReadClock(Command, &Now); Read != SHELL_SUCCESS) return Read;
  if (Command.Flag(u"-sfo")) {
    Command.Say(STR_SFO_COMMAND, u"date");
    Command.Say(STR_DATE_SFO, UINTN(Now.Day), UINTN(Now.Month), UINTN(Now.Year));
  } else {
    Command.Say(STR_DATE_LINE, UINTN(Now.Month), UINTN(Now.Day), UINTN(Now.Year));
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI CmdTime(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(TIME);
  if (!Command.Begin()) return Command.Result();
  EFI_TIME Now;
  if (const SHELL_STATUS Read = ReadClock(Command, &Now); Read != SHELL_SUCCESS) return Read;
  const CHAR16* Text = Command.Argument(1);
  const BOOLEAN HasDaylight = Command.Flag(u"-d");
  const CHAR16* DaylightText = Command.Value(u"-d");
  const CHAR16* ZoneText = LEVEL > 2 ? Command.Value(u"-tz") : nullptr;
  if (!Text && !HasDaylight && !ZoneText) {
    PrintTimeLine(Command, Now);
    Command.Say(STR_NEW_LINE);
    return SHELL_SUCCESS;
  }
  if (HasDaylight && !DaylightText) {
    PrintTimeLine(Command, Now);
    if (Now.Daylight < 4) {
      Command.Say(DAYLIGHT_LINES[Now.Daylight]);
    } else {
      Command.Complain(SHELL_SUCCESS, STR_UEFI_BAD_VALUE, u"gRT->GetTime", u"TheTime.Daylight", UINTN(Now.Daylight));
    }
    return SHELL_SUCCESS;
  }
  INT32 Zone = ZONE_UNCHANGED;
  if (ZoneText) {
    Zone = ReadZone(ZoneText);
    if (Zone != LOCAL_ZONE && (Zone < -ZONE_LIMIT || Zone > ZONE_LIMIT)) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_BAD_FLAG_VALUE, ZoneText, u"-tz");
    }
  }
  UINT8 Daylight = DAYLIGHT_UNCHANGED;
  if (DaylightText) {
    UINT64 Value;
    if (!ReadDecimal(DaylightText, StrLength(DaylightText), 3, &Value) || Value == 2) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_BAD_FLAG_VALUE, DaylightText, u"-d");
    }
    Daylight = UINT8(Value);
  }
  if (TimeSetFromString(Command, Text, Zone, Daylight) != SHELL_SUCCESS) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Text ? Text : u"");
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI CmdTimezone(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(TIMEZONE);
  if (!Command.Begin()) return Command.Result();
  const BOOLEAN Full = Command.Flag(u"-f");
  if (LEVEL > 2 && Command.Flag(u"-s")) {
    if (Command.Flag(u"-l") || Full)
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, u"-l or -f");
    const CHAR16* Text = Command.Value(u"-s");
    if (!Text) return Command.Complain(SHELL_INVALID_PARAMETER, STR_MISSING_FLAG_VALUE, u"-s");
    if (TimezoneSetFromString(Command, Text) != SHELL_SUCCESS) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Text);
    }
    return SHELL_SUCCESS;
  }
  if (Command.Flag(u"-l")) {
    for (const auto& Row : TIME_ZONE_TABLE) Command.Say(Row.Text);
    return SHELL_SUCCESS;
  }
  EFI_TIME Now;
  if (const SHELL_STATUS Read = ReadClock(Command, &Now); Read != SHELL_SUCCESS) return Read;
  const TIME_ZONE_ROW* Row = FindZone(Now.TimeZone);
  if (Now.TimeZone == LOCAL_ZONE) {
    Command.Say(Full ? Row->Text : STR_ZONE_SHORT_LOCAL);
    return SHELL_SUCCESS;
  }
  if (Row && Full) {
    Command.Say(Row->Text);
    return SHELL_SUCCESS;
  }
  const INT32 Zone = Now.TimeZone < 0 ? -Now.TimeZone : Now.TimeZone;
  Command.Say(STR_ZONE_SHORT, Now.TimeZone > 0 ? u"-" : u"+", UINTN(Zone / 60), UINTN(Zone % 60));
  if (!Row && Full) Command.Say(STR_ZONE_UNKNOWN);
  return SHELL_SUCCESS;
}
