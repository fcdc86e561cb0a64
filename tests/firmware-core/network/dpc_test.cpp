// The deferred-procedure-call protocol of the network image: calls run once, highest level first, each at its
// own level; a dispatch runs only levels at or above the caller's, and calls queued by calls run in the same
// dispatch.
#include "tolv/dpc.h"

#include <gtest/gtest.h>

#include <string>

#include "firmware-core/network/network_fixture.h"

namespace {

class DpcTest : public NetworkTest {
 protected:
  DPC_PROTOCOL* Located() {
    DPC_PROTOCOL* Protocol = nullptr;
    Bs()->LocateProtocol(&DPC_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Protocol));
    return Protocol;
  }
};

struct CALL {
  std::string* Trace;
  char Name;
  EFI_BOOT_SERVICES* Bs;
  DPC_PROTOCOL* Dpc;
  CALL* Then;  // queued from within this call, at TPL_CALLBACK
};

// Notes its name and the level it runs at (the level is read by raising to it and restoring).
void EFIAPI Record(void* Context) {
  auto* Call = static_cast<CALL*>(Context);
  const EFI_TPL Level = Call->Bs->RaiseTPL(TPL_HIGH_LEVEL);
  Call->Bs->RestoreTPL(Level);
  *Call->Trace += Call->Name;
  *Call->Trace += std::to_string(Level);
  *Call->Trace += ' ';
  if (Call->Then) Call->Dpc->Queue(Call->Dpc, TPL_CALLBACK, Record, Call->Then);
}

TEST_F(DpcTest, CallsRunHighestLevelFirstEachAtItsLevelAndOnlyOnce) {
  DPC_PROTOCOL* Dpc = Located();
  ASSERT_NE(Dpc, nullptr);
  std::string Trace;
  CALL Late{&Trace, 'c', Bs(), Dpc, nullptr};
  CALL A{&Trace, 'a', Bs(), Dpc, &Late}, B{&Trace, 'b', Bs(), Dpc, nullptr};
  const EFI_TPL Old = Bs()->RaiseTPL(TPL_NOTIFY);
  ASSERT_EQ(Dpc->Queue(Dpc, TPL_CALLBACK, Record, &A), EFI_SUCCESS);
  ASSERT_EQ(Dpc->Queue(Dpc, TPL_NOTIFY, Record, &B), EFI_SUCCESS);
  Bs()->RestoreTPL(Old);
  ASSERT_EQ(Dpc->Dispatch(Dpc), EFI_SUCCESS);
  EXPECT_EQ(Trace, "b16 a8 c8 ");
  EXPECT_EQ(Dpc->Dispatch(Dpc), EFI_NOT_FOUND);
}

TEST_F(DpcTest, ADispatchRunsOnlyLevelsAtOrAboveTheCallersAndRefusesBadLevels) {
  DPC_PROTOCOL* Dpc = Located();
  std::string Trace;
  CALL A{&Trace, 'a', Bs(), Dpc, nullptr}, B{&Trace, 'b', Bs(), Dpc, nullptr};
  ASSERT_EQ(Dpc->Queue(Dpc, TPL_APPLICATION, Record, &A), EFI_SUCCESS);
  ASSERT_EQ(Dpc->Queue(Dpc, TPL_CALLBACK, Record, &B), EFI_SUCCESS);
  const EFI_TPL Old = Bs()->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(Dpc->Dispatch(Dpc), EFI_SUCCESS);
  Bs()->RestoreTPL(Old);
  EXPECT_EQ(Trace, "b8 ");
  EXPECT_EQ(Dpc->Dispatch(Dpc), EFI_SUCCESS);
  EXPECT_EQ(Trace, "b8 a4 ");
  EXPECT_EQ(Dpc->Queue(Dpc, TPL_HIGH_LEVEL + 1, Record, &A), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Dpc->Queue(Dpc, TPL_CALLBACK, nullptr, &A), EFI_INVALID_PARAMETER);
}

TEST_F(DpcTest, TheImageStaysWholeWhileACallWaitsOrACardIsManaged) {
  DPC_PROTOCOL* Dpc = Located();
  std::string Trace;
  CALL A{&Trace, 'a', Bs(), Dpc, nullptr};
  ASSERT_EQ(Bs()->DisconnectController(Card, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Dpc->Queue(Dpc, TPL_APPLICATION, Record, &A), EFI_SUCCESS);
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_ACCESS_DENIED);
  ASSERT_EQ(Located(), Dpc);
  EXPECT_EQ(Dpc->Dispatch(Dpc), EFI_SUCCESS);
  ASSERT_EQ(Bs()->ConnectController(Card, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Bs()->UnloadImage(Image), EFI_ACCESS_DENIED);
  EXPECT_EQ(Located(), Dpc);
  EXPECT_EQ(HandlesWith(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID), std::vector<EFI_HANDLE>{Card});
}

}  // namespace
