// The executor's replay of the boot script. It runs on a wake from S3, before the operating system: it reaches
// the machine only through the seam and keeps no pointers in its data, so that it runs from wherever its image
// was copied to.
#include "firmware-core/resume/boot_script.h"
#include "foundation/machine/seam.h"

namespace {
constexpr UINT16 PCI_ADDRESS_PORT = 0xCF8;
constexpr UINT16 PCI_DATA_PORT = 0xCFC;
// The power-management timer in the block that the early phase puts at 0xB000 on every boot.
constexpr UINT16 PM_TIMER_PORT = 0xB008;
constexpr UINT64 PM_TIMER_HZ = 3579545;
constexpr UINT32 PM_TIMER_MASK = 0xFFFFFF;

struct ACCESS {
  UINT32 Bytes;  // 1, 2, 4 or 8
  bool StepAddress, StepData;
};

bool AccessOf(UINT32 Width, ACCESS& Access) {
  if (Width >= EfiBootScriptWidthMaximum) return false;
  Access.Bytes = 1U << (Width & 3);
  Access.StepAddress = Width < EfiBootScriptWidthFifoUint8 || Width >= EfiBootScriptWidthFillUint8;
  Access.StepData = Width < EfiBootScriptWidthFillUint8;
  return true;
}

UINT64 IoRead(UINT16 Port, UINT32 Bytes) {
  switch (Bytes) {
    case 1: return SeamIoRead8(Port);
    case 2: return SeamIoRead16(Port);
    default: return SeamIoRead32(Port);
  }
}

void IoWrite(UINT16 Port, UINT32 Bytes, UINT64 Value) {
  switch (Bytes) {
    case 1: SeamIoWrite8(Port, UINT8(Value)); break;
    case 2: SeamIoWrite16(Port, UINT16(Value)); break;
    default: SeamIoWrite32(Port, UINT32(Value)); break;
  }
}

// Configuration space through the ports: register bits 0-7 of the script's address, the rest names the
// function. An 8-byte access is two dword accesses.
UINT32 PciSelect(UINT64 Address) {
  const UINT32 Bus = (Address >> 24) & 0xFF, Device = (Address >> 16) & 0x1F, Function = (Address >> 8) & 0x7;
  return 0x80000000U | Bus << 16 | Device << 11 | Function << 8 | UINT32(Address & 0xFC);
}

UINT64 PciRead(UINT64 Address, UINT32 Bytes) {
  if (Bytes == 8) return PciRead(Address, 4) | PciRead(Address + 4, 4) << 32;
  SeamIoWrite32(PCI_ADDRESS_PORT, PciSelect(Address));
  return IoRead(UINT16(PCI_DATA_PORT + (Address & 3)), Bytes);
}

void PciWrite(UINT64 Address, UINT32 Bytes, UINT64 Value) {
  if (Bytes == 8) {
    PciWrite(Address + 4, 4, Value >> 32);
    PciWrite(Address, 4, Value & 0xFFFFFFFF);
    return;
  }
  SeamIoWrite32(PCI_ADDRESS_PORT, PciSelect(Address));
  IoWrite(UINT16(PCI_DATA_PORT + (Address & 3)), Bytes, Value);
}

UINT64 MemRead(UINT64 Address, UINT32 Bytes) {
  const void* At = SeamPhysical(Address, Bytes);
  if (At == nullptr) return 0;
  switch (Bytes) {
    case 1: return *static_cast<const volatile UINT8*>(At);
    case 2: return *static_cast<const volatile UINT16*>(At);
    case 4: return *static_cast<const volatile UINT32*>(At);
    default: return *static_cast<const volatile UINT64*>(At);
  }
}

void MemWrite(UINT64 Address, UINT32 Bytes, UINT64 Value) {
  void* At = SeamPhysical(Address, Bytes);
  if (At == nullptr) return;
  switch (Bytes) {
    case 1: *static_cast<volatile UINT8*>(At) = UINT8(Value); break;
    case 2: *static_cast<volatile UINT16*>(At) = UINT16(Value); break;
    case 4: *static_cast<volatile UINT32*>(At) = UINT32(Value); break;
    default: *static_cast<volatile UINT64*>(At) = Value; break;
  }
}

enum class SPACE { Io, Memory, Pci };

UINT64 Read(SPACE Space, UINT64 Address, UINT32 Bytes) {
  if (Space == SPACE::Io) return IoRead(UINT16(Address), Bytes);
  return Space == SPACE::Pci ? PciRead(Address, Bytes) : MemRead(Address, Bytes);
}

void Write(SPACE Space, UINT64 Address, UINT32 Bytes, UINT64 Value) {
  if (Space == SPACE::Io) return IoWrite(UINT16(Address), Bytes, Value);
  if (Space == SPACE::Pci) return PciWrite(Address, Bytes, Value);
  MemWrite(Address, Bytes, Value);
}

UINT64 Value(const UINT8* Values, UINT32 Bytes) {
  UINT64 Result = 0;
  for (UINT32 Index = 0; Index < Bytes; ++Index) Result |= UINT64(Values[Index]) << (8 * Index);
  return Result;
}

void Stall(UINT64 Microseconds) {
  UINT64 Left = Microseconds * PM_TIMER_HZ / 1000000 + 1;
  UINT32 Last = SeamIoRead32(PM_TIMER_PORT) & PM_TIMER_MASK;
  while (Left > 0) {
    const UINT32 Now = SeamIoRead32(PM_TIMER_PORT) & PM_TIMER_MASK;
    const UINT32 Passed = (Now - Last) & PM_TIMER_MASK;
    Last = Now;
    Left = Passed >= Left ? 0 : Left - Passed;
    SeamPause();
  }
}

bool SpaceOf(UINT16 OpCode, SPACE& Space, bool& ReadWrite) {
  switch (OpCode) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE: Space = SPACE::Io, ReadWrite = false; return true;
    case EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE: Space = SPACE::Io, ReadWrite = true; return true;
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE: Space = SPACE::Memory, ReadWrite = false; return true;
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE: Space = SPACE::Memory, ReadWrite = true; return true;
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE: Space = SPACE::Pci, ReadWrite = false; return true;
    case EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE: Space = SPACE::Pci, ReadWrite = true; return true;
    default: return false;
  }
}

EFI_STATUS ReplayEntry(const BOOT_SCRIPT_ENTRY& Entry) {
  if (Entry.OpCode == EFI_BOOT_SCRIPT_INFORMATION_OPCODE) return EFI_SUCCESS;
  if (Entry.OpCode == EFI_BOOT_SCRIPT_STALL_OPCODE) {
    Stall(Entry.Data);
    return EFI_SUCCESS;
  }
  SPACE Space;
  bool ReadWrite;
  ACCESS Access;
  if (!SpaceOf(Entry.OpCode, Space, ReadWrite) || !AccessOf(Entry.Width, Access)) return EFI_UNSUPPORTED;
  if (Space == SPACE::Io && Access.Bytes == 8) return EFI_UNSUPPORTED;
  if (ReadWrite) {
    Write(Space, Entry.Address, Access.Bytes, (Read(Space, Entry.Address, Access.Bytes) & Entry.Mask) | Entry.Data);
    return EFI_SUCCESS;
  }
  const UINT64 Values = Access.StepData ? Entry.Count : Entry.Count != 0;
  if (Values > (Entry.Length - sizeof(Entry)) / Access.Bytes) return EFI_VOLUME_CORRUPTED;
  const auto* Next = reinterpret_cast<const UINT8*>(&Entry + 1);
  UINT64 Address = Entry.Address;
  for (UINT64 Index = 0; Index < Entry.Count; ++Index) {
    Write(Space, Address, Access.Bytes, Value(Next, Access.Bytes));
    if (Access.StepAddress) Address += Access.Bytes;
    if (Access.StepData) Next += Access.Bytes;
  }
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS BootScriptReplay(const BOOT_SCRIPT_TABLE* Table) {
  if (Table == nullptr || Table->Signature != BOOT_SCRIPT_SIGNATURE || Table->Used > Table->Capacity) {
    return EFI_VOLUME_CORRUPTED;
  }
  const auto* Bytes = reinterpret_cast<const UINT8*>(Table + 1);
  for (UINT32 Offset = 0; Offset < Table->Used;) {
    if (Table->Used - Offset < sizeof(BOOT_SCRIPT_ENTRY)) return EFI_VOLUME_CORRUPTED;
    const auto& Entry = *reinterpret_cast<const BOOT_SCRIPT_ENTRY*>(Bytes + Offset);
    if (Entry.Length < sizeof(BOOT_SCRIPT_ENTRY) || Entry.Length % 8 != 0 || Entry.Length > Table->Used - Offset) {
      return EFI_VOLUME_CORRUPTED;
    }
    const EFI_STATUS Status = ReplayEntry(Entry);
    if (Status != EFI_SUCCESS) return Status;
    Offset += Entry.Length;
  }
  return EFI_SUCCESS;
}
