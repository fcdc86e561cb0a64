// A stand-in for EarlyCore that proves SEC: SEC enters it like the PEI foundation, and it reports on COM1
// what it was handed and in what state the processor is, then leaves QEMU through the debug-exit port. With
// the fw_cfg file "opt/tolv/sec-probe-fault" it executes an invalid instruction instead, for SEC's exception
// report to name.
#include "firmware-core/boards/qemu/serial_port.h"
#include "foundation/seam.h"
#include "pi/pei_services.h"
#include "tolv/fixed_memory.h"

namespace {
constexpr UINT16 FW_CFG_SELECTOR = 0x510;
constexpr UINT16 FW_CFG_DATA = 0x511;
constexpr UINT16 FW_CFG_FILE_DIR = 0x19;
constexpr UINT16 DEBUG_EXIT_PORT = 0xF4;
constexpr UINT32 MSR_EFER = 0xC0000080;

// sidt and sgdt store 10 bytes with the base right after the 2-byte limit. Unpacked, Base would be
// aligned to offset 8 and read the wrong bytes.
struct __attribute__((packed)) DESCRIPTOR_REGISTER {
  UINT16 Limit;
  UINT64 Base;
};

// Gathers one line piece by piece and writes it out whole. Each method but Send returns the object
// for chaining, and Send empties the buffer for the next line. What goes past 200 bytes is
// dropped, the line end included.
class LINE {
 public:
  LINE& Text(const CHAR8* Value) {
    while (*Value && Length_ < sizeof(Buffer_)) Buffer_[Length_++] = *Value++;
    return *this;
  }
  LINE& Hex(UINT64 Value) {
    Text("0x");
    // Starting at 1 lets zero print as 0x0, and stopping at 16 avoids a shift by 64 bits, which is
    // undefined. For 0x48 the count ends at 2, and the digits follow from the highest down.
    UINTN Digits = 1;
    while (Digits < 16 && (Value >> (Digits * 4))) ++Digits;
    while (Digits-- > 0) {
      const UINT8 Nibble = (Value >> (Digits * 4)) & 0xF;
      const CHAR8 Char[2] = {CHAR8(Nibble < 10 ? '0' + Nibble : 'a' + Nibble - 10), 0};
      Text(Char);
    }
    return *this;
  }
  LINE& Flag(bool Value) { return Text(Value ? "yes" : "no"); }
  void Send() {
    Text("\r\n");
    SerialPortWrite(Buffer_, Length_);
    Length_ = 0;
  }

 private:
  CHAR8 Buffer_[200];
  UINTN Length_ = 0;
};

// Naked leaves out any prologue, so ud2 lies at the function's own address. The fault's rip
// therefore equals the address printed before the call, which the test relies on.
extern "C" __attribute__((naked, noinline)) void SecProbeFault() { asm volatile("ud2"); }

// Subtracting after the first test avoids an overflow in Base + Size. The end is outside: for
// 0x810000 + 0x4000, 0x813fff is inside and 0x814000 is not.
bool Inside(UINT64 Address, UINT64 Base, UINT64 Size) { return Address >= Base && Address - Base < Size; }

bool FwCfgFileExists(const CHAR8* Wanted) {
  // Selecting an item starts it from its first byte; each read of the data port then moves on by
  // one.
  SeamIoWrite16(FW_CFG_SELECTOR, FW_CFG_FILE_DIR);
  UINT32 Count = 0;
  // The count is big-endian: bytes 0, 0, 1, 2 give 0x102.
  for (int Index = 0; Index < 4; ++Index) Count = Count << 8 | SeamIoRead8(FW_CFG_DATA);
  // The cap of 1024 ends the walk even if the count read is nonsense.
  for (UINT32 File = 0; File < Count && File < 1024; ++File) {
    CHAR8 Name[56];
    // An entry is 64 bytes: 8 of size, selector and reserved space, then a 56-byte name. All of
    // them are read even when the name differs, to stay in step with the next entry.
    for (int Index = 0; Index < 8; ++Index) SeamIoRead8(FW_CFG_DATA);
    for (auto& Char : Name) Char = CHAR8(SeamIoRead8(FW_CFG_DATA));
    UINTN Index = 0;
    while (Index < sizeof(Name) && Wanted[Index] && Name[Index] == Wanted[Index]) ++Index;
    // Both names must end at the same place, so a mere prefix is no match.
    if (Index < sizeof(Name) && Wanted[Index] == 0 && Name[Index] == 0) return true;
  }
  return false;
}

bool AllBytesAre(const UINT8* Bytes, UINTN Count, UINT8 Value) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Bytes[Index] != Value) return false;
  }
  return true;
}

void ReportHandOff(const EFI_SEC_PEI_HAND_OFF* HandOff, const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  const auto At = reinterpret_cast<UINT64>(HandOff);
  LINE Line;
  Line.Text("hand-off: size=").Hex(HandOff->DataSize);
  Line.Text(" boot-volume=")
      .Hex(UINT64(HandOff->BootFirmwareVolumeBase))
      .Text("+")
      .Hex(HandOff->BootFirmwareVolumeSize);
  Line.Text(" temporary-ram=").Hex(UINT64(HandOff->TemporaryRamBase)).Text("+").Hex(HandOff->TemporaryRamSize);
  Line.Text(" pei-ram=").Hex(UINT64(HandOff->PeiTemporaryRamBase)).Text("+").Hex(HandOff->PeiTemporaryRamSize);
  Line.Text(" stack=").Hex(UINT64(HandOff->StackBase)).Text("+").Hex(HandOff->StackSize).Send();
  // The structure takes 72 bytes (0x48) and must fit whole. In a stack of 0x4000 its last possible
  // offset is 0x3fb8; Inside leaves out its upper bound, hence the + 1.
  Line.Text("hand-off-on-stack: ").Flag(Inside(At, UINT64(HandOff->StackBase), HandOff->StackSize - 72 + 1)).Send();
  Line.Text("ppi-list: ").Text(PpiList ? "given" : "null").Send();
}

void ReportProcessor() {
  LINE Line;
  DESCRIPTOR_REGISTER Idt, Gdt;
  asm volatile("sidt %0; sgdt %1" : "=m"(Idt), "=m"(Gdt));
  Line.Text("idt: base=").Hex(Idt.Base).Text(" limit=").Hex(Idt.Limit).Send();
  Line.Text("gdt: base=").Hex(Gdt.Base).Text(" limit=").Hex(Gdt.Limit).Send();

  // The services pointer lives in the 8 bytes below the IDT: they must be there for the writing.
  auto* Slot = static_cast<volatile UINT64*>(SeamPhysical(Idt.Base - 8, 8));
  // The old value is put back after the trial write, so the probe leaves the slot as it found it.
  // Volatile forces the value to be really read back from memory.
  const UINT64 Before = *Slot;
  *Slot = 0x5A5AA5A5C3C33C3CULL;
  const bool Writable = *Slot == 0x5A5AA5A5C3C33C3CULL;
  *Slot = Before;
  Line.Text("services-slot: before=").Hex(Before).Text(" writable=").Flag(Writable).Send();

  UINT64 Rip, Rsp, Flags;
  // lea relative to rip gives the address of the next instruction, which shows where this code
  // runs. The flags can be read only by way of the stack.
  asm volatile("leaq 0(%%rip), %0; movq %%rsp, %1; pushfq; popq %2" : "=r"(Rip), "=r"(Rsp), "=r"(Flags));
  Line.Text("running-in-pei-window: ").Flag(Inside(Rip, PEI_VOLUME_BASE, PEI_VOLUME_WINDOW)).Send();
  Line.Text("stack-in-sec-stack: ").Flag(Inside(Rsp, SEC_STACK_BASE, SEC_STACK_SIZE)).Send();
  // Bit 9 of the flags is the interrupt flag.
  Line.Text("interrupts: ").Text(Flags & 0x200 ? "on" : "off").Send();

  const UINT64 Cr0 = SeamReadCr(0), Cr4 = SeamReadCr(4), Efer = SeamMsrRead(MSR_EFER);
  // Long mode is active when EFER.LMA (bit 10) is set, with paging on in CR0 (bit 31).
  Line.Text("long-mode: ").Flag((Efer & 0x400) && (Cr0 & 0x80000000)).Text(" cr3=").Hex(SeamReadCr(3)).Send();
  // SSE needs both CR4 bits, 9 for FXSAVE support and 10 for SIMD exceptions, and CR0's emulation
  // bit 2 clear.
  Line.Text("sse: ").Flag((Cr4 & 0x600) == 0x600 && !(Cr0 & 0x4)).Send();
}

void ReportVolumes() {
  LINE Line;
  const auto* Dxe = static_cast<const UINT8*>(SeamPhysical(DXE_VOLUME_BASE, DXE_VOLUME_WINDOW));
  const auto* Pei = static_cast<const UINT8*>(SeamPhysical(PEI_VOLUME_BASE, PEI_VOLUME_WINDOW));
  // A firmware volume header has its signature "_FVH" at byte 40.
  Line.Text("dxe-volume-signature: ").Flag(Dxe[40] == '_' && Dxe[41] == 'F' && Dxe[42] == 'V' && Dxe[43] == 'H').Send();
  // The windows end in erased space: SEC stores only the used part of each volume.
  Line.Text("pei-window-tail-erased: ").Flag(AllBytesAre(Pei + PEI_VOLUME_WINDOW - 0x1000, 0x1000, 0xFF)).Send();
  Line.Text("dxe-window-tail-erased: ").Flag(AllBytesAre(Dxe + DXE_VOLUME_WINDOW - 0x1000, 0x1000, 0xFF)).Send();
}
}  // namespace

extern "C" void EFIAPI SecProbeEntry(const EFI_SEC_PEI_HAND_OFF* HandOff, const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  SerialPortInit();
  LINE Line;
  Line.Text("sec-probe: entered").Send();
  ReportHandOff(HandOff, PpiList);
  ReportProcessor();
  ReportVolumes();
  // Comes after the reports, so they appear in both modes.
  if (FwCfgFileExists("opt/tolv/sec-probe-fault")) {
    Line.Text("sec-probe: faulting at ").Hex(reinterpret_cast<UINT64>(SecProbeFault)).Send();
    SecProbeFault();
  }
  Line.Text("sec-probe: done").Send();
  // With QEMU's debug-exit device at this port the write ends QEMU with status (0x10 << 1) | 1 =
  // 33. Without the device execution goes on to the halt loop, as there is nothing to return to.
  SeamIoWrite8(DEBUG_EXIT_PORT, 0x10);
  for (;;) SeamHalt();
}
