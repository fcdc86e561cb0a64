// The clock services over the process board's CMOS, in each of the clock's formats.
#include "firmware-core/runtime/time_services.h"

#include <gtest/gtest.h>

#include "firmware-core/boards/process/devices/cmos_device.h"
#include "firmware-core/runtime/cmos.h"
#include "firmware-core/variables/variable_services.h"
#include "support/fake_boot_services.h"
#include "support/fake_machine.h"

namespace {
// Drives the time services through the fake system table, with the CMOS index and data ports
// routed to the process board's CMOS model. That model takes its time from HostSeconds, so the
// clock moves only when a test changes this variable and two reads without a change in between
// must agree. The fixture builds the machine, the CMOS, the variable services and the time
// services afresh for each test, in that order. Some tests reach past the services into the CMOS
// memory, to choose a format or spoil a register, and some install the time services a second time
// to play a restart.
INT64 HostSeconds;
INT64 FakeHostNow() { return HostSeconds; }

// Nanosecond and Daylight stay zero and the zone is unspecified, so the result is valid for
// SetTime as long as the six given fields are.
EFI_TIME At(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour, UINT8 Minute, UINT8 Second) {
  EFI_TIME Time = {};
  Time.Year = Year;
  Time.Month = Month;
  Time.Day = Day;
  Time.Hour = Hour;
  Time.Minute = Minute;
  Time.Second = Second;
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Time;
}

// Compares just the six calendar and clock fields. Nanosecond, TimeZone and Daylight are left out,
// so a test that cares about those must check them itself.
bool SameClock(const EFI_TIME& A, const EFI_TIME& B) {
  return A.Year == B.Year && A.Month == B.Month && A.Day == B.Day && A.Hour == B.Hour && A.Minute == B.Minute &&
         A.Second == B.Second;
}

class Clock : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeMachine& Machine = FakeMachine::Reset();
    ProcessCmosInit(&Cmos);
    // Set after ProcessCmosInit, so that the init cannot replace the test's time source.
    Cmos.HostNow = FakeHostNow;
    HostSeconds = 1700000000;
    Machine.Serve(
        CMOS_INDEX_PORT, CMOS_DATA_PORT,
        [this](UINT16 Port, UINT8 Width) { return ProcessCmosRead(&Cmos, Port, Width); },
        [this](UINT16 Port, UINT8 Width, UINT32 Value) { ProcessCmosWrite(&Cmos, Port, Width, Value); });
    // The variable services come first because the time services keep the time zone and daylight
    // in a variable.
    ASSERT_EQ(VariableServicesInstall(&Fake.SystemTable), EFI_SUCCESS);
    ASSERT_EQ(TimeServicesInstall(&Fake.SystemTable), EFI_SUCCESS);
    Rt = &Fake.RuntimeServices;
  }
  // The port handlers hold a pointer to this fixture, so they must be gone from the global machine
  // before the fixture is destroyed.
  void TearDown() override { FakeMachine::Reset(); }
  // Reads a raw register from the device, past the time services, so a test sees the stored
  // encoding and not the decoded value. It leaves Index selected on the index port.
  UINT32 Register(UINT8 Index) {
    ProcessCmosWrite(&Cmos, CMOS_INDEX_PORT, 1, Index);
    return ProcessCmosRead(&Cmos, CMOS_DATA_PORT, 1);
  }

  FakeBootServices Fake;
  PROCESS_CMOS Cmos;
  EFI_RUNTIME_SERVICES* Rt = nullptr;
};

TEST_F(Clock, ReadsAndWritesEveryFormatOfTheClock) {
  const struct {
    const char* Format;
    UINT8 StatusB;
  } Formats[] = {{"BCD, 24 h", RTC_B_24_HOUR},
                 {"binary, 24 h", RTC_B_24_HOUR | RTC_B_BINARY},
                 {"BCD, 12 h", 0},
                 {"binary, 12 h", RTC_B_BINARY}};
  // The times sit on edges: a leap day in a century year at midnight, noon in the last year of a
  // century, and a minute before noon, where the added 60 seconds turn AM into PM in the 12-hour
  // formats.
  const EFI_TIME Times[] = {At(2026, 12, 28, 21, 5, 9), At(2000, 2, 29, 0, 0, 0), At(1999, 12, 31, 12, 30, 59),
                            At(2099, 1, 1, 11, 59, 58)};
  for (const auto& [Format, StatusB] : Formats) {
    Cmos.Ram[RTC_STATUS_B] = StatusB;
    for (EFI_TIME Time : Times) {
      SCOPED_TRACE(testing::Message() << Format << " " << Time.Year << "-" << int(Time.Month) << "-" << int(Time.Day)
                                      << " " << int(Time.Hour) << ":" << int(Time.Minute));
      ASSERT_EQ(Rt->SetTime(&Time), EFI_SUCCESS);
      EXPECT_EQ(Cmos.Ram[RTC_STATUS_B], StatusB) << "the clock's format must stay";
      EFI_TIME Read;
      EFI_TIME_CAPABILITIES Capabilities;
      ASSERT_EQ(Rt->GetTime(&Read, &Capabilities), EFI_SUCCESS);
      EXPECT_TRUE(SameClock(Read, Time));
      EXPECT_EQ(Capabilities.Resolution, 1u);
      HostSeconds += 60;  // the clock runs on
      ASSERT_EQ(Rt->GetTime(&Read, nullptr), EFI_SUCCESS);
      // Adding 60 before the remainder keeps the step across the hour positive: from 11:59 to
      // 12:00 it gives (0 + 60 - 59) % 60 = 1.
      EXPECT_EQ((Read.Minute + 60 - Time.Minute) % 60, 1);
      EXPECT_EQ(Read.Second, Time.Second);
    }
  }
  // 12-hour BCD keeps midnight as 12 AM and one in the afternoon as 1 PM.
  Cmos.Ram[RTC_STATUS_B] = 0;
  EFI_TIME Midnight = At(2024, 3, 1, 0, 15, 0);
  ASSERT_EQ(Rt->SetTime(&Midnight), EFI_SUCCESS);
  EXPECT_EQ(Register(RTC_HOURS), 0x12u);
  EFI_TIME Afternoon = At(2024, 3, 1, 13, 15, 0);
  ASSERT_EQ(Rt->SetTime(&Afternoon), EFI_SUCCESS);
  // 1 PM is the hour 1 with the top bit set for the afternoon: 0x01 | 0x80 = 0x81. Midnight above
  // has that bit clear and reads as plain BCD 12.
  EXPECT_EQ(Register(RTC_HOURS), 0x81u);
}

TEST_F(Clock, SetTimeRejectsBadFieldsAndLeavesTheClock) {
  EFI_TIME Before;
  ASSERT_EQ(Rt->GetTime(&Before, nullptr), EFI_SUCCESS);
  // Each Spoil turns a valid time into one that breaks a single rule, mostly by one step past a
  // limit. 1900 is inside the year range but is no leap year, as it divides by 100 and not by 400.
  const struct {
    const char* Field;
    void (*Spoil)(EFI_TIME&);
  } Bad[] = {
      {"year 1899", [](EFI_TIME& T) { T.Year = 1899; }},
      {"year 10000", [](EFI_TIME& T) { T.Year = 10000; }},
      {"month 0", [](EFI_TIME& T) { T.Month = 0; }},
      {"month 13", [](EFI_TIME& T) { T.Month = 13; }},
      {"day 0", [](EFI_TIME& T) { T.Day = 0; }},
      {"April 31", [](EFI_TIME& T) { T.Month = 4, T.Day = 31; }},
      {"February 29 of 2023", [](EFI_TIME& T) { T.Year = 2023, T.Month = 2, T.Day = 29; }},
      {"February 29 of 1900", [](EFI_TIME& T) { T.Year = 1900, T.Month = 2, T.Day = 29; }},
      {"hour 24", [](EFI_TIME& T) { T.Hour = 24; }},
      {"minute 60", [](EFI_TIME& T) { T.Minute = 60; }},
      {"second 60", [](EFI_TIME& T) { T.Second = 60; }},
      {"nanosecond 10^9", [](EFI_TIME& T) { T.Nanosecond = 1000000000; }},
      {"time zone -1441", [](EFI_TIME& T) { T.TimeZone = -1441; }},
      {"time zone 1441", [](EFI_TIME& T) { T.TimeZone = 1441; }},
      {"daylight bit 2", [](EFI_TIME& T) { T.Daylight = 4; }},
  };
  for (const auto& [Field, Spoil] : Bad) {
    SCOPED_TRACE(Field);
    EFI_TIME Time = At(2024, 5, 17, 10, 20, 30);
    Spoil(Time);
    EXPECT_EQ(Rt->SetTime(&Time), EFI_INVALID_PARAMETER);
    EFI_TIME After;
    ASSERT_EQ(Rt->GetTime(&After, nullptr), EFI_SUCCESS);
    // HostSeconds stands still during the loop, so a difference here could only come from a
    // rejected SetTime that had already written something.
    EXPECT_TRUE(SameClock(After, Before));
  }
  EXPECT_EQ(Rt->SetTime(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The counterpart of the bad values: the last second of a real leap day, the largest nanosecond,
  // the lowest zone and both daylight bits are still accepted.
  EFI_TIME Leap = At(2024, 2, 29, 23, 59, 59);
  Leap.Nanosecond = 999999999;
  Leap.TimeZone = -1440;
  Leap.Daylight = EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT;
  EXPECT_EQ(Rt->SetTime(&Leap), EFI_SUCCESS);
}

TEST_F(Clock, KeepsTimeZoneAndDaylightInAVariableWithUnspecifiedAsDefault) {
  EFI_TIME Time;
  ASSERT_EQ(Rt->GetTime(&Time, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Time.TimeZone, EFI_UNSPECIFIED_TIMEZONE);
  EXPECT_EQ(Time.Daylight, 0);
  Time.TimeZone = 60;
  Time.Daylight = EFI_TIME_IN_DAYLIGHT;
  ASSERT_EQ(Rt->SetTime(&Time), EFI_SUCCESS);
  // A second install over the same variables plays a restart; the zone and daylight must come back
  // from there.
  ASSERT_EQ(TimeServicesInstall(&Fake.SystemTable), EFI_SUCCESS);
  EFI_TIME Read;
  ASSERT_EQ(Rt->GetTime(&Read, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Read.TimeZone, 60);
  EXPECT_EQ(Read.Daylight, EFI_TIME_IN_DAYLIGHT);
}

TEST_F(Clock, WaitsOutAnUpdateButNotForEver) {
  Cmos.UpdateReads = 50;
  EFI_TIME Time;
  EXPECT_EQ(Rt->GetTime(&Time, nullptr), EFI_SUCCESS);
  Cmos.UpdateReads = 0xFFFFFFFF;
  EXPECT_EQ(Rt->GetTime(&Time, nullptr), EFI_DEVICE_ERROR);
  // Cleared so that the last error can come only from the spoiled month and not from waiting.
  Cmos.UpdateReads = 0;
  Cmos.Ram[RTC_STATUS_B] = RTC_B_24_HOUR;
  Cmos.Ram[RTC_STATUS_B] |= RTC_B_SET;  // frozen, so that a register can be spoiled
  // The format is BCD here, and 0x1A has a low digit of 10, which no BCD number can have.
  Cmos.Ram[RTC_MONTH] = 0x1A;
  EXPECT_EQ(Rt->GetTime(&Time, nullptr), EFI_DEVICE_ERROR);
}

TEST_F(Clock, WakeUpTimesAreNotOffered) {
  BOOLEAN Enabled, Pending;
  EFI_TIME Time = At(2024, 1, 1, 0, 0, 0);
  EXPECT_EQ(Rt->GetWakeupTime(&Enabled, &Pending, &Time), EFI_UNSUPPORTED);
  // The null check goes before the answer that wake-up times are unsupported.
  EXPECT_EQ(Rt->GetWakeupTime(nullptr, &Pending, &Time), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->SetWakeupTime(TRUE, &Time), EFI_UNSUPPORTED);
}

TEST_F(Clock, MonotonicCountRisesAndItsHighHalfSurvivesAStart) {
  UINT64 First, Second;
  EFI_BOOT_SERVICES* Boot = Fake.SystemTable.BootServices;
  ASSERT_EQ(Boot->GetNextMonotonicCount(&First), EFI_SUCCESS);
  ASSERT_EQ(Boot->GetNextMonotonicCount(&Second), EFI_SUCCESS);
  EXPECT_GT(Second, First);
  UINT32 High;
  ASSERT_EQ(Rt->GetNextHighMonotonicCount(&High), EFI_SUCCESS);
  EXPECT_EQ(High, UINT32(First >> 32) + 1);
  ASSERT_EQ(TimeServicesInstall(&Fake.SystemTable), EFI_SUCCESS);
  UINT64 AfterRestart;
  ASSERT_EQ(Boot->GetNextMonotonicCount(&AfterRestart), EFI_SUCCESS);
  // With H as the high half of First, GetNextHighMonotonicCount returns H + 1 and the restart
  // moves on to H + 2. The low half need not survive, since a higher high half already keeps new
  // counts above old ones.
  EXPECT_EQ(AfterRestart >> 32, UINT64(High) + 1);
  EXPECT_EQ(Rt->GetNextHighMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Boot->GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}
}  // namespace
