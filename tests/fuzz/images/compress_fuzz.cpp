// The shell's compressed-data writer against its reader: any bytes compress into a stream the reader accepts,
// and the reader gives them back exactly.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libraries/decompress/huff_lz_unpack.h"
#include "shell/commands/debug/compress/huff_lz_pack.h"
#include "support/fake_boot_services.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static FakeBootServices Services;
  Services.PoolTypes.clear();  // a record of every allocation, which would grow over the run
  UINT64 PackedSize = 0;
  if (HuffLzPack(Data, Size, nullptr, &PackedSize) != EFI_BUFFER_TOO_SMALL) abort();
  std::vector<UINT8> Packed(PackedSize);
  if (HuffLzPack(Data, Size, Packed.data(), &PackedSize) != EFI_SUCCESS) abort();
  UINT32 Unpacked = 0, ScratchSize = 0;
  if (HuffLzUnpackQuerySizes(Packed.data(), UINT32(PackedSize), &Unpacked, &ScratchSize) != EFI_SUCCESS ||
      Unpacked != Size)
    abort();
  std::vector<UINT8> Result(Size + 1), Scratch(ScratchSize);
  if (HuffLzUnpack(Packed.data(), Result.data(), Scratch.data()) != EFI_SUCCESS) abort();
  if (Size != 0 && std::memcmp(Result.data(), Data, Size) != 0) abort();
  return 0;
}
