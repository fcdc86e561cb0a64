// The pci command: lists every function that the root bridges reach, or dumps and explains one function's
// configuration space.
#include "debug1_strings.h"
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/commands/debug/pci/pci.h"
#include "uefi/buses/acpi_resource.h"

namespace {

// Turns the command line into one of two jobs, both built on the list of root bridge handles that
// CmdPci gathers first and owns until it returns. Without positional arguments, PciList walks each
// bridge's bus ranges and prints a line for each function that answers. With two or three,
// PciDumpFunction picks the bridge by segment and bus, reads the function's configuration space
// and can pass it on for decoding. Both jobs share the descriptor cursor, which
// PciRootBridgeDescriptors must set before PciNextBusRangeFromDescriptors may advance it.
constexpr SHELL_OPTION_SPEC PCI_PARAM_TABLE[] = {
    {u"-s", SHELL_OPTION_VALUE}, {u"-i", SHELL_OPTION_FLAG}, {u"-_e", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};
// The three positional arguments are bus, device and function, in that order; the segment comes
// through -s instead.
constexpr SHELL_COMMAND_SPEC PCI = {.Name = u"pci", .Profile = &DEBUG1, .Options = PCI_PARAM_TABLE, .MaxArguments = 3};

// These limits are the largest valid numbers, not counts, so loops and checks compare with <= and
// >.
constexpr UINT16 PCI_MAX_BUS = 0xFF;
constexpr UINT8 PCI_MAX_DEVICE = 0x1F, PCI_MAX_FUNCTION = 7;

// A cursor over a root bridge's resource descriptors; NULL when the bridge reports none (every bus).
struct BUS_RANGE_CURSOR {
  // Points into the list that the bridge handed out; nothing is copied, and nothing here frees it.
  const UINT8* At;
};

// The root bridge of Handle and its descriptors. EFI_UNSUPPORTED from Configuration means no descriptors.
EFI_STATUS PciRootBridgeDescriptors(EFI_HANDLE Handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL** RootBridge,
                                    BUS_RANGE_CURSOR* Cursor) {
  // A failure here leaves Cursor unset, so callers must check the status before they use it.
  TRY(LibBootServices->HandleProtocol(Handle, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID,
                                      reinterpret_cast<void**>(RootBridge)));
  void* Resources = nullptr;
  const EFI_STATUS Status = (*RootBridge)->Configuration(*RootBridge, &Resources);
  // Having no descriptors is a normal answer and becomes a null cursor; any other error goes back
  // to the caller.
  if (Status == EFI_UNSUPPORTED)
    Resources = nullptr;
  else if (EFI_ERROR(Status))
    return Status;
  Cursor->At = static_cast<const UINT8*>(Resources);
  return EFI_SUCCESS;
}

// The next bus-number range; End at the end tag. Without descriptors every bus, and no end. Ranges beyond the
// last bus are clamped to it, so that no bus is scanned twice.
EFI_STATUS PciNextBusRangeFromDescriptors(BUS_RANGE_CURSOR* Cursor, UINT16* Minimum, UINT16* Maximum, BOOLEAN* End) {
  *End = FALSE;
  // The null cursor does not move, so each further call would yield the same full range again; a
  // caller that loops has to stop by itself.
  if (!Cursor->At) {
    *Minimum = 0;
    *Maximum = PCI_MAX_BUS;
    return EFI_SUCCESS;
  }
  // The first byte of an entry tells the end tag from an address space descriptor. The cursor
  // stays on the end tag, so a call after the end reports the end again.
  while (*Cursor->At != ACPI_END_TAG_DESCRIPTOR) {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Descriptor;
    // The list is a packed byte stream, so the entry is copied to an aligned local before its
    // fields are read.
    MemCopy(&Descriptor, Cursor->At, sizeof(Descriptor));
    // Advancing before the type test lets the next call resume behind a range that was just
    // returned. The fixed step relies on each entry ahead of the end tag having this size.
    Cursor->At += sizeof(Descriptor);
    // Entries of other types, such as I/O and memory windows, are passed over.
    if (Descriptor.ResType == ACPI_ADDRESS_SPACE_TYPE_BUS) {
      *Minimum = UINT16(Descriptor.AddrRangeMin);
      *Maximum = UINT16(Descriptor.AddrRangeMax);
      // A reported range of 0x80 to 0x1FF comes back as 0x80 to 0xFF.
      if (*Maximum > PCI_MAX_BUS) *Maximum = PCI_MAX_BUS;
      return EFI_SUCCESS;
    }
  }
  *End = TRUE;
  return EFI_SUCCESS;
}

// Finds the first bridge that serves Bus in Segment by running through its ranges until one
// contains the number. *Found is written only on success. A bridge whose descriptors cannot be
// read ends the search with that error, even if a later bridge would match.
EFI_STATUS PciRootBridgeForBus(const EFI_HANDLE* Handles, UINTN Count, UINT16 Segment, UINT16 Bus,
                               EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL** Found) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge;
    BUS_RANGE_CURSOR Cursor;
    TRY(PciRootBridgeDescriptors(Handles[Index], &RootBridge, &Cursor));
    if (RootBridge->SegmentNumber != Segment) continue;
    // No descriptors means every bus, so the matching segment alone decides, and the endless loop
    // below is never entered with a null cursor.
    if (!Cursor.At) {
      *Found = RootBridge;
      return EFI_SUCCESS;
    }
    for (;;) {
      UINT16 Minimum, Maximum;
      BOOLEAN End;
      TRY(PciNextBusRangeFromDescriptors(&Cursor, &Minimum, &Maximum, &End));
      if (End) break;
      // Both ends are inclusive: bus 0x3F belongs to the range 0x00 to 0x3F, and bus 0x40 does
      // not.
      if (Minimum <= Bus && Bus <= Maximum) {
        *Found = RootBridge;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

// Every handle with a root bridge, in a pool buffer that the caller frees.
SHELL_STATUS PciCollectRootBridges(const SHELL_COMMAND& Command, PoolPtr<EFI_HANDLE>* Handles, UINTN* Count) {
  // Starts with room for one handle. If there are more, LocateHandle reports the needed byte count
  // in Size and the call is repeated with a larger block.
  UINTN Size = sizeof(EFI_HANDLE);
  auto* Buffer = static_cast<EFI_HANDLE*>(PoolAllocZeroed(Size));
  if (!Buffer) return Command.Complain(SHELL_OUT_OF_RESOURCES, STR_GEN_OUT_MEM);
  Handles->Reset(Buffer);
  EFI_STATUS Status =
      LibBootServices->LocateHandle(ByProtocol, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr, &Size, Buffer);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    auto* Grown = static_cast<EFI_HANDLE*>(PoolRealloc(sizeof(EFI_HANDLE), Size, Buffer));
    if (!Grown) return Command.Complain(SHELL_OUT_OF_RESOURCES, STR_GEN_OUT_MEM);
    // Ownership of the old pointer is given up first, because Reset would otherwise free a block
    // that PoolRealloc has already freed.
    Handles->Release();  // the old block is freed
    Handles->Reset(Grown);
    Buffer = Grown;
    Status = LibBootServices->LocateHandle(ByProtocol, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr, &Size, Buffer);
  }
  // Covers both calls: having no root bridge at all is an error here, so a successful return means
  // at least one handle. Size then holds the bytes actually used, and 24 bytes of 8-byte handles
  // give a count of 3.
  if (EFI_ERROR(Status)) return Command.Complain(SHELL_NOT_FOUND, STR_GEN_PCIRBIO_NF);
  *Count = Size / sizeof(EFI_HANDLE);
  return SHELL_SUCCESS;
}

// One function of the listing: FALSE when nothing answers there (a failed read counts as nothing).
bool PciListFunction(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge, UINT16 Bus, UINT8 Device, UINT8 Function,
                     bool* TitleShown, UINT8* HeaderType) {
  // All ones is what a read of an absent function returns, so presetting it makes an untouched
  // value count as absent too.
  UINT16 Vendor = 0xFFFF;
  if (EFI_ERROR(RootBridge->Pci.Read(RootBridge, EfiPciWidthUint16, PciAddress(Bus, Device, Function), 1, &Vendor)) ||
      Vendor == 0xFFFF)
    return false;
  UINT8 Header[16] = {};
  // Four dwords cover registers 00h to 0Fh: the IDs, the class code at 09h and the header type at
  // 0Eh.
  if (EFI_ERROR(RootBridge->Pci.Read(RootBridge, EfiPciWidthUint32, PciAddress(Bus, Device, Function), 4, Header)))
    return false;
  // The flag belongs to PciList and is shared by all bridges, so the title appears once, and not
  // at all when nothing is found.
  if (!*TitleShown) {
    PciSay(STR_PCI_TITLE);
    *TitleShown = true;
  }
  PciSay(STR_PCI_LINE_P1, RootBridge->SegmentNumber, Bus, Device, Function);
  PciShowClassCode(Header + 9, TRUE);
  // The IDs are stored low byte first: bytes 86 80 print as 8086.
  PciSay(STR_PCI_LINE_P2, UINT32(Header[0] | Header[1] << 8), UINT32(Header[2] | Header[3] << 8), UINT32(Header[9]));
  *HeaderType = Header[0x0E];
  return true;
}

// The buses of one range, device by device; a single-function device is only asked at function 0.
SHELL_STATUS PciListBuses(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge, UINT16 Minimum, UINT16 Maximum,
                          bool* TitleShown) {
  // The counter is wider than Maximum, so the increment past the last bus cannot wrap.
  for (UINT32 Bus = Minimum; Bus <= Maximum; ++Bus) {
    for (UINT8 Device = 0; Device <= PCI_MAX_DEVICE; ++Device) {
      for (UINT8 Function = 0; Function <= PCI_MAX_FUNCTION; ++Function) {
        // Checked before each function, so a break takes effect within one configuration read even
        // on an empty bus.
        if (ShellLibBreakRequested()) return SHELL_ABORTED;
        UINT8 HeaderType = 0;
        const bool Present = PciListFunction(RootBridge, UINT16(Bus), Device, Function, TitleShown, &HeaderType);
        // Bit 7 of the header type marks a multi-function device: 0x80 continues with functions 1
        // to 7, 0x00 stops here. A missing function 0 also ends the device, while a gap at a
        // higher function is just skipped.
        if (Function == 0 && (!Present || (HeaderType & 0x80) == 0)) break;
      }
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS PciList(const SHELL_COMMAND& Command, const EFI_HANDLE* Handles, UINTN Count) {
  bool TitleShown = false;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge;
    BUS_RANGE_CURSOR Cursor;
    if (EFI_ERROR(PciRootBridgeDescriptors(Handles[Index], &RootBridge, &Cursor)))
      return Command.Complain(SHELL_NOT_FOUND, STR_PCI_HANDLE_CFG_ERR);
    // Without descriptors the bridge is scanned once, over every bus.
    const bool Once = !Cursor.At;
    // The body runs at least once; with descriptors it repeats until the end tag, without them the
    // null cursor never reports an end and Once stops it.
    do {
      UINT16 Minimum, Maximum;
      BOOLEAN End;
      if (EFI_ERROR(PciNextBusRangeFromDescriptors(&Cursor, &Minimum, &Maximum, &End)))
        return Command.Complain(SHELL_NOT_FOUND, STR_PCI_BUS_RANGE_ERR);
      if (End) break;
      const SHELL_STATUS Status = PciListBuses(RootBridge, Minimum, Maximum, &TitleShown);
      // Passes a user break up at once, so the remaining ranges and bridges are not scanned.
      if (Status != SHELL_SUCCESS) return Status;
    } while (!Once);
  }
  return SHELL_SUCCESS;
}

// A number typed as hexadecimal; 522 when it is none.
bool PciHexArgument(const SHELL_COMMAND& Command, const CHAR16* Word, UINT64* Value, SHELL_STATUS* Status) {
  if (!EFI_ERROR(ShellLibStrToU64(Word, Value, TRUE, TRUE))) return true;
  *Status = Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV_HEX, Word);
  return false;
}

SHELL_STATUS PciDumpFunction(const SHELL_COMMAND& Command, const EFI_HANDLE* Handles, UINTN Count) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  UINT64 Segment = 0, Bus = 0, Device = 0, Function = 0;
  // Without a value for -s the segment stays 0. PciHexArgument has already complained when it
  // returns false.
  if (const CHAR16* Word = Command.Value(u"-s"); Word && !PciHexArgument(Command, Word, &Segment, &Status))
    return Status;
  const struct {
    UINTN Position;
    UINT64* Value;
    UINT64 Maximum;
  } Words[] = {{1, &Bus, PCI_MAX_BUS}, {2, &Device, PCI_MAX_DEVICE}, {3, &Function, PCI_MAX_FUNCTION}};
  // A missing word keeps its zero, so two arguments select function 0.
  for (const auto& Word : Words) {
    const CHAR16* Text = Command.Argument(Word.Position);
    if (!Text) continue;
    if (!PciHexArgument(Command, Text, Word.Value, &Status)) return Status;
    // The numbers are parsed as 64 bits and checked here before they are narrowed or packed into
    // an address; device 20 (hex) exceeds 1F and is refused.
    if (*Word.Value > Word.Maximum) return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Text);
  }

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge;
  if (EFI_ERROR(PciRootBridgeForBus(Handles, Count, UINT16(Segment), UINT16(Bus), &RootBridge)))
    return Command.Complain(SHELL_NOT_FOUND, STR_PCI_NO_FIND, UINT32(UINT16(Segment)), UINT32(Bus));

  UINT8 Config[PCI_CONFIG_SIZE] = {};
  // The register part is zero, so the address names the start of the function's configuration
  // space and offsets can be added to it later.
  const UINT64 Address = PciAddress(Bus, Device, Function);
  if (EFI_ERROR(RootBridge->Pci.Read(RootBridge, EfiPciWidthUint8, Address, sizeof(Config), Config)))
    return Command.Complain(SHELL_ACCESS_DENIED, STR_PCI_SPACE_RO);

  const auto Seg = UINT32(UINT16(Segment)), B = UINT32(Bus), D = UINT32(Device), F = UINT32(Function);
  Command.Say(STR_PCI_INFO, Seg, B, D, F, Seg, B, D, F);
  // The first 64 bytes are the standard header; they are dumped apart from the device-specific
  // rest, which keeps its true offsets from 0x40 on.
  Debug1HexDump(2, 0, 0x40, Config);
  ShellLibPrintf(-1, -1, u"\r\n");
  Debug1HexDump(2, 0x40, PCI_CONFIG_SIZE - 0x40, Config + 0x40);

  if (Command.Flag(u"-i")) {
    // Stays zero without -_e, the value for which PcieShowCapabilityStructure makes a raw dump. A
    // bare -_e selects every extended capability, and -_e 1 selects the one with ID 1. The option
    // is looked at only together with -i.
    UINT16 Extended = 0;
    if (Command.Flag(u"-_e")) {
      const CHAR16* Choice = Command.Value(u"-_e");
      Extended = Choice ? UINT16(ShellLibHexStrToUintn(Choice)) : PCIE_EXTENDED_ALL;
    }
    PciShowConfigHeader(Config, Address, RootBridge, Extended);
  }
  return SHELL_SUCCESS;
}

}  // namespace

// Checks the arguments before touching any protocol, then collects the bridges and chooses the job
// by the argument count. A single argument is refused because a bus without a device names no
// function.
SHELL_STATUS EFIAPI CmdPci(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(PCI);
  if (!Command.Begin()) return Command.Result();
  if (Command.Arguments() == 1) return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_TOO_FEW);
  if (Command.Flag(u"-s") && !Command.Value(u"-s"))
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_NO_VALUE, u"-s");

  // Both jobs borrow the raw pointer; the buffer is released when this function returns, on every
  // path.
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (const SHELL_STATUS Status = PciCollectRootBridges(Command, &Handles, &Count); Status != SHELL_SUCCESS)
    return Status;
  return Command.Arguments() == 0 ? PciList(Command, Handles.Get(), Count)
                                  : PciDumpFunction(Command, Handles.Get(), Count);
}
