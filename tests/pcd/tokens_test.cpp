// The system's own token description, as the build's tool turns it into the two databases: the numbers and
// types that the modules rely on, and the early phase's tokens in the early database.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pcd/format/pcd_database.h"
#include "tolv/pcd_tokens.h"

namespace {
std::vector<UINT8> ReadFile(const std::string& Name) {
  std::ifstream File(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), {}};
}

TEST(SystemTokens, EachTokenHasTheNumberAndTypeItsUsersExpect) {
  std::vector<UINT8> PeiBytes = ReadFile(TOLV_TOKEN_DATABASES "/pei.db");
  std::vector<UINT8> DxeBytes = ReadFile(TOLV_TOKEN_DATABASES "/dxe.db");
  ASSERT_GE(PeiBytes.size(), sizeof(PCD_DATABASE_HEADER));
  ASSERT_GE(DxeBytes.size(), sizeof(PCD_DATABASE_HEADER));
  const PCD_DATABASE Pei{PeiBytes.data(), PeiBytes.size()};
  const PCD_DATABASE Dxe{DxeBytes.data(), DxeBytes.size()};
  const UINTN P = PcdDbTokenCount(Pei);
  EXPECT_EQ(P, 5u) << "tokens 1-5 are set in the early phase";
  EXPECT_EQ(PcdDbExTokenCount(Pei), 0u);
  const struct {
    UINTN Token;
    EFI_PCD_TYPE Type;
  } Cases[] = {
      {NX_FOR_STACK_PCD_TOKEN, EFI_PCD_TYPE_BOOL},
      {HOST_BRIDGE_ID_PCD_TOKEN, EFI_PCD_TYPE_16},
      {RESERVED_RUNTIME_BUFFER_PCD_TOKEN, EFI_PCD_TYPE_64},
      {XEN_GUEST_PCD_TOKEN, EFI_PCD_TYPE_BOOL},
      {PROPERTIES_TABLE_PCD_TOKEN, EFI_PCD_TYPE_BOOL},
      {DEFAULT_TIMEOUT_PCD_TOKEN, EFI_PCD_TYPE_16},
      {MEMTEST_FLAG_PCD_TOKEN, EFI_PCD_TYPE_BOOL},
      {VIDEO_WIDTH_PCD_TOKEN, EFI_PCD_TYPE_32},
      {VIDEO_HEIGHT_PCD_TOKEN, EFI_PCD_TYPE_32},
      {NVVARS_EVENT_PCD_TOKEN, EFI_PCD_TYPE_64},
      {FLASH_VARIABLES_PCD_TOKEN, EFI_PCD_TYPE_BOOL},
  };
  for (const auto& [Token, Type] : Cases) {
    const PCD_DATABASE& Db = Token <= P ? Pei : Dxe;
    const UINTN Local = Token <= P ? Token - 1 : Token - 1 - P;
    EXPECT_EQ(PcdLateTokenType(PcdDbTokenWord(Db, Local)), Type) << Token;
  }
  EXPECT_EQ(VIDEO_WIDTH_PCD_TOKEN, 8u);
  EXPECT_EQ(VIDEO_HEIGHT_PCD_TOKEN, 9u);

  // The time-out is kept in the "Timeout" variable; the flash store is the default.
  const UINT32 Timeout = PcdDbLocalToken(Dxe, DEFAULT_TIMEOUT_PCD_TOKEN - 1 - P, 0);
  const PCD_HII_HEAD* Head = PcdDbHiiHead(Dxe, Timeout);
  ASSERT_NE(Head, nullptr);
  EXPECT_EQ(std::u16string(PcdDbHiiName(Dxe, *Head)), u"Timeout");
  const auto* Flash =
      static_cast<const UINT8*>(PcdDbValueAddress(Dxe, PcdDbLocalToken(Dxe, FLASH_VARIABLES_PCD_TOKEN - 1 - P, 0), 1));
  ASSERT_NE(Flash, nullptr);
  EXPECT_EQ(*Flash, 1);
}
}  // namespace
