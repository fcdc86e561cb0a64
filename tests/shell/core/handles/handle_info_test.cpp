// Handle parsing: GUID names both ways, registered names, index numbers and driver relationships.
#include <vector>

#include "foundation/memory/pool.h"
#include "pi/firmware_volume_block.h"
#include "shell/core/handles/guid_names.h"
#include "tests/shell/core/handles/handles_fixture.h"
#include "uefi/buses/pci_root_bridge_io.h"
#include "uefi/device-path/device_path.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/images/loaded_image.h"
#include "uefi/storage/block_io.h"
#include "uefi/storage/simple_file_system.h"

namespace {

constexpr EFI_GUID NEW_GUID = {0x6f1d2c3b, 0x4a5e, 0x4b7c, {0x8d, 0x9e, 0x0f, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}};
constexpr EFI_GUID PLAIN_GUID = {0x1c9e3a51, 0x7b2d, 0x4e60, {0xa1, 0x52, 0x63, 0x74, 0x85, 0x96, 0xa7, 0xb8}};

std::u16string Taken(CHAR16* Text) {
  if (!Text) return u"(null)";
  std::u16string Copy = Text;
  PoolFree(Text);
  return Copy;
}

using HandleInfo = HandlesTest;

TEST_F(HandleInfo, NamesGuidsByTheFirstRowThatKnowsThem) {
  const struct {
    const EFI_GUID* Guid;
    std::u16string Name;
  } Cases[] = {
      {&EFI_LOADED_IMAGE_PROTOCOL_GUID, u"LoadedImage"},
      {&EFI_BLOCK_IO_PROTOCOL_GUID, u"BlockIO"},
      {&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, u"PCIRootBridgeIO"},          // not SmmPCIRootBridgeIO
      {&EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, u"FirmwareVolumeBlock"},  // the same GUID, the earlier row
      {&PLAIN_GUID, u"UnknownDevice"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Taken(HandleInfoGuidToName(Case.Guid, nullptr)), Case.Name);
}

TEST_F(HandleInfo, FindsGuidsByNameWithoutRegardToCase) {
  const EFI_GUID* Found = nullptr;
  EXPECT_EQ(HandleInfoGuidFromName(u"simplefilesystem", nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
  EXPECT_EQ(HandleInfoGuidFromName(u"unknowndevice", nullptr, &Found), EFI_NOT_FOUND)
      << "the terminating row is not searched";
  EXPECT_EQ(Found, nullptr);
  EXPECT_EQ(HandleInfoGuidFromName(u"x", nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HandleInfo, RegisteredNamesAreFoundBothWaysButNeverReplaceARow) {
  EXPECT_EQ(HandleInfoAddGuidName(&EFI_BLOCK_IO_PROTOCOL_GUID, u"Mine", nullptr), EFI_ACCESS_DENIED);
  ASSERT_EQ(HandleInfoAddGuidName(&NEW_GUID, u"MyProtocol", nullptr), EFI_SUCCESS);
  EXPECT_EQ(HandleInfoAddGuidName(&NEW_GUID, u"Again", nullptr), EFI_ACCESS_DENIED);
  ASSERT_EQ(HandleInfoAddGuidName(&PLAIN_GUID, u"BlockIO", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Taken(HandleInfoGuidToName(&NEW_GUID, nullptr)), u"MyProtocol");
  const EFI_GUID* Found = nullptr;
  ASSERT_EQ(HandleInfoGuidFromName(u"MYPROTOCOL", nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(*Found, NEW_GUID);
  ASSERT_EQ(HandleInfoGuidFromName(u"BlockIO", nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &EFI_BLOCK_IO_PROTOCOL_GUID) << "a table row of the same name comes first";
  EXPECT_EQ(HandleInfoAddGuidName(nullptr, u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HandleInfoDumpProtocol(Image, &NEW_GUID, FALSE), nullptr) << "no dumper";
}

TEST_F(HandleInfo, NumbersHandlesOnceAndNeverAgain) {
  EFI_HANDLE* All = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &All), EFI_SUCCESS);
  EFI_HANDLE First = All[0];
  Bs()->FreePool(All);
  EXPECT_EQ(HandleInfoHandleToIndex(First), 1u);
  EXPECT_EQ(HandleInfoIndexToHandle(1), First);
  EXPECT_EQ(HandleInfoIndexToHandle(0), nullptr);
  EXPECT_EQ(HandleInfoHandleToIndex(nullptr), 0u);

  EFI_HANDLE Later = Install(&PLAIN_GUID);
  const UINT64 LaterIndex = HandleInfoHandleToIndex(Later);
  EXPECT_EQ(LaterIndex, Count + 1) << "the next number not given yet";
  EXPECT_EQ(HandleInfoIndexToHandle(LaterIndex), Later);
  Uninstall(Later);
  EXPECT_EQ(HandleInfoIndexToHandle(LaterIndex), nullptr);
  EXPECT_EQ(HandleInfoHandleToIndex(Later), 0u) << "a vanished handle has no number";
  EFI_HANDLE Another = Install(&PLAIN_GUID);
  EXPECT_EQ(HandleInfoHandleToIndex(Another), Count + 2) << "numbers are never given again";
  EXPECT_EQ(HandleInfoIndexToHandle(Count + 5), nullptr);
}

// A driver with two controllers: the first it manages alone, the second it also made a child on.
class Relations : public HandleInfo {
 protected:
  void SetUp() override {
    HandleInfo::SetUp();
    if (HasFatalFailure()) return;
    Driver = Install(&EFI_DRIVER_BINDING_PROTOCOL_GUID);
    Install(&EFI_COMPONENT_NAME2_PROTOCOL_GUID, Driver);
    Lonely = Install(&EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr, End_);
    Install(&EFI_BLOCK_IO_PROTOCOL_GUID, Lonely);
    Parent = Install(&EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr, End_ + 1);
    Install(&EFI_BLOCK_IO_PROTOCOL_GUID, Parent);
    Child = Install(&EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr, End_ + 2);
    void* Interface;
    for (EFI_HANDLE Controller : {Lonely, Parent}) {
      ASSERT_EQ(Bs()->OpenProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, &Interface, Driver, Controller,
                                   EFI_OPEN_PROTOCOL_BY_DRIVER),
                EFI_SUCCESS);
    }
    ASSERT_EQ(Bs()->OpenProtocol(Parent, &EFI_BLOCK_IO_PROTOCOL_GUID, &Interface, Driver, Child,
                                 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
              EFI_SUCCESS);
  }
  void TearDown() override {
    Bs()->CloseProtocol(Parent, &EFI_BLOCK_IO_PROTOCOL_GUID, Driver, Child);
    Bs()->CloseProtocol(Parent, &EFI_BLOCK_IO_PROTOCOL_GUID, Driver, Parent);
    Bs()->CloseProtocol(Lonely, &EFI_BLOCK_IO_PROTOCOL_GUID, Driver, Lonely);
    HandleInfo::TearDown();
  }
  static std::vector<EFI_HANDLE> Listed(EFI_HANDLE* Buffer, UINT64 Count) {
    std::vector<EFI_HANDLE> Result(Buffer, Buffer + Count);
    PoolFree(Buffer);
    return Result;
  }
  EFI_HANDLE Driver, Lonely, Parent, Child;

 private:
  EFI_DEVICE_PATH_PROTOCOL End_[3] = {{0x7F, 0xFF, {4, 0}}, {0x7F, 0xFF, {4, 0}}, {0x7F, 0xFF, {4, 0}}};
};

TEST_F(Relations, FindsControllersDriversAndChildren) {
  UINT64 Count = 0;
  EFI_HANDLE* Buffer = nullptr;
  ASSERT_EQ(HandleInfoGetHandlesByRelation(Driver, nullptr, 0x500, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Listed(Buffer, Count), (std::vector<EFI_HANDLE>{Lonely, Parent}));
  ASSERT_EQ(HandleInfoGetHandlesByRelation(nullptr, Parent, 0xC, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Listed(Buffer, Count), (std::vector<EFI_HANDLE>{Driver}));
  ASSERT_EQ(HandleInfoGetHandlesByRelation(Driver, Parent, 0x900, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Listed(Buffer, Count), (std::vector<EFI_HANDLE>{Child}));
  ASSERT_EQ(HandleInfoGetHandlesByRelation(nullptr, Child, 0x300, &Count, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count, 1u) << "the child's parent";
  EXPECT_EQ(HandleInfoGetHandlesByRelation(Driver, Lonely, 0x900, &Count, &Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(HandleInfoGetHandlesByRelation(nullptr, Parent, 0x800, &Count, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HandleInfoGetHandlesByRelation(Driver, nullptr, 0x1, &Count, &Buffer), EFI_INVALID_PARAMETER);
}

TEST_F(Relations, CountsTheChildrenOfEveryControllerOfADriver) {
  UINT64 Count = 0;
  EFI_HANDLE* Buffer = nullptr;
  ASSERT_EQ(HandleInfoGetDriverChildren(Driver, &Count, &Buffer), EFI_SUCCESS)
      << "the first controller has no children; the second still counts";
  EXPECT_EQ(Listed(Buffer, Count), (std::vector<EFI_HANDLE>{Child}));
  ASSERT_EQ(HandleInfoGetChildHandles(Parent, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Listed(Buffer, Count), (std::vector<EFI_HANDLE>{Child}));
  ASSERT_EQ(HandleInfoGetChildHandles(Lonely, &Count, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);
}

TEST_F(Relations, ListsHandlesOfSeveralProtocolsOnceEach) {
  const EFI_GUID* Guids[] = {&EFI_BLOCK_IO_PROTOCOL_GUID, &EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr};
  EFI_HANDLE* Handles = HandleInfoGetHandlesForGuids(Guids);
  ASSERT_NE(Handles, nullptr);
  std::vector<EFI_HANDLE> Seen;
  for (EFI_HANDLE* At = Handles; *At; ++At) Seen.push_back(*At);
  PoolFree(Handles);
  EXPECT_EQ(Seen, (std::vector<EFI_HANDLE>{Lonely, Parent, Child}));
  const EFI_GUID* None[] = {&PLAIN_GUID, nullptr};
  EXPECT_EQ(HandleInfoGetHandlesForGuids(None), nullptr);
  EFI_HANDLE* Blocks = HandleInfoGetHandleBuffer(&EFI_BLOCK_IO_PROTOCOL_GUID);
  ASSERT_NE(Blocks, nullptr);
  EXPECT_EQ(Listed(Blocks, 3), (std::vector<EFI_HANDLE>{Lonely, Parent, nullptr}));
}

TEST_F(HandleInfo, AppendBufferGrowsTheBufferAndItsSize) {
  void* Buffer = nullptr;
  UINT64 Size = 0;
  const UINT32 First[] = {1, 2};
  const UINT32 Second[] = {3};
  EXPECT_EQ(HandleInfoAppendBuffer(&Buffer, &Size, nullptr, 4), nullptr) << "no data, nothing";
  ASSERT_NE(HandleInfoAppendBuffer(&Buffer, &Size, First, sizeof(First)), nullptr);
  ASSERT_NE(HandleInfoAppendBuffer(&Buffer, &Size, Second, sizeof(Second)), nullptr);
  EXPECT_EQ(Size, 12u);
  const auto* Values = static_cast<const UINT32*>(Buffer);
  EXPECT_EQ(std::vector<UINT32>(Values, Values + 3), (std::vector<UINT32>{1, 2, 3}));
  PoolFree(Buffer);
}

}  // namespace
