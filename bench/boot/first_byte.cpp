// A boot loader that only says it was reached: its first act writes FIRST_BYTE to the bench's debug port, and
// it returns at once. The boot sector of the baseline row writes the same byte to the same port.
#include "uefi/system_table.h"

namespace {
constexpr UINT16 BENCH_PORT = 0x5E9;
constexpr UINT8 FIRST_BYTE = 'T';
}  // namespace

extern "C" EFI_STATUS EFIAPI FirstByteEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  asm volatile("outb %0, %1" : : "a"(FIRST_BYTE), "d"(BENCH_PORT));
  return EFI_SUCCESS;
}
