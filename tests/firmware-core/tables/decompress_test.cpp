// The core's decompress protocol, on streams from an independent encoder, and on buffers that do not fit.
#include "uefi/images/decompress.h"

#include <fstream>
#include <iterator>

#include "support/core_test.h"

namespace {
std::vector<UINT8> ReadStream(const std::string& Name) {
  std::ifstream File(std::string(TOLV_DECOMPRESS_STREAMS) + "/" + Name, std::ios::binary);
  EXPECT_TRUE(File.good()) << Name;
  return {std::istreambuf_iterator<char>(File), {}};
}

class DecompressTest : public CoreTest {
 protected:
  EFI_DECOMPRESS_PROTOCOL* Protocol() {
    void* Interface = nullptr;
    EXPECT_EQ(Bs()->LocateProtocol(&EFI_DECOMPRESS_PROTOCOL_GUID, nullptr, &Interface), EFI_SUCCESS);
    return static_cast<EFI_DECOMPRESS_PROTOCOL*>(Interface);
  }
};

TEST_F(DecompressTest, DecodesWhatAnIndependentEncoderWrote) {
  EFI_DECOMPRESS_PROTOCOL* Decompress = Protocol();
  ASSERT_NE(Decompress, nullptr);
  for (const char* Name : {"text", "single", "runs", "noise"}) {
    std::vector<UINT8> Stream = ReadStream(std::string(Name) + ".z");
    UINT32 Size = 0, ScratchSize = 0;
    ASSERT_EQ(Decompress->GetInfo(Decompress, Stream.data(), UINT32(Stream.size()), &Size, &ScratchSize), EFI_SUCCESS);
    std::vector<UINT8> Output(Size), Scratch(ScratchSize);
    EXPECT_EQ(Decompress->Decompress(Decompress, Stream.data(), UINT32(Stream.size()), Output.data(), Size,
                                     Scratch.data(), ScratchSize),
              EFI_SUCCESS)
        << Name;
    EXPECT_EQ(Output, ReadStream(std::string(Name) + ".raw")) << Name;
  }
}

TEST_F(DecompressTest, RefusesBuffersSmallerThanTheStreamNeeds) {
  EFI_DECOMPRESS_PROTOCOL* Decompress = Protocol();
  ASSERT_NE(Decompress, nullptr);
  std::vector<UINT8> Stream = ReadStream("text.z");
  const UINT32 StreamSize = UINT32(Stream.size());
  UINT32 Size = 0, ScratchSize = 0;
  ASSERT_EQ(Decompress->GetInfo(Decompress, Stream.data(), StreamSize, &Size, &ScratchSize), EFI_SUCCESS);
  ASSERT_GT(Size, 1u);
  std::vector<UINT8> Output(Size), Scratch(ScratchSize);
  const struct {
    UINT32 SourceSize, DestinationSize, ScratchSize;
  } Cases[] = {
      {StreamSize, Size - 1, ScratchSize},
      {StreamSize, Size, ScratchSize - 1},
      {StreamSize - 1, Size, ScratchSize},  // the stream's own size claims more than the source holds
      {7, Size, ScratchSize},
  };
  for (const auto& [SourceSize, DestinationSize, Scratches] : Cases) {
    EXPECT_EQ(Decompress->Decompress(Decompress, Stream.data(), SourceSize, Output.data(), DestinationSize,
                                     Scratch.data(), Scratches),
              EFI_INVALID_PARAMETER)
        << SourceSize << " " << DestinationSize << " " << Scratches;
  }
  EXPECT_EQ(Decompress->GetInfo(Decompress, Stream.data(), 7, &Size, &ScratchSize), EFI_INVALID_PARAMETER);
}
}  // namespace
