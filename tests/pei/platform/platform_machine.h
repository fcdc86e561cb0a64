// What the platform modules' tests stand on: EarlyCore's services with permanent memory (CoreFixture), the fake
// machine behind the seam, and a token PPI that keeps what the modules set. A halt ends the guarded call.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <functional>
#include <map>
#include <vector>

#include "support/fake_machine.h"
#include "support/pei_machine.h"
#include "tolv/pcd.h"

namespace platform_test {

// Token values by number; GetBool of an unset token reads FALSE.
extern std::map<UINTN, UINT64> Tokens;
extern const PCD_TOKEN_PPI FAKE_TOKENS;

// A fresh fake machine before the core fixture loads its IDT into it.
struct FreshMachine {
  FakeMachine& Machine = FakeMachine::Reset();
};

struct PlatformMachine : ::testing::Test, FreshMachine, pei_test::CoreFixture {
  PlatformMachine();
  ~PlatformMachine() override;

  // Installs the token PPI.
  void InstallTokens();
  // Runs Step; true when it halted.
  bool Halts(const std::function<void()>& Step);
  // Leaves no permanent memory to allocate from.
  void ExhaustMemory();

  // Every HOB of a type, in list order.
  template <typename T>
  std::vector<T*> Hobs(UINT16 Type) {
    std::vector<T*> Found;
    for (void* Hob = PeiHobFirstOfType(Type); Hob;
         Hob =
             PeiHobNextOfType(Type, static_cast<UINT8*>(Hob) + static_cast<EFI_HOB_GENERIC_HEADER*>(Hob)->HobLength)) {
      Found.push_back(static_cast<T*>(Hob));
    }
    return Found;
  }

  pei_test::Arena Permanent{0x1000000};
  std::jmp_buf Exit;
};

}  // namespace platform_test
