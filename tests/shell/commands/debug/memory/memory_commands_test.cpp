// memmap, dmem and mm in the real shell: the memory map, dumps of memory that the test owns, and units read
// and written through each kind of access, with the answers typed at mm's questions.
#include <gmock/gmock.h>

#include <cstring>

#include "support/shell_session.h"

using testing::HasSubstr;
using testing::StartsWith;

namespace {

class MemoryCommands : public ShellSession {
 protected:
  // A pool buffer in the board's memory, which the commands reach by its address.
  UINT8* Buffer(size_t Size) {
    void* Block = nullptr;
    EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, Size, &Block), EFI_SUCCESS);
    Blocks_.push_back(Block);
    return static_cast<UINT8*>(Block);
  }
  static std::string Hex(const void* Address) {
    char Text[32];
    snprintf(Text, sizeof(Text), "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Address)));
    return Text;
  }
  void TearDown() override {
    for (void* Block : Blocks_) Bs()->FreePool(Block);
    ShellSession::TearDown();
  }

 private:
  std::vector<void*> Blocks_;
};

TEST_F(MemoryCommands, MemmapListsTheMapAndItsTotals) {
  AddFatDisk({});
  const auto Lines = RunShell({"memmap", "memmap -sfo", "memmap x"});
  EXPECT_THAT(Lines[0].Shown, StartsWith("Type       Start            End              # Pages          Attributes\n"));
  EXPECT_THAT(Lines[0].Shown, HasSubstr("\nAvailable  "));
  EXPECT_THAT(Lines[0].Shown, HasSubstr("BS_Data"));
  EXPECT_THAT(Lines[0].Shown, HasSubstr("Total Memory:"));
  EXPECT_EQ(Lines[0].LastError, "0x0");
  EXPECT_THAT(Lines[1].Shown, StartsWith("ShellCommand,\"memmap\"\nMemoryMap,\""));
  EXPECT_THAT(Lines[1].Shown, HasSubstr("MemoryMap,\"BootServiceData\","));
  EXPECT_THAT(Lines[1].Shown, HasSubstr("\nMemoryMapSummary,\""));
  EXPECT_EQ(Lines[2].Shown, "memmap: Too many arguments.\n");
}

TEST_F(MemoryCommands, DmemDumpsMemoryAndTheSystemTable) {
  UINT8* Bytes = Buffer(64);
  for (int At = 0; At < 64; ++At) Bytes[At] = UINT8(0x41 + At % 26);
  AddFatDisk({});
  const std::string Address = Hex(Bytes);
  const auto Lines = RunShell({"dmem " + Address + " 14", "mem " + Address + " 1A", "mem " + Address + " 0x2", "dmem",
                               "dmem 1000 20 -mmio", "dmem xyz"});
  char Offset[16];
  snprintf(Offset, sizeof(Offset), "%08X", unsigned(reinterpret_cast<uintptr_t>(Bytes)));
  EXPECT_THAT(Lines[0].Shown, HasSubstr(std::string("  ") + Offset +
                                        ": 41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  *ABCDEFGHIJKLMNOP*\n"));
  EXPECT_THAT(Lines[0].Shown, HasSubstr(": 51 52 53 54 "));
  EXPECT_THAT(Lines[0].Shown, testing::Not(HasSubstr("55")));
  // The size looks decimal but is hexadecimal: 1A is refused, 0x2 is two bytes.
  EXPECT_EQ(Lines[1].Shown, "dmem: Invalid argument - '1A'\n");
  EXPECT_THAT(Lines[2].Shown, HasSubstr(": 41 42 "));
  EXPECT_THAT(Lines[3].Shown, HasSubstr("Valid EFI Header at Address"));
  EXPECT_THAT(Lines[3].Shown, HasSubstr("Boot Services"));
  EXPECT_EQ(Lines[4].Shown, "dmem: Protocol - PciRootBridgeIo not found.\n");
  EXPECT_EQ(Lines[4].LastError, "0xE");
  EXPECT_EQ(Lines[5].Shown, "dmem: Invalid argument - 'xyz'\n");
}

TEST_F(MemoryCommands, MmReadsAndWritesUnitsOfMemory) {
  UINT8* Bytes = Buffer(32);
  memset(Bytes, 0, 32);
  Bytes[0] = 0x12;
  Bytes[1] = 0x34;
  AddFatDisk({});
  const std::string Address = Hex(Bytes);
  const std::string Second = Hex(Bytes + 2);
  const auto Lines =
      RunShell({"mm " + Address + " -w 2 -n", "mm " + Second + " BEEF -w 2", "mm " + Second + " 1FFFF -w 2",
                // Interactive: 5 is written, Enter steps on, 777 is too large, then q.
                "mm " + Address, "5", "", "777", "q"});
  EXPECT_THAT(Lines[0].Shown, HasSubstr(" : 0x3412\n"));
  EXPECT_EQ(Lines[1].Shown, "");
  EXPECT_EQ(Bytes[2], 0xEF);
  EXPECT_EQ(Bytes[3], 0xBE);
  EXPECT_THAT(Lines[2].Shown, HasSubstr("Invalid argument - '1FFFF'"));
  EXPECT_EQ(Bytes[0], 0x05);
  EXPECT_EQ(Bytes[1], 0x34);
  EXPECT_EQ(Bytes[2], 0xEF);
  const std::string Asked = ShellScreenText(ConsoleOutput());
  EXPECT_THAT(Asked, HasSubstr("mm: Input had incorrect format"));
}

TEST_F(MemoryCommands, MmRefusesWhatItCannotReach) {
  AddFatDisk({});
  const auto Lines = RunShell({"mm 1001 -w 2 -n", "mm 10000 -io -n", "mm FFFF -io -n", "mm 0 -pci -n",
                               "mm 80 -io -w 8 -n", "mm 0 -w 3", "mm 0 -io -pci", "mm 0 -w"});
  EXPECT_EQ(Lines[0].Shown, "mm: Address 1001 is not aligned to the width.\n");
  EXPECT_EQ(Lines[1].Shown, "mm: The I/O address and width pass 0xFFFF.\n");
  EXPECT_EQ(Lines[2].LastError, "0x0");
  EXPECT_EQ(Lines[3].Shown, "mm: Protocol - PciRootBridgeIo not found.\n");
  EXPECT_EQ(Lines[3].LastError, "0xE");
  // The processor has no 64-bit port access: no value is made up.
  EXPECT_EQ(Lines[4].Shown, "mm: Problem accessing the data using Protocol - PciRootBridgeIo\n");
  EXPECT_EQ(Lines[4].LastError, "0xE");
  EXPECT_EQ(Lines[5].Shown, "mm: Bad value - '3' for flag - '-w'\n");
  EXPECT_EQ(Lines[6].Shown, "mm: Too many arguments.\n");
  EXPECT_EQ(Lines[7].Shown, "mm: Missing argument for flag - '-w'\n");
}

}  // namespace
