// Firmware volumes: checking a volume in memory, walking its files and sections within their stated bounds, and the
// firmware volume 2 protocol over each volume on its own handle with a memory-mapped device path.
#include "firmware-core/dxe/volumes/volume.h"

#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/support/hob_walk.h"
#include "foundation/byte_reader.h"
#include "foundation/machine/seam.h"

// Turns firmware volumes found in memory into protocol instances, and gives bounded access to the
// files and sections inside them. CoreFirmwareVolumesInstall resets the shared Volumes list and
// passes each volume named by the HOB list to CoreProcessFirmwareVolume, which checks the header,
// builds a record, installs the protocol and device path, links the record and tells the
// dispatcher. Protocol calls find their record again through VolumeOf, so they work only once the
// record is linked. File reads go through VolumeFileAt and section reads through FindSection.
// Results point into the volume's own memory until HandOut copies them for a caller.
struct VOLUME {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;  // first: the protocol pointer is the record's
  // The volume is used in place and not copied, so this memory must stay readable and unmoved for
  // as long as the record exists.
  const UINT8* Base;
  // Taken from the header's FvLength, which may be smaller than the size the volume was handed in
  // with.
  UINTN Length;
  // Offset from Base of the first file header, already rounded up to 8 by HeaderValid.
  UINTN FilesStart;
  bool ErasedOne;  // erase polarity 1: state bits are set by clearing them
  bool Ffs3;
  EFI_HANDLE Handle;
  // Packed so that the end node directly follows the memory-mapped node: a device path is walked
  // by adding each node's length to its address.
  struct {
    MEMMAP_DEVICE_PATH MemoryMapped;
    EFI_DEVICE_PATH_PROTOCOL End;
  } __attribute__((packed)) Path;
  VOLUME* Next;
};

namespace {
constexpr UINTN MAX_VOLUMES = 64;
// The top level is depth 0 and a search descends only while its depth is below this, so at most
// four encapsulations are entered. That bounds the stack used for nested sections.
constexpr UINTN MAX_SECTION_DEPTH = 4;

struct VOLUMES {
  VOLUME* First;
  UINTN Count;
};
VOLUMES Volumes;

// Section and file sizes are three bytes, lowest first: {0x34, 0x12, 0x00} gives 0x1234.
UINT32 Size24(const UINT8 Size[3]) { return UINT32(Size[0]) | UINT32(Size[1]) << 8 | UINT32(Size[2]) << 16; }
// To must be a power of two, since the mask relies on it: Align(0x4D, 8) is 0x50, and an aligned
// value stays as it is.
UINTN Align(UINTN Value, UINTN To) { return (Value + To - 1) & ~(To - 1); }

// Compares against the known records instead of casting This, so a pointer that belongs to no
// linked volume gives NULL and the callers answer EFI_INVALID_PARAMETER.
VOLUME* VolumeOf(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This) {
  for (VOLUME* Volume = Volumes.First; Volume; Volume = Volume->Next)
    if (&Volume->Protocol == This) return Volume;
  return nullptr;
}

// Fills FilesStart and Ffs3 only when it returns true. The checks are ordered so that a length is
// tested before it is used to read.
bool HeaderValid(const UINT8* Base, UINTN Size, UINTN* FilesStart, bool* Ffs3) {
  ByteReader Reader(Base, Size);
  const auto* Header = Reader.TakeRecord<EFI_FIRMWARE_VOLUME_HEADER>();
  if (!Header || Header->Signature != EFI_FVH_SIGNATURE) return false;
  // This also keeps HeaderLength within Size, which the checksum loop below depends on.
  if (Header->FvLength > Size || Header->FvLength < Header->HeaderLength) return false;
  if (Header->HeaderLength < offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) || (Header->HeaderLength & 1)) return false;
  if (!(Header->FileSystemGuid == EFI_FIRMWARE_FILE_SYSTEM2_GUID) &&
      !(Header->FileSystemGuid == EFI_FIRMWARE_FILE_SYSTEM3_GUID))
    return false;
  // The header's 16-bit words, its checksum field included, must add up to zero modulo 0x10000. An
  // odd HeaderLength was refused above because the last word would run past the header.
  UINT16 Sum = 0;
  for (UINTN Index = 0; Index < Header->HeaderLength; Index += 2) {
    UINT16 Word;
    __builtin_memcpy(&Word, Base + Index, 2);
    Sum = UINT16(Sum + Word);
  }
  if (Sum != 0) return false;
  UINTN Start = Header->HeaderLength;
  // With an extended header the files begin after it instead of after the block map. An offset of
  // 0x60 and a size of 0x14 end at 0x74, so the first file is looked for at 0x78.
  if (Header->ExtHeaderOffset) {
    ByteReader Ext(Base, Header->FvLength);
    Ext.Seek(Header->ExtHeaderOffset);
    const auto* Extension = Ext.TakeRecord<EFI_FIRMWARE_VOLUME_EXT_HEADER>();
    if (!Extension || Extension->ExtHeaderSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) ||
        Header->ExtHeaderOffset + UINTN(Extension->ExtHeaderSize) > Header->FvLength)
      return false;
    Start = Header->ExtHeaderOffset + Extension->ExtHeaderSize;
  }
  *FilesStart = Align(Start, 8);
  *Ffs3 = Header->FileSystemGuid == EFI_FIRMWARE_FILE_SYSTEM3_GUID;
  return true;
}

// Copies a body into the caller's buffer or a new pool block, as ReadFile and ReadSection do.
EFI_STATUS HandOut(const UINT8* Data, UINTN Size, void** Buffer, UINTN* BufferSize) {
  // A null *Buffer asks for an allocation that the caller then owns. An empty body still gets one
  // byte, so that success comes with a usable pointer.
  if (*Buffer == nullptr) {
    *Buffer = CoreAllocForCaller(Size ? Size : 1);
    if (!*Buffer) return EFI_OUT_OF_RESOURCES;
    __builtin_memcpy(*Buffer, Data, Size);
    *BufferSize = Size;
    return EFI_SUCCESS;
  }
  // The caller's buffer takes as much as fits, and *BufferSize then reports the full size. With
  // room for 16 bytes and a body of 40, 16 are copied, *BufferSize becomes 40 and the warning is
  // returned.
  const UINTN Copied = *BufferSize < Size ? *BufferSize : Size;
  __builtin_memcpy(*Buffer, Data, Copied);
  // Must be worked out before *BufferSize is overwritten, as the comparison needs the caller's
  // capacity.
  const bool Short = *BufferSize < Size;
  *BufferSize = Size;
  return Short ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_FV_FILE_ATTRIBUTES FileAttributes(const VOLUME_FILE& File) {
  // Maps the three alignment bits of a file header to a power-of-two exponent. Attributes of 0x18
  // give index 3 and so 9, meaning 512-byte alignment.
  constexpr UINT8 ALIGNMENT_BITS[] = {0, 4, 7, 9, 10, 12, 15, 16};
  EFI_FV_FILE_ATTRIBUTES Attributes = EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  Attributes |= ALIGNMENT_BITS[(File.Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3];
  if (File.Attributes & FFS_ATTRIB_FIXED) Attributes |= EFI_FV_FILE_ATTRIB_FIXED;
  return Attributes;
}

EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* Attributes) {
  VOLUME* Volume = VolumeOf(This);
  if (!Volume || !Attributes) return EFI_INVALID_PARAMETER;
  // The attributes are read from the volume's header at every call. The write status bit is
  // cleared, in line with WriteFile refusing every write.
  const auto* Header = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(Volume->Base);
  *Attributes = (Header->Attributes & 0x001FFFFF) & ~UINT64(EFI_FV2_WRITE_STATUS);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES*) {
  return EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* Name, void** Buffer,
                           UINTN* BufferSize, EFI_FV_FILETYPE* FoundType, EFI_FV_FILE_ATTRIBUTES* Attributes,
                           UINT32* AuthenticationStatus) {
  VOLUME* Volume = VolumeOf(This);
  if (!Volume || !Name || !BufferSize || !FoundType || !Attributes || !AuthenticationStatus)
    return EFI_INVALID_PARAMETER;
  VOLUME_FILE File;
  if (!VolumeFindFile(Volume, *Name, &File)) return EFI_NOT_FOUND;
  *FoundType = File.Type;
  *Attributes = FileAttributes(File);
  *AuthenticationStatus = 0;
  // A null Buffer is a query: type, attributes and size are reported and nothing is copied. A
  // Buffer that points to a null pointer asks for an allocation instead.
  if (!Buffer) {
    *BufferSize = File.Size;
    return EFI_SUCCESS;
  }
  return HandOut(File.Data, File.Size, Buffer, BufferSize);
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* Name,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void** Buffer, UINTN* BufferSize,
                              UINT32* AuthenticationStatus) {
  VOLUME* Volume = VolumeOf(This);
  if (!Volume || !Name || !Buffer || !BufferSize || !AuthenticationStatus) return EFI_INVALID_PARAMETER;
  VOLUME_FILE File;
  if (!VolumeFindFile(Volume, *Name, &File)) return EFI_NOT_FOUND;
  *AuthenticationStatus = 0;
  // Raw and pad files have no section structure, so their bytes must not be parsed as section
  // headers.
  if (File.Type == EFI_FV_FILETYPE_RAW || File.Type == EFI_FV_FILETYPE_FFS_PAD) return EFI_NOT_FOUND;
  // The whole file body is handed out, section headers included, and SectionInstance is ignored.
  if (SectionType == EFI_SECTION_ALL) return HandOut(File.Data, File.Size, Buffer, BufferSize);
  VOLUME_SECTION Section;
  if (!VolumeFindSection(File.Data, File.Size, SectionType, SectionInstance, &Section)) return EFI_NOT_FOUND;
  return HandOut(Section.Data, Section.Size, Buffer, BufferSize);
}

EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, UINT32, EFI_FV_WRITE_POLICY,
                            EFI_FV_WRITE_FILE_DATA*) {
  return EFI_WRITE_PROTECTED;
}

// The key holds the offset of the next file to look at; zero starts the walk.
EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, void* Key, EFI_FV_FILETYPE* FileType,
                              EFI_GUID* NameGuid, EFI_FV_FILE_ATTRIBUTES* Attributes, UINTN* Size) {
  VOLUME* Volume = VolumeOf(This);
  if (!Volume || !Key || !FileType || !NameGuid || !Attributes || !Size) return EFI_INVALID_PARAMETER;
  // Types between the last defined one and the OEM range are refused before the walk, as no search
  // for them is supported.
  if (*FileType > EFI_FV_FILETYPE_MM_CORE_STANDALONE && *FileType < EFI_FV_FILETYPE_OEM_MIN) return EFI_NOT_FOUND;
  UINT64 Offset;
  // Key is an untyped caller buffer, so it is copied in and out instead of being dereferenced as a
  // UINT64.
  __builtin_memcpy(&Offset, Key, sizeof(Offset));
  VOLUME_FILE File;
  while (VolumeFileAt(Volume, Offset, &File)) {
    Offset = File.NextOffset;
    if (File.Type == EFI_FV_FILETYPE_FFS_PAD) continue;
    if (*FileType != EFI_FV_FILETYPE_ALL && File.Type != *FileType) continue;
    // The key moves on only when a file is returned, so a call that finds nothing leaves it
    // unchanged. *FileType is both filter and result: a caller walking all types must set it back
    // to EFI_FV_FILETYPE_ALL before the next call.
    __builtin_memcpy(Key, &Offset, sizeof(Offset));
    *FileType = File.Type;
    *NameGuid = File.Name;
    *Attributes = FileAttributes(File);
    *Size = File.Size;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN*, void*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN, const void*) {
  return EFI_UNSUPPORTED;
}
}  // namespace

// Steps from header to header until a file in a usable state is found. The output is written only
// in that case, and its NextOffset is what the callers pass back to continue.
bool VolumeFileAt(const VOLUME* Volume, UINTN Offset, VOLUME_FILE* File) {
  const UINT8 Erased = Volume->ErasedOne ? 0xFF : 0x00;
  for (Offset = Align(Offset < Volume->FilesStart ? Volume->FilesStart : Offset, 8);
       Offset + sizeof(EFI_FFS_FILE_HEADER) <= Volume->Length;) {
    const auto* Header = reinterpret_cast<const EFI_FFS_FILE_HEADER*>(Volume->Base + Offset);
    // A header made up entirely of erased bytes marks the free space after the last file, so the
    // walk ends there.
    bool AllErased = true;
    for (UINTN Index = 0; Index < sizeof(*Header) && AllErased; ++Index)
      AllErased = Volume->Base[Offset + Index] == Erased;
    if (AllErased) return false;
    UINT64 Size = Size24(Header->Size);
    UINTN HeaderSize = sizeof(EFI_FFS_FILE_HEADER);
    // Large files exist only in the third file system format. In other volumes the flag is ignored
    // and the 24-bit size is used.
    if (Volume->Ffs3 && (Header->Attributes & FFS_ATTRIB_LARGE_FILE)) {
      if (Offset + sizeof(EFI_FFS_FILE_HEADER2) > Volume->Length) return false;
      __builtin_memcpy(&Size, Volume->Base + Offset + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize), sizeof(Size));
      HeaderSize = sizeof(EFI_FFS_FILE_HEADER2);
    }
    // A size that cannot hold the header or leaves the volume ends the walk.
    if (Size < HeaderSize || Size > Volume->Length - Offset) return false;
    // With erase polarity 1 a state bit is set by clearing it, so the byte is inverted first: 0xF8
    // becomes 0x07, which has the data-valid bit set.
    const UINT8 State = Volume->ErasedOne ? UINT8(~Header->State) : Header->State;
    const UINTN Next = Align(Offset + Size, 8);
    if ((State & EFI_FILE_DATA_VALID) && !(State & (EFI_FILE_DELETED | EFI_FILE_HEADER_INVALID)) &&
        !(State & EFI_FILE_MARKED_FOR_UPDATE)) {
      __builtin_memcpy(&File->Name, &Header->Name, sizeof(EFI_GUID));
      File->Type = Header->Type;
      File->Attributes = Header->Attributes;
      File->Data = Volume->Base + Offset + HeaderSize;
      File->Size = Size - HeaderSize;
      File->Offset = Offset;
      File->NextOffset = Next;
      return true;
    }
    // A file whose state rules it out is stepped over by its size. The size is at least a
    // header's, so the walk moves forward each time.
    Offset = Next;
  }
  return false;
}

// A linear search from the first file. File doubles as the cursor, so after a false return it may
// hold some other file's details.
bool VolumeFindFile(const VOLUME* Volume, const EFI_GUID& Name, VOLUME_FILE* File) {
  for (UINTN Offset = 0; VolumeFileAt(Volume, Offset, File); Offset = File->NextOffset)
    if (File->Name == Name) return true;
  return false;
}

namespace {
// Instance is a pointer so that the count carries through nested searches. For instance 1, a match
// inside an encapsulation lowers it to 0, and the next match after that encapsulation is returned.
bool FindSection(const UINT8* Data, UINTN Size, EFI_SECTION_TYPE Type, UINTN* Instance, VOLUME_SECTION* Found,
                 UINTN Depth) {
  for (UINTN Offset = 0; Offset + sizeof(EFI_COMMON_SECTION_HEADER) <= Size; Offset = Align(Offset, 4)) {
    const auto* Header = reinterpret_cast<const EFI_COMMON_SECTION_HEADER*>(Data + Offset);
    UINTN SectionSize = Size24(Header->Size);
    UINTN HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
    // A 24-bit size of all ones means that the real size is in the 32-bit field of the longer
    // header.
    if (SectionSize == 0xFFFFFF) {
      if (Offset + sizeof(EFI_COMMON_SECTION_HEADER2) > Size) return false;
      UINT32 Extended;
      __builtin_memcpy(&Extended, Data + Offset + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize), 4);
      SectionSize = Extended;
      HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
    }
    // The loop condition keeps Offset below Size, so the subtraction cannot wrap. A section
    // smaller than its own header would otherwise stall the walk.
    if (SectionSize < HeaderSize || SectionSize > Size - Offset) return false;
    const UINT8* Body = Data + Offset + HeaderSize;
    const UINTN BodySize = SectionSize - HeaderSize;
    // The type is compared before any descent, so a search for an encapsulation type counts the
    // encapsulation itself and does not look inside it.
    if (Header->Type == Type) {
      if (*Instance == 0) {
        *Found = {Header->Type, Body, BodySize};
        return true;
      }
      --*Instance;
    } else if (Depth < MAX_SECTION_DEPTH && Header->Type == EFI_SECTION_GUID_DEFINED) {
      ByteReader Reader(Body, BodySize);
      Reader.Take<EFI_GUID>();
      const auto DataOffset = Reader.Take<UINT16>();
      const auto Attributes = Reader.Take<UINT16>();
      // DataOffset counts from the start of the section, not from its body. With a 4-byte header
      // it must be at least 24: the header, the 16-byte GUID and the two 16-bit fields. Sections
      // that need processing are passed over.
      if (!Reader.Overran() && !(Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) &&
          DataOffset >= HeaderSize + 20 && DataOffset <= SectionSize &&
          FindSection(Data + Offset + DataOffset, SectionSize - DataOffset, Type, Instance, Found, Depth + 1))
        return true;
    } else if (Depth < MAX_SECTION_DEPTH && Header->Type == EFI_SECTION_COMPRESSION && BodySize >= 5 &&
               Body[4] == EFI_NOT_COMPRESSED) {
      // The five bytes skipped are the 32-bit uncompressed length and the compression type. A
      // nested search that fails does not end this one, which goes on with the next section.
      if (FindSection(Body + 5, BodySize - 5, Type, Instance, Found, Depth + 1)) return true;
    }
    Offset += SectionSize;
  }
  return false;
}
}  // namespace

bool VolumeFindSection(const UINT8* Data, UINTN Size, EFI_SECTION_TYPE Type, UINTN Instance, VOLUME_SECTION* Found) {
  return FindSection(Data, Size, Type, &Instance, Found, 0);
}

EFI_HANDLE VolumeHandle(const VOLUME* Volume) { return Volume->Handle; }
const EFI_DEVICE_PATH_PROTOCOL* VolumeDevicePath(const VOLUME* Volume) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(&Volume->Path);
}

EFI_STATUS EFIAPI CoreProcessFirmwareVolume(const void* FirmwareVolumeHeader, UINTN Size,
                                            EFI_HANDLE* FirmwareVolumeHandle) {
  if (!FirmwareVolumeHeader || !FirmwareVolumeHandle) return EFI_INVALID_PARAMETER;
  const auto* Base = static_cast<const UINT8*>(FirmwareVolumeHeader);
  // A volume already known by its base address gives back its existing handle. No second record is
  // made and the dispatcher is not told again.
  for (VOLUME* Volume = Volumes.First; Volume; Volume = Volume->Next) {
    if (Volume->Base == Base) {
      *FirmwareVolumeHandle = Volume->Handle;
      return EFI_SUCCESS;
    }
  }
  UINTN FilesStart = 0;
  bool Ffs3 = false;
  if (!HeaderValid(Base, Size, &FilesStart, &Ffs3)) return EFI_VOLUME_CORRUPTED;
  if (Volumes.Count >= MAX_VOLUMES) return EFI_OUT_OF_RESOURCES;
  auto* Volume = static_cast<VOLUME*>(CoreAlloc(sizeof(VOLUME)));
  if (!Volume) return EFI_OUT_OF_RESOURCES;
  const auto* Header = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(Base);
  Volume->Base = Base;
  Volume->Length = Header->FvLength;
  Volume->FilesStart = FilesStart;
  Volume->Ffs3 = Ffs3;
  Volume->ErasedOne = Header->Attributes & EFI_FVB2_ERASE_POLARITY;
  // The key size announced here must match the UINT64 offset that GetNextFile copies in and out of
  // the caller's key.
  Volume->Protocol = {GetVolumeAttributes, SetVolumeAttributes, ReadFile, ReadSection, WriteFile,
                      GetNextFile,         sizeof(UINT64),      nullptr,  GetInfo,     SetInfo};
  auto& Node = Volume->Path.MemoryMapped;
  Node.Header = {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, {sizeof(MEMMAP_DEVICE_PATH), 0}};
  Node.MemoryType = EfiMemoryMappedIO;
  Node.StartingAddress = reinterpret_cast<UINTN>(Base);
  // The end address is inclusive: a base of 0x800000 and a length of 0x10000 give 0x80FFFF.
  Node.EndingAddress = reinterpret_cast<UINTN>(Base) + Volume->Length - 1;
  Volume->Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  const EFI_STATUS Status = gCoreBootServices.InstallMultipleProtocolInterfaces(
      &Volume->Handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Volume->Protocol, &EFI_DEVICE_PATH_PROTOCOL_GUID,
      &Volume->Path, nullptr);
  if (EFI_ERROR(Status)) {
    // The record is not in the list yet, so freeing it is all the undoing needed.
    CoreFree(Volume);
    return Status;
  }
  // Linked before the dispatcher is called, so that protocol calls made from there already find
  // the volume through VolumeOf.
  Volume->Next = Volumes.First;
  Volumes.First = Volume;
  ++Volumes.Count;
  *FirmwareVolumeHandle = Volume->Handle;
  DispatcherVolumeAdded(Volume);
  return EFI_SUCCESS;
}

EFI_STATUS CoreFirmwareVolumesInstall(const void* HobList) {
  Volumes = VOLUMES{};
  HOB_WALK Walk(HobList);
  for (auto Hob = Walk.First(); Hob; Hob = Walk.Next(Hob)) {
    const bool IsVolume = (Hob->HobType == EFI_HOB_TYPE_FV && Hob->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME)) ||
                          (Hob->HobType == EFI_HOB_TYPE_FV2 && Hob->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME2)) ||
                          (Hob->HobType == EFI_HOB_TYPE_FV3 && Hob->HobLength >= sizeof(EFI_HOB_FIRMWARE_VOLUME3));
    if (!IsVolume) continue;
    // The three kinds share the base and length at the same offsets.
    const auto* Volume = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME*>(Hob);
    void* Base = SeamPhysical(Volume->BaseAddress, Volume->Length);
    EFI_HANDLE Handle = nullptr;
    // The status is dropped on purpose of the loop: a volume that is refused does not keep the
    // following ones from being installed, and the function still returns success.
    if (Base) CoreProcessFirmwareVolume(Base, Volume->Length, &Handle);
  }
  return EFI_SUCCESS;
}
