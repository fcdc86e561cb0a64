// The mm command: reads or writes one unit of memory, memory-mapped I/O, I/O ports or PCI and PCI Express
// configuration space, once or unit after unit as the user answers.
#include "debug1_strings.h"
#include "foundation/machine/port_io.h"
#include "foundation/machine/seam.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "pi/cpu_io2.h"
#include "shell/commands/debug/profile/debug1_profile.h"
#include "uefi/buses/acpi_resource.h"
#include "uefi/buses/pci_root_bridge_io.h"

namespace {

enum MM_ACCESS_TYPE : UINT32 { MM_MEM = 0, MM_MMIO = 1, MM_IO = 2, MM_PCI = 3, MM_PCIE = 4 };

constexpr SHELL_OPTION_SPEC MM_OPTIONS[] = {
    {u"-mmio", SHELL_OPTION_FLAG}, {u"-mem", SHELL_OPTION_FLAG},  {u"-io", SHELL_OPTION_FLAG},
    {u"-pci", SHELL_OPTION_FLAG},  {u"-pcie", SHELL_OPTION_FLAG}, {u"-n", SHELL_OPTION_FLAG},
    {u"-w", SHELL_OPTION_VALUE},   {nullptr, SHELL_OPTION_END},
};
constexpr SHELL_COMMAND_SPEC MM = {
    .Name = u"mm", .Profile = &DEBUG1, .Options = MM_OPTIONS, .MinArguments = 1, .MaxArguments = 2};

struct MM_TYPE_OPTION {
  const CHAR16* Flag;
  MM_ACCESS_TYPE Type;
};
constexpr MM_TYPE_OPTION TYPE_OPTIONS[] = {
    {u"-mmio", MM_MMIO}, {u"-mem", MM_MEM}, {u"-io", MM_IO}, {u"-pci", MM_PCI}, {u"-pcie", MM_PCIE}};

// By access type.
constexpr EFI_STRING_ID TYPE_LABELS[] = {STR_MM_MEM, STR_MM_MMIO, STR_MM_IO, STR_MM_PCI, STR_MM_PCIE};
constexpr UINT64 PORT_SPACE = 0x10000;

UINT64 WidthMask(UINTN Width) { return Width == 8 ? ~UINT64(0) : (UINT64(1) << (8 * Width)) - 1; }
UINT32 ProtocolWidth(UINTN Width) { return Width == 1 ? 0 : Width == 2 ? 1 : Width == 4 ? 2 : 3; }

struct MM_TARGET {
  EFI_CPU_IO2_PROTOCOL* CpuIo = nullptr;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridgeIo = nullptr;
};

// Descriptors of a root bridge's resources: QWORD address-space descriptors, ended by the end tag.
BOOLEAN BridgeCovers(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Bridge, UINT8 ResourceType, UINT64 Value) {
  void* Resources = nullptr;
  if (EFI_ERROR(Bridge->Configuration(Bridge, &Resources)) || !Resources) return FALSE;
  for (const UINT8* At = static_cast<const UINT8*>(Resources); At[0] == ACPI_ADDRESS_SPACE_DESCRIPTOR;
       At += sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)) {
    const auto* Descriptor = reinterpret_cast<const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR*>(At);
    if (Descriptor->ResType == ResourceType && Value >= Descriptor->AddrRangeMin && Value <= Descriptor->AddrRangeMax) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

void MmGetPciAddressParts(BOOLEAN IsPci, UINT64 Address, UINT32* Segment, UINT8* Bus, UINT8* Device, UINT8* Function,
                          UINT32* Register) {
  const UINT32 Shift = IsPci ? 0 : 4;
  *Segment = UINT32((Address >> (32 + Shift)) & 0xFF);
  *Bus = UINT8(Address >> (24 + Shift));
  if (Device) *Device = UINT8(Address >> (16 + Shift));
  if (Function) *Function = UINT8(Address >> (8 + Shift));
  if (Register) *Register = UINT32(Address & (IsPci ? 0xFF : 0xFFF));
}

// FALSE when no root bridge handle can be listed.
BOOLEAN MmFindRootBridge(UINT32 Type, UINT64 Address, EFI_CPU_IO2_PROTOCOL** CpuIo,
                         EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL** RootBridgeIo) {
  if (EFI_ERROR(LibBootServices->LocateProtocol(const_cast<EFI_GUID*>(&EFI_CPU_IO2_PROTOCOL_GUID), nullptr,
                                                reinterpret_cast<void**>(CpuIo)))) {
    *CpuIo = nullptr;
  }
  *RootBridgeIo = nullptr;
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(
          ByProtocol, const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID), nullptr, &Count, &Handles)) ||
      Count == 0) {
    return FALSE;
  }
  UINT32 Segment = 0;
  UINT8 Bus = 0;
  if (Type == MM_PCI || Type == MM_PCIE)
    MmGetPciAddressParts(Type == MM_PCI, Address, &Segment, &Bus, nullptr, nullptr, nullptr);
  for (UINTN At = 0; At < Count && Type != MM_MEM && !*RootBridgeIo; ++At) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Bridge = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[At],
                                                  const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID),
                                                  reinterpret_cast<void**>(&Bridge)))) {
      continue;
    }
    BOOLEAN Covers = FALSE;
    if (Type == MM_PCI || Type == MM_PCIE) {
      Covers = Bridge->SegmentNumber == Segment && BridgeCovers(Bridge, ACPI_ADDRESS_SPACE_TYPE_BUS, Bus);
    } else if (Type == MM_IO) {
      Covers = BridgeCovers(Bridge, ACPI_ADDRESS_SPACE_TYPE_IO, Address);
    } else {
      Covers = BridgeCovers(Bridge, ACPI_ADDRESS_SPACE_TYPE_MEM, Address);
    }
    if (Covers) *RootBridgeIo = Bridge;
  }
  LibBootServices->FreePool(Handles);
  return TRUE;
}

// One access of Width bytes. EFI_UNSUPPORTED for an access that cannot be made (a 64-bit port access); a
// failed configuration access is reported, never taken as a value.
EFI_STATUS MmDoAccess(UINT32 Type, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridgeIo, EFI_CPU_IO2_PROTOCOL* CpuIo,
                      BOOLEAN Read, UINT64 Address, UINTN Width, void* Buffer) {
  const UINT32 ProtoWidth = ProtocolWidth(Width);
  if (Type == MM_MEM) {
    void* Memory = SeamPhysical(Address, Width);
    if (!Memory) return EFI_NOT_FOUND;
    MemCopy(Read ? Buffer : Memory, Read ? Memory : Buffer, Width);
    return EFI_SUCCESS;
  }
  if (Type == MM_PCI || Type == MM_PCIE) {
    if (!RootBridgeIo) return EFI_NOT_FOUND;
    UINT32 Segment, Register;
    UINT8 Bus, Device, Function;
    MmGetPciAddressParts(Type == MM_PCI, Address, &Segment, &Bus, &Device, &Function, &Register);
    const UINT64 Config = Register < 0x100 ? EFI_PCI_ADDRESS(Bus, Device, Function, Register)
                                           : EFI_PCI_ADDRESS(Bus, Device, Function, 0) | (UINT64(Register) << 32);
    const auto Access = Read ? RootBridgeIo->Pci.Read : RootBridgeIo->Pci.Write;
    return Access(RootBridgeIo, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH(ProtoWidth), Config, 1, Buffer);
  }
  const BOOLEAN Io = Type == MM_IO;
  if (RootBridgeIo) {
    const EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS& Access = Io ? RootBridgeIo->Io : RootBridgeIo->Mem;
    if (!EFI_ERROR((Read ? Access.Read : Access.Write)(RootBridgeIo, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH(ProtoWidth),
                                                       Address, 1, Buffer))) {
      return EFI_SUCCESS;
    }
  }
  if (CpuIo) {
    const EFI_CPU_IO_PROTOCOL_ACCESS& Access = Io ? CpuIo->Io : CpuIo->Mem;
    if (!EFI_ERROR(
            (Read ? Access.Read : Access.Write)(CpuIo, EFI_CPU_IO_PROTOCOL_WIDTH(ProtoWidth), Address, 1, Buffer))) {
      return EFI_SUCCESS;
    }
  }
  UINT64 Value = 0;
  if (!Read) MemCopy(&Value, Buffer, Width);
  if (Io) {
    const UINTN Port = UINTN(Address);
    switch (Width) {
      case 1: Value = Read ? IoPortIn8(Port) : IoPortOut8(Port, UINT8(Value)); break;
      case 2: Value = Read ? IoPortIn16(Port) : IoPortOut16(Port, UINT16(Value)); break;
      case 4: Value = Read ? IoPortIn32(Port) : IoPortOut32(Port, UINT32(Value)); break;
      default: return EFI_UNSUPPORTED;  // the processor has no 64-bit port access
    }
  } else {
    const UINTN At = UINTN(Address);
    switch (Width) {
      case 1: Value = Read ? IoMmioRead8(At) : IoMmioWrite8(At, UINT8(Value)); break;
      case 2: Value = Read ? IoMmioRead16(At) : IoMmioWrite16(At, UINT16(Value)); break;
      case 4: Value = Read ? IoMmioRead32(At) : IoMmioWrite32(At, UINT32(Value)); break;
      default: Value = Read ? IoMmioRead64(At) : IoMmioWrite64(At, Value); break;
    }
  }
  if (Read) MemCopy(Buffer, &Value, Width);
  return EFI_SUCCESS;
}

namespace {

struct MM_REQUEST {
  MM_ACCESS_TYPE Type = MM_MEM;
  UINTN Width = 1;
  UINT64 Address = 0;
  MM_TARGET Target;
};

// Reads one unit; a failed access prints message 520.
BOOLEAN ReadUnit(const SHELL_COMMAND& Command, const MM_REQUEST& Request, UINT64 Address, UINT64* Value) {
  *Value = 0;
  if (EFI_ERROR(MmDoAccess(Request.Type, Request.Target.RootBridgeIo, Request.Target.CpuIo, TRUE, Address,
                           Request.Width, Value))) {
    Command.Complain(SHELL_NOT_FOUND, STR_GEN_PCIRBIO_ER);
    return FALSE;
  }
  *Value &= WidthMask(Request.Width);
  return TRUE;
}

BOOLEAN WriteUnit(const SHELL_COMMAND& Command, const MM_REQUEST& Request, UINT64 Address, UINT64 Value) {
  if (EFI_ERROR(MmDoAccess(Request.Type, Request.Target.RootBridgeIo, Request.Target.CpuIo, FALSE, Address,
                           Request.Width, &Value))) {
    Command.Complain(SHELL_NOT_FOUND, STR_GEN_PCIRBIO_ER);
    return FALSE;
  }
  return TRUE;
}

void ShowUnit(const SHELL_COMMAND& Command, const MM_REQUEST& Request, UINT64 Address, UINT64 Value) {
  Command.Say(TYPE_LABELS[Request.Type]);
  Command.Say(STR_MM_ADDRESS, Address);
  Command.Say(STR_MM_BUF, Request.Width * 2, Value);
}

const CHAR16* FirstNonBlank(const CHAR16* Text) {
  while (Text && *Text == u' ') ++Text;
  return Text;
}

SHELL_STATUS Interactive(const SHELL_COMMAND& Command, MM_REQUEST& Request) {
  UINT64 Address = Request.Address;
  for (;;) {
    if (Request.Type == MM_IO && (Address >= PORT_SPACE || Request.Width > PORT_SPACE - Address)) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_MM_IO_ADDRESS_2);
    }
    UINT64 Value;
    if (!ReadUnit(Command, Request, Address, &Value)) return SHELL_NOT_FOUND;
    ShowUnit(Command, Request, Address, Value);
    ShellLibPrintf(-1, -1, u" > ");
    // The answer is cleared before each prompt; a prompt that fails (a break) ends the loop.
    CHAR16* Answer = nullptr;
    const EFI_STATUS Prompted = ShellLibPrompt(SHELL_PROMPT_FREE_TEXT, nullptr, reinterpret_cast<void**>(&Answer));
    PoolPtr<CHAR16> Owned(Answer);
    if (EFI_ERROR(Prompted)) {
      ShellLibPrintf(-1, -1, u"\r\n");
      return SHELL_ABORTED;
    }
    const CHAR16* Text = FirstNonBlank(Answer);
    if (!Text || *Text == 0) {
      Address += Request.Width;
      ShellLibPrintf(-1, -1, u"\r\n");
      continue;
    }
    if (*Text == u'.' || *Text == u'q' || *Text == u'Q') {
      ShellLibPrintf(-1, -1, u"\r\n");
      return SHELL_SUCCESS;
    }
    UINT64 NewValue = 0;
    if (EFI_ERROR(ShellLibStrToU64(Text, &NewValue, TRUE, TRUE)) || NewValue > WidthMask(Request.Width)) {
      Command.Complain(SHELL_SUCCESS, STR_MM_ERROR);
      continue;
    }
    if (!WriteUnit(Command, Request, Address, NewValue)) return SHELL_NOT_FOUND;
    Address += Request.Width;
    ShellLibPrintf(-1, -1, u"\r\n");
  }
}

}  // namespace

SHELL_STATUS EFIAPI CmdMm(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(MM);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  MM_REQUEST Request;
  UINTN Types = 0;
  for (const MM_TYPE_OPTION& Option : TYPE_OPTIONS) {
    if (!Command.Flag(Option.Flag)) continue;
    Request.Type = Option.Type;
    ++Types;
  }
  if (Types > 1) return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_TOO_MANY);
  const BOOLEAN Interactively = !ShellLibShellProtocol->BatchIsActive() && !Command.Flag(u"-n");
  if (Command.Flag(u"-w")) {
    const CHAR16* Text = Command.Value(u"-w");
    if (!Text) return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_NO_VALUE, u"-w");
    Request.Width = UINTN(ShellLibStrToUintn(Text));
    if (Request.Width != 1 && Request.Width != 2 && Request.Width != 4 && Request.Width != 8) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PROBLEM_VAL, Text, u"-w");
    }
  }
  const CHAR16* AddressText = Command.Argument(1);
  if (EFI_ERROR(ShellLibStrToU64(AddressText, &Request.Address, TRUE, FALSE))) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, AddressText);
  }
  if (Request.Address % Request.Width != 0) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_MM_NOT_ALIGNED, Request.Address);
  }
  if (Request.Type == MM_IO && (Request.Address >= PORT_SPACE || Request.Width > PORT_SPACE - Request.Address)) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_MM_IO_ADDRESS);
  }
  const BOOLEAN Listed =
      MmFindRootBridge(Request.Type, Request.Address, &Request.Target.CpuIo, &Request.Target.RootBridgeIo);
  if (Request.Type == MM_PCI || Request.Type == MM_PCIE) {
    if (!Listed) return Command.Complain(SHELL_NOT_FOUND, STR_GEN_PCIRBIO_NF);
    if (!Request.Target.RootBridgeIo) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_MM_PCIE_ADDRESS_RANGE, Request.Address);
    }
  }

  if (const CHAR16* ValueText = Command.Argument(2)) {
    UINT64 Value = 0;
    if (EFI_ERROR(ShellLibStrToU64(ValueText, &Value, TRUE, FALSE)) || Value > WidthMask(Request.Width)) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, ValueText);
    }
    return WriteUnit(Command, Request, Request.Address, Value) ? SHELL_SUCCESS : SHELL_NOT_FOUND;
  }
  if (Interactively) return Interactive(Command, Request);
  UINT64 Value;
  if (!ReadUnit(Command, Request, Request.Address, &Value)) return SHELL_NOT_FOUND;
  if (!ShellLibShellProtocol->BatchIsActive()) {
    Command.Say(TYPE_LABELS[Request.Type]);
    Command.Say(STR_MM_ADDRESS, Request.Address);
  }
  Command.Say(STR_MM_BUF, Request.Width * 2, Value);
  ShellLibPrintf(-1, -1, u"\r\n");
  return SHELL_SUCCESS;
}
