// The fixture of the handle-parsing tests: the shell's test core with handle parsing constructed, and the
// protocols that a test installs, which go again at its end.
#pragma once

#include <vector>

#include "foundation/memory/pool.h"
#include "shell/core/handles/guid_names.h"
#include "tests/shell/core/shell_fixture.h"

class HandlesTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(HandleInfoConstruct(Image, St()), EFI_SUCCESS);
  }
  void TearDown() override {
    for (auto It = Installed_.rbegin(); It != Installed_.rend(); ++It)
      EXPECT_EQ(Bs()->UninstallProtocolInterface(It->Handle, It->Guid, It->Interface), EFI_SUCCESS);
    for (void* Path : Paths) PoolFree(Path);
    HandleInfoDestruct(Image, St());
    ShellTest::TearDown();
  }
  // A new handle (or Handle) with Guid on it, for Interface or a dummy; removed at the end of the test.
  EFI_HANDLE Install(const EFI_GUID* Guid, EFI_HANDLE Handle = nullptr, void* Interface = nullptr) {
    if (!Interface) Interface = &Dummy_;
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    Installed_.push_back({Handle, Guid, Interface});
    return Handle;
  }
  // Removes what Install put on Handle, before the end of the test.
  void Uninstall(EFI_HANDLE Handle) {
    for (auto It = Installed_.begin(); It != Installed_.end();) {
      if (It->Handle == Handle) {
        EXPECT_EQ(Bs()->UninstallProtocolInterface(It->Handle, It->Guid, It->Interface), EFI_SUCCESS);
        It = Installed_.erase(It);
      } else {
        ++It;
      }
    }
  }
  std::vector<void*> Paths;  // pool blocks freed after their handles are gone

 private:
  struct INSTALLED {
    EFI_HANDLE Handle;
    const EFI_GUID* Guid;
    void* Interface;
  };
  std::vector<INSTALLED> Installed_;
  UINT64 Dummy_ = 0;
};
