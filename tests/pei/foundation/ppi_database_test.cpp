// The PPI database: installs, lookups, notifications of both kinds, a full table and the move after migration.
#include <gtest/gtest.h>

#include <vector>

#include "support/pei_machine.h"

namespace {
using pei_test::CoreFixture;
using pei_test::TestGuid;

EFI_GUID G1 = TestGuid(1), G2 = TestGuid(2), G3 = TestGuid(3);
constexpr UINTN PPI = EFI_PEI_PPI_DESCRIPTOR_PPI;
constexpr UINTN END = EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINTN CALLBACK = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;
constexpr UINTN DISPATCH = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;

std::vector<std::pair<const EFI_PEI_NOTIFY_DESCRIPTOR*, void*>> Notified;
EFI_STATUS EFIAPI Record(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR* Descriptor, void* Ppi) {
  Notified.push_back({Descriptor, Ppi});
  return EFI_SUCCESS;
}

struct PpiDatabase : ::testing::Test, CoreFixture {
  PpiDatabase() { Notified.clear(); }
  EFI_STATUS Install(const EFI_PEI_PPI_DESCRIPTOR* List) { return (*Services())->InstallPpi(Services(), List); }
  EFI_STATUS Notify(const EFI_PEI_NOTIFY_DESCRIPTOR* List) { return (*Services())->NotifyPpi(Services(), List); }
  void* Locate(const EFI_GUID& Guid, UINTN Instance, EFI_STATUS* Status = nullptr) {
    void* Ppi = nullptr;
    const EFI_STATUS Result = (*Services())->LocatePpi(Services(), &Guid, Instance, nullptr, &Ppi);
    if (Status != nullptr) *Status = Result;
    return Ppi;
  }
  int A = 0, B = 0, C = 0;
};

TEST_F(PpiDatabase, LocatesInstancesInInstallationOrder) {
  EFI_PEI_PPI_DESCRIPTOR List[] = {{PPI, &G1, &A}, {PPI, &G2, &B}, {PPI | END, &G1, &C}};
  ASSERT_EQ(Install(List), EFI_SUCCESS);
  EXPECT_EQ(Locate(G1, 0), &A);
  EXPECT_EQ(Locate(G1, 1), &C);
  EXPECT_EQ(Locate(G2, 0), &B);
  EFI_STATUS Status;
  Locate(G1, 2, &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

TEST_F(PpiDatabase, ListWithABadDescriptorIsTakenBackWhole) {
  EFI_PEI_PPI_DESCRIPTOR List[] = {{PPI, &G1, &A}, {CALLBACK, &G2, &B}, {PPI | END, &G3, &C}};
  EXPECT_EQ(Install(List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Private.Ppis.NextPpi, 0);
  EXPECT_EQ(Install(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Notify(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PpiDatabase, FullTableRefusesAndKeepsWhatWasEntered) {
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Ppis(60, {PPI | END, &G1, &A});
  for (auto& Descriptor : Ppis) ASSERT_EQ(Install(&Descriptor), EFI_SUCCESS);
  EFI_PEI_NOTIFY_DESCRIPTOR Notifies[4] = {
      {CALLBACK, &G3, Record}, {CALLBACK, &G3, Record}, {CALLBACK, &G3, Record}, {CALLBACK | END, &G3, Record}};
  ASSERT_EQ(Notify(Notifies), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR One = {PPI | END, &G2, &B};
  EXPECT_EQ(Install(&One), EFI_OUT_OF_RESOURCES);
  EFI_PEI_NOTIFY_DESCRIPTOR More = {CALLBACK | END, &G3, Record};
  EXPECT_EQ(Notify(&More), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Private.Ppis.NextPpi, 60);
}

TEST_F(PpiDatabase, CallbackRunsAtOnceAndDispatchWaitsForTheDispatcher) {
  EFI_PEI_PPI_DESCRIPTOR Ppi = {PPI | END, &G1, &A};
  ASSERT_EQ(Install(&Ppi), EFI_SUCCESS);
  EFI_PEI_NOTIFY_DESCRIPTOR Mixed[] = {{DISPATCH, &G1, Record}, {CALLBACK | END, &G1, Record}};
  ASSERT_EQ(Notify(Mixed), EFI_SUCCESS);
  ASSERT_EQ(Notified.size(), 1u);
  EXPECT_EQ(Notified[0].first, &Mixed[1]);
  PeiPpiDispatchNotifications(&Private);
  ASSERT_EQ(Notified.size(), 2u);
  EXPECT_EQ(Notified[1].first, &Mixed[0]);
  EXPECT_EQ(Notified[1].second, &A);
  // Each pair is called once; a new PPI reaches both kinds.
  PeiPpiDispatchNotifications(&Private);
  EXPECT_EQ(Notified.size(), 2u);
  EFI_PEI_PPI_DESCRIPTOR Second = {PPI | END, &G1, &B};
  ASSERT_EQ(Install(&Second), EFI_SUCCESS);
  PeiPpiDispatchNotifications(&Private);
  ASSERT_EQ(Notified.size(), 4u);
  EXPECT_EQ(Notified[2].first, &Mixed[1]);
  EXPECT_EQ(Notified[3].first, &Mixed[0]);
}

TEST_F(PpiDatabase, DispatchAndCallbackAreasKeepRegistrationOrder) {
  EFI_PEI_NOTIFY_DESCRIPTOR Mixed[] = {
      {CALLBACK, &G1, Record}, {DISPATCH, &G2, Record}, {CALLBACK, &G1, Record}, {DISPATCH | END, &G2, Record}};
  ASSERT_EQ(Notify(Mixed), EFI_SUCCESS);
  const auto& Db = Private.Ppis;
  const auto Slot = [&](INTN Index) { return reinterpret_cast<void*>(Db.Slots[Index]); };
  EXPECT_EQ(Db.DispatchNotifyEnd, 61);
  EXPECT_EQ(Slot(63), &Mixed[1]);
  EXPECT_EQ(Slot(62), &Mixed[3]);
  EXPECT_EQ(Db.NotifyEnd, 59);
  EXPECT_EQ(Slot(61), &Mixed[0]);
  EXPECT_EQ(Slot(60), &Mixed[2]);
}

TEST_F(PpiDatabase, ReinstallReplacesTheSlotAndRunsOnlyCallbacks) {
  EFI_PEI_PPI_DESCRIPTOR Old = {PPI | END, &G1, &A}, New = {PPI | END, &G1, &B}, Other = {PPI | END, &G1, &C};
  EFI_PEI_NOTIFY_DESCRIPTOR Watchers[] = {{CALLBACK, &G1, Record}, {DISPATCH | END, &G1, Record}};
  ASSERT_EQ(Install(&Old), EFI_SUCCESS);
  ASSERT_EQ(Notify(Watchers), EFI_SUCCESS);
  PeiPpiDispatchNotifications(&Private);
  Notified.clear();
  EXPECT_EQ((*Services())->ReInstallPpi(Services(), &Other, &New), EFI_NOT_FOUND);
  EXPECT_EQ((*Services())->ReInstallPpi(Services(), &Old, &New), EFI_SUCCESS);
  PeiPpiDispatchNotifications(&Private);
  ASSERT_EQ(Notified.size(), 1u);
  EXPECT_EQ(Notified[0].second, &B);
  EXPECT_EQ(Locate(G1, 0), &B);
}

TEST_F(PpiDatabase, MigrationMovesDescriptorsAndPointersThatLayInTheMovedRange) {
  // One descriptor and its GUID in the temporary heap, its PPI in the image; one descriptor outside.
  auto* Heap = static_cast<UINT8*>(HandOff.PeiTemporaryRamBase);
  auto* InHeap = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR*>(Heap + 0x8000);
  auto* GuidInHeap = reinterpret_cast<EFI_GUID*>(Heap + 0x8100);
  *GuidInHeap = G2;
  *InHeap = {PPI | END, GuidInHeap, &A};
  EFI_PEI_PPI_DESCRIPTOR Outside = {PPI | END, GuidInHeap, &B};
  ASSERT_EQ(Install(InHeap), EFI_SUCCESS);
  ASSERT_EQ(Install(&Outside), EFI_SUCCESS);
  Private.HeapOffset = 0x1000;
  Private.HeapOffsetPositive = TRUE;
  const INTN First = Private.Ppis.NextPpi - 2;
  *reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR*>(Heap + 0x9000) = *InHeap;  // as the heap copy left it
  PeiPpiDbConvertAfterMigration(&HandOff, &Private);
  auto* Moved = Private.Ppis.Slots[First];
  EXPECT_EQ(reinterpret_cast<UINT8*>(Moved), Heap + 0x9000);
  EXPECT_EQ(reinterpret_cast<const UINT8*>(Moved->Guid), Heap + 0x9100);
  EXPECT_EQ(Moved->Ppi, &A);
  EXPECT_EQ(Private.Ppis.Slots[First + 1], &Outside);
  EXPECT_EQ(Outside.Guid, GuidInHeap);
}
}  // namespace
