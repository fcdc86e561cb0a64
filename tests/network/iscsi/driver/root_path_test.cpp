// The iSCSI root path of a DHCP offer: its five fields, the port and LUN texts, and what a bad field leaves.
#include "network/iscsi/driver/root_path.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/fake_boot_services.h"

namespace {

// Feeds root path strings to IscsiParseRootPathOption and checks the status and the fields it
// leaves in an ISCSI_PORT_CONFIG. Parse sets up a fake boot services table for one call and
// expects no live block afterwards, so refused texts are checked for leaks as well as accepted
// ones. Address and Lun copy raw fields into arrays that gtest can compare and print whole. The
// last test bypasses Parse because it has to pass a length shorter than its string.
EFI_STATUS Parse(ISCSI_PORT_CONFIG& Config, const std::string& Text) {
  FakeBootServices Services;
  const EFI_STATUS Status = IscsiParseRootPathOption(&Config, Text.size(), reinterpret_cast<const UINT8*>(Text.data()));
  EXPECT_EQ(Services.LiveBlocks(), 0u) << Text;
  return Status;
}

std::array<UINT8, 4> Address(const EFI_IPv4_ADDRESS& Ip) { return {Ip.Addr[0], Ip.Addr[1], Ip.Addr[2], Ip.Addr[3]}; }
std::array<UINT8, 8> Lun(const ISCSI_PORT_CONFIG& Config) {
  std::array<UINT8, 8> Bytes;
  std::copy(std::begin(Config.BootLun), std::end(Config.BootLun), Bytes.begin());
  return Bytes;
}

// Empty fields take defaults: port 3260, LUN zero. Each LUN group is a 16-bit hexadecimal number
// stored high byte first, so 1-2 gives 00 01 00 02 and four zero bytes. The name is the rest of
// the text, colons included, and comes out in lower case.
TEST(RootPath, FillsTheTargetFromTheFiveFields) {
  const struct {
    std::string Text;
    UINT16 Port;
    std::array<UINT8, 8> Lun;
    std::string Name;
  } Cases[] = {
      {"iscsi:192.168.1.10::::iqn.target:disk.0", 3260, {}, "iqn.target:disk.0"},
      {"iscsi:192.168.1.10:6:3261:1-2:iqn.target:disk", 3261, {0, 1, 0, 2, 0, 0, 0, 0}, "iqn.target:disk"},
      {"iscsi:192.168.1.10::65535:4752-3A4F-6b7e-2F99:IQN.Upper",
       65535,
       {0x47, 0x52, 0x3A, 0x4F, 0x6B, 0x7E, 0x2F, 0x99},
       "iqn.upper"},
      {"iscsi:192.168.1.10::0003260::iqn.x", 3260, {}, "iqn.x"},
  };
  for (const auto& Case : Cases) {
    ISCSI_PORT_CONFIG Config{};
    // A non-zero fill proves that the parser writes all eight bytes: an untouched LUN would
    // otherwise pass as the default zero.
    std::fill(std::begin(Config.BootLun), std::end(Config.BootLun), 0xEE);
    ASSERT_EQ(Parse(Config, Case.Text), EFI_SUCCESS) << Case.Text;
    EXPECT_EQ(Address(Config.TargetAddress), (std::array<UINT8, 4>{192, 168, 1, 10})) << Case.Text;
    EXPECT_EQ(UINT16(Config.TargetPort), Case.Port) << Case.Text;
    EXPECT_EQ(Lun(Config), Case.Lun) << Case.Text;
    EXPECT_EQ(std::string(Config.TargetName), Case.Name) << Case.Text;
  }
}

// The last two bad ports would look valid after wrapping: 68796 - 65536 is 3260, and the 20-digit
// one exceeds 2^64 by 4260. The range check therefore has to come before any narrowing.
TEST(RootPath, RefusesWhatNamesNoTargetAndPortsThatWrap) {
  const struct {
    std::string Text;
    EFI_STATUS Status;
  } Cases[] = {
      {"ISCSI:192.168.1.10::::iqn.target", EFI_NOT_FOUND},
      {"iscsi:", EFI_NOT_FOUND},
      {"nfs:192.168.1.10::::iqn.target", EFI_NOT_FOUND},
      {"iscsi:192.168.1.10:::iqn.target", EFI_INVALID_PARAMETER},  // four fields
      {"iscsi:192.168.1.10::::", EFI_INVALID_PARAMETER},           // no name
      {"iscsi::::0:iqn.target", EFI_INVALID_PARAMETER},            // no server
      {"iscsi:192.168.1.10:17:::iqn.target", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.1.10:7:::iqn.target", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.1.10::65536::iqn.target", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.1.10::68796::iqn.target", EFI_INVALID_PARAMETER},  // 3260 modulo 65536
      {"iscsi:192.168.1.10::18446744073709555876::iqn.target", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.1.10:::1--2:iqn.target", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.1.300::::iqn.target", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.1.10::::eui.0123456789abcdef", EFI_PROTOCOL_ERROR},
      {"iscsi:192.168.1.10::::iqn." + std::string(220, 'a'), EFI_INVALID_PARAMETER},  // 224 characters
  };
  for (const auto& Case : Cases) {
    ISCSI_PORT_CONFIG Config{};
    EXPECT_EQ(Parse(Config, Case.Text), Case.Status) << Case.Text;
  }
}

// Conversion runs in the order address, port, LUN, name. The LUN text 1-- fails third, so the
// first two results stay and the name is still empty.
TEST(RootPath, KeepsTheFieldsConvertedBeforeAFailure) {
  ISCSI_PORT_CONFIG Config{};
  Config.TargetPort = 1;
  ASSERT_EQ(Parse(Config, "iscsi:10.0.0.9::3262:1--:iqn.target"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Address(Config.TargetAddress), (std::array<UINT8, 4>{10, 0, 0, 9}));
  EXPECT_EQ(UINT16(Config.TargetPort), 3262);
  EXPECT_EQ(Config.TargetName[0], 0) << "the name comes after the LUN";
}

TEST(RootPath, ReadsOnlyTheOptionsBytes) {
  // The option is not NUL-terminated on the wire: a name right at its end must not run on.
  const std::string Wire = "iscsi:10.0.0.1::::iqn.abcXYZ";
  ISCSI_PORT_CONFIG Config{};
  FakeBootServices Services;
  // Three less than the string's size hides XYZ from the parser while the bytes stay readable, so
  // reading too far shows up in the name.
  ASSERT_EQ(IscsiParseRootPathOption(&Config, Wire.size() - 3, reinterpret_cast<const UINT8*>(Wire.data())),
            EFI_SUCCESS);
  EXPECT_EQ(std::string(Config.TargetName), "iqn.abc");
}

}  // namespace
