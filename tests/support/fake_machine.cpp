// The machine seam of the libraries' tests.
#include "support/fake_machine.h"

#include <cstring>

namespace {
FakeMachine* Current = nullptr;

constexpr UINT16 CONFIG_ADDRESS = 0xCF8, CONFIG_DATA = 0xCFC;

UINT32 AllOnes(UINT8 Width) { return Width == 4 ? 0xFFFFFFFF : (UINT32(1) << (8 * Width)) - 1; }

// The configuration bytes that the latched address selects, or NULL when it is disabled or names no device.
UINT8* ConfigBytes(FakeMachine& Machine, UINT16 Port) {
  if ((Machine.ConfigAddress & 0x80000000) == 0) return nullptr;
  const UINT32 Device = (Machine.ConfigAddress >> 8) & 0xFFFF;
  auto Found = Machine.Config.find(Device);
  if (Found == Machine.Config.end()) return nullptr;
  return Found->second.data() + (Machine.ConfigAddress & 0xFC) + (Port - CONFIG_DATA);
}

UINT32 PortRead(UINT16 Port, UINT8 Width) {
  FakeMachine& Machine = FakeMachine::Get();
  UINT32 Value = AllOnes(Width);
  if (Port == CONFIG_ADDRESS && Width == 4) {
    Value = Machine.ConfigAddress;
  } else if (Port >= CONFIG_DATA && Port < CONFIG_DATA + 4) {
    if (UINT8* Bytes = ConfigBytes(Machine, Port)) std::memcpy(&Value, Bytes, Width);
  } else if (auto Found = Machine.Ports.find(Port); Found != Machine.Ports.end() && Found->second.Read) {
    Value = Found->second.Read(Width) & AllOnes(Width);
  }
  Machine.Log.push_back({Port, Width, false, Value, Machine.Interrupts});
  return Value;
}

void PortWrite(UINT16 Port, UINT8 Width, UINT32 Value) {
  FakeMachine& Machine = FakeMachine::Get();
  Machine.Log.push_back({Port, Width, true, Value, Machine.Interrupts});
  if (Port == CONFIG_ADDRESS && Width == 4) {
    Machine.ConfigAddress = Value;
  } else if (Port >= CONFIG_DATA && Port < CONFIG_DATA + 4) {
    if (UINT8* Bytes = ConfigBytes(Machine, Port)) std::memcpy(Bytes, &Value, Width);
  } else if (auto Found = Machine.Ports.find(Port); Found != Machine.Ports.end() && Found->second.Write) {
    Found->second.Write(Width, Value);
  }
}
}  // namespace

FakeMachine& FakeMachine::Reset() {
  delete Current;
  Current = new FakeMachine;
  return *Current;
}

FakeMachine& FakeMachine::Get() { return Current != nullptr ? *Current : Reset(); }

std::array<UINT8, 256>& FakeMachine::PciConfig(UINT8 Bus, UINT8 Device, UINT8 Function) {
  auto& Space = Config[UINT32(Bus) << 8 | UINT32(Device) << 3 | Function];
  return Space;
}

std::vector<FakePortAccess> FakeMachine::Writes() const {
  std::vector<FakePortAccess> Found;
  for (const auto& Access : Log) {
    if (Access.Write) Found.push_back(Access);
  }
  return Found;
}

void FakeMachine::Serve(UINT16 First, UINT16 Last, std::function<UINT32(UINT16 Port, UINT8 Width)> Read,
                        std::function<void(UINT16 Port, UINT8 Width, UINT32 Value)> Write) {
  for (UINT32 Port = First; Port <= Last; Port++) {
    FakePort& Served = Ports[UINT16(Port)];
    if (Read) Served.Read = [Read, Port](UINT8 Width) { return Read(UINT16(Port), Width); };
    if (Write) Served.Write = [Write, Port](UINT8 Width, UINT32 Value) { Write(UINT16(Port), Width, Value); };
  }
}

std::vector<FakePortAccess> FakeMachine::AccessesOf(UINT16 Port) const {
  std::vector<FakePortAccess> Found;
  for (const auto& Access : Log) {
    if (Access.Port == Port) Found.push_back(Access);
  }
  return Found;
}

extern "C" {
UINT8 SeamIoRead8(UINT16 Port) { return UINT8(PortRead(Port, 1)); }
UINT16 SeamIoRead16(UINT16 Port) { return UINT16(PortRead(Port, 2)); }
UINT32 SeamIoRead32(UINT16 Port) { return PortRead(Port, 4); }
void SeamIoWrite8(UINT16 Port, UINT8 Value) { PortWrite(Port, 1, Value); }
void SeamIoWrite16(UINT16 Port, UINT16 Value) { PortWrite(Port, 2, Value); }
void SeamIoWrite32(UINT16 Port, UINT32 Value) { PortWrite(Port, 4, Value); }
void SeamIoReadFifo8(UINT16 Port, UINTN Count, void* Buffer) {
  auto* Bytes = static_cast<UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) Bytes[Index] = SeamIoRead8(Port);
}

UINT64 SeamMsrRead(UINT32 Index) { return FakeMachine::Get().Msrs[Index]; }
void SeamMsrWrite(UINT32 Index, UINT64 Value) {
  FakeMachine::Get().Msrs[Index] = Value;
  FakeMachine::Get().MsrWrites.push_back({Index, Value});
}

SEAM_CPUID SeamCpuid(UINT32 Leaf, UINT32 SubLeaf) {
  auto& Leaves = FakeMachine::Get().Cpuid;
  auto Found = Leaves.find({Leaf, SubLeaf});
  return Found != Leaves.end() ? Found->second : SEAM_CPUID{};
}

UINT64 SeamReadCr(UINT8 Register) { return FakeMachine::Get().ControlRegisters[Register & 15]; }
void SeamWriteCr(UINT8 Register, UINT64 Value) { FakeMachine::Get().ControlRegisters[Register & 15] = Value; }
UINT64 SeamReadTsc() {
  static UINT64 Ticks = 0;
  return Ticks += 1000;
}

UINTN CpuReadEflagsAsm() { return 0x2 | (FakeMachine::Get().Interrupts ? 0x200 : 0); }
UINT16 CpuReadCsAsm() { return FakeMachine::Get().CodeSelector; }
// The machine's stack is the process's own: a frame of this routine's caller.
UINTN CpuReadStackPointerAsm() { return reinterpret_cast<UINTN>(__builtin_frame_address(0)); }
void CpuReadIdtrAsm(IA32_DESCRIPTOR* Idtr) { *Idtr = FakeMachine::Get().Idtr; }
void CpuWriteIdtrAsm(const IA32_DESCRIPTOR* Idtr) { FakeMachine::Get().Idtr = *Idtr; }
void CpuWriteGdtrAsm(const IA32_DESCRIPTOR* Gdtr) { FakeMachine::Get().Gdtr = *Gdtr; }
void CpuLoadDataSelectorsAsm(UINT16 Selector) { FakeMachine::Get().DataSelector = Selector; }
void CpuWriteBackInvalidateCachesAsm() { FakeMachine::Get().CacheFlushes++; }

BOOLEAN SeamInterruptsDisable() {
  const bool Was = FakeMachine::Get().Interrupts;
  FakeMachine::Get().Interrupts = false;
  return Was;
}
void SeamInterruptsEnable() { FakeMachine::Get().Interrupts = true; }
BOOLEAN SeamInterruptsEnabled() { return FakeMachine::Get().Interrupts; }
void SeamHalt() {
  if (FakeMachine::Get().OnHalt) FakeMachine::Get().OnHalt();
}
void SeamPause() {}

// The stack being moved to is a buffer, not the running one: the entry point runs on the test's stack, and a
// return from it halts for good, as the firmware would.
void CpuSwitchStackAsm(SWITCH_STACK_ENTRY_POINT EntryPoint, void* Context1, void* Context2, void*) {
  EntryPoint(Context1, Context2);
  for (;;) {
    SeamInterruptsDisable();
    SeamHalt();
  }
}

void CpuEnablePaging64Asm(UINT16, UINT64, UINT64, UINT64, UINT64) {}

void CpuEnterProtectedMode32Asm(UINT32, UINT32, UINT32 EntryPoint, UINT32 NewStack) {
  FakeMachine::Get().ProtectedModeEntry = EntryPoint;
  FakeMachine::Get().ProtectedModeStack = NewStack;
}

void* SeamPhysical(UINT64 Address, UINT64 Length) {
  for (auto& [Start, Bytes] : FakeMachine::Get().Memory) {
    if (Address >= Start && Address - Start <= Bytes.size() && Length <= Bytes.size() - (Address - Start)) {
      return Bytes.data() + (Address - Start);
    }
  }
  return nullptr;
}
}
