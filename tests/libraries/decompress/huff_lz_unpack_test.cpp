// The decoder against streams from an independent encoder (make_streams.py), and against damaged streams.
#include "libraries/decompress/huff_lz_unpack.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
std::vector<UINT8> ReadFile(const std::string& Name) {
  std::ifstream File("streams/" + Name, std::ios::binary);
  EXPECT_TRUE(File.good()) << Name;
  return {std::istreambuf_iterator<char>(File), {}};
}

// Decodes a stream; EFI status and the output.
std::pair<EFI_STATUS, std::vector<UINT8>> Decode(const std::vector<UINT8>& Stream) {
  UINT32 DestinationSize = 0;
  UINT32 ScratchSize = 0;
  const EFI_STATUS Query = HuffLzUnpackQuerySizes(Stream.data(), UINT32(Stream.size()), &DestinationSize, &ScratchSize);
  if (EFI_ERROR(Query)) return {Query, {}};
  std::vector<UINT8> Output(DestinationSize);
  std::vector<UINT8> Scratch(ScratchSize);
  return {HuffLzUnpack(Stream.data(), Output.data(), Scratch.data()), Output};
}

TEST(HuffLzUnpack, DecodesWhatAnIndependentEncoderWrote) {
  for (const char* Name : {"text", "single", "runs", "noise"}) {
    const auto [Status, Output] = Decode(ReadFile(std::string(Name) + ".z"));
    EXPECT_EQ(Status, EFI_SUCCESS) << Name;
    EXPECT_EQ(Output, ReadFile(std::string(Name) + ".raw")) << Name;
  }
}

TEST(HuffLzUnpack, EmptyStreamDecodesToNothing) {
  const std::vector<UINT8> Stream(8, 0);
  const auto [Status, Output] = Decode(Stream);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_TRUE(Output.empty());
}

TEST(HuffLzUnpack, QueryRefusesSizesTheSourceDoesNotHold) {
  std::vector<UINT8> Source(108, 0);
  Source[0] = 100;
  UINT32 Destination = 0;
  UINT32 Scratch = 0;
  EXPECT_EQ(HuffLzUnpackQuerySizes(Source.data(), 7, &Destination, &Scratch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HuffLzUnpackQuerySizes(Source.data(), 107, &Destination, &Scratch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HuffLzUnpackQuerySizes(Source.data(), 108, &Destination, &Scratch), EFI_SUCCESS);
  EXPECT_EQ(Scratch, HUFF_LZ_SCRATCH_SIZE);
  Source[0] = Source[1] = Source[2] = Source[3] = 0xFF;
  EXPECT_EQ(HuffLzUnpackQuerySizes(Source.data(), 108, &Destination, &Scratch), EFI_INVALID_PARAMETER)
      << "a compressed size near 4 GiB must not wrap";
}

TEST(HuffLzUnpack, DamagedStreamsStayInsideTheirBuffers) {
  // Whatever a damaged stream decodes to, the decoder reads and writes only what it was given (the sanitizers
  // watch); a match before the start of the output is refused.
  const std::vector<UINT8> Good = ReadFile("text.z");
  for (UINTN Position = 8; Position < Good.size(); ++Position) {
    for (UINT8 Flip : {0x01, 0x80, 0xFF}) {
      std::vector<UINT8> Damaged = Good;
      Damaged[Position] ^= Flip;
      Decode(Damaged);
    }
  }
  std::vector<UINT8> Truncated(Good.begin(), Good.begin() + Good.size() / 2);
  Truncated[0] = UINT8(Truncated.size() - 8);
  Truncated[1] = Truncated[2] = Truncated[3] = 0;
  Decode(Truncated);
}
}  // namespace
