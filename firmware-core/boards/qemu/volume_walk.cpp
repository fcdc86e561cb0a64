// Walks the files of a firmware volume in memory and the sections of one file.
#include "firmware-core/boards/qemu/volume_walk.h"

#include "foundation/byte_reader.h"

namespace {
// Finds files and sections in a firmware volume that is already in memory, without copying their
// contents. The VolumeWalk constructor checks the volume header and places the cursor at the first
// file; Next then checks one file header at a time and moves on. Size_ doubles as the validity
// flag: it stays 0 for a rejected volume and returns to 0 when the walk ends, so Valid() is
// meaningful only before then. VolumeFileSection searches the data of a file that Next returned.
// The spans point into the volume, which must outlive them.
constexpr UINT64 FILE_ALIGNMENT = 8;
constexpr UINT64 SECTION_ALIGNMENT = 4;

// Alignment must be a power of two for the mask to work: 0x49 aligned to 8 becomes 0x50.
UINT64 AlignUp(UINT64 Value, UINT64 Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }
// Sizes are stored low byte first: 0x34, 0x12, 0x01 is 0x11234.
UINT32 Size24(const UINT8 Size[3]) { return Size[0] | Size[1] << 8 | Size[2] << 16; }

// Reads HeaderLength bytes, so the constructor tests that length against the volume before calling
// this.
bool HeaderSumsToZero(const EFI_FIRMWARE_VOLUME_HEADER* Header) {
  const auto* Words = reinterpret_cast<const UINT16*>(Header);
  UINT16 Sum = 0;
  for (UINTN Index = 0; Index < Header->HeaderLength / 2; ++Index) Sum = UINT16(Sum + Words[Index]);
  return Sum == 0;
}

bool FileHeaderSumsToZero(const UINT8* Header, UINTN Size) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Size; ++Index) Sum = UINT8(Sum + Header[Index]);
  // The state byte and the file checksum are not part of the header's sum.
  Sum = UINT8(Sum - Header[offsetof(EFI_FFS_FILE_HEADER, State)] -
              Header[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1]);
  return Sum == 0;
}

// State bits are set one after another as a file ages, so the highest one set is its current
// state: 0x07 gives 0x04, data valid.
UINT8 HighestBit(UINT8 Value) {
  UINT8 Bit = 0x80;
  while (Bit && !(Value & Bit)) Bit >>= 1;
  return Bit;
}
}  // namespace

VolumeWalk::VolumeWalk(const void* Volume, UINT64 Limit) : Base_(static_cast<const UINT8*>(Volume)) {
  const auto* Header = static_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(Volume);
  if (Header->Signature != EFI_FVH_SIGNATURE || Header->FvLength > Limit ||
      Header->HeaderLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || Header->HeaderLength % 2 != 0 ||
      Header->HeaderLength > Header->FvLength || !HeaderSumsToZero(Header)) {
    return;
  }
  if (Header->FileSystemGuid != EFI_FIRMWARE_FILE_SYSTEM2_GUID &&
      Header->FileSystemGuid != EFI_FIRMWARE_FILE_SYSTEM3_GUID) {
    return;
  }
  UINT64 First = Header->HeaderLength;
  if (Header->ExtHeaderOffset != 0) {
    // The extended header may lie anywhere in the volume; when there is one, files start behind it
    // instead of behind the main header.
    ByteReader Reader(Base_, Header->FvLength);
    Reader.Seek(Header->ExtHeaderOffset);
    const auto Extended = Reader.Take<EFI_FIRMWARE_VOLUME_EXT_HEADER>();
    if (Reader.Overran() || Extended.ExtHeaderSize > Header->FvLength - Header->ExtHeaderOffset) return;
    First = Header->ExtHeaderOffset + Extended.ExtHeaderSize;
  }
  // Set only after every check has passed, so each early return above leaves a volume without
  // files.
  Size_ = Header->FvLength;
  Offset_ = AlignUp(First, FILE_ALIGNMENT);
  ErasePolarity_ = (Header->Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
}

bool VolumeWalk::Next(VOLUME_FILE& File) {
  while (Size_ != 0 && Offset_ + sizeof(EFI_FFS_FILE_HEADER) <= Size_) {
    ByteReader Reader(Base_ + Offset_, Size_ - Offset_);
    const auto Header = Reader.Take<EFI_FFS_FILE_HEADER>();
    // With erase polarity 1, erased bits read as 1 and the state is stored inverted: 0xF8 becomes
    // 0x07. Erased flash thus comes out as state 0 under either polarity.
    const UINT8 State = HighestBit(ErasePolarity_ ? UINT8(~Header.State) : Header.State);
    UINT64 HeaderSize = sizeof(EFI_FFS_FILE_HEADER);
    UINT64 FileSize = Size24(Header.Size);
    if (Header.Attributes & FFS_ATTRIB_LARGE_FILE) {
      HeaderSize = sizeof(EFI_FFS_FILE_HEADER2);
      FileSize = Reader.Take<UINT64>();
    }
    // Erased space, or a header that lies about its size: the walk ends here.
    if (State == 0 || Reader.Overran() || FileSize < HeaderSize || FileSize > Size_ - Offset_ ||
        !FileHeaderSumsToZero(Base_ + Offset_, HeaderSize)) {
      Size_ = 0;
      return false;
    }
    const UINT64 Here = Offset_;
    // The cursor moves before the filters below, so that a skipped file is not read again.
    // FileSize is at least the header size here, which guarantees progress.
    Offset_ = AlignUp(Offset_ + FileSize, FILE_ALIGNMENT);
    if (State != EFI_FILE_DATA_VALID && State != EFI_FILE_MARKED_FOR_UPDATE) continue;
    if (Header.Type == EFI_FV_FILETYPE_FFS_PAD) continue;
    File.Name = Header.Name;
    File.Type = Header.Type;
    File.Data = {Base_ + Here + HeaderSize, FileSize - HeaderSize};
    return true;
  }
  Size_ = 0;
  return false;
}

// Looks at the top level only; sections nested inside an encapsulating section are not searched.
std::span<const UINT8> VolumeFileSection(const VOLUME_FILE& File, UINT8 Type) {
  ByteReader Reader(File.Data);
  while (Reader.Remaining() >= sizeof(EFI_COMMON_SECTION_HEADER)) {
    const UINTN Start = Reader.Offset();
    const auto Header = Reader.Take<EFI_COMMON_SECTION_HEADER>();
    UINT64 HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
    UINT64 SectionSize = Size24(Header.Size);
    // All ones in the 24-bit size means that the real size follows in 32 bits.
    if (SectionSize == 0xFFFFFF) {
      HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
      SectionSize = Reader.Take<UINT32>();
    }
    if (Reader.Overran() || SectionSize < HeaderSize || SectionSize > File.Data.size() - Start) return {};
    if (Header.Type == Type) return File.Data.subspan(Start + HeaderSize, SectionSize - HeaderSize);
    // Alignment counts from the start of the file's data: a 13-byte section at 0 puts the next one
    // at 16.
    Reader.Seek(AlignUp(Start + SectionSize, SECTION_ALIGNMENT));
    if (Reader.Overran()) return {};
  }
  return {};
}
