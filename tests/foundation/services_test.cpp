/*
 * Checks that the service globals and HII pointers are filled in, that one event callback sets its
 * flag while the other leaves it alone, and that pool data survives a resize. FakeBootServices
 * stands in for the firmware: it holds the service tables, counts protocol lookups and live pool
 * blocks, and can be made to run out of memory.
 */
#include "foundation/services/services.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/memory/pool.h"
#include "support/fake_boot_services.h"
#include "uefi/hii/hii_database.h"
#include "uefi/hii/hii_string.h"

TEST(Constructors, KeepTheServiceTablesAndTheHiiProtocolsThatExist) {
  FakeBootServices Fake;
  EXPECT_EQ(LibSystemTable, &Fake.SystemTable);
  EXPECT_EQ(LibBootServices, &Fake.BootServices);
  EXPECT_EQ(LibRuntimeServices, &Fake.RuntimeServices);
  EXPECT_EQ(LibImageHandle, reinterpret_cast<EFI_HANDLE>(0x1000));
  int Strings, Database;
  Fake.AddProtocol(EFI_HII_STRING_PROTOCOL_GUID, &Strings);
  Fake.AddProtocol(EFI_HII_DATABASE_PROTOCOL_GUID, &Database);
  EXPECT_EQ(HiiProtocolsInit(nullptr, &Fake.SystemTable), EFI_SUCCESS);
  EXPECT_EQ(static_cast<void*>(LibHiiString), &Strings);
  EXPECT_EQ(static_cast<void*>(LibHiiDatabase), &Database);
  EXPECT_EQ(LibHiiConfigRouting, nullptr);
  EXPECT_EQ(LibHiiFont, nullptr);
  EXPECT_EQ(LibHiiImage, nullptr);
  // Five lookups for two hits: a missing protocol leaves its pointer null and neither stops the
  // search nor fails the call.
  EXPECT_EQ(Fake.LocateCalls, 5);
  EXPECT_TRUE(DebugCodeIsOn()) << "the library's debug byte is 0x2F";
}

TEST(Notifies, SetTheFlagOrDoNothing) {
  BOOLEAN Flag = FALSE;
  SetFlagEventNotify(nullptr, &Flag);
  EXPECT_TRUE(Flag);
  NoOpEventNotify(nullptr, &Flag);
  EXPECT_TRUE(Flag);
}

TEST(PoolRealloc, MovesTheDataAndLeavesTheOldBufferAloneOnFailure) {
  FakeBootServices Fake;
  auto* Old = static_cast<UINT8*>(PoolAllocCopy(8, "abcdefgh"));
  auto* Shrunk = static_cast<UINT8*>(PoolRealloc(8, 4, Old));
  ASSERT_NE(Shrunk, nullptr);
  EXPECT_EQ(std::memcmp(Shrunk, "abcd", 4), 0);
  auto* Grown = static_cast<UINT8*>(PoolRealloc(4, 6, Shrunk));
  ASSERT_NE(Grown, nullptr);
  EXPECT_EQ(std::memcmp(Grown, "abcd\0\0", 6), 0) << "grown bytes are zero";
  Fake.AllocationsLeft = 0;
  // The arguments are old size, new size and buffer. After a failure the caller still owns Grown,
  // which is why it can be read and freed below.
  EXPECT_EQ(PoolRealloc(6, 16, Grown), nullptr);
  EXPECT_EQ(Grown[0], 'a');
  Fake.AllocationsLeft = -1;
  PoolFree(Grown);
  auto* Fresh = static_cast<UINT8*>(PoolRealloc(0, 16, nullptr));
  ASSERT_NE(Fresh, nullptr);
  for (int Index = 0; Index < 16; ++Index) EXPECT_EQ(Fresh[Index], 0);
  PoolFree(Fresh);
  void* Empty = PoolAllocCopy(0, "x");
  EXPECT_NE(Empty, nullptr) << "a request for 0 bytes gets what the firmware gives";
  PoolFree(Empty);
  // The test never frees Old or Shrunk itself, so a count of zero shows that PoolRealloc released
  // them.
  EXPECT_EQ(Fake.LiveBlocks(), 0);
}
