// The test seam: a port table and a write log.
#include "firmware-core/fake_seam.h"

#include "foundation/machine/seam.h"

namespace {
// Port accesses of all three widths end in PortRead or PortWrite, which search one table of port
// ranges that tests fill through FakeSeam::Handle. Writes are also logged. The table and the logs
// are function-local statics, so they outlive a test: FakeSeam::Reset empties the table and the
// write log, while the recorded board resets stay until a test clears them. The remaining seam
// calls give fixed answers, apart from the time stamp counter.
struct HANDLER {
  UINT16 First, Last;
  FakeSeam::READ Read;
  FakeSeam::WRITE Write;
};

std::vector<HANDLER>& Handlers() {
  static std::vector<HANDLER> Table;
  return Table;
}

UINT32 PortRead(UINT16 Port, UINT8 Width) {
  for (auto& Handler : Handlers()) {
    // Both ends are inclusive. A range without a reader is passed over, so an older range behind
    // it can still answer.
    if (Port >= Handler.First && Port <= Handler.Last && Handler.Read) return Handler.Read(Port, Width);
  }
  // Narrower reads cut this to 0xFF or 0xFFFF.
  return 0xFFFFFFFF;
}

void PortWrite(UINT16 Port, UINT32 Value, UINT8 Width) {
  // Logged before the lookup, so writes that no handler takes are recorded too.
  FakeSeam::Writes().push_back({Port, Value, Width});
  for (auto& Handler : Handlers()) {
    if (Port >= Handler.First && Port <= Handler.Last && Handler.Write) return Handler.Write(Port, Value, Width);
  }
}
}  // namespace

void FakeSeam::Handle(UINT16 First, UINT16 Last, READ Read, WRITE Write) {
  // The newest range goes in front and so wins where ranges overlap.
  Handlers().insert(Handlers().begin(), {First, Last, std::move(Read), std::move(Write)});
}

void FakeSeam::Reset() {
  Handlers().clear();
  Writes().clear();
}

std::vector<FAKE_PORT_WRITE>& FakeSeam::Writes() {
  static std::vector<FAKE_PORT_WRITE> Log;
  return Log;
}

extern "C" {
UINT8 SeamIoRead8(UINT16 Port) { return UINT8(PortRead(Port, 1)); }
UINT16 SeamIoRead16(UINT16 Port) { return UINT16(PortRead(Port, 2)); }
UINT32 SeamIoRead32(UINT16 Port) { return PortRead(Port, 4); }
void SeamIoWrite8(UINT16 Port, UINT8 Value) { PortWrite(Port, Value, 1); }
void SeamIoWrite16(UINT16 Port, UINT16 Value) { PortWrite(Port, Value, 2); }
void SeamIoWrite32(UINT16 Port, UINT32 Value) { PortWrite(Port, Value, 4); }
void SeamIoReadFifo8(UINT16 Port, UINTN Count, void* Buffer) {
  auto* Bytes = static_cast<UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) Bytes[Index] = SeamIoRead8(Port);
}
UINT64 SeamMsrRead(UINT32) { return 0; }
void SeamMsrWrite(UINT32, UINT64) {}
SEAM_CPUID SeamCpuid(UINT32, UINT32) { return {}; }
UINT64 SeamReadCr(UINT8) { return 0; }
void SeamWriteCr(UINT8, UINT64) {}
UINT64 SeamReadTsc() {
  static UINT64 Tsc;
  // Time moves on with each read, so a loop waiting on the counter ends.
  return Tsc += 1000;
}
BOOLEAN SeamInterruptsDisable() { return FALSE; }
void SeamInterruptsEnable() {}
BOOLEAN SeamInterruptsEnabled() { return FALSE; }
void SeamHalt() {}
void SeamPause() {}
void* SeamPhysical(UINT64, UINT64) { return nullptr; }
}

std::vector<EFI_RESET_TYPE>& FakeBoardResets() {
  static std::vector<EFI_RESET_TYPE> Resets;
  return Resets;
}

void BoardReset(EFI_RESET_TYPE Type) { FakeBoardResets().push_back(Type); }
