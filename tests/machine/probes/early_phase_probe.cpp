// A DXE driver that reports on COM1 what the early phase handed over: the host bridge id from the token that
// HostBoardEarly set, whether the stack it runs on is non-executable, and how much RAM the memory map holds.
#include "foundation/machine/seam.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "libraries/dxe-services/hob_list.h"
#include "tolv/guids.h"
#include "tolv/pcd.h"
#include "tolv/pcd_tokens.h"

namespace {
constexpr UINT16 COM1 = 0x3F8;
constexpr UINT32 EFER = 0xC0000080;

// Exactly one value goes to the format, so callers with nothing to print pass an empty string for
// a closing %a.
void Report(const CHAR8* Format, UINT64 Value) {
  CHAR8 Line[128];
  const UINTN Length = FormatSPrintAscii(Line, sizeof(Line), Format, Value);
  // Each byte waits until bit 0x20 of the line status port, COM1 + 5, says that the transmitter
  // can take another; without the wait, bytes would be lost.
  for (UINTN Index = 0; Index < Length; ++Index) {
    while (!(SeamIoRead8(COM1 + 5) & 0x20)) SeamPause();
    SeamIoWrite8(COM1, UINT8(Line[Index]));
  }
}

// The leaf entry that maps Address in the current page tables, or 0.
UINT64 LeafEntry(UINT64 Address) {
  // The mask keeps bits 12 to 51, the table's physical address, and drops the flag bits around it.
  UINT64 Table = SeamReadCr(3) & 0x000FFFFFFFFFF000ULL;
  // Each level takes nine address bits, at shifts 39, 30, 21 and 12. Address 0x7FE01000 gives the
  // indexes 0, 1, 0x1FF and 1. The loop needs no condition because shift 12 always returns.
  for (UINT32 Shift = 39;; Shift -= 9) {
    const auto* Entries = static_cast<const UINT64*>(SeamPhysical(Table, 0x1000));
    const UINT64 Entry = Entries[(Address >> Shift) & 0x1FF];
    if (!(Entry & 1)) return 0;
    // Bit 0x80 in an upper level marks a large page, which ends the walk early.
    if (Shift == 12 || (Entry & 0x80)) return Entry;
    Table = Entry & 0x000FFFFFFFFFF000ULL;
  }
}
}  // namespace

EFI_STATUS EFIAPI EarlyPhaseProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  PCD_TOKEN_PROTOCOL* Pcd = nullptr;
  if (EFI_ERROR(LibBootServices->LocateProtocol(&PCD_TOKEN_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Pcd)))) {
    Report("probe: no token protocol%a\r\n", UINT64(reinterpret_cast<UINTN>("")));
    return EFI_NOT_FOUND;
  }
  Report("probe: host bridge %04x\r\n", Pcd->Get16(HOST_BRIDGE_ID_PCD_TOKEN));

  // The early phase's status codes, which ProgressRelay kept: {wrap count, next index, maximum}, then entries.
  if (const EFI_HOB_GUID_TYPE* Record = HobFirstGuid(&MEMORY_STATUS_CODE_RECORD_GUID)) {
    const auto* Counters = reinterpret_cast<const UINT16*>(Record + 1);
    // Each wrap counts as 85 entries: wrap count 2 and next index 10 give 180. Without the record
    // no line is sent.
    Report("probe: early status codes %d\r\n", UINT64(Counters[0]) * 85 + Counters[1]);
  }

  UINT64 Stack = 0;
  // The variable's own address is an address on the stack in use, so no stack base has to be
  // known.
  Stack = reinterpret_cast<UINT64>(&Stack);
  // Bit 63 is the no-execute bit. The processor honours it only while EFER bit 11 is set, so the
  // next line reports that too.
  Report("probe: stack no-execute %d\r\n", (LeafEntry(Stack) >> 63) & 1);
  Report("probe: efer nxe %d\r\n", (SeamMsrRead(EFER) >> 11) & 1);

  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  // The call with size 0 is expected to fail; it is made for the map size and descriptor size it
  // fills in.
  LibBootServices->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  // Allocating the buffer can itself split entries of the map, so there is room for eight more.
  Size += 8 * DescriptorSize;
  void* Map = nullptr;
  if (EFI_ERROR(LibBootServices->AllocatePool(EfiBootServicesData, Size, &Map)) ||
      EFI_ERROR(LibBootServices->GetMemoryMap(&Size, static_cast<EFI_MEMORY_DESCRIPTOR*>(Map), &Key, &DescriptorSize,
                                              &Version))) {
    Report("probe: no memory map%a\r\n", UINT64(reinterpret_cast<UINTN>("")));
    return EFI_DEVICE_ERROR;
  }
  UINT64 RamPages = 0;
  UINT64 Top = 0;
  // The step is the firmware's DescriptorSize, which may be larger than the structure declared
  // here.
  for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
    const auto* Descriptor = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(static_cast<UINT8*>(Map) + Offset);
    // The continue belongs to the for loop, so these types add neither to the page count nor to
    // the top.
    switch (Descriptor->Type) {
      case EfiMemoryMappedIO:
      case EfiMemoryMappedIOPortSpace:
      case EfiReservedMemoryType:
      case EfiUnusableMemory: continue;
      default: break;
    }
    RamPages += Descriptor->NumberOfPages;
    const UINT64 End = Descriptor->PhysicalStart + Descriptor->NumberOfPages * EFI_PAGE_SIZE;
    // The map need not be sorted, so the highest end is kept. End is exclusive: 0x40000 pages at
    // 0x100000000 end at 0x140000000.
    if (End > Top) Top = End;
  }
  LibBootServices->FreePool(Map);
  // 256 pages of 4 KiB make one MiB, so 131072 pages print 512.
  Report("probe: ram MiB %d\r\n", RamPages / 256);
  Report("probe: ram top %lx\r\n", Top);
  Report("probe: done%a\r\n", UINT64(reinterpret_cast<UINTN>("")));
  return EFI_SUCCESS;
}

// A const at namespace scope has internal linkage in C++; this declaration before the definition
// makes the GUID visible to other objects.
extern const EFI_GUID IMAGE_CALLER_ID_GUID;
const EFI_GUID IMAGE_CALLER_ID_GUID = {0x3b1d6f5e, 0x0a4c, 0x4e62, {0x9f, 0x11, 0x6c, 0x2e, 0x5d, 0x83, 0x47, 0x90}};
