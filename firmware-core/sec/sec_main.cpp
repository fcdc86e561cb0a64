// SEC in long mode: copies the firmware volumes from flash into their RAM windows (on a wake from S3 only the
// boot volume: the rest of RAM is the sleeping system's), loads its descriptor tables into the safe range,
// finds EarlyCore in the boot volume and enters it with the hand-off record on the stack that the record
// describes. Runs from flash: everything it writes lies on its stack or in RAM that it names.
#include "firmware-core/boards/qemu/interrupts/exception_report.h"
#include "firmware-core/boards/qemu/interrupts/flat_descriptors.h"
#include "firmware-core/boards/qemu/serial/serial_port.h"
#include "firmware-core/boards/qemu/volume_walk.h"
#include "firmware-core/runtime/cmos.h"
#include "firmware-core/sec/rom_layout.h"
#include "foundation/machine/seam.h"
#include "pi/pei_services.h"
#include "tolv/fixed_memory.h"
#include "uefi/images/pe_image.h"

// Filled by the flash layout tool.
extern "C" __attribute__((section(".rom_layout"), used))
const SEC_ROM_LAYOUT SecRomLayout = {.Signature = SEC_ROM_LAYOUT_SIGNATURE};

namespace {

[[noreturn]] void SecHalt(const CHAR8* Why) {
  SerialPortInit();
  SerialPortWriteText("SEC: ");
  SerialPortWriteText(Why);
  SerialPortWriteText("; halted.\r\n");
  for (;;) SeamHalt();
}

constexpr UINT8 CMOS_SHUTDOWN_STATUS = 0x0F;
constexpr UINT8 CMOS_S3_RESUME = 0xFE;

// The early phase reads the same byte again and clears it; SEC only looks.
bool WakingFromS3() {
  SeamIoWrite8(CMOS_INDEX_PORT, CMOS_SHUTDOWN_STATUS);
  return SeamIoRead8(CMOS_DATA_PORT) == CMOS_S3_RESUME;
}

// Each volume runs in RAM: its stored bytes, then the erase value to the end of its window.
void VolumesCopy(UINT32 Count) {
  // The record's contents are the tool's, not the compiler's: read them from where they lie.
  const SEC_ROM_LAYOUT* Record = &SecRomLayout;
  asm("" : "+r"(Record));
  const SEC_ROM_LAYOUT& Layout = *Record;
  if (Layout.Signature != SEC_ROM_LAYOUT_SIGNATURE || Layout.VolumeCount == 0 || Layout.VolumeCount > SEC_ROM_VOLUMES) {
    SecHalt("the ROM layout record is not filled");
  }
  for (UINT32 Index = 0; Index < Layout.VolumeCount && Index < Count; ++Index) {
    const SEC_VOLUME_COPY& Volume = Layout.Volumes[Index];
    if (Volume.StoredSize > Volume.WindowSize) SecHalt("a volume is larger than its window");
    auto* Window = static_cast<UINT8*>(SeamPhysical(Volume.RamBase, Volume.WindowSize));
    __builtin_memcpy(Window, SeamPhysical(Volume.FlashAddress, Volume.StoredSize), Volume.StoredSize);
    __builtin_memset(Window + Volume.StoredSize, Layout.ErasedByte, Volume.WindowSize - Volume.StoredSize);
  }
}

// The GDT, a zeroed services pointer and the IDT of the exception gates, in the safe range.
void DescriptorTablesLoad() {
  auto* Gdt = static_cast<UINT64*>(SeamPhysical(SEC_GDT_BASE, sizeof(FLAT_GDT_ENTRIES)));
  for (UINTN Index = 0; Index < sizeof(FLAT_GDT_ENTRIES) / sizeof(FLAT_GDT_ENTRIES[0]); ++Index)
    Gdt[Index] = FLAT_GDT_ENTRIES[Index];
  const DESCRIPTOR_REGISTER GdtRegister = {UINT16(sizeof(FLAT_GDT_ENTRIES) - 1), SEC_GDT_BASE};
  FlatGdtLoad(GdtRegister);

  auto* ServicesPointer = static_cast<UINT64*>(SeamPhysical(SEC_IDT_BASE - 8, 8));
  *ServicesPointer = 0;
  auto* Idt = static_cast<IDT_GATE*>(SeamPhysical(SEC_IDT_BASE, EXCEPTION_VECTOR_COUNT * sizeof(IDT_GATE)));
  InterruptGatesFill(Idt, EXCEPTION_VECTOR_COUNT, CODE64_SELECTOR);
  const DESCRIPTOR_REGISTER IdtRegister = {UINT16(EXCEPTION_VECTOR_COUNT * sizeof(IDT_GATE) - 1), SEC_IDT_BASE};
  asm volatile("lidt %0" : : "m"(IdtRegister) : "memory");
}

// EarlyCore is the boot volume's PEI-foundation file. Its PE32 image must run where it lies: the build
// bases it at that address, so that its file offsets are its addresses and nothing needs relocating.
EFI_PEI_CORE_ENTRY_POINT EarlyCoreFind() {
  VolumeWalk Walk(SeamPhysical(PEI_VOLUME_BASE, PEI_VOLUME_WINDOW), PEI_VOLUME_WINDOW);
  if (!Walk.Valid()) SecHalt("the boot volume's header is damaged");
  VOLUME_FILE File;
  while (Walk.Next(File)) {
    if (File.Type != EFI_FV_FILETYPE_PEI_CORE) continue;
    const auto Image = VolumeFileSection(File, EFI_SECTION_PE32);
    if (Image.size() < sizeof(EFI_IMAGE_DOS_HEADER)) SecHalt("EarlyCore has no PE32 section");
    const auto* Dos = reinterpret_cast<const EFI_IMAGE_DOS_HEADER*>(Image.data());
    if (Dos->e_magic != EFI_IMAGE_DOS_SIGNATURE || Dos->e_lfanew > Image.size() - sizeof(EFI_IMAGE_NT_HEADERS64)) {
      SecHalt("EarlyCore is not a PE image");
    }
    const auto* Headers = reinterpret_cast<const EFI_IMAGE_NT_HEADERS64*>(Image.data() + Dos->e_lfanew);
    const auto Base = reinterpret_cast<UINT64>(Image.data());
    if (Headers->Signature != EFI_IMAGE_NT_SIGNATURE ||
        Headers->OptionalHeader.Magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
        Headers->FileHeader.Machine != EFI_IMAGE_MACHINE_X64) {
      SecHalt("EarlyCore is not an x64 PE32+ image");
    }
    if (Headers->OptionalHeader.ImageBase != Base || Headers->OptionalHeader.SizeOfImage > Image.size() ||
        Headers->OptionalHeader.AddressOfEntryPoint >= Headers->OptionalHeader.SizeOfImage) {
      SecHalt("EarlyCore is not laid out to run where it lies");
    }
    return reinterpret_cast<EFI_PEI_CORE_ENTRY_POINT>(Base + Headers->OptionalHeader.AddressOfEntryPoint);
  }
  SecHalt("the boot volume holds no EarlyCore");
}
}  // namespace

// SEC's IDT holds only the exception vectors, and interrupts stay off: every entry is a fault to report.
extern "C" void InterruptDispatch(EXCEPTION_FRAME* Frame, UINT8*) { ExceptionReport(Frame); }

extern "C" [[noreturn]] void SecStartup() {
  VolumesCopy(WakingFromS3() ? 1 : SEC_ROM_VOLUMES);
  DescriptorTablesLoad();
  const EFI_PEI_CORE_ENTRY_POINT EarlyCoreEntry = EarlyCoreFind();

  const EFI_SEC_PEI_HAND_OFF HandOff = {
      .DataSize = sizeof(EFI_SEC_PEI_HAND_OFF),
      .BootFirmwareVolumeBase = SeamPhysical(PEI_VOLUME_BASE, PEI_VOLUME_WINDOW),
      .BootFirmwareVolumeSize = PEI_VOLUME_WINDOW,
      .TemporaryRamBase = SeamPhysical(SEC_STACK_BASE, SEC_STACK_SIZE + SEC_HEAP_SIZE),
      .TemporaryRamSize = SEC_STACK_SIZE + SEC_HEAP_SIZE,
      .PeiTemporaryRamBase = SeamPhysical(SEC_HEAP_BASE, SEC_HEAP_SIZE),
      .PeiTemporaryRamSize = SEC_HEAP_SIZE,
      .StackBase = SeamPhysical(SEC_STACK_BASE, SEC_STACK_SIZE),
      .StackSize = SEC_STACK_SIZE,
  };
  EarlyCoreEntry(&HandOff, nullptr);
  SecHalt("EarlyCore returned");
}
