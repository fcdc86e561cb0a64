// The S3 save-state protocol: each Write appends one entry to the boot script that the executor replays on a
// wake. The script only grows: there is no position to insert at, so Insert, Label and Compare are refused.
#include "firmware-core/resume/resume_services.h"
#include "foundation/memory/memory.h"

namespace {
constexpr UINTN PRIVATE_SIGNATURE = SIGNATURE_32('S', '3', 'S', 'S');

struct SAVE_STATE_PRIVATE {
  UINTN Signature;
  EFI_S3_SAVE_STATE_PROTOCOL Protocol;
  BOOT_SCRIPT_TABLE* Table;
};

BOOT_SCRIPT_TABLE* TableOf(const EFI_S3_SAVE_STATE_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  const auto* Private = reinterpret_cast<const SAVE_STATE_PRIVATE*>(reinterpret_cast<const UINT8*>(This) -
                                                                    offsetof(SAVE_STATE_PRIVATE, Protocol));
  return Private->Signature == PRIVATE_SIGNATURE ? Private->Table : nullptr;
}

UINTN WidthBytes(UINT32 Width) { return UINTN(1) << (Width & 3); }

// Writes: (Width, Address, Count, Buffer). Read-writes: (Width, Address, Data*, DataMask*).
EFI_STATUS AppendAccess(BOOT_SCRIPT_TABLE* Table, UINT16 OpCode, bool ReadWrite, VA_LIST& Arguments) {
  BOOT_SCRIPT_ENTRY Entry = {.OpCode = OpCode};
  Entry.Width = VA_ARG(Arguments, UINT32);
  Entry.Address = VA_ARG(Arguments, UINT64);
  if (Entry.Width >= EfiBootScriptWidthMaximum) return EFI_INVALID_PARAMETER;
  const UINTN Bytes = WidthBytes(Entry.Width);
  if (ReadWrite) {
    const void* Data = VA_ARG(Arguments, const void*);
    const void* Mask = VA_ARG(Arguments, const void*);
    if (Data == nullptr || Mask == nullptr) return EFI_INVALID_PARAMETER;
    Entry.Mask = 0;
    MemCopy(&Entry.Data, Data, Bytes);
    MemCopy(&Entry.Mask, Mask, Bytes);
    return BootScriptAppend(Table, Entry, nullptr, 0);
  }
  Entry.Count = VA_ARG(Arguments, UINTN);
  const void* Buffer = VA_ARG(Arguments, const void*);
  if (Buffer == nullptr || Entry.Count == 0) return EFI_INVALID_PARAMETER;
  // A FIFO or fill entry repeats one value of its buffer or one address; a plain one steps both.
  const bool OneValue = Entry.Width >= EfiBootScriptWidthFillUint8;
  if (!OneValue && Entry.Count > 0xFFFF / Bytes) return EFI_OUT_OF_RESOURCES;
  return BootScriptAppend(Table, Entry, Buffer, OneValue ? Bytes : Entry.Count * Bytes);
}

EFI_STATUS EFIAPI SaveStateWrite(const EFI_S3_SAVE_STATE_PROTOCOL* This, UINTN OpCode, ...) {
  BOOT_SCRIPT_TABLE* Table = TableOf(This);
  if (Table == nullptr) return EFI_INVALID_PARAMETER;
  VA_LIST Arguments;
  VA_START(Arguments, OpCode);
  EFI_STATUS Status = EFI_UNSUPPORTED;
  switch (OpCode) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE: Status = AppendAccess(Table, UINT16(OpCode), false, Arguments); break;
    case EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE:
      Status = AppendAccess(Table, UINT16(OpCode), true, Arguments);
      break;
    case EFI_BOOT_SCRIPT_STALL_OPCODE: {
      const BOOT_SCRIPT_ENTRY Entry = {.OpCode = EFI_BOOT_SCRIPT_STALL_OPCODE, .Data = VA_ARG(Arguments, UINTN)};
      Status = BootScriptAppend(Table, Entry, nullptr, 0);
      break;
    }
    case EFI_BOOT_SCRIPT_INFORMATION_OPCODE: {
      const UINT32 Size = VA_ARG(Arguments, UINT32);
      const void* Information = VA_ARG(Arguments, const void*);
      const BOOT_SCRIPT_ENTRY Entry = {.OpCode = EFI_BOOT_SCRIPT_INFORMATION_OPCODE, .Count = Size};
      Status = Size != 0 && Information == nullptr ? EFI_INVALID_PARAMETER
                                                   : BootScriptAppend(Table, Entry, Information, Size);
      break;
    }
    default: break;
  }
  VA_END(Arguments);
  return Status;
}

EFI_STATUS EFIAPI SaveStateInsert(const EFI_S3_SAVE_STATE_PROTOCOL*, BOOLEAN, EFI_S3_BOOT_SCRIPT_POSITION*, UINTN,
                                  ...) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SaveStateLabel(const EFI_S3_SAVE_STATE_PROTOCOL*, BOOLEAN, BOOLEAN, EFI_S3_BOOT_SCRIPT_POSITION*,
                                 const CHAR8*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SaveStateCompare(const EFI_S3_SAVE_STATE_PROTOCOL*, EFI_S3_BOOT_SCRIPT_POSITION,
                                   EFI_S3_BOOT_SCRIPT_POSITION, UINTN*) {
  return EFI_UNSUPPORTED;
}

SAVE_STATE_PRIVATE SaveState = {
    PRIVATE_SIGNATURE, {SaveStateWrite, SaveStateInsert, SaveStateLabel, SaveStateCompare}, nullptr};
}  // namespace

void BootScriptTableInit(BOOT_SCRIPT_TABLE* Table, UINT32 Capacity) {
  *Table = {.Signature = BOOT_SCRIPT_SIGNATURE, .Used = 0, .Capacity = Capacity};
}

EFI_STATUS BootScriptAppend(BOOT_SCRIPT_TABLE* Table, BOOT_SCRIPT_ENTRY Entry, const void* Values, UINTN ValuesSize) {
  const UINTN Length = (sizeof(Entry) + ValuesSize + 7) & ~UINTN(7);
  if (Length > 0xFFF8 || Length > Table->Capacity - Table->Used) return EFI_OUT_OF_RESOURCES;
  Entry.Length = UINT16(Length);
  auto* At = reinterpret_cast<UINT8*>(Table + 1) + Table->Used;
  MemZero(At, Length);
  MemCopy(At, &Entry, sizeof(Entry));
  if (ValuesSize != 0) MemCopy(At + sizeof(Entry), Values, ValuesSize);
  Table->Used += UINT32(Length);
  return EFI_SUCCESS;
}

EFI_S3_SAVE_STATE_PROTOCOL* S3SaveStateOver(BOOT_SCRIPT_TABLE* Table) {
  SaveState.Table = Table;
  return &SaveState.Protocol;
}
