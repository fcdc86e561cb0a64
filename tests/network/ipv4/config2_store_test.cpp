#include "network/ipv4/config/config2_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "libraries/net/packet_buffer.h"
#include "support/fake_boot_services.h"

namespace {

struct STORED {
  UINT32 Attributes;
  std::vector<UINT8> Bytes;
};
std::map<std::u16string, STORED>* Store = nullptr;

EFI_STATUS EFIAPI GetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* Size, void* Data) {
  auto Found = Store->find(Name);
  if (Found == Store->end() || *Guid != EFI_IP4_CONFIG2_PROTOCOL_GUID) return EFI_NOT_FOUND;
  const auto& Bytes = Found->second.Bytes;
  if (*Size < Bytes.size()) {
    *Size = Bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Bytes.size();
  std::memcpy(Data, Bytes.data(), Bytes.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVariable(const CHAR16* Name, const EFI_GUID*, UINT32 Attributes, UINTN Size, const void* Data) {
  if (Size == 0) {
    Store->erase(Name);
    return EFI_SUCCESS;
  }
  auto* Bytes = static_cast<const UINT8*>(Data);
  (*Store)[Name] = {Attributes, {Bytes, Bytes + Size}};
  return EFI_SUCCESS;
}

constexpr const CHAR16* MAC = u"525400123456";

struct Config2Store : ::testing::Test {
  FakeBootServices Services;
  std::map<std::u16string, STORED> Variables;
  IP4_CONFIG2_ITEM_SLOT Items[IP4_CONFIG2_ITEM_COUNT] = {};
  EFI_IP4_CONFIG2_INTERFACE_INFO Info{};
  UINT32 Policy = Ip4Config2PolicyDhcp;

  void SetUp() override {
    Store = &Variables;
    Services.RuntimeServices.GetVariable = GetVariable;
    Services.RuntimeServices.SetVariable = SetVariable;
    Items[0] = {.Status = EFI_SUCCESS,
                .Attribute = IP4_CONFIG2_ATTR_FIXED_SIZE | IP4_CONFIG2_ATTR_VOLATILE,
                .Data = &Info,
                .DataSize = sizeof(Info)};
    Items[1] = {.Status = EFI_SUCCESS, .Attribute = IP4_CONFIG2_ATTR_FIXED_SIZE, .Data = &Policy, .DataSize = 4};
    for (UINTN Type = 2; Type < IP4_CONFIG2_ITEM_COUNT; ++Type) Items[Type].Status = EFI_NOT_FOUND;
  }
  void TearDown() override {
    for (UINTN Type = 2; Type < IP4_CONFIG2_ITEM_COUNT; ++Type)
      if (Items[Type].Data) PoolFree(Items[Type].Data);
    EXPECT_EQ(Services.LiveBlocks(), 0u);
    Store = nullptr;
  }
  void Hold(UINTN Type, std::vector<UINT8> Bytes) {
    Items[Type].Data = PoolAllocCopy(Bytes.size(), Bytes.data());
    Items[Type].DataSize = Bytes.size();
    Items[Type].Status = EFI_SUCCESS;
  }
  std::vector<UINT8> Held(UINTN Type) {
    if (EFI_ERROR(Items[Type].Status)) return {};
    auto* Bytes = static_cast<UINT8*>(Items[Type].Data);
    return {Bytes, Bytes + Items[Type].DataSize};
  }
  void Forget() {
    for (UINTN Type = 2; Type < IP4_CONFIG2_ITEM_COUNT; ++Type) {
      if (Items[Type].Data) PoolFree(Items[Type].Data);
      Items[Type].Data = nullptr, Items[Type].DataSize = 0, Items[Type].Status = EFI_NOT_FOUND;
    }
    Policy = Ip4Config2PolicyDhcp;
  }
  // A variable built by hand, with a correct checksum.
  void Write(std::vector<UINT8> Bytes) {
    Bytes[0] = Bytes[1] = 0;
    const UINT16 Sum = UINT16(~NetChecksumBytes(Bytes.data(), UINT32(Bytes.size())));
    std::memcpy(Bytes.data(), &Sum, 2);
    Variables[MAC] = {3, Bytes};
  }
};

const std::vector<UINT8> MANUAL = {192, 168, 5, 9, 255, 255, 255, 0, 10, 0, 0, 5, 255, 0, 0, 0};
const std::vector<UINT8> GATEWAY = {192, 168, 5, 1};
const std::vector<UINT8> DNS = {192, 168, 5, 1, 8, 8, 8, 8};

TEST_F(Config2Store, SavedItemsComeBackAndTheLayoutPacksDataFromTheEnd) {
  Policy = Ip4Config2PolicyStatic;
  Hold(2, MANUAL);
  Hold(3, GATEWAY);
  Hold(4, DNS);
  ASSERT_EQ(Ip4Cfg2SaveVariable(MAC, Items), EFI_SUCCESS);
  const STORED& Stored = Variables.at(MAC);
  EXPECT_EQ(Stored.Attributes, 3u);
  const auto& Bytes = Stored.Bytes;
  ASSERT_EQ(Bytes.size(), 4 + 4 * 12 + 4 + 16 + 4 + 8u) << "the volatile interface information is not stored";
  EXPECT_EQ(NetChecksumBytes(Bytes.data(), UINT32(Bytes.size())), 0xFFFF);
  EXPECT_EQ(MemReadUnaligned16(&Bytes[2]), 4);
  const struct {
    UINT32 Type, Size;
  } Records[] = {{1, 4}, {2, 16}, {3, 4}, {4, 8}};
  UINTN End = Bytes.size();
  for (UINTN Index = 0; Index < 4; ++Index) {
    const UINT8* Record = &Bytes[4 + 12 * Index];
    End -= Records[Index].Size;
    EXPECT_EQ(MemReadUnaligned16(Record), End) << Index;
    EXPECT_EQ(MemReadUnaligned32(Record + 4), Records[Index].Size);
    EXPECT_EQ(MemReadUnaligned32(Record + 8), Records[Index].Type);
  }

  Forget();
  ASSERT_EQ(Ip4Cfg2LoadVariable(MAC, Items), EFI_SUCCESS);
  EXPECT_EQ(Policy, UINT32(Ip4Config2PolicyStatic));
  EXPECT_EQ(Held(2), MANUAL);
  EXPECT_EQ(Held(3), GATEWAY);
  EXPECT_EQ(Held(4), DNS);
}

TEST_F(Config2Store, AnUntrustworthyVariableIsDeleted) {
  ASSERT_EQ(Ip4Cfg2SaveVariable(MAC, Items), EFI_SUCCESS);
  Variables[MAC].Bytes.back() ^= 0x01;
  EXPECT_EQ(Ip4Cfg2LoadVariable(MAC, Items), EFI_NOT_FOUND);
  EXPECT_FALSE(Variables.count(MAC)) << "a changed byte fails the checksum";

  Write({0, 0, 200, 0, 8, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Ip4Cfg2LoadVariable(MAC, Items), EFI_NOT_FOUND) << "200 records cannot fit in 20 bytes";
  EXPECT_FALSE(Variables.count(MAC));
  Write({0, 0});
  EXPECT_EQ(Ip4Cfg2LoadVariable(MAC, Items), EFI_NOT_FOUND) << "too short for a count";
  EXPECT_EQ(Ip4Cfg2LoadVariable(MAC, Items), EFI_NOT_FOUND) << "absent";
  EXPECT_EQ(Policy, UINT32(Ip4Config2PolicyDhcp));
}

TEST_F(Config2Store, RecordsThatMakeNoSenseAreSkipped) {
  // Records: type 0; a policy of 2; type 7; a gateway whose data runs past the end; a policy of 3 bytes;
  // then one sound DNS record.
  std::vector<UINT8> Bytes = {0, 0, 6, 0};
  const struct {
    UINT16 Offset;
    UINT32 Size, Type;
  } Records[] = {{76, 4, 0}, {80, 4, 1}, {76, 4, 7}, {84, 8, 3}, {76, 3, 1}, {84, 4, 4}};
  for (const auto& Record : Records) {
    const UINT8 Raw[12] = {UINT8(Record.Offset),
                           UINT8(Record.Offset >> 8),
                           0,
                           0,
                           UINT8(Record.Size),
                           0,
                           0,
                           0,
                           UINT8(Record.Type),
                           0,
                           0,
                           0};
    Bytes.insert(Bytes.end(), Raw, Raw + 12);
  }
  Bytes.insert(Bytes.end(), {0, 0, 0, 0, 2, 0, 0, 0, 9, 9, 9, 9});
  ASSERT_EQ(Bytes.size(), 88u);
  Write(Bytes);
  ASSERT_EQ(Ip4Cfg2LoadVariable(MAC, Items), EFI_SUCCESS);
  EXPECT_EQ(Policy, UINT32(Ip4Config2PolicyDhcp));
  EXPECT_EQ(Held(0).size(), sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO));
  EXPECT_EQ(Info.IfType, 0) << "the interface information is never loaded";
  EXPECT_TRUE(Held(3).empty());
  EXPECT_EQ(Held(4), (std::vector<UINT8>{9, 9, 9, 9}));
}

}  // namespace
