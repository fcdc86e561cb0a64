// PE32+, PE32 and TE files: every check, the copy of the sections and the relocation stay inside the file and
// the image.
#include <cstdlib>

#include "libraries/pe-coff/pe_coff.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  PECOFF_BUFFER_SOURCE Source = {.Data = Data, .Size = Size};
  PECOFF_IMAGE_CONTEXT Image = {.ReadImage = PeCoffReadBuffer, .ReadHandle = &Source};
  if (EFI_ERROR(PeCoffGetImageInfo(&Image))) return 0;
  // As the core places images: page-aligned at least, and only at a power of two.
  constexpr UINT64 LARGEST = 4 << 20;
  const UINT64 Alignment = Image.SectionAlignment > 0x1000 ? Image.SectionAlignment : 0x1000;
  if (Image.ImageSize == 0 || Image.ImageSize > LARGEST || Alignment > 0x10000 || (Alignment & (Alignment - 1))) {
    return 0;
  }
  void* Memory = std::aligned_alloc(Alignment, (Image.ImageSize + Alignment - 1) / Alignment * Alignment);
  if (!Memory) return 0;
  Image.ImageAddress = reinterpret_cast<UINT64>(Memory);
  if (!EFI_ERROR(PeCoffLoadImage(&Image))) PeCoffRelocateImage(&Image);
  std::free(Memory);
  return 0;
}
