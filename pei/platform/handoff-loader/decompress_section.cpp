// The decompress PPI: serves compression sections. Standard compression is a build setting; without it only
// sections stored uncompressed are served.
#include "foundation/status.h"
#include "libraries/decompress/huff_lz_unpack.h"
#include "libraries/pei-services/pei_library.h"
#include "pei/platform/handoff-loader/handoff_loader.h"

namespace {
constexpr UINT8 NOT_COMPRESSED = 0;
constexpr UINT8 STANDARD_COMPRESSION = 1;
constexpr UINTN OUTPUT_OFFSET = 0xFFC;  // data behind a 4-byte section header then start on a page boundary

// Pages for Size bytes placed OUTPUT_OFFSET into them, or NULL.
UINT8* OutputPages(UINT64 Size) {
  auto* Pages = static_cast<UINT8*>(PeiAllocPages(EFI_SIZE_TO_PAGES(Size) + 1));
  return Pages ? Pages + OUTPUT_OFFSET : nullptr;
}
}  // namespace

EFI_STATUS EFIAPI HandoffDecompress(const EFI_PEI_DECOMPRESS_PPI* This, const EFI_COMPRESSION_SECTION* InputSection,
                                    void** OutputBuffer, UINTN* OutputSize) {
  const auto* Bytes = reinterpret_cast<const UINT8*>(InputSection);
  if (Bytes[3] != EFI_SECTION_COMPRESSION) return EFI_INVALID_PARAMETER;
  const UINT32 Size24 = UINT32(Bytes[0]) | UINT32(Bytes[1]) << 8 | UINT32(Bytes[2]) << 16;
  const bool Extended = Size24 == 0xFFFFFF;
  UINT32 SectionSize = Size24;
  if (Extended) __builtin_memcpy(&SectionSize, Bytes + 4, sizeof(SectionSize));
  const UINTN HeaderSize = Extended ? sizeof(EFI_COMPRESSION_SECTION2) : sizeof(EFI_COMPRESSION_SECTION);
  if (SectionSize < HeaderSize) return EFI_INVALID_PARAMETER;
  UINT32 UncompressedLength;
  __builtin_memcpy(&UncompressedLength, Bytes + HeaderSize - 5, sizeof(UncompressedLength));
  const UINT8 CompressionType = Bytes[HeaderSize - 1];
  const UINT8* Data = Bytes + HeaderSize;
  const UINT64 DataSize = SectionSize - HeaderSize;

  if (CompressionType == NOT_COMPRESSED) {
    // The stated length must lie inside the section: a larger one would copy whatever follows it.
    if (UncompressedLength > DataSize) return EFI_INVALID_PARAMETER;
    UINT8* Output = OutputPages(UncompressedLength);
    if (!Output) return EFI_OUT_OF_RESOURCES;
    __builtin_memcpy(Output, Data, UncompressedLength);
    *OutputBuffer = Output;
    *OutputSize = UncompressedLength;
    return EFI_SUCCESS;
  }
  if (CompressionType != STANDARD_COMPRESSION || !HANDOFF_BUILD_SETTINGS.StandardDecompression) return EFI_NOT_FOUND;

  UINT32 DestinationSize = 0;
  UINT32 ScratchSize = 0;
  if (EFI_ERROR(HuffLzUnpackQuerySizes(Data, UINT32(DataSize), &DestinationSize, &ScratchSize))) return EFI_NOT_FOUND;
  void* Scratch = PeiAllocPages(EFI_SIZE_TO_PAGES(ScratchSize));
  UINT8* Output = OutputPages(DestinationSize);
  if (!Scratch || !Output) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(HuffLzUnpack(Data, Output, Scratch))) return EFI_NOT_FOUND;
  *OutputBuffer = Output;
  *OutputSize = DestinationSize;
  return EFI_SUCCESS;
}
