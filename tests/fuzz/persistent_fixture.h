// A test fixture for a fuzzer: set up on the first input and kept for the whole run, so that each input costs
// only what it drives, not a fresh core. The console goes to /dev/null, so that a long run does not fill
// memory with what the firmware printed.
//
//   struct Stack : PersistentFixture<NetworkTest> { void Ready() { ... } };
//   auto& Machine = PersistentFixture<NetworkTest>::Get<Stack>();
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "firmware-core/boards/process/process_board.h"

template <typename FIXTURE>
struct PersistentFixture : FIXTURE {
  using FIXTURE::Bs;
  using FIXTURE::St;
  void TestBody() override {}
  // Runs once the fixture is set up; a harness adds its own steps here.
  virtual void Ready() {}

  template <typename HARNESS>
  static HARNESS& Get() {
    static HARNESS* Harness = [] {
      auto* Made = new HARNESS;
      Made->SetUp();
      if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "the fuzzer's fixture did not set up\n");
        std::abort();
      }
      Made->Ready();
      if (::testing::Test::HasFailure()) std::abort();
      ProcessConsoleSetFiles(open("/dev/null", O_RDONLY | O_CLOEXEC), open("/dev/null", O_WRONLY | O_CLOEXEC));
      return Made;
    }();
    return *Harness;
  }
};
