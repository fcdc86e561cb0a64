// The virtio-blk driver against a small modern virtio device behind a fake PCI I/O: feature negotiation, the
// split ring over many requests, the device's largest segment, flush, read-only disks, and a Stop that resets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "firmware-core/boards/qemu/disks/disk_drivers.h"
#include "support/core_test.h"
#include "uefi/buses/pci_io.h"
#include "uefi/device-path/device_path.h"
#include "uefi/storage/block_io.h"

namespace {

// Plays a modern virtio disk in memory, so that the real driver can be bound to it and watched.
// The driver reaches it through the PCI I/O functions of FAKE_VIRTIO: configuration reads find the
// capabilities, register accesses end in Read and Write, and ringing the queue calls Run, which
// serves the requests from Disk before the driver's register write returns. Run also logs each
// request, and the tests hold that log and the disk's contents against their block I/O calls. The
// fixture installs the driver, connects the fake on demand and checks at the end that the ring's
// memory was given back.
constexpr UINT8 BAR = 4;
// Where the three register areas begin inside the BAR. The capabilities give each a length of
// 0x100, so they don't overlap.
constexpr UINT32 COMMON = 0, NOTIFY = 0x1000, DEVICE = 0x2000, NOTIFY_MULTIPLIER = 4;
// Feature bits. VERSION_1 is bit 32, so it lies in the second 32-bit feature word and is seen only
// with a selector of 1.
constexpr UINT64 VERSION_1 = 1ull << 32, SEGMENT_MAX = 1ull << 1, RO = 1ull << 5, FLUSH = 1ull << 9;
constexpr UINT32 SECTORS = 2048;
constexpr UINT32 LARGEST_SEGMENT = 64 * 1024;

// A modern virtio-blk function: configuration space with its three capabilities, the common configuration,
// and a queue that runs when the driver rings.
struct FAKE_VIRTIO {
  EFI_PCI_IO_PROTOCOL Io;  // first, so that the protocol leads to the device
  UINT8 Config[256] = {};
  // What the driver may pick from. A test that wants another device changes this before the driver
  // connects.
  UINT64 Offered = VERSION_1 | SEGMENT_MAX | FLUSH;
  UINT64 Accepted = 0;
  UINT32 DeviceSelect = 0, DriverSelect = 0;
  UINT8 Status = 0;
  // 256 is the longest queue on offer, and the driver may write back less. The notify offset is
  // not zero, so a driver that ignores it rings at the wrong address.
  UINT16 QueueSize = 256, NotifyOff = 3;
  UINT64 Desc = 0, Driver = 0, Device = 0;
  bool Enabled = false;
  // Counts the requests taken since the last reset. It runs on freely through 16 bits, like the
  // ring's own indices, and is reduced to a slot only when used.
  UINT16 Seen = 0;
  std::vector<UINT8> Disk = std::vector<UINT8>(SECTORS * 512);
  std::vector<UINT32> Requests;  // type << 24 | data bytes / 512, in order
  UINT32 LargestData = 0;
  UINT64 Attributes = 0;
  // Holds what AllocateBuffer gave out and FreeBuffer has not yet taken back.
  std::vector<void*> Buffers;

  static FAKE_VIRTIO* Of(EFI_PCI_IO_PROTOCOL* This) { return reinterpret_cast<FAKE_VIRTIO*>(This); }

  // Writes one vendor capability: ID, link to the next, length, type and BAR, then the area's
  // offset and size. The notify type carries its multiplier behind these, which is why it is 20
  // bytes long and the others 16.
  void Capability(UINT8 At, UINT8 Next, UINT8 Type, UINT32 Offset, UINT8 Length) {
    Config[At] = 0x09, Config[At + 1] = Next, Config[At + 2] = Length, Config[At + 3] = Type, Config[At + 4] = BAR;
    memcpy(&Config[At + 8], &Offset, 4);
    const UINT32 Size = 0x100;
    memcpy(&Config[At + 12], &Size, 4);
    if (Type == 2) memcpy(&Config[At + 16], &NOTIFY_MULTIPLIER, 4);
  }

  FAKE_VIRTIO() {
    const UINT16 Ids[] = {0x1AF4, 0x1042};
    memcpy(Config, Ids, sizeof(Ids));
    Config[0x06] = 0x10;  // a capability list
    Config[0x34] = 0x40;
    // The list runs 0x40, 0x54, 0x68 and ends with a link of 0. The second entry takes 20 bytes,
    // so the third can start no earlier than 0x54 + 0x14 = 0x68.
    Capability(0x40, 0x54, 1, COMMON, 16);
    Capability(0x54, 0x68, 2, NOTIFY, 20);
    Capability(0x68, 0x00, 4, DEVICE, 16);
    // Index * 13 alone repeats every 256 bytes and would make all sectors alike. The second term
    // shifts the pattern every 509 bytes, so data from the wrong sector is noticed.
    for (size_t Index = 0; Index < Disk.size(); ++Index) Disk[Index] = UINT8(Index * 13 + Index / 509);
    // Services not set below stay null, so the driver can call only those the fake has.
    Io = {};
    Io.Pci.Read = ConfigRead;
    Io.Mem.Read = MemRead;
    Io.Mem.Write = MemWrite;
    Io.Map = Map;
    Io.Unmap = Unmap;
    Io.AllocateBuffer = AllocateBuffer;
    Io.FreeBuffer = FreeBuffer;
    Io.Attributes = AttributesOf;
  }

  static EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                      UINTN Count, void* Buffer) {
    // The low two bits of the width are the power of two of the access size: a 32-bit width is 2,
    // so a count of 4 reads 16 bytes.
    const UINTN Bytes = (UINTN(1) << (Width & 3)) * Count;
    if (Offset + Bytes > 256) return EFI_UNSUPPORTED;
    memcpy(Buffer, Of(This)->Config + Offset, Bytes);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                                   UINTN Count, void* Buffer) {
    // The fake takes one register at a time, in its own BAR; anything else is refused.
    if (Bar != BAR || Count != 1) return EFI_UNSUPPORTED;
    const UINT64 Value = Of(This)->Read(UINT32(Offset));
    memcpy(Buffer, &Value, UINTN(1) << (Width & 3));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar,
                                    UINT64 Offset, UINTN Count, void* Buffer) {
    if (Bar != BAR || Count != 1) return EFI_UNSUPPORTED;
    UINT64 Value = 0;
    memcpy(&Value, Buffer, UINTN(1) << (Width & 3));
    Of(This)->Write(UINT32(Offset), Value);
    return EFI_SUCCESS;
  }
  // Device addresses equal host addresses, so Run can use the addresses it finds in the ring as
  // pointers.
  static EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_OPERATION, void* Host, UINTN*,
                               EFI_PHYSICAL_ADDRESS* Device, void** Mapping) {
    *Device = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Host);
    *Mapping = Host;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL*, void*) { return EFI_SUCCESS; }
  // The pages are aligned but not cleared, so the driver has to zero the ring indices before it
  // enables the queue.
  static EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN Pages,
                                          void** Host, UINT64) {
    *Host = aligned_alloc(4096, Pages * 4096);
    Of(This)->Buffers.push_back(*Host);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL* This, UINTN, void* Host) {
    auto& Buffers = Of(This)->Buffers;
    for (auto At = Buffers.begin(); At != Buffers.end(); ++At)
      if (*At == Host) {
        // Erasing makes the iterator invalid, so the loop has to be left at once. A pointer that
        // was never given out, or was freed before, reaches the error below.
        Buffers.erase(At);
        free(Host);
        return EFI_SUCCESS;
      }
    return EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI AttributesOf(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                        UINT64 Attributes, UINT64* Result) {
    FAKE_VIRTIO* Fake = Of(This);
    if (Operation == EfiPciIoAttributeOperationGet) *Result = Fake->Attributes;
    if (Operation == EfiPciIoAttributeOperationSet) Fake->Attributes = Attributes;
    if (Operation == EfiPciIoAttributeOperationEnable) Fake->Attributes |= Attributes;
    return EFI_SUCCESS;
  }

  UINT64 Read(UINT32 Offset) {
    switch (Offset) {
      // Selector 0 gives bits 0 to 31 and selector 1 bits 32 to 63, so VERSION_1 appears as bit 0
      // of the second word.
      case COMMON + 4: return UINT32(Offered >> (32 * DeviceSelect));
      case COMMON + 20: return Status;
      case COMMON + 24: return QueueSize;
      case COMMON + 30: return NotifyOff;
      case DEVICE + 0: return SECTORS;
      case DEVICE + 4: return 0;
      case DEVICE + 8: return LARGEST_SEGMENT;
      default: return 0;
    }
  }

  void Write(UINT32 Offset, UINT64 Value) {
    // Replaces one 32-bit half of a 64-bit field and keeps the other: part 1 with selector 1 sets
    // bit 32. The selector has to be 0 or 1.
    const auto Half = [](UINT64& Field, UINT32 Select, UINT64 Part) {
      Field = (Field & ~(0xFFFFFFFFull << (32 * Select))) | (Part & 0xFFFFFFFF) << (32 * Select);
    };
    switch (Offset) {
      case COMMON + 0: DeviceSelect = UINT32(Value); break;
      case COMMON + 8: DriverSelect = UINT32(Value); break;
      case COMMON + 12: Half(Accepted, DriverSelect, Value); break;
      case COMMON + 20:
        Status = UINT8(Value);
        // Writing 0 resets: the queue stops and counting starts afresh, to match a ring that is
        // set up anew. The driver finds out whether its features were taken by reading the status
        // back and looking for bit 8.
        if (Value == 0) Enabled = false, Seen = 0;
        // The device refuses features it never offered.
        if ((Status & 8) && (Accepted & ~Offered)) Status &= ~8;
        break;
      case COMMON + 24: QueueSize = UINT16(Value); break;
      case COMMON + 28: Enabled = Value != 0; break;
      case COMMON + 32: Half(Desc, 0, Value); break;
      case COMMON + 36: Half(Desc, 1, Value); break;
      case COMMON + 40: Half(Driver, 0, Value); break;
      case COMMON + 44: Half(Driver, 1, Value); break;
      case COMMON + 48: Half(Device, 0, Value); break;
      case COMMON + 52: Half(Device, 1, Value); break;
      default:
        // With notify offset 3 the address is 0x1000 + 3 * 4 = 0x100C. The ring is heeded only
        // once the driver has set status bit 4 and enabled the queue; other writes are dropped.
        if (Offset == NOTIFY + NotifyOff * NOTIFY_MULTIPLIER && (Status & 4) && Enabled) Run();
    }
  }

  // One entry of the descriptor table. Flag 1 says that Next continues the chain, flag 2 that the
  // device writes to the buffer.
  struct DESC {
    UINT64 Address;
    UINT32 Length;
    UINT16 Flags, Next;
  };

  // Takes every chain the driver made available and completes it against Disk.
  void Run() {
    auto* Table = reinterpret_cast<DESC*>(Desc);
    auto* Avail = reinterpret_cast<UINT16*>(Driver);
    auto* Used = reinterpret_cast<UINT16*>(Device);
    // Compares for inequality, not order, because both indices wrap from 65535 to 0. Avail[0]
    // holds flags, Avail[1] the driver's index, and the slots start at Avail[2].
    for (; Seen != Avail[1]; ++Seen) {
      // With a queue of 16, the request counted as 17 is found in slot 1.
      const UINT16 Head = Avail[2 + Seen % QueueSize];
      std::vector<DESC> Chain;
      for (UINT16 At = Head;; At = Table[At].Next) {
        Chain.push_back(Table[At]);
        // The length check ends a chain whose links run in a circle.
        if (!(Table[At].Flags & 1) || Chain.size() > QueueSize) break;
      }
      UINT32 Type = 0, Reserved = 0;
      UINT64 Sector = 0;
      memcpy(&Type, reinterpret_cast<void*>(Chain.front().Address), 4);
      memcpy(&Reserved, reinterpret_cast<void*>(Chain.front().Address + 4), 4);
      memcpy(&Sector, reinterpret_cast<void*>(Chain.front().Address + 8), 8);
      UINT8 Result = 0;
      UINT32 Data = 0;
      // The first descriptor is the request header and the last the status byte, so just those
      // between carry data. A flush has none, and the loop does not run.
      for (size_t Index = 1; Index + 1 < Chain.size(); ++Index) {
        const DESC& Part = Chain[Index];
        Data += Part.Length;
        if (Part.Length > LargestData) LargestData = Part.Length;
        const UINT64 Offset = Sector * 512;
        // A part that would pass the end of the disk fails the request with status 1 and moves no
        // data.
        if (Offset + Part.Length > Disk.size()) {
          Result = 1;
          continue;
        }
        auto* Bytes = reinterpret_cast<UINT8*>(Part.Address);
        // Data moves only if the descriptor's direction fits the request: a read needs a buffer
        // the device may write. With the wrong flag nothing is copied, and the test's comparison
        // fails.
        if (Type == 0 && (Part.Flags & 2)) memcpy(Bytes, Disk.data() + Offset, Part.Length);
        if (Type == 1 && !(Part.Flags & 2)) memcpy(Disk.data() + Offset, Bytes, Part.Length);
        Sector += Part.Length / 512;
      }
      // A read of 64 KiB is logged as 128, a flush as 4 << 24.
      Requests.push_back(Type << 24 | Data / 512);
      *reinterpret_cast<UINT8*>(Chain.back().Address) = Result;
      // The used ring has two 16-bit fields, flags and index, and then elements of two 32-bit
      // values each.
      auto* Element = reinterpret_cast<UINT32*>(Used + 2) + 2 * (Used[1] % QueueSize);
      Element[0] = Head, Element[1] = Data;
      // Raised after the element is filled in, because the driver takes the new index as the sign
      // that the element can be read.
      ++Used[1];
    }
  }
};

#pragma pack(push, 1)
// Packed because readers of a device path step from node to node by the length in each header, so
// no padding may lie between them.
struct FAKE_PATH {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Pci;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// An event of the notify-signal type can't be created without a function, even where the test
// wants nothing done.
void EFIAPI NoOpNotify(EFI_EVENT, void*) {}

class VirtioBlkTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_EQ(VirtioBlkDriverInstall(nullptr), EFI_SUCCESS);
  }
  void TearDown() override {
    if (Handle) {
      // The driver has to let go of the handle before the PCI I/O protocol it uses is removed, and
      // before the driver itself is uninstalled.
      EXPECT_EQ(Bs()->DisconnectController(Handle, nullptr, nullptr), EFI_SUCCESS);
      EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path,
                                                          &EFI_PCI_IO_PROTOCOL_GUID, &Fake.Io, nullptr),
                EFI_SUCCESS);
    }
    EXPECT_EQ(VirtioBlkDriverUninstall(), EFI_SUCCESS);
    EXPECT_TRUE(Fake.Buffers.empty()) << "the ring goes with the Stop";
    CoreTest::TearDown();
  }

  // Installs the fake and connects it; the block I/O it then has, or NULL.
  EFI_BLOCK_IO_PROTOCOL* Connect() {
    Path.Root.Header = {ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}};
    Path.Root.HID = EISA_PNP_ID(0x0A03);
    Path.Pci.Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}};
    Path.Pci.Device = 5;
    Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
    EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path,
                                                      &EFI_PCI_IO_PROTOCOL_GUID, &Fake.Io, nullptr),
              EFI_SUCCESS);
    // The result is not checked: a driver that declines the device shows as a missing block I/O,
    // which is what the caller looks at.
    Bs()->ConnectController(Handle, nullptr, nullptr, FALSE);
    EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
    Bs()->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&BlockIo));
    return BlockIo;
  }

  // Installed on the handle by address, like Path, so both have to stay in place until TearDown
  // has uninstalled them.
  FAKE_VIRTIO Fake;
  FAKE_PATH Path{};
  EFI_HANDLE Handle = nullptr;
};

TEST_F(VirtioBlkTest, ReadsAndWritesThroughTheRingInSegmentsTheDeviceAccepts) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo = Connect();
  ASSERT_NE(BlockIo, nullptr);
  EXPECT_EQ(Fake.Status, 1 | 2 | 4 | 8);
  EXPECT_EQ(Fake.Accepted, VERSION_1 | SEGMENT_MAX | FLUSH);
  EXPECT_EQ(Fake.QueueSize, 16) << "the ring is no longer than the driver needs";
  const EFI_BLOCK_IO_MEDIA& Media = *BlockIo->Media;
  EXPECT_EQ(Media.BlockSize, 512u);
  EXPECT_EQ(Media.LastBlock, SECTORS - 1);
  EXPECT_FALSE(Media.ReadOnly);
  // 300 KiB from block 3: five requests of the largest segment and one of the rest, the data where it was.
  std::vector<UINT8> Read(300 * 1024);
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, Media.MediaId, 3, Read.size(), Read.data()), EFI_SUCCESS);
  EXPECT_EQ(memcmp(Read.data(), Fake.Disk.data() + 3 * 512, Read.size()), 0);
  EXPECT_EQ(Fake.LargestData, LARGEST_SEGMENT);
  // 300 KiB are 600 sectors: four requests of 128 make 512, and 88 remain.
  EXPECT_EQ(Fake.Requests, (std::vector<UINT32>{128, 128, 128, 128, 88}));
  // Enough writes to take the ring round more than once; each lands at its block.
  std::vector<UINT8> Expected = Fake.Disk;
  // With five reads before them, these writes bring the count to 45 on a ring of 16. Each round
  // fills blocks of its own with a value of its own, from 0xA0 to 0xC7.
  for (UINT32 Round = 0; Round < 40; ++Round) {
    std::vector<UINT8> Block(1024, UINT8(0xA0 + Round));
    ASSERT_EQ(BlockIo->WriteBlocks(BlockIo, Media.MediaId, 100 + 2 * Round, Block.size(), Block.data()), EFI_SUCCESS);
    memcpy(Expected.data() + (100 + 2 * Round) * 512, Block.data(), Block.size());
  }
  // Comparing the whole disk also catches a write that strayed outside blocks 100 to 179.
  EXPECT_EQ(Fake.Disk, Expected);
  ASSERT_EQ(BlockIo->FlushBlocks(BlockIo), EFI_SUCCESS);
  EXPECT_EQ(Fake.Requests.back(), 4u << 24) << "a flush carries no data";
}

TEST_F(VirtioBlkTest, RefusesRequestsOutsideTheDiskAndWritesToAReadOnlyOne) {
  // Set before Connect, since the driver learns of it while it negotiates features.
  Fake.Offered |= RO;
  EFI_BLOCK_IO_PROTOCOL* BlockIo = Connect();
  ASSERT_NE(BlockIo, nullptr);
  const UINT32 Id = BlockIo->Media->MediaId;
  EXPECT_TRUE(BlockIo->Media->ReadOnly);
  UINT8 Buffer[1024] = {};
  const struct {
    const char* What;
    EFI_STATUS Got, Expected;
  } Cases[] = {
      {"write", BlockIo->WriteBlocks(BlockIo, Id, 0, 512, Buffer), EFI_WRITE_PROTECTED},
      {"past the end", BlockIo->ReadBlocks(BlockIo, Id, SECTORS - 1, 1024, Buffer), EFI_INVALID_PARAMETER},
      {"part of a block", BlockIo->ReadBlocks(BlockIo, Id, 0, 100, Buffer), EFI_BAD_BUFFER_SIZE},
      {"another medium", BlockIo->ReadBlocks(BlockIo, Id + 1, 0, 512, Buffer), EFI_MEDIA_CHANGED},
      {"no buffer", BlockIo->ReadBlocks(BlockIo, Id, 0, 512, nullptr), EFI_INVALID_PARAMETER},
  };
  // The calls were made while the table was being filled, in the order of its rows. The read past
  // the end starts at the last block, which exists, and fails for its second one.
  for (const auto& Case : Cases) EXPECT_EQ(Case.Got, Case.Expected) << Case.What;
  EXPECT_TRUE(Fake.Requests.empty()) << "nothing refused reaches the device";
}

TEST_F(VirtioBlkTest, LegacyOnlyDeviceIsLeftAloneAndStopResetsTheDevice) {
  Fake.Offered = FLUSH;  // no VERSION_1
  EXPECT_EQ(Connect(), nullptr);
  EXPECT_EQ(Fake.Status & 0x80, 0x80) << "the device is told the driver gave up";
  EXPECT_TRUE(Fake.Buffers.empty());
  Fake.Offered = VERSION_1;
  // Clears the failure bit so that the second attempt meets a device in its initial state. That
  // attempt uses the same handle, so the failed start must not have kept hold of it.
  Fake.Status = 0;
  Bs()->ConnectController(Handle, nullptr, nullptr, FALSE);
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&BlockIo)), EFI_SUCCESS);
  ASSERT_EQ(Bs()->DisconnectController(Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Fake.Status, 0) << "reset";
  EXPECT_NE(Bs()->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&BlockIo)), EFI_SUCCESS);
}
TEST_F(VirtioBlkTest, EndOfBootServicesResetsTheDeviceSoThatItTouchesNoMoreMemory) {
  ASSERT_NE(Connect(), nullptr);
  // Bit 4 shows the driver running, so the zero expected below can come only from a reset.
  ASSERT_EQ(Fake.Status & 4, 4);
  // Signalling one event of the group signals all of them, the driver's among them.
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoOpNotify, nullptr,
                                &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, &Event),
            EFI_SUCCESS);
  ASSERT_EQ(Bs()->SignalEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Fake.Status, 0);
  // Follows from the reset, and with the queue disabled a ring no longer makes the device touch
  // memory.
  EXPECT_FALSE(Fake.Enabled);
  Bs()->CloseEvent(Event);
}
}  // namespace
