// The report of a processor exception: its kind, the image it struck and the offset in it, the registers;
// then the processor halts. Images are found by their PE header below the faulting address and named after
// the firmware file whose image has the same headers, in either volume window.
#include "firmware-core/boards/qemu/interrupts/exception_report.h"

#include "firmware-core/boards/qemu/serial/serial_line.h"
#include "firmware-core/boards/qemu/volume_walk.h"
#include "foundation/byte_reader.h"
#include "foundation/machine/seam.h"
#include "tolv/fixed_memory.h"
#include "uefi/images/pe_image.h"

namespace {
constexpr const CHAR8* EXCEPTION_NAMES[EXCEPTION_VECTOR_COUNT] = {
    "divide error",
    "debug",
    "non-maskable interrupt",
    "breakpoint",
    "overflow",
    "bound range exceeded",
    "invalid opcode",
    "device not available",
    "double fault",
    "coprocessor segment overrun",
    "invalid TSS",
    "segment not present",
    "stack fault",
    "general protection",
    "page fault",
    "reserved 15",
    "floating-point error",
    "alignment check",
    "machine check",
    "SIMD floating-point",
    "virtualization",
    "control protection",
    "reserved 22",
    "reserved 23",
    "reserved 24",
    "reserved 25",
    "reserved 26",
    "reserved 27",
    "hypervisor injection",
    "VMM communication",
    "security",
    "reserved 31",
};

// Only the range that every phase maps is searched for an image.
constexpr UINT64 SEARCHED_LIMIT = 0x100000000ULL;
constexpr UINT64 SEARCHED_PAGES = 0x4000;

struct VOLUME_WINDOW {
  UINT64 Base, Size;
};
constexpr VOLUME_WINDOW VOLUME_WINDOWS[] = {{PEI_VOLUME_BASE, PEI_VOLUME_WINDOW}, {DXE_VOLUME_BASE, DXE_VOLUME_WINDOW}};

const EFI_IMAGE_NT_HEADERS64* PeHeaders(const UINT8* Image, UINTN Available) {
  ByteReader Reader(Image, Available);
  const auto Dos = Reader.Take<EFI_IMAGE_DOS_HEADER>();
  if (Reader.Overran() || Dos.e_magic != EFI_IMAGE_DOS_SIGNATURE) return nullptr;
  Reader.Seek(Dos.e_lfanew);
  const auto* Headers = Reader.TakeRecord<EFI_IMAGE_NT_HEADERS64>();
  if (!Headers || Headers->Signature != EFI_IMAGE_NT_SIGNATURE ||
      Headers->OptionalHeader.Magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return nullptr;
  }
  return Headers;
}

// The start of the PE image that holds Address: the nearest page below it that opens with PE headers whose
// image size reaches Address.
UINT64 ImageContaining(UINT64 Address) {
  if (Address >= SEARCHED_LIMIT) return 0;
  UINT64 Page = Address & ~UINT64(0xFFF);
  for (UINT64 Count = 0; Count < SEARCHED_PAGES; ++Count, Page -= 0x1000) {
    const auto* Headers = PeHeaders(static_cast<const UINT8*>(SeamPhysical(Page, 0x1000)), 0x1000);
    if (Headers && Address - Page < Headers->OptionalHeader.SizeOfImage) return Page;
    if (Page == 0) break;
  }
  return 0;
}

// Two images are one when their headers agree but for the base they were relocated to.
bool SameImage(const EFI_IMAGE_NT_HEADERS64* A, const EFI_IMAGE_NT_HEADERS64* B) {
  if (A->FileHeader.NumberOfSections != B->FileHeader.NumberOfSections ||
      A->OptionalHeader.SizeOfImage != B->OptionalHeader.SizeOfImage ||
      A->OptionalHeader.AddressOfEntryPoint != B->OptionalHeader.AddressOfEntryPoint ||
      A->OptionalHeader.SizeOfCode != B->OptionalHeader.SizeOfCode) {
    return false;
  }
  const auto* SectionsA = reinterpret_cast<const UINT8*>(&A->OptionalHeader) + A->FileHeader.SizeOfOptionalHeader;
  const auto* SectionsB = reinterpret_cast<const UINT8*>(&B->OptionalHeader) + B->FileHeader.SizeOfOptionalHeader;
  const UINTN Length = A->FileHeader.NumberOfSections * sizeof(EFI_IMAGE_SECTION_HEADER);
  if (Length > 0x800) return false;
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (SectionsA[Index] != SectionsB[Index]) return false;
  }
  return true;
}

// The file's user-interface name, narrowed to ASCII.
void NameFromFile(const VOLUME_FILE& File, CHAR8* Name, UINTN Size) {
  const auto Ui = VolumeFileSection(File, EFI_SECTION_USER_INTERFACE);
  UINTN Length = 0;
  for (UINTN Index = 0; Index + 1 < Ui.size() && Length + 1 < Size; Index += 2) {
    const CHAR16 Char = CHAR16(Ui[Index] | Ui[Index + 1] << 8);
    if (Char == 0) break;
    Name[Length++] = Char < 0x80 ? CHAR8(Char) : '?';
  }
  Name[Length] = 0;
}

bool ImageName(UINT64 Base, CHAR8* Name, UINTN Size) {
  const auto* Image = PeHeaders(static_cast<const UINT8*>(SeamPhysical(Base, 0x1000)), 0x1000);
  if (!Image) return false;
  for (const auto& Window : VOLUME_WINDOWS) {
    VolumeWalk Walk(SeamPhysical(Window.Base, Window.Size), Window.Size);
    VOLUME_FILE File;
    while (Walk.Next(File)) {
      const auto Pe = VolumeFileSection(File, EFI_SECTION_PE32);
      const auto* Candidate = Pe.empty() ? nullptr : PeHeaders(Pe.data(), Pe.size());
      if (!Candidate || !SameImage(Candidate, Image)) continue;
      NameFromFile(File, Name, Size);
      return Name[0] != 0;
    }
  }
  return false;
}

void ReportPlace(UINT64 Rip) {
  SERIAL_LINE Line;
  const UINT64 Base = ImageContaining(Rip);
  if (Base == 0) {
    Line.Text("  in no known image, at ").Hex(Rip, 16).Send();
    return;
  }
  CHAR8 Name[64];
  Line.Text("  in ").Text(ImageName(Base, Name, sizeof(Name)) ? Name : "an unnamed image");
  Line.Text(" at offset ").Hex(Rip - Base, 8).Text(" (image base ").Hex(Base, 16).Text(")").Send();
}
}  // namespace

IDT_GATE IdtGateMake(UINT64 Handler, UINT16 CodeSelector) {
  return {.OffsetLow = UINT16(Handler),
          .Selector = CodeSelector,
          .Ist = 0,
          .TypeAttributes = IDT_INTERRUPT_GATE,
          .OffsetMiddle = UINT16(Handler >> 16),
          .OffsetHigh = UINT32(Handler >> 32),
          .Reserved = 0};
}

void InterruptGatesFill(IDT_GATE* Table, UINTN Count, UINT16 CodeSelector) {
  const auto Stubs = reinterpret_cast<UINT64>(InterruptStubs);
  for (UINTN Vector = 0; Vector < Count && Vector < INTERRUPT_VECTOR_COUNT; ++Vector) {
    Table[Vector] = IdtGateMake(Stubs + Vector * INTERRUPT_STUB_SIZE, CodeSelector);
  }
}

extern "C" [[noreturn]] void ExceptionReport(const EXCEPTION_FRAME* Frame) {
  SerialPortInit();
  SERIAL_LINE Line;
  const UINT64 Vector = Frame->Vector < EXCEPTION_VECTOR_COUNT ? Frame->Vector : EXCEPTION_VECTOR_COUNT - 1;
  Line.Text("\r\nProcessor exception ").Decimal(Frame->Vector).Text(" (");
  Line.Text(Frame->Vector < EXCEPTION_VECTOR_COUNT ? EXCEPTION_NAMES[Vector] : "external interrupt");
  Line.Text("), error code ").Hex(Frame->ErrorCode, 8).Send();
  ReportPlace(Frame->Rip);
  Line.Text("  rip ")
      .Hex(Frame->Rip, 16)
      .Text("  rsp ")
      .Hex(Frame->Rsp, 16)
      .Text("  rflags ")
      .Hex(Frame->Rflags, 8)
      .Send();
  Line.Text("  rax ").Hex(Frame->Rax, 16).Text("  rbx ").Hex(Frame->Rbx, 16).Text("  rcx ").Hex(Frame->Rcx, 16).Send();
  Line.Text("  rdx ").Hex(Frame->Rdx, 16).Text("  rsi ").Hex(Frame->Rsi, 16).Text("  rdi ").Hex(Frame->Rdi, 16).Send();
  Line.Text("  rbp ").Hex(Frame->Rbp, 16).Text("  r8  ").Hex(Frame->R8, 16).Text("  r9  ").Hex(Frame->R9, 16).Send();
  Line.Text("  r10 ").Hex(Frame->R10, 16).Text("  r11 ").Hex(Frame->R11, 16).Text("  r12 ").Hex(Frame->R12, 16).Send();
  Line.Text("  r13 ").Hex(Frame->R13, 16).Text("  r14 ").Hex(Frame->R14, 16).Text("  r15 ").Hex(Frame->R15, 16).Send();
  Line.Text("  cs  ").Hex(Frame->Cs, 4).Text("  ss  ").Hex(Frame->Ss, 4).Send();
  Line.Text("  cr0 ").Hex(SeamReadCr(0), 16).Text("  cr2 ").Hex(SeamReadCr(2), 16).Send();
  Line.Text("  cr3 ").Hex(SeamReadCr(3), 16).Text("  cr4 ").Hex(SeamReadCr(4), 16).Send();
  Line.Text("Halted.").Send();
  for (;;) {
    SeamInterruptsDisable();
    SeamHalt();
  }
}
