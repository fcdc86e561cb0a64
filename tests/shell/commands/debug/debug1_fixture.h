// The stand-in shell with the debug1 string package added, for tests that call a debug1 command's handler.
#pragma once

#include <string>

#include "foundation/hii/hii.h"
#include "shell/commands/debug/profile/debug1_profile.h"
#include "tests/shell/core/shell_fixture.h"

// The profile's string package, as the build makes it from its strings file.
extern const UINT8 Debug1Strings[];

class Debug1Test : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Debug1HiiHandle = HiiPackageListAdd(&DEBUG1_HII_PACKAGE_LIST_GUID, Image, Debug1Strings, nullptr);
    ASSERT_NE(Debug1HiiHandle, nullptr);
  }
  void TearDown() override {
    HiiPackageListRemove(Debug1HiiHandle);
    Debug1HiiHandle = nullptr;
    ShellTest::TearDown();
  }
};

inline std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

inline size_t Occurrences(const std::string& Text, const std::string& Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++Count;
  return Count;
}
