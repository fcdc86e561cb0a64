// The early-phase service library over EarlyCore's services: status codes, aligned pages, the services pointer
// below the IDT, and the security and reset services.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/pei_machine.h"

namespace {
using pei_test::CoreFixture;
using pei_test::TestGuid;

std::vector<std::pair<UINT32, UINTN>> Reports;  // value and extended-data size
EFI_STATUS EFIAPI Record(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE Value, UINT32,
                         const EFI_GUID*, const EFI_STATUS_CODE_DATA* Data) {
  Reports.push_back({Value, Data != nullptr ? Data->Size : 0});
  return EFI_SUCCESS;
}
const EFI_PEI_PROGRESS_CODE_PPI STATUS_CODE = {Record};
EFI_PEI_PPI_DESCRIPTOR STATUS_CODE_DESCRIPTOR = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                 const_cast<EFI_GUID*>(&EFI_PEI_STATUS_CODE_PPI_GUID),
                                                 const_cast<EFI_PEI_PROGRESS_CODE_PPI*>(&STATUS_CODE)};

struct Library : ::testing::Test, CoreFixture {
  Library() {
    Reports.clear();
    Private.SwitchStackSignal = TRUE;
    Private.PermanentBase = reinterpret_cast<UINT64>(Permanent);
    Private.PermanentLength = sizeof(Permanent);
    Private.PermanentFreeTop = Private.PermanentBase + sizeof(Permanent);
  }
  alignas(0x10000) UINT8 Permanent[0x40000];
};

TEST_F(Library, ExtendedDataFillsAtMostTheReportBuffer) {
  ASSERT_EQ(PeiSvcInstallPpi(&STATUS_CODE_DESCRIPTOR), EFI_SUCCESS);
  std::vector<UINT8> Data(493, 0x5A);
  EXPECT_EQ(PeiStatusCodeReportEx(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr, Data.data(), 492), EFI_SUCCESS);
  EXPECT_EQ(PeiStatusCodeReportEx(EFI_PROGRESS_CODE, 2, 0, nullptr, nullptr, Data.data(), 493), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0], (std::pair<UINT32, UINTN>{1, 492}));
}

TEST_F(Library, WithoutAStatusCodePpiTheServiceIsNotAvailableAndTheHookAnswers) {
  EXPECT_EQ((*Services())->ReportStatusCode(Services(), EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr),
            EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(StatusCodeReport(EFI_PROGRESS_CODE, 1), EFI_SUCCESS);
  EXPECT_EQ(StatusCodeReport(0x7, 1), EFI_UNSUPPORTED);  // a type no mask bit enables
}

TEST_F(Library, AlignedPagesLeaveHeadAndTailAsConventionalMemory) {
  // Make the next allocation page-aligned but not 64 KiB-aligned.
  void* Filler = PeiAllocPages(1);
  ASSERT_NE(Filler, nullptr);
  void* Aligned = PeiAllocAlignedPages(2, 0x10000);
  ASSERT_NE(Aligned, nullptr);
  EXPECT_EQ(reinterpret_cast<UINT64>(Aligned) % 0x10000, 0u);
  UINT64 Total = 0;
  std::vector<std::pair<UINT32, UINT64>> Seen;
  for (void* Hob = PeiHobFirstOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION); Hob != nullptr;
       Hob = PeiHobNextOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, static_cast<UINT8*>(Hob) + 48)) {
    const auto& Allocation = static_cast<EFI_HOB_MEMORY_ALLOCATION*>(Hob)->AllocDescriptor;
    if (Allocation.MemoryBaseAddress == reinterpret_cast<UINT64>(Filler)) continue;
    Seen.push_back({Allocation.MemoryType, Allocation.MemoryLength});
    Total += Allocation.MemoryLength;
  }
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_EQ(Seen[0].first, UINT32(EfiConventionalMemory));
  EXPECT_EQ(Seen[1], (std::pair<UINT32, UINT64>{EfiBootServicesData, 0x2000}));
  EXPECT_EQ(Seen[2].first, UINT32(EfiConventionalMemory));
  EXPECT_EQ(Total, (2u + 16u) * 4096u);
}

TEST_F(Library, ScanLooksOnlyAtWhole16BytePositions) {
  const EFI_GUID Wanted = TestGuid(0x5CA);
  UINT8 Buffer[48] = {};
  std::memcpy(Buffer + 32, &Wanted, 16);
  EXPECT_EQ(MemScanGuid(Buffer, 40, &Wanted), nullptr);
  EXPECT_EQ(MemScanGuid(Buffer, 48, &Wanted), Buffer + 32);
}

TEST_F(Library, TheServicesPointerMovesWithTheIdt) {
  const EFI_PEI_SERVICES** Before = PeiSvcTableGet();
  ASSERT_EQ(PeiSvcTableMigrate(), EFI_SUCCESS);
  IA32_DESCRIPTOR Idtr;
  CpuReadIdtr(&Idtr);
  const UINT64 Base = Idtr.Base;
  const UINT16 Limit = Idtr.Limit;
  EXPECT_GE(Base, reinterpret_cast<UINT64>(Permanent));
  EXPECT_EQ(Limit, 255);
  EXPECT_EQ(PeiSvcTableGet(), Before);
}

const EFI_GUID SecurityGuid = EFI_PEI_SECURITY2_PPI_GUID;
BOOLEAN DeferNext = FALSE;
EFI_STATUS EFIAPI Judge(const EFI_PEI_SERVICES**, const EFI_PEI_SECURITY2_PPI*, UINT32, EFI_PEI_FV_HANDLE,
                        EFI_PEI_FILE_HANDLE, BOOLEAN* Defer) {
  *Defer = DeferNext;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Refuse(const EFI_PEI_SERVICES**, const EFI_PEI_SECURITY2_PPI*, UINT32, EFI_PEI_FV_HANDLE,
                         EFI_PEI_FILE_HANDLE, BOOLEAN*) {
  return EFI_SECURITY_VIOLATION;
}

TEST_F(Library, SecurityWithoutAPpiRefusesOnlySignedImagesThatFailedOrWereNotTested) {
  const struct {
    UINT32 Authentication;
    EFI_STATUS Status;
  } Cases[] = {{0x00, EFI_NOT_FOUND},
               {0x02, EFI_NOT_FOUND},
               {0x06, EFI_SECURITY_VIOLATION},
               {0x0A, EFI_SECURITY_VIOLATION},
               {0x04, EFI_NOT_FOUND}};
  for (const auto& Case : Cases) {
    EXPECT_EQ(PeiVerifyPeim(&Private, nullptr, nullptr, Case.Authentication), Case.Status) << Case.Authentication;
  }
}

TEST_F(Library, TheFirstSecurityPpiDecidesAndDeferringRefuses) {
  PeiSecurityNotifyRegister(Services(), nullptr);
  EFI_PEI_SECURITY2_PPI First = {Judge}, Later = {Refuse};
  EFI_PEI_PPI_DESCRIPTOR Descriptors[] = {{EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                           const_cast<EFI_GUID*>(&SecurityGuid), &First},
                                          {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                           const_cast<EFI_GUID*>(&SecurityGuid), &Later}};
  ASSERT_EQ(PeiSvcInstallPpi(&Descriptors[0]), EFI_SUCCESS);
  ASSERT_EQ(PeiSvcInstallPpi(&Descriptors[1]), EFI_SUCCESS);
  PeiPpiDispatchNotifications(&Private);
  ASSERT_EQ(Private.SecurityPpi, &First);
  DeferNext = FALSE;
  EXPECT_EQ(PeiVerifyPeim(&Private, nullptr, nullptr, 0x06), EFI_SUCCESS);
  DeferNext = TRUE;
  EXPECT_EQ(PeiVerifyPeim(&Private, nullptr, nullptr, 0), EFI_SECURITY_VIOLATION);
}

TEST_F(Library, ResetWithoutAPpiReportsAndReturns) {
  ASSERT_EQ(PeiSvcInstallPpi(&STATUS_CODE_DESCRIPTOR), EFI_SUCCESS);
  EXPECT_EQ((*Services())->ResetSystem(Services()), EFI_NOT_AVAILABLE_YET);
  (*Services())->ResetSystem2(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_EQ(Reports[0].first, PEI_CODE_RESET_NOT_AVAILABLE);
  EXPECT_EQ(Reports[1].first, PEI_CODE_RESET_NOT_AVAILABLE);
}
}  // namespace

namespace {
struct FixedAddress : ::testing::Test, CoreFixture {
  std::vector<EFI_HOB_RESOURCE_DESCRIPTOR> SystemMemory() {
    std::vector<EFI_HOB_RESOURCE_DESCRIPTOR> Found;
    for (void* Hob = PeiHobFirstOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR); Hob != nullptr;
         Hob = PeiHobNextOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, static_cast<UINT8*>(Hob) + 48)) {
      Found.push_back(*static_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(Hob));
    }
    return Found;
  }
};

TEST_F(FixedAddress, ReservationMergesSplitsAndPlacesPeiMemoryBelowTheHighestFreeResource) {
  PeiSettings.FixedAddressLoading = ~UINT64(0);
  PeiSettings.FixedRuntimeCodePages = 2;
  PeiSettings.FixedBootCodePages = 3;
  PeiHobBuildResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, 0x100000, 0x100000);
  PeiHobBuildResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C03, 0x200000, 0x100000);
  PeiHobBuildResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, 0x10000000, 0x10000000);
  PeiHobBuildMemoryAllocation(0x10100000, 0x1000, EfiBootServicesData);
  Private.PermanentLength = 0x4000000;
  PeiFixedAddressReserveMemory(&Private);

  const UINT64 Total = 0x4000000 + 0x10000 + 5 * 0x1000;
  const UINT64 Base = 0x20000000 - Total;
  EXPECT_EQ(Private.PermanentBase, Base);
  EXPECT_EQ(Private.PermanentFreeTop, Base + 0x4000000);
  EXPECT_EQ(Private.FixedTop, 0x20000000u - 0x10000);
  const auto Found = SystemMemory();
  const struct {
    UINT64 Start, Length;
    UINT32 Attributes;
  } Expected[] = {
      {0x100000, 0x200000, 0x3C03},             // the two low resources, merged
      {0x10100000, 0x1000, 0x3C07},             // shrunk to the allocation
      {0x10000000, 0x100000, 0x3C07},           // its head
      {Base, Total, 0x3C07},                    // PEI memory, tested
      {0x10101000, Base - 0x10101000, 0x3C03},  // the rest of the chosen tail, untested
  };
  ASSERT_EQ(Found.size(), std::size(Expected));
  for (UINTN Index = 0; Index < Found.size(); Index++) {
    SCOPED_TRACE(Index);
    EXPECT_EQ(Found[Index].PhysicalStart, Expected[Index].Start);
    EXPECT_EQ(Found[Index].ResourceLength, Expected[Index].Length);
    EXPECT_EQ(Found[Index].ResourceAttribute, Expected[Index].Attributes);
  }
}

TEST_F(FixedAddress, AWantedTopOutsideEveryFreeResourceChangesNothing) {
  PeiSettings.FixedAddressLoading = 0x9000000;
  PeiHobBuildResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, 0x100000, 0x100000);
  Private.PermanentLength = 0x40000;
  Private.PermanentBase = 0x5000;
  PeiFixedAddressReserveMemory(&Private);
  EXPECT_EQ(Private.FixedTop, 0u);
  EXPECT_EQ(Private.PermanentBase, 0x5000u);
}

TEST_F(FixedAddress, ImagesTakePeiCodePagesOnce) {
  PeiSettings.FixedPeiCodePages = 4;
  PeiSettings.FixedBootCodePages = 1;
  UINT64 Bitmap[1] = {};
  Private.FixedPageBitmap = Bitmap;
  Private.FixedTop = 0x800000;
  const UINT64 Start = 0x800000 - 5 * 0x1000;
  const struct {
    UINT64 Base, Size;
    EFI_STATUS Status;
  } Cases[] = {
      {Start, 0x1800, EFI_SUCCESS},             // pages 0 and 1
      {Start + 0x1000, 0x1000, EFI_NOT_FOUND},  // page 1 is taken
      {Start + 0x2000, 0x2000, EFI_SUCCESS},    // pages 2 and 3
      {Start - 0x1000, 0x1000, EFI_NOT_FOUND},  // below the range
      {Start + 0x3000, 0x2000, EFI_NOT_FOUND},  // into the boot-time code pages
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(PeiFixedAddressCheckRange(&Private, Case.Base, Case.Size), Case.Status) << std::hex << Case.Base;
  }
  EXPECT_EQ(Bitmap[0], 0xFu);
}
}  // namespace
