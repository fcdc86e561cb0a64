// A machine of a few devices for tests, linked in place of a board: ports served by handlers that a test
// installs, PCI configuration space behind ports 0xCF8/0xCFC, model-specific registers, CPUID leaves, control
// registers, descriptor tables and selectors, the interrupt flag and windows of physical memory. Every port
// access is logged with the interrupt state it happened in.
//
//   FakeMachine& Machine = FakeMachine::Reset();
//   Machine.PciConfig(0, 0, 0)[2] = 0x37;            // device 00:00.0, register 2
//   Machine.Ports[0x511] = {.Read = [&](UINT8) { return NextByte(); }};
#pragma once

#include <array>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "foundation/machine/seam.h"

struct FakePort {
  std::function<UINT32(UINT8 Width)> Read;
  std::function<void(UINT8 Width, UINT32 Value)> Write;
};

struct FakePortAccess {
  UINT16 Port;
  UINT8 Width;
  bool Write;
  UINT32 Value;
  bool InterruptsEnabled;
};

struct FakeMachine {
  // A fresh machine: no devices but PCI configuration space, interrupts enabled.
  static FakeMachine& Reset();
  static FakeMachine& Get();

  std::array<UINT8, 256>& PciConfig(UINT8 Bus, UINT8 Device, UINT8 Function);
  // Port accesses of one port, in order.
  std::vector<FakePortAccess> AccessesOf(UINT16 Port) const;
  // Every port write, in order.
  std::vector<FakePortAccess> Writes() const;
  // Serves ports First to Last with one device; Read and Write are given the port.
  void Serve(UINT16 First, UINT16 Last, std::function<UINT32(UINT16 Port, UINT8 Width)> Read,
             std::function<void(UINT16 Port, UINT8 Width, UINT32 Value)> Write);

  std::map<UINT16, FakePort> Ports;
  std::vector<FakePortAccess> Log;
  UINT32 ConfigAddress = 0;  // port 0xCF8
  std::map<UINT32, std::array<UINT8, 256>> Config;
  std::map<UINT32, UINT64> Msrs;
  std::vector<std::pair<UINT32, UINT64>> MsrWrites;       // every write, in order
  std::map<std::pair<UINT32, UINT32>, SEAM_CPUID> Cpuid;  // by leaf and sub-leaf
  UINT64 ControlRegisters[16] = {};
  bool Interrupts = true;
  // The descriptors are packed; aligned here, a test may bind a reference to their limits.
  alignas(8) IA32_DESCRIPTOR Idtr = {};
  alignas(8) IA32_DESCRIPTOR Gdtr = {};
  UINT16 CodeSelector = 0x38, DataSelector = 0;
  UINTN CacheFlushes = 0;
  UINT32 ProtectedModeEntry = 0, ProtectedModeStack = 0;  // the last entry into 32-bit protected mode
  // Called by every halt; a test that reaches a halt on purpose leaves through it.
  std::function<void()> OnHalt;
  // Physical memory: windows of bytes by their start address.
  std::map<UINT64, std::vector<UINT8>> Memory;
};
