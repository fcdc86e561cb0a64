// The kernel the host hands over: setup, kernel, command line and initrd read from fw_cfg into pages, the boot
// parameters filled, and the kernel entered through the 64-bit EFI hand-over or, failing that, the 32-bit entry
// after leaving boot services.
#include "boot-manager/platform/host_kernel.h"

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/base-additions/boot_additions.h"
#include "libraries/dxe-services/tables_events.h"
#include "libraries/fw-cfg/fw_cfg.h"
#include "libraries/pei-services/pei_library.h"
#include "libraries/processor/cpu.h"
#include "uefi/console/graphics_output.h"

namespace {

constexpr UINTN PAGE = 4096;
constexpr UINTN SETUP_LIMIT = 0x40000000;
constexpr UINTN COMMAND_LINE_LIMIT = 0xA0000;
constexpr UINTN MAX_E820_ENTRIES = 128;
constexpr UINT32 HEADER_SIGNATURE = 0x53726448;      // "HdrS"
constexpr UINT32 EFI_LOADER_SIGNATURE = 0x34364C45;  // "EL64"

// Offsets in the boot-parameter block.
constexpr UINTN SCREEN_INFO = 0x000;
constexpr UINTN EFI_INFO = 0x1C0;
constexpr UINTN E820_COUNT = 0x1E8;
constexpr UINTN HEADER_START = 0x1F1;
constexpr UINTN BOOT_FLAG = 0x1FE;
constexpr UINTN JUMP = 0x200;
constexpr UINTN SIGNATURE = 0x202;
constexpr UINTN VERSION = 0x206;
constexpr UINTN CODE32_START = 0x214;
constexpr UINTN INITRD_ADDRESS = 0x218;
constexpr UINTN INITRD_SIZE = 0x21C;
constexpr UINTN COMMAND_LINE = 0x228;
constexpr UINTN INITRD_MAX = 0x22C;
constexpr UINTN KERNEL_ALIGNMENT = 0x230;
constexpr UINTN RELOCATABLE = 0x234;
constexpr UINTN XLOAD_FLAGS = 0x236;
constexpr UINTN INIT_SIZE = 0x260;
constexpr UINTN HANDOVER_OFFSET = 0x264;
constexpr UINTN E820_TABLE = 0x2D0;
constexpr UINT16 XLF_EFI_HANDOVER_64 = 0x08;

UINTN PagesFor(UINT64 Size) { return UINTN((Size + PAGE - 1) / PAGE); }
UINT16 Get16(const UINT8* Block, UINTN At) { return MemReadUnaligned16(Block + At); }
UINT32 Get32(const UINT8* Block, UINTN At) { return MemReadUnaligned32(Block + At); }
void Put32(UINT8* Block, UINTN At, UINT32 Value) { MemWriteUnaligned32(Block + At, Value); }

// Pages that free themselves unless the kernel took over.
struct KERNEL_PAGES {
  EFI_PHYSICAL_ADDRESS Address = 0;
  UINTN Pages = 0;
  ~KERNEL_PAGES() {
    if (Pages) LibBootServices->FreePages(Address, Pages);
  }
  EFI_STATUS Allocate(EFI_ALLOCATE_TYPE Type, EFI_PHYSICAL_ADDRESS At, UINTN Count) {
    EFI_PHYSICAL_ADDRESS Wanted = At;
    TRY(LibBootServices->AllocatePages(Type, EfiLoaderData, Count, &Wanted));
    Address = Wanted;
    Pages = Count;
    return EFI_SUCCESS;
  }
  UINT8* Bytes() const { return reinterpret_cast<UINT8*>(UINTN(Address)); }
};

UINT64 ReadItemSize(FW_CFG_ITEM Item) {
  FwCfgSelect(Item);
  return FwCfgReadU64();
}

void ReadItem(FW_CFG_ITEM Item, UINT64 Size, void* Buffer) {
  FwCfgSelect(Item);
  FwCfgRead(UINTN(Size), Buffer);
}

// The check of the block as the kernel's entry sees it: one page.
EFI_STATUS HostKernelSetupHeader(const UINT8* Block) { return HostKernelCheckSetup(Block, PAGE); }

void HostKernelInitSetup(UINT8* Block) {
  const UINTN HeaderEnd = JUMP + 2 + Block[JUMP + 1];
  MemZero(Block, HEADER_START);
  if (HeaderEnd < PAGE) MemZero(Block + HeaderEnd, PAGE - HeaderEnd);
}

// The first try is at twice the alignment; the kernel is relocatable.
EFI_STATUS HostKernelAllocKernel(const UINT8* Block, UINTN Pages, KERNEL_PAGES* Kernel) {
  const UINT64 Alignment = Get32(Block, KERNEL_ALIGNMENT);
  if (Alignment == 0) return EFI_UNSUPPORTED;
  for (UINT64 Index = 1; Index < 512; Index++) {
    if (!EFI_ERROR(Kernel->Allocate(AllocateAddress, 2 * Alignment * Index, Pages))) return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

// The size of a colour's mask: its consecutive one bits from the lowest.
UINT8 HostKernelMaskBits(UINT32 Mask) {
  if (Mask == 0) return 0;
  UINT8 Size = 0;
  for (Mask >>= __builtin_ctz(Mask); Mask & 1; Mask >>= 1) Size++;
  return Size;
}

void HostKernelScreenInfo(UINT8* Info, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Gop = Mode->Info;
  Info[0x0F] = 0x70;
  MemWriteUnaligned16(Info + 0x12, UINT16(Gop->HorizontalResolution));
  MemWriteUnaligned16(Info + 0x14, UINT16(Gop->VerticalResolution));
  MemWriteUnaligned32(Info + 0x18, UINT32(Mode->FrameBufferBase));
  MemWriteUnaligned32(Info + 0x1C, UINT32(Mode->FrameBufferSize));
  MemWriteUnaligned16(Info + 0x32, 1);
  UINT8 Sizes[4] = {}, Positions[4] = {};
  UINT16 Bits = 4;
  UINT32 Line = Gop->HorizontalResolution / 2;
  switch (Gop->PixelFormat) {
    case PixelRedGreenBlueReserved8BitPerColor:
    case PixelBlueGreenRedReserved8BitPerColor: {
      const BOOLEAN Rgb = Gop->PixelFormat == PixelRedGreenBlueReserved8BitPerColor;
      const UINT8 Order[4] = {UINT8(Rgb ? 0 : 16), 8, UINT8(Rgb ? 16 : 0), 24};
      for (UINTN Colour = 0; Colour < 4; Colour++) {
        Sizes[Colour] = 8;
        Positions[Colour] = Order[Colour];
      }
      Bits = 32;
      Line = Gop->PixelsPerScanLine * 4;
      break;
    }
    case PixelBitMask: {
      const UINT32 Masks[4] = {Gop->PixelInformation.RedMask, Gop->PixelInformation.GreenMask,
                               Gop->PixelInformation.BlueMask, Gop->PixelInformation.ReservedMask};
      Bits = 0;
      for (UINTN Colour = 0; Colour < 4; Colour++) {
        Sizes[Colour] = HostKernelMaskBits(Masks[Colour]);
        Positions[Colour] = Masks[Colour] ? UINT8(__builtin_ctz(Masks[Colour])) : 0;
        Bits = UINT16(Bits + Sizes[Colour]);
      }
      Line = Bits * Gop->PixelsPerScanLine / 8;
      break;
    }
    default: break;
  }
  MemWriteUnaligned16(Info + 0x16, Bits);
  MemWriteUnaligned16(Info + 0x24, UINT16(Line));
  for (UINTN Colour = 0; Colour < 4; Colour++) {
    Info[0x26 + 2 * Colour] = Sizes[Colour];
    Info[0x27 + 2 * Colour] = Positions[Colour];
  }
}

EFI_STATUS HostKernelFindGop(UINT8* Block) {
  MemZero(Block + SCREEN_INFO, 64);
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  TRY(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &Count,
                                          Handles.Out()));
  for (UINTN Index = 0; Index < Count; Index++) {
    void* Interface = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Interface))) {
      continue;
    }
    auto* Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(Interface);
    UINTN InfoSize = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
    if (Gop->Mode == nullptr || EFI_ERROR(Gop->QueryMode(Gop, Gop->Mode->Mode, &InfoSize, &Info))) continue;
    LibBootServices->FreePool(Info);
    HostKernelScreenInfo(Block + SCREEN_INFO, Gop->Mode);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

UINT32 E820Type(UINT32 MemoryType) {
  switch (MemoryType) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 7: return 1;
    case 9: return 3;
    case 10: return 4;
    case 8: return 5;
    default: return 2;
  }
}

// The map is taken afresh for every try, so that a key made stale by the map's own allocation is replaced.
// The kernel is never entered after a failure.
EFI_STATUS HostKernelExitBootServices(UINT8* Block) {
  for (UINTN Try = 0; Try < 4; Try++) {
    UINTN MapSize = 1;
    UINTN Key = 0, DescriptorSize = 0;
    UINT32 Version = 0;
    UINT8 Probe[1];
    EFI_STATUS Status = LibBootServices->GetMemoryMap(&MapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Probe), &Key,
                                                      &DescriptorSize, &Version);
    if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_LOAD_ERROR;
    MapSize += PAGE;
    void* Map = nullptr;
    TRY(LibBootServices->AllocatePool(EfiLoaderData, MapSize, &Map));
    Status = LibBootServices->GetMemoryMap(&MapSize, static_cast<EFI_MEMORY_DESCRIPTOR*>(Map), &Key, &DescriptorSize,
                                           &Version);
    if (EFI_ERROR(Status) || DescriptorSize == 0) {
      LibBootServices->FreePool(Map);
      return EFI_ERROR(Status) ? Status : EFI_LOAD_ERROR;
    }
    Block[E820_COUNT] = HostKernelE820(Block, static_cast<UINT8*>(Map), MapSize, DescriptorSize);
    const UINT64 Table = UINTN(LibSystemTable);
    const UINT64 MapAddress = UINTN(Map);
    const UINT32 Info[8] = {EFI_LOADER_SIGNATURE, UINT32(Table),   UINT32(DescriptorSize), Version,
                            UINT32(MapAddress),   UINT32(MapSize), UINT32(Table >> 32),    UINT32(MapAddress >> 32)};
    MemCopy(Block + EFI_INFO, Info, sizeof(Info));
    if (!EFI_ERROR(LibBootServices->ExitBootServices(LibImageHandle, Key))) return EFI_SUCCESS;
    LibBootServices->FreePool(Map);
  }
  return EFI_ABORTED;
}

// Seven descriptors: null, null, flat 32-bit code (0x10), flat 32-bit data (0x18), a zero-based TSS, null, null;
// the block is 64 bytes.
constexpr UINT64 KERNEL_GDT[8] = {0, 0, 0x00CF9A000000FFFFULL, 0x00CF92000000FFFFULL, 0x0080890000000000ULL, 0, 0, 0};

// In runtime-services pool, 8-byte aligned, which outlives the boot services.
UINT64* HostKernelBuildGdt() { return static_cast<UINT64*>(PoolAllocRuntimeCopy(sizeof(KERNEL_GDT), KERNEL_GDT)); }

// The screen, then the memory map, and the exit from boot services.
EFI_STATUS HostKernelFillBootParams(UINT8* Block) {
  HostKernelFindGop(Block);
  return HostKernelExitBootServices(Block);
}

// The kernel's GDT (limit 0x37, at its low 32-bit address) and an empty IDT, with interrupts off.
void HostKernelLoadGdtIdt(const UINT64* Gdt) {
  CpuDisableInterrupts();
  const IA32_DESCRIPTOR GdtRegister = {0x37, UINTN(UINT32(UINTN(Gdt)))};
  const IA32_DESCRIPTOR IdtRegister = {0, 0};
  CpuWriteGdtr(&GdtRegister);
  CpuWriteIdtr(&IdtRegister);
}

EFI_STATUS HostKernelStart(UINT64 Kernel, UINT8* Block) {
  TRY(HostKernelSetupHeader(Block));
  if (Get16(Block, VERSION) < 0x205 || Block[RELOCATABLE] == 0) return EFI_UNSUPPORTED;
  UINT64* Gdt = HostKernelBuildGdt();
  if (Gdt == nullptr) return EFI_OUT_OF_RESOURCES;
  Put32(Block, CODE32_START, UINT32(Kernel));

  const UINT32 Handover = Get32(Block, HANDOVER_OFFSET);
  if (Get16(Block, VERSION) > 0x20B && Handover != 0 && (Get16(Block, XLOAD_FLAGS) & XLF_EFI_HANDOVER_64)) {
    HostKernelEnterHandover(Kernel + Handover + 0x200, LibImageHandle, LibSystemTable, Block);
  }
  if (const EFI_STATUS Exited = HostKernelFillBootParams(Block); EFI_ERROR(Exited)) {
    PoolFree(Gdt);
    return Exited;
  }
  HostKernelLoadGdtIdt(Gdt);
  HostKernelEnter32(Kernel, UINTN(Block));
}

// The page allocations of the loader, each EfiLoaderData and freed again unless the kernel starts.
EFI_STATUS HostKernelAllocSetup(UINTN Pages, KERNEL_PAGES* Setup) {
  return Setup->Allocate(AllocateMaxAddress, SETUP_LIMIT, Pages);
}
EFI_STATUS HostKernelAllocCmdLine(UINTN Pages, KERNEL_PAGES* CommandLine) {
  return CommandLine->Allocate(AllocateMaxAddress, COMMAND_LINE_LIMIT, Pages);
}
EFI_STATUS HostKernelAllocInitrd(const UINT8* Block, UINTN Pages, KERNEL_PAGES* Initrd) {
  return Initrd->Allocate(AllocateMaxAddress, Get32(Block, INITRD_MAX), Pages);
}

void HostKernelSetCmdLine(UINT8* Block, UINT64 Address) { Put32(Block, COMMAND_LINE, UINT32(Address)); }
void HostKernelSetInitrd(UINT8* Block, UINT64 Address, UINT64 Size) {
  Put32(Block, INITRD_ADDRESS, UINT32(Address));
  Put32(Block, INITRD_SIZE, UINT32(Size));
}

}  // namespace

EFI_STATUS HostKernelCheckSetup(const UINT8* Block, UINTN Size) {
  if (Block == nullptr) return EFI_INVALID_PARAMETER;
  if (Size < PAGE) return EFI_UNSUPPORTED;
  if (Get16(Block, BOOT_FLAG) != 0xAA55 || Get32(Block, SIGNATURE) != HEADER_SIGNATURE) return EFI_UNSUPPORTED;
  if (Get16(Block, VERSION) <= 0x204 || Block[RELOCATABLE] == 0) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

// The area holds the kernel's bytes as well as what it needs to run, whichever is more.
UINT64 HostKernelSize(const UINT8* Block, UINT64 KernelSize) {
  const UINT64 Needed = Get16(Block, VERSION) >= 0x20B ? Get32(Block, INIT_SIZE) : 3 * KernelSize;
  if (Needed == 0) return 0;
  return Needed > KernelSize ? Needed : KernelSize;
}

UINT8 HostKernelE820(UINT8* Block, const UINT8* Map, UINTN MapSize, UINTN DescriptorSize) {
  UINTN Count = 0;
  UINT8* Table = Block + E820_TABLE;
  for (UINTN Offset = 0; Offset + DescriptorSize <= MapSize; Offset += DescriptorSize) {
    EFI_MEMORY_DESCRIPTOR Descriptor;
    MemCopy(&Descriptor, Map + Offset, sizeof(Descriptor));
    if (Descriptor.NumberOfPages == 0 || Descriptor.Type > 13) continue;
    const UINT32 Type = E820Type(Descriptor.Type);
    const UINT64 Size = Descriptor.NumberOfPages * PAGE;
    if (Count) {
      UINT8* Last = Table + 20 * (Count - 1);
      const UINT64 End = MemReadUnaligned64(Last) + MemReadUnaligned64(Last + 8);
      if (MemReadUnaligned32(Last + 16) == Type && End == Descriptor.PhysicalStart) {
        MemWriteUnaligned64(Last + 8, MemReadUnaligned64(Last + 8) + Size);
        continue;
      }
    }
    if (Count == MAX_E820_ENTRIES) break;
    UINT8* Entry = Table + 20 * Count++;
    MemWriteUnaligned64(Entry, Descriptor.PhysicalStart);
    MemWriteUnaligned64(Entry + 8, Size);
    MemWriteUnaligned32(Entry + 16, Type);
  }
  return UINT8(Count);
}

EFI_STATUS HostKernelBoot() {
  if (!FwCfgIsAvailable()) return EFI_NOT_FOUND;
  const UINT64 KernelSize = ReadItemSize(FW_CFG_ITEM_KERNEL_SIZE);
  const UINT64 SetupSize = ReadItemSize(FW_CFG_ITEM_SETUP_SIZE);
  if (KernelSize == 0 || SetupSize == 0) return EFI_NOT_FOUND;

  KERNEL_PAGES Setup;
  // The block is a whole page even when the host's setup part is shorter; the check refuses such a part.
  if (EFI_ERROR(HostKernelAllocSetup(PagesFor(SetupSize > PAGE ? SetupSize : PAGE), &Setup))) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemZero(Setup.Bytes(), Setup.Pages * PAGE);
  ReadItem(FW_CFG_ITEM_SETUP_DATA, SetupSize, Setup.Bytes());
  UINT8* Block = Setup.Bytes();
  TRY(HostKernelCheckSetup(Block, UINTN(SetupSize)));
  HostKernelInitSetup(Block);
  const UINT64 Reserved = HostKernelSize(Block, KernelSize);
  if (Reserved == 0) return EFI_UNSUPPORTED;

  KERNEL_PAGES Kernel;
  TRY(HostKernelAllocKernel(Block, PagesFor(Reserved), &Kernel));
  ReadItem(FW_CFG_ITEM_KERNEL_DATA, KernelSize, Kernel.Bytes());

  KERNEL_PAGES CommandLine;
  const UINT64 CommandLineSize = ReadItemSize(FW_CFG_ITEM_CMDLINE_SIZE);
  if (CommandLineSize) {
    if (EFI_ERROR(HostKernelAllocCmdLine(PagesFor(CommandLineSize), &CommandLine))) return EFI_OUT_OF_RESOURCES;
    ReadItem(FW_CFG_ITEM_CMDLINE_DATA, CommandLineSize, CommandLine.Bytes());
  }
  HostKernelSetCmdLine(Block, CommandLine.Address);

  KERNEL_PAGES Initrd;
  const UINT64 InitrdSize = ReadItemSize(FW_CFG_ITEM_INITRD_SIZE);
  if (InitrdSize) {
    if (EFI_ERROR(HostKernelAllocInitrd(Block, PagesFor(InitrdSize), &Initrd))) return EFI_OUT_OF_RESOURCES;
    ReadItem(FW_CFG_ITEM_INITRD_DATA, InitrdSize, Initrd.Bytes());
  }
  HostKernelSetInitrd(Block, Initrd.Address, InitrdSize);

  EventSignalReadyToBoot();
  return HostKernelStart(Kernel.Address, Block);
}
