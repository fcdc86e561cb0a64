// The CFI flash driver: query, block erase and byte program with status polling, and read-back checks.
#include "firmware-core/variables/cfi_flash.h"

#include "foundation/machine/seam.h"
#include "foundation/status.h"

namespace {
constexpr UINT8 CFI_READ_ARRAY = 0xFF;
constexpr UINT8 CFI_QUERY = 0x98;
constexpr UINT8 CFI_CLEAR_STATUS = 0x50;
constexpr UINT8 CFI_BLOCK_ERASE = 0x20;
constexpr UINT8 CFI_ERASE_CONFIRM = 0xD0;
constexpr UINT8 CFI_PROGRAM = 0x40;
constexpr UINT8 CFI_WRITE_TO_BUFFER = 0xE8;
constexpr UINT64 CFI_QUERY_ADDRESS = 0x55;

constexpr UINT8 STATUS_READY = 0x80;
constexpr UINT8 STATUS_ERASE_ERROR = 0x20;
constexpr UINT8 STATUS_PROGRAM_ERROR = 0x10;
constexpr UINT8 STATUS_VPP_LOW = 0x08;
constexpr UINT8 STATUS_LOCKED = 0x02;
constexpr UINT8 STATUS_ERRORS = STATUS_ERASE_ERROR | STATUS_PROGRAM_ERROR | STATUS_VPP_LOW | STATUS_LOCKED;
// Status polls before a command counts as hung; a real part finishes an erase within a second.
constexpr UINTN STATUS_POLLS = 10000000;

// Offsets of the query table, in bytes for a byte-wide part.
constexpr UINT64 QUERY_SIGNATURE = 0x10;
constexpr UINT64 QUERY_DEVICE_SIZE = 0x27;
constexpr UINT64 QUERY_WRITE_BUFFER_SIZE = 0x2A;
constexpr UINT64 QUERY_REGION_COUNT = 0x2C;
constexpr UINT64 QUERY_REGION_INFO = 0x2D;

CFI_FLASH* FlashOf(VARIABLE_STORAGE* Storage) { return BASE_CR(Storage, CFI_FLASH, Storage); }

UINT8 Read8(CFI_FLASH* Flash, UINT64 Offset) { return Flash->Bus.Read8(&Flash->Bus, Offset); }
void Write8(CFI_FLASH* Flash, UINT64 Offset, UINT8 Value) { Flash->Bus.Write8(&Flash->Bus, Offset, Value); }

// Waits for the write state machine. A failed command leaves the part in read-array mode; a finished one leaves
// it showing its status, so that the next command follows without a turn through read-array mode, which an
// emulated part pays dearly for (it remaps the flash each time).
EFI_STATUS WaitStatus(CFI_FLASH* Flash, UINT64 Offset) {
  UINT8 Status = 0;
  for (UINTN Poll = 0; Poll < STATUS_POLLS; Poll++) {
    Status = Read8(Flash, Offset);
    if (Status & STATUS_READY) break;
    SeamPause();
  }
  if ((Status & STATUS_READY) && !(Status & STATUS_ERRORS)) return EFI_SUCCESS;
  Write8(Flash, Offset, CFI_CLEAR_STATUS);
  Write8(Flash, Offset, CFI_READ_ARRAY);
  return EFI_DEVICE_ERROR;
}

// Waits for the write state machine, then leaves the part in read-array mode.
EFI_STATUS WaitReady(CFI_FLASH* Flash, UINT64 Offset) {
  TRY(WaitStatus(Flash, Offset));
  Write8(Flash, Offset, CFI_READ_ARRAY);
  return EFI_SUCCESS;
}

EFI_STATUS Read(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length, void* Buffer) {
  if (!VariableStorageRangeFits(This, Offset, Length)) return EFI_INVALID_PARAMETER;
  CFI_BUS& Bus = FlashOf(This)->Bus;
  if (Bus.ReadArray) {
    Bus.ReadArray(&Bus, Offset, Length, Buffer);
    return EFI_SUCCESS;
  }
  auto* Bytes = static_cast<UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) Bytes[Index] = Read8(FlashOf(This), Offset + Index);
  return EFI_SUCCESS;
}

// Programming ones changes nothing, so it takes no command.
bool AllOnes(const UINT8* Bytes, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Bytes[Index] != 0xFF) return false;
  }
  return true;
}

EFI_STATUS ProgramByte(CFI_FLASH* Flash, UINT64 Offset, UINT8 Value) {
  if (Value == 0xFF) return EFI_SUCCESS;
  Write8(Flash, Offset, CFI_PROGRAM);
  Write8(Flash, Offset, Value);
  return WaitStatus(Flash, Offset);
}

// One write-buffer command for Count bytes that lie within one buffer-sized window: whole runs go at once.
EFI_STATUS ProgramBuffer(CFI_FLASH* Flash, UINT64 Offset, const UINT8* Bytes, UINTN Count) {
  if (AllOnes(Bytes, Count)) return EFI_SUCCESS;
  Write8(Flash, Offset, CFI_WRITE_TO_BUFFER);
  UINT8 Status = 0;
  for (UINTN Poll = 0; Poll < STATUS_POLLS && !(Status & STATUS_READY); Poll++) Status = Read8(Flash, Offset);
  if (!(Status & STATUS_READY)) {
    WaitReady(Flash, Offset);
    return EFI_DEVICE_ERROR;
  }
  Write8(Flash, Offset, UINT8(Count - 1));
  for (UINTN Index = 0; Index < Count; Index++) Write8(Flash, Offset + Index, Bytes[Index]);
  Write8(Flash, Offset, CFI_ERASE_CONFIRM);
  return WaitStatus(Flash, Offset);
}

// Programs Length bytes; the part is left showing its status, or in read-array mode after a failure.
EFI_STATUS Program(CFI_FLASH* Flash, UINT64 Offset, UINTN Length, const UINT8* Bytes) {
  for (UINTN Done = 0; Done < Length;) {
    EFI_STATUS Status;
    UINTN Count = 1;
    if (Flash->WriteBufferSize > 1) {
      const UINT64 At = Offset + Done;
      Count = Flash->WriteBufferSize - UINTN(At % Flash->WriteBufferSize);
      if (Count > Length - Done) Count = Length - Done;
      Status = ProgramBuffer(Flash, At, Bytes + Done, Count);
    } else {
      Status = ProgramByte(Flash, Offset + Done, Bytes[Done]);
    }
    if (EFI_ERROR(Status)) return EFI_DEVICE_ERROR;
    Done += Count;
  }
  return EFI_SUCCESS;
}

// A write-protected part may drop writes without a word: read them back, in read-array mode. Each bit that a
// write clears must read as clear; a later write of the same batch may have cleared more.
bool Landed(CFI_FLASH* Flash, UINT64 Offset, UINTN Length, const UINT8* Bytes) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Bytes[Index] != 0xFF && (Read8(Flash, Offset + Index) & ~Bytes[Index])) return false;
  }
  return true;
}

EFI_STATUS WriteInOrder(VARIABLE_STORAGE* This, const VARIABLE_STORAGE_WRITE* Writes, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!VariableStorageRangeFits(This, Writes[Index].Offset, Writes[Index].Length)) return EFI_INVALID_PARAMETER;
  }
  CFI_FLASH* Flash = FlashOf(This);
  bool Ones = true;
  for (UINTN Index = 0; Index < Count && Ones; Index++) {
    Ones = AllOnes(static_cast<const UINT8*>(Writes[Index].Buffer), Writes[Index].Length);
  }
  if (Ones) return EFI_SUCCESS;  // nothing to program, and no command to leave read-array mode for
  for (UINTN Index = 0; Index < Count; Index++) {
    TRY(Program(Flash, Writes[Index].Offset, Writes[Index].Length, static_cast<const UINT8*>(Writes[Index].Buffer)));
  }
  Write8(Flash, 0, CFI_READ_ARRAY);
  for (UINTN Index = 0; Index < Count; Index++) {
    const auto& One = Writes[Index];
    if (!Landed(Flash, One.Offset, One.Length, static_cast<const UINT8*>(One.Buffer))) return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Write(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length, const void* Buffer) {
  const VARIABLE_STORAGE_WRITE One = {Offset, Length, Buffer};
  return WriteInOrder(This, &One, 1);
}

EFI_STATUS Erase(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length) {
  if (!VariableStorageRangeFits(This, Offset, Length) || Offset % This->EraseBlockSize ||
      Length % This->EraseBlockSize) {
    return EFI_INVALID_PARAMETER;
  }
  CFI_FLASH* Flash = FlashOf(This);
  for (UINT64 Block = Offset; Block < Offset + Length; Block += This->EraseBlockSize) {
    Write8(Flash, Block, CFI_BLOCK_ERASE);
    Write8(Flash, Block, CFI_ERASE_CONFIRM);
    TRY(WaitStatus(Flash, Block));
  }
  if (Length == 0) return EFI_SUCCESS;
  Write8(Flash, Offset, CFI_READ_ARRAY);
  for (UINT64 Block = Offset; Block < Offset + Length; Block += This->EraseBlockSize) {
    if (Read8(Flash, Block) != 0xFF) return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

void Virtualize(VARIABLE_STORAGE* This, EFI_STATUS(EFIAPI* ConvertPointer)(UINTN, void**)) {
  CFI_FLASH* Flash = FlashOf(This);
  ConvertPointer(0, reinterpret_cast<void**>(&Flash->Bus.Read8));
  ConvertPointer(0, reinterpret_cast<void**>(&Flash->Bus.Write8));
  if (Flash->Bus.ReadArray) ConvertPointer(0, reinterpret_cast<void**>(&Flash->Bus.ReadArray));
  ConvertPointer(0, &Flash->Bus.Context);
}

UINT8 MappedRead8(CFI_BUS* This, UINT64 Offset) { return *(static_cast<volatile UINT8*>(This->Context) + Offset); }
void MappedWrite8(CFI_BUS* This, UINT64 Offset, UINT8 Value) {
  *(static_cast<volatile UINT8*>(This->Context) + Offset) = Value;
}
// In read-array mode the emulated part reads like memory; each byte through Read8 would be a call of its own.
void MappedReadArray(CFI_BUS* This, UINT64 Offset, UINTN Length, void* Buffer) {
  __builtin_memcpy(Buffer, static_cast<const UINT8*>(This->Context) + Offset, Length);
}
UINT8 AbsentRead8(CFI_BUS*, UINT64) { return 0xFF; }
void AbsentWrite8(CFI_BUS*, UINT64, UINT8) {}
}  // namespace

CFI_BUS CfiMemoryMappedBus(EFI_PHYSICAL_ADDRESS Base, UINT64 Size) {
  void* Mapped = SeamPhysical(Base, Size);
  if (!Mapped) return {AbsentRead8, AbsentWrite8, nullptr, nullptr};
  return {MappedRead8, MappedWrite8, Mapped, MappedReadArray};
}

EFI_STATUS CfiFlashOpen(CFI_FLASH* Flash, const CFI_BUS& Bus) {
  Flash->Bus = Bus;
  Write8(Flash, CFI_QUERY_ADDRESS, CFI_QUERY);
  const bool Answered = Read8(Flash, QUERY_SIGNATURE) == 'Q' && Read8(Flash, QUERY_SIGNATURE + 1) == 'R' &&
                        Read8(Flash, QUERY_SIGNATURE + 2) == 'Y';
  const UINT8 SizeShift = Read8(Flash, QUERY_DEVICE_SIZE);
  const UINT8 Regions = Read8(Flash, QUERY_REGION_COUNT);
  const UINT8 BufferShift = Read8(Flash, QUERY_WRITE_BUFFER_SIZE);
  UINT8 Info[4];
  for (UINT64 Index = 0; Index < 4; Index++) Info[Index] = Read8(Flash, QUERY_REGION_INFO + Index);
  Write8(Flash, 0, CFI_READ_ARRAY);
  if (!Answered) return EFI_NOT_FOUND;
  if (Regions != 1 || SizeShift < 12 || SizeShift > 30) return EFI_UNSUPPORTED;
  const UINT32 Blocks = UINT32(Info[0] | Info[1] << 8) + 1;
  const UINT32 BlockSize = UINT32(Info[2] | Info[3] << 8) * 256;
  const UINT64 Size = UINT64(1) << SizeShift;
  if (BlockSize == 0 || UINT64(Blocks) * BlockSize != Size) return EFI_UNSUPPORTED;
  // Buffers of more than 256 bytes cannot be counted in the one byte the command takes.
  Flash->WriteBufferSize = BufferShift >= 1 && BufferShift <= 8 ? UINT32(1) << BufferShift : 1;
  Flash->Storage = {.Size = Size,
                    .EraseBlockSize = BlockSize,
                    .Read = Read,
                    .Write = Write,
                    .Erase = Erase,
                    .WriteInOrder = WriteInOrder,
                    .Context = nullptr,
                    .Virtualize = Virtualize};
  return EFI_SUCCESS;
}
