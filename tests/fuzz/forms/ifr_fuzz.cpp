// Form packages from any driver, as the browser reads them: the parse yields a model or a status, and every
// condition, check, default and value of the model stays inside the package and the stores.
#include <cstdlib>
#include <vector>

#include "firmware-core/browser/form_model.h"
#include "support/fake_boot_services.h"
#include "uefi/hii/hii_ifr.h"

namespace {
// The next link is read after Visit returns, so Visit must not free or unlink the entry it is
// given.
template <typename VISIT>
void ForEach(LIST_LINK* Head, VISIT Visit) {
  for (LIST_LINK* Link = ListFirst(Head); !ListIsHead(Head, Link); Link = ListNext(Head, Link)) Visit(Link);
}

// Goes through the forms, their statements and the options of each question, and evaluates
// whatever hangs on them. The results are dropped: the run is there to provoke bad memory
// accesses, not to check values.
void WalkQuestions(BROWSER_FORM_SET* FormSet) {
  ForEach(&FormSet->Forms, [&](LIST_LINK* FormLink) {
    // The plain cast, unlike BASE_CR below, works only while the link is the first member of
    // BROWSER_FORM.
    auto* Form = reinterpret_cast<BROWSER_FORM*>(FormLink);
    if (Form->Condition) ConditionHolds(FormSet, Form->Condition, CONDITION_SUPPRESS);
    ForEach(&Form->Statements, [&](LIST_LINK* Link) {
      auto* Statement = BASE_CR(Link, BROWSER_STATEMENT, ModelLink);
      for (const CONDITION_KIND Kind : {CONDITION_SUPPRESS, CONDITION_GRAY_OUT, CONDITION_DISABLE}) {
        if (Statement->Condition) ConditionHolds(FormSet, Statement->Condition, Kind);
      }
      // This leaves the lambda and not the walk, so the next statement is still visited.
      if (!Statement->IsQuestion) return;
      for (const UINT8 Kind : {EFI_IFR_INCONSISTENT_IF_OP, EFI_IFR_NO_SUBMIT_IF_OP, EFI_IFR_WARNING_IF_OP}) {
        QuestionFailedCheck(FormSet, Statement, Kind);
      }
      // Zeroed first because the status of the read is ignored: the write below then gets defined
      // data even if the read failed.
      PAINTER_VALUE Value{};
      QuestionReadValue(FormSet, Statement, &Value);
      QuestionNumber(FormSet, Statement);
      QuestionWriteValue(FormSet, Statement, &Value);
      ForEach(&Statement->OptionList, [&](LIST_LINK* OptionLink) {
        auto* Option = BASE_CR(OptionLink, BROWSER_OPTION, ModelLink);
        if (Option->Condition) ConditionHolds(FormSet, Option->Condition, CONDITION_SUPPRESS);
      });
    });
  });
}

// A constant clock makes a given input behave the same on every run, which a reproducible crash
// needs. IgnoredTime accepts a new time without storing it, so one input cannot affect the next.
EFI_STATUS EFIAPI FixedTime(EFI_TIME* Time, EFI_TIME_CAPABILITIES*) {
  *Time = {.Year = 2026, .Month = 12, .Day = 29, .Hour = 4, .Minute = 30};
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI IgnoredTime(EFI_TIME*) { return EFI_SUCCESS; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static FakeBootServices Services;
  Services.PoolTypes.clear();  // a record of every allocation, which would grow over the run
  Services.RuntimeServices.GetTime = FixedTime;
  Services.RuntimeServices.SetTime = IgnoredTime;
  // Services outlives a single input, so the leak check compares with the count at the start
  // rather than with zero.
  const UINTN Before = Services.LiveBlocks();
  std::vector<UINT8> Package(Data, Data + Size);
  BROWSER_FORM_SET FormSet;
  if (FormSetParse(Package.data(), Package.size(), nullptr, &FormSet) == EFI_SUCCESS) {
    for (const UINT16 DefaultId : {EFI_HII_DEFAULT_CLASS_STANDARD, EFI_HII_DEFAULT_CLASS_MANUFACTURING}) {
      // The defaults go in before the walk, so that the questions are read from stores that have
      // been loaded.
      StoresLoadDefaults(&FormSet, DefaultId, TRUE);
    }
    WalkQuestions(&FormSet);
  }
  // Runs after a failed parse as well, so FormSetParse must leave FormSet fit to be freed whatever
  // status it returns.
  FormSetFree(&FormSet);
  if (Services.LiveBlocks() != Before) abort();  // a leak
  return 0;
}
