// A program standing in for one image: it fixes its own build-time settings and its own machine seam, which keep
// the library's defaults out of its link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/machine/port_io.h"
#include "foundation/machine/seam.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "support/fake_boot_services.h"
#include "uefi/console/simple_text.h"

extern const UINT8 DEBUG_FEATURE_BYTE = 0x00;
extern const UINT32 CONSOLE_PRINT_MAX_CHARS = 8000;

namespace {
// The machine as this program's seam shows it: ports that answer with their own number and record writes, and 64
// bytes of physical memory at 0xFEC00000.
std::vector<std::string> PortLog;
alignas(8) UINT8 Registers[64];
constexpr UINT64 REGISTER_BASE = 0xFEC00000;

struct CONSOLE {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  UINTN Printed = 0;
  static EFI_STATUS EFIAPI Output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* Text) {
    reinterpret_cast<CONSOLE*>(This)->Printed = std::u16string(Text).size();
    return EFI_SUCCESS;
  }
};
}  // namespace

extern "C" {
UINT8 SeamIoRead8(UINT16 Port) {
  PortLog.push_back("in8 " + std::to_string(Port));
  return UINT8(Port);
}
UINT16 SeamIoRead16(UINT16 Port) {
  PortLog.push_back("in16 " + std::to_string(Port));
  return Port;
}
UINT32 SeamIoRead32(UINT16 Port) {
  PortLog.push_back("in32 " + std::to_string(Port));
  return 0x10000u | Port;
}
void SeamIoWrite8(UINT16 Port, UINT8 Value) {
  PortLog.push_back("out8 " + std::to_string(Port) + "=" + std::to_string(Value));
}
void SeamIoWrite16(UINT16 Port, UINT16 Value) {
  PortLog.push_back("out16 " + std::to_string(Port) + "=" + std::to_string(Value));
}
void SeamIoWrite32(UINT16 Port, UINT32 Value) {
  PortLog.push_back("out32 " + std::to_string(Port) + "=" + std::to_string(Value));
}
void* SeamPhysical(UINT64 Address, UINT64 Length) {
  if (Address < REGISTER_BASE || Address + Length > REGISTER_BASE + sizeof(Registers)) return nullptr;
  return Registers + (Address - REGISTER_BASE);
}
}

TEST(ImageSettings, AnImageFixesItsOwnDebugByteAndConsoleLimit) {
  EXPECT_FALSE(DebugCodeIsOn());
  FakeBootServices Fake;
  CONSOLE Screen;
  Screen.Protocol.OutputString = CONSOLE::Output;
  Fake.SystemTable.ConOut = &Screen.Protocol;
  const std::u16string Long(9000, u'x');
  EXPECT_EQ(FormatConsolePrint(u"%s", Long.c_str()), 8000u);
  EXPECT_EQ(Screen.Printed, 8000u);
}

TEST(PortIo, MakesOneAccessOfEachWidthThroughTheSeam) {
  PortLog.clear();
  EXPECT_EQ(IoPortIn8(0x10071), 0x71) << "the low 16 bits address the port";
  EXPECT_EQ(IoPortIn16(0xCFC), 0xCFC);
  EXPECT_EQ(IoPortIn32(0xCF8), 0x10CF8u);
  EXPECT_EQ(IoPortOut8(0x70, 0x8F), 0x8F);
  EXPECT_EQ(IoPortOut16(0x604, 0x2000), 0x2000);
  EXPECT_EQ(IoPortOut32(0xCF8, 0x80000000u), 0x80000000u);
  EXPECT_EQ(IoPortIn64(0x70), 0u);
  EXPECT_EQ(IoPortOut64(0x70, 5), 0u);
  EXPECT_EQ(PortLog, (std::vector<std::string>{"in8 113", "in16 3324", "in32 3320", "out8 112=143", "out16 1540=8192",
                                               "out32 3320=2147483648"}))
      << "the 64-bit forms touch no port";
}

TEST(Mmio, ReadsAndWritesRegistersAtAnyAlignment) {
  EXPECT_EQ(IoMmioWrite16(REGISTER_BASE + 1, 0xBEEF), 0xBEEF);
  EXPECT_EQ(Registers[1], 0xEF);
  EXPECT_EQ(Registers[2], 0xBE);
  EXPECT_EQ(IoMmioRead16(REGISTER_BASE + 1), 0xBEEF);
  IoMmioWrite32(REGISTER_BASE + 8, 0x12345678);
  EXPECT_EQ(IoMmioRead8(REGISTER_BASE + 8), 0x78);
  IoMmioWrite64(REGISTER_BASE + 16, 0x0102030405060708ULL);
  EXPECT_EQ(IoMmioRead64(REGISTER_BASE + 16), 0x0102030405060708ULL);
  EXPECT_EQ(IoMmioRead32(REGISTER_BASE + 16), 0x05060708u);
  IoMmioWrite8(REGISTER_BASE + 63, 0x5A);
  EXPECT_EQ(Registers[63], 0x5A);
  EXPECT_EQ(IoMmioRead32(REGISTER_BASE + 62), 0xFFFFFFFFu) << "nothing answers past the registers";
  EXPECT_EQ(IoMmioWrite32(0x1000, 7), 7u);
}
