// mode, sermode and loadpcirom in the real shell: the console's modes, a serial device of the test's own whose
// settings the command changes, and option ROM files walked image by image.
#include <gmock/gmock.h>

#include <cstring>

#include "support/shell_session.h"
#include "uefi/console/serial_io.h"

using testing::HasSubstr;

namespace {

// The fake serial device is one global, because its SerialSetAttributes ignores the protocol
// pointer and works on Serial directly. InstallSerial publishes it on a new handle, where sermode
// finds it, and the tests then compare the text shown with the settings in Serial.Mode. The
// loadpcirom test needs no device: RomImage builds its files, and single fields are spoiled for
// the bad cases. Results are picked by the position of the typed line.
struct FAKE_SERIAL {
  EFI_SERIAL_IO_PROTOCOL Protocol{};
  SERIAL_IO_MODE Mode{.ControlMask = 0,
                      .Timeout = 1000,
                      .BaudRate = 115200,
                      .ReceiveFifoDepth = 16,
                      .DataBits = 8,
                      .Parity = 1,
                      .StopBits = 1};
  // What the device replies to new settings; an error here makes it refuse them.
  EFI_STATUS Answer = EFI_SUCCESS;
};
FAKE_SERIAL Serial;

EFI_STATUS EFIAPI SerialSetAttributes(EFI_SERIAL_IO_PROTOCOL*, UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                      EFI_PARITY_TYPE Parity, UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits) {
  // Returning before the first assignment leaves the old settings whole when the device refuses.
  if (EFI_ERROR(Serial.Answer)) return Serial.Answer;
  Serial.Mode.BaudRate = BaudRate;
  Serial.Mode.ReceiveFifoDepth = ReceiveFifoDepth;
  Serial.Mode.Timeout = Timeout;
  Serial.Mode.Parity = Parity;
  Serial.Mode.DataBits = DataBits;
  Serial.Mode.StopBits = StopBits;
  return EFI_SUCCESS;
}

class DeviceCommands : public ShellSession {
 protected:
  void InstallSerial() {
    // The reset drops settings and a refusal left by an earlier test. It has to come before the
    // pointers are set, as it clears them too.
    Serial = {};
    Serial.Protocol.SetAttributes = SerialSetAttributes;
    Serial.Protocol.Mode = &Serial.Mode;
    ASSERT_EQ(Bs()->InstallProtocolInterface(&SerialHandle_, const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID),
                                             EFI_NATIVE_INTERFACE, &Serial.Protocol),
              EFI_SUCCESS);
  }
  void TearDown() override {
    // The handle stays null in tests that install no serial device. The protocol is removed before
    // the base class tears down, because that goes through Bs().
    if (SerialHandle_) {
      Bs()->UninstallProtocolInterface(SerialHandle_, const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID),
                                       &Serial.Protocol);
    }
    ShellSession::TearDown();
  }

 private:
  EFI_HANDLE SerialHandle_ = nullptr;
};

TEST_F(DeviceCommands, ModeListsAndSetsTheConsoleModes) {
  AddFatDisk({});
  // 0x50 and 0x19 are 80 and 25, the mode marked as current in the listing, so setting it must
  // succeed and hexadecimal input is covered as well.
  const auto Lines = RunShell({"mode", "mode 0x50 0x19", "mode 1 2", "mode 80", "mode 80 x"});
  EXPECT_THAT(Lines[0].Shown, HasSubstr("Available modes for console output device.\n"));
  EXPECT_THAT(Lines[0].Shown, HasSubstr("  Col    80 Row    25  *\n"));
  EXPECT_EQ(Lines[1].LastError, "0x0");
  EXPECT_EQ(Lines[2].Shown, "mode: No matching mode found to set\n");
  EXPECT_EQ(Lines[2].LastError, "0x2");
  EXPECT_EQ(Lines[3].Shown, "mode: Too few arguments.\n");
  EXPECT_EQ(Lines[4].Shown, "mode: Invalid argument - 'x'\nmode: No matching mode found to set\n");
}

TEST_F(DeviceCommands, SermodeShowsAndSetsASerialDevice) {
  InstallSerial();
  AddFatDisk({});
  // The device's handle number comes from the listing.
  auto Lines = RunShell({"sermode"});
  const std::string Listing = Lines[0].Shown;
  // Fatal, because the handle number is cut out below at the first parenthesis, and without one
  // the whole listing would be taken as the number.
  ASSERT_THAT(Listing, HasSubstr(" - (115200, N, 8, 1)\n"));
  const std::string Index = Listing.substr(0, Listing.find('('));
  // The whole list runs before the checks on Serial.Mode, so those also show that the refused
  // commands after the first changed nothing. The stop bits argument 15 means 1.5.
  Lines = RunShell({"sermode " + Index + " 9600 e 7 15", "sermode " + Index, "sermode " + Index + " 9600 ee 8 1",
                    "sermode " + Index + " 9600 n 6 1", "sermode " + Index + " 9600 n 8 3", "sermode 1 2",
                    "sermode FFFF 9600 n 8 1"});
  EXPECT_EQ(Lines[0].Shown, "Mode set on handle " + Index + " successfully.\n");
  EXPECT_EQ(Serial.Mode.BaudRate, 9600u);
  EXPECT_EQ(Serial.Mode.Parity, UINT32(EvenParity));
  EXPECT_EQ(Serial.Mode.DataBits, 7u);
  EXPECT_EQ(Serial.Mode.StopBits, UINT32(OneFiveStopBits));
  // The command line has no argument for the FIFO depth, so the value the device already had must
  // be passed back to it.
  EXPECT_EQ(Serial.Mode.ReceiveFifoDepth, 16u);
  EXPECT_THAT(Lines[1].Shown, HasSubstr(" - (9600, E, 7, 1.5)\n"));
  EXPECT_EQ(Lines[2].Shown, "sermode: Invalid argument - 'ee'\n");
  EXPECT_EQ(Lines[3].Shown, "sermode: Invalid argument - '6'\n");
  EXPECT_EQ(Lines[4].Shown, "sermode: Invalid argument - '3'\n");
  EXPECT_EQ(Lines[5].Shown, "sermode: Too few arguments.\n");
  EXPECT_EQ(Lines[6].Shown, "sermode: Handle FFFF is not a serial device handle.\n");

  // The arguments are well formed this time, so the refusal comes from the device and has its own
  // message and status.
  Serial.Answer = EFI_INVALID_PARAMETER;
  Lines = RunShell({"sermode " + Index + " 1 n 8 1"});
  EXPECT_EQ(Lines[0].Shown, "sermode: One or more of the new settings is not supported on handle " + Index + ".\n");
  EXPECT_EQ(Lines[0].LastError, "0x3");
}

TEST_F(DeviceCommands, SermodeWithoutSerialDevices) {
  AddFatDisk({});
  const auto Lines = RunShell({"sermode"});
  EXPECT_EQ(Lines[0].Shown, "sermode: No serial ports found.\n");
  EXPECT_EQ(Lines[0].LastError, "0x2");
}

// One image of an option ROM: the ROM header, the PCI data structure at 0x1C, and the code.
std::string RomImage(UINT16 Units, UINT8 CodeType, bool Last, UINT16 Compression = 0) {
  std::string Image(Units * 512, '\0');
  // Writes in the machine's byte order, so on a little-endian machine 0xAA55 becomes the bytes 55
  // AA. Going through memcpy avoids an unaligned store.
  const auto Put16 = [&](size_t At, UINT16 Value) { memcpy(&Image[At], &Value, 2); };
  Put16(0, 0xAA55);
  Put16(2, Units);
  Put16(4, 0x0EF1);
  Put16(8, 11);
  Put16(12, Compression);
  // This offset and the next must agree with where the code and the "PCIR" structure are placed
  // below, at 0x40 and 0x1C.
  Put16(22, 0x40);
  Put16(24, 0x1C);
  memcpy(&Image[0x1C], "PCIR", 4);
  // The length is kept here as well as at offset 2, both in units of 512 bytes. The endless case
  // clears only this copy.
  Put16(0x1C + 16, Units);
  Image[0x1C + 20] = char(CodeType);
  // The top bit marks the last image; without it a reader goes on to the next one.
  Image[0x1C + 21] = Last ? char(0x80) : 0;
  // It starts like an executable but is none, so an image that is found and tried still fails to
  // load.
  memcpy(&Image[0x40], "MZ not really", 13);
  return Image;
}

TEST_F(DeviceCommands, LoadpciromWalksEveryImageAndReportsEach) {
  // With a length of 0 a walk that just adds it would stay at the same offset for ever, and no
  // last-image bit would stop it. The test passes only if the command ends by itself.
  std::string Endless = RomImage(1, 3, false);
  Endless[0x1C + 16] = 0;  // ImageLength 0 and no last-image bit
  // two.rom holds 512 bytes of code type 0 followed by 1024 bytes of type 3. cut.rom claims 1024
  // bytes but keeps 600, so its headers are intact and only the end is missing.
  AddFatDisk({{"two.rom", RomImage(1, 0, false) + RomImage(2, 3, true)},
              {"bad.rom", "not a rom"},
              {"endless.rom", Endless},
              {"packed.rom", RomImage(1, 3, true, 2)},
              {"cut.rom", RomImage(2, 3, true).substr(0, 600)}});
  const auto Lines =
      RunShell({"fs0:", "loadpcirom -nc two.rom", "loadpcirom bad.rom", "loadpcirom -nc endless.rom",
                "loadpcirom -nc packed.rom", "loadpcirom -nc cut.rom", "loadpcirom -nc none.rom", "loadpcirom"});
  // The legacy image is skipped; the EFI one is image 1.
  EXPECT_EQ(Lines[1].Shown,
            "loadpcirom: File 'FS0:\\two.rom' Image 1 unable to load.\nImage 'FS0:\\two.rom' load result: Not Found\n");
  EXPECT_EQ(Lines[1].LastError, "0xE");
  EXPECT_EQ(Lines[2].Shown,
            "loadpcirom: File 'FS0:\\bad.rom' Image 0 is corrupt.\nImage 'FS0:\\bad.rom' load result: Not Found\n");
  EXPECT_THAT(Lines[3].Shown, HasSubstr("Image 'FS0:\\endless.rom' load result: Not Found\n"));
  // Compression type 2 gets no line about a single image, only the final result; the cut file
  // below ends the same way.
  EXPECT_EQ(Lines[4].Shown, "Image 'FS0:\\packed.rom' load result: Not Found\n");
  EXPECT_EQ(Lines[5].Shown, "Image 'FS0:\\cut.rom' load result: Not Found\n");
  EXPECT_EQ(Lines[6].Shown, "loadpcirom: Cannot open file - 'none.rom'\n");
  EXPECT_EQ(Lines[7].Shown, "loadpcirom: Too few arguments.\n");
}

}  // namespace
