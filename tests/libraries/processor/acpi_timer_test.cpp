#include "libraries/processor/acpi_timer.h"

#include <gtest/gtest.h>

#include "support/fake_machine.h"

namespace {
void SetDword(std::array<UINT8, 256>& Space, UINTN Register, UINT32 Value) {
  for (int Byte = 0; Byte < 4; Byte++) Space[Register + Byte] = UINT8(Value >> (8 * Byte));
}
UINT32 Dword(const std::array<UINT8, 256>& Space, UINTN Register) {
  return Space[Register] | Space[Register + 1] << 8 | Space[Register + 2] << 16 | UINT32(Space[Register + 3]) << 24;
}
}  // namespace

TEST(AcpiTimer, EnablesTheBlockAndFindsTheTimerAtTheProgrammedBase) {
  const struct {
    UINT16 HostBridge;
    UINT8 Device, Function, EnableRegister, EnableMask;
  } Chipsets[] = {
      {HOST_BRIDGE_Q35, 0x1F, 0, 0x44, 0x80},
      {HOST_BRIDGE_I440FX, 1, 3, 0x80, 0x01},
  };
  for (const auto& Chipset : Chipsets) {
    FakeMachine& Machine = FakeMachine::Reset();
    SetDword(Machine.PciConfig(0, 0, 0), 0, UINT32(Chipset.HostBridge) << 16 | 0x8086);
    auto& Pm = Machine.PciConfig(0, Chipset.Device, Chipset.Function);
    SetDword(Pm, 0x40, 0x00000001);
    AcpiTimerPort = 0;
    ASSERT_EQ(AcpiTimerInitEarly(), EFI_SUCCESS);
    EXPECT_EQ(Dword(Pm, 0x40), 0xB001u);
    EXPECT_EQ(Pm[Chipset.EnableRegister], Chipset.EnableMask);
    EXPECT_EQ(AcpiTimerPort, 0xB008u) << "the port comes from the base as programmed, not as found";

    Machine.Ports[0xB008] = {.Read = [](UINT8) { return 0x00123456u; }};
    EXPECT_EQ(AcpiTimerRead(), 0x123456u);
    EXPECT_EQ(AcpiTimerCounter(), 0x123456u);
  }
}

TEST(AcpiTimer, LeavesAnEnabledBlockWhereFirmwarePutIt) {
  FakeMachine& Machine = FakeMachine::Reset();
  SetDword(Machine.PciConfig(0, 0, 0), 0, UINT32(HOST_BRIDGE_Q35) << 16 | 0x8086);
  auto& Pm = Machine.PciConfig(0, 0x1F, 0);
  SetDword(Pm, 0x40, 0x00000601);
  Pm[0x44] = 0x80;
  ASSERT_EQ(AcpiTimerInitEarly(), EFI_SUCCESS);
  EXPECT_EQ(Dword(Pm, 0x40), 0x601u);
  EXPECT_EQ(AcpiTimerPort, 0x608u);
  EXPECT_EQ(AcpiTimerLocate(HOST_BRIDGE_Q35), EFI_SUCCESS);
  EXPECT_EQ(AcpiTimerPort, 0x608u);
}

TEST(AcpiTimer, RefusesAnUnknownHostBridge) {
  FakeMachine& Machine = FakeMachine::Reset();
  SetDword(Machine.PciConfig(0, 0, 0), 0, 0x12348086);
  AcpiTimerPort = 0;
  EXPECT_EQ(AcpiTimerInitEarly(), EFI_UNSUPPORTED);
  EXPECT_EQ(AcpiTimerLocate(0x1234), EFI_UNSUPPORTED);
  EXPECT_EQ(AcpiTimerPort, 0u);
  UINT64 Start = 1, End = 0;
  EXPECT_EQ(AcpiTimerProperties(&Start, &End), 3579545u);
  EXPECT_EQ(Start, 0u);
  EXPECT_EQ(End, 0xFFFFFFu);
}
