// A stand-in for EarlyCore that proves SEC: SEC enters it like the PEI foundation, and it reports on COM1
// what it was handed and in what state the processor is, then leaves QEMU through the debug-exit port. With
// the fw_cfg file "opt/tolv/sec-probe-fault" it executes an invalid instruction instead, for SEC's exception
// report to name; with "opt/tolv/sec-probe-dxe" it enters the DXE volume's core file as the early phase
// would: Entry(HobList) on a new stack, with a HOB list of its PHIT, 64 MiB of tested memory and the DXE
// volume.
#include "firmware-core/boards/qemu/serial/serial_line.h"
#include "firmware-core/boards/qemu/volume_walk.h"
#include "foundation/machine/seam.h"
#include "pi/hob.h"
#include "pi/pei_services.h"
#include "tolv/fixed_memory.h"
#include "uefi/images/pe_image.h"

namespace {
constexpr UINT16 FW_CFG_SELECTOR = 0x510;
constexpr UINT16 FW_CFG_DATA = 0x511;
constexpr UINT16 FW_CFG_FILE_DIR = 0x19;
constexpr UINT16 DEBUG_EXIT_PORT = 0xF4;
constexpr UINT32 MSR_EFER = 0xC0000080;
// Where the hand-off to the DXE core is built, above the volume windows and below the smallest memory size:
// the stack just below the memory that the HOB list describes, the list at that memory's start.
constexpr UINT64 DXE_STACK_TOP = 0x2000000;
constexpr UINT64 DXE_MEMORY_BASE = 0x2000000;
constexpr UINT64 DXE_MEMORY_SIZE = 0x4000000;

struct __attribute__((packed)) DESCRIPTOR_REGISTER {
  UINT16 Limit;
  UINT64 Base;
};

extern "C" __attribute__((naked, noinline)) void SecProbeFault() { asm volatile("ud2"); }

bool Inside(UINT64 Address, UINT64 Base, UINT64 Size) { return Address >= Base && Address - Base < Size; }

bool FwCfgFileExists(const CHAR8* Wanted) {
  SeamIoWrite16(FW_CFG_SELECTOR, FW_CFG_FILE_DIR);
  UINT32 Count = 0;
  for (int Index = 0; Index < 4; ++Index) Count = Count << 8 | SeamIoRead8(FW_CFG_DATA);
  for (UINT32 File = 0; File < Count && File < 1024; ++File) {
    CHAR8 Name[56];
    for (int Index = 0; Index < 8; ++Index) SeamIoRead8(FW_CFG_DATA);
    for (auto& Char : Name) Char = CHAR8(SeamIoRead8(FW_CFG_DATA));
    UINTN Index = 0;
    while (Index < sizeof(Name) && Wanted[Index] && Name[Index] == Wanted[Index]) ++Index;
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
  SERIAL_LINE Line;
  Line.Text("hand-off: size=").Hex(HandOff->DataSize);
  Line.Text(" boot-volume=")
      .Hex(UINT64(HandOff->BootFirmwareVolumeBase))
      .Text("+")
      .Hex(HandOff->BootFirmwareVolumeSize);
  Line.Text(" temporary-ram=").Hex(UINT64(HandOff->TemporaryRamBase)).Text("+").Hex(HandOff->TemporaryRamSize);
  Line.Text(" pei-ram=").Hex(UINT64(HandOff->PeiTemporaryRamBase)).Text("+").Hex(HandOff->PeiTemporaryRamSize);
  Line.Text(" stack=").Hex(UINT64(HandOff->StackBase)).Text("+").Hex(HandOff->StackSize).Send();
  Line.Text("hand-off-on-stack: ").Flag(Inside(At, UINT64(HandOff->StackBase), HandOff->StackSize - 72 + 1)).Send();
  Line.Text("ppi-list: ").Text(PpiList ? "given" : "null").Send();
}

void ReportProcessor() {
  SERIAL_LINE Line;
  DESCRIPTOR_REGISTER Idt, Gdt;
  asm volatile("sidt %0; sgdt %1" : "=m"(Idt), "=m"(Gdt));
  Line.Text("idt: base=").Hex(Idt.Base).Text(" limit=").Hex(Idt.Limit).Send();
  Line.Text("gdt: base=").Hex(Gdt.Base).Text(" limit=").Hex(Gdt.Limit).Send();

  // The services pointer lives in the 8 bytes below the IDT: they must be there for the writing.
  auto* Slot = static_cast<volatile UINT64*>(SeamPhysical(Idt.Base - 8, 8));
  const UINT64 Before = *Slot;
  *Slot = 0x5A5AA5A5C3C33C3CULL;
  const bool Writable = *Slot == 0x5A5AA5A5C3C33C3CULL;
  *Slot = Before;
  Line.Text("services-slot: before=").Hex(Before).Text(" writable=").Flag(Writable).Send();

  UINT64 Rip, Rsp, Flags;
  asm volatile("leaq 0(%%rip), %0; movq %%rsp, %1; pushfq; popq %2" : "=r"(Rip), "=r"(Rsp), "=r"(Flags));
  Line.Text("running-in-pei-window: ").Flag(Inside(Rip, PEI_VOLUME_BASE, PEI_VOLUME_WINDOW)).Send();
  Line.Text("stack-in-sec-stack: ").Flag(Inside(Rsp, SEC_STACK_BASE, SEC_STACK_SIZE)).Send();
  Line.Text("interrupts: ").Text(Flags & 0x200 ? "on" : "off").Send();

  const UINT64 Cr0 = SeamReadCr(0), Cr4 = SeamReadCr(4), Efer = SeamMsrRead(MSR_EFER);
  Line.Text("long-mode: ").Flag((Efer & 0x400) && (Cr0 & 0x80000000)).Text(" cr3=").Hex(SeamReadCr(3)).Send();
  Line.Text("sse: ").Flag((Cr4 & 0x600) == 0x600 && !(Cr0 & 0x4)).Send();
}

void ReportVolumes() {
  SERIAL_LINE Line;
  const auto* Dxe = static_cast<const UINT8*>(SeamPhysical(DXE_VOLUME_BASE, DXE_VOLUME_WINDOW));
  const auto* Pei = static_cast<const UINT8*>(SeamPhysical(PEI_VOLUME_BASE, PEI_VOLUME_WINDOW));
  Line.Text("dxe-volume-signature: ").Flag(Dxe[40] == '_' && Dxe[41] == 'F' && Dxe[42] == 'V' && Dxe[43] == 'H').Send();
  // The windows end in erased space: SEC stores only the used part of each volume.
  Line.Text("pei-window-tail-erased: ").Flag(AllBytesAre(Pei + PEI_VOLUME_WINDOW - 0x1000, 0x1000, 0xFF)).Send();
  Line.Text("dxe-window-tail-erased: ").Flag(AllBytesAre(Dxe + DXE_VOLUME_WINDOW - 0x1000, 0x1000, 0xFF)).Send();
}
using DXE_ENTRY = void(EFIAPI*)(void* HobList);

DXE_ENTRY DxeCoreFind() {
  VolumeWalk Walk(SeamPhysical(DXE_VOLUME_BASE, DXE_VOLUME_WINDOW), DXE_VOLUME_WINDOW);
  VOLUME_FILE File;
  while (Walk.Next(File)) {
    if (File.Type != EFI_FV_FILETYPE_DXE_CORE) continue;
    const auto Image = VolumeFileSection(File, EFI_SECTION_PE32);
    if (Image.size() < 0x1000) return nullptr;
    const auto* Dos = reinterpret_cast<const EFI_IMAGE_DOS_HEADER*>(Image.data());
    const auto* Headers = reinterpret_cast<const EFI_IMAGE_NT_HEADERS64*>(Image.data() + Dos->e_lfanew);
    if (Headers->OptionalHeader.ImageBase != reinterpret_cast<UINT64>(Image.data())) return nullptr;
    return reinterpret_cast<DXE_ENTRY>(reinterpret_cast<UINT64>(Image.data()) +
                                       Headers->OptionalHeader.AddressOfEntryPoint);
  }
  return nullptr;
}

void DxeCoreEnter() {
  SERIAL_LINE Line;
  const DXE_ENTRY Entry = DxeCoreFind();
  if (!Entry) {
    Line.Text("sec-probe: no DXE core that runs in place").Send();
    return;
  }
  auto* Phit = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(SeamPhysical(DXE_MEMORY_BASE, 0x1000));
  auto* Memory = reinterpret_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(Phit + 1);
  auto* Volume = reinterpret_cast<EFI_HOB_FIRMWARE_VOLUME*>(Memory + 1);
  auto* End = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(Volume + 1);
  *Phit = {};
  Phit->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  Phit->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Phit->EfiMemoryBottom = DXE_MEMORY_BASE;
  Phit->EfiMemoryTop = DXE_MEMORY_BASE + DXE_MEMORY_SIZE;
  Phit->EfiEndOfHobList = reinterpret_cast<UINT64>(End);
  Phit->EfiFreeMemoryBottom = Phit->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  Phit->EfiFreeMemoryTop = Phit->EfiMemoryTop;
  *Memory = {};
  Memory->Header = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR), 0};
  Memory->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
  Memory->ResourceAttribute =
      EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED | EFI_RESOURCE_ATTRIBUTE_TESTED;
  Memory->PhysicalStart = DXE_MEMORY_BASE;
  Memory->ResourceLength = DXE_MEMORY_SIZE;
  *Volume = {{EFI_HOB_TYPE_FV, sizeof(EFI_HOB_FIRMWARE_VOLUME), 0}, DXE_VOLUME_BASE, DXE_VOLUME_WINDOW};
  *End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  Line.Text("sec-probe: entering the DXE core").Send();
  asm volatile(
      "movq %0, %%rsp\n\t"
      "subq $32, %%rsp\n\t"
      "call *%1"
      :
      : "r"(DXE_STACK_TOP), "r"(Entry), "c"(Phit)
      : "memory");
}
}  // namespace

extern "C" void EFIAPI SecProbeEntry(const EFI_SEC_PEI_HAND_OFF* HandOff, const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  SerialPortInit();
  SERIAL_LINE Line;
  Line.Text("sec-probe: entered").Send();
  ReportHandOff(HandOff, PpiList);
  ReportProcessor();
  ReportVolumes();
  if (FwCfgFileExists("opt/tolv/sec-probe-fault")) {
    Line.Text("sec-probe: faulting at ").Hex(reinterpret_cast<UINT64>(SecProbeFault)).Send();
    SecProbeFault();
  }
  if (FwCfgFileExists("opt/tolv/sec-probe-dxe")) DxeCoreEnter();
  Line.Text("sec-probe: done").Send();
  SeamIoWrite8(DEBUG_EXIT_PORT, 0x10);
  for (;;) SeamHalt();
}
