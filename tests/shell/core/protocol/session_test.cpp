// The shell protocol as the real Shell image offers it to an image: the image's arguments from a typed line,
// and Execute with an environment, which starts a nested copy of the Shell for one line.
#include <fstream>
#include <iterator>

#include "shell/shell_status.h"
#include "support/shell_session.h"
#include "uefi/system_table.h"

namespace {

constexpr UINT32 SHELL_ENV_VOLATILE_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr EFI_GUID SEEN_GUID = {0x7d1c44a2, 0x3f0e, 0x4b6a, {0x9c, 0x51, 0x0e, 0x8d, 0x27, 0xb4, 0x6a, 0x13}};

std::string FileBytes(const char* Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

class ShellProtocolSession : public ShellSession {
 protected:
  std::string Seen(const std::u16string& Name, const EFI_GUID& Vendor = SEEN_GUID) {
    CHAR16 Buffer[1024] = {};
    UINTN Size = sizeof(Buffer) - 2;
    if (EFI_ERROR(St()->RuntimeServices->GetVariable(Name.c_str(), &Vendor, nullptr, &Size, Buffer))) return "(none)";
    const std::u16string Text = Buffer;
    return std::string(Text.begin(), Text.end());
  }
};

TEST_F(ShellProtocolSession, ExecuteWithAnEnvironmentRunsTheLineInANestedShell) {
  const std::string Image = FileBytes(TOLV_ARGS_IMAGE);
  ASSERT_FALSE(Image.empty()) << TOLV_ARGS_IMAGE;
  AddFatDisk({{"EFI/", ""}, {"EFI/ARGS.EFI", Image}}, 16384);
  PutShellOnDisk(0, "EFI/Shell.efi");
  ASSERT_EQ(St()->RuntimeServices->SetVariable(u"mine", &SHELL_ENV_VARIABLE_GUID, SHELL_ENV_VOLATILE_ATTRIBUTES,
                                               sizeof(u"kept"), const_cast<char16_t*>(u"kept")),
            EFI_SUCCESS);
  const auto Lines = RunShell({"fs0:", "echo %mine%", "EFI\\ARGS.EFI one \"two words\" ^#x",
                               "EFI\\ARGS.EFI nest \"fs0:\\EFI\\ARGS.EFI inner\"", "echo [%only%] %mine%"});
  ASSERT_EQ(Lines.size(), 5u);
  EXPECT_EQ(Lines[1].Shown, "kept\n");
  EXPECT_EQ(Lines[2].LastError, "0x0");
  EXPECT_EQ(Lines[3].LastError, "0x0") << Lines[3].Shown;
  // The inner run was the last: its own line, and the one variable among those the nested shell sets itself.
  EXPECT_EQ(Seen(u"SeenArgs"), "FS0:\\EFI\\ARGS.EFI|inner");
  EXPECT_NE(Seen(u"SeenEnv").find("only|"), std::string::npos) << Seen(u"SeenEnv");
  EXPECT_EQ(Seen(u"SeenEnv").find("mine|"), std::string::npos) << Seen(u"SeenEnv");
  // Back in the first shell, its variables are its own again.
  EXPECT_EQ(Lines[4].Shown, "[] kept\n");
}

}  // namespace
