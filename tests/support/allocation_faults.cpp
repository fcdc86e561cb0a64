// The allocation fault hook: one instance at a time patches the boot-services table it was given.
#include "support/allocation_faults.h"

#include <gtest/gtest.h>
#include <sanitizer/common_interface_defs.h>

#include <cstdlib>

namespace {
struct HOOK {
  EFI_BOOT_SERVICES* Table;
  decltype(EFI_BOOT_SERVICES::AllocatePool) AllocatePool;
  decltype(EFI_BOOT_SERVICES::AllocatePages) AllocatePages;
  // Counts from 1; 0 matches no allocation because Count is raised before the comparison.
  UINTN FailAt;
  UINTN Count;
  bool Failed;
};
// The replaced services take no context, so the state is global. A null Table means that no
// instance is alive.
HOOK Hook;

// Whether the allocation now asked for is the one to fail.
bool FailThisOne() {
  ++Hook.Count;
  // Equality makes just one call fail: after FailAt(3), calls 1 and 2 pass, 3 fails and 4 passes
  // again. Pool and page allocations share the count.
  if (Hook.Count != Hook.FailAt) return false;
  Hook.Failed = true;
  if (std::getenv("TOLV_ALLOCATION_TRACE")) __sanitizer_print_stack_trace();
  return true;
}

EFI_STATUS EFIAPI FaultyAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void** Buffer) {
  if (FailThisOne()) return EFI_OUT_OF_RESOURCES;
  return Hook.AllocatePool(Type, Size, Buffer);
}

EFI_STATUS EFIAPI FaultyAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                      EFI_PHYSICAL_ADDRESS* Memory) {
  if (FailThisOne()) return EFI_OUT_OF_RESOURCES;
  return Hook.AllocatePages(Type, MemoryType, Pages, Memory);
}

void Reseal(EFI_BOOT_SERVICES* Table) {
  // The checksum field lies inside the range being summed and counts as zero there, so it is
  // cleared first.
  Table->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  Table->CalculateCrc32(Table, Table->Hdr.HeaderSize, &Crc);
  Table->Hdr.CRC32 = Crc;
}
}  // namespace

AllocationFaults::AllocationFaults(EFI_BOOT_SERVICES* BootServices) {
  EXPECT_EQ(Hook.Table, nullptr) << "one allocation fault hook at a time";
  // The originals must be saved before the table is patched; otherwise the wrappers would forward
  // to themselves.
  Hook = {BootServices, BootServices->AllocatePool, BootServices->AllocatePages, 0, 0, false};
  BootServices->AllocatePool = FaultyAllocatePool;
  BootServices->AllocatePages = FaultyAllocatePages;
  Reseal(BootServices);
}

AllocationFaults::~AllocationFaults() {
  Hook.Table->AllocatePool = Hook.AllocatePool;
  Hook.Table->AllocatePages = Hook.AllocatePages;
  Reseal(Hook.Table);
  // Clearing Table lets the next instance pass the check in the constructor.
  Hook = {};
}

void AllocationFaults::FailAt(UINTN Number) {
  Hook.FailAt = Number;
  Hook.Count = 0;
  Hook.Failed = false;
}

UINTN AllocationFaults::Count() const { return Hook.Count; }
bool AllocationFaults::Failed() const { return Hook.Failed; }

std::vector<UINTN> AllocationsToFail(UINTN Total, UINTN Samples) {
  std::vector<UINTN> Numbers;
  // Takes precedence over both arguments, even a Total of 0. Base 0 lets the number be written in
  // hexadecimal with 0x.
  if (const char* Only = std::getenv("TOLV_ALLOCATION")) return {UINTN(std::strtoull(Only, nullptr, 0))};
  if (Total == 0) return Numbers;
  const bool Every = std::getenv("TOLV_EVERY_ALLOCATION") != nullptr;
  // With Total 100 and Samples 8 the stride is 12, giving 1, 13 and so on to 97, which is 9
  // numbers; the line after the loop adds 100.
  const UINTN Stride = Every || Samples == 0 || Total <= Samples ? 1 : Total / Samples;
  for (UINTN Number = 1; Number <= Total; Number += Stride) Numbers.push_back(Number);
  if (Numbers.back() != Total) Numbers.push_back(Total);
  return Numbers;
}
