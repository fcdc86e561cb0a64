// Non-volatile variables on a CFI flash with the Intel command set (QEMU's flash unit 1, below the ROM).
#pragma once

#include "firmware-core/variables/storage.h"
#include "tolv/variable_store.h"

// How the driver reaches the flash: byte reads and writes at an offset into it.
struct CFI_BUS {
  UINT8 (*Read8)(CFI_BUS* This, UINT64 Offset);
  void (*Write8)(CFI_BUS* This, UINT64 Offset, UINT8 Value);
  void* Context;  // for the memory-mapped bus: the flash's address
  // Optional: copies Length bytes from Offset while the part is in read-array mode, at once. Without it reads go
  // byte by byte through Read8.
  void (*ReadArray)(CFI_BUS* This, UINT64 Offset, UINTN Length, void* Buffer);
};

struct CFI_FLASH {
  VARIABLE_STORAGE Storage;
  CFI_BUS Bus;
  UINT32 WriteBufferSize;  // bytes one write-buffer command takes; 1: the part programs byte by byte
};

// QEMU maps flash unit 0 (the ROM) at the top of 4 GiB and unit 1, the variable store, right below it.
constexpr EFI_PHYSICAL_ADDRESS CfiVariableFlashBase(UINT64 RomSize) {
  return 0x100000000ULL - RomSize - VARIABLE_STORE_SIZE;
}

// The bus of a flash mapped at physical address Base (through the seam), Size bytes long.
CFI_BUS CfiMemoryMappedBus(EFI_PHYSICAL_ADDRESS Base, UINT64 Size);

// Asks the flash on Bus for its geometry and fills Flash->Storage. EFI_NOT_FOUND when nothing answers the
// query, EFI_UNSUPPORTED for a geometry the store cannot use (several erase regions).
EFI_STATUS CfiFlashOpen(CFI_FLASH* Flash, const CFI_BUS& Bus);
