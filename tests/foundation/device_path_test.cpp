#include "foundation/device-path/device_path.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
std::vector<UINT8> Node(UINT8 Type, UINT8 SubType, UINT16 Length) {
  std::vector<UINT8> Bytes(Length < 4 ? 4 : Length, 0xEE);
  Bytes[0] = Type;
  Bytes[1] = SubType;
  Bytes[2] = UINT8(Length);
  Bytes[3] = UINT8(Length >> 8);
  return Bytes;
}

std::vector<UINT8> Path(std::initializer_list<std::vector<UINT8>> Nodes) {
  std::vector<UINT8> Bytes;
  for (const auto& One : Nodes) Bytes.insert(Bytes.end(), One.begin(), One.end());
  return Bytes;
}

const auto END = Node(0x7F, 0xFF, 4);
}  // namespace

TEST(DevPathIsValid, AcceptsOnlyPathsWhoseNodesFitAndEndProperly) {
  const auto Pci = Node(1, 1, 6);
  const struct {
    const char* Why;
    std::vector<UINT8> Bytes;
    UINTN MaxSize;
    BOOLEAN Valid;
  } Cases[] = {
      {"an end node alone", END, 4, TRUE},
      {"two nodes", Path({Pci, Node(4, 4, 10), END}), 20, TRUE},
      {"no limit", Path({Pci, END}), 0, TRUE},
      {"bytes after the end node", Path({Pci, END, Pci}), 16, TRUE},
      {"a node shorter than its header", Path({Node(1, 1, 3), END}), 8, FALSE},
      {"a zero length, which would loop", Path({Node(1, 1, 0), END}), 8, FALSE},
      {"no end node before the limit", Path({Pci, Pci}), 12, FALSE},
      {"a node past the limit", Path({Pci, Node(4, 4, 200), END}), 16, FALSE},
      {"an end node of length 5", Path({Node(0x7F, 0xFF, 5)}), 5, FALSE},
      {"an end node cut by the limit", Path({Pci, END}), 9, FALSE},
      {"one byte", {0x7F}, 1, FALSE},
      {"three bytes", {0x7F, 0xFF, 4}, 3, FALSE},
      {"an end-of-instance node is not the end", Path({Pci, Node(0x7F, 0x01, 4), Pci, END}), 20, TRUE},
  };
  for (const auto& Case : Cases) {
    std::vector<UINT8> Bytes = Case.Bytes;
    Bytes.resize(Case.MaxSize ? Case.MaxSize : Bytes.size());  // nothing readable past the limit
    EXPECT_EQ(DevPathIsValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Bytes.data()), Case.MaxSize), Case.Valid)
        << Case.Why;
  }
  EXPECT_FALSE(DevPathIsValid(nullptr, 0));
}

TEST(DevPathNodes, ReadAndWriteHeadersAtAnyAlignment) {
  UINT8 Storage[16] = {};
  UINT8* Node = Storage + 1;
  DevPathSetEndNode(Node);
  EXPECT_TRUE(DevPathIsEnd(Node));
  EXPECT_EQ(DevPathNodeLength(Node), 4);
  EXPECT_EQ(DevPathSetNodeLength(Node, 0x0102), 0x0102);
  EXPECT_EQ(Node[2], 0x02);
  EXPECT_EQ(Node[3], 0x01);
  EXPECT_EQ(reinterpret_cast<UINT8*>(DevPathNextNode(Node)), Node + 0x102);
  const UINT8 Instance[] = {0x7F, 0x01, 4, 0};
  EXPECT_TRUE(DevPathIsEndType(Instance));
  EXPECT_FALSE(DevPathIsEnd(Instance));
  EXPECT_EQ(DevPathNodeType(Instance), 0x7F);
  EXPECT_EQ(DevPathNodeSubType(Instance), 0x01);
}
