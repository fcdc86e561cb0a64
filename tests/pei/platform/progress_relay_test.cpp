// ProgressRelay with both workers on (the build leaves the serial one off): the record of the last codes in its
// HOB, the UART's set-up, and the line each kind of code becomes.
#include "pei/platform/progress-relay/progress_relay.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform_machine.h"
#include "tolv/guids.h"

// Status codes go through the relay's listener, recorder and line formatter, and the tests read
// the outcome from the HOB record and the fake serial port. With both workers on, one reported
// code gives a record entry and a line of text. The fixture simulates the UART's status port,
// while its helpers collect the text sent, find the record, or format a line without using the
// port.
const PROGRESS_SETTINGS PROGRESS_BUILD_SETTINGS = {
    .SerialWorker = TRUE,
    .MemoryWorker = TRUE,
    .OemHook = FALSE,
    .UartBase = 0x3F8,
    .BaudRate = 115200,
    .DataBits = 8,
    .StopBits = 1,
    .Parity = 0,
    .BreakSet = 0,
};

namespace {
using platform_test::PlatformMachine;

struct Progress : PlatformMachine {
  Progress() {
    // The transmitter is ready every second poll.
    Machine.Ports[0x3FD] = {.Read = [this](UINT8) { return (++Polls % 2) ? 0u : 0x20u; }};
  }
  // Port 0x3F8 also takes the low divisor byte during set-up, so after an init the log must be
  // cleared or that byte would appear as a character.
  std::string Written() const {
    std::string Text;
    for (const auto& Access : Machine.AccessesOf(0x3F8)) {
      if (Access.Write) Text += char(Access.Value);
    }
    return Text;
  }
  // The record starts right behind the GUID HOB header; the result is null until an init has built
  // the HOB.
  MEMORY_STATUS_CODE_RECORD* Record() {
    EFI_HOB_GUID_TYPE* Hob = PeiHobFirstGuid(&MEMORY_STATUS_CODE_RECORD_GUID);
    return Hob ? reinterpret_cast<MEMORY_STATUS_CODE_RECORD*>(Hob + 1) : nullptr;
  }
  std::string Line(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID* CallerId,
                   const EFI_STATUS_CODE_DATA* Data) {
    CHAR8 Buffer[200];
    const UINTN Length = ProgressFormatLine(Buffer, sizeof(Buffer), Type, Value, Instance, CallerId, Data);
    return std::string(Buffer, Length);
  }
  UINTN Polls = 0;
};

TEST_F(Progress, InitSetsUpTheUartAndInstallsTheListener) {
  ASSERT_EQ(ProgressInit(nullptr, Services()), EFI_SUCCESS);
  std::vector<std::pair<UINT16, UINT32>> Writes;
  for (const auto& Access : Machine.Log) {
    if (Access.Write) Writes.push_back({Access.Port, Access.Value});
  }
  // Bit 0x80 of the line control register puts the divisor at 0x3F8 and 0x3F9. 115200 baud is the
  // 16550's usual top rate, so the divisor is 1, with its high byte 0 written first; 0x07 then
  // gives both ports back to their normal use.
  const std::vector<std::pair<UINT16, UINT32>> Expected = {{0x3FB, 0x87}, {0x3F9, 0}, {0x3F8, 1}, {0x3FB, 0x07}};
  EXPECT_EQ(Writes, Expected);
  const EFI_HOB_GUID_TYPE* Hob = PeiHobFirstGuid(&MEMORY_STATUS_CODE_RECORD_GUID);
  ASSERT_NE(Hob, nullptr);
  EXPECT_EQ(Hob->Header.HobLength - sizeof(*Hob), 1032u);
  EXPECT_EQ(Record()->MaxEntries, 85u);

  EFI_PEI_PROGRESS_CODE_PPI* Ppi = nullptr;
  ASSERT_EQ(PeiSvcLocatePpi(&EFI_PEI_STATUS_CODE_PPI_GUID, 0, nullptr, reinterpret_cast<void**>(&Ppi)), EFI_SUCCESS);
  Machine.Log.clear();
  EXPECT_EQ(Ppi->ReportStatusCode(Services(), EFI_PROGRESS_CODE, 0x03020000, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Written(), "PROGRESS CODE: V03020000 I0\n\r");
  EXPECT_EQ(Record()->Index, 1);
  EXPECT_EQ(Record()->Entries[0].CodeType, EFI_PROGRESS_CODE);
  EXPECT_EQ(Record()->Entries[0].CodeValue, 0x03020000u);
}

TEST_F(Progress, TheRecordKeepsTheLast85CodesAndCountsItsWraps) {
  ASSERT_EQ(ProgressMemoryInit(), EFI_SUCCESS);
  // Codes 1 to 85 fill entries 0 to 84, and the last of them takes the index back to 0 and counts
  // one wrap. Code 86 then replaces code 1 in entry 0, which leaves code 2 as the oldest.
  for (UINT32 Code = 1; Code <= 85; ++Code) ProgressMemoryRecord(EFI_PROGRESS_CODE, Code, Code * 2);
  EXPECT_EQ(Record()->Index, 0);
  EXPECT_EQ(Record()->WrapCount, 1);
  EXPECT_EQ(Record()->Entries[84].CodeValue, 85u);
  EXPECT_EQ(Record()->Entries[84].Instance, 170u);
  ProgressMemoryRecord(EFI_ERROR_CODE, 86, 0);
  EXPECT_EQ(Record()->Entries[0].CodeValue, 86u);
  EXPECT_EQ(Record()->Entries[0].CodeType, EFI_ERROR_CODE);
  EXPECT_EQ(Record()->Index, 1);
  EXPECT_EQ(Record()->Entries[1].CodeValue, 2u) << "the oldest code sits at the index";
}

TEST_F(Progress, ARecordThatLiesAboutItsSizeIsLeftAlone) {
  ASSERT_EQ(ProgressMemoryInit(), EFI_SUCCESS);
  // Valid indexes run from 0 to 84, so 85 points past the entries; the code is dropped and the
  // index stays.
  Record()->Index = 85;
  ProgressMemoryRecord(EFI_PROGRESS_CODE, 1, 0);
  EXPECT_EQ(Record()->Index, 85);
  Record()->Index = 0;
  // The HOB has room for 85 entries whatever this field claims. Had the code been taken, the index
  // would have moved to 1.
  Record()->MaxEntries = 1000;
  ProgressMemoryRecord(EFI_PROGRESS_CODE, 1, 0);
  EXPECT_EQ(Record()->Index, 0);
}

TEST_F(Progress, EachKindOfCodeBecomesItsLine) {
  struct DEBUG_DATA {
    EFI_STATUS_CODE_DATA Header;
    UINT32 ErrorLevel;
    // Each argument fills eight bytes, whether pointer or number. Packing puts the format text
    // right behind the slots, at byte 120: 20 for the header, 4 for the level and 96 for the
    // slots.
    UINT64 Slots[12];
    char Format[16];
  } __attribute__((packed)) Debug{{20, 0, EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID}, 0x40, {}, "at %a: %d"};
  const char* Where = "memory";
  Debug.Slots[0] = reinterpret_cast<UINT64>(Where);
  Debug.Slots[1] = 12;

  struct STRING_DATA {
    EFI_STATUS_CODE_DATA Header;
    UINT32 StringType;
    UINT64 String;
  } __attribute__((packed)) Text{{20, 12, EFI_STATUS_CODE_DATA_TYPE_STRING_GUID}, 0, 0};
  const char* Message = "hello";
  Text.String = reinterpret_cast<UINT64>(Message);

  // The header stays zero, so the code's type and value must pick the assert line, not the data's
  // type. The line number is read from byte 40; the file name starts at byte 60 and the
  // description follows its NUL.
  UINT8 Assert[96] = {};
  const UINT32 LineNumber = 321;
  std::memcpy(Assert + 40, &LineNumber, 4);
  std::memcpy(Assert + 60, "file.c\0broken", 14);

  constexpr EFI_GUID Caller = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
  const auto AsData = [](const void* Data) { return static_cast<const EFI_STATUS_CODE_DATA*>(Data); };
  // The last case prints the address of its data, which can differ between runs, so that part of
  // the expected text is built here.
  char DataAddress[32];
  // %x takes the low 32 bits of its slot, in capitals.
  snprintf(DataAddress, sizeof(DataAddress), "%X", unsigned(reinterpret_cast<UINTN>(&Text)));

  const struct {
    UINT32 Type, Value, Instance;
    const EFI_GUID* CallerId;
    const EFI_STATUS_CODE_DATA* Data;
    std::string Expected;
  } Cases[] = {
      {0x80000002, 0x03031004, 0, nullptr, nullptr, "ERROR: C80000002:V03031004 I0\n\r"},
      {0x80000002, 0x03031004, 3, &Caller, nullptr,
       "ERROR: C80000002:V03031004 I3 12345678-9ABC-DEF0-0102-030405060708\n\r"},
      {EFI_PROGRESS_CODE, 0x03020000, 0xA, nullptr, nullptr, "PROGRESS CODE: V03020000 IA\n\r"},
      {EFI_DEBUG_CODE, 0, 0, nullptr, AsData(&Debug), "at memory: 12"},
      {EFI_DEBUG_CODE, 5, 0, nullptr, AsData(&Text), "hello\n\r"},
      {EFI_DEBUG_CODE, 5, 1, nullptr, nullptr, "Undefined: C00000003:V00000005 I1\n\r"},
      {0x90000002, 0x00000007, 0, nullptr, AsData(Assert), "\n\rPEI_ASSERT!: file.c (321): broken\n\r"},
      {0x80000002, 1, 0, nullptr, AsData(&Text), std::string("ERROR: C80000002:V00000001 I0 ") + DataAddress + "\n\r"},
  };
  // Debug text is printed as it stands while string data gets a line end. A debug code without
  // data falls to the Undefined line, and an error carrying string data shows the data's address,
  // not the text.
  for (const auto& [Type, Value, Instance, CallerId, Data, Expected] : Cases) {
    const std::string Got = Line(Type, Value, Instance, CallerId, Data);
    EXPECT_EQ(Got, Expected);
  }
}

TEST_F(Progress, ALongLineIsCutToTheBuffer) {
  std::string Long(300, 'x');
  struct {
    EFI_STATUS_CODE_DATA Header;
    UINT32 StringType;
    UINT64 String;
  } __attribute__((packed)) Text{
      {20, 12, EFI_STATUS_CODE_DATA_TYPE_STRING_GUID}, 0, reinterpret_cast<UINT64>(Long.c_str())};
  // Line builds its string from the returned length, so that length must count the characters
  // stored in its 200-byte buffer, not the 300 asked for.
  const std::string Got = Line(EFI_DEBUG_CODE, 0, 0, nullptr, reinterpret_cast<const EFI_STATUS_CODE_DATA*>(&Text));
  EXPECT_LT(Got.size(), 200u);
  EXPECT_EQ(Got.substr(0, 10), "xxxxxxxxxx");
}

TEST_F(Progress, TheWorkerWaitsForTheTransmitterBeforeEachByte) {
  const UINT8 Bytes[] = {'o', 'k'};
  EXPECT_EQ(Serial16550Write(Bytes, 2), 2u);
  EXPECT_EQ(Written(), "ok");
  // The poll count starts at 0, so each byte meets one busy answer and then one ready answer.
  EXPECT_EQ(Machine.AccessesOf(0x3FD).size(), 4u) << "two polls per byte";
  EXPECT_EQ(Serial16550Write(nullptr, 2), 0u);
}
}  // namespace
