// The compressor: the exact bytes of small inputs, the size query, and round trips through the decoder.
#include "shell/commands/debug/compress/huff_lz_pack.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "libraries/decompress/huff_lz_unpack.h"
#include "support/core_test.h"

namespace {

// Pack and Unpack wrap the two-step calls of the compressor and the decoder, so that the tests can
// compare whole byte vectors. Tiny inputs are held to fixed streams, while larger ones only have
// to come back unchanged from the decoder and, for repetitive data, stay under a loose size bound.
// The larger inputs come from Random, Text and Repeats, whose fixed seeds make a failure
// repeatable.
class HuffLzPackTest : public CoreTest {};

using Bytes = std::vector<UINT8>;

// The first call passes no destination and a size of 0, and must fail with the needed size stored
// in Size. The second gets a buffer of just that size and must fill it. For an empty Source,
// data() may be null, so the compressor has to accept that with a length of 0.
Bytes Pack(const Bytes& Source) {
  UINT64 Size = 0;
  EXPECT_EQ(HuffLzPack(Source.data(), Source.size(), nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  Bytes Packed(Size);
  EXPECT_EQ(HuffLzPack(Source.data(), Source.size(), Packed.data(), &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, Packed.size()) << "the query gives the size of the real call";
  return Packed;
}

// The decoder allocates nothing for its caller here: the header is queried first for the output
// and scratch sizes, and both buffers are made to fit.
Bytes Unpack(const Bytes& Packed) {
  UINT32 Size = 0;
  UINT32 ScratchSize = 0;
  EXPECT_EQ(HuffLzUnpackQuerySizes(Packed.data(), UINT32(Packed.size()), &Size, &ScratchSize), EFI_SUCCESS);
  Bytes Expanded(Size);
  Bytes Scratch(ScratchSize);
  EXPECT_EQ(HuffLzUnpack(Packed.data(), Expanded.data(), Scratch.data()), EFI_SUCCESS);
  return Expanded;
}

Bytes Of(const std::string& Text) { return Bytes(Text.begin(), Text.end()); }

TEST_F(HuffLzPackTest, SmallInputsGiveTheFormatsExactBytes) {
  const struct {
    const char* Input;
    Bytes Stream;
  } Cases[] = {
      {"", {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"A", {0x08, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0x01, 0x00, 0x00, 0x04, 0x10, 0x00, 0x00}},
      {"abc", {0x0B, 0, 0, 0, 0x03, 0, 0, 0, 0x00, 0x03, 0x28, 0x08, 0x44, 0xC9, 0x13, 0x58, 0x02, 0x60, 0x00}},
      {"abcabcabc",
       {0x0C, 0, 0, 0, 0x09, 0, 0, 0, 0x00, 0x04, 0x28, 0x05, 0x30, 0x41, 0x37, 0x91, 0x70, 0x21, 0xB0, 0x00}},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Pack(Of(Case.Input)), Case.Stream) << '"' << Case.Input << '"';
  }
}

TEST_F(HuffLzPackTest, ASmallDestinationLearnsTheSizeAndIsNotOverrun) {
  const Bytes Source = Of("abcabcabc");
  // The stream needs 20 bytes, so 19 is the closest miss.
  for (UINT64 Room : {UINT64(0), UINT64(5), UINT64(19)}) {
    // Eight guard bytes follow the room that is reported. Only they are checked; what the
    // compressor leaves inside the room is not.
    Bytes Destination(Room + 8, 0xEE);
    UINT64 Size = Room;
    EXPECT_EQ(HuffLzPack(Source.data(), Source.size(), Destination.data(), &Size), EFI_BUFFER_TOO_SMALL) << Room;
    EXPECT_EQ(Size, 20u);
    for (UINT64 At = Room; At < Destination.size(); ++At) EXPECT_EQ(Destination[At], 0xEE) << Room << " " << At;
  }
}

TEST_F(HuffLzPackTest, RefusesSizesTheHeaderCannotHold) {
  const UINT8 Byte = 0;
  UINT64 Size = 0;
  // The header stores the original size in four bytes, so 2^32 is the first size that does not
  // fit. Only one byte of source exists, so the refusal must come before the source is read.
  EXPECT_EQ(HuffLzPack(&Byte, UINT64(1) << 32, nullptr, &Size), EFI_BAD_BUFFER_SIZE);
}

Bytes Random(size_t Size, unsigned Seed) {
  std::mt19937 Generator(Seed);
  Bytes Result(Size);
  for (UINT8& Byte : Result) Byte = UINT8(Generator());
  return Result;
}

// Words from a small vocabulary: many matches at every distance, across many window slides and blocks.
Bytes Text(size_t Size, unsigned Seed) {
  static const char* const WORDS[] = {"the ",   "firmware ", "boots ", "a ",      "disk ", "and ",    "variables ",
                                      "shell ", "image ",    "\r\n",   "loader ", "of ",   "0x1F2E ", "block "};
  std::mt19937 Generator(Seed);
  std::string Result;
  while (Result.size() < Size) Result += WORDS[Generator() % std::size(WORDS)];
  Result.resize(Size);
  return Of(Result);
}

// Random pieces copied from up to 12 KiB back, some longer than the longest match, between random bytes.
Bytes Repeats(size_t Size, unsigned Seed) {
  std::mt19937 Generator(Seed);
  // The random start gives the first copy something to refer to; with an empty Result the modulo
  // below would divide by zero.
  Bytes Result = Random(64, Seed);
  while (Result.size() < Size) {
    if (Generator() % 3 == 0) {
      Result.push_back(UINT8(Generator()));
      continue;
    }
    // Back never exceeds the bytes present, so From cannot wrap below zero. Distances above 8192
    // lie beyond the window and cannot be coded as one match.
    const size_t Back = 1 + Generator() % std::min<size_t>(Result.size(), 12 * 1024);
    const size_t Length = 1 + Generator() % 600;
    const size_t From = Result.size() - Back;
    // Copying byte by byte lets a piece overlap itself: with Back 1 and Length 5 the last byte is
    // repeated five times, each step reading the byte just added.
    for (size_t At = 0; At < Length; ++At) Result.push_back(Result[From + At]);
  }
  Result.resize(Size);
  return Result;
}

TEST_F(HuffLzPackTest, FilesOfManyKindsAndSizesRoundTrip) {
  const struct {
    const char* Kind;
    Bytes Data;
  } Cases[] = {
      {"one byte", {0x5A}},
      {"two bytes", {0x00, 0xFF}},
      {"short text", Of("Hello, hello, hello world\r\n")},
      {"zeros 120 KB", Bytes(120 * 1024, 0)},
      {"one byte 70000 times", Bytes(70000, 0xA5)},
      {"random 40 KB", Random(40 * 1024, 1)},
      {"random, window plus one", Random(8193, 2)},
      {"text, one window", Text(8192, 3)},
      {"text 300 KB", Text(300 * 1024, 4)},
      {"repeats 200 KB", Repeats(200 * 1024, 5)},
      {"repeats, the window and look-ahead", Repeats(8192 + 256 + 1, 6)},
  };
  for (const auto& Case : Cases) {
    const Bytes Packed = Pack(Case.Data);
    // Eight header bytes and the pad byte are the least a stream can have. The check is fatal
    // because back() needs a byte to read, so a failure also skips the remaining kinds.
    ASSERT_GE(Packed.size(), 9u) << Case.Kind;
    EXPECT_EQ(Packed.back(), 0) << Case.Kind << ": the pad byte";
    EXPECT_EQ(Unpack(Packed), Case.Data) << Case.Kind;
  }
}

TEST_F(HuffLzPackTest, RepeatedDataShrinks) {
  // The bounds are loose, about 307 to 1 for the zeros and 2 to 1 for the text, so they catch lost
  // matches without fixing an exact size.
  EXPECT_LT(Pack(Bytes(120 * 1024, 0)).size(), 400u);
  EXPECT_LT(Pack(Text(300 * 1024, 4)).size(), 300u * 1024 / 2);
}

}  // namespace
