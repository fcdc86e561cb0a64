// Where every boot passes the front page: the countdown (a key opens the page, Enter or the end of the time
// boots), a firmware-UI request in "OsIndications", and the switch of the display between its boot and setup
// resolutions.
#include <gmock/gmock.h>

#include "boot-manager/bds/bds.h"
#include "boot-manager/boot_test.h"
#include "firmware-core/dxe/core_private.h"
#include "foundation/memory/pool.h"
#include "uefi/console/graphics_output.h"
#include "uefi/console/simple_text.h"
#include "uefi/global_variable.h"

namespace {

class FrontPageEntryTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    FrontPageStateReset();
  }
  // Runs Work and says how long it took on the virtual clock, in seconds.
  template <typename WORK>
  UINT64 Seconds(WORK&& Work) {
    const UINT64 Start = CoreSystemTime();
    Work();
    return (CoreSystemTime() - Start) / 10000000;
  }
};

TEST_F(FrontPageEntryTest, TheCountdownBootsOnEnterOrAtItsEndAndOpensThePageOnAnyOtherKey) {
  TypeKeys("\r");
  EXPECT_EQ(FrontPageCountdown(5), EFI_TIMEOUT) << "Enter boots at once";
  TypeKeys("x");
  EXPECT_EQ(FrontPageCountdown(5), EFI_SUCCESS) << "another key opens the front page";
  EXPECT_EQ(FrontPageCountdown(0), EFI_TIMEOUT) << "no countdown: boot now";
  EFI_STATUS Status = EFI_SUCCESS;
  const UINT64 Waited = Seconds([&] { Status = FrontPageCountdown(3); });
  EXPECT_EQ(Status, EFI_TIMEOUT);
  EXPECT_GE(Waited, 3u);
  EXPECT_LE(Waited, 4u);
}

TEST_F(FrontPageEntryTest, AFirmwareUiRequestIsTakenOnceAndOpensThePageWithoutACountdown) {
  UINT64 Indications = 0x5;
  ASSERT_EQ(
      St()->RuntimeServices->SetVariable(u"OsIndications", &EFI_GLOBAL_VARIABLE, 7, sizeof(Indications), &Indications),
      EFI_SUCCESS);
  const UINT64 Waited = Seconds([&] { FrontPageRun(30, TRUE); });
  EXPECT_LE(Waited, 1u) << "no countdown";
  UINTN Size = sizeof(Indications);
  ASSERT_EQ(St()->RuntimeServices->GetVariable(u"OsIndications", &EFI_GLOBAL_VARIABLE, nullptr, &Size, &Indications),
            EFI_SUCCESS);
  EXPECT_EQ(Indications, 0x4u) << "only the firmware-UI bit is cleared";
  EXPECT_TRUE(FrontPageConnectAllDone);
  // Without the request the countdown runs out and the page stays closed.
  const UINT64 Counted = Seconds([&] { FrontPageRun(2, FALSE); });
  EXPECT_GE(Counted, 2u);
}

// A display with two resolutions, 800 x 600 and 1024 x 768.
struct FAKE_GOP {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  std::vector<UINT32> SetModes;
};
FAKE_GOP* Gop;
constexpr UINT32 RESOLUTIONS[2][2] = {{800, 600}, {1024, 768}};

EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL*, UINT32 Mode, UINTN* Size,
                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  if (Mode >= 2) return EFI_INVALID_PARAMETER;
  auto* Out = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(PoolAllocZeroed(sizeof(**Info)));
  Out->HorizontalResolution = RESOLUTIONS[Mode][0];
  Out->VerticalResolution = RESOLUTIONS[Mode][1];
  *Info = Out;
  *Size = sizeof(*Out);
  return EFI_SUCCESS;
}
// Drawing is not looked at: the graphics console that binds to the display draws through it.
EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL*, EFI_GRAPHICS_OUTPUT_BLT_PIXEL*, EFI_GRAPHICS_OUTPUT_BLT_OPERATION,
                      UINTN, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL*, UINT32 Mode) {
  if (Mode >= 2) return EFI_UNSUPPORTED;
  Gop->SetModes.push_back(Mode);
  Gop->Mode.Mode = Mode;
  Gop->Info.HorizontalResolution = RESOLUTIONS[Mode][0];
  Gop->Info.VerticalResolution = RESOLUTIONS[Mode][1];
  return EFI_SUCCESS;
}

TEST_F(FrontPageEntryTest, TheBootResolutionIsCapturedOnceAndRestoredBeforeBooting) {
  FAKE_GOP Display;
  Gop = &Display;
  Display.Protocol.QueryMode = QueryMode;
  Display.Protocol.SetMode = SetMode;
  Display.Protocol.Blt = Blt;
  Display.Protocol.Mode = &Display.Mode;
  Display.Mode.MaxMode = 2;
  Display.Mode.Info = &Display.Info;
  SetMode(&Display.Protocol, 1);
  Display.SetModes.clear();
  EFI_HANDLE Console = St()->ConsoleOutHandle;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Console, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           &Display.Protocol),
            EFI_SUCCESS);
  EXPECT_EQ(BdsSwitchConsoleMode(FALSE), EFI_UNSUPPORTED) << "nothing captured yet: no mode has 0 x 0";
  FrontPageRun(0, FALSE);  // captures 1024 x 768 and boots at once
  SetMode(&Display.Protocol, 0);
  Display.SetModes.clear();
  EXPECT_EQ(BdsSwitchConsoleMode(FALSE), EFI_SUCCESS);
  EXPECT_THAT(Display.SetModes, testing::ElementsAre(1u));
  EXPECT_EQ(Display.Info.HorizontalResolution, 1024u);
  EXPECT_EQ(BdsSwitchConsoleMode(FALSE), EFI_SUCCESS) << "already there";
  EXPECT_THAT(Display.SetModes, testing::ElementsAre(1u)) << "no second mode change";
  Bs()->UninstallProtocolInterface(Console, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Display.Protocol);
}

}  // namespace
