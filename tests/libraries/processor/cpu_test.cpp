#include "libraries/processor/cpu.h"

#include <gtest/gtest.h>

#include "libraries/processor/port_access.h"
#include "support/fake_machine.h"

TEST(Cpu, SavesAndRestoresTheInterruptState) {
  FakeMachine& Machine = FakeMachine::Reset();
  EXPECT_TRUE(CpuSaveAndDisableInterrupts());
  EXPECT_FALSE(CpuGetInterruptState());
  EXPECT_FALSE(CpuSaveAndDisableInterrupts());
  EXPECT_EQ(CpuReadEflags() & 0x200, 0u);
  EXPECT_TRUE(CpuSetInterruptState(TRUE));
  EXPECT_TRUE(Machine.Interrupts);
  EXPECT_EQ(CpuReadEflags() & 0x200, 0x200u);
}

TEST(Cpu, ChangesOnlyTheNamedBitsOfRegisters) {
  FakeMachine& Machine = FakeMachine::Reset();
  Machine.Msrs[0x2FF] = 0xC06;
  EXPECT_EQ(CpuMsrBitFieldWrite64(0x2FF, 10, 11, 0), 0x006u);
  EXPECT_EQ(Machine.Msrs[0x2FF], 0x006u);

  Machine.ControlRegisters[0] = 0x80000011 | 0x60000000;
  const UINTN FlushesBefore = FakeMachine::Get().CacheFlushes;
  CpuEnableCache();
  EXPECT_EQ(Machine.ControlRegisters[0], 0x80000011u);
  CpuDisableCache();
  EXPECT_EQ(Machine.ControlRegisters[0], 0xC0000011u) << "CD set, NW clear";
  EXPECT_EQ(FakeMachine::Get().CacheFlushes, FlushesBefore + 2);

  Machine.ControlRegisters[3] = 0x1000;
  CpuWriteCr3(0x5000);
  EXPECT_EQ(Machine.ControlRegisters[3], 0x5000u);
  EXPECT_EQ(CpuWriteCr4(0x620), 0x620u);
  EXPECT_EQ(CpuReadCr4(), 0x620u);
}

TEST(Cpu, CpuidFillsOnlyTheOutputsGiven) {
  FakeMachine& Machine = FakeMachine::Reset();
  Machine.Cpuid[{7, 0}] = {1, 2, 3, 4};
  Machine.Cpuid[{7, 1}] = {5, 6, 7, 8};
  UINT32 Ebx = 0, Edx = 0;
  EXPECT_EQ(CpuCpuid(7, nullptr, &Ebx, nullptr, &Edx), 7u);
  EXPECT_EQ(Ebx, 2u);
  EXPECT_EQ(Edx, 4u);
  CpuCpuidEx(7, 1, nullptr, &Ebx, nullptr, nullptr);
  EXPECT_EQ(Ebx, 6u);
}

TEST(Cpu, LoadsDescriptorTablesAndSelectors) {
  const IA32_DESCRIPTOR Gdtr = {.Limit = 0x3F, .Base = 0x807000};
  CpuWriteGdtr(&Gdtr);
  const IA32_DESCRIPTOR Loaded = FakeMachine::Get().Gdtr;
  const UINTN Base = Loaded.Base;
  const UINT16 Limit = Loaded.Limit;
  EXPECT_EQ(Base, 0x807000u);
  EXPECT_EQ(Limit, 0x3F);
  S3WakeSetDataSelectors(0x18);
  EXPECT_EQ(FakeMachine::Get().DataSelector, 0x18);
  EXPECT_EQ(CpuReadCs(), FakeMachine::Get().CodeSelector);
}

TEST(PortAccess, ReadsModifiesAndWritesBack) {
  FakeMachine& Machine = FakeMachine::Reset();
  UINT32 Register = 0x0F0F0F0F;
  Machine.Ports[0x80] = {.Read = [&](UINT8) { return Register; },
                         .Write = [&](UINT8, UINT32 Value) { Register = Value; }};
  EXPECT_EQ(IoPortOr8(0x80, 0x30), 0x3F);
  EXPECT_EQ(IoPortAndThenOr32(0x80, 0xFFFFFF0F, 0x100), 0x10Fu);
  EXPECT_EQ(IoPortOr16(0x80, 0x8000), 0x810F);

  std::vector<UINT8> Written;
  UINT8 Next = 1;
  Machine.Ports[0x511] = {.Read = [&](UINT8) { return UINT32(Next++); },
                          .Write = [&](UINT8, UINT32 Value) { Written.push_back(UINT8(Value)); }};
  UINT8 Buffer[3] = {};
  IoPortReadFifo8(0x511, 3, Buffer);
  EXPECT_EQ(Buffer[0] | Buffer[1] << 8 | Buffer[2] << 16, 0x030201);
  IoPortWriteFifo8(0x511, 3, Buffer);
  EXPECT_EQ(Written, (std::vector<UINT8>{1, 2, 3}));
}
