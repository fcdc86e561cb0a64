// The helpers that the debug1 commands share: the hex dump as printed, and the GUID text parser.
#include <gtest/gtest.h>

#include "shell/commands/debug/profile/debug1_profile.h"
#include "tests/shell/core/shell_fixture.h"

namespace {

class Debug1Helpers : public ShellTest {};

TEST_F(Debug1Helpers, HexDumpPrintsRowsOfSixteenWithOffsetAndText) {
  UINT8 Bytes[20];
  for (UINT8 At = 0; At < 16; ++At) Bytes[At] = UINT8(0x41 + At);
  const UINT8 Tail[] = {'%', 'N', 0x7B, 0x00};
  for (UINT8 At = 0; At < 4; ++At) Bytes[16 + At] = Tail[At];
  Debug1HexDump(2, 0x100000010, sizeof(Bytes), Bytes);
  Debug1HexDump(0, 0, 0, Bytes);
  EXPECT_EQ(Written(),
            u"  00000010: 41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  *ABCDEFGHIJKLMNOP*\r\n"
            u"  00000020: 25 4E 7B 00                                      *%N..*\r\n");
}

TEST(Debug1ParseGuidText, AcceptsOnlyTheRegistryForm) {
  EFI_GUID Guid{};
  ASSERT_EQ(Debug1ParseGuidText(u"25f200aa-d3cb-470a-bf51-e7d162d22e6f", &Guid), EFI_SUCCESS);
  EXPECT_EQ(Guid.Data1, 0x25f200aau);
  EXPECT_EQ(Guid.Data2, 0xd3cb);
  EXPECT_EQ(Guid.Data3, 0x470a);
  const UINT8 Data4[] = {0xbf, 0x51, 0xe7, 0xd1, 0x62, 0xd2, 0x2e, 0x6f};
  EXPECT_EQ(memcmp(Guid.Data4, Data4, 8), 0);

  const CHAR16* const Refused[] = {
      u"25f200aa-d3cb-470a-bf51-e7d162d22e6",    // 35 characters
      u"25f200aa-d3cb-470a-bf51-e7d162d22e6f0",  // 37
      u"25f200aa-d3cb-470a-bf51-e7d162d22e6g",   // not hexadecimal in the last group
      u"25f200aa-d3cb-470a-bf51xe7d162d22e6f",   // a dash missing
      u"25f200aa-d3cb-47-a-bf51-e7d162d22e6f",   // a dash in a group
      nullptr,
  };
  for (const CHAR16* Text : Refused) EXPECT_EQ(Debug1ParseGuidText(Text, &Guid), EFI_INVALID_PARAMETER);
}

}  // namespace
