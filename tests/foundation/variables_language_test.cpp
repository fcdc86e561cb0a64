/*
 * Checks reading firmware variables into new pool buffers and choosing the best supported language
 * for a list of wishes. Both run on a FakeBootServices that holds the variables and can refuse
 * allocations, and both hand back buffers that the caller must free, so each test ends by counting
 * live blocks.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/hii/language.h"
#include "foundation/memory/pool.h"
#include "foundation/services/variables.h"
#include "support/fake_boot_services.h"
#include "uefi/global_variable.h"

namespace {
// Takes ownership of Best and frees it, so that LangPickBest can be called inline without leaking;
// null becomes "(none)".
std::string Picked(CHAR8* Best) {
  if (!Best) return "(none)";
  std::string Text = Best;
  PoolFree(Best);
  return Text;
}
}  // namespace

TEST(VarReadAlloc, ReadsTheWholeVariableIntoANewBuffer) {
  FakeBootServices Fake;
  Fake.SetVariable(u"Lang", EFI_GLOBAL_VARIABLE, {'e', 'n', 'g'});
  // Value and Size start as junk, to show that the call sets both.
  void* Value = reinterpret_cast<void*>(1);
  UINTN Size = 99;
  EXPECT_EQ(VarReadGlobalAlloc(u"Lang", &Value, &Size), EFI_SUCCESS);
  ASSERT_NE(Value, nullptr);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(std::string(static_cast<char*>(Value), 3), "eng");
  PoolFree(Value);
  EXPECT_EQ(VarReadGlobalAlloc(u"Missing", &Value, &Size), EFI_NOT_FOUND);
  // The failed read replaces the pointer that was just freed with null, so no stale pointer is
  // left to the caller.
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 0u);
  Fake.AllocationsLeft = 0;
  EXPECT_EQ(VarReadAlloc(u"Lang", &EFI_GLOBAL_VARIABLE, &Value, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Fake.LiveBlocks(), 0);
}

TEST(LangPickBest, MatchesByPrefixAndFallsBackAlongSubtags) {
  FakeBootServices Fake;
  EXPECT_EQ(Picked(LangPickBest("en-US;fr-FR", FALSE, "fr", nullptr)), "fr-FR");
  // "en-GB" has no match, so it is cut to "en", which is a prefix of "en-US".
  EXPECT_EQ(Picked(LangPickBest("en-US;fr-FR", FALSE, "en-GB", nullptr)), "en-US");
  EXPECT_EQ(Picked(LangPickBest("en-US", FALSE, "de-DE", "en", nullptr)), "en-US");
  EXPECT_EQ(Picked(LangPickBest("en", FALSE, "en-US", nullptr)), "en");
  // The longer form "zh-Hant" is tried before "zh", so it wins although "zh" stands first in the
  // list.
  EXPECT_EQ(Picked(LangPickBest("zh;zh-Hant", FALSE, "zh-Hant-TW", nullptr)), "zh-Hant");
  EXPECT_EQ(Picked(LangPickBest("en-US", FALSE, "", "en", nullptr)), "en-US") << "an empty candidate is passed over";
  EXPECT_EQ(Picked(LangPickBest("en-US;fr-FR", FALSE, "fr-CA;en", nullptr)), "fr-FR");
  EXPECT_EQ(Picked(LangPickBest("EN-us", FALSE, "en", nullptr)), "(none)") << "case counts";
  EXPECT_EQ(Picked(LangPickBest("en-US", FALSE, "de", nullptr)), "(none)");
  EXPECT_EQ(Picked(LangPickBest("engfra", TRUE, "fra", nullptr)), "fra");
  // With TRUE the supported list is read as three-letter codes without separators, so "engfra"
  // holds "eng" and "fra".
  EXPECT_EQ(Picked(LangPickBest("engfra", TRUE, "en", nullptr)), "eng");
  EXPECT_EQ(Picked(LangPickBest("engfra", TRUE, "deu", nullptr)), "(none)");
  EXPECT_EQ(Picked(LangPickBest("engfra", TRUE, "deu", "frank", nullptr)), "fra");
  Fake.AllocationsLeft = 0;
  // The language matches, but its copy cannot be allocated, so the result is the same null as for
  // no match.
  EXPECT_EQ(Picked(LangPickBest("en-US", FALSE, "en", nullptr)), "(none)");
  EXPECT_EQ(Fake.LiveBlocks(), 0);
}
