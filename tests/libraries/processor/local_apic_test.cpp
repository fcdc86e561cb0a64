#include "libraries/processor/local_apic.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/fake_machine.h"

namespace {
constexpr UINT64 APIC_BASE = 0xFEE00000;

FakeMachine& MachineOfFamily(UINT32 Family, UINT64 ApicBaseMsr) {
  FakeMachine& Machine = FakeMachine::Reset();
  Machine.Cpuid[{1, 0}] = {.Eax = Family << 8, .Ebx = 0x03000000};
  Machine.Cpuid[{0, 0}] = {.Eax = 0x0A};
  if (ApicBaseMsr != 0) Machine.Msrs[LOCAL_APIC_BASE_MSR] = ApicBaseMsr;
  Machine.Memory[APIC_BASE] = std::vector<UINT8>(0x1000, 0);
  return Machine;
}

UINT32 Register(FakeMachine& Machine, UINTN Offset) {
  UINT32 Value;
  std::memcpy(&Value, Machine.Memory[APIC_BASE].data() + Offset, 4);
  return Value;
}

void SetRegister(FakeMachine& Machine, UINTN Offset, UINT32 Value) {
  std::memcpy(Machine.Memory[APIC_BASE].data() + Offset, &Value, 4);
}
}  // namespace

TEST(LocalApic, OldProcessorFamiliesUseTheDefaultBaseWithoutTheMsr) {
  FakeMachine& Machine = MachineOfFamily(5, 0);
  EXPECT_FALSE(LocalApicBaseUsable());
  EXPECT_EQ(LocalApicBaseAddress(), LOCAL_APIC_DEFAULT_BASE);
  EXPECT_EQ(LocalApicMode(), LOCAL_APIC_MODE_XAPIC);
  EXPECT_EQ(Machine.Msrs.count(LOCAL_APIC_BASE_MSR), 0u) << "the MSR was not read";

  MachineOfFamily(6, 0x12345000 | 0x900);
  EXPECT_EQ(LocalApicBaseAddress(), 0x12345000u) << "the MSR's low 12 bits are flags";
}

TEST(LocalApic, SendsAnSmiToAllButItselfThroughTheX2ApicIcr) {
  FakeMachine& Machine = MachineOfFamily(6, APIC_BASE | 0xC00);
  ASSERT_EQ(LocalApicMode(), LOCAL_APIC_MODE_X2APIC);
  LocalApicSendSmiAllExcludingSelf();
  EXPECT_EQ(Machine.Msrs[LOCAL_APIC_X2APIC_ICR_MSR], 0x000C4200u);
  LocalApicSendSmi(3);
  EXPECT_EQ(Machine.Msrs[LOCAL_APIC_X2APIC_ICR_MSR], 0x0000000300004200u);
  Machine.Msrs[0x802] = 7;
  EXPECT_EQ(LocalApicGetId(), 7u) << "the x2APIC id register is MSR 0x802";
  EXPECT_EQ(LocalApicInitialId(), 7u);
}

TEST(LocalApic, SendsAnSmiThroughTheMemoryMappedIcrAndKeepsItsHighWord) {
  FakeMachine& Machine = MachineOfFamily(6, APIC_BASE | 0x800);
  SetRegister(Machine, LOCAL_APIC_ICR_HIGH, 0x55000000);
  SetRegister(Machine, LOCAL_APIC_ID, 0x02000000);
  LocalApicSendSmi(9);
  EXPECT_EQ(Register(Machine, LOCAL_APIC_ICR_LOW), LOCAL_APIC_ICR_SMI);
  EXPECT_EQ(Register(Machine, LOCAL_APIC_ICR_HIGH), 0x55000000u) << "the remembered destination is put back";
  EXPECT_TRUE(Machine.Interrupts);
  EXPECT_EQ(LocalApicGetId(), 2u);
  EXPECT_EQ(LocalApicInitialId(), 3u) << "CPUID 1 EBX bits 24-31 when leaf 0x0B is missing";
  Machine.Cpuid[{0, 0}] = {.Eax = 0x0B};
  Machine.Cpuid[{0x0B, 0}] = {.Edx = 0x1234};
  EXPECT_EQ(LocalApicInitialId(), 0x1234u);
  EXPECT_EQ(LocalApicGetId(), 0x1234u) << "an id above 0xFF is not in the xAPIC id register";
}
