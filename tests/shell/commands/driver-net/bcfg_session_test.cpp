// bcfg in the real shell: options added, listed, moved, removed and given data or hot keys, each operation
// read back from the variables, with every option it was not asked to change left as it was.
#include <gmock/gmock.h>

#include <map>

#include "support/shell_session.h"
#include "uefi/global_variable.h"

using testing::HasSubstr;

namespace {

using BYTES = std::vector<UINT8>;

constexpr UINT32 NV_BS_RT = 7;

// A load option for a lone file-path node: attributes, the list length, the description, the path, the data.
BYTES LoadOption(const std::u16string& Description, const std::u16string& File, const std::string& Optional = "",
                 int ListLengthDelta = 0) {
  BYTES Path = {4, 4};
  const size_t NodeLength = 4 + (File.size() + 1) * 2;
  Path.push_back(UINT8(NodeLength));
  Path.push_back(UINT8(NodeLength >> 8));
  for (const char16_t Char : File + u'\0') Path.insert(Path.end(), {UINT8(Char), UINT8(Char >> 8)});
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  const size_t ListLength = Path.size() + ListLengthDelta;
  BYTES Option = {1, 0, 0, 0, UINT8(ListLength), UINT8(ListLength >> 8)};
  for (const char16_t Char : Description + u'\0') Option.insert(Option.end(), {UINT8(Char), UINT8(Char >> 8)});
  Option.insert(Option.end(), Path.begin(), Path.end());
  Option.insert(Option.end(), Optional.begin(), Optional.end());
  return Option;
}

BYTES Order(std::initializer_list<UINT16> Numbers) {
  BYTES Bytes;
  for (const UINT16 Number : Numbers) Bytes.insert(Bytes.end(), {UINT8(Number), UINT8(Number >> 8)});
  return Bytes;
}

class BcfgSession : public ShellSession {
 protected:
  void Put(const std::u16string& Name, const BYTES& Value) {
    ASSERT_EQ(St()->RuntimeServices->SetVariable(const_cast<CHAR16*>(Name.c_str()), &EFI_GLOBAL_VARIABLE, NV_BS_RT,
                                                 Value.size(), const_cast<UINT8*>(Value.data())),
              EFI_SUCCESS);
  }
  // The variable's bytes; "missing" marks one that is not there.
  std::optional<BYTES> Get(const std::u16string& Name) {
    UINTN Size = 0;
    auto* Writable = const_cast<CHAR16*>(Name.c_str());
    if (St()->RuntimeServices->GetVariable(Writable, &EFI_GLOBAL_VARIABLE, nullptr, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL)
      return std::nullopt;
    BYTES Value(Size);
    EXPECT_EQ(St()->RuntimeServices->GetVariable(Writable, &EFI_GLOBAL_VARIABLE, nullptr, &Size, Value.data()),
              EFI_SUCCESS);
    return Value;
  }
  UINT32 Crc(const BYTES& Data) {
    UINT32 Value = 0;
    EXPECT_EQ(Bs()->CalculateCrc32(Data.data(), Data.size(), &Value), EFI_SUCCESS);
    return Value;
  }
};

TEST_F(BcfgSession, EachOperationChangesOnlyWhatItNames) {
  AddFatDisk({{"a.efi", "MZ"}, {"data.bin", "DATA"}});
  const std::map<std::u16string, BYTES> Before = {
      {u"Boot0000", LoadOption(u"Zero", u"\\zero.efi")},
      {u"Boot0001", LoadOption(u"One", u"\\one.efi", "OPT")},
      {u"Boot0002", LoadOption(u"Stray", u"\\stray.efi")},  // no order entry names it
      {u"Boot0003", LoadOption(u"Three", u"\\three.efi")},
  };
  for (const auto& [Name, Value] : Before) Put(Name, Value);
  Put(u"BootOrder", Order({0, 1, 3}));

  const auto Lines = RunShell({"fs0:", "bcfg boot add 1 a.efi New", "bcfg boot mv 3 0", "bcfg boot -opt 1 ^\"hi^\"",
                               "bcfg boot rm 2", "bcfg boot -opt 0 0x40000000 0x0C 0", "bcfg BOOT DUMP"});
  EXPECT_EQ(Lines[1].Shown, "Target = 0004.\nbcfg: Add Boot0004 as 1\n");
  for (size_t Index : {2, 3, 4, 5}) EXPECT_EQ(Lines[Index].Shown, "") << Lines[Index].Typed;
  EXPECT_THAT(Lines[6].Shown, HasSubstr("Option: 00. Variable: Boot0003   \n  Desc    - Three\n  DevPath - "));
  EXPECT_THAT(Lines[6].Shown, HasSubstr("Option: 01. Variable: Boot0000   \n  Desc    - Zero\n"));
  EXPECT_THAT(Lines[6].Shown, HasSubstr("\\zero.efi\n  Optional- Y\n"));
  EXPECT_THAT(Lines[6].Shown, HasSubstr("Option: 02. Variable: Boot0001   \n"));
  EXPECT_THAT(Lines[6].Shown, testing::Not(HasSubstr("Boot0004")));

  EXPECT_EQ(Get(u"BootOrder"), Order({3, 0, 1}));
  EXPECT_EQ(Get(u"Boot0004"), std::nullopt);
  for (const char16_t* Kept : {u"Boot0001", u"Boot0002", u"Boot0003"}) EXPECT_EQ(Get(Kept), Before.at(Kept));
  BYTES Zero = Before.at(u"Boot0000");
  Zero.insert(Zero.end(), {'h', 0, 'i', 0, 0, 0});
  EXPECT_EQ(Get(u"Boot0000"), Zero);
  const BYTES Three = Before.at(u"Boot0003");
  const UINT32 ThreeCrc = Crc(Three);
  EXPECT_EQ(Get(u"Key0000"), (BYTES{0x00, 0x00, 0x00, 0x40, UINT8(ThreeCrc), UINT8(ThreeCrc >> 8),
                                    UINT8(ThreeCrc >> 16), UINT8(ThreeCrc >> 24), 3, 0, 0x0C, 0, 0, 0}));
}

TEST_F(BcfgSession, RefusalsPrintTheirMessageAndWriteNothing) {
  AddFatDisk({{"a.efi", "MZ"}, {"b.efi", "MZ"}});
  Put(u"Boot0000", LoadOption(u"Zero", u"\\zero.efi"));
  Put(u"Boot0001", LoadOption(u"One", u"\\one.efi"));
  Put(u"BootOrder", Order({0, 1}));
  const auto Lines = RunShell({"fs0:", "bcfg boot rm 10000", "bcfg boot rm 2", "bcfg boot mv 1 1", "bcfg boot mv 0 2",
                               "bcfg boot add 0 nosuch.efi X", "bcfg boot add 0 *.efi X", "bcfg boot dump -v add",
                               "bcfg boot", "bcfg disk dump", "bcfg boot -opt 2 ^\"x^\"", "bcfg boot -opt 0 nosuch.bin",
                               "bcfg driver -opt 0 0x40000000 0 66", "bcfg boot -q"});
  const char* const Expected[] = {
      "bcfg: Invalid argument - '10000'\n",
      "bcfg: Numbers must be under 2.\n",
      "bcfg: Numbers must be under 2.\n",
      "bcfg: Numbers must be under 2.\n",
      "bcfg: Cannot open file - 'nosuch.efi'\n",
      "bcfg: The file '*.efi' matches multiple files.\n",
      "bcfg: Invalid argument - '-v (without dump)'\n",
      "bcfg: Too few arguments.\n",
      "bcfg: Driver or Boot must be selected.\n",
      "bcfg: Invalid argument - 'Option Index'\n",
      "bcfg: File not found - 'nosuch.bin'\n",
      "bcfg: Invalid argument - 'Option Index'\n",  // no driver options at all
      "bcfg: Unknown flag - '-q'\n",
  };
  for (size_t Index = 0; Index < std::size(Expected); ++Index)
    EXPECT_EQ(Lines[Index + 1].Shown, Expected[Index]) << Lines[Index + 1].Typed;
  EXPECT_EQ(Get(u"BootOrder"), Order({0, 1}));
  EXPECT_EQ(Get(u"Boot0000"), LoadOption(u"Zero", u"\\zero.efi"));
  EXPECT_EQ(Get(u"Boot0001"), LoadOption(u"One", u"\\one.efi"));
  EXPECT_EQ(Get(u"Key0000"), std::nullopt);
}

TEST_F(BcfgSession, AnOptionThatLiesAboutItsLengthsIsUnreadable) {
  AddFatDisk({});
  const BYTES Overlong = LoadOption(u"Long", u"\\long.efi", "", 40);
  const BYTES Unended = {1, 0, 0, 0, 4, 0, 'N', 0, 'o'};  // no terminator within the variable
  Put(u"Boot0005", Overlong);
  Put(u"Boot0007", Unended);
  Put(u"BootOrder", Order({5, 6, 7}));  // Boot0006 does not exist
  const auto Lines =
      RunShell({"bcfg boot dump", "bcfg boot -opt 0 ^\"x^\"", "bcfg boot -opt 2 ^\"x^\"", "bcfg boot rm 1"});
  EXPECT_EQ(Lines[0].Shown, "bcfg: Unable to read from 'Boot0005'\n");
  EXPECT_EQ(Lines[1].Shown, "bcfg: Unable to set Boot0005\n");
  EXPECT_EQ(Lines[2].Shown, "bcfg: Unable to set Boot0007\n");
  EXPECT_EQ(Lines[3].Shown, "");  // the entry of a missing option still goes
  EXPECT_EQ(Get(u"BootOrder"), Order({5, 7}));
  EXPECT_EQ(Get(u"Boot0005"), Overlong);
  EXPECT_EQ(Get(u"Boot0007"), Unended);
}

}  // namespace
