// The kernel handed over by the host: which setup parts are accepted, how much memory the kernel gets, the
// E820 table, and that a refused kernel leaves nothing allocated.
#include "boot-manager/platform/host_kernel.h"

#include <gmock/gmock.h>

#include <cstring>

#include "boot-manager/boot_test.h"
#include "firmware-core/boards/process/devices/fw_cfg_device.h"
#include "firmware-core/boards/process/process_board.h"
#include "libraries/fw-cfg/fw_cfg.h"

namespace {

// Builds setup pages and memory maps by hand and runs the pieces of the kernel loader on them: the
// acceptance check, the size to reserve and the E820 table. SetupBlock fills in the fields of the
// Linux boot protocol with acceptable defaults, so a table row can spoil one of them at a time.
// Those pieces need no firmware services; the fixture at the end adds an emulated fw_cfg device
// for the loader as a whole, which the test has to probe before it asks for a kernel.
Bytes SetupBlock(UINT16 Version, UINT8 Relocatable = 1, UINT16 BootFlag = 0xAA55, UINT32 Signature = 0x53726448) {
  Bytes Block(0x1000);
  std::memcpy(&Block[0x1FE], &BootFlag, 2);
  // Offset 0x202 is not a multiple of four, so the fields are copied in as bytes and not stored
  // through typed pointers.
  std::memcpy(&Block[0x202], &Signature, 4);
  std::memcpy(&Block[0x206], &Version, 2);
  Block[0x234] = Relocatable;
  return Block;
}

// 0x205 is the oldest protocol accepted and 0x204 the first refused; a size of 0xFFF is one byte
// short of the page the check needs.
TEST(HostKernelSetup, AcceptsOnlyRelocatableKernelsOfNewerProtocols) {
  const struct {
    const char* Name;
    Bytes Block;
    UINTN Size;
    EFI_STATUS Expected;
  } Cases[] = {
      {"protocol 0x20F", SetupBlock(0x20F), 0x1000, EFI_SUCCESS},
      {"protocol 0x205", SetupBlock(0x205), 0x1000, EFI_SUCCESS},
      {"protocol 0x204", SetupBlock(0x204), 0x1000, EFI_UNSUPPORTED},
      {"not relocatable", SetupBlock(0x20F, 0), 0x1000, EFI_UNSUPPORTED},
      {"wrong boot flag", SetupBlock(0x20F, 1, 0x55AA), 0x1000, EFI_UNSUPPORTED},
      {"wrong signature", SetupBlock(0x20F, 1, 0xAA55, 0x12345678), 0x1000, EFI_UNSUPPORTED},
      {"shorter than a page", SetupBlock(0x20F), 0xFFF, EFI_UNSUPPORTED},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(HostKernelCheckSetup(Case.Block.data(), Case.Size), Case.Expected) << Case.Name;
  }
  // A missing block is a caller's mistake and has its own status, apart from a kernel that can't
  // be loaded.
  EXPECT_EQ(HostKernelCheckSetup(nullptr, 0x1000), EFI_INVALID_PARAMETER);
}

TEST(HostKernelSetup, ReservesTheInitSizeButNeverLessThanTheKernel) {
  Bytes Old = SetupBlock(0x20A);
  // With protocol 0x20A the kernel gets three times its own size: 3 * 8 MiB = 24 MiB.
  EXPECT_EQ(HostKernelSize(Old.data(), 8 << 20), UINT64(24) << 20);
  Bytes New = SetupBlock(0x20F);
  const UINT32 InitSize = 64 << 20;
  std::memcpy(&New[0x260], &InitSize, 4);
  EXPECT_EQ(HostKernelSize(New.data(), 8 << 20), UINT64(64) << 20);
  // The larger of the two wins: an init size of 64 MiB covers a kernel of 8 MiB but not one of 80
  // MiB.
  EXPECT_EQ(HostKernelSize(New.data(), 80 << 20), UINT64(80) << 20);
  const UINT32 Zero = 0;
  std::memcpy(&New[0x260], &Zero, 4);
  // An init size of zero gives 0, not the 8 MiB of the kernel, so a caller has to take 0 as no
  // usable size.
  EXPECT_EQ(HostKernelSize(New.data(), 8 << 20), 0u);
}

// Entries are 48 bytes apart while the structure has 40, so a reader that steps by the structure's
// size goes astray at the second entry.
Bytes Descriptor(UINT32 Type, UINT64 Start, UINT64 Pages) {
  EFI_MEMORY_DESCRIPTOR D{};
  D.Type = Type;
  D.PhysicalStart = Start;
  D.NumberOfPages = Pages;
  Bytes Out(48, 0);  // a descriptor size larger than the structure, as firmware may report
  std::memcpy(Out.data(), &D, sizeof(D));
  return Out;
}

TEST(HostKernelE820, MergesNeighboursOfOneTypeAndStopsAt128Entries) {
  Bytes Map;
  for (const Bytes& D : {Descriptor(7, 0, 16), Descriptor(4, 0x10000, 16), Descriptor(0, 0x20000, 1),
                         Descriptor(9, 0x21000, 1), Descriptor(10, 0x22000, 1), Descriptor(8, 0x23000, 1),
                         Descriptor(7, 0x24000, 0), Descriptor(14, 0x25000, 1), Descriptor(5, 0x30000, 2)}) {
    Map.insert(Map.end(), D.begin(), D.end());
  }
  Bytes Block(0x1000);
  // Nine descriptors become six entries. Types 7 and 4 are both usable RAM and touch, so 0x10000 +
  // 0x10000 bytes make one entry of 0x20000. The descriptor of no pages and the one of type 14
  // leave none. Types 0 and 5 are both reserved but lie apart, so they stay two.
  ASSERT_EQ(HostKernelE820(Block.data(), Map.data(), Map.size(), 48), 6);
  const struct {
    UINT64 Start, Size;
    UINT32 Type;
  } Expected[] = {{0, 0x20000, 1},      {0x20000, 0x1000, 2}, {0x21000, 0x1000, 3},
                  {0x22000, 0x1000, 4}, {0x23000, 0x1000, 5}, {0x30000, 0x2000, 2}};
  for (UINTN Index = 0; Index < 6; Index++) {
    UINT64 Start, Size;
    UINT32 Type;
    // An entry is 20 bytes: start, size, type. The second begins at 0x2E4, which is not aligned
    // for 64-bit values, hence the copies.
    std::memcpy(&Start, &Block[0x2D0 + 20 * Index], 8);
    std::memcpy(&Size, &Block[0x2D8 + 20 * Index], 8);
    std::memcpy(&Type, &Block[0x2E0 + 20 * Index], 4);
    EXPECT_EQ(Start, Expected[Index].Start) << Index;
    EXPECT_EQ(Size, Expected[Index].Size) << Index;
    EXPECT_EQ(Type, Expected[Index].Type) << Index;
  }
  Bytes Many;
  for (UINT64 Index = 0; Index < 200; Index++) {
    // Neighbours alternate between reserved and usable, so nothing merges and 200 ranges compete
    // for the table.
    const Bytes D = Descriptor(Index % 2 ? 7 : 0, Index * 0x1000, 1);
    Many.insert(Many.end(), D.begin(), D.end());
  }
  Bytes Full(0x1000);
  // 128 entries of 20 bytes from 0x2D0 end at 0xCD0, still inside the page.
  EXPECT_EQ(HostKernelE820(Full.data(), Many.data(), Many.size(), 48), 128);
}

class HostKernelTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    ProcessFwCfgInit(&FwCfg);
    ASSERT_TRUE(ProcessPortsRegister({0x510, 2, &FwCfg, ProcessFwCfgRead, ProcessFwCfgWrite}));
  }
  void TearDown() override {
    ProcessPortsReset();
    BootTest::TearDown();
  }
  PROCESS_FW_CFG FwCfg;
};

// The process's RAM lies above the loader's limits, so only the absence of a kernel can be seen here; the
// loading itself needs a machine whose RAM lies below them.
TEST_F(HostKernelTest, NoKernelMeansNotFound) {
  FwCfgProbe(nullptr, St());
  EXPECT_EQ(HostKernelBoot(), EFI_NOT_FOUND);
  const UINT64 KernelSize = 0x2000, NoSetup = 0;
  ASSERT_TRUE(ProcessFwCfgAddItem(&FwCfg, FW_CFG_ITEM_KERNEL_SIZE, &KernelSize, 8));
  // A kernel size with a setup size of zero still counts as no kernel.
  ASSERT_TRUE(ProcessFwCfgAddItem(&FwCfg, FW_CFG_ITEM_SETUP_SIZE, &NoSetup, 8));
  // Taken after the items are added, so that the comparison covers the loader's own pages alone.
  const CORE_CENSUS Before = CoreCensus();
  EXPECT_EQ(HostKernelBoot(), EFI_NOT_FOUND);
  EXPECT_EQ(CoreCensus().Pages, Before.Pages);
}

}  // namespace
