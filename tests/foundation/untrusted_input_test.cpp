// Routines that read outside text or bytes, fed many random inputs in exact-size heap buffers: the sanitizers
// catch any read or write past them.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "foundation/device-path/device_path.h"
#include "foundation/net/net_address.h"
#include "foundation/strings/strings.h"

namespace {
// Returns 0 to 23 random characters in a buffer of exactly Length + 1 units, so that a read just
// one unit past the terminator leaves the allocation.
template <typename CHAR>
std::unique_ptr<CHAR[]> RandomText(std::mt19937& Random, const char* Alphabet, UINTN AlphabetSize, UINTN& Length) {
  Length = Random() % 24;
  auto Text = std::make_unique<CHAR[]>(Length + 1);
  for (UINTN Index = 0; Index < Length; ++Index) Text[Index] = CHAR(Alphabet[Random() % AlphabetSize]);
  Text[Length] = 0;
  return Text;
}
}  // namespace

TEST(UntrustedInput, PathCleaningOnlyShrinksTheTextAndSettlesAtOnce) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 Random(1);
  constexpr char ALPHABET[] = "ab.\\/";
  const std::u16string MAPS[] = {u"", u"fs0:", uR"(fs0:\)", uR"(\)"};
  for (int Round = 0; Round < 20000; ++Round) {
    UINTN Length;
    // The minus one keeps the array's own terminator out of the alphabet. A zero in the middle
    // would end the text early and leave readable slack behind it, hiding a read past the end.
    auto Items = RandomText<CHAR16>(Random, ALPHABET, sizeof(ALPHABET) - 1, Length);
    const std::u16string Given = MAPS[Random() % 4] + Items.get();
    auto Path = std::make_unique<CHAR16[]>(Given.size() + 1);
    std::copy(Given.c_str(), Given.c_str() + Given.size() + 1, Path.get());
    StrPathClean(Path.get());
    const std::u16string Cleaned(Path.get());
    const std::string Shown(Given.begin(), Given.end());
    // The path is rewritten in its own buffer, which has no spare unit, so a longer result would
    // not fit.
    ASSERT_LE(Cleaned.size(), Given.size()) << Shown;
    ASSERT_EQ(Cleaned.find(u"\\\\"), std::u16string::npos) << Shown;
    std::u16string Again = Cleaned;
    Again.push_back(0);
    // Cleaning a clean path must change nothing, or the result would depend on how often a caller
    // cleans it.
    StrPathClean(Again.data());
    ASSERT_EQ(std::u16string(Again.c_str()), Cleaned) << Shown;
  }
}

TEST(UntrustedInput, AddressParsersReadOnlyTheirText) {
  std::mt19937 Random(2);
  constexpr char ALPHABET[] = "0123456789abcdefxz:. \t";
  for (int Round = 0; Round < 20000; ++Round) {
    UINTN Length;
    auto Text = RandomText<CHAR8>(Random, ALPHABET, sizeof(ALPHABET) - 1, Length);
    EFI_IPv4_ADDRESS Four;
    EFI_IPv6_ADDRESS Six;
    const EFI_STATUS FourStatus = NetAddrParseIp4Ascii(Text.get(), &Four);
    const EFI_STATUS SixStatus = NetAddrParseIp6Ascii(Text.get(), &Six);
    // Either status will do, since random text may happen to be a valid address; the test is about
    // memory access and not about the parsed value.
    ASSERT_TRUE(FourStatus == EFI_SUCCESS || FourStatus == EFI_INVALID_PARAMETER);
    ASSERT_TRUE(SixStatus == EFI_SUCCESS || SixStatus == EFI_INVALID_PARAMETER);
  }
}

TEST(UntrustedInput, DevicePathCheckReadsNothingPastItsLimit) {
  std::mt19937 Random(3);
  for (int Round = 0; Round < 20000; ++Round) {
    const UINTN Size = Random() % 40;
    auto Bytes = std::make_unique<UINT8[]>(Size ? Size : 1);
    for (UINTN Index = 0; Index < Size; ++Index) {
      // Mostly small lengths and end nodes, so that walks go several nodes deep.
      const UINT32 Pick = Random();
      // Within each group of four bytes, the first is often 0x7F and the second often 0xFF, the
      // type and subtype of an end node. Followed by 4 and 0 as the length, they make a complete
      // end node.
      Bytes[Index] = UINT8(Index % 4 == 0 && Pick % 3 == 0 ? 0x7F : Index % 4 == 1 && Pick % 2 ? 0xFF : Pick % 12);
    }
    if (Size == 0) continue;
    const BOOLEAN Valid = DevPathIsValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Bytes.get()), Size);
    if (!Valid) continue;
    UINTN Walked = 0;  // a valid path walks to its end node within the limit
    const UINT8* Node = Bytes.get();
    // The walk itself has no limit and relies on DevPathIsValid having found an end node within
    // Size.
    while (!DevPathIsEnd(Node)) {
      Walked += DevPathNodeLength(Node);
      Node = reinterpret_cast<const UINT8*>(DevPathNextNode(Node));
      // The 4 is the size of a node header: the next turn reads the header at Node, so it too must
      // lie within Size.
      ASSERT_LE(Walked + 4, Size);
    }
  }
}
