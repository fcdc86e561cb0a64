// setvar in the real shell: the bytes and attributes that each data form stores, read back through the
// runtime services, and the texts it refuses without writing.
#include <gmock/gmock.h>

#include "support/shell_session.h"

namespace {

constexpr EFI_GUID TEST_GUID = {0x01234567, 0x89ab, 0xcdef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
constexpr const char* GUID_TEXT = "01234567-89ab-cdef-0123-456789abcdef";

class VariableCommands : public ShellSession {
 protected:
  // The variable's bytes, or "missing".
  std::string Variable(const std::u16string& Name, UINT32* Attributes = nullptr) {
    UINT8 Data[256];
    UINTN Size = sizeof(Data);
    UINT32 Found = 0;
    EFI_GUID Guid = TEST_GUID;
    if (EFI_ERROR(St()->RuntimeServices->GetVariable(const_cast<CHAR16*>(Name.c_str()), &Guid, &Found, &Size, Data))) {
      return "missing";
    }
    if (Attributes) *Attributes = Found;
    return std::string(reinterpret_cast<char*>(Data), Size);
  }
};

TEST_F(VariableCommands, EachDataFormStoresItsBytes) {
  AddFatDisk({});
  const std::string G = std::string(" -guid ") + GUID_TEXT;
  const auto Lines = RunShell({"setvar Hex" + G + " -bs =0102", "setvar Text" + G + " -bs =^\"abc^\"",
                               "setvar Wide" + G + " -bs -rt =L^\"ab^\"", "setvar Path" + G + " -bs =--PciRoot(0)",
                               "setvar Hex" + G + " -nv =0A0B", "setvar Hex" + G});
  UINT32 Attributes = 0;
  EXPECT_EQ(Variable(u"Hex", &Attributes), "\x0a\x0b");
  // An existing variable keeps its attributes.
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Variable(u"Text"), "abc");
  EXPECT_EQ(Variable(u"Wide", &Attributes), std::string("a\0b\0", 4));
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  EXPECT_EQ(Variable(u"Path").size(), 16u);  // the ACPI node and the end node
  EXPECT_EQ(Lines[5].Shown, "01234567-89AB-CDEF-0123-456789ABCDEF - Hex - 0002 Bytes\n0A 0B \n");
  for (int At = 0; At < 5; ++At) EXPECT_EQ(Lines[At].LastError, "0x0") << Lines[At].Typed;
}

TEST_F(VariableCommands, RefusedDataWritesNothing) {
  AddFatDisk({});
  const std::string G = std::string(" -guid ") + GUID_TEXT;
  const auto Lines = RunShell(
      {"setvar Keep" + G + " -bs =01", "setvar Keep" + G + " =123", "setvar Keep" + G + " =^\"ab",
       "setvar Keep" + G + " =^\"", "setvar Keep" + G + " =L^\"", "setvar Keep" + G + " =xyz",
       "setvar Keep -guid 01234567-89ab-cdef-0123-456789abcdeg =02",
       "setvar Keep -guid 01234567+89ab-cdef-0123-456789abcdef =02", "setvar Gone" + G, "setvar Keep" + G + " ="});
  EXPECT_EQ(Lines[1].Shown, "setvar: Invalid argument - '123'\n");
  EXPECT_EQ(Lines[2].Shown, "setvar: Invalid argument - '\"ab'\n");
  EXPECT_EQ(Lines[3].Shown, "setvar: Invalid argument - '\"'\n");
  EXPECT_EQ(Lines[4].Shown, "setvar: Invalid argument - 'L\"'\n");
  EXPECT_EQ(Lines[5].Shown, "setvar: Invalid argument - 'xyz'\n");
  EXPECT_EQ(Lines[6].Shown, "setvar: Invalid argument - '01234567-89ab-cdef-0123-456789abcdeg'\n");
  EXPECT_EQ(Lines[7].Shown, "setvar: Invalid argument - '01234567+89ab-cdef-0123-456789abcdef'\n");
  for (int At = 1; At < 8; ++At) EXPECT_EQ(Lines[At].LastError, "0x2") << Lines[At].Typed;
  EXPECT_EQ(Lines[8].Shown, "setvar: Unable to get - 01234567-89AB-CDEF-0123-456789ABCDEF - Gone\n");
  EXPECT_EQ(Lines[8].LastError, "0xF");
  // Up to the delete the variable kept its one byte.
  EXPECT_EQ(Lines[9].LastError, "0x0");
  EXPECT_EQ(Variable(u"Keep"), "missing");
}

}  // namespace
