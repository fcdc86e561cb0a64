// Conditions' expressions over the values of a parsed form set: one table of opcode runs and their truth.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "every_question_forms.h"
#include "firmware-core/browser/form_model.h"
#include "foundation/memory/memory.h"
#include "support/fake_boot_services.h"

TEST(BrowserExpression, OpcodeRunsEvaluateOverQuestionValues) {
  FakeBootServices Fake;
  const UINT32 Length = MemReadUnaligned32(EveryQuestionForms);
  BROWSER_FORM_SET Set{};
  ASSERT_EQ(FormSetParse(EveryQuestionForms + 4, Length - 4, nullptr, &Set), EFI_SUCCESS);
  BROWSER_STORE* Data = FormSetFindStore(&Set, &VARSTORE_GUID_DATA, u"Data");
  ASSERT_NE(Data, nullptr);
  Data->Edit[offsetof(DATA_STORE, Flag)] = 1;
  MemWriteUnaligned16(Data->Edit + offsetof(DATA_STORE, Count), 300);

  const UINT8 Flag = QUESTION_ID_FLAG, Count = QUESTION_ID_COUNT;
  const struct {
    const char* Name;
    std::vector<UINT8> Ops;
    bool Expected;
  } Cases[] = {
      {"true", {0x46, 2}, true},
      {"false", {0x47, 2}, false},
      {"flag equals 1", {0x12, 6, Flag, 0, 1, 0}, true},
      {"flag equals 0", {0x12, 6, Flag, 0, 0, 0}, false},
      {"count in a list", {0x14, 10, Count, 0, 2, 0, 5, 0, 0x2C, 0x01}, true},
      {"count above 299", {0x40, 4, Count, 0, 0x43, 4, 0x2B, 0x01, 0x31, 2}, true},
      {"count below 299", {0x40, 4, Count, 0, 0x43, 4, 0x2B, 0x01, 0x33, 2}, false},
      {"question equals question", {0x13, 6, Flag, 0, Flag, 0}, true},
      {"7 mod 2 is 1", {0x42, 3, 7, 0x42, 3, 2, 0x3E, 2, 0x53, 2, 0x2F, 2}, true},
      {"not true or false", {0x46, 2, 0x17, 2, 0x47, 2, 0x16, 2}, false},
      {"true and not false", {0x46, 2, 0x47, 2, 0x17, 2, 0x15, 2}, true},
      {"a division by zero", {0x42, 3, 1, 0x52, 2, 0x3D, 2}, false},
      {"an unknown question", {0x12, 6, 0x99, 0x09, 0, 0}, false},
      {"an operator without operands", {0x15, 2}, false},
      {"two values left", {0x46, 2, 0x46, 2}, false},
      {"an unknown opcode", {0x46, 2, 0x7E, 2}, false},
      {"a length past the run", {0x12, 9, Flag, 0, 1, 0}, false},
      {"a zero length", {0x46, 0}, false},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(bool(ExpressionIsTrue(&Set, Case.Ops.data(), Case.Ops.size())), Case.Expected) << Case.Name;
  FormSetFree(&Set);
  EXPECT_EQ(Fake.LiveBlocks(), 0);
}
