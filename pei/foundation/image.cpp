// Loading the executable image of a firmware file: its TE or PE32 section runs where it lies in the volume, or is
// copied into pages of permanent memory, and is relocated by the PE/COFF loader. Reads never leave the section,
// and an image runs in place only when its file layout is its memory layout.
#include "foundation/byte_reader.h"
#include "libraries/pe-coff/pe_coff.h"
#include "pei/foundation/private.h"
#include "pi/te_image.h"
#include "uefi/images/pe_image.h"

namespace {
EFI_STATUS EFIAPI PeiFndLoadFile(const EFI_PEI_LOAD_FILE_PPI* This, EFI_PEI_FILE_HANDLE FileHandle,
                                 EFI_PHYSICAL_ADDRESS* ImageAddress, UINT64* ImageSize,
                                 EFI_PHYSICAL_ADDRESS* EntryPoint, UINT32* AuthenticationState) {
  return PeiFndLoadFileImage(PeiSvcTableGet(), FileHandle, ImageAddress, ImageSize, EntryPoint, AuthenticationState);
}

const EFI_PEI_LOAD_FILE_PPI LOAD_FILE_PPI = {PeiFndLoadFile};
EFI_PEI_PPI_DESCRIPTOR LOAD_FILE_DESCRIPTOR = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                               const_cast<EFI_GUID*>(&EFI_PEI_LOAD_FILE_PPI_GUID),
                                               const_cast<EFI_PEI_LOAD_FILE_PPI*>(&LOAD_FILE_PPI)};

constexpr UINT32 TE_HEADER_SIZE = sizeof(EFI_TE_IMAGE_HEADER);

// The image's bytes as the section holds them; no read passes its end.
struct PEI_IMAGE_SOURCE {
  const UINT8* Data;
  UINTN Size;
};

EFI_STATUS ReadBounded(void* Handle, UINTN FileOffset, UINTN* Size, void* Buffer, bool ByteLoop) {
  const auto* Source = static_cast<const PEI_IMAGE_SOURCE*>(Handle);
  if (FileOffset >= Source->Size) {
    *Size = 0;
    return EFI_SUCCESS;
  }
  if (*Size > Source->Size - FileOffset) *Size = Source->Size - FileOffset;
  const UINT8* From = Source->Data + FileOffset;
  auto* To = static_cast<UINT8*>(Buffer);
  if (From == To) return EFI_SUCCESS;
  if (ByteLoop) {
    for (UINTN Index = 0; Index < *Size; Index++) To[Index] = From[Index];
  } else {
    __builtin_memmove(To, From, *Size);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiImageReadFromMemory(void* Handle, UINTN FileOffset, UINTN* Size, void* Buffer) {
  return ReadBounded(Handle, FileOffset, Size, Buffer, false);
}

// The copy used once EarlyCore shadows images: a plain byte loop that calls no other routine.
EFI_STATUS EFIAPI PeiImageReadFromMemoryShadow(void* Handle, UINTN FileOffset, UINTN* Size, void* Buffer) {
  return ReadBounded(Handle, FileOffset, Size, Buffer, true);
}

PECOFF_READ_IMAGE PeiImageSelectReadFunction(PEI_FOUNDATION_PRIVATE* Private) {
  if (!Private->MemoryInstalled || !PeiShadowThisBoot(Private)) return PeiImageReadFromMemory;
  // The reader's page in permanent memory; the routine itself is called.
  if (Private->ShadowReadCopy == nullptr) Private->ShadowReadCopy = PeiAllocPages(1);
  return PeiImageReadFromMemoryShadow;
}

struct PEI_IMAGE_LAYOUT {
  bool IsTe;
  UINT32 StrippedAdjust;  // TE: StrippedSize - 40
  UINT32 HeadersSize;
  UINT16 SectionCount;
  UINTN SectionTable;  // file offset of the first section header
};

bool ReadLayout(ByteReader Image, PEI_IMAGE_LAYOUT* Layout) {
  const UINT16 Magic = Image.Take<UINT16>();
  if (Magic == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    Image.Seek(0);
    const auto Te = Image.Take<EFI_TE_IMAGE_HEADER>();
    if (Image.Overran() || Te.StrippedSize <= TE_HEADER_SIZE) return false;
    *Layout = {true, UINT32(Te.StrippedSize - TE_HEADER_SIZE), TE_HEADER_SIZE + Te.NumberOfSections * 40u,
               Te.NumberOfSections, TE_HEADER_SIZE};
    return true;
  }
  UINT32 PeOffset = 0;
  if (Magic == EFI_IMAGE_DOS_SIGNATURE) {
    Image.Seek(offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew));
    PeOffset = Image.Take<UINT32>();
  }
  Image.Seek(PeOffset);
  const UINT32 Signature = Image.Take<UINT32>();
  const auto File = Image.Take<EFI_IMAGE_FILE_HEADER>();
  const UINTN OptionalStart = Image.Offset();
  Image.Skip(60);  // to SizeOfHeaders, the same place in PE32 and PE32+
  const UINT32 HeadersSize = Image.Take<UINT32>();
  if (Image.Overran() || Signature != EFI_IMAGE_NT_SIGNATURE) return false;
  *Layout = {false, 0, HeadersSize, File.NumberOfSections, OptionalStart + File.SizeOfOptionalHeader};
  return true;
}

// In place, the image runs from the section's own bytes: every section must lie at its address in the file, hold
// all of its bytes there, and end inside the section that holds the image.
bool LayoutsAgree(const PEI_IMAGE_SOURCE& Source, const PECOFF_IMAGE_CONTEXT& Context) {
  ByteReader Image(Source.Data, Source.Size);
  PEI_IMAGE_LAYOUT Layout;
  if (!ReadLayout(Image, &Layout)) return false;
  // The loader counts a TE image's size from its TE header, as it lies in the section.
  const UINT64 Adjust = Layout.StrippedAdjust;
  if (Context.ImageSize > Source.Size) return false;
  Image.Seek(Layout.SectionTable);
  for (UINT16 Index = 0; Index < Layout.SectionCount; Index++) {
    const auto Section = Image.Take<EFI_IMAGE_SECTION_HEADER>();
    if (Image.Overran()) return false;
    if (Section.VirtualAddress < Adjust || Section.PointerToRawData < Adjust) return false;
    const UINT64 Address = Section.VirtualAddress - Adjust;
    const UINT64 Raw = Section.PointerToRawData - Adjust;
    const UINT64 Size = Section.Misc.VirtualSize != 0 ? Section.Misc.VirtualSize : Section.SizeOfRawData;
    if (Size == 0) continue;
    if (Raw != Address || Section.SizeOfRawData < Size || Address + Size > Source.Size) return false;
  }
  return true;
}

UINT32 TeStrippedAdjust(const PEI_IMAGE_SOURCE& Source) {
  ByteReader Image(Source.Data, Source.Size);
  PEI_IMAGE_LAYOUT Layout;
  return ReadLayout(Image, &Layout) ? Layout.StrippedAdjust : 0;
}

EFI_STATUS ReadExactly(PECOFF_IMAGE_CONTEXT& Context, UINTN Offset, UINTN Size, void* Buffer) {
  UINTN Got = Size;
  TRY(Context.ReadImage(Context.ReadHandle, Offset, &Got, Buffer));
  return Got == Size ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

// The build stores a PEIM's address in the relocation and line-number fields of its first section without code:
// an absolute address, or an offset from the fixed-address top when the setting is one.
EFI_STATUS PeiFixedAddressGetLoadAddress(PECOFF_IMAGE_CONTEXT& Context, PEI_FOUNDATION_PRIVATE* Private,
                                         UINT64* Address) {
  UINTN Table;
  UINT16 Sections;
  if (Context.IsTe) {
    EFI_TE_IMAGE_HEADER Te;
    TRY(ReadExactly(Context, 0, sizeof(Te), &Te));
    Table = TE_HEADER_SIZE;
    Sections = Te.NumberOfSections;
  } else {
    EFI_IMAGE_FILE_HEADER File;
    TRY(ReadExactly(Context, Context.PeHeaderOffset + sizeof(UINT32), sizeof(File), &File));
    Table = Context.PeHeaderOffset + sizeof(UINT32) + sizeof(File) + File.SizeOfOptionalHeader;
    Sections = File.NumberOfSections;
  }
  for (UINT16 Index = 0; Index < Sections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    TRY(ReadExactly(Context, Table + Index * sizeof(Section), sizeof(Section), &Section));
    if ((Section.Characteristics & EFI_IMAGE_SCN_CNT_CODE) != 0) continue;
    const UINT64 Value = UINT64(Section.PointerToRelocations) | UINT64(Section.PointerToLinenumbers) << 32;
    if (Value == 0) return EFI_NOT_FOUND;
    const UINT64 Wanted = static_cast<INT64>(PeiSettings.FixedAddressLoading) > 0 ? Value : Private->FixedTop + Value;
    TRY(PeiFixedAddressCheckRange(Private, Wanted, Context.ImageSize));
    *Address = Wanted;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PeiLoadAndRelocateImage(PEI_FOUNDATION_PRIVATE* Private, EFI_PEI_FILE_HANDLE FileHandle,
                                   const void* ImageData, UINTN ImageDataSize, EFI_PHYSICAL_ADDRESS* ImageAddress,
                                   UINT64* ImageSize, EFI_PHYSICAL_ADDRESS* EntryPoint) {
  PEI_IMAGE_SOURCE Source = {static_cast<const UINT8*>(ImageData), ImageDataSize};
  PECOFF_IMAGE_CONTEXT Context = {};
  Context.ReadHandle = &Source;
  Context.ReadImage = PeiImageSelectReadFunction(Private);
  TRY(PeCoffGetImageInfo(&Context));

  const UINT64 Here = reinterpret_cast<UINT64>(ImageData);
  const bool InPlace = Context.ImageAddress == Here;
  EFI_STATUS Result = EFI_SUCCESS;
  bool Moved = false;
  UINT64 Address = Here;

  const UINT8* State = &Private->Volumes[Private->CurrentVolume].PeimState[Private->CurrentPeim];
  const bool RegisteredNow = FileHandle == Private->CurrentFile && *State == PEIM_STATE_REGISTER_FOR_SHADOW;
  const bool Shadow =
      PeiOnS3Resume(Private) ? PeiSettings.ShadowOnS3 != 0 : PeiSettings.ShadowOnNormalBoot != 0 || RegisteredNow;
  if (!Context.RelocationsStripped && Private->MemoryInstalled && Shadow) {
    const UINT32 Adjust = Context.IsTe ? TeStrippedAdjust(Source) : 0;
    UINT64 Size = Context.ImageSize + Adjust;
    if (Context.SectionAlignment > EFI_PAGE_SIZE) Size += Context.SectionAlignment;
    UINT64 Fixed;
    if (PeiFixedAddressOn(Private) && !EFI_ERROR(PeiFixedAddressGetLoadAddress(Context, Private, &Fixed))) {
      Address = Fixed;
      Moved = true;
    } else if (void* Pages = PeiAllocPages(EFI_SIZE_TO_PAGES(static_cast<UINT32>(Size))); Pages != nullptr) {
      Address = reinterpret_cast<UINT64>(Pages);
      if (Context.SectionAlignment > EFI_PAGE_SIZE) {
        Address = (Address + Context.SectionAlignment - 1) & ~UINT64(Context.SectionAlignment - 1);
      }
      Address += Adjust;
      Moved = true;
    } else if (InPlace) {
      Result = EFI_WARN_BUFFER_TOO_SMALL;
    } else {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  if (!Moved && !LayoutsAgree(Source, Context)) return EFI_LOAD_ERROR;

  Context.ImageAddress = Address;
  TRY(PeCoffLoadImage(&Context));
  TRY(PeCoffRelocateImage(&Context));
  if (Moved) PeCoffFlushICache(Context.ImageAddress, Context.ImageSize);
  *ImageAddress = Context.ImageAddress;
  *ImageSize = Context.ImageSize;
  *EntryPoint = Context.EntryPoint;
  return Result;
}
}  // namespace

BOOLEAN PeiImageRelocsStripped(const void* Image) {
  UINT16 Magic;
  __builtin_memcpy(&Magic, Image, sizeof(Magic));
  if (Magic == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    const auto* Te = static_cast<const EFI_TE_IMAGE_HEADER*>(Image);
    const EFI_IMAGE_DATA_DIRECTORY& Relocations = Te->DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
    return Relocations.VirtualAddress == 0 && Relocations.Size == 0;
  }
  UINT32 PeOffset = 0;
  if (Magic == EFI_IMAGE_DOS_SIGNATURE) PeOffset = static_cast<const EFI_IMAGE_DOS_HEADER*>(Image)->e_lfanew & 0xFFFF;
  const auto* Pe = static_cast<const UINT8*>(Image) + PeOffset;
  UINT32 Signature;
  __builtin_memcpy(&Signature, Pe, sizeof(Signature));
  if (Signature != EFI_IMAGE_NT_SIGNATURE) return FALSE;
  EFI_IMAGE_FILE_HEADER File;
  __builtin_memcpy(&File, Pe + sizeof(UINT32), sizeof(File));
  return (File.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0;
}

EFI_STATUS PeiFndLoadFileImage(const EFI_PEI_SERVICES** PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                               EFI_PHYSICAL_ADDRESS* ImageAddress, UINT64* ImageSize, EFI_PHYSICAL_ADDRESS* EntryPoint,
                               UINT32* AuthenticationState) {
  *EntryPoint = 0;
  *AuthenticationState = 0;
  const bool TeFirst = PeiSettings.TeBeforePe32 != 0;
  const UINT8 Order[2] = {TeFirst ? EFI_SECTION_TE : EFI_SECTION_PE32, TeFirst ? EFI_SECTION_PE32 : EFI_SECTION_TE};
  void* Data = nullptr;
  UINT8 Found = 0;
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (UINT8 Type : Order) {
    Status = (*PeiServices)->FindSectionData3(PeiServices, Type, 0, FileHandle, &Data, AuthenticationState);
    if (!EFI_ERROR(Status)) {
      Found = Type;
      break;
    }
  }
  if (EFI_ERROR(Status)) return Status;

  EFI_PHYSICAL_ADDRESS Address;
  UINT64 Size;
  Status = PeiLoadAndRelocateImage(PeiPrivateFromServices(PeiServices), FileHandle, Data,
                                   PeiSectionDataSize(Data, Found), &Address, &Size, EntryPoint);
  if (EFI_ERROR(Status)) return Status;
  const UINT16 Machine = PeCoffGetMachine(reinterpret_cast<const void*>(Address));
  if (Machine != EFI_IMAGE_MACHINE_X64 && Machine != EFI_IMAGE_MACHINE_EBC && Machine != EFI_IMAGE_MACHINE_IA32) {
    return EFI_UNSUPPORTED;
  }
  if (ImageAddress != nullptr) *ImageAddress = Address;
  if (ImageSize != nullptr) *ImageSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS PeiFndLoadPeim(const EFI_PEI_SERVICES** PeiServices, EFI_PEI_FILE_HANDLE FileHandle, UINT8 PeimState,
                          EFI_PHYSICAL_ADDRESS* EntryPoint, UINT32* AuthenticationState) {
  for (UINTN Instance = 0;; Instance++) {
    EFI_PEI_LOAD_FILE_PPI* LoadFile;
    TRY((*PeiServices)
            ->LocatePpi(PeiServices, &EFI_PEI_LOAD_FILE_PPI_GUID, Instance, nullptr,
                        reinterpret_cast<void**>(&LoadFile)));
    EFI_PHYSICAL_ADDRESS Address = 0;
    UINT64 Size = 0;
    if (EFI_ERROR(LoadFile->LoadFile(LoadFile, FileHandle, &Address, &Size, EntryPoint, AuthenticationState))) {
      continue;
    }
    const auto* Image = reinterpret_cast<const void*>(Address);
    if (PeimState == PEIM_STATE_REGISTER_FOR_SHADOW && PeiImageRelocsStripped(Image)) return EFI_UNSUPPORTED;
    // A PEIM runs as x64 code: byte code and other machines are refused.
    if (PeCoffGetMachine(Image) != EFI_IMAGE_MACHINE_X64) return EFI_UNSUPPORTED;
    return EFI_SUCCESS;
  }
}

void PeiInstallLoadFilePpi(PEI_FOUNDATION_PRIVATE* Private, PEI_FOUNDATION_PRIVATE* OldCoreData) {
  if (OldCoreData == nullptr) {
    Private->LoadFileDescriptor = &LOAD_FILE_DESCRIPTOR;
    PeiFndInstallPpi(PeiServicesOf(Private), &LOAD_FILE_DESCRIPTOR);
    return;
  }
  PeiFndReInstallPpi(PeiServicesOf(Private), Private->LoadFileDescriptor, &LOAD_FILE_DESCRIPTOR);
  Private->LoadFileDescriptor = &LOAD_FILE_DESCRIPTOR;
}
