// Fails one chosen pool or page allocation that goes through the boot services, to show how the code above
// copes: the table's AllocatePool and AllocatePages are wrapped while an instance lives.
//
//   AllocationFaults Faults(Bs());
//   Faults.FailAt(17);                  // the 17th allocation from here fails with EFI_OUT_OF_RESOURCES
//   RunTheWork();
//   EXPECT_TRUE(Faults.Failed());       // false when the work made fewer allocations
//
// A test of every allocation counts them in a run without a failure first (Count()), then fails each in turn.
#pragma once

#include <vector>

#include "uefi/system_table.h"

class AllocationFaults {
 public:
  explicit AllocationFaults(EFI_BOOT_SERVICES* BootServices);
  ~AllocationFaults();
  AllocationFaults(const AllocationFaults&) = delete;
  AllocationFaults& operator=(const AllocationFaults&) = delete;

  // Restarts the count; allocation number Number (from 1) fails, and none when it is 0.
  void FailAt(UINTN Number);
  // Allocations asked for since FailAt, and whether the chosen one came.
  UINTN Count() const;
  bool Failed() const;
};

// The allocation numbers that a test of Total allocations fails in turn: every one when the environment sets
// TOLV_EVERY_ALLOCATION, else about Samples of them spread evenly, always with the first and the last.
// TOLV_ALLOCATION=N fails only number N, and TOLV_ALLOCATION_TRACE prints where the failed call came from.
std::vector<UINTN> AllocationsToFail(UINTN Total, UINTN Samples);
