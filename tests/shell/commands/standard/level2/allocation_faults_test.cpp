// The shell started from nothing and a "cp -r" of a small tree, with each allocation failing in turn: the shell
// ends with a status whichever fails, leaves nothing allocated, and the volume stays whole.
#include "support/allocation_faults.h"

#include <optional>

#include "firmware-core/dxe/dxe_core.h"
#include "firmware-core/storage/disk_fixture.h"
#include "support/shell_session.h"

namespace {

const std::string BIG(5000, 'b');
const ShellSession::FILES TREE = {
    {"src/", ""},          {"src/a.txt", "alpha\n"},
    {"src/sub/", ""},      {"src/sub/b.txt", BIG},
    {"src/sub/c.txt", ""}, {"job.nsh", "fs0:\r\nrm -q dst\r\nmkdir dst\r\ncp -r -q src dst\r\n"},
};

class ShellAllocationFaults : public ShellSession {
 protected:
  void ShellStarting() override {
    Faults_.emplace(Bs());
    Faults_->FailAt(FailAt_);
  }
  void ShellEnded() override {
    Counted_ = Faults_->Count();
    Failed_ = Faults_->Failed();
    Faults_.reset();
  }
  EFI_STATUS Run() { return RunShellAlone(u"-nostartup -_exit fs0:\\job.nsh"); }

  std::optional<AllocationFaults> Faults_;
  UINTN FailAt_ = 0;
  UINTN Counted_ = 0;
  bool Failed_ = false;
};

TEST_F(ShellAllocationFaults, AStartAndACopyOfATreeEndCleanlyWhicheverAllocationFails) {
  AddFatDisk(TREE);
  // A run without a failure counts the allocations and shows the copy working.
  ASSERT_EQ(Run(), EFI_SUCCESS);
  const UINTN Total = Counted_;
  ASSERT_GT(Total, 100u);
  DisconnectDisks();
  ASSERT_TRUE(DiskFile(0, "dst/src/sub/b.txt") == BIG) << Startup;

  for (const UINTN Number : AllocationsToFail(Total, 40)) {
    SCOPED_TRACE(testing::Message() << "allocation " << Number << " of " << Total << " fails");
    const CORE_CENSUS Before = CoreCensus();
    FailAt_ = Number;
    Run();
    EXPECT_TRUE(Failed_);
    const CORE_CENSUS After = CoreCensus();
    EXPECT_EQ(After.PoolBlocks, Before.PoolBlocks) << "pool blocks left behind";
    EXPECT_EQ(After.Pages, Before.Pages) << "pages left behind";
    EXPECT_EQ(After.Events, Before.Events) << "events left open";
    EXPECT_EQ(After.RefusedFrees, Before.RefusedFrees);
    ASSERT_EQ(RunTool("fsck.fat -n " + DiskImage(0) + " > /dev/null"), 0) << "the volume is damaged";
    EXPECT_EQ(DiskFile(0, "src/a.txt"), "alpha\n");
    EXPECT_TRUE(DiskFile(0, "src/sub/b.txt") == BIG);
    if (HasFailure()) break;  // one report of a fault is enough
  }
}

}  // namespace
