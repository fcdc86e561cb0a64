// Laying out a firmware volume: the header with its block map and checksum, then each file on an 8-byte boundary
// with its header checksum and sections on 4-byte boundaries.
#include "firmware-core/boards/process/volumes/volume_builder.h"

#include <stdlib.h>
#include <string.h>

namespace {
// Computes the size of a volume in a first pass and writes it in a second, so one allocation holds
// everything. Both passes must align files and sections in the same way, or the second would run
// past the block. Alignments are powers of two, as the rounding mask needs. Checksums are taken
// once the fields they cover are in place, and unused space keeps the erased value 0xFF.
UINTN Align(UINTN Value, UINTN To) { return (Value + To - 1) & ~(To - 1); }
// Has room for one block map entry beyond the header's own; it stays zero and ends the map.
constexpr UINTN HEADER_SIZE = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);

// Follows the placement loop in ProcessVolumeBuild. With a 24-byte file header, sections of 5 and
// 12 bytes give 24 + 4 + 5 = 33, aligned to 36, then 36 + 4 + 12 = 52. Padding after the last
// section is not counted.
UINTN FileSize(const PROCESS_FILE& File) {
  UINTN Size = sizeof(EFI_FFS_FILE_HEADER);
  for (UINTN Index = 0; Index < File.SectionCount; ++Index)
    Size = Align(Size, 4) + sizeof(EFI_COMMON_SECTION_HEADER) + File.Sections[Index].Size;
  return Size;
}

// Low byte first: 0x012345 is stored as 45 23 01. The value has to be below 16 MiB to fit.
void Put24(UINT8 Out[3], UINTN Value) {
  Out[0] = UINT8(Value);
  Out[1] = UINT8(Value >> 8);
  Out[2] = UINT8(Value >> 16);
}
}  // namespace

UINT8* ProcessVolumeBuild(const PROCESS_FILE* Files, UINTN FileCount, UINTN* Size) {
  UINTN Total = HEADER_SIZE;
  for (UINTN Index = 0; Index < FileCount; ++Index) Total = Align(Total, 8) + FileSize(Files[Index]);
  // The block map describes blocks of 4 KiB, so the volume must be a whole number of them.
  Total = Align(Total, 0x1000);
  auto* Volume = static_cast<UINT8*>(malloc(Total));
  if (!Volume) return nullptr;
  memset(Volume, 0xFF, Total);
  auto* Header = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(Volume);
  memset(Header, 0, HEADER_SIZE);
  Header->FileSystemGuid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  Header->FvLength = Total;
  Header->Signature = EFI_FVH_SIGNATURE;
  Header->Attributes = EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY;
  Header->HeaderLength = HEADER_SIZE;
  Header->Revision = EFI_FVH_REVISION;
  Header->BlockMap[0] = {UINT32(Total / 0x1000), 0x1000};
  UINT16 Sum = 0;
  // Sums the header as little-endian 16-bit words while Checksum is still zero, so any field set
  // after this would spoil the result.
  for (UINTN Index = 0; Index < HEADER_SIZE; Index += 2) Sum = UINT16(Sum + (Volume[Index] | Volume[Index + 1] << 8));
  // Makes the words add up to zero: a sum of 0x1234 gives 0xEDCC.
  Header->Checksum = UINT16(0x10000 - Sum);

  UINTN Offset = HEADER_SIZE;
  for (UINTN Index = 0; Index < FileCount; ++Index) {
    const PROCESS_FILE& File = Files[Index];
    Offset = Align(Offset, 8);
    auto* FileHeader = reinterpret_cast<EFI_FFS_FILE_HEADER*>(Volume + Offset);
    const UINTN Bytes = FileSize(File);
    // Zeroes the padding between sections as well, and the checksum and state fields, which must
    // be zero while the header is summed.
    memset(Volume + Offset, 0, Bytes);
    FileHeader->Name = File.Name;
    FileHeader->Type = File.Type;
    Put24(FileHeader->Size, Bytes);
    UINTN Section = sizeof(EFI_FFS_FILE_HEADER);
    for (UINTN Which = 0; Which < File.SectionCount; ++Which) {
      Section = Align(Section, 4);
      auto* SectionHeader = reinterpret_cast<EFI_COMMON_SECTION_HEADER*>(Volume + Offset + Section);
      Put24(SectionHeader->Size, sizeof(EFI_COMMON_SECTION_HEADER) + File.Sections[Which].Size);
      SectionHeader->Type = File.Sections[Which].Type;
      // The data follows its 4-byte header directly, and the size stored above includes that
      // header.
      memcpy(SectionHeader + 1, File.Sections[Which].Data, File.Sections[Which].Size);
      Section += sizeof(EFI_COMMON_SECTION_HEADER) + File.Sections[Which].Size;
    }
    UINT8 HeaderSum = 0;
    for (UINTN Byte = 0; Byte < sizeof(EFI_FFS_FILE_HEADER); ++Byte)
      HeaderSum = UINT8(HeaderSum + Volume[Offset + Byte]);
    // Set before State, which the header checksum does not cover. A sum of 0x30 gives 0xD0.
    FileHeader->IntegrityCheck.Checksum.Header = UINT8(0x100 - HeaderSum);
    FileHeader->IntegrityCheck.Checksum.File = FFS_FIXED_CHECKSUM;
    // Erase polarity 1: the state bits that are set read as cleared.
    FileHeader->State = UINT8(~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));
    Offset += Bytes;
  }
  *Size = Total;
  return Volume;
}
