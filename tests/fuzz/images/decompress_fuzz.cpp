// Compressed streams: the decoder writes exactly the size it announced and reads nothing past the source.
#include <vector>

#include "libraries/decompress/huff_lz_unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  UINT32 DestinationSize = 0, ScratchSize = 0;
  if (EFI_ERROR(HuffLzUnpackQuerySizes(Data, UINT32(Size), &DestinationSize, &ScratchSize))) return 0;
  if (DestinationSize > (1u << 20)) return 0;
  std::vector<UINT8> Destination(DestinationSize), Scratch(ScratchSize);
  HuffLzUnpack(Data, Destination.data(), Scratch.data());
  return 0;
}
