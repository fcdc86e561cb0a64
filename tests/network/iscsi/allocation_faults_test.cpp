// A login with each allocation failing in turn, without authentication and with mutual CHAP: it ends in an error
// or a session that is logged in, and the release afterwards leaves nothing allocated and no TCP4 child behind.
#include "support/allocation_faults.h"

#include "firmware-core/dxe/dxe_core.h"
#include "network/iscsi/session_fixture.h"

namespace {

class IscsiLoginFaults : public IscsiSessionTest {
 protected:
  void PrepareCase(bool Chap) {
    if (!Chap) return Prepare({});
    TARGET_SETTINGS Settings;
    Settings.AuthMethod = "CHAP";
    Settings.InitiatorSecret = "initiator-secret";
    Settings.TargetSecret = "target-secret!";
    Prepare(Settings, ChapRecord(2, "initiator-secret", "target-secret!"));
  }
};

TEST_F(IscsiLoginFaults, ALoginEndsInAnErrorOrASessionWhicheverAllocationFails) {
  for (const bool Chap : {false, true}) {
    SCOPED_TRACE(Chap ? "mutual CHAP" : "no authentication");
    const CORE_CENSUS Start = CoreCensus();
    PrepareCase(Chap);
    UINTN Total = 0;
    {
      AllocationFaults Faults(Bs());
      Faults.FailAt(0);
      ASSERT_EQ(Login(), EFI_SUCCESS);
      Total = Faults.Count();
    }
    Release();
    ASSERT_GT(Total, 0u);
    ASSERT_EQ(CoreCensus().PoolBlocks, Start.PoolBlocks) << "a whole login and release leave pool behind";

    for (const UINTN Number : AllocationsToFail(Total, 200)) {
      SCOPED_TRACE(testing::Message() << "allocation " << Number << " of " << Total << " fails");
      const CORE_CENSUS Before = CoreCensus();
      PrepareCase(Chap);
      EFI_STATUS Status = EFI_SUCCESS;
      {
        AllocationFaults Faults(Bs());
        Faults.FailAt(Number);
        Status = Login();
        EXPECT_TRUE(Faults.Failed());
      }
      EXPECT_EQ(Context->Session.State == ISCSI_SESSION_LOGGED_IN, Status == EFI_SUCCESS) << Status;
      Release();
      const CORE_CENSUS After = CoreCensus();
      EXPECT_EQ(After.PoolBlocks, Before.PoolBlocks) << "pool blocks left behind";
      EXPECT_EQ(After.Pages, Before.Pages) << "pages left behind";
      EXPECT_EQ(After.Events, Before.Events) << "events left open";
      if (HasFailure()) return;  // one report of a fault is enough
    }
  }
}

}  // namespace
