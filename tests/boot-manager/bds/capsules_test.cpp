// Capsules on a flash-update boot: capsules that ask for it are published as one table per GUID.
#include <gtest/gtest.h>

#include <cstring>

#include "boot-manager/bds/bds.h"
#include "boot-manager/boot_test.h"
#include "libraries/dxe-services/tables_events.h"
#include "pi/boot_mode.h"
#include "pi/hob.h"
#include "uefi/tables/configuration_tables.h"

namespace {

const EFI_GUID PUBLISHED = {0x1234abcd, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
// The hand-off list stores the addresses of these headers, and the published table is checked
// against the same addresses, so they need storage that outlives the fixture's setup.
EFI_CAPSULE_HEADER Capsules[2];

class CapsuleTest : public BootTest {
 protected:
  // Two capsule HOBs in place of the end of the hand-off list, then a new end.
  void EditHandOff(void* HobList) override {
    for (EFI_CAPSULE_HEADER& Capsule : Capsules) {
      Capsule = {};
      Capsule.CapsuleGuid = PUBLISHED;
      Capsule.HeaderSize = sizeof(Capsule);
      Capsule.Flags = CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE;
      // The image size equals the header size, so each capsule is a header with no payload.
      Capsule.CapsuleImageSize = sizeof(Capsule);
    }
    auto* At = static_cast<UINT8*>(HobList);
    // HobLength covers a whole entry, so adding it leads to the next one. The walk stops on the
    // end entry without passing it, and the first capsule entry overwrites it.
    for (;;) {
      const auto* Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(At);
      if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
      At += Header->HobLength;
    }
    for (EFI_CAPSULE_HEADER& Capsule : Capsules) {
      EFI_HOB_UEFI_CAPSULE Hob = {};
      Hob.Header.HobType = EFI_HOB_TYPE_UEFI_CAPSULE;
      Hob.Header.HobLength = sizeof(Hob);
      Hob.BaseAddress = reinterpret_cast<UINTN>(&Capsule);
      Hob.Length = sizeof(Capsule);
      std::memcpy(At, &Hob, sizeof(Hob));
      At += sizeof(Hob);
    }
    // Without a new end entry, a later walk would run on into whatever follows. The list's memory
    // must have room for two capsule entries beyond the old end.
    EFI_HOB_GENERIC_HEADER End = {};
    End.HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
    End.HobLength = sizeof(End);
    std::memcpy(At, &End, sizeof(End));
  }
};

TEST_F(CapsuleTest, CapsulesOfOneGuidMakeOneTable) {
  // On any boot mode but a flash update, the call must leave the configuration tables untouched.
  EXPECT_EQ(BdsHandleCapsules(BOOT_WITH_FULL_CONFIGURATION), EFI_INVALID_PARAMETER);
  void* Table = nullptr;
  EXPECT_EQ(SysConfigTableLookup(&PUBLISHED, &Table), EFI_NOT_FOUND);

  ASSERT_EQ(BdsHandleCapsules(BOOT_ON_FLASH_UPDATE), EFI_SUCCESS);
  ASSERT_EQ(SysConfigTableLookup(&PUBLISHED, &Table), EFI_SUCCESS);
  const auto* Published = static_cast<const EFI_CAPSULE_TABLE*>(Table);
  ASSERT_EQ(Published->CapsuleArrayNumber, 2u);
  EXPECT_EQ(Published->CapsulePtr[0], &Capsules[0]);
  // The pointers lie one after another from CapsulePtr[0], in the order of the hand-off list.
  EXPECT_EQ((&Published->CapsulePtr[0])[1], &Capsules[1]);
  SkipCensus();  // the table stays for the operating system
}

}  // namespace
