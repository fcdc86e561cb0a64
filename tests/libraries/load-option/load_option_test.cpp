// The checked reader of load options: every length is held against the variable's size.
#include "libraries/load-option/load_option.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using BYTES = std::vector<UINT8>;

// Attributes 1, the list length, "Ab" and its NUL, then Rest.
BYTES Option(UINT16 ListLength, const BYTES& Rest) {
  // The list length is stored low byte first. With four attribute bytes, two length bytes and six
  // description bytes, Rest begins at offset 12.
  BYTES Bytes = {1, 0, 0, 0, UINT8(ListLength), UINT8(ListLength >> 8), 'A', 0, 'b', 0, 0, 0};
  Bytes.insert(Bytes.end(), Rest.begin(), Rest.end());
  return Bytes;
}

// A vendor node of 20 bytes and the 4-byte end node, so a list length of 24 covers it exactly.
const BYTES VENDOR_THEN_END = {1, 4, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 4, 0};

TEST(LoadOptionSplit, AcceptsOnlyLengthsThatFitTheVariable) {
  BYTES WithData = Option(24, VENDOR_THEN_END);
  WithData.insert(WithData.end(), {'d', 'a', 't', 'a'});
  // Subtype 0x01 ends only one instance, so the walk must go on through the second 24 bytes to
  // reach 48.
  BYTES TwoInstances = {1, 4, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0x01, 4, 0};
  TwoInstances.insert(TwoInstances.end(), VENDOR_THEN_END.begin(), VENDOR_THEN_END.end());
  // In the case without an end node, length 20 stops right behind the vendor node. The end node's
  // bytes are in the variable but outside the list, so they must not count.
  const struct {
    const char* Name;
    BYTES Bytes;
    bool Valid;
    UINTN PathSize, OptionalSize;
  } Cases[] = {
      {"a path and data", WithData, true, 24, 4},
      {"an empty list", Option(0, {}), true, 0, 0},
      {"the first instance's size", Option(48, TwoInstances), true, 48, 0},
      {"a list longer than the variable", Option(40, VENDOR_THEN_END), false, 0, 0},
      {"a description without its NUL", {1, 0, 0, 0, 0, 0, 'A', 0, 'b'}, false, 0, 0},
      {"only the header", {1, 0, 0, 0, 0, 0}, false, 0, 0},
      {"a node longer than the list",
       Option(24, {1, 4, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 4, 0}), false, 0, 0},
      {"a node of length zero", Option(8, {1, 4, 0, 0, 0x7F, 0xFF, 4, 0}), false, 0, 0},
      {"no end node within the list", Option(20, VENDOR_THEN_END), false, 0, 0},
  };
  for (const auto& Case : Cases) {
    LOAD_OPTION_VIEW View{};
    ASSERT_EQ(bool(LoadOptionSplit(Case.Bytes.data(), Case.Bytes.size(), &View)), Case.Valid) << Case.Name;
    // A refused option promises nothing about the view, so its fields are checked for valid cases
    // only.
    if (!Case.Valid) continue;
    EXPECT_EQ(View.Attributes, 1u) << Case.Name;
    EXPECT_EQ(View.DescriptionSize, 6u) << Case.Name;
    EXPECT_EQ(View.PathSize, Case.PathSize) << Case.Name;
    EXPECT_EQ(View.OptionalSize, Case.OptionalSize) << Case.Name;
    // Whatever follows the path is optional data up to the variable's last byte. With none left,
    // the pointer sits at the end with size 0.
    EXPECT_EQ(View.Optional + View.OptionalSize, Case.Bytes.data() + Case.Bytes.size()) << Case.Name;
  }
}

}  // namespace
