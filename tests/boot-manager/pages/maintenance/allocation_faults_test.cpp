// A commit of the boot order from the boot maintenance pages with each allocation failing in turn: the pages
// end with a status, the order is the old one or the new one, never a mixture, and the next commit works and
// leaves nothing more allocated than a whole run does.
#include "support/allocation_faults.h"

#include "bmm_fixture.h"

namespace {
constexpr EFI_QUESTION_ID BOOT_OPTIONS = 4116, BOOT_ORDER = 4100, COMMIT = 0x110B, ORDER_LIST = 0x1538;

// Chooses Question when the form shows it; a form that lacks it (an allocation failed) is left.
ScriptedPainter::Step ChooseIfShown(EFI_QUESTION_ID Question,
                                    const std::function<void(PAINTER_VALUE&)>& Set = nullptr) {
  return [Question, Set](PAINTER_FORM* Form, PAINTER_USER_INPUT* Input) {
    PAINTER_STATEMENT* Statement = FindQuestion(Form, Question);
    if (!Statement) {
      Input->Action = PAINTER_ACTION_EXIT;
      return;
    }
    Input->SelectedStatement = Statement;
    Input->InputValue = Statement->CurrentValue;
    if (Set) Set(Input->InputValue);
  };
}
}  // namespace

class BmmAllocationFaults : public BmmTest {
 protected:
  void Reset() {
    AddBootOption(0, u"Alpha");
    AddBootOption(1, u"Bravo");
    AddBootOption(2, u"Charlie");
    SetOrder({0, 1, 2});
  }
  void Script() {
    Painter().Forms.clear();
    Painter().Steps = {ChooseIfShown(BOOT_OPTIONS), ChooseIfShown(BOOT_ORDER),
                       ChooseIfShown(ORDER_LIST, [](PAINTER_VALUE& V) { SetOrdered32(V, {3, 1, 2}); }),
                       ChooseIfShown(COMMIT)};
  }
};

TEST_F(BmmAllocationFaults, ABootOrderCommitEndsCleanlyWhicheverAllocationFails) {
  Reset();
  Script();
  UINTN Total = 0;
  {
    AllocationFaults Faults(Bs());
    Faults.FailAt(0);
    ASSERT_EQ(Run(), EFI_SUCCESS);
    Total = Faults.Count();
  }
  ASSERT_EQ(GetOrder(), (std::vector<UINT16>{2, 0, 1}));
  ASSERT_GT(Total, 10u);

  for (const UINTN Number : AllocationsToFail(Total, 200)) {
    SCOPED_TRACE(testing::Message() << "allocation " << Number << " of " << Total << " fails");
    Reset();
    Script();
    const CORE_CENSUS Before = CoreCensus();
    {
      AllocationFaults Faults(Bs());
      Faults.FailAt(Number);
      Run();
      EXPECT_TRUE(Faults.Failed());
    }
    const auto Order = GetOrder();
    EXPECT_TRUE(Order == (std::vector<UINT16>{0, 1, 2}) || Order == (std::vector<UINT16>{2, 0, 1}))
        << testing::PrintToString(Order);
    for (const UINT16 Option : {0, 1, 2}) EXPECT_FALSE(Description(Option).empty()) << Option;
    // The next commit works, and after it the pages hold what they held after the last whole run.
    Reset();
    Script();
    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(GetOrder(), (std::vector<UINT16>{2, 0, 1}));
    const CORE_CENSUS After = CoreCensus();
    EXPECT_EQ(After.PoolBlocks, Before.PoolBlocks) << "pool blocks left behind";
    EXPECT_EQ(After.Pages, Before.Pages) << "pages left behind";
    EXPECT_EQ(After.Events, Before.Events) << "events left open";
    if (HasFailure()) break;  // one report of a fault is enough
  }
}
