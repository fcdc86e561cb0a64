// The memory test: it ends on every outcome of the protocol, never divides by a tiny total, and always succeeds.
#include <gtest/gtest.h>

#include "boot-manager/bds/bds.h"
#include "boot-manager/boot_test.h"
#include "tolv/boot_manager.h"

namespace {

struct FAKE_MEMORY_TEST {
  MEMORY_TEST_PROTOCOL Protocol;
  EFI_STATUS InitializeAnswer;
  std::vector<EFI_STATUS> Steps;  // answers of the perform steps, in order; then EFI_NOT_FOUND
  UINT64 Total;
  bool FlagErrors;
  size_t Performed;
  int Finished;
};
FAKE_MEMORY_TEST* Fake = nullptr;

EFI_STATUS EFIAPI FakeInitialize(MEMORY_TEST_PROTOCOL*, UINT32, BOOLEAN* SoftEcc) {
  *SoftEcc = FALSE;
  return Fake->InitializeAnswer;
}
EFI_STATUS EFIAPI FakePerform(MEMORY_TEST_PROTOCOL*, UINT64* Tested, UINT64* Total, BOOLEAN* Error, BOOLEAN) {
  const size_t Step = Fake->Performed++;
  *Total = Fake->Total;
  *Tested = Fake->Total * (Step + 1) / (Fake->Steps.size() + 1);
  const EFI_STATUS Answer = Step < Fake->Steps.size() ? Fake->Steps[Step] : EFI_NOT_FOUND;
  *Error = Answer == EFI_DEVICE_ERROR && Fake->FlagErrors;
  return Answer;
}
EFI_STATUS EFIAPI FakeFinished(MEMORY_TEST_PROTOCOL*) {
  Fake->Finished++;
  return EFI_SUCCESS;
}

class MemoryTestTest : public BootTest {
 protected:
  size_t Run(EFI_STATUS Initialize, std::vector<EFI_STATUS> Steps, UINT64 Total, bool FlagErrors) {
    FAKE_MEMORY_TEST Test{
        {FakeInitialize, FakePerform, FakeFinished, nullptr}, Initialize, Steps, Total, FlagErrors, 0, 0};
    Fake = &Test;
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &MEMORY_TEST_PROTOCOL_GUID, &Test.Protocol, nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(BdsRunMemoryTest(0), EFI_SUCCESS);
    EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Handle, &MEMORY_TEST_PROTOCOL_GUID, &Test.Protocol, nullptr),
              EFI_SUCCESS);
    Finished = Test.Finished;
    return Test.Performed;
  }
  int Finished = 0;
};

TEST_F(MemoryTestTest, EndsOnEveryOutcome) {
  const struct {
    const char* Name;
    EFI_STATUS Initialize;
    std::vector<EFI_STATUS> Steps;
    UINT64 Total;
    bool FlagErrors;
    size_t Performed;
    int Finished;
  } Cases[] = {
      {"nothing to test", EFI_NO_MEDIA, {}, 0, false, 0, 0},
      {"three ranges", EFI_SUCCESS, {EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS}, 2ull << 30, false, 4, 1},
      {"a flagged memory error goes on", EFI_SUCCESS, {EFI_DEVICE_ERROR, EFI_SUCCESS}, 1 << 20, true, 3, 1},
      {"an unflagged failure ends it", EFI_SUCCESS, {EFI_DEVICE_ERROR, EFI_SUCCESS}, 1 << 20, false, 1, 1},
      {"a failed initialise ends it", EFI_DEVICE_ERROR, {EFI_DEVICE_ERROR, EFI_DEVICE_ERROR}, 1 << 20, false, 1, 1},
      {"a total below 16 bytes", EFI_SUCCESS, {EFI_SUCCESS}, 8, false, 2, 1},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Run(Case.Initialize, Case.Steps, Case.Total, Case.FlagErrors), Case.Performed) << Case.Name;
    EXPECT_EQ(Finished, Case.Finished) << Case.Name;
  }
}

TEST_F(MemoryTestTest, WithoutTheProtocolNothingHappens) { EXPECT_EQ(BdsRunMemoryTest(0), EFI_SUCCESS); }

}  // namespace
