// The bounded volume walk that SEC and the exception report use: files and sections are found, and every
// lying size ends the walk inside the buffer (the sanitizers watch every read).
#include "firmware-core/boards/qemu/volume_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {
using BYTES = std::vector<UINT8>;
constexpr UINTN VOLUME_SIZE = 0x1000;

// The size counts the 4-byte header and the data but not the padding: {1, 2, 3} gives a size of 7
// in an 8-byte vector, so sections can be appended to one another and stay 4-aligned.
BYTES Section(UINT8 Type, const BYTES& Data) {
  BYTES Bytes = {0, 0, 0, Type};
  const UINT32 Size = UINT32(4 + Data.size());
  std::memcpy(Bytes.data(), &Size, 3);
  Bytes.insert(Bytes.end(), Data.begin(), Data.end());
  while (Bytes.size() % 4) Bytes.push_back(0);
  return Bytes;
}

BYTES File(UINT8 Name, UINT8 Type, const BYTES& Sections) {
  BYTES Header(24, 0);
  Header[0] = Name;
  Header[18] = Type;
  const UINT32 Size = UINT32(24 + Sections.size());
  std::memcpy(&Header[20], &Size, 3);
  // The sum is taken while bytes 16, 17 and 23 are still zero. The header checksum leaves out the
  // file checksum and the state, so filling those in earlier would give a wrong sum.
  UINT8 Sum = 0;
  for (UINT8 Byte : Header) Sum = UINT8(Sum + Byte);
  Header[16] = UINT8(-Sum);
  Header[17] = 0xAA;
  // State bits are stored inverted under erase polarity 1: 0xF8 is ~0x07, the three lowest bits
  // set.
  Header[23] = 0xF8;
  Header.insert(Header.end(), Sections.begin(), Sections.end());
  return Header;
}

// An FFS2 volume with erase polarity 1: the header, then the files, 8-aligned, then erased bytes.
BYTES Volume(const std::vector<BYTES>& Files) {
  BYTES Bytes(VOLUME_SIZE, 0xFF);
  EFI_FIRMWARE_VOLUME_HEADER Header = {};
  std::memcpy(&Header.FileSystemGuid, &EFI_FIRMWARE_FILE_SYSTEM2_GUID, sizeof(EFI_GUID));
  Header.FvLength = VOLUME_SIZE;
  Header.Signature = EFI_FVH_SIGNATURE;
  Header.Attributes = EFI_FVB2_ERASE_POLARITY;
  // 56 fixed bytes, one 8-byte block map entry and the 8 zero bytes that end the map.
  Header.HeaderLength = 72;
  Header.Revision = 2;
  std::memset(Bytes.data(), 0, 72);
  std::memcpy(Bytes.data(), &Header, sizeof(Header));
  const UINT32 Block[2] = {VOLUME_SIZE / 0x1000, 0x1000};
  std::memcpy(&Bytes[56], Block, 8);
  UINT16 Sum = 0;
  // The checksum field is still zero here; storing the negated sum then makes the 36 words add up
  // to 0.
  for (UINTN At = 0; At < 72; At += 2) Sum = UINT16(Sum + (Bytes[At] | Bytes[At + 1] << 8));
  const UINT16 Checksum = UINT16(-Sum);
  std::memcpy(&Bytes[50], &Checksum, 2);
  UINTN At = 72;
  for (const auto& File : Files) {
    std::memcpy(&Bytes[At], File.data(), File.size());
    // Rounds up to a multiple of 8: a 28-byte file at 72 ends at 100 and the next starts at 104,
    // the gap staying 0xFF. The caller keeps the files within VOLUME_SIZE.
    At = (At + File.size() + 7) & ~UINTN(7);
  }
  return Bytes;
}

// The walk over an exact-size heap copy, so that a read past the end is caught.
std::vector<UINT8> Walk(const BYTES& Bytes, UINT8 WantedSection = 0, BYTES* SectionData = nullptr) {
  auto Copy = std::make_unique<UINT8[]>(Bytes.size());
  std::memcpy(Copy.get(), Bytes.data(), Bytes.size());
  VolumeWalk Walker(Copy.get(), Bytes.size());
  std::vector<UINT8> Names;
  VOLUME_FILE Found;
  while (Walker.Next(Found)) {
    Names.push_back(reinterpret_cast<const UINT8*>(&Found.Name)[0]);
    if (SectionData && WantedSection) {
      // SectionData stays untouched when no file has the section; with several, the last one wins.
      const auto Data = VolumeFileSection(Found, WantedSection);
      if (!Data.empty()) SectionData->assign(Data.begin(), Data.end());
    }
  }
  return Names;
}

TEST(VolumeWalk, FindsValidFilesInOrderAndSkipsPads) {
  const BYTES Bytes = Volume({File(1, EFI_FV_FILETYPE_PEI_CORE, Section(EFI_SECTION_PE32, {1, 2, 3})),
                              File(2, EFI_FV_FILETYPE_FFS_PAD, {}), File(3, EFI_FV_FILETYPE_DRIVER, {})});
  EXPECT_EQ(Walk(Bytes), (std::vector<UINT8>{1, 3}));
}

TEST(VolumeWalk, FindsASectionBehindOthers) {
  // The version section takes 10 bytes padded to 12, so finding the raw one depends on rounding
  // up, while its size of 9 must still give five data bytes without padding.
  const BYTES Sections = [] {
    BYTES All = Section(EFI_SECTION_VERSION, {0, 0, '0', 0, 0, 0});
    const BYTES Raw = Section(EFI_SECTION_RAW, {9, 8, 7, 6, 5});
    All.insert(All.end(), Raw.begin(), Raw.end());
    return All;
  }();
  BYTES Data;
  Walk(Volume({File(1, EFI_FV_FILETYPE_FREEFORM, Sections)}), EFI_SECTION_RAW, &Data);
  EXPECT_EQ(Data, (BYTES{9, 8, 7, 6, 5}));
}

TEST(VolumeWalk, LyingSizesEndTheWalkInsideTheVolume) {
  const BYTES Good = Volume({File(1, EFI_FV_FILETYPE_DRIVER, Section(EFI_SECTION_RAW, {1})),
                             File(2, EFI_FV_FILETYPE_DRIVER, Section(EFI_SECTION_RAW, {2}))});
  const UINTN Second = 72 + 32;  // the first file takes 24 + 8 bytes
  // Files holds the names found before the walk ends: none when the volume header is damaged, the
  // first when the second file is. An extended header at 0x0FF0 has 16 bytes left for its 20.
  const struct {
    const char* Name;
    UINTN Offset;
    std::vector<UINT8> Value;
    std::vector<UINT8> Files;
  } CASES[] = {
      {"signature", 40, {'X'}, {}},
      {"volume longer than its buffer", 32, {0x00, 0x20}, {}},
      {"header length past the volume", 48, {0x00, 0x20}, {}},
      {"extended header past the volume", 52, {0xF0, 0x0F}, {}},
      {"file size 0", Second + 20, {0, 0, 0}, {1}},
      {"file size past the volume", Second + 20, {0xFF, 0xFF, 0x00}, {1}},
      {"file header sum", Second + 16, {0x00}, {1}},
  };
  for (const auto& Case : CASES) {
    SCOPED_TRACE(Case.Name);
    BYTES Damaged = Good;
    std::memcpy(&Damaged[Case.Offset], Case.Value.data(), Case.Value.size());
    // Header fields but the signature come with a fixed-up checksum, so that only the field itself lies.
    if (Case.Offset < 72 && Case.Offset != 40) {
      Damaged[50] = Damaged[51] = 0;
      UINT16 Sum = 0;
      for (UINTN At = 0; At < 72; At += 2) Sum = UINT16(Sum + (Damaged[At] | Damaged[At + 1] << 8));
      const UINT16 Checksum = UINT16(-Sum);
      std::memcpy(&Damaged[50], &Checksum, 2);
    }
    EXPECT_EQ(Walk(Damaged), Case.Files);
  }
}

TEST(VolumeWalk, LyingSectionSizesFindNothing) {
  // 0 and 3 are shorter than the section header itself; 0x100 and the 24-bit maximum reach past
  // the 16 bytes of sections.
  for (const UINT32 Size : {0u, 3u, 0x100u, 0xFFFFFFu}) {
    SCOPED_TRACE(Size);
    BYTES Sections = Section(EFI_SECTION_VERSION, {0, 0});
    std::memcpy(Sections.data(), &Size, 3);
    // An intact raw section at offset 8: the empty result shows that the search stops at the bad
    // size and does not go on behind it.
    const BYTES Raw = Section(EFI_SECTION_RAW, {4});
    Sections.insert(Sections.end(), Raw.begin(), Raw.end());
    BYTES Data;
    Walk(Volume({File(1, EFI_FV_FILETYPE_FREEFORM, Sections)}), EFI_SECTION_RAW, &Data);
    EXPECT_TRUE(Data.empty());
  }
}
}  // namespace
