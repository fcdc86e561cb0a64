// The shell's own parameters instance: its command line from "ShellOpt" and the load options, and its place
// over a parent shell's instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/memory/pool.h"
#include "shell/core/parameters/parameters.h"
#include "shell/shell_status.h"
#include "tests/shell/core/shell_fixture.h"
#include "uefi/images/loaded_image.h"

namespace {
class ParametersProtocolTest : public ShellTest {
 protected:
  void TearDown() override {
    St()->RuntimeServices->SetVariable(const_cast<CHAR16*>(u"ShellOpt"),
                                       const_cast<EFI_GUID*>(&SHELL_ENV_VARIABLE_GUID), 0, 0, nullptr);
    ShellTest::TearDown();
  }
  std::vector<std::u16string> Installed() {
    EFI_SHELL_PARAMETERS_PROTOCOL* Own = nullptr;
    BOOLEAN Root = FALSE;
    EXPECT_EQ(ShellParamsInstall(&Own, &Root), EFI_SUCCESS);
    if (!Own) return {};
    // The stand-in shell's instance was there first: this one takes its place and its files.
    EXPECT_FALSE(Root);
    EXPECT_EQ(Own->StdOut, Parameters.StdOut);
    void* Found = nullptr;
    EXPECT_EQ(Bs()->HandleProtocol(Image, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Found), EFI_SUCCESS);
    EXPECT_EQ(Found, Own);
    std::vector<std::u16string> Words(Own->Argv, Own->Argv + Own->Argc);
    EXPECT_EQ(ShellParamsUninstall(Own), EFI_SUCCESS);
    EXPECT_EQ(Bs()->HandleProtocol(Image, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Found), EFI_SUCCESS);
    EXPECT_EQ(Found, &Parameters);
    return Words;
  }
  void SetShellOpt(const std::vector<UINT8>& Bytes) {
    ASSERT_EQ(St()->RuntimeServices->SetVariable(
                  const_cast<CHAR16*>(u"ShellOpt"), const_cast<EFI_GUID*>(&SHELL_ENV_VARIABLE_GUID),
                  EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes.size(), const_cast<UINT8*>(Bytes.data())),
              EFI_SUCCESS);
  }
};

using WORDS = std::vector<std::u16string>;

std::vector<UINT8> Bytes(const std::u16string& Text) {
  std::vector<UINT8> Result;
  for (const char16_t Char : Text) {
    Result.push_back(UINT8(Char));
    Result.push_back(UINT8(Char >> 8));
  }
  return Result;
}

TEST_F(ParametersProtocolTest, ShellOptGivesTheCommandLineWithATerminatorWhateverItsSize) {
  EXPECT_TRUE(Installed().empty());
  SetShellOpt(Bytes(u"Shell.efi -delay 0"));
  EXPECT_EQ(Installed(), (WORDS{u"Shell.efi", u"-delay", u"0"}));
  // Stored without a terminator and of odd size: the odd byte is half a character, then the text ends.
  std::vector<UINT8> Odd = Bytes(u"Shell.efi -nomap");
  Odd.push_back(u'x');
  SetShellOpt(Odd);
  EXPECT_EQ(Installed(), (WORDS{u"Shell.efi", u"-nomapx"}));
}
}  // namespace
