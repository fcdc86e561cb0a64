// The encoder of the UEFI compressed-data format (the UEFI Compression Algorithm): LZ77 over an 8 KiB window, then
// Huffman coding in blocks.
#pragma once

#include "uefi/base.h"

struct UEFI_COMPRESSED_HEADER {
  UINT32 CompressedSize;  // the bit stream plus one final zero byte
  UINT32 OriginalSize;
};

// Compresses SourceSize bytes into Destination. EFI_SUCCESS: *DestinationSize becomes the bytes written (header,
// stream and pad byte). EFI_BUFFER_TOO_SMALL: *DestinationSize becomes the size needed; a size of 0 is the query.
// EFI_OUT_OF_RESOURCES: a work buffer could not be had. EFI_BAD_BUFFER_SIZE: the source or the result does not fit
// the header's 32-bit fields. Not re-entrant.
EFI_STATUS HuffLzPack(const UINT8* Source, UINT64 SourceSize, UINT8* Destination, UINT64* DestinationSize);
