// The SCSI bus and disk drivers of the storage image in a real DXE core, over a fake channel: what they find on
// it, a FAT volume read and written through them, the answers of troubled or lying units, and Stop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware-core/storage/disk_fixture.h"
#include "firmware-core/storage/scsi/fake_channel.h"
#include "support/core_test.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/storage/block_io.h"
#include "uefi/storage/scsi_io.h"
#include "uefi/storage/simple_file_system.h"

namespace {
// FatDiskImage and FatDiskVolume get the same count, so that the volume cut out after the test is
// the one put in.
constexpr UINT32 VOLUME_BLOCKS = 16384;
constexpr UINT8 OP_READ10 = 0x28, OP_WRITE10 = 0x2A, OP_READ16 = 0x88, OP_TUR = 0x00, OP_SYNC16 = 0x91,
                OP_REQUEST_SENSE = 0x03, OP_CAPACITY16 = 0x9E;

// A disk of Blocks blocks whose bytes count up, so that any misplaced block shows.
FAKE_UNIT PatternDisk(UINT8 Target, UINT64 Lun, UINTN Blocks, UINT32 BlockSize = 512) {
  FAKE_UNIT Unit;
  Unit.Target = Target;
  Unit.Lun = Lun;
  Unit.BlockSize = BlockSize;
  Unit.Bytes.resize(Blocks * BlockSize);
  // Index * 7 runs through all 256 byte values before it repeats, and the second term shifts the
  // sequence by one every 4096 bytes: byte 0 is 0, byte 4096 is 1.
  for (size_t Index = 0; Index < Unit.Bytes.size(); ++Index) Unit.Bytes[Index] = UINT8(Index * 7 + Index / 4096);
  return Unit;
}

// Starts the storage driver image for each test and owns at most one fake channel. A test makes a
// channel, adds its units, connects, and then checks both the protocols that appear and the log
// the fake keeps.
class ScsiTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    Driver = StartImageFile(TOLV_STORAGE_IMAGE);
    ASSERT_NE(Driver, nullptr);
  }
  void TearDown() override {
    // The drivers use the channel's protocol until they are disconnected, so that comes before the
    // channel is destroyed. The image is unloaded after that, since it refuses to go while it
    // drives a controller.
    if (Channel) {
      Bs()->DisconnectController(Channel->Handle(), nullptr, nullptr);
      Channel.reset();
    }
    // Null when SetUp failed to start the image or the test has unloaded it itself.
    if (Driver) Bs()->UnloadImage(Driver);
    CoreTest::TearDown();
    ScratchRemoveAll();
  }
  // Replaces any earlier channel. A test that loops over cases disconnects a connected one first,
  // because the assignment destroys it.
  FakeChannel& MakeChannel(bool WithPath = true, UINT32 Attributes = 3, UINT32 IoAlign = 4) {
    Channel = std::make_unique<FakeChannel>(Bs(), WithPath, Attributes, IoAlign);
    return *Channel;
  }
  // Installs the channel as well, so it is called once for each channel. A test that connects
  // again calls ConnectController directly.
  EFI_STATUS Connect(bool Recursive = false, EFI_DEVICE_PATH_PROTOCOL* Remaining = nullptr) {
    EXPECT_EQ(Channel->Install(), EFI_SUCCESS);
    return Bs()->ConnectController(Channel->Handle(), nullptr, Remaining, Recursive);
  }
  // Gives null when the handle lacks the protocol, and T has to be the interface type that belongs
  // to Guid.
  template <typename T>
  T* On(EFI_HANDLE Handle, const EFI_GUID& Guid) {
    void* Interface = nullptr;
    return Bs()->HandleProtocol(Handle, &Guid, &Interface) == EFI_SUCCESS ? static_cast<T*>(Interface) : nullptr;
  }
  // The block I/O of the only disk, after connecting a channel with just Unit.
  EFI_BLOCK_IO_PROTOCOL* OnlyDisk(FAKE_UNIT Unit) {
    // The channel gets its own copy of the unit, so the caller's Bytes remain as the reference to
    // compare with.
    MakeChannel().Add(std::move(Unit));
    EXPECT_EQ(Connect(true), EFI_SUCCESS);
    const auto Disks = HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID);
    // More than one disk gives null just as none does, so the caller's check for null also catches
    // stray handles.
    return Disks.size() == 1 ? On<EFI_BLOCK_IO_PROTOCOL>(Disks[0], EFI_BLOCK_IO_PROTOCOL_GUID) : nullptr;
  }
  static std::vector<UINT8> PathBytes(const EFI_DEVICE_PATH_PROTOCOL* Path) {
    const auto* Bytes = reinterpret_cast<const UINT8*>(Path);
    // Steps by each node's little-endian length in bytes 2 and 3 until the end node. The channel's
    // path has nodes of 12 and 6 bytes, which puts the end node at 18.
    size_t Size = 0;
    while (Bytes[Size] != END_DEVICE_PATH_TYPE) Size += Bytes[Size + 2] | Bytes[Size + 3] << 8;
    // The 4 bytes of the end node belong to the result, so 18 becomes 22 for the channel's path.
    return {Bytes, Bytes + Size + 4};
  }

  EFI_HANDLE Driver = nullptr;
  std::unique_ptr<FakeChannel> Channel;
};

TEST_F(ScsiTest, PutsAChildOnEveryUnitThatAnswersWithTheChannelsPathAndItsNode) {
  FakeChannel& Fake = MakeChannel();
  Fake.Add(PatternDisk(0, 0, 64));
  Fake.Add(PatternDisk(0, 3, 64));
  FAKE_UNIT Cd = PatternDisk(2, 0, 16, 2048);
  Cd.Type = 0x05;
  Cd.Removable = true;
  Fake.Add(Cd);
  // Type 0x03 is a processor device: it gets a SCSI I/O child, but no disk driver on top.
  FAKE_UNIT Processor;
  Processor.Target = 2;
  Processor.Lun = 1;
  Processor.Type = 0x03;
  Fake.Add(Processor);
  FAKE_UNIT Absent;  // enumerated, but its inquiry says that nothing is attached
  Absent.Target = 2;
  Absent.Lun = 2;
  Absent.Type = 0x7F;
  Fake.Add(Absent);
  ASSERT_EQ(Connect(true), EFI_SUCCESS);

  const auto Children = HandlesWith(EFI_SCSI_IO_PROTOCOL_GUID);
  // Five units are enumerated, but the one of type 0x7F gets no child.
  ASSERT_EQ(Children.size(), 4u);
  const struct {
    UINT8 Target;
    UINT64 Lun;
    UINT8 Type;
  } Expected[] = {{0, 0, 0x00}, {0, 3, 0x00}, {2, 0, 0x05}, {2, 1, 0x03}};
  // Handles are expected in the order in which the units were added, which is also the order of
  // Expected.
  for (size_t Index = 0; Index < Children.size(); ++Index) {
    auto* Io = On<EFI_SCSI_IO_PROTOCOL>(Children[Index], EFI_SCSI_IO_PROTOCOL_GUID);
    // The outputs start with values that no unit here has, so a call that succeeds without writing
    // them is noticed.
    UINT8 Type = 0xFF, Target[TARGET_MAX_BYTES] = {0xEE}, *At = Target;
    UINT64 Lun = 99;
    ASSERT_EQ(Io->GetDeviceType(Io, &Type), EFI_SUCCESS);
    ASSERT_EQ(Io->GetDeviceLocation(Io, &At, &Lun), EFI_SUCCESS);
    EXPECT_EQ(Type, Expected[Index].Type);
    EXPECT_EQ(Target[0], Expected[Index].Target);
    EXPECT_EQ(Target[15], 0);
    EXPECT_EQ(Lun, Expected[Index].Lun);
    EXPECT_EQ(Io->IoAlign, 4u);

    auto Path = PathBytes(On<EFI_DEVICE_PATH_PROTOCOL>(Children[Index], EFI_DEVICE_PATH_PROTOCOL_GUID));
    auto Want = PathBytes(Channel->Path());
    const UINT8 Node[8] = {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, 8, 0, Expected[Index].Target, 0, UINT8(Lun), 0};
    // The child's path is the channel's with one 8-byte SCSI node put in front of the 4-byte end
    // node. Target and LUN take two little-endian bytes each.
    Want.insert(Want.end() - 4, Node, Node + 8);
    EXPECT_EQ(Path, Want) << Index;
  }
  // Block I/O only on the disks and the CD drive; the CD is read-only.
  const auto Disks = HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID);
  ASSERT_EQ(Disks.size(), 3u);
  EXPECT_EQ(On<EFI_BLOCK_IO_PROTOCOL>(Disks[2], EFI_BLOCK_IO_PROTOCOL_GUID)->Media->BlockSize, 2048u);
  EXPECT_TRUE(On<EFI_BLOCK_IO_PROTOCOL>(Disks[2], EFI_BLOCK_IO_PROTOCOL_GUID)->Media->ReadOnly);
  EXPECT_TRUE(On<EFI_BLOCK_IO_PROTOCOL>(Disks[2], EFI_BLOCK_IO_PROTOCOL_GUID)->Media->RemovableMedia);
  // 64 blocks make 63 the last one.
  EXPECT_EQ(On<EFI_BLOCK_IO_PROTOCOL>(Disks[0], EFI_BLOCK_IO_PROTOCOL_GUID)->Media->LastBlock, 63u);
  // A timeout of 0 means to wait without limit in the pass-thru protocol, so the drivers must set
  // one on each request.
  EXPECT_EQ(Fake.ZeroTimeouts, 0u);
  EXPECT_EQ(Fake.Misaligned, 0u);

  // Both drivers answer to their names on the handles they drive.
  auto* Names = On<EFI_COMPONENT_NAME2_PROTOCOL>(Driver, EFI_COMPONENT_NAME2_PROTOCOL_GUID);
  ASSERT_NE(Names, nullptr);
  CHAR16* Name = nullptr;
  // Adds up the right names over all driver instances. Two in total means that the channel and the
  // disk are each named once, not by several instances.
  size_t Named = 0;
  for (EFI_HANDLE Handle : HandlesWith(EFI_COMPONENT_NAME2_PROTOCOL_GUID)) {
    auto* Each = On<EFI_COMPONENT_NAME2_PROTOCOL>(Handle, EFI_COMPONENT_NAME2_PROTOCOL_GUID);
    if (Each->GetControllerName(Each, Channel->Handle(), nullptr, "en", &Name) == EFI_SUCCESS)
      Named += std::u16string(Name) == u"SCSI Channel";
    if (Each->GetControllerName(Each, Children[0], nullptr, "en", &Name) == EFI_SUCCESS)
      Named += std::u16string(Name) == u"SCSI Disk";
  }
  EXPECT_EQ(Named, 2u);
}

TEST_F(ScsiTest, BelievesAnEndlessEnumerationOnlySoFar) {
  FakeChannel& Fake = MakeChannel();
  Fake.Add(PatternDisk(0, 0, 8));
  Fake.Add(PatternDisk(0, 1, 8));
  Fake.EndlessEnumeration = true;
  // Without recursion no driver is started on the new children, so the log holds just the commands
  // sent while they were found.
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(EFI_SCSI_IO_PROTOCOL_GUID).size(), 2u);
  EXPECT_GT(Fake.Enumerated, 2u);
  EXPECT_LE(Fake.Enumerated, 513u);
  // Units already present are asked nothing again.
  EXPECT_EQ(Fake.Commands.size(), 2u);
}

TEST_F(ScsiTest, LeavesAChannelWithoutADevicePathOrALogicalViewAlone) {
  // The first case lacks a device path; the second has the attribute for physical devices (1)
  // without the one for logical devices (2).
  const struct {
    bool WithPath;
    UINT32 Attributes;
  } Cases[] = {{false, 3}, {true, 1}};
  for (const auto& [WithPath, Attributes] : Cases) {
    MakeChannel(WithPath, Attributes).Add(PatternDisk(0, 0, 8));
    EXPECT_NE(Connect(true), EFI_SUCCESS);
    EXPECT_TRUE(HandlesWith(EFI_SCSI_IO_PROTOCOL_GUID).empty());
    // The channel must be turned down on its protocols alone, before a single command is sent.
    EXPECT_TRUE(Channel->Commands.empty());
    Channel.reset();
  }
}

TEST_F(ScsiTest, ReadsAndWritesAFatVolumeThatTheToolsThenFindWhole) {
  FAKE_UNIT Unit;
  Unit.Bytes = FatDiskImage("TOLVSCSI", VOLUME_BLOCKS, "over scsi\n");
  ASSERT_FALSE(Unit.Bytes.empty()) << "mkfs.fat and mtools are needed";
  Unit.Lun = 0x0001000000000000;  // the LUN goes through as the channel gave it
  MakeChannel().Add(Unit);
  ASSERT_EQ(Connect(true), EFI_SUCCESS);

  const auto Volumes = HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
  ASSERT_EQ(Volumes.size(), 1u);
  auto* FileSystem = On<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Volumes[0], EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
  // TPL_CALLBACK is the highest level at which the UEFI specification allows file system calls.
  // Notifications queued at that level wait until RestoreTPL, so the transfers have to finish
  // without them.
  const EFI_TPL Old = Bs()->RaiseTPL(TPL_CALLBACK);
  EFI_FILE_PROTOCOL* Root;
  ASSERT_EQ(FileSystem->OpenVolume(FileSystem, &Root), EFI_SUCCESS);
  EXPECT_EQ(FileReadAll(Root, u"GIVEN.TXT"), "over scsi\n");
  std::string Large(1536 * 1024, 0);
  // A period of 23 does not divide the block size: 512 % 23 is 6, so each block starts six letters
  // on from the one before, and swapped neighbours would show.
  for (size_t Index = 0; Index < Large.size(); ++Index) Large[Index] = char('a' + Index % 23);
  ASSERT_EQ(FileWriteAll(Root, u"Large File.bin", Large), EFI_SUCCESS);
  Root->Close(Root);
  Bs()->RestoreTPL(Old);

  // A file's data goes in few requests, not block by block.
  EXPECT_LT(Channel->Count(OP_WRITE10), 64u);
  EXPECT_EQ(Channel->ZeroTimeouts, 0u);
  // The drivers are stopped before the medium is examined, so what the tools see is what actually
  // reached the unit.
  EXPECT_EQ(Bs()->DisconnectController(Channel->Handle(), nullptr, nullptr), EFI_SUCCESS);
  const std::string Check = ScratchPath("check.img");
  // The fake's own unit, not the local copy passed to Add: the writes went there, and Contents
  // needs the element of the channel itself.
  const FAKE_UNIT& Held = Channel->Unit(0, Unit.Lun);
  WriteFileBytes(Check, FatDiskVolume(Channel->Contents(Held, Held.Bytes.size()), VOLUME_BLOCKS));
  // With -n the check changes nothing, and exit code 0 means that it found no errors.
  EXPECT_EQ(RunTool("fsck.fat -n " + Check), 0);
  // Reading the file with mtools checks the written data independently of the firmware's own FAT
  // code.
  EXPECT_EQ(ToolOutput("MTOOLS_SKIP_CHECK=1 mtype -i " + Check + " '::Large File.bin'"), Large);
}

TEST_F(ScsiTest, SplitsRequestsToWhatTheUnitAndTheChannelTake) {
  // 1 MiB is 2048 blocks of 512 bytes. A unit limit of 256 blocks makes 8 requests, and a channel
  // limit of 64 KiB makes 16.
  const struct {
    UINT32 UnitLimit, ChannelLimit;
    UINTN Reads;  // requests that reached the unit for 1 MiB
  } Cases[] = {{0, 0, 1}, {256, 0, 8}, {0, 64 * 1024, 16}};
  for (const auto& [UnitLimit, ChannelLimit, Reads] : Cases) {
    FAKE_UNIT Unit = PatternDisk(0, 0, 4096);
    Unit.MaxTransferBlocks = UnitLimit;
    auto* Disk = OnlyDisk(Unit);
    ASSERT_NE(Disk, nullptr);
    // Set only after connecting, and announced nowhere, so the driver learns of it from the
    // refusal of its first large read. The unit's limit, in contrast, is readable from its block
    // limits page.
    Channel->MaxBytes = ChannelLimit;
    // Drops the commands sent while connecting, so the count covers this read only.
    Channel->Commands.clear();
    std::vector<UINT8> Got(1024 * 1024);
    ASSERT_EQ(Disk->ReadBlocks(Disk, Disk->Media->MediaId, 100, Got.size(), Got.data()), EFI_SUCCESS);
    // Starting at block 100 rather than 0 also shows whether each part gets the right address: the
    // data begins at byte 51200.
    EXPECT_TRUE(std::equal(Got.begin(), Got.end(), Unit.Bytes.begin() + 100 * 512));
    // The one refused by the channel, then only requests of the size it named.
    EXPECT_EQ(Channel->Count(OP_READ10), Reads + (ChannelLimit ? 1 : 0)) << UnitLimit << " " << ChannelLimit;
    Bs()->DisconnectController(Channel->Handle(), nullptr, nullptr);
    Channel.reset();
  }
}

TEST_F(ScsiTest, AddressesBlocksBeyondTwoTebibytesWithLongCommands) {
  FAKE_UNIT Unit = PatternDisk(0, 0, 16);
  // Only the first 16 blocks have memory in Bytes. The fake keeps blocks written beyond them
  // separately, so the size costs nothing.
  Unit.Blocks = 0x100000100ULL;  // 2 TiB and 128 KiB in 512-byte blocks
  auto* Disk = OnlyDisk(Unit);
  ASSERT_NE(Disk, nullptr);
  EXPECT_EQ(Disk->Media->LastBlock, 0x1000000FFULL);
  // The 10-byte command can only answer 0xFFFFFFFF for this size, so the driver has to follow up
  // with the 16-byte one.
  EXPECT_EQ(Channel->Count(OP_CAPACITY16), 1u);
  Channel->Commands.clear();
  std::vector<UINT8> Block(4096, 0x5A), Back(4096);
  // Block 0x100000010 does not fit the 32-bit address of the 10-byte commands. The 4096 bytes are
  // 8 blocks in one request.
  ASSERT_EQ(Disk->WriteBlocks(Disk, Disk->Media->MediaId, 0x100000010ULL, Block.size(), Block.data()), EFI_SUCCESS);
  ASSERT_EQ(Disk->ReadBlocks(Disk, Disk->Media->MediaId, 0x100000010ULL, Back.size(), Back.data()), EFI_SUCCESS);
  EXPECT_EQ(Back, Block);
  EXPECT_EQ(Channel->Count(OP_READ16), 1u);
  EXPECT_EQ(Channel->Count(OP_READ10), 0u);
  EXPECT_EQ(Disk->FlushBlocks(Disk), EFI_SUCCESS);
  EXPECT_EQ(Channel->Count(OP_SYNC16), 1u);

  // Block I/O 2 answers the same request and signals its token.
  auto* Disk2 = On<EFI_BLOCK_IO2_PROTOCOL>(HandlesWith(EFI_BLOCK_IO2_PROTOCOL_GUID).at(0), EFI_BLOCK_IO2_PROTOCOL_GUID);
  ASSERT_NE(Disk2, nullptr);
  EFI_BLOCK_IO2_TOKEN Token{};
  ASSERT_EQ(Bs()->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Token.Event), EFI_SUCCESS);
  // Cleared so that the comparison below cannot pass on data left from the first read.
  Back.assign(Back.size(), 0);
  ASSERT_EQ(Disk2->ReadBlocksEx(Disk2, Disk->Media->MediaId, 0x100000010ULL, &Token, Back.size(), Back.data()),
            EFI_SUCCESS);
  // CheckEvent succeeds only for a signalled event, so the token must be complete without any
  // further waiting.
  EXPECT_EQ(Bs()->CheckEvent(Token.Event), EFI_SUCCESS);
  EXPECT_EQ(Token.TransactionStatus, EFI_SUCCESS);
  EXPECT_EQ(Back, Block);
  Bs()->CloseEvent(Token.Event);
}

TEST_F(ScsiTest, TurnsWhatTheUnitAnswersIntoTheRightStatus) {
  using K = FAKE_FAULT;
  // The initialisers follow FAKE_FAULT's fields: kind, opcode, key, two sense codes, Value, Times.
  // Those left out keep their defaults, so a fault without Times is played once and a retry then
  // meets a healthy unit. Times 1000 stands for a fault that outlasts the retries.
  const struct {
    const char* What;
    FAKE_FAULT Fault;
    bool Write;
    EFI_STATUS Expected;
  } Cases[] = {
      {"unit attention after a reset, once", {K::CHECK, OP_READ10, 0x6, 0x29, 0x00}, false, EFI_SUCCESS},
      {"busy three times", {K::BUSY, OP_READ10, 0, 0, 0, 0, 3}, false, EFI_SUCCESS},
      {"busy for ever", {K::BUSY, OP_READ10, 0, 0, 0, 0, 1000}, false, EFI_DEVICE_ERROR},
      {"channel queue full, once", {K::NOT_READY_STATUS, OP_READ10}, false, EFI_SUCCESS},
      {"bus reset, once", {K::ADAPTER, OP_READ10, 0, 0, 0, 0x0E}, false, EFI_SUCCESS},
      {"parity error for ever", {K::ADAPTER, OP_READ10, 0, 0, 0, 0x0F, 1000}, false, EFI_DEVICE_ERROR},
      {"recovered error", {K::CHECK, OP_READ10, 0x1, 0x17, 0x01}, false, EFI_SUCCESS},
      {"medium error", {K::CHECK, OP_READ10, 0x3, 0x11, 0x00}, false, EFI_DEVICE_ERROR},
      {"hardware error", {K::CHECK, OP_WRITE10, 0x4, 0x44, 0x00}, true, EFI_DEVICE_ERROR},
      {"write protected", {K::CHECK, OP_WRITE10, 0x7, 0x27, 0x00}, true, EFI_WRITE_PROTECTED},
      {"medium gone", {K::CHECK, OP_READ10, 0x2, 0x3A, 0x00}, false, EFI_NO_MEDIA},
      {"becoming ready a while", {K::CHECK, OP_READ10, 0x2, 0x04, 0x01, 0, 5}, false, EFI_SUCCESS},
      {"sense without its data", {K::CHECK_NO_SENSE, OP_READ10}, false, EFI_SUCCESS},
      {"sense longer than its room", {K::SENSE_OVERLONG, OP_READ10, 0x3, 0x11, 0x00}, false, EFI_DEVICE_ERROR},
      {"short read", {K::SHORT, OP_READ10, 0, 0, 0, 512}, false, EFI_DEVICE_ERROR},
      {"residual beyond the buffer", {K::OVERLONG, OP_READ10, 0, 0, 0, 4096}, false, EFI_DEVICE_ERROR},
      {"short write", {K::SHORT, OP_WRITE10, 0, 0, 0, 1}, true, EFI_DEVICE_ERROR},
  };
  for (const auto& Case : Cases) {
    // Each case has a fresh channel and disk, because a fault may leave its mark on the media
    // state, such as read-only or no medium.
    auto* Disk = OnlyDisk(PatternDisk(0, 0, 64));
    ASSERT_NE(Disk, nullptr) << Case.What;
    // Queued after connecting and tied to the opcode under test, so it meets this transfer rather
    // than the probing before it.
    Channel->Faults.push_back(Case.Fault);
    // 4096 bytes are 8 blocks. The short read thus reports 3584 bytes, and the overlong one claims
    // 8192.
    std::vector<UINT8> Buffer(4096, 0x11);
    const EFI_STATUS Status = Case.Write ? Disk->WriteBlocks(Disk, Disk->Media->MediaId, 8, 4096, Buffer.data())
                                         : Disk->ReadBlocks(Disk, Disk->Media->MediaId, 8, 4096, Buffer.data());
    EXPECT_EQ(Status, Case.Expected) << Case.What;
    // Retries are bounded: a unit that never recovers costs a handful of requests.
    EXPECT_LT(Channel->Commands.size(), 60u) << Case.What;
    // When the check condition brings no sense data, the driver asks for it once. The fake answers
    // key 0, and the repeated read succeeds.
    if (Case.Fault.Kind == K::CHECK_NO_SENSE) EXPECT_EQ(Channel->Count(OP_REQUEST_SENSE), 1u);
    // The sense codes for write protection and for a missing medium must also show in Media, not
    // just in the returned status.
    if (Case.Expected == EFI_WRITE_PROTECTED) EXPECT_TRUE(Disk->Media->ReadOnly);
    if (Case.Expected == EFI_NO_MEDIA) EXPECT_FALSE(Disk->Media->MediaPresent);
    Bs()->DisconnectController(Channel->Handle(), nullptr, nullptr);
    Channel.reset();
  }
}

TEST_F(ScsiTest, WaitsForAUnitThatIsBecomingReadyAndKeepsAnEmptyDriveWithoutMedium) {
  FAKE_UNIT Unit = PatternDisk(0, 0, 64);
  MakeChannel().Add(Unit);
  Channel->Faults.push_back({FAKE_FAULT::CHECK, OP_TUR, 0x6, 0x29, 0x00, 0, 2});
  // Played after the entry above, since both are for the same opcode: two unit attentions, three
  // answers of becoming ready, then a good one make the 6 commands expected below.
  Channel->Faults.push_back({FAKE_FAULT::CHECK, OP_TUR, 0x2, 0x04, 0x01, 0, 3});
  ASSERT_EQ(Connect(true), EFI_SUCCESS);
  ASSERT_EQ(HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID).size(), 1u);
  EXPECT_EQ(Channel->Count(OP_TUR), 6u);
  Bs()->DisconnectController(Channel->Handle(), nullptr, nullptr);
  Channel.reset();

  // An empty CD drive has block I/O without a medium; a disc put in shows as a change of medium.
  FAKE_UNIT Cd = PatternDisk(0, 0, 32, 2048);
  Cd.Type = 0x05;
  Cd.Removable = true;
  Cd.MediumPresent = false;
  auto* Drive = OnlyDisk(Cd);
  ASSERT_NE(Drive, nullptr);
  EXPECT_FALSE(Drive->Media->MediaPresent);
  std::vector<UINT8> Sector(2048);
  // Saved as a value, because the driver updates the Media structure in place when the medium
  // changes.
  const UINT32 Before = Drive->Media->MediaId;
  EXPECT_EQ(Drive->ReadBlocks(Drive, Before, 0, 2048, Sector.data()), EFI_NO_MEDIA);
  // Puts the disc in behind the driver's back; nothing tells it until the next request.
  Channel->Unit(0, 0).MediumPresent = true;
  // The caller still holds the old media id, so this read fails, but it brings Media up to date:
  // new id, medium present, real size.
  EXPECT_EQ(Drive->ReadBlocks(Drive, Before, 0, 2048, Sector.data()), EFI_MEDIA_CHANGED);
  EXPECT_TRUE(Drive->Media->MediaPresent);
  EXPECT_NE(Drive->Media->MediaId, Before);
  EXPECT_EQ(Drive->Media->LastBlock, 31u);
  // A unit attention for a changed medium is reported, not retried over.
  Channel->Faults.push_back({FAKE_FAULT::CHECK, OP_READ10, 0x6, 0x28, 0x00});
  const UINT32 Now = Drive->Media->MediaId;
  EXPECT_EQ(Drive->ReadBlocks(Drive, Now, 0, 2048, Sector.data()), EFI_MEDIA_CHANGED);
  EXPECT_NE(Drive->Media->MediaId, Now);
  // With the current id the read succeeds. Block 1 of 2048 bytes starts at byte 2048 of the
  // pattern.
  ASSERT_EQ(Drive->ReadBlocks(Drive, Drive->Media->MediaId, 1, 2048, Sector.data()), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(Sector.begin(), Sector.end(), Cd.Bytes.begin() + 2048));
}

TEST_F(ScsiTest, PutsNoBlockIoOnAUnitThatLiesAboutItsSize) {
  // In the fifth case (LastBlock + 1) * 4096 does not fit in 64 bits, and in the last one
  // LastBlock + 1 itself wraps to 0. The size 1000 is not a power of two, and 1 << 24 is 16 MiB.
  const struct {
    const char* What;
    UINT64 LastBlock;
    UINT32 BlockSize;
  } Cases[] = {
      {"nothing at all", 0, 0},
      {"zero block size", 63, 0},
      {"odd block size", 63, 1000},
      {"huge block size", 63, 1u << 24},
      {"more bytes than 64 bits hold", ~UINT64(0) - 1, 4096},
      {"capacity of all ones", ~UINT64(0), 512},
  };
  for (const auto& [What, LastBlock, BlockSize] : Cases) {
    FAKE_UNIT Unit = PatternDisk(0, 0, 64);
    Unit.LieAboutCapacity = true;
    Unit.CapacityLastBlock = LastBlock;
    Unit.CapacityBlockSize = BlockSize;
    MakeChannel().Add(Unit);
    // The status is not checked: what counts is that the unit keeps its SCSI I/O child while no
    // block I/O appears on it.
    Connect(true);
    EXPECT_EQ(HandlesWith(EFI_SCSI_IO_PROTOCOL_GUID).size(), 1u) << What;
    EXPECT_TRUE(HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID).empty()) << What;
    Bs()->DisconnectController(Channel->Handle(), nullptr, nullptr);
    Channel.reset();
  }
}

TEST_F(ScsiTest, StopTakesTheChildrenAwayAndARemainingPathAddsOnlyItsUnit) {
  FakeChannel& Fake = MakeChannel();
  Fake.Add(PatternDisk(0, 0, 64));
  Fake.Add(PatternDisk(1, 2, 64));
  ASSERT_EQ(Connect(true), EFI_SUCCESS);
  ASSERT_EQ(HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID).size(), 2u);
  // The image refuses to unload while its drivers hold the channel; the same call succeeds at the
  // end, after the disconnect.
  EXPECT_EQ(Bs()->UnloadImage(Driver), EFI_ACCESS_DENIED);
  ASSERT_EQ(Bs()->DisconnectController(Channel->Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(HandlesWith(EFI_SCSI_IO_PROTOCOL_GUID).empty());
  EXPECT_TRUE(HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID).empty());

  // A whole remaining path: one SCSI node of 8 bytes, directly followed by the end node, which
  // uses just the header of the second element.
  SCSI_DEVICE_PATH Node[2] = {};
  Node[0].Header = {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, {8, 0}};
  Node[0].Pun = 1;
  Node[0].Lun = 2;
  Node[1].Header = {END_DEVICE_PATH_TYPE, 0xFF, {4, 0}};
  // Not recursive, so only the bus child is created; from here on the test counts SCSI I/O handles
  // rather than block I/O.
  ASSERT_EQ(Bs()->ConnectController(Channel->Handle(), nullptr, &Node[0].Header, FALSE), EFI_SUCCESS);
  auto Children = HandlesWith(EFI_SCSI_IO_PROTOCOL_GUID);
  ASSERT_EQ(Children.size(), 1u);
  UINT8 Target[TARGET_MAX_BYTES], *At = Target;
  UINT64 Lun;
  auto* Io = On<EFI_SCSI_IO_PROTOCOL>(Children[0], EFI_SCSI_IO_PROTOCOL_GUID);
  ASSERT_EQ(Io->GetDeviceLocation(Io, &At, &Lun), EFI_SUCCESS);
  EXPECT_EQ(Target[0], 1);
  EXPECT_EQ(Lun, 2u);
  // The same path again adds nothing; the other unit's path adds that one.
  Node[0].Pun = 1;
  ASSERT_EQ(Bs()->ConnectController(Channel->Handle(), nullptr, &Node[0].Header, FALSE), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(EFI_SCSI_IO_PROTOCOL_GUID).size(), 1u);
  Node[0].Pun = 0;
  Node[0].Lun = 0;
  // The first child stays while the second is added, so the driver accepts another start on a
  // channel that it already drives.
  ASSERT_EQ(Bs()->ConnectController(Channel->Handle(), nullptr, &Node[0].Header, FALSE), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(EFI_SCSI_IO_PROTOCOL_GUID).size(), 2u);

  ASSERT_EQ(Bs()->DisconnectController(Channel->Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs()->UnloadImage(Driver), EFI_SUCCESS);
  // Keeps TearDown from unloading the image a second time.
  Driver = nullptr;
}
}  // namespace
