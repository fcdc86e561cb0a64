// Builds firmware volumes in memory for tests: files with sections, correct checksums, erased space after the
// last file, and hooks to damage any field afterwards.
#pragma once

#include <cstring>
#include <vector>

#include "pi/firmware_volume.h"

namespace fv {

using Bytes = std::vector<UINT8>;

struct Section {
  UINT8 Type;
  Bytes Data;  // what follows the header
  bool Extended = false;
};

inline Section Leaf(UINT8 Type, Bytes Data) { return {Type, std::move(Data)}; }

inline void Put24(UINT8* At, UINT32 Value) {
  At[0] = UINT8(Value);
  At[1] = UINT8(Value >> 8);
  At[2] = UINT8(Value >> 16);
}

inline void Align(Bytes& Out, UINTN To, UINT8 Fill = 0) {
  while (Out.size() % To != 0) Out.push_back(Fill);
}

inline Bytes SectionBytes(const Section& S) {
  Bytes Out(S.Extended ? 8 : 4);
  const UINT32 Size = UINT32(Out.size() + S.Data.size());
  if (S.Extended) {
    Put24(Out.data(), 0xFFFFFF);
    std::memcpy(Out.data() + 4, &Size, 4);
  } else {
    Put24(Out.data(), Size);
  }
  Out[3] = S.Type;
  Out.insert(Out.end(), S.Data.begin(), S.Data.end());
  return Out;
}

inline Bytes Stream(const std::vector<Section>& Sections) {
  Bytes Out;
  for (const Section& S : Sections) {
    Align(Out, 4);
    Bytes One = SectionBytes(S);
    Out.insert(Out.end(), One.begin(), One.end());
  }
  return Out;
}

// A GUID-defined section holding Inner in place (or processed by a PPI when Attributes say so).
inline Section Guided(const EFI_GUID& Guid, UINT16 Attributes, const std::vector<Section>& Inner) {
  Bytes Data(sizeof(EFI_GUID) + 4);
  std::memcpy(Data.data(), &Guid, sizeof(Guid));
  const UINT16 DataOffset = 4 + sizeof(EFI_GUID) + 4;
  std::memcpy(Data.data() + 16, &DataOffset, 2);
  std::memcpy(Data.data() + 18, &Attributes, 2);
  Bytes Body = Stream(Inner);
  Data.insert(Data.end(), Body.begin(), Body.end());
  return {EFI_SECTION_GUID_DEFINED, Data};
}

inline Bytes Depex(std::initializer_list<std::pair<UINT8, const EFI_GUID*>> Ops) {
  Bytes Out;
  for (auto [Op, Guid] : Ops) {
    Out.push_back(Op);
    if (Guid != nullptr) {
      const auto* G = reinterpret_cast<const UINT8*>(Guid);
      Out.insert(Out.end(), G, G + sizeof(EFI_GUID));
    }
  }
  return Out;
}

struct File {
  EFI_GUID Name;
  UINT8 Type;
  std::vector<Section> Sections;
  UINT8 Attributes = 0;
  bool Large = false;
};

struct VolumeOptions {
  bool Ffs3 = false;
  bool ErasePolarity = true;
  bool ExtHeader = false;
  UINT64 Length = 0x10000;
  EFI_GUID Name = {0x1234, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 8}};
  UINT32 ExtraAttributes = 0;
};

inline UINT8 Sum8(const UINT8* Data, UINTN Size) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Size; Index++) Sum = UINT8(Sum + Data[Index]);
  return Sum;
}

inline Bytes FileBytes(const File& F, bool ErasePolarity) {
  const Bytes Body = Stream(F.Sections);
  const UINTN HeaderSize = F.Large ? 32 : 24;
  Bytes Out(HeaderSize, 0);
  auto* Header = reinterpret_cast<EFI_FFS_FILE_HEADER*>(Out.data());
  Header->Name = F.Name;
  Header->Type = F.Type;
  Header->Attributes = UINT8(F.Attributes | (F.Large ? FFS_ATTRIB_LARGE_FILE : 0));
  const UINT64 Size = HeaderSize + Body.size();
  if (F.Large) {
    std::memcpy(Out.data() + 24, &Size, 8);
  } else {
    Put24(Header->Size, UINT32(Size));
  }
  Out.insert(Out.end(), Body.begin(), Body.end());
  Header = reinterpret_cast<EFI_FFS_FILE_HEADER*>(Out.data());
  Header->IntegrityCheck.Checksum.File = 0;
  Header->State = 0;
  Header->IntegrityCheck.Checksum.Header = UINT8(-Sum8(Out.data(), HeaderSize));
  Header->IntegrityCheck.Checksum.File = (F.Attributes & FFS_ATTRIB_CHECKSUM) != 0
                                             ? UINT8(-Sum8(Out.data() + HeaderSize, Body.size()))
                                             : FFS_FIXED_CHECKSUM;
  const UINT8 State = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
  Header->State = ErasePolarity ? UINT8(~State) : State;
  return Out;
}

inline Bytes Volume(const std::vector<File>& Files, const VolumeOptions& Options = {}) {
  Bytes Out(72, 0);
  auto* Header = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(Out.data());
  Header->FileSystemGuid = Options.Ffs3 ? EFI_FIRMWARE_FILE_SYSTEM3_GUID : EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  Header->FvLength = Options.Length;
  Header->Signature = EFI_FVH_SIGNATURE;
  Header->Attributes =
      (Options.ErasePolarity ? EFI_FVB2_ERASE_POLARITY : 0) | EFI_FVB2_MEMORY_MAPPED | Options.ExtraAttributes;
  Header->HeaderLength = 72;
  Header->Revision = 2;
  Header->BlockMap[0].NumBlocks = UINT32(Options.Length / 0x1000);
  Header->BlockMap[0].Length = 0x1000;
  if (Options.ExtHeader) {
    Header->ExtHeaderOffset = 72;
    Bytes Ext(20 + 4, 0);  // the header and one 4-byte pad, to show the 8-byte rounding
    std::memcpy(Ext.data(), &Options.Name, 16);
    const UINT32 ExtSize = 20;
    std::memcpy(Ext.data() + 16, &ExtSize, 4);
    Out.insert(Out.end(), Ext.begin(), Ext.end());
  }
  const UINT8 Erased = Options.ErasePolarity ? 0xFF : 0x00;
  Align(Out, 8, Erased);
  for (const File& F : Files) {
    Align(Out, 8, Erased);
    Bytes One = FileBytes(F, Options.ErasePolarity);
    Out.insert(Out.end(), One.begin(), One.end());
  }
  if (Out.size() < Options.Length) Out.resize(Options.Length, Erased);
  Header = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(Out.data());
  UINT16 Sum = 0;
  for (UINTN Index = 0; Index < 72; Index += 2) Sum = UINT16(Sum + (Out[Index] | Out[Index + 1] << 8));
  Header->Checksum = UINT16(-Sum);
  return Out;
}

// Offset of the first file of a volume built above.
inline UINTN FirstFile(const VolumeOptions& Options = {}) { return Options.ExtHeader ? 96 : 72; }

// Rewrites a file's checksums after a test changed its header or data.
inline void Reseal(UINT8* FileHeader, bool ErasePolarity) {
  auto* Header = reinterpret_cast<EFI_FFS_FILE_HEADER*>(FileHeader);
  const UINT8 State = Header->State;
  const UINT8 FileSum = Header->IntegrityCheck.Checksum.File;
  Header->State = 0;
  Header->IntegrityCheck.Checksum.File = 0;
  Header->IntegrityCheck.Checksum.Header = 0;
  const UINTN HeaderSize = (Header->Attributes & FFS_ATTRIB_LARGE_FILE) != 0 ? 32 : 24;
  Header->IntegrityCheck.Checksum.Header = UINT8(-Sum8(FileHeader, HeaderSize));
  Header->State = State;
  Header->IntegrityCheck.Checksum.File = FileSum;
  (void)ErasePolarity;
}

}  // namespace fv
