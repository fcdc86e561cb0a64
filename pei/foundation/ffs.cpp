// Walks over the files of a volume and the sections of a file. Every size read from the volume is checked
// against its header and the enclosing end before it is used, so a damaged volume ends a search with
// EFI_NOT_FOUND instead of a loop or a read outside it.
#include "pei/foundation/private.h"

namespace {
constexpr UINTN SECTION_NESTING_LIMIT = 16;
constexpr UINT32 SIZE24_EXTENDED = 0xFFFFFF;

UINT32 Size24(const UINT8 Size[3]) { return UINT32(Size[0]) | UINT32(Size[1]) << 8 | UINT32(Size[2]) << 16; }
UINT64 Align8(UINT64 Value) { return (Value + 7) & ~UINT64(7); }
UINT64 Align4(UINT64 Value) { return (Value + 3) & ~UINT64(3); }

bool IsLarge(const EFI_FFS_FILE_HEADER* File) { return (File->Attributes & FFS_ATTRIB_LARGE_FILE) != 0; }

// The highest set bit of the state byte, inverted first when erased flash reads as ones.
UINT8 PeiFfsFileState(BOOLEAN ErasePolarity, const EFI_FFS_FILE_HEADER* File) {
  UINT8 State = ErasePolarity ? UINT8(~File->State) : File->State;
  UINT8 Highest = 0x80;
  while (Highest != 0 && (State & Highest) == 0) Highest >>= 1;
  return Highest;
}

// The 8-bit sum of the header with State and the file checksum taken as 0.
UINT8 PeiFfsHeaderSum(const EFI_FFS_FILE_HEADER* File) {
  const auto* Bytes = reinterpret_cast<const UINT8*>(File);
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < PeiFfsFileHeaderSize(File); Index++) Sum = UINT8(Sum + Bytes[Index]);
  return UINT8(Sum - File->State - File->IntegrityCheck.Checksum.File);
}

bool FileChecksumGood(const EFI_FFS_FILE_HEADER* File) {
  if ((File->Attributes & FFS_ATTRIB_CHECKSUM) == 0) return File->IntegrityCheck.Checksum.File == FFS_FIXED_CHECKSUM;
  const auto* Data = reinterpret_cast<const UINT8*>(File) + PeiFfsFileHeaderSize(File);
  UINT8 Sum = 0;
  for (UINT64 Index = 0; Index < PeiFfsFileSize(File) - PeiFfsFileHeaderSize(File); Index++) {
    Sum = UINT8(Sum + Data[Index]);
  }
  return UINT8(Sum + File->IntegrityCheck.Checksum.File) == 0;
}

bool Dispatchable(UINT8 Type) {
  return Type == EFI_FV_FILETYPE_PEIM || Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER ||
         Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
}

// Where the first file lies, or 0 when the headers do not fit the volume.
UINT64 FirstFileOffset(const EFI_FIRMWARE_VOLUME_HEADER* Volume) {
  const UINT64 Length = Volume->FvLength;
  if (Volume->ExtHeaderOffset == 0) return Volume->HeaderLength <= Length ? Volume->HeaderLength : 0;
  if (UINT64(Volume->ExtHeaderOffset) + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) > Length) return 0;
  const auto* Ext = reinterpret_cast<const EFI_FIRMWARE_VOLUME_EXT_HEADER*>(reinterpret_cast<const UINT8*>(Volume) +
                                                                            Volume->ExtHeaderOffset);
  const UINT64 Offset = Align8(UINT64(Volume->ExtHeaderOffset) + Ext->ExtHeaderSize);
  return Offset <= Length ? Offset : 0;
}
}  // namespace

UINTN PeiFfsFileHeaderSize(const EFI_FFS_FILE_HEADER* File) {
  return IsLarge(File) ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
}

UINT64 PeiFfsFileSize(const EFI_FFS_FILE_HEADER* File) {
  return IsLarge(File) ? reinterpret_cast<const EFI_FFS_FILE_HEADER2*>(File)->ExtendedSize : Size24(File->Size);
}

EFI_STATUS PeiFfsFindFile(const EFI_FIRMWARE_VOLUME_HEADER* Volume, const EFI_GUID* FileName, UINT8 SearchType,
                          EFI_PEI_FILE_HANDLE* FileHandle, EFI_PEI_FILE_HANDLE* AprioriFile) {
  const auto* Base = reinterpret_cast<const UINT8*>(Volume);
  const UINT64 Length = Volume->FvLength;
  const bool IsFfs3 = PeiGuidEqual(&Volume->FileSystemGuid, &EFI_FIRMWARE_FILE_SYSTEM3_GUID);
  const BOOLEAN ErasePolarity = (Volume->Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  const UINT64 First = FirstFileOffset(Volume);
  auto NotFound = [&] {
    *FileHandle = nullptr;
    return EFI_NOT_FOUND;
  };
  if (First == 0) return NotFound();

  UINT64 Offset = First;
  if (*FileHandle != nullptr && FileName == nullptr) {
    const auto* Previous = static_cast<const EFI_FFS_FILE_HEADER*>(*FileHandle);
    const UINT64 At = UINT64(reinterpret_cast<const UINT8*>(Previous) - Base);
    if (reinterpret_cast<const UINT8*>(Previous) < Base + First || At >= Length ||
        Length - At < sizeof(EFI_FFS_FILE_HEADER) || Length - At < PeiFfsFileHeaderSize(Previous)) {
      return NotFound();
    }
    const UINT64 Size = PeiFfsFileSize(Previous);
    if (Size < PeiFfsFileHeaderSize(Previous) || Size > Length - At) return NotFound();
    Offset = At + Align8(Size);
  }

  while (Length > sizeof(EFI_FFS_FILE_HEADER) && Offset < Length - sizeof(EFI_FFS_FILE_HEADER)) {
    const auto* File = reinterpret_cast<const EFI_FFS_FILE_HEADER*>(Base + Offset);
    const UINT64 HeaderSize = PeiFfsFileHeaderSize(File);
    if (HeaderSize > Length - Offset) return NotFound();
    const UINT8 State = PeiFfsFileState(ErasePolarity, File);
    if (State == EFI_FILE_HEADER_CONSTRUCTION || State == EFI_FILE_HEADER_INVALID) {
      Offset += HeaderSize;
      continue;
    }
    if (State != EFI_FILE_DELETED && State != EFI_FILE_DATA_VALID && State != EFI_FILE_MARKED_FOR_UPDATE) {
      return NotFound();
    }
    const UINT64 Size = PeiFfsFileSize(File);
    if (Size < HeaderSize || Size > Length - Offset) return NotFound();
    const UINT64 Next = Offset + Align8(Size);
    if (State == EFI_FILE_DELETED) {
      Offset = Next;
      continue;
    }
    if (PeiFfsHeaderSum(File) != 0) return NotFound();
    if (IsLarge(File) && !IsFfs3) {
      Offset = Next;
      continue;
    }
    if (!FileChecksumGood(File)) return NotFound();

    bool Match;
    if (FileName != nullptr) {
      Match = PeiGuidEqual(&File->Name, FileName);
    } else if (SearchType == PEI_SEARCH_DISPATCHABLE) {
      Match = Dispatchable(File->Type);
      if (AprioriFile != nullptr && File->Type == EFI_FV_FILETYPE_FREEFORM &&
          PeiGuidEqual(&File->Name, &PEI_APRIORI_FILE_NAME_GUID)) {
        *AprioriFile = const_cast<EFI_FFS_FILE_HEADER*>(File);
      }
    } else {
      Match = (File->Type == SearchType || SearchType == EFI_FV_FILETYPE_ALL) && File->Type != EFI_FV_FILETYPE_FFS_PAD;
    }
    if (Match) {
      *FileHandle = const_cast<EFI_FFS_FILE_HEADER*>(File);
      return EFI_SUCCESS;
    }
    Offset = Next;
  }
  return NotFound();
}

UINTN PeiSectionDataSize(const void* SectionData, UINT8 SectionType) {
  const auto* Data = static_cast<const UINT8*>(SectionData);
  const auto* Common = reinterpret_cast<const EFI_COMMON_SECTION_HEADER*>(Data - sizeof(EFI_COMMON_SECTION_HEADER));
  if (Common->Type == SectionType && Size24(Common->Size) != SIZE24_EXTENDED) {
    const UINT32 Size = Size24(Common->Size);
    return Size >= sizeof(EFI_COMMON_SECTION_HEADER) ? Size - sizeof(EFI_COMMON_SECTION_HEADER) : 0;
  }
  const auto* Extended = reinterpret_cast<const EFI_COMMON_SECTION_HEADER2*>(Data - sizeof(EFI_COMMON_SECTION_HEADER2));
  if (Extended->Type != SectionType || Size24(Extended->Size) != SIZE24_EXTENDED) return 0;
  return Extended->ExtendedSize >= sizeof(EFI_COMMON_SECTION_HEADER2)
             ? Extended->ExtendedSize - sizeof(EFI_COMMON_SECTION_HEADER2)
             : 0;
}

namespace {
// A GUIDed section is opened by an extraction PPI only when the platform named it in a GUID HOB as well.
bool PeiGuidedSectionPpiFind(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid,
                             EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI** Ppi) {
  for (EFI_HOB_GUID_TYPE* Hob = PeiHobFirstGuid(Guid); Hob != nullptr;
       Hob = PeiHobNextGuid(Guid, reinterpret_cast<UINT8*>(Hob) + Hob->Header.HobLength)) {
    if (Hob->Header.HobLength < sizeof(EFI_HOB_GUID_TYPE) + sizeof(EFI_GUID)) continue;
    if (!PeiGuidEqual(reinterpret_cast<const EFI_GUID*>(Hob + 1), Guid)) continue;
    return !EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, Guid, 0, nullptr, reinterpret_cast<void**>(Ppi)));
  }
  return false;
}

struct SECTION_SEARCH {
  const EFI_PEI_SERVICES** PeiServices;
  PEI_SECTION_CACHE* Cache;
  UINT8 Type;
  UINTN* Instance;
  BOOLEAN IsFfs3;
};

EFI_STATUS SearchStream(SECTION_SEARCH& Search, const UINT8* Stream, UINTN StreamSize, UINTN Depth, void** Output,
                        UINT32* Authentication);

// Opens an encapsulation section; on success its contents lie in Contents.
EFI_STATUS OpenEncapsulation(SECTION_SEARCH& Search, const UINT8* Section, UINT64 SectionSize, UINT64 HeaderSize,
                             void** Contents, UINTN* ContentsSize, UINT32* Status) {
  const EFI_PEI_SERVICES** PeiServices = Search.PeiServices;
  const UINT8 Type = reinterpret_cast<const EFI_COMMON_SECTION_HEADER*>(Section)->Type;
  *Status = 0;
  if (Type == EFI_SECTION_GUID_DEFINED) {
    const UINT64 GuidedHeader = HeaderSize + sizeof(EFI_GUID) + 2 * sizeof(UINT16);
    if (SectionSize < GuidedHeader) return EFI_NOT_FOUND;
    EFI_GUID Guid;
    UINT16 DataOffset, Attributes;
    __builtin_memcpy(&Guid, Section + HeaderSize, sizeof(Guid));
    __builtin_memcpy(&DataOffset, Section + HeaderSize + sizeof(EFI_GUID), sizeof(DataOffset));
    __builtin_memcpy(&Attributes, Section + HeaderSize + sizeof(EFI_GUID) + 2, sizeof(Attributes));
    if (DataOffset < GuidedHeader || DataOffset > SectionSize) return EFI_NOT_FOUND;
    EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI* Extraction;
    if (PeiGuidedSectionPpiFind(PeiServices, &Guid, &Extraction)) {
      return Extraction->ExtractSection(Extraction, Section, Contents, ContentsSize, Status);
    }
    if ((Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) != 0) return EFI_NOT_FOUND;
    *Contents = const_cast<UINT8*>(Section + DataOffset);
    *ContentsSize = SectionSize - DataOffset;
    if ((Attributes & EFI_GUIDED_SECTION_AUTH_STATUS_VALID) != 0) {
      *Status |= EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED;
    }
    return EFI_SUCCESS;
  }
  EFI_PEI_DECOMPRESS_PPI* Decompress;
  TRY((*PeiServices)
          ->LocatePpi(PeiServices, &EFI_PEI_DECOMPRESS_PPI_GUID, 0, nullptr, reinterpret_cast<void**>(&Decompress)));
  return Decompress->Decompress(Decompress, reinterpret_cast<const EFI_COMPRESSION_SECTION*>(Section), Contents,
                                ContentsSize);
}

// Instances are counted depth-first across encapsulations.
EFI_STATUS SearchEncapsulation(SECTION_SEARCH& Search, const UINT8* Section, UINT64 SectionSize, UINT64 HeaderSize,
                               UINTN Depth, void** Output, UINT32* Authentication) {
  if (Depth >= SECTION_NESTING_LIMIT) return EFI_NOT_FOUND;
  PEI_SECTION_CACHE& Cache = *Search.Cache;
  for (UINTN Index = 0; Index < Cache.Count; Index++) {
    if (Cache.Section[Index] != Section) continue;
    TRY(SearchStream(Search, static_cast<const UINT8*>(Cache.Data[Index]), Cache.DataSize[Index], Depth + 1, Output,
                     Authentication));
    *Authentication |= Cache.AuthenticationStatus[Index];
    return EFI_SUCCESS;
  }
  void* Contents = nullptr;
  UINTN ContentsSize = 0;
  UINT32 Status = 0;
  TRY(OpenEncapsulation(Search, Section, SectionSize, HeaderSize, &Contents, &ContentsSize, &Status));
  const UINTN Slot = Cache.NextIndex;
  Cache.Section[Slot] = Section;
  Cache.Data[Slot] = Contents;
  Cache.DataSize[Slot] = ContentsSize;
  Cache.AuthenticationStatus[Slot] = Status;
  if (Cache.Count < PEI_SECTION_CACHE_ENTRIES) Cache.Count++;
  Cache.NextIndex = (Slot + 1) % PEI_SECTION_CACHE_ENTRIES;
  TRY(SearchStream(Search, static_cast<const UINT8*>(Contents), ContentsSize, Depth + 1, Output, Authentication));
  *Authentication |= Status;
  return EFI_SUCCESS;
}

EFI_STATUS SearchStream(SECTION_SEARCH& Search, const UINT8* Stream, UINTN StreamSize, UINTN Depth, void** Output,
                        UINT32* Authentication) {
  UINT64 Offset = 0;
  while (StreamSize >= sizeof(EFI_COMMON_SECTION_HEADER) && Offset <= StreamSize - sizeof(EFI_COMMON_SECTION_HEADER)) {
    const UINT8* Section = Stream + Offset;
    const auto* Common = reinterpret_cast<const EFI_COMMON_SECTION_HEADER*>(Section);
    UINT64 Size = Size24(Common->Size);
    UINT64 HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
    const bool Extended = Size == SIZE24_EXTENDED;
    if (Extended) {
      if (StreamSize - Offset < sizeof(EFI_COMMON_SECTION_HEADER2)) return EFI_NOT_FOUND;
      Size = reinterpret_cast<const EFI_COMMON_SECTION_HEADER2*>(Section)->ExtendedSize;
      HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
    }
    if (Size < HeaderSize || Size > StreamSize - Offset) return EFI_NOT_FOUND;

    if (!Extended || Search.IsFfs3) {
      if (Common->Type == Search.Type) {
        if (--*Search.Instance == 0) {
          *Output = const_cast<UINT8*>(Section + HeaderSize);
          return EFI_SUCCESS;
        }
      } else if (Common->Type == EFI_SECTION_GUID_DEFINED || Common->Type == EFI_SECTION_COMPRESSION) {
        if (!EFI_ERROR(SearchEncapsulation(Search, Section, Size, HeaderSize, Depth, Output, Authentication))) {
          return EFI_SUCCESS;
        }
      }
    }
    Offset = Align4(Offset + Size);
  }
  return EFI_NOT_FOUND;
}
}  // namespace

EFI_STATUS PeiFfsProcessSection(const EFI_PEI_SERVICES** PeiServices, UINT8 SectionType, UINTN* Instance,
                                const void* Stream, UINTN StreamSize, void** Output, UINT32* Authentication,
                                BOOLEAN IsFfs3) {
  SECTION_SEARCH Search = {
      .PeiServices = PeiServices,
      .Cache = &PeiPrivateFromServices(PeiServices)->SectionCache,
      .Type = SectionType,
      .Instance = Instance,
      .IsFfs3 = IsFfs3,
  };
  *Authentication = 0;
  return SearchStream(Search, static_cast<const UINT8*>(Stream), StreamSize, 0, Output, Authentication);
}
