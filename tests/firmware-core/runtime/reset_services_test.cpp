// ResetSystem: the port writes of each kind of reset, the reset group, and the board's last word.
#include "firmware-core/runtime/reset_services.h"

#include <gtest/gtest.h>

#include "support/fake_boot_services.h"
#include "support/fake_machine.h"

// The board's last word on a reset: recorded, and the call returns, as the process board does for tests.
std::vector<EFI_RESET_TYPE> BoardResets;
// Defined outside the unnamed namespace so that the reset services can link to it. Because it
// returns, ResetSystem comes back to the test, which can then look at what was recorded.
void BoardReset(EFI_RESET_TYPE Type) { BoardResets.push_back(Type); }

namespace {
bool GroupHeard;
void EFIAPI HearReset(EFI_EVENT, void*) { GroupHeard = true; }

TEST(Reset, EachKindWritesItsPortsSignalsTheGroupAndEndsWithTheBoard) {
  // Writes lists port and value in the order they must happen. BoardType differs from Type in one
  // case: a platform-specific reset writes the same ports as a cold one and reaches the board as
  // EfiResetCold.
  const struct {
    EFI_RESET_TYPE Type;
    std::vector<std::pair<UINT16, UINT32>> Writes;
    EFI_RESET_TYPE BoardType;
  } Cases[] = {
      {EfiResetCold, {{0xCF9, 0x02}, {0xCF9, 0x0E}, {0x64, 0xFE}}, EfiResetCold},
      {EfiResetWarm, {{0xCF9, 0x02}, {0xCF9, 0x06}, {0x64, 0xFE}}, EfiResetWarm},
      {EfiResetShutdown, {{0xB004, 0x2000}}, EfiResetShutdown},
      {EfiResetPlatformSpecific, {{0xCF9, 0x02}, {0xCF9, 0x0E}, {0x64, 0xFE}}, EfiResetCold},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "reset type " << Case.Type);
    FakeBootServices Fake;
    FakeMachine& Machine = FakeMachine::Reset();
    // The record is global and would otherwise carry the previous case's reset into this
    // comparison.
    BoardResets.clear();
    Machine.Ports[0x64] = {.Read = [](UINT8) { return 0u; }};  // input buffer empty
    ASSERT_EQ(ResetServicesInstall(&Fake.SystemTable), EFI_SUCCESS);
    EFI_EVENT Listener;
    Fake.SystemTable.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, HearReset, nullptr,
                                                 &EFI_EVENT_GROUP_RESET_SYSTEM, &Listener);
    GroupHeard = false;
    Fake.RuntimeServices.ResetSystem(Case.Type, EFI_SUCCESS, 0, nullptr);
    std::vector<std::pair<UINT16, UINT32>> Written;
    for (const auto& Write : Machine.Writes()) Written.push_back({Write.Port, Write.Value});
    EXPECT_EQ(Written, Case.Writes);
    EXPECT_TRUE(GroupHeard);
    EXPECT_EQ(BoardResets, std::vector<EFI_RESET_TYPE>{Case.BoardType});
    // The pairs compared above carry no access width, so the 16-bit shutdown write is checked
    // apart.
    if (Case.Type == EfiResetShutdown) EXPECT_EQ(Machine.Writes()[0].Width, 2);
  }
}

TEST(Reset, AfterExitBootServicesTheGroupIsNoLongerSignalled) {
  FakeBootServices Fake;
  FakeMachine::Reset();
  ASSERT_EQ(ResetServicesInstall(&Fake.SystemTable), EFI_SUCCESS);
  EFI_EVENT Listener;
  Fake.SystemTable.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, HearReset, nullptr,
                                               &EFI_EVENT_GROUP_RESET_SYSTEM, &Listener);
  // The listener stays registered, so a GroupHeard that is still false after the reset means that
  // ResetSystem itself left the group alone.
  Fake.SignalGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  GroupHeard = false;
  Fake.RuntimeServices.ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  EXPECT_FALSE(GroupHeard);
}
}  // namespace
