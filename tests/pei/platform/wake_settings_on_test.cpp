// WakeResume with the performance setting on, which the build leaves off: the boot performance table that
// "PerfDataMemAddr" names gets the resume's entry time when it carries its signature.
#include <cstring>
#include <vector>

#include "libraries/processor/acpi_timer.h"
#include "pei/platform/wake-resume/wake_resume.h"
#include "platform_machine.h"
#include "tolv/fixed_memory.h"

const WAKE_SETTINGS WAKE_BUILD_SETTINGS = {
    .LockBoxBase = LOCK_BOX_BASE, .LockBoxSize = LOCK_BOX_SIZE, .LongModeWake = 0, .CopyIdt = 0, .Performance = 1};

namespace {
using platform_test::PlatformMachine;
constexpr UINT64 TABLE = 0x7400000;
// The port number only has to agree between Machine.Ports and AcpiTimerPort; the fixture sets both
// from here.
constexpr UINT16 TIMER_PORT = 0xB008;

UINT64 TableAddress = TABLE;
EFI_STATUS EFIAPI GetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, const CHAR16* Name, const EFI_GUID* Vendor,
                              UINT32*, UINTN* Size, void* Data) {
  // Name and vendor must both match, so a lookup under the wrong GUID fails just like an absent
  // variable.
  if (std::u16string(Name) != u"PerfDataMemAddr" || *Vendor != PERF_DATA_VARIABLE_GUID) return EFI_NOT_FOUND;
  if (*Size < sizeof(TableAddress)) return EFI_BUFFER_TOO_SMALL;
  *Size = sizeof(TableAddress);
  std::memcpy(Data, &TableAddress, sizeof(TableAddress));
  return EFI_SUCCESS;
}
EFI_PEI_READ_ONLY_VARIABLE2_PPI Variables = {GetVariable, nullptr};
// The terminate flag ends the list after this single descriptor; without it the installer would
// read on past the object.
EFI_PEI_PPI_DESCRIPTOR VariablesDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              const_cast<EFI_GUID*>(&EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID), &Variables};

struct Performance : PlatformMachine {
  Performance() {
    // The 0xEE filling serves twice: an untouched tick field reads 0xEEEEEEEEEEEEEEEE, and the
    // signature starts out wrong.
    Machine.Memory[TABLE] = std::vector<UINT8>(sizeof(BOOT_PERF_TABLE), 0xEE);
    // The top byte 0xAB lies outside a 24-bit counter, so 0xAB123456 has to be recorded as
    // 0x123456.
    Machine.Ports[TIMER_PORT] = {.Read = [](UINT8) { return 0xAB123456; }};
    AcpiTimerPort = TIMER_PORT;
  }
  BOOT_PERF_TABLE& Table() { return *reinterpret_cast<BOOT_PERF_TABLE*>(Machine.Memory[TABLE].data()); }
};

// One condition is added before each call, first the PPI and then the signature, so each refusal
// has a single cause.
TEST_F(Performance, ASignedTableGetsTheResumesEntryTimeAndNoSteps) {
  WakeBootPerformanceRecord();
  EXPECT_EQ(UINT64(Table().S3ResumeTicks), 0xEEEEEEEEEEEEEEEEu) << "no variable PPI, nothing written";
  ASSERT_EQ(PeiSvcInstallPpi(&VariablesDescriptor), EFI_SUCCESS);
  WakeBootPerformanceRecord();
  EXPECT_EQ(UINT64(Table().S3ResumeTicks), 0xEEEEEEEEEEEEEEEEu) << "no signature, nothing written";
  Table().Signature = BOOT_PERF_SIGNATURE;
  WakeBootPerformanceRecord();
  EXPECT_EQ(UINT64(Table().S3ResumeTicks), 0x123456u) << "the timer's 24 bits";
  // Zero differs from the 0xEE filling, so this shows that the count is written too.
  EXPECT_EQ(UINT32(Table().S3Records), 0u);
}
}  // namespace
