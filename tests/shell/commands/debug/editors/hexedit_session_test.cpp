// The hex editor in the real shell, by keys: the bytes it saves to files (read back by mtools), to disk blocks
// and to memory behind a root bridge, what its screen shows (read through a terminal emulator), and what it
// says when a save fails or a command line is wrong.
#include <gmock/gmock.h>

#include <array>
#include <chrono>
#include <deque>
#include <fstream>

#include "editor_screen.h"
#include "support/shell_session.h"
#include "uefi/block_io.h"
#include "uefi/device_path.h"
#include "uefi/pci_root_bridge_io.h"
#include "uefi/simple_pointer.h"

using testing::HasSubstr;

namespace {

constexpr const char* CTRL_D = "\x04";
constexpr const char* CTRL_G = "\x07";
constexpr const char* CTRL_Q = "\x11";
constexpr const char* CTRL_S = "\x13";
constexpr const char* CTRL_T = "\x14";
constexpr const char* CTRL_V = "\x16";
constexpr const char* CTRL_X = "\x18";
constexpr const char* RIGHT = "\x1b[C";
constexpr const char* DELETE = "\x1b[3~";
constexpr const char* PAGE_DOWN = "\x1b[6~";

// Memory behind a root bridge: MEMORY_BASE.. holds the bytes of the test; every other address fails.
constexpr UINT64 MEMORY_BASE = 0x10000;
std::array<UINT8, 64> Memory;

EFI_STATUS EFIAPI MemoryAccess(bool Write, UINT64 Address, UINTN Count, void* Buffer) {
  if (Address < MEMORY_BASE || Count > Memory.size() || Address - MEMORY_BASE > Memory.size() - Count) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8* At = Memory.data() + (Address - MEMORY_BASE);
  if (Write) {
    memcpy(At, Buffer, Count);
  } else {
    memcpy(Buffer, At, Count);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                             UINT64 Address, UINTN Count, void* Buffer) {
  return Width == EfiPciWidthUint8 ? MemoryAccess(false, Address, Count, Buffer) : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI MemoryWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                              UINT64 Address, UINTN Count, void* Buffer) {
  return Width == EfiPciWidthUint8 ? MemoryAccess(true, Address, Count, Buffer) : EFI_UNSUPPORTED;
}

// A pointer that plays back a list of states, one for each GetState; its event stays signalled while states
// remain. 5 counts across and 10 down make one cell each on 80 columns and 25 rows.
struct FAKE_POINTER {
  EFI_SIMPLE_POINTER_PROTOCOL Protocol{};
  EFI_SIMPLE_POINTER_MODE Mode{.ResolutionX = 8, .ResolutionY = 5, .ResolutionZ = 0, .LeftButton = TRUE};
  std::deque<EFI_SIMPLE_POINTER_STATE> States;
  EFI_BOOT_SERVICES* Bs = nullptr;
};
FAKE_POINTER Pointer;

EFI_STATUS EFIAPI PointerGetState(EFI_SIMPLE_POINTER_PROTOCOL*, EFI_SIMPLE_POINTER_STATE* State) {
  if (Pointer.States.empty()) return EFI_NOT_READY;
  *State = Pointer.States.front();
  Pointer.States.pop_front();
  if (!Pointer.States.empty()) Pointer.Bs->SignalEvent(Pointer.Protocol.WaitForInput);
  return EFI_SUCCESS;
}

// A block device of four 512-byte blocks in memory, whose writes and flushes can be made to fail.
struct FAKE_DISK {
  EFI_BLOCK_IO_PROTOCOL Protocol{};
  EFI_BLOCK_IO_MEDIA Media{.MediaId = 1, .MediaPresent = TRUE, .BlockSize = 512, .IoAlign = 0, .LastBlock = 3};
  std::string Bytes = std::string(4 * 512, 'd');
  EFI_STATUS WriteAnswer = EFI_SUCCESS;
  EFI_STATUS FlushAnswer = EFI_SUCCESS;
  bool Flushed = false;
  struct {
    VENDOR_DEVICE_PATH Vendor;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Path{};
};
FAKE_DISK Disk;

EFI_STATUS EFIAPI DiskRead(EFI_BLOCK_IO_PROTOCOL*, UINT32, EFI_LBA Lba, UINTN Size, void* Buffer) {
  if (Lba * 512 + Size > Disk.Bytes.size()) return EFI_INVALID_PARAMETER;
  memcpy(Buffer, Disk.Bytes.data() + Lba * 512, Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskWrite(EFI_BLOCK_IO_PROTOCOL*, UINT32, EFI_LBA Lba, UINTN Size, void* Buffer) {
  if (EFI_ERROR(Disk.WriteAnswer)) return Disk.WriteAnswer;
  if (Lba * 512 + Size > Disk.Bytes.size()) return EFI_INVALID_PARAMETER;
  memcpy(Disk.Bytes.data() + Lba * 512, Buffer, Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskFlush(EFI_BLOCK_IO_PROTOCOL*) {
  Disk.Flushed = !EFI_ERROR(Disk.FlushAnswer);
  return Disk.FlushAnswer;
}

class HexeditSession : public ShellSession {
 protected:
  static std::vector<std::string> Screen(const std::string& Output) { return EditorScreenRows(Output); }

  // The editor's last screen: the output up to the clearing at its exit.
  std::string EditorScreen() const {
    const std::string Output = ConsoleOutput();
    return Output.substr(0, Output.rfind("\x1b[2J"));
  }

  void InstallMemory() {
    Bridge_.Mem = {MemoryRead, MemoryWrite};
    ASSERT_EQ(
        Bs()->InstallProtocolInterface(&BridgeHandle_, const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID),
                                       EFI_NATIVE_INTERFACE, &Bridge_),
        EFI_SUCCESS);
  }

  void InstallPointer(std::deque<EFI_SIMPLE_POINTER_STATE> States) {
    Pointer.Protocol = {};
    Pointer.Bs = Bs();
    Pointer.States = std::move(States);
    Pointer.Protocol.GetState = PointerGetState;
    Pointer.Protocol.Mode = &Pointer.Mode;
    ASSERT_EQ(Bs()->CreateEvent(0, 0, nullptr, nullptr, &Pointer.Protocol.WaitForInput), EFI_SUCCESS);
    ASSERT_EQ(Bs()->SignalEvent(Pointer.Protocol.WaitForInput), EFI_SUCCESS);
    ASSERT_EQ(Bs()->InstallProtocolInterface(&PointerHandle_, const_cast<EFI_GUID*>(&EFI_SIMPLE_POINTER_PROTOCOL_GUID),
                                             EFI_NATIVE_INTERFACE, &Pointer.Protocol),
              EFI_SUCCESS);
  }

  // Installed before the shell starts, so that the shell maps it as blk0.
  void InstallDisk(EFI_STATUS WriteAnswer, EFI_STATUS FlushAnswer) {
    Disk = {};
    Disk.WriteAnswer = WriteAnswer;
    Disk.FlushAnswer = FlushAnswer;
    Disk.Protocol.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
    Disk.Protocol.Media = &Disk.Media;
    Disk.Protocol.ReadBlocks = DiskRead;
    Disk.Protocol.WriteBlocks = DiskWrite;
    Disk.Protocol.FlushBlocks = DiskFlush;
    Disk.Path.Vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
    Disk.Path.Vendor.Guid = {0x6a1ee763, 0xd47a, 0x43b4, {0xaa, 0xbe, 0xef, 0x1d, 0xe2, 0xab, 0x56, 0xfc}};
    Disk.Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&DiskHandle_, &EFI_BLOCK_IO_PROTOCOL_GUID, &Disk.Protocol,
                                                      &EFI_DEVICE_PATH_PROTOCOL_GUID, &Disk.Path, nullptr),
              EFI_SUCCESS);
  }

  void TearDown() override {
    if (DiskHandle_) {
      Bs()->UninstallMultipleProtocolInterfaces(DiskHandle_, &EFI_BLOCK_IO_PROTOCOL_GUID, &Disk.Protocol,
                                                &EFI_DEVICE_PATH_PROTOCOL_GUID, &Disk.Path, nullptr);
    }
    if (PointerHandle_) {
      Bs()->UninstallProtocolInterface(PointerHandle_, const_cast<EFI_GUID*>(&EFI_SIMPLE_POINTER_PROTOCOL_GUID),
                                       &Pointer.Protocol);
      Bs()->CloseEvent(Pointer.Protocol.WaitForInput);
    }
    if (BridgeHandle_) {
      Bs()->UninstallProtocolInterface(BridgeHandle_, const_cast<EFI_GUID*>(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID),
                                       &Bridge_);
    }
    ShellSession::TearDown();
  }

 private:
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Bridge_{};
  EFI_HANDLE BridgeHandle_ = nullptr;
  EFI_HANDLE PointerHandle_ = nullptr;
  EFI_HANDLE DiskHandle_ = nullptr;
};

std::string ReadFile(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), {});
}

std::string Bytes(int Count, int First = 0) {
  std::string Text;
  for (int At = 0; At < Count; ++At) Text += char(First + At);
  return Text;
}

// All keys of one session go in one typed line that ends by leaving the editor: Enter is a command of its
// own (Open Memory), so the Enter that ends the line must reach the shell's prompt, not the editor.
TEST_F(HexeditSession, TypedKeysEditAndSaveTheExactBytes) {
  const struct {
    std::string Name, Before, Keys, After;
  } Cases[] = {
      // Two digits from a high nibble give the byte as typed, one digit shifts into the byte; the save keeps
      // the name that Enter accepts.
      {"over.bin", Bytes(4), std::string("41") + RIGHT + "4" + CTRL_S + "\r" + CTRL_Q, "A\x01\x24\x03"},
      // At the end of a file digits add bytes; a new file is made at the save.
      {"new.bin", "", std::string("deadBEEF") + CTRL_S + "\r" + CTRL_Q, "\xde\xad\xbe\xef"},
      // A byte typed into byte 16 moves the cursor to the next line, where typing appends.
      {"line.bin", Bytes(15), std::string(CTRL_G) + "e\r" + RIGHT + "ff01" + CTRL_S + "\r" + CTRL_Q,
       Bytes(14) + "\x0e\xff\x01"},
      // Delete removes the byte under the cursor, Backspace the one before it.
      {"gone.bin", "abcd", std::string(RIGHT) + DELETE + RIGHT + "\b" + CTRL_S + "\r" + CTRL_Q, "ad"},
      // Cut bytes 2-4 and paste them twice at offset 3 of what is left.
      {"cut.bin", "0123456789",
       std::string(RIGHT) + CTRL_T + RIGHT + RIGHT + CTRL_D + CTRL_X + CTRL_G + "3\r" + CTRL_V + CTRL_V + CTRL_S +
           "\r" + CTRL_Q,
       "0451231236789"},
      // Save under another name; the old file stays as it was.
      {"keep.bin", "xy", std::string("7A") + CTRL_S + "other.bin\r" + CTRL_Q, "xy"},
  };
  FILES Files;
  std::vector<std::string> Lines = {"fs0:"};
  for (const auto& Case : Cases) {
    if (!Case.Before.empty()) Files.push_back({Case.Name, Case.Before});
    Lines.push_back("hexedit " + Case.Name);
    Lines.push_back(Case.Keys);
  }
  AddFatDisk(Files);
  const auto Results = RunShell(Lines);
  for (const auto& Case : Cases) {
    EXPECT_EQ(DiskFile(0, Case.Name), Case.After) << Case.Name;
    EXPECT_EQ(DiskFile(0, Case.Name + ".~sv"), "") << Case.Name;
  }
  EXPECT_EQ(DiskFile(0, "other.bin"), "zy");
}

TEST_F(HexeditSession, TheScreenShowsOffsetsBytesAndCharacters) {
  AddFatDisk({{"view.bin", "AB" + Bytes(14, 0x1E) + "\x7f\xff"}});
  RunShell({"fs0:", "hexedit view.bin", std::string(CTRL_T) + RIGHT + RIGHT + CTRL_D + CTRL_Q});
  const auto Rows = Screen(EditorScreen());
  EXPECT_THAT(Rows[0], HasSubstr("UEFI HEXEDIT view.bin"));
  EXPECT_EQ(Rows[1], "00000000 41 42 1E 1F 20 21 22 23  24 25 26 27 28 29 2A 2B  AB.. !\"#$%&'()*+");
  EXPECT_EQ(Rows[2].substr(0, 14), "00000010 7F FF");
  EXPECT_EQ(Rows[3], "");
  EXPECT_THAT(ShellScreenText(ConsoleOutput()), HasSubstr("2 Lines Read"));
}

// A block shows as one band over the hex columns, from its first byte's high nibble to its last byte's low one.
TEST_F(HexeditSession, ABlockIsDrawnAsOneBand) {
  const auto Band = [](int From, int To) {
    std::string Expected(80, '.');
    for (int Column = From; Column <= To; ++Column) Expected[Column - 1] = '#';
    return Expected;
  };
  const struct {
    std::string Keys;
    std::string FirstRow, SecondRow;
  } Cases[] = {
      // Bytes 3 to 10 of the first line: the blank after byte 10 stays normal.
      {std::string(CTRL_G) + "2\r" + CTRL_T + CTRL_G + "9\r" + CTRL_D + CTRL_Q, Band(16, 39), Band(0, -1)},
      // Byte 15 of the first line to byte 2 of the second.
      {std::string(CTRL_G) + "e\r" + CTRL_T + CTRL_G + "11\r" + CTRL_D + CTRL_Q, Band(53, 57), Band(10, 14)},
      // A block that ends on byte 8 leaves the two blanks after it normal.
      {std::string(CTRL_T) + CTRL_G + "7\r" + CTRL_D + CTRL_Q, Band(10, 32), Band(0, -1)},
  };
  AddFatDisk({{"band.bin", Bytes(40)}});
  for (const auto& Case : Cases) {
    RunShell({"fs0:", "hexedit band.bin", Case.Keys});
    const std::string Screen = EditorScreen();
    EXPECT_EQ(EditorScreenBand(Screen, 1), Case.FirstRow) << Case.Keys;
    EXPECT_EQ(EditorScreenBand(Screen, 2), Case.SecondRow) << Case.Keys;
  }
}

// Pressing on byte 2 and dragging to byte 5 selects bytes 2 to 5, which Ctrl-X then cuts.
TEST_F(HexeditSession, DraggingThePointerSelectsABlock) {
  const auto Step = [](INT32 Columns, INT32 Rows, bool Down) {
    return EFI_SIMPLE_POINTER_STATE{.RelativeMovementX = Columns * 5,
                                    .RelativeMovementY = Rows * 10,
                                    .RelativeMovementZ = 0,
                                    .LeftButton = Down,
                                    .RightButton = FALSE};
  };
  // The pointer starts on byte 1's high nibble (column 10); byte 2 begins in column 13, byte 5 in column 22.
  InstallPointer({Step(3, 0, false), Step(0, 0, true), Step(9, 0, true), Step(0, 0, true), Step(0, 0, false)});
  AddFatDisk({{"drag.bin", "0123456789abcdefXYZ"}});
  RunShell({"fs0:", "hexedit drag.bin", std::string(CTRL_X) + CTRL_S + "\r" + CTRL_Q});
  EXPECT_EQ(DiskFile(0, "drag.bin"), "056789abcdefXYZ");
  EXPECT_TRUE(Pointer.States.empty());
}

// A disk buffer is saved to its blocks after the warning; a cut changes its length, which is said once.
TEST_F(HexeditSession, DiskBlocksAreWrittenExactly) {
  AddFatDisk({{"a.txt", "a"}});
  const std::string Before = ReadFile(DiskImage(0));
  // The OEM name of the boot sector, bytes 3-10, is free for the editor to change.
  RunShell({"fs0:", "hexedit -d fs0 0 1", std::string(RIGHT) + RIGHT + RIGHT + "54" + "4F" + CTRL_S + "y" + CTRL_Q});
  const std::string After = ReadFile(DiskImage(0));
  ASSERT_EQ(After.size(), Before.size());
  EXPECT_EQ(After.substr(3, 2), "TO");
  EXPECT_EQ(After.substr(5), Before.substr(5));
  EXPECT_EQ(After.substr(0, 3), Before.substr(0, 3));
}

// A disk save counts only when the blocks are written and flushed; a failure says so and the editor keeps the
// change, which it then drops on N.
TEST_F(HexeditSession, AFailedDiskSaveSaysSo) {
  const struct {
    EFI_STATUS Write, Flush;
    bool Written, Saved;
  } Cases[] = {
      {EFI_SUCCESS, EFI_SUCCESS, true, true},
      {EFI_DEVICE_ERROR, EFI_SUCCESS, false, false},
      // The device took the blocks but could not flush them: no save to count on.
      {EFI_SUCCESS, EFI_DEVICE_ERROR, true, false},
  };
  InstallDisk(EFI_SUCCESS, EFI_SUCCESS);
  for (const auto& Case : Cases) {
    Disk.Bytes.assign(4 * 512, 'd');
    Disk.WriteAnswer = Case.Write;
    Disk.FlushAnswer = Case.Flush;
    Disk.Flushed = false;
    const size_t Before = ConsoleOutput().size();
    RunShell({"hexedit -d blk0 1 2", std::string("41") + CTRL_S + "y" + CTRL_Q + "n"});
    const std::string Shown = ShellScreenText(ConsoleOutput().substr(Before));
    EXPECT_EQ(Disk.Bytes[512] == 'A', Case.Written) << Shown;
    EXPECT_EQ(Disk.Flushed, Case.Saved);
    EXPECT_EQ(Disk.Bytes.substr(513), std::string(3 * 512 - 1, 'd'));
    EXPECT_EQ(Shown.find("BufferSave: Problems Writing") != std::string::npos, !Case.Saved);
  }
}

TEST_F(HexeditSession, ADiskRangeMustLieOnTheDevice) {
  AddFatDisk({{"a.txt", "a"}}, 1024);
  const auto Lines = RunShell({"fs0:", "hexedit -d fs0 0x800 1", "hexedit -d fs0 7FF 2", "hexedit -d fs0 0 0",
                               "hexedit -d nodisk 0 1", "hexedit -d fs0 7ff 1", std::string(DELETE) + CTRL_Q + "n"});
  EXPECT_EQ(Lines[1].Shown, "Invalid Offset + Size\n");
  EXPECT_EQ(Lines[1].LastError, "0x3");
  EXPECT_EQ(Lines[2].Shown, "Invalid Offset + Size\n");
  EXPECT_EQ(Lines[3].Shown, "Invalid Offset + Size\n");
  EXPECT_EQ(Lines[4].Shown, "Cannot Find Device\n");
  EXPECT_THAT(ShellScreenText(ConsoleOutput()), HasSubstr("Disk/Mem Buffer Length should not be changed"));
}

TEST_F(HexeditSession, MemoryIsReadAndWrittenThroughTheRootBridge) {
  for (size_t At = 0; At < Memory.size(); ++At) Memory[At] = UINT8(At);
  InstallMemory();
  AddFatDisk({});
  const auto Lines =
      RunShell({"fs0:", "hexedit -m 0x10010 20", std::string("CAFE") + CTRL_S + "y" + CTRL_Q, "hexedit -m 0x20000 4",
                "hexedit -m 0xFFFFFFF0 0x20", "hexedit -m x 4", "hexedit -m 0x10000 0"});
  EXPECT_EQ(Memory[0x0F], 0x0F);
  EXPECT_EQ(Memory[0x10], 0xCA);
  EXPECT_EQ(Memory[0x11], 0xFE);
  EXPECT_EQ(Memory[0x12], 0x12);
  EXPECT_EQ(Lines[3].Shown, "Memory Specified Not Accessible\n");
  // As with every refused range, the words then count as too many for a file name.
  EXPECT_EQ(Lines[4].Shown, "hexedit: Invalid argument - '0x20'\nhexedit: Too many arguments.\n");
  EXPECT_EQ(Lines[5].Shown, "hexedit: Invalid argument - 'x'\nhexedit: Too many arguments.\n");
  EXPECT_EQ(Lines[6].Shown, "hexedit: Invalid argument - '0'\nhexedit: Too many arguments.\n");
  EXPECT_EQ(Lines[6].LastError, "0x2");
}

// A grown memory range is saved with the part of the last line that fits, not with zeros in its place.
TEST_F(HexeditSession, AShortenedOrGrownMemoryRangeIsSavedAtItsOwnLength) {
  for (size_t At = 0; At < Memory.size(); ++At) Memory[At] = UINT8(At);
  InstallMemory();
  AddFatDisk({});
  // 20 bytes; two digits typed at offset 0 of a full line do not grow it, Paste of a 1-byte cut does.
  RunShell({"fs0:", "hexedit -m 0x10000 0x14",
            std::string(CTRL_T) + CTRL_D + CTRL_X + CTRL_V + CTRL_V + CTRL_S + "y" + CTRL_Q});
  for (size_t At = 0; At < 0x14; ++At) EXPECT_EQ(Memory[At], At == 0 ? 0 : At - 1) << At;
  EXPECT_EQ(Memory[0x14], 0x14);
}

// The volume has room for the old file but not for a second copy: the save fails, says so, and the old file
// stays whole; the editor keeps the edit until it is told to drop it.
TEST_F(HexeditSession, ASaveThatRunsOutOfRoomKeepsTheOldFile) {
  std::string Big(150 * 1024, '\x5a');
  AddFatDisk({{"big.bin", Big}}, 256);
  RunShell({"fs0:", "hexedit big.bin", std::string("00") + CTRL_S + "\r" + CTRL_Q + "n"});
  EXPECT_EQ(DiskFile(0, "big.bin"), Big);
  EXPECT_EQ(DiskFile(0, "big.bin.~sv"), "");
  EXPECT_THAT(ShellScreenText(ConsoleOutput()), HasSubstr("Write File Failed"));
  EXPECT_THAT(ShellScreenText(ConsoleOutput()), HasSubstr("Buffer modified. Save (Yes/No/Cancel) ?"));
}

// Saving a changed read-only file writes nothing and keeps the editor open with the change.
TEST_F(HexeditSession, ARefusedSaveOnExitKeepsTheEditorOpen) {
  AddFatDisk({{"ro.bin", "ab"}});
  RunShell({"fs0:", "attrib +r ro.bin", "hexedit ro.bin", std::string("00") + CTRL_Q + "y" + CTRL_Q + "n"});
  EXPECT_EQ(DiskFile(0, "ro.bin"), "ab");
  const std::string Text = ShellScreenText(ConsoleOutput());
  EXPECT_THAT(Text, HasSubstr("Read Only File Can Not Be Saved"));
  // The second Ctrl-Q asked again: the editor had not ended.
  const size_t First = Text.find("Buffer modified. Save (Yes/No/Cancel) ?");
  ASSERT_NE(First, std::string::npos);
  EXPECT_NE(Text.find("Buffer modified. Save (Yes/No/Cancel) ?", First + 1), std::string::npos);
}

// Waiting for a key, the editor sends nothing to the terminal: not even the cursor, which stays where it is.
TEST_F(HexeditSession, AnIdleEditorSendsNothing) {
  AddFatDisk({{"idle.bin", Bytes(40)}, {"ro.bin", "ab"}});
  const auto Lines = RunShell({"fs0:", "attrib +r ro.bin", "hexedit idle.bin", std::string(RIGHT) + "4",
                               std::string(CTRL_T) + RIGHT + CTRL_D, std::string("\x1b") + CTRL_Q + "n",
                               "hexedit ro.bin", std::string(CTRL_Q)});
  for (size_t At : {3, 4, 5, 7}) EXPECT_EQ(Lines[At].SentWhileIdle, 0u) << Lines[At].Typed;
}

TEST_F(HexeditSession, BadCommandLinesEndBeforeTheEditorStarts) {
  AddFatDisk({{"a.bin", "a"}});
  const auto Lines = RunShell(
      {"fs0:", "hexedit a.bin b.bin", "hexedit bad*name", "hexedit -x", "hexedit -d fs0 0", "hexedit -d fs0 x 1"});
  EXPECT_EQ(Lines[1].Shown, "hexedit: Too many arguments.\n");
  EXPECT_EQ(Lines[1].LastError, "0x2");
  EXPECT_EQ(Lines[2].Shown, "hexedit: Invalid argument - 'bad*name'\n");
  EXPECT_EQ(Lines[3].Shown, "hexedit: Unknown flag - '-x'\n");
  EXPECT_EQ(Lines[4].Shown, "hexedit: Too few arguments.\nhexedit: Too many arguments.\n");
  EXPECT_EQ(Lines[5].Shown, "hexedit: Missing argument for flag - '-d'\n");
  EXPECT_EQ(Lines[5].LastError, "0x2");
}

// A file of 1 MiB opens, and forty pages down land on the right line. The time is printed for whoever
// watches it; the bench, not a test, judges speed.
TEST_F(HexeditSession, AFileOfOneMegabyteOpensAndScrollsFortyPages) {
  std::string Big;
  for (int At = 0; Big.size() < 1024 * 1024; ++At) Big += char(At * 7);
  AddFatDisk({{"huge.bin", Big}}, 4096);
  std::string PageDowns;
  for (int Page = 0; Page < 40; ++Page) PageDowns += PAGE_DOWN;
  const auto Start = std::chrono::steady_clock::now();
  RunShell({"fs0:", "hexedit huge.bin", PageDowns + "1" + CTRL_Q + "n"});
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  const auto Rows = Screen(EditorScreen());
  // 40 pages of 23 lines: line 921 is on the cursor's row, the first text row.
  EXPECT_EQ(Rows[1].substr(0, 8), "00003980");
  fprintf(stderr, "open, 40 pages down and exit of a 1 MiB file: %.2f s\n", Seconds);
}

}  // namespace
