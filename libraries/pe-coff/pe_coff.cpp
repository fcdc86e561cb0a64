// Checking, sizing, copying and relocating PE32, PE32+ and TE images read through a caller's read routine.
// Every field of the file passes through a bounded reader before it is trusted, and every write into the image
// is first proven to lie inside the memory the caller gave.
#include "libraries/pe-coff/pe_coff.h"

#include <algorithm>

#include "foundation/byte_reader.h"
#include "foundation/status.h"
#include "pi/te_image.h"

namespace {

constexpr UINT32 TE_HEADER_SIZE = sizeof(EFI_TE_IMAGE_HEADER);
constexpr UINT32 PE_FIXED_OPTIONAL32 = offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory);
constexpr UINT32 PE_FIXED_OPTIONAL64 = offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory);
constexpr UINT32 PE_OPTIONAL_OFFSET = sizeof(UINT32) + sizeof(EFI_IMAGE_FILE_HEADER);
constexpr UINT32 SECTION_SIZE = sizeof(EFI_IMAGE_SECTION_HEADER);
constexpr UINT32 DEBUG_ENTRY_SIZE = sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);

constexpr UINT16 SUPPORTED_MACHINES[] = {
    EFI_IMAGE_MACHINE_IA32,
    EFI_IMAGE_MACHINE_X64,
    EFI_IMAGE_MACHINE_EBC,
    EFI_IMAGE_MACHINE_AARCH64,
};

// Where the PDB file name starts in each kind of CodeView record; the record must hold at least that much.
constexpr struct {
  UINT32 Signature;
  UINT32 NameOffset;
} CODEVIEW_NAME_OFFSETS[] = {
    {CODEVIEW_SIGNATURE_MTOC, sizeof(EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY)},
    {CODEVIEW_SIGNATURE_RSDS, sizeof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY)},
    {CODEVIEW_SIGNATURE_NB10, sizeof(EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY)},
};

// What the header check learns; the later steps read everything else through it.
struct IMAGE_HEADERS {
  bool IsTe;
  UINT16 Magic;  // PE32 or PE32+; 0 for TE
  UINT16 Characteristics;
  UINT16 Subsystem;
  UINT32 SectionCount;
  UINT64 SectionTableOffset;
  UINT32 NumberOfRvaAndSizes;  // TE: its two directories
  EFI_IMAGE_DATA_DIRECTORY Directories[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
  UINT64 PreferredBase;  // in image-address terms (TE: its ImageBase + the adjustment)
  UINT32 EntryRva;
  UINT32 SectionAlignment;
  UINT32 SizeOfImage;
  UINT64 HeadersSize;
  UINT32 TeAdjust;  // StrippedSize - 40: the file bytes a TE image lacks; 0 for PE
};

EFI_STATUS Fail(PECOFF_IMAGE_CONTEXT* Image, UINT32 Error, EFI_STATUS Status) {
  Image->ImageError = Error;
  return Status;
}

// Reads exactly Size bytes; a short read is a failed one.
EFI_STATUS ReadExact(PECOFF_IMAGE_CONTEXT* Image, UINT64 Offset, UINTN Size, void* Buffer, EFI_STATUS ShortStatus) {
  UINTN Moved = Size;
  const EFI_STATUS Status = Image->ReadImage(Image->ReadHandle, Offset, &Moved, Buffer);
  if (EFI_ERROR(Status)) return Fail(Image, PECOFF_ERROR_READ, Status);
  if (Moved != Size) return Fail(Image, PECOFF_ERROR_READ, ShortStatus);
  return EFI_SUCCESS;
}

EFI_STATUS ByteReadable(PECOFF_IMAGE_CONTEXT* Image, UINT64 Offset) {
  UINT8 Byte;
  return ReadExact(Image, Offset, 1, &Byte, EFI_UNSUPPORTED);
}

// The directory of that PE index; TE images have only the relocation and debug directories.
EFI_IMAGE_DATA_DIRECTORY Directory(const IMAGE_HEADERS& Headers, UINT32 Index) {
  if (Headers.IsTe) {
    if (Index == EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC)
      return Headers.Directories[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
    if (Index == EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) return Headers.Directories[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];
    return {};
  }
  return Index < Headers.NumberOfRvaAndSizes ? Headers.Directories[Index] : EFI_IMAGE_DATA_DIRECTORY{};
}

UINT16 PeCoffGetPeMagic(UINT16 Machine, UINT16 Magic) {
  // Some IA64 images claim the 32-bit optional header although they carry the 64-bit one.
  if (Machine == EFI_IMAGE_MACHINE_IA64 && Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    return EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  }
  return Magic;
}

bool PeCoffMachineSupported(UINT16 Machine) {
  for (const auto Supported : SUPPORTED_MACHINES) {
    if (Supported == Machine) return true;
  }
  return false;
}

// TE offsets are moved by the bytes the file lacks; a PE section stays as it is.
void PeCoffAdjustTeSection(const IMAGE_HEADERS& Headers, EFI_IMAGE_SECTION_HEADER* Section) {
  Section->VirtualAddress -= Headers.TeAdjust;
  Section->PointerToRawData -= Headers.TeAdjust;
}

// A section header as the image's memory sees it.
EFI_STATUS ReadSection(PECOFF_IMAGE_CONTEXT* Image, const IMAGE_HEADERS& Headers, UINT32 Index,
                       EFI_IMAGE_SECTION_HEADER* Section) {
  const EFI_STATUS Status = ReadExact(Image, Headers.SectionTableOffset + UINT64(Index) * SECTION_SIZE, SECTION_SIZE,
                                      Section, EFI_UNSUPPORTED);
  if (EFI_ERROR(Status)) return Status;
  PeCoffAdjustTeSection(Headers, Section);
  return EFI_SUCCESS;
}

EFI_STATUS ReadTeHeader(PECOFF_IMAGE_CONTEXT* Image, ByteReader& Header, IMAGE_HEADERS* Headers) {
  const auto Te = Header.Take<EFI_TE_IMAGE_HEADER>();
  if (Header.Overran()) return Fail(Image, PECOFF_ERROR_READ, EFI_UNSUPPORTED);
  Headers->IsTe = true;
  Headers->Subsystem = Te.Subsystem;
  Headers->SectionCount = Te.NumberOfSections;
  Headers->SectionTableOffset = UINT64(Image->PeHeaderOffset) + TE_HEADER_SIZE;
  Headers->NumberOfRvaAndSizes = 2;
  Headers->Directories[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC] =
      Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  Headers->Directories[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG] = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];
  Headers->EntryRva = Te.AddressOfEntryPoint;
  Image->Machine = Te.Machine;
  Image->IsTe = TRUE;
  Image->ImageType = Te.Subsystem;
  Image->ImageSize = 0;
  Image->SectionAlignment = 0;

  if (Te.StrippedSize <= TE_HEADER_SIZE || Te.BaseOfCode <= Te.StrippedSize) {
    return Fail(Image, PECOFF_ERROR_MALFORMED, EFI_UNSUPPORTED);
  }
  Headers->TeAdjust = Te.StrippedSize - TE_HEADER_SIZE;
  Headers->HeadersSize = UINT64(Te.BaseOfCode) - Headers->TeAdjust;
  Headers->PreferredBase = Te.ImageBase + Headers->TeAdjust;
  Image->HeadersSize = Headers->HeadersSize;
  if (EFI_ERROR(ByteReadable(Image, Headers->HeadersSize - 1))) return EFI_UNSUPPORTED;
  for (const auto& Entry : Te.DataDirectory) {
    if (Entry.Size != 0 && Entry.VirtualAddress == 0) return Fail(Image, PECOFF_ERROR_MALFORMED, EFI_UNSUPPORTED);
  }
  return EFI_SUCCESS;
}

// The fields of either optional-header form that the loader uses; FixedSize bytes at Optional are readable.
template <typename OPTIONAL_HEADER>
void OptionalFieldsTake(const UINT8* Optional, UINT32 FixedSize, IMAGE_HEADERS* Headers, UINT32* SizeOfHeaders,
                        UINT32* NumberOfRvaAndSizes) {
  OPTIONAL_HEADER Fields{};
  __builtin_memcpy(&Fields, Optional, FixedSize);
  Headers->PreferredBase = Fields.ImageBase;
  Headers->EntryRva = Fields.AddressOfEntryPoint;
  Headers->SectionAlignment = Fields.SectionAlignment;
  Headers->SizeOfImage = Fields.SizeOfImage;
  Headers->Subsystem = Fields.Subsystem;
  *SizeOfHeaders = Fields.SizeOfHeaders;
  *NumberOfRvaAndSizes = Fields.NumberOfRvaAndSizes;
}

EFI_STATUS ReadPeHeader(PECOFF_IMAGE_CONTEXT* Image, ByteReader& Header, IMAGE_HEADERS* Headers) {
  if (Header.Take<UINT32>() != EFI_IMAGE_NT_SIGNATURE) return Fail(Image, PECOFF_ERROR_SIGNATURE, EFI_UNSUPPORTED);
  const auto File = Header.Take<EFI_IMAGE_FILE_HEADER>();
  const auto Optional = Header.Here();
  const auto Magic = PeCoffGetPeMagic(File.Machine, Header.Take<UINT16>());
  if (Header.Overran()) return Fail(Image, PECOFF_ERROR_READ, EFI_UNSUPPORTED);
  Image->Machine = File.Machine;
  Headers->Magic = Magic;
  Headers->Characteristics = File.Characteristics;
  Headers->SectionCount = File.NumberOfSections;

  // Both optional-header forms, reduced to the fields the loader uses.
  const bool Is32 = Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  if (!Is32 && Magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) return Fail(Image, PECOFF_ERROR_SIGNATURE, EFI_UNSUPPORTED);
  const UINT32 FixedSize = Is32 ? PE_FIXED_OPTIONAL32 : PE_FIXED_OPTIONAL64;
  Header.Skip(FixedSize - sizeof(UINT16));
  if (Header.Overran()) return Fail(Image, PECOFF_ERROR_READ, EFI_UNSUPPORTED);
  UINT32 SizeOfHeaders, NumberOfRvaAndSizes;
  if (Is32) {
    OptionalFieldsTake<EFI_IMAGE_OPTIONAL_HEADER32>(Optional, FixedSize, Headers, &SizeOfHeaders, &NumberOfRvaAndSizes);
  } else {
    OptionalFieldsTake<EFI_IMAGE_OPTIONAL_HEADER64>(Optional, FixedSize, Headers, &SizeOfHeaders, &NumberOfRvaAndSizes);
  }

  if (NumberOfRvaAndSizes > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES ||
      UINT32(File.SizeOfOptionalHeader) != FixedSize + NumberOfRvaAndSizes * sizeof(EFI_IMAGE_DATA_DIRECTORY)) {
    return Fail(Image, PECOFF_ERROR_MALFORMED, EFI_UNSUPPORTED);
  }
  Headers->NumberOfRvaAndSizes = NumberOfRvaAndSizes;
  for (UINT32 Index = 0; Index < NumberOfRvaAndSizes; Index++) {
    Headers->Directories[Index] = Header.Take<EFI_IMAGE_DATA_DIRECTORY>();
  }
  if (Header.Overran()) return Fail(Image, PECOFF_ERROR_READ, EFI_UNSUPPORTED);

  // The section table must fit between the optional header and the end of the headers, and the headers inside
  // the image.
  const UINT64 TableOffset = UINT64(Image->PeHeaderOffset) + PE_OPTIONAL_OFFSET + File.SizeOfOptionalHeader;
  const UINT64 SizeOfImage = Headers->SizeOfImage;
  if (SizeOfImage <= TableOffset || (SizeOfImage - TableOffset) / SECTION_SIZE <= File.NumberOfSections ||
      SizeOfHeaders <= TableOffset || SizeOfImage <= SizeOfHeaders ||
      (SizeOfHeaders - TableOffset) / SECTION_SIZE < File.NumberOfSections) {
    return Fail(Image, PECOFF_ERROR_MALFORMED, EFI_UNSUPPORTED);
  }
  if (EFI_ERROR(ByteReadable(Image, SizeOfHeaders - 1))) return EFI_UNSUPPORTED;

  const auto Security = Directory(*Headers, EFI_IMAGE_DIRECTORY_ENTRY_SECURITY);
  if (Security.Size != 0) {
    const UINT64 End = UINT64(Security.VirtualAddress) + Security.Size;
    if (End > 0xFFFFFFFF) return Fail(Image, PECOFF_ERROR_MALFORMED, EFI_UNSUPPORTED);
    if (EFI_ERROR(ByteReadable(Image, End - 1))) return EFI_UNSUPPORTED;
  }

  Headers->SectionTableOffset = TableOffset;
  Headers->HeadersSize = SizeOfHeaders;
  Image->IsTe = FALSE;
  Image->ImageType = Headers->Subsystem;
  Image->ImageSize = Headers->SizeOfImage;
  Image->SectionAlignment = Headers->SectionAlignment;
  Image->HeadersSize = SizeOfHeaders;
  return EFI_SUCCESS;
}

EFI_STATUS PeCoffReadHeaders(PECOFF_IMAGE_CONTEXT* Image, IMAGE_HEADERS* Headers) {
  *Headers = {};
  EFI_IMAGE_DOS_HEADER Dos;
  TRY(ReadExact(Image, 0, sizeof(Dos), &Dos, EFI_UNSUPPORTED));
  Image->PeHeaderOffset = Dos.e_magic == EFI_IMAGE_DOS_SIGNATURE ? Dos.e_lfanew : 0;

  // Enough for the largest header; a small TE file may end sooner.
  UINT8 Bytes[sizeof(EFI_IMAGE_NT_HEADERS64)];
  UINTN Moved = sizeof(Bytes);
  const EFI_STATUS Status = Image->ReadImage(Image->ReadHandle, Image->PeHeaderOffset, &Moved, Bytes);
  if (EFI_ERROR(Status)) return Fail(Image, PECOFF_ERROR_READ, Status);
  ByteReader Header(Bytes, std::min<UINTN>(Moved, sizeof(Bytes)));

  ByteReader Peek = Header;
  if (Peek.Take<UINT16>() == EFI_TE_IMAGE_HEADER_SIGNATURE && !Peek.Overran()) {
    TRY(ReadTeHeader(Image, Header, Headers));
  } else {
    TRY(ReadPeHeader(Image, Header, Headers));
  }
  if (!PeCoffMachineSupported(Image->Machine)) return Fail(Image, PECOFF_ERROR_MALFORMED, EFI_UNSUPPORTED);

  for (UINT32 Index = 0; Index < Headers->SectionCount; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    TRY(ReadSection(Image, *Headers, Index, &Section));
    if (Section.SizeOfRawData == 0) continue;
    if (Section.VirtualAddress < Headers->HeadersSize || Section.PointerToRawData < Headers->HeadersSize ||
        UINT64(Section.PointerToRawData) + Section.SizeOfRawData > 0xFFFFFFFF) {
      return Fail(Image, PECOFF_ERROR_MALFORMED, EFI_UNSUPPORTED);
    }
    if (EFI_ERROR(ByteReadable(Image, UINT64(Section.PointerToRawData) + Section.SizeOfRawData - 1))) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

// The address in the loaded image of Length bytes at an RVA of the original file, or 0 when any of them lies
// outside the image.
UINT64 ImageRange(const PECOFF_IMAGE_CONTEXT* Image, UINT64 Rva, UINT64 Length, UINT32 TeAdjust) {
  if (Rva < TeAdjust) return 0;
  const UINT64 Offset = Rva - TeAdjust;
  if (Offset >= Image->ImageSize || Length > Image->ImageSize - Offset) return 0;
  return Image->ImageAddress + Offset;
}

UINT8* PeCoffImageAddress(const PECOFF_IMAGE_CONTEXT* Image, UINT64 Rva, UINT64 Length, UINT32 TeAdjust) {
  return reinterpret_cast<UINT8*>(ImageRange(Image, Rva, Length, TeAdjust));
}

// The first CodeView entry of the debug directory, found through the section table of the file; its data
// may lie outside every section, and then the image grows to take it.
EFI_STATUS FindCodeView(PECOFF_IMAGE_CONTEXT* Image, const IMAGE_HEADERS& Headers) {
  const auto Debug = Directory(Headers, EFI_IMAGE_DIRECTORY_ENTRY_DEBUG);
  if (Debug.Size == 0 || Debug.VirtualAddress < Headers.TeAdjust) return EFI_SUCCESS;
  const UINT32 DebugOffset = Debug.VirtualAddress - Headers.TeAdjust;
  for (UINT32 Index = 0; Index < Headers.SectionCount; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    TRY(ReadSection(Image, Headers, Index, &Section));
    if (DebugOffset < Section.VirtualAddress || DebugOffset - Section.VirtualAddress >= Section.Misc.VirtualSize)
      continue;
    const UINT64 FileOffset = UINT64(DebugOffset - Section.VirtualAddress) + Section.PointerToRawData;
    for (UINT32 Entry = 0; Entry < Debug.Size / DEBUG_ENTRY_SIZE; Entry++) {
      EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Record;
      TRY(ReadExact(Image, FileOffset + UINT64(Entry) * DEBUG_ENTRY_SIZE, DEBUG_ENTRY_SIZE, &Record, EFI_UNSUPPORTED));
      if (Record.Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW) continue;
      Image->CodeViewEntryRva = Debug.VirtualAddress + Entry * DEBUG_ENTRY_SIZE;
      if (!Headers.IsTe && Record.RVA == 0 && Record.FileOffset != 0) Image->ImageSize += Record.SizeOfData;
      return EFI_SUCCESS;
    }
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadImageInfo(PECOFF_IMAGE_CONTEXT* Image, IMAGE_HEADERS* Headers) {
  Image->ImageError = PECOFF_ERROR_NONE;
  TRY(PeCoffReadHeaders(Image, Headers));
  Image->ImageAddress = Headers->PreferredBase;
  Image->DestinationAddress = 0;
  Image->CodeViewRecord = nullptr;
  Image->PdbName = nullptr;
  Image->CodeViewEntryRva = 0;
  if (Headers->IsTe) {
    const auto Relocations = Headers->Directories[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
    Image->RelocationsStripped = Relocations.VirtualAddress == 0 && Relocations.Size == 0;
    // A TE image ends where its last section does.
    UINT64 End = 0;
    if (Headers->SectionCount != 0) {
      EFI_IMAGE_SECTION_HEADER Last;
      TRY(ReadSection(Image, *Headers, Headers->SectionCount - 1, &Last));
      End = UINT64(Last.VirtualAddress) + Last.Misc.VirtualSize;
    }
    // Sections that end before the headers would leave no room to copy them.
    if (End < Headers->HeadersSize || End > 0xFFFFFFFF) return Fail(Image, PECOFF_ERROR_MALFORMED, EFI_UNSUPPORTED);
    Image->ImageSize = End;
  } else {
    Image->RelocationsStripped = (Headers->Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0;
  }
  return FindCodeView(Image, *Headers);
}

EFI_STATUS LoadSections(PECOFF_IMAGE_CONTEXT* Image, const IMAGE_HEADERS& Headers) {
  for (UINT32 Index = 0; Index < Headers.SectionCount; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    if (EFI_ERROR(ReadSection(Image, Headers, Index, &Section))) return Fail(Image, PECOFF_ERROR_READ, EFI_LOAD_ERROR);
    UINT32 RawSize = Section.Misc.VirtualSize;
    if (RawSize == 0 || RawSize > Section.SizeOfRawData) RawSize = Section.SizeOfRawData;
    // Everything this section writes, raw bytes and zero fill alike, must lie inside the image.
    const UINT32 Extent = std::max(RawSize, Section.Misc.VirtualSize);
    if (Extent == 0) continue;
    UINT8* Base =
        PeCoffImageAddress(Image, UINT64(Section.VirtualAddress) + Headers.TeAdjust, Extent, Headers.TeAdjust);
    if (Base == nullptr) return Fail(Image, PECOFF_ERROR_SECTION, EFI_LOAD_ERROR);
    if (RawSize != 0 && EFI_ERROR(ReadExact(Image, Section.PointerToRawData, RawSize, Base, EFI_LOAD_ERROR))) {
      return Fail(Image, PECOFF_ERROR_READ, EFI_LOAD_ERROR);
    }
    if (Section.Misc.VirtualSize > RawSize) __builtin_memset(Base + RawSize, 0, Section.Misc.VirtualSize - RawSize);
  }
  return EFI_SUCCESS;
}

// Debug data that no section maps is placed right after the last section, where the image size left room.
EFI_STATUS LoadCodeView(PECOFF_IMAGE_CONTEXT* Image, const IMAGE_HEADERS& Headers) {
  if (Image->CodeViewEntryRva == 0) return EFI_SUCCESS;
  auto* EntryBytes = PeCoffImageAddress(Image, Image->CodeViewEntryRva, DEBUG_ENTRY_SIZE, Headers.TeAdjust);
  if (EntryBytes == nullptr) return Fail(Image, PECOFF_ERROR_RELOCATION, EFI_LOAD_ERROR);
  EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry;
  __builtin_memcpy(&Entry, EntryBytes, sizeof(Entry));

  if (Entry.RVA == 0 && Entry.FileOffset != 0) {
    UINT64 Place = 0;
    if (Headers.SectionCount != 0) {
      EFI_IMAGE_SECTION_HEADER Last;
      if (EFI_ERROR(ReadSection(Image, Headers, Headers.SectionCount - 1, &Last))) {
        return Fail(Image, PECOFF_ERROR_READ, EFI_LOAD_ERROR);
      }
      Place = UINT64(Last.VirtualAddress) + Headers.TeAdjust + std::max(Last.Misc.VirtualSize, Last.SizeOfRawData);
    }
    auto* Data = PeCoffImageAddress(Image, Place, Entry.SizeOfData, Headers.TeAdjust);
    if (Data == nullptr || Place > 0xFFFFFFFF || Entry.FileOffset < Headers.TeAdjust) {
      return Fail(Image, PECOFF_ERROR_RELOCATION, EFI_LOAD_ERROR);
    }
    if (EFI_ERROR(ReadExact(Image, Entry.FileOffset - Headers.TeAdjust, Entry.SizeOfData, Data, EFI_LOAD_ERROR))) {
      return Fail(Image, PECOFF_ERROR_READ, EFI_LOAD_ERROR);
    }
    Entry.RVA = UINT32(Place);
    __builtin_memcpy(EntryBytes + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA), &Entry.RVA, sizeof(Entry.RVA));
  }
  if (Entry.RVA == 0) return EFI_SUCCESS;

  auto* Record = PeCoffImageAddress(Image, Entry.RVA, Entry.SizeOfData, Headers.TeAdjust);
  if (Record == nullptr) return Fail(Image, PECOFF_ERROR_RELOCATION, EFI_LOAD_ERROR);
  Image->CodeViewRecord = Record;
  ByteReader Reader(Record, Entry.SizeOfData);
  const auto Signature = Reader.Take<UINT32>();
  if (Reader.Overran()) return EFI_SUCCESS;
  for (const auto& Kind : CODEVIEW_NAME_OFFSETS) {
    if (Kind.Signature != Signature) continue;
    if (Entry.SizeOfData < Kind.NameOffset) return Fail(Image, PECOFF_ERROR_MALFORMED, EFI_UNSUPPORTED);
    Image->PdbName = reinterpret_cast<CHAR8*>(Record + Kind.NameOffset);
  }
  return EFI_SUCCESS;
}

// Resource directories name sub-directories and data entries by their offset from the section's start.
struct RESOURCE_WALK {
  ByteReader Section;
  bool Malformed = false;

  // Entry Index of the directory at Offset, once the directory is known to hold all its entries; false when
  // there is no such entry.
  bool Entry(UINT32 Offset, UINT32 Index, EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY* Found, UINT32* Named = nullptr) {
    ByteReader Reader = Section;
    Reader.Seek(Offset);
    const auto Header = Reader.Take<EFI_IMAGE_RESOURCE_DIRECTORY>();
    const UINT32 Entries = UINT32(Header.NumberOfNamedEntries) + Header.NumberOfIdEntries;
    const auto* Table = Reader.TakeRecord<EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY>(Entries);
    if (Reader.Overran()) {
      Malformed = true;
      return false;
    }
    if (Named != nullptr) *Named = Header.NumberOfNamedEntries;
    if (Index >= Entries) return false;
    __builtin_memcpy(Found, &Table[Index], sizeof(*Found));
    return true;
  }

  bool NameIsHii(UINT32 Name) {
    if ((Name & EFI_IMAGE_RESOURCE_NAME_IS_STRING) == 0) return false;
    ByteReader Reader = Section;
    Reader.Seek(Name & ~EFI_IMAGE_RESOURCE_NAME_IS_STRING);
    const auto Length = Reader.Take<UINT16>();
    const auto Text = Reader.TakeBytes(Length == 3 ? 3 * sizeof(CHAR16) : 0);
    if (Reader.Overran()) {
      Malformed = true;
      return false;
    }
    constexpr CHAR16 HII[] = {u'H', u'I', u'I'};
    return Length == 3 && __builtin_memcmp(Text.data(), HII, sizeof(HII)) == 0;
  }
};

// The data of the resource named "HII", reached from the root by the first entry of up to two directories.
EFI_STATUS FindHiiResource(PECOFF_IMAGE_CONTEXT* Image, const IMAGE_HEADERS& Headers) {
  if (Headers.IsTe || Headers.NumberOfRvaAndSizes <= EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE) return EFI_SUCCESS;
  const auto Resources = Directory(Headers, EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE);
  if (Resources.Size == 0) return EFI_SUCCESS;
  const auto* Bytes = PeCoffImageAddress(Image, Resources.VirtualAddress, Resources.Size, 0);
  if (Bytes == nullptr) return Fail(Image, PECOFF_ERROR_MALFORMED, EFI_UNSUPPORTED);

  RESOURCE_WALK Walk{ByteReader(Bytes, Resources.Size)};
  EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY Entry;
  UINT32 Named = 0;
  Walk.Entry(0, 0, &Entry, &Named);
  for (UINT32 Index = 0; Index < Named && !Walk.Malformed; Index++) {
    if (!Walk.Entry(0, Index, &Entry) || !Walk.NameIsHii(Entry.Name)) continue;
    bool Present = true;
    for (int Level = 0; Level < 2 && Present && (Entry.OffsetToData & EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY) != 0;
         Level++) {
      Present = Walk.Entry(Entry.OffsetToData & ~EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY, 0, &Entry);
    }
    if (!Present || (Entry.OffsetToData & EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY) != 0) break;
    ByteReader Reader = Walk.Section;
    Reader.Seek(Entry.OffsetToData);
    const auto Data = Reader.Take<EFI_IMAGE_RESOURCE_DATA_ENTRY>();
    const UINT64 Address = ImageRange(Image, Data.OffsetToData, 1, 0);
    if (Reader.Overran() || Address == 0) return Fail(Image, PECOFF_ERROR_MALFORMED, EFI_UNSUPPORTED);
    Image->HiiResourceAddress = Address;
    return EFI_SUCCESS;
  }
  if (Walk.Malformed) return Fail(Image, PECOFF_ERROR_MALFORMED, EFI_UNSUPPORTED);
  return EFI_SUCCESS;
}

// Relocation types other than those of IA32 and x64 would be handled here.
EFI_STATUS PeCoffRelocateArchHook(UINT16 Type, UINT8* Fixup, UINT64 Adjust) { return EFI_UNSUPPORTED; }

// Called when a relocation ends, for a debugger's benefit; nothing here needs it.
void RelocateExtraAction(PECOFF_IMAGE_CONTEXT* Image) {}

// The loaded headers as relocation reads and patches them.
struct LOADED_HEADERS {
  UINT8* ImageBaseField;
  UINTN ImageBaseWidth;
  UINT64 PreferredBase;
  UINT32 TeAdjust;
  EFI_IMAGE_DATA_DIRECTORY Relocations;
};

bool ReadLoadedHeaders(PECOFF_IMAGE_CONTEXT* Image, LOADED_HEADERS* Loaded) {
  *Loaded = {};
  auto* Base = reinterpret_cast<UINT8*>(Image->ImageAddress);
  ByteReader Reader(Base, std::min(Image->ImageSize, Image->HeadersSize));
  Reader.Seek(Image->PeHeaderOffset);
  if (Image->IsTe) {
    const UINTN At = Reader.Offset();
    const auto Te = Reader.Take<EFI_TE_IMAGE_HEADER>();
    Loaded->TeAdjust = Te.StrippedSize - TE_HEADER_SIZE;
    Loaded->ImageBaseField = Base + At + offsetof(EFI_TE_IMAGE_HEADER, ImageBase);
    Loaded->ImageBaseWidth = sizeof(UINT64);
    Loaded->PreferredBase = Te.ImageBase + Loaded->TeAdjust;
    Loaded->Relocations = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
    return !Reader.Overran() && Te.StrippedSize > TE_HEADER_SIZE;
  }
  Reader.Skip(sizeof(UINT32));
  const auto File = Reader.Take<EFI_IMAGE_FILE_HEADER>();
  const UINTN At = Reader.Offset();
  const auto Magic = PeCoffGetPeMagic(File.Machine, Reader.Take<UINT16>());
  UINT32 Count = 0;
  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    Reader.Seek(At + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase));
    Loaded->ImageBaseField = Base + Reader.Offset();
    Loaded->ImageBaseWidth = sizeof(UINT32);
    Loaded->PreferredBase = Reader.Take<UINT32>();
    Reader.Seek(At + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes));
  } else {
    Reader.Seek(At + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase));
    Loaded->ImageBaseField = Base + Reader.Offset();
    Loaded->ImageBaseWidth = sizeof(UINT64);
    Loaded->PreferredBase = Reader.Take<UINT64>();
    Reader.Seek(At + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes));
  }
  Count = Reader.Take<UINT32>();
  if (Count > EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) {
    Reader.Skip(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC * sizeof(EFI_IMAGE_DATA_DIRECTORY));
    Loaded->Relocations = Reader.Take<EFI_IMAGE_DATA_DIRECTORY>();
  }
  return !Reader.Overran();
}

// Appends a patched value to the caller's fix-up log at its natural alignment.
struct FIXUP_LOG {
  UINT8* Start;
  UINT64 Capacity;
  UINT64 Used = 0;

  bool Append(const void* Value, UINTN Width) {
    if (Start == nullptr) return true;
    const UINT64 Address = reinterpret_cast<UINTN>(Start) + Used;
    const UINT64 Padding = (Width - Address % Width) % Width;
    if (Used + Padding + Width > Capacity) return false;
    Used += Padding;
    __builtin_memcpy(Start + Used, Value, Width);
    Used += Width;
    return true;
  }
};

template <typename T>
T Patched(UINT8* Fixup, T Delta) {
  T Value;
  __builtin_memcpy(&Value, Fixup, sizeof(T));
  Value = T(Value + Delta);
  __builtin_memcpy(Fixup, &Value, sizeof(T));
  return Value;
}

EFI_STATUS ApplyFixup(PECOFF_IMAGE_CONTEXT* Image, const LOADED_HEADERS& Loaded, UINT64 Rva, UINT16 Type, UINT64 Adjust,
                      FIXUP_LOG& Log) {
  constexpr struct {
    UINT16 Type;
    UINT8 Width;
  } WIDTHS[] = {
      {EFI_IMAGE_REL_BASED_HIGH, 2},
      {EFI_IMAGE_REL_BASED_LOW, 2},
      {EFI_IMAGE_REL_BASED_HIGHLOW, 4},
      {EFI_IMAGE_REL_BASED_DIR64, 8},
  };
  UINTN Width = 0;
  for (const auto& Row : WIDTHS) {
    if (Row.Type == Type) Width = Row.Width;
  }
  if (Width == 0) {
    auto* Fixup = PeCoffImageAddress(Image, Rva, 1, Loaded.TeAdjust);
    if (Fixup == nullptr) return Fail(Image, PECOFF_ERROR_RELOCATION, EFI_LOAD_ERROR);
    return Fail(Image, PECOFF_ERROR_RELOCATION, PeCoffRelocateArchHook(Type, Fixup, Adjust));
  }
  // The whole word must be inside the image, its last byte included.
  auto* Fixup = PeCoffImageAddress(Image, Rva, Width, Loaded.TeAdjust);
  if (Fixup == nullptr) return Fail(Image, PECOFF_ERROR_RELOCATION, EFI_LOAD_ERROR);
  bool Logged;
  if (Type == EFI_IMAGE_REL_BASED_HIGH) {
    const auto Value = Patched<UINT16>(Fixup, UINT16(Adjust >> 16));
    Logged = Log.Append(&Value, sizeof(Value));
  } else if (Type == EFI_IMAGE_REL_BASED_LOW) {
    const auto Value = Patched<UINT16>(Fixup, UINT16(Adjust));
    Logged = Log.Append(&Value, sizeof(Value));
  } else if (Type == EFI_IMAGE_REL_BASED_HIGHLOW) {
    const auto Value = Patched<UINT32>(Fixup, UINT32(Adjust));
    Logged = Log.Append(&Value, sizeof(Value));
  } else {
    const auto Value = Patched<UINT64>(Fixup, Adjust);
    Logged = Log.Append(&Value, sizeof(Value));
  }
  return Logged ? EFI_SUCCESS : Fail(Image, PECOFF_ERROR_RELOCATION, EFI_LOAD_ERROR);
}

EFI_STATUS ApplyRelocations(PECOFF_IMAGE_CONTEXT* Image, const LOADED_HEADERS& Loaded, const UINT8* Directory,
                            UINT64 Adjust) {
  FIXUP_LOG Log{static_cast<UINT8*>(Image->FixupLog), Image->FixupLogSize};
  ByteReader Blocks(Directory, Loaded.Relocations.Size);
  while (!Blocks.AtEnd()) {
    const auto Block = Blocks.Take<EFI_IMAGE_BASE_RELOCATION>();
    // A block smaller than its own header would never advance, or would read past the directory.
    if (Blocks.Overran() || Block.SizeOfBlock < sizeof(Block) ||
        Block.SizeOfBlock - sizeof(Block) > Blocks.Remaining()) {
      return Fail(Image, PECOFF_ERROR_RELOCATION, EFI_LOAD_ERROR);
    }
    if (ImageRange(Image, Block.VirtualAddress, 1, Loaded.TeAdjust) == 0) {
      return Fail(Image, PECOFF_ERROR_RELOCATION, EFI_LOAD_ERROR);
    }
    ByteReader Entries = Blocks.Sub(Block.SizeOfBlock - sizeof(Block));
    while (Entries.Remaining() >= sizeof(UINT16)) {
      const auto Entry = Entries.Take<UINT16>();
      const UINT16 Type = Entry >> 12;
      if (Type == EFI_IMAGE_REL_BASED_ABSOLUTE) continue;
      TRY(ApplyFixup(Image, Loaded, UINT64(Block.VirtualAddress) + (Entry & 0xFFF), Type, Adjust, Log));
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI PeCoffReadBuffer(void* Handle, UINTN FileOffset, UINTN* Size, void* Buffer) {
  const auto* Source = static_cast<const PECOFF_BUFFER_SOURCE*>(Handle);
  if (Source == nullptr || Size == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN Available = FileOffset < Source->Size ? Source->Size - FileOffset : 0;
  *Size = std::min(*Size, Available);
  if (*Size != 0) __builtin_memcpy(Buffer, static_cast<const UINT8*>(Source->Data) + FileOffset, *Size);
  return EFI_SUCCESS;
}

EFI_STATUS PeCoffGetImageInfo(PECOFF_IMAGE_CONTEXT* Image) {
  if (Image == nullptr || Image->ReadImage == nullptr) return EFI_INVALID_PARAMETER;
  IMAGE_HEADERS Headers;
  return ReadImageInfo(Image, &Headers);
}

EFI_STATUS PeCoffLoadImage(PECOFF_IMAGE_CONTEXT* Image) {
  if (Image == nullptr || Image->ReadImage == nullptr) return EFI_INVALID_PARAMETER;
  PECOFF_IMAGE_CONTEXT Scratch = *Image;
  IMAGE_HEADERS Headers;
  const EFI_STATUS Status = ReadImageInfo(&Scratch, &Headers);
  Image->ImageError = Scratch.ImageError;
  if (EFI_ERROR(Status)) return Status;
  if (Image->ImageSize < Scratch.ImageSize) return Fail(Image, PECOFF_ERROR_TOO_SMALL, EFI_BUFFER_TOO_SMALL);
  if (Image->ImageAddress == 0) return Fail(Image, PECOFF_ERROR_ADDRESS, EFI_INVALID_PARAMETER);

  // The loader's own findings; the caller's address, size, destination and log stay.
  Image->PeHeaderOffset = Scratch.PeHeaderOffset;
  Image->IsTe = Scratch.IsTe;
  Image->Machine = Scratch.Machine;
  Image->ImageType = Scratch.ImageType;
  Image->HeadersSize = Scratch.HeadersSize;
  Image->SectionAlignment = Scratch.SectionAlignment;
  Image->RelocationsStripped = Scratch.RelocationsStripped;
  Image->CodeViewEntryRva = Scratch.CodeViewEntryRva;
  Image->CodeViewRecord = nullptr;
  Image->PdbName = nullptr;
  Image->HiiResourceAddress = 0;

  if (Image->RelocationsStripped) {
    if (Image->ImageType == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
      return Fail(Image, PECOFF_ERROR_SUBSYSTEM, EFI_LOAD_ERROR);
    }
    if (Image->ImageAddress != Scratch.ImageAddress) return Fail(Image, PECOFF_ERROR_ADDRESS, EFI_INVALID_PARAMETER);
  }
  if (!Image->IsTe) {
    if (Image->SectionAlignment == 0) return Fail(Image, PECOFF_ERROR_ALIGNMENT, EFI_LOAD_ERROR);
    if (Image->ImageAddress % Image->SectionAlignment != 0) {
      return Fail(Image, PECOFF_ERROR_ALIGNMENT, EFI_INVALID_PARAMETER);
    }
  }

  auto* Headers0 = PeCoffImageAddress(Image, Headers.TeAdjust, Image->HeadersSize, Headers.TeAdjust);
  if (Headers0 == nullptr) return Fail(Image, PECOFF_ERROR_TOO_SMALL, EFI_LOAD_ERROR);
  if (EFI_ERROR(ReadExact(Image, 0, Image->HeadersSize, Headers0, EFI_LOAD_ERROR))) {
    return Fail(Image, PECOFF_ERROR_READ, EFI_LOAD_ERROR);
  }
  TRY(LoadSections(Image, Headers));

  // An entry point outside the image would be called all the same.
  Image->EntryPoint = ImageRange(Image, Headers.EntryRva, 1, Headers.TeAdjust);
  if (Image->EntryPoint == 0) return Fail(Image, PECOFF_ERROR_ADDRESS, EFI_LOAD_ERROR);

  Image->FixupLogSize = UINT64(Directory(Headers, EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC).Size / 2) * 8;
  Image->FixupLog = nullptr;
  TRY(LoadCodeView(Image, Headers));
  return FindHiiResource(Image, Headers);
}

EFI_STATUS PeCoffRelocateImage(PECOFF_IMAGE_CONTEXT* Image) {
  if (Image == nullptr || Image->ImageAddress == 0) return EFI_INVALID_PARAMETER;
  Image->ImageError = PECOFF_ERROR_NONE;
  if (Image->RelocationsStripped) {
    RelocateExtraAction(Image);
    return EFI_SUCCESS;
  }
  LOADED_HEADERS Loaded;
  if (!ReadLoadedHeaders(Image, &Loaded)) return Fail(Image, PECOFF_ERROR_MALFORMED, EFI_LOAD_ERROR);

  const UINT64 Base = Image->DestinationAddress != 0 ? Image->DestinationAddress : Image->ImageAddress;
  const UINT64 Adjust = Base - Loaded.PreferredBase;
  if (Adjust != 0) {
    const UINT64 NewBase = Base - Loaded.TeAdjust;
    __builtin_memcpy(Loaded.ImageBaseField, &NewBase, Loaded.ImageBaseWidth);
  }

  if (Loaded.Relocations.Size != 0) {
    const auto* Directory =
        PeCoffImageAddress(Image, Loaded.Relocations.VirtualAddress, Loaded.Relocations.Size, Loaded.TeAdjust);
    if (Directory == nullptr) return Fail(Image, PECOFF_ERROR_RELOCATION, EFI_LOAD_ERROR);
    if (Adjust != 0) TRY(ApplyRelocations(Image, Loaded, Directory, Adjust));
  }

  if (Image->DestinationAddress != 0) Image->EntryPoint += Image->DestinationAddress - Image->ImageAddress;
  RelocateExtraAction(Image);
  return EFI_SUCCESS;
}

UINT16 PeCoffGetMachine(const void* Image) {
  const auto* Base = static_cast<const UINT8*>(Image);
  ByteReader Dos(Base, sizeof(EFI_IMAGE_DOS_HEADER));
  UINT32 Offset = 0;
  if (Dos.Take<UINT16>() == EFI_IMAGE_DOS_SIGNATURE) {
    Dos.Seek(offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew));
    Offset = Dos.Take<UINT32>() & 0xFFFF;
  }
  ByteReader Header(Base + Offset, PE_OPTIONAL_OFFSET);
  const auto Signature = Header.Take<UINT16>();
  if (Signature == EFI_TE_IMAGE_HEADER_SIGNATURE) return Header.Take<UINT16>();
  Header.Seek(0);
  if (Header.Take<UINT32>() != EFI_IMAGE_NT_SIGNATURE) return 0;
  return Header.Take<EFI_IMAGE_FILE_HEADER>().Machine;
}

const CHAR8* PeCoffGetPdbPointer(const void* Image) {
  const auto* Base = static_cast<const UINT8*>(Image);
  ByteReader Dos(Base, sizeof(EFI_IMAGE_DOS_HEADER));
  UINT32 Offset = 0;
  if (Dos.Take<UINT16>() == EFI_IMAGE_DOS_SIGNATURE) {
    Dos.Seek(offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew));
    Offset = Dos.Take<UINT32>();
  }

  // The image's extent bounds every later read: SizeOfImage for PE, the end of the last section for TE.
  EFI_IMAGE_DATA_DIRECTORY Debug{};
  UINT64 Extent = 0;
  INT64 Adjust = 0;
  ByteReader Header(Base + Offset, sizeof(EFI_IMAGE_NT_HEADERS64));
  if (Header.Take<UINT16>() == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    Header.Seek(0);
    const auto Te = Header.Take<EFI_TE_IMAGE_HEADER>();
    Adjust = INT64(Te.StrippedSize) - TE_HEADER_SIZE;
    Debug = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];
    ByteReader Sections(Base + Offset + TE_HEADER_SIZE, UINTN(Te.NumberOfSections) * SECTION_SIZE);
    for (UINT32 Index = 0; Index < Te.NumberOfSections; Index++) {
      const auto Section = Sections.Take<EFI_IMAGE_SECTION_HEADER>();
      Extent = std::max(Extent, UINT64(Section.VirtualAddress) + Section.Misc.VirtualSize);
    }
  } else {
    Header.Seek(0);
    if (Header.Take<UINT32>() != EFI_IMAGE_NT_SIGNATURE) return nullptr;
    const auto File = Header.Take<EFI_IMAGE_FILE_HEADER>();
    const UINTN At = Header.Offset();
    UINT16 Magic = Header.Take<UINT16>();
    if (File.Machine == EFI_IMAGE_MACHINE_IA32) Magic = EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    if (File.Machine == EFI_IMAGE_MACHINE_X64 || File.Machine == EFI_IMAGE_MACHINE_IA64) {
      Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    }
    const bool Is32 = Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    Header.Seek(At + (Is32 ? offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfImage)
                           : offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage)));
    Extent = Header.Take<UINT32>();
    Header.Seek(At + (Is32 ? offsetof(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes)
                           : offsetof(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes)));
    if (Header.Take<UINT32>() <= EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) return nullptr;
    Header.Skip(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG * sizeof(EFI_IMAGE_DATA_DIRECTORY));
    Debug = Header.Take<EFI_IMAGE_DATA_DIRECTORY>();
  }
  if (Header.Overran() || Debug.Size == 0) return nullptr;

  const INT64 Memory = INT64(Extent) - Adjust;
  if (Memory <= 0) return nullptr;
  ByteReader Whole(Base, UINTN(Memory));
  Whole.Seek(UINTN(INT64(Debug.VirtualAddress) - Adjust));
  ByteReader Entries = Whole.Sub(Debug.Size);
  while (!Entries.Overran() && Entries.Remaining() >= DEBUG_ENTRY_SIZE) {
    const auto Entry = Entries.Take<EFI_IMAGE_DEBUG_DIRECTORY_ENTRY>();
    if (Entry.Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW || Entry.SizeOfData == 0) continue;
    ByteReader Record = Whole;
    Record.Seek(UINTN(INT64(Entry.RVA) - Adjust));
    ByteReader Data = Record.Sub(Entry.SizeOfData);
    const auto Signature = Data.Take<UINT32>();
    if (Data.Overran()) continue;
    for (const auto& Kind : CODEVIEW_NAME_OFFSETS) {
      if (Kind.Signature == Signature && Entry.SizeOfData >= Kind.NameOffset) {
        return reinterpret_cast<const CHAR8*>(Data.Here() - sizeof(UINT32) + Kind.NameOffset);
      }
    }
  }
  return nullptr;
}

UINT64 PeCoffFlushICache(UINT64 Address, UINT64 Size) { return Address; }
