// The decoder of the UEFI compressed-data format: LZ77 matches and literals, Huffman-coded in blocks.
#pragma once

#include "uefi/base.h"

constexpr UINT32 HUFF_LZ_SCRATCH_SIZE = 0x3440;

// EFI_INVALID_PARAMETER for a source below 8 bytes or a compressed size that the source does not hold.
EFI_STATUS HuffLzUnpackQuerySizes(const void* Source, UINT32 SourceSize, UINT32* DestinationSize, UINT32* ScratchSize);
// Decodes exactly the decoded size into Destination; Scratch holds HUFF_LZ_SCRATCH_SIZE bytes. The source must have
// passed HuffLzUnpackQuerySizes. EFI_INVALID_PARAMETER for a bad stream.
EFI_STATUS HuffLzUnpack(const void* Source, void* Destination, void* Scratch);
