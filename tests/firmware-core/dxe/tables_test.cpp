// The system table, configuration tables, the small boot services and the DXE services' address spaces.
#include <gmock/gmock.h>

#include "firmware-core/boards/process/process_board.h"
#include "pi/dxe_services.h"
#include "pi/hob.h"
#include "support/core_test.h"
#include "uefi/console/simple_text.h"

namespace {
// Checks the tables a running core offers to drivers, through the live pointers that the CoreTest
// fixture gives with St() and Bs(). Table() finds a configuration table by GUID, and the hand-off
// list and the DXE services are reached that way. Crc() recomputes a header's checksum with the
// core's own CalculateCrc32, so the published check value in the first test is what anchors the
// later CRC comparisons. Tests that change shared state, such as ConOut or the added I/O window,
// put it back before they end.
class TablesTest : public CoreTest {
 protected:
  // Reads the array afresh on each call, so it still holds after an install has moved or resized
  // the array. Null means that no entry has the GUID.
  void* Table(const EFI_GUID& Guid) {
    for (UINTN Index = 0; Index < St()->NumberOfTableEntries; ++Index)
      if (St()->ConfigurationTable[Index].VendorGuid == Guid) return St()->ConfigurationTable[Index].VendorTable;
    return nullptr;
  }
  // Works on a copy of HeaderSize bytes, which is the whole table and not just its header, so the
  // live table is never altered.
  UINT32 Crc(const EFI_TABLE_HEADER* Header) {
    std::vector<UINT8> Copy(reinterpret_cast<const UINT8*>(Header),
                            reinterpret_cast<const UINT8*>(Header) + Header->HeaderSize);
    // UEFI defines the checksum with its own field taken as zero.
    reinterpret_cast<EFI_TABLE_HEADER*>(Copy.data())->CRC32 = 0;
    UINT32 Value = 0;
    Bs()->CalculateCrc32(Copy.data(), Copy.size(), &Value);
    return Value;
  }
};

TEST_F(TablesTest, CrcOfTheStandardCheckString) {
  UINT32 Value = 0;
  ASSERT_EQ(Bs()->CalculateCrc32("123456789", 9, &Value), EFI_SUCCESS);
  // The standard CRC-32 result for these nine digits.
  EXPECT_EQ(Value, 0xCBF43926u);
  EXPECT_EQ(Bs()->CalculateCrc32("x", 0, &Value), EFI_INVALID_PARAMETER);
}

TEST_F(TablesTest, EveryTableHeaderCarriesItsCrc) {
  EXPECT_EQ(Crc(&St()->Hdr), St()->Hdr.CRC32);
  EXPECT_EQ(Crc(&Bs()->Hdr), Bs()->Hdr.CRC32);
  EXPECT_EQ(Crc(&St()->RuntimeServices->Hdr), St()->RuntimeServices->Hdr.CRC32);
  EXPECT_EQ(St()->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  ASSERT_NE(St()->ConOut, nullptr);
  ASSERT_NE(St()->ConIn, nullptr);
  // The splitter's devices: errors have their own, with a handle of their own.
  ASSERT_NE(St()->StdErr, nullptr);
  EXPECT_NE(St()->StandardErrorHandle, St()->ConsoleOutHandle);
}

TEST_F(TablesTest, ConfigurationTablesAreAddedReplacedAndRemoved) {
  static constexpr EFI_GUID Mine = {0x4d1c7e90, 0x2f3a, 0x4b6e, {0x91, 0x0d, 0x55, 0x3e, 0x7a, 0x28, 0xc1, 0x64}};
  int First = 1, Second = 2;
  // The core has published tables of its own by now, so the count is compared with this start and
  // not with zero.
  const UINTN Before = St()->NumberOfTableEntries;
  ASSERT_EQ(Bs()->InstallConfigurationTable(&Mine, &First), EFI_SUCCESS);
  EXPECT_EQ(Table(Mine), &First);
  // A known GUID has its pointer replaced in place: the count ends at Before + 1, not Before + 2.
  ASSERT_EQ(Bs()->InstallConfigurationTable(&Mine, &Second), EFI_SUCCESS);
  EXPECT_EQ(Table(Mine), &Second);
  EXPECT_EQ(St()->NumberOfTableEntries, Before + 1);
  // The entry count lies inside the checksummed bytes, so an install has to renew the CRC.
  EXPECT_EQ(Crc(&St()->Hdr), St()->Hdr.CRC32);
  // A null table asks for removal, so doing it twice finds nothing the second time.
  ASSERT_EQ(Bs()->InstallConfigurationTable(&Mine, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Table(Mine), nullptr);
  EXPECT_EQ(Bs()->InstallConfigurationTable(&Mine, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Bs()->InstallConfigurationTable(nullptr, &First), EFI_INVALID_PARAMETER);
}

TEST_F(TablesTest, TheHobListIsPublishedWhereItLiesAndStaysWritable) {
  auto* Phit = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(Table(EFI_HOB_LIST_GUID));
  ASSERT_EQ(reinterpret_cast<UINTN>(Phit), PROCESS_RAM_BASE);
  EXPECT_EQ(Phit->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  Phit->BootMode = BOOT_ON_S5_RESUME;  // a driver updating its record in the list
  // BootMode follows the 8-byte generic header and the 4-byte version, hence byte 12;
  // little-endian order puts its low byte there.
  EXPECT_EQ(reinterpret_cast<UINT8*>(Phit)[12], BOOT_ON_S5_RESUME);
}

TEST_F(TablesTest, TheSystemTableIsWritable) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Saved = St()->ConOut;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Replacement = *Saved;
  St()->ConOut = &Replacement;
  EXPECT_EQ(St()->ConOut, &Replacement);
  // Replacement lives on this stack frame, so the pointer must not outlast the test.
  St()->ConOut = Saved;
}

TEST_F(TablesTest, SmallServicesCopyFillAndCount) {
  char Text[] = "abcdef";
  // Bytes 0 to 3 move to 1 to 4. A plain forward byte copy would read what it had just written and
  // give "aaaaaf".
  Bs()->CopyMem(Text + 1, Text, 4);  // overlapping
  EXPECT_STREQ(Text, "aabcdf");
  Bs()->SetMem(Text, 3, 'z');
  EXPECT_STREQ(Text, "zzzcdf");
  UINT64 First = 0, Second = 0;
  ASSERT_EQ(Bs()->GetNextMonotonicCount(&First), EFI_SUCCESS);
  ASSERT_EQ(Bs()->GetNextMonotonicCount(&Second), EFI_SUCCESS);
  EXPECT_GT(Second, First);
}

TEST_F(TablesTest, DxeServicesKeepTheAddressSpaces) {
  auto* Dxe = static_cast<DXE_SERVICES*>(Table(EFI_DXE_SERVICES_TABLE_GUID));
  ASSERT_NE(Dxe, nullptr);
  EXPECT_EQ(Dxe->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR Memory;
  ASSERT_EQ(Dxe->GetMemorySpaceDescriptor(PROCESS_RAM_BASE + 0x100000, &Memory), EFI_SUCCESS);
  EXPECT_EQ(Memory.GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  EXPECT_NE(Memory.ImageHandle, nullptr) << "system memory belongs to the page allocator";

  // A device's registers: added, allocated once, freed.
  constexpr UINT64 Window = 0xFE000000;
  ASSERT_EQ(Dxe->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, Window, 0x100000, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME),
            EFI_SUCCESS);
  // The smaller range lies wholly within the window just added, and space that is already
  // described can't be added again.
  EXPECT_EQ(Dxe->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, Window, 0x1000, EFI_MEMORY_UC), EFI_ACCESS_DENIED);
  EFI_PHYSICAL_ADDRESS Base = 0;
  EFI_HANDLE Owner = St()->ConsoleOutHandle;  // any driver's handle
  // The alignment is a number of bits: 12 means 4 KiB. Searching bottom up gives the lowest fit,
  // the start of the window.
  ASSERT_EQ(Dxe->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 12, 0x2000, &Base,
                                     Owner, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Base, Window);
  // With EfiGcdAllocateAddress the variable carries the wanted address in; this page is already
  // part of the 0x2000 bytes taken above.
  EFI_PHYSICAL_ADDRESS Same = Window;
  EXPECT_EQ(
      Dxe->AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeMemoryMappedIo, 0, 0x1000, &Same, Owner, nullptr),
      EFI_NOT_FOUND);
  EXPECT_EQ(Dxe->SetMemorySpaceAttributes(Window, 0x1000, EFI_MEMORY_UC), EFI_SUCCESS);
  // Only attributes named as capabilities when the space was added can be set, and write-back was
  // not among them.
  EXPECT_EQ(Dxe->SetMemorySpaceAttributes(Window, 0x1000, EFI_MEMORY_WB), EFI_UNSUPPORTED);
  ASSERT_EQ(Dxe->FreeMemorySpace(Base, 0x2000), EFI_SUCCESS);
  EXPECT_EQ(Dxe->FreeMemorySpace(Base, 0x2000), EFI_NOT_FOUND);
  EXPECT_EQ(Dxe->FreeMemorySpace(PROCESS_RAM_BASE, 0x1000), EFI_NOT_FOUND) << "not the page allocator's memory";

  UINTN Count = 0;
  EFI_GCD_IO_SPACE_DESCRIPTOR* Io = nullptr;
  ASSERT_EQ(Dxe->GetIoSpaceMap(&Count, &Io), EFI_SUCCESS);
  bool Found = false;
  for (UINTN Index = 0; Index < Count; ++Index)
    Found |= Io[Index].BaseAddress == 0xC000 && Io[Index].GcdIoType == EfiGcdIoTypeIo;
  // The service allocates the map from pool and the caller has to free it.
  Bs()->FreePool(Io);
  EXPECT_TRUE(Found) << "the I/O window of the hand-off";
}
}  // namespace
