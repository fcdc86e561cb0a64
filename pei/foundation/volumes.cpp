// The volume registry: EarlyCore's two firmware-volume PPIs (FFS2 and FFS3), volumes announced through the
// FV-info PPIs, volumes whose format waits for a PPI, volumes nested in files, and the volume, file and section
// services of the services table.
#include "pei/foundation/private.h"

namespace {
struct PEI_FV_PPI_INSTANCE {
  UINT32 Signature;
  BOOLEAN IsFfs3;
  EFI_PEI_FIRMWARE_VOLUME_PPI Ppi;
};
constexpr UINT32 PEI_FV_PPI_INSTANCE_SIGNATURE = SIGNATURE_32('P', 'F', 'W', 'V');

const PEI_FV_PPI_INSTANCE& InstanceOf(const EFI_PEI_FIRMWARE_VOLUME_PPI* This) {
  return *BASE_CR(const_cast<EFI_PEI_FIRMWARE_VOLUME_PPI*>(This), PEI_FV_PPI_INSTANCE, Ppi);
}

PEI_FOUNDATION_PRIVATE* CurrentPrivate() { return PeiPrivateFromServices(PeiSvcTableGet()); }

bool HasFullMembers(const EFI_PEI_FIRMWARE_VOLUME_PPI* Ppi) {
  return Ppi->Signature == EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE &&
         Ppi->Revision == EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION;
}

const EFI_FFS_FILE_HEADER* FileOf(EFI_PEI_FILE_HANDLE Handle) {
  return static_cast<const EFI_FFS_FILE_HEADER*>(Handle);
}

// A file handle must lie wholly inside its volume before its header is trusted.
bool FileFits(const PEI_FV_RECORD* Record, const EFI_FFS_FILE_HEADER* File) {
  const UINT64 Start = reinterpret_cast<UINT64>(Record->Header);
  const UINT64 At = reinterpret_cast<UINT64>(File) - Start;
  const UINT64 Length = Record->Header->FvLength;
  if (At >= Length || Length - At < sizeof(EFI_FFS_FILE_HEADER)) return false;
  const UINT64 HeaderSize = PeiFfsFileHeaderSize(File);
  const UINT64 Size = PeiFfsFileSize(File);
  return HeaderSize <= Length - At && Size >= HeaderSize && Size <= Length - At;
}

EFI_STATUS EFIAPI PeiFvPpiProcessVolume(const EFI_PEI_FIRMWARE_VOLUME_PPI*, void* Buffer, UINTN BufferSize,
                                        EFI_PEI_FV_HANDLE* FvHandle) {
  if (Buffer == nullptr || FvHandle == nullptr) return EFI_VOLUME_CORRUPTED;
  // A volume whose header does not fit what it claims is refused before anything walks it.
  const auto* Volume = static_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(Buffer);
  if (BufferSize < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || Volume->Signature != EFI_FVH_SIGNATURE ||
      Volume->FvLength > BufferSize || Volume->HeaderLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
      Volume->HeaderLength > Volume->FvLength) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (Volume->ExtHeaderOffset != 0) {
    if (UINT64(Volume->ExtHeaderOffset) + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) > Volume->FvLength) {
      return EFI_VOLUME_CORRUPTED;
    }
    const auto* Ext = reinterpret_cast<const EFI_FIRMWARE_VOLUME_EXT_HEADER*>(static_cast<const UINT8*>(Buffer) +
                                                                              Volume->ExtHeaderOffset);
    if (Ext->ExtHeaderSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) ||
        Ext->ExtHeaderSize > Volume->FvLength - Volume->ExtHeaderOffset) {
      return EFI_VOLUME_CORRUPTED;
    }
  }
  *FvHandle = Buffer;
  if (EFI_ERROR(PeiVerifyFv(Volume))) return EFI_VOLUME_CORRUPTED;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFvPpiFindFileByType(const EFI_PEI_FIRMWARE_VOLUME_PPI*, EFI_FV_FILETYPE SearchType,
                                         EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE* FileHandle) {
  if (FvHandle == nullptr || FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return PeiFfsFindFile(static_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(FvHandle), nullptr, SearchType, FileHandle,
                        nullptr);
}

EFI_STATUS EFIAPI PeiFvPpiFindFileByName(const EFI_PEI_FIRMWARE_VOLUME_PPI*, const EFI_GUID* FileName,
                                         EFI_PEI_FV_HANDLE* FvHandle, EFI_PEI_FILE_HANDLE* FileHandle) {
  if (FileName == nullptr || FvHandle == nullptr || FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  if (*FvHandle != nullptr) {
    const EFI_STATUS Status =
        PeiFfsFindFile(static_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(*FvHandle), FileName, 0, FileHandle, nullptr);
    if (Status == EFI_NOT_FOUND) *FileHandle = nullptr;
    return Status;
  }
  PEI_FOUNDATION_PRIVATE* Private = CurrentPrivate();
  for (UINTN Index = 0; Index < Private->VolumeCount; Index++) {
    const PEI_FV_RECORD& Record = Private->Volumes[Index];
    if (Record.Ppi == nullptr) continue;
    if (!EFI_ERROR(PeiFfsFindFile(Record.Header, FileName, 0, FileHandle, nullptr))) {
      *FvHandle = Record.Handle;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PeiFvPpiGetFileInfo(const EFI_PEI_FIRMWARE_VOLUME_PPI* This, EFI_PEI_FILE_HANDLE FileHandle,
                                      EFI_FV_FILE_INFO* FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) return EFI_INVALID_PARAMETER;
  const PEI_FV_RECORD* Record = PeiFvFindByAddress(CurrentPrivate(), FileHandle);
  const EFI_FFS_FILE_HEADER* File = FileOf(FileHandle);
  if (Record == nullptr || !FileFits(Record, File)) return EFI_INVALID_PARAMETER;
  UINT8 State = (Record->Header->Attributes & EFI_FVB2_ERASE_POLARITY) != 0 ? UINT8(~File->State) : File->State;
  UINT8 Highest = 0x80;
  while (Highest != 0 && (State & Highest) == 0) Highest >>= 1;
  if (Highest != EFI_FILE_DATA_VALID && Highest != EFI_FILE_MARKED_FOR_UPDATE) return EFI_INVALID_PARAMETER;
  if ((File->Attributes & FFS_ATTRIB_LARGE_FILE) != 0 && !InstanceOf(This).IsFfs3) return EFI_INVALID_PARAMETER;

  static constexpr UINT8 ALIGNMENT_EXPONENTS[] = {0, 4, 7, 9, 10, 12, 15, 16};
  FileInfo->FileName = File->Name;
  FileInfo->FileType = File->Type;
  FileInfo->FileAttributes = ALIGNMENT_EXPONENTS[(File->Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3];
  if ((File->Attributes & FFS_ATTRIB_FIXED) != 0) FileInfo->FileAttributes |= 0x100;
  if ((Record->Header->Attributes & EFI_FVB2_MEMORY_MAPPED) != 0) FileInfo->FileAttributes |= 0x200;
  const UINTN HeaderSize = PeiFfsFileHeaderSize(File);
  FileInfo->Buffer = const_cast<UINT8*>(reinterpret_cast<const UINT8*>(File) + HeaderSize);
  FileInfo->BufferSize = static_cast<UINT32>(PeiFfsFileSize(File) - HeaderSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFvPpiGetFileInfo2(const EFI_PEI_FIRMWARE_VOLUME_PPI* This, EFI_PEI_FILE_HANDLE FileHandle,
                                       EFI_FV_FILE_INFO2* FileInfo) {
  if (FileInfo == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FV_FILE_INFO Info;
  TRY(PeiFvPpiGetFileInfo(This, FileHandle, &Info));
  FileInfo->FileName = Info.FileName;
  FileInfo->FileType = Info.FileType;
  FileInfo->FileAttributes = Info.FileAttributes;
  FileInfo->Buffer = Info.Buffer;
  FileInfo->BufferSize = Info.BufferSize;
  FileInfo->AuthenticationStatus = PeiFvFindByAddress(CurrentPrivate(), FileHandle)->AuthenticationStatus;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFvPpiGetVolumeInfo(const EFI_PEI_FIRMWARE_VOLUME_PPI*, EFI_PEI_FV_HANDLE FvHandle,
                                        EFI_FV_INFO* VolumeInfo) {
  if (FvHandle == nullptr || VolumeInfo == nullptr) return EFI_INVALID_PARAMETER;
  const auto* Volume = static_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(FvHandle);
  if (Volume->Signature != EFI_FVH_SIGNATURE) return EFI_INVALID_PARAMETER;
  *VolumeInfo = {};
  VolumeInfo->FvAttributes = Volume->Attributes;
  VolumeInfo->FvFormat = Volume->FileSystemGuid;
  if (Volume->ExtHeaderOffset != 0 && UINT64(Volume->ExtHeaderOffset) + sizeof(EFI_GUID) <= Volume->FvLength) {
    __builtin_memcpy(&VolumeInfo->FvName, reinterpret_cast<const UINT8*>(Volume) + Volume->ExtHeaderOffset,
                     sizeof(EFI_GUID));
  }
  VolumeInfo->FvStart = FvHandle;
  VolumeInfo->FvSize = Volume->FvLength;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFvPpiFindSectionByType2(const EFI_PEI_FIRMWARE_VOLUME_PPI* This, EFI_SECTION_TYPE SearchType,
                                             UINTN SearchInstance, EFI_PEI_FILE_HANDLE FileHandle, void** SectionData,
                                             UINT32* AuthenticationStatus) {
  if (SectionData == nullptr || FileHandle == nullptr) return EFI_NOT_FOUND;
  const PEI_FV_RECORD* Record = PeiFvFindByAddress(CurrentPrivate(), FileHandle);
  const EFI_FFS_FILE_HEADER* File = FileOf(FileHandle);
  if (Record == nullptr || !FileFits(Record, File)) return EFI_NOT_FOUND;
  const bool IsFfs3 = InstanceOf(This).IsFfs3;
  if ((File->Attributes & FFS_ATTRIB_LARGE_FILE) != 0 && !IsFfs3) return EFI_NOT_FOUND;
  const UINTN HeaderSize = PeiFfsFileHeaderSize(File);
  UINTN Instance = SearchInstance + 1;
  UINT32 Authentication = 0;
  TRY(PeiFfsProcessSection(PeiSvcTableGet(), SearchType, &Instance, reinterpret_cast<const UINT8*>(File) + HeaderSize,
                           PeiFfsFileSize(File) - HeaderSize, SectionData, &Authentication, IsFfs3));
  if (AuthenticationStatus != nullptr) *AuthenticationStatus = Authentication | Record->AuthenticationStatus;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFvPpiFindSectionByType(const EFI_PEI_FIRMWARE_VOLUME_PPI* This, EFI_SECTION_TYPE SearchType,
                                            EFI_PEI_FILE_HANDLE FileHandle, void** SectionData) {
  UINT32 Authentication;
  return PeiFvPpiFindSectionByType2(This, SearchType, 0, FileHandle, SectionData, &Authentication);
}

constexpr EFI_PEI_FIRMWARE_VOLUME_PPI PPI_MEMBERS = {
    .ProcessVolume = PeiFvPpiProcessVolume,
    .FindFileByType = PeiFvPpiFindFileByType,
    .FindFileByName = PeiFvPpiFindFileByName,
    .GetFileInfo = PeiFvPpiGetFileInfo,
    .GetVolumeInfo = PeiFvPpiGetVolumeInfo,
    .FindSectionByType = PeiFvPpiFindSectionByType,
    .FindSectionByType2 = PeiFvPpiFindSectionByType2,
    .GetFileInfo2 = PeiFvPpiGetFileInfo2,
    .Signature = EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE,
    .Revision = EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION,
};
const PEI_FV_PPI_INSTANCE FFS2_INSTANCE = {PEI_FV_PPI_INSTANCE_SIGNATURE, FALSE, PPI_MEMBERS};
const PEI_FV_PPI_INSTANCE FFS3_INSTANCE = {PEI_FV_PPI_INSTANCE_SIGNATURE, TRUE, PPI_MEMBERS};

const EFI_PEI_PPI_DESCRIPTOR FFS2_DESCRIPTOR = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                const_cast<EFI_GUID*>(&EFI_FIRMWARE_FILE_SYSTEM2_GUID),
                                                const_cast<EFI_PEI_FIRMWARE_VOLUME_PPI*>(&FFS2_INSTANCE.Ppi)};
const EFI_PEI_PPI_DESCRIPTOR FFS3_DESCRIPTOR = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                const_cast<EFI_GUID*>(&EFI_FIRMWARE_FILE_SYSTEM3_GUID),
                                                const_cast<EFI_PEI_FIRMWARE_VOLUME_PPI*>(&FFS3_INSTANCE.Ppi)};

EFI_STATUS EFIAPI PeiFvInfoNotify(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* Notify, void* Ppi);

const EFI_PEI_NOTIFY_DESCRIPTOR FV_INFO_NOTIFY_LIST[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, const_cast<EFI_GUID*>(&EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID),
     PeiFvInfoNotify},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     const_cast<EFI_GUID*>(&EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID), PeiFvInfoNotify},
};

EFI_PEI_FIRMWARE_VOLUME_PPI* LocateFvPpi(PEI_FOUNDATION_PRIVATE* Private, const EFI_GUID* Format) {
  EFI_PEI_FIRMWARE_VOLUME_PPI* Ppi = nullptr;
  if (EFI_ERROR(PeiFndLocatePpi(PeiServicesOf(Private), Format, 0, nullptr, reinterpret_cast<void**>(&Ppi)))) {
    return nullptr;
  }
  return Ppi;
}

// Registers an announced volume and processes the volume images in it whose dependencies already hold.
EFI_STATUS RegisterVolume(PEI_FOUNDATION_PRIVATE* Private, EFI_PEI_FIRMWARE_VOLUME_PPI* FvPpi, void* FvInfo,
                          UINT32 FvInfoSize, UINT32 AuthenticationStatus, bool IsInfo2) {
  EFI_PEI_FV_HANDLE Handle;
  TRY(FvPpi->ProcessVolume(FvPpi, FvInfo, FvInfoSize, &Handle));
  if (PEI_FV_RECORD* Known = PeiFvFindByHandle(Private, Handle); Known != nullptr) {
    if (IsInfo2 && Known->AuthenticationStatus != AuthenticationStatus) {
      Known->AuthenticationStatus = AuthenticationStatus;
    }
    return EFI_SUCCESS;
  }
  if (Private->VolumeCount >= PeiSettings.MaxVolumes) return EFI_OUT_OF_RESOURCES;
  PEI_FV_RECORD* Record = &Private->Volumes[Private->VolumeCount++];
  Record->Header = static_cast<EFI_FIRMWARE_VOLUME_HEADER*>(FvInfo);
  Record->Ppi = FvPpi;
  Record->Handle = Handle;
  Record->AuthenticationStatus = AuthenticationStatus;

  EFI_PEI_FILE_HANDLE File = nullptr;
  while (!EFI_ERROR(FvPpi->FindFileByType(FvPpi, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, Handle, &File))) {
    void* Depex;
    if (EFI_ERROR(FvPpi->FindSectionByType(FvPpi, EFI_SECTION_PEI_DEPEX, File, &Depex)) ||
        PeiDepexEvaluate(PeiServicesOf(Private), Depex, PeiSectionDataSize(Depex, EFI_SECTION_PEI_DEPEX))) {
      PeiFvProcessFvFile(Private, Record, File);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFvUnknownFormatNotify(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* Notify,
                                           void* Ppi);

EFI_STATUS PeiFvUnknownFormatAdd(PEI_FOUNDATION_PRIVATE* Private, const EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI& Info) {
  if (Private->UnknownVolumeCount + 1 >= PeiSettings.MaxVolumes) return EFI_OUT_OF_RESOURCES;
  PEI_UNKNOWN_FV_RECORD& Entry = Private->UnknownVolumes[Private->UnknownVolumeCount++];
  Entry.Format = Info.FvFormat;
  Entry.FvInfo = Info.FvInfo;
  Entry.FvInfoSize = Info.FvInfoSize;
  Entry.AuthenticationStatus = Info.AuthenticationStatus;
  Entry.Used = FALSE;
  Entry.Notify = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Entry.Format,
                  PeiFvUnknownFormatNotify};
  return PeiFndNotifyPpi(PeiServicesOf(Private), &Entry.Notify);
}

// Takes the first waiting volume of Format; the entry stays in place, marked used.
bool PeiFvUnknownFormatTake(PEI_FOUNDATION_PRIVATE* Private, const EFI_GUID* Format, void** FvInfo, UINT32* FvInfoSize,
                            UINT32* AuthenticationStatus) {
  for (UINTN Index = 0; Index < Private->UnknownVolumeCount; Index++) {
    PEI_UNKNOWN_FV_RECORD& Entry = Private->UnknownVolumes[Index];
    if (Entry.Used || !PeiGuidEqual(&Entry.Format, Format)) continue;
    Entry.Used = TRUE;
    *FvInfo = Entry.FvInfo;
    *FvInfoSize = Entry.FvInfoSize;
    *AuthenticationStatus = Entry.AuthenticationStatus;
    return true;
  }
  return false;
}

EFI_STATUS EFIAPI PeiFvUnknownFormatNotify(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* Notify,
                                           void* Ppi) {
  PEI_FOUNDATION_PRIVATE* Private = PeiPrivateFromServices(const_cast<const EFI_PEI_SERVICES**>(PeiServices));
  void* FvInfo;
  UINT32 FvInfoSize, AuthenticationStatus;
  while (PeiFvUnknownFormatTake(Private, Notify->Guid, &FvInfo, &FvInfoSize, &AuthenticationStatus)) {
    RegisterVolume(Private, static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI*>(Ppi), FvInfo, FvInfoSize, AuthenticationStatus,
                   false);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFvInfoNotify(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* Notify, void* Ppi) {
  PEI_FOUNDATION_PRIVATE* Private = PeiPrivateFromServices(const_cast<const EFI_PEI_SERVICES**>(PeiServices));
  const bool IsInfo2 = PeiGuidEqual(Notify->Guid, &EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID);
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info = {};
  __builtin_memcpy(&Info, Ppi,
                   IsInfo2 ? sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) : sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI));
  if (!IsInfo2) Info.AuthenticationStatus = 0;
  EFI_PEI_FIRMWARE_VOLUME_PPI* FvPpi = LocateFvPpi(Private, &Info.FvFormat);
  if (FvPpi == nullptr) return PeiFvUnknownFormatAdd(Private, Info);
  return RegisterVolume(Private, FvPpi, Info.FvInfo, Info.FvInfoSize, Info.AuthenticationStatus, IsInfo2);
}

bool FileNamedInFv2Hob(const EFI_GUID* Name) {
  for (void* Hob = PeiHobFirstOfType(EFI_HOB_TYPE_FV2); Hob != nullptr;
       Hob = PeiHobNextOfType(EFI_HOB_TYPE_FV2,
                              static_cast<UINT8*>(Hob) + static_cast<EFI_HOB_GENERIC_HEADER*>(Hob)->HobLength)) {
    if (PeiGuidEqual(&static_cast<EFI_HOB_FIRMWARE_VOLUME2*>(Hob)->FileName, Name)) return true;
  }
  return false;
}
}  // namespace

const EFI_PEI_FIRMWARE_VOLUME_PPI* const PEI_FFS2_PPI = &FFS2_INSTANCE.Ppi;
const EFI_PEI_FIRMWARE_VOLUME_PPI* const PEI_FFS3_PPI = &FFS3_INSTANCE.Ppi;

EFI_STATUS PeiFvInitCore(PEI_FOUNDATION_PRIVATE* Private, const EFI_SEC_PEI_HAND_OFF* SecCoreData) {
  const EFI_PEI_SERVICES** PeiServices = PeiServicesOf(Private);
  TRY(PeiFndInstallPpi(PeiServices, &FFS2_DESCRIPTOR));
  TRY(PeiFndInstallPpi(PeiServices, &FFS3_DESCRIPTOR));
  auto* Boot = static_cast<EFI_FIRMWARE_VOLUME_HEADER*>(SecCoreData->BootFirmwareVolumeBase);
  EFI_PEI_FIRMWARE_VOLUME_PPI* FvPpi = LocateFvPpi(Private, &Boot->FileSystemGuid);
  if (FvPpi == nullptr) return EFI_VOLUME_CORRUPTED;
  EFI_PEI_FV_HANDLE Handle;
  TRY(FvPpi->ProcessVolume(FvPpi, Boot, SecCoreData->BootFirmwareVolumeSize, &Handle));
  PEI_FV_RECORD& Record = Private->Volumes[0];
  Record.Header = Boot;
  Record.Ppi = FvPpi;
  Record.Handle = Handle;
  Record.AuthenticationStatus = 0;
  Private->VolumeCount = 1;
  return PeiFndNotifyPpi(PeiServices, FV_INFO_NOTIFY_LIST);
}

void PeiFvPpiReinstall(PEI_FOUNDATION_PRIVATE* Private) {
  const EFI_PEI_SERVICES** PeiServices = PeiServicesOf(Private);
  const EFI_PEI_PPI_DESCRIPTOR* const RUNNING[] = {&FFS2_DESCRIPTOR, &FFS3_DESCRIPTOR};
  for (const EFI_PEI_PPI_DESCRIPTOR* Running : RUNNING) {
    EFI_PEI_PPI_DESCRIPTOR* Old;
    void* OldPpi;
    if (EFI_ERROR(PeiFndLocatePpi(PeiServices, Running->Guid, 0, &Old, &OldPpi))) continue;
    PeiFndReInstallPpi(PeiServices, Old, Running);
    for (UINTN Index = 0; Index < PeiSettings.MaxVolumes; Index++) {
      if (Private->Volumes[Index].Ppi == OldPpi) {
        Private->Volumes[Index].Ppi = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI*>(Running->Ppi);
      }
    }
  }
}

EFI_STATUS PeiFvProcessFvFile(PEI_FOUNDATION_PRIVATE* Private, PEI_FV_RECORD* Parent, EFI_PEI_FILE_HANDLE File) {
  EFI_PEI_FIRMWARE_VOLUME_PPI* ParentPpi = Parent->Ppi;
  EFI_FV_FILE_INFO FileInfo;
  TRY(ParentPpi->GetFileInfo(ParentPpi, File, &FileInfo));
  if (FileNamedInFv2Hob(&FileInfo.FileName)) return EFI_SUCCESS;

  void* Image;
  UINT32 AuthenticationStatus = 0;
  if (HasFullMembers(ParentPpi)) {
    TRY(ParentPpi->FindSectionByType2(ParentPpi, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, 0, File, &Image,
                                      &AuthenticationStatus));
  } else {
    TRY(ParentPpi->FindSectionByType(ParentPpi, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, File, &Image));
  }
  if (PeiVerifyPeim(Private, Parent->Handle, File, AuthenticationStatus) == EFI_SECURITY_VIOLATION) {
    return EFI_SECURITY_VIOLATION;
  }

  // The inner volume must lie inside its section before anything copies or walks it.
  auto* Inner = static_cast<EFI_FIRMWARE_VOLUME_HEADER*>(Image);
  const UINTN ImageRoom = PeiSectionDataSize(Image, EFI_SECTION_FIRMWARE_VOLUME_IMAGE);
  if (ImageRoom < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || Inner->FvLength > ImageRoom || Inner->FvLength > 0xFFFFFFFF) {
    return EFI_VOLUME_CORRUPTED;
  }
  if ((Inner->Attributes & EFI_FVB2_WEAK_ALIGNMENT) == 0) {
    UINT64 Alignment = UINT64(1) << ((Inner->Attributes & EFI_FVB2_ALIGNMENT) >> 16);
    if (Alignment < 8) Alignment = 8;
    if ((reinterpret_cast<UINT64>(Image) & (Alignment - 1)) != 0) {
      void* Copy = PeiAllocAlignedPages(EFI_SIZE_TO_PAGES(Inner->FvLength), Alignment);
      if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
      __builtin_memcpy(Copy, Image, Inner->FvLength);
      Image = Copy;
      Inner = static_cast<EFI_FIRMWARE_VOLUME_HEADER*>(Copy);
    }
  }

  EFI_FV_INFO ParentInfo;
  TRY(ParentPpi->GetVolumeInfo(ParentPpi, Parent->Handle, &ParentInfo));
  const UINT32 Size = static_cast<UINT32>(Inner->FvLength);
  TRY(PeiSvcInstallFvInfo2Ppi(&Inner->FileSystemGuid, Image, Size, &ParentInfo.FvName, &FileInfo.FileName,
                              AuthenticationStatus));
  TRY(PeiSvcInstallFvInfoPpi(&Inner->FileSystemGuid, Image, Size, &ParentInfo.FvName, &FileInfo.FileName));
  PeiHobBuildFv(reinterpret_cast<UINT64>(Image), Inner->FvLength);
  PeiHobBuildFv2(reinterpret_cast<UINT64>(Image), Inner->FvLength, &ParentInfo.FvName, &FileInfo.FileName);
  return EFI_SUCCESS;
}

PEI_FV_RECORD* PeiFvFindByHandle(PEI_FOUNDATION_PRIVATE* Private, EFI_PEI_FV_HANDLE Handle) {
  for (UINTN Index = 0; Index < Private->VolumeCount; Index++) {
    if (Private->Volumes[Index].Handle == Handle) return &Private->Volumes[Index];
  }
  return nullptr;
}

// The innermost registered volume that contains Address.
PEI_FV_RECORD* PeiFvFindByAddress(PEI_FOUNDATION_PRIVATE* Private, const void* Address) {
  PEI_FV_RECORD* Best = nullptr;
  const UINT64 At = reinterpret_cast<UINT64>(Address);
  for (UINTN Index = 0; Index < Private->VolumeCount; Index++) {
    PEI_FV_RECORD& Record = Private->Volumes[Index];
    const UINT64 Start = reinterpret_cast<UINT64>(Record.Header);
    if (At <= Start || At - Start >= Record.Header->FvLength) continue;
    if (Best == nullptr || Start > reinterpret_cast<UINT64>(Best->Header)) Best = &Record;
  }
  return Best;
}

PEI_FV_RECORD* PeiFvGetByIndex(PEI_FOUNDATION_PRIVATE* Private, UINTN Index) {
  if (PeiSettings.SearchUnregisteredVolumes != 0) {
    for (void* Hob = PeiHobFirstOfType(EFI_HOB_TYPE_FV); Hob != nullptr;
         Hob = PeiHobNextOfType(EFI_HOB_TYPE_FV,
                                static_cast<UINT8*>(Hob) + static_cast<EFI_HOB_GENERIC_HEADER*>(Hob)->HobLength)) {
      auto* Volume = static_cast<EFI_HOB_FIRMWARE_VOLUME*>(Hob);
      auto* Base = reinterpret_cast<void*>(Volume->BaseAddress);
      bool Known = PeiFvFindByHandle(Private, Base) != nullptr;
      for (UINTN Queued = 0; Queued < Private->UnknownVolumeCount; Queued++) {
        Known = Known || Private->UnknownVolumes[Queued].FvInfo == Base;
      }
      if (Known) continue;
      PeiSvcInstallFvInfoPpi(&static_cast<EFI_FIRMWARE_VOLUME_HEADER*>(Base)->FileSystemGuid, Base,
                             static_cast<UINT32>(Volume->Length), nullptr, nullptr);
    }
  }
  return Index < Private->VolumeCount ? &Private->Volumes[Index] : nullptr;
}

EFI_STATUS EFIAPI PeiFndFindNextVolume(const EFI_PEI_SERVICES** PeiServices, UINTN Instance,
                                       EFI_PEI_FV_HANDLE* VolumeHandle) {
  if (VolumeHandle == nullptr) return EFI_INVALID_PARAMETER;
  PEI_FV_RECORD* Record = PeiFvGetByIndex(PeiPrivateFromServices(PeiServices), Instance);
  if (Record == nullptr) {
    *VolumeHandle = nullptr;
    return EFI_NOT_FOUND;
  }
  *VolumeHandle = Record->Handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFndFindNextFile(const EFI_PEI_SERVICES** PeiServices, EFI_FV_FILETYPE SearchType,
                                     EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE* FileHandle) {
  PEI_FV_RECORD* Record = PeiFvFindByHandle(PeiPrivateFromServices(PeiServices), VolumeHandle);
  if (Record == nullptr || Record->Ppi == nullptr) {
    if (PeiSettings.SearchUnregisteredVolumes == 0 || VolumeHandle == nullptr || FileHandle == nullptr) {
      return EFI_NOT_FOUND;
    }
    return PeiFfsFindFile(static_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(VolumeHandle), nullptr, SearchType, FileHandle,
                          nullptr);
  }
  return Record->Ppi->FindFileByType(Record->Ppi, SearchType, VolumeHandle, FileHandle);
}

EFI_STATUS EFIAPI PeiFndFindSectionData(const EFI_PEI_SERVICES** PeiServices, EFI_SECTION_TYPE SectionType,
                                        EFI_PEI_FILE_HANDLE FileHandle, void** SectionData) {
  PEI_FV_RECORD* Record = PeiFvFindByAddress(PeiPrivateFromServices(PeiServices), FileHandle);
  if (Record == nullptr || Record->Ppi == nullptr) return EFI_NOT_FOUND;
  return Record->Ppi->FindSectionByType(Record->Ppi, SectionType, FileHandle, SectionData);
}

EFI_STATUS EFIAPI PeiFndFindSectionData3(const EFI_PEI_SERVICES** PeiServices, EFI_SECTION_TYPE SectionType,
                                         UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle, void** SectionData,
                                         UINT32* AuthenticationStatus) {
  PEI_FV_RECORD* Record = PeiFvFindByAddress(PeiPrivateFromServices(PeiServices), FileHandle);
  if (Record == nullptr || Record->Ppi == nullptr) return EFI_NOT_FOUND;
  if (!HasFullMembers(Record->Ppi)) return EFI_UNSUPPORTED;
  return Record->Ppi->FindSectionByType2(Record->Ppi, SectionType, SectionInstance, FileHandle, SectionData,
                                         AuthenticationStatus);
}

EFI_STATUS EFIAPI PeiFndFindFileByName(const EFI_GUID* FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                       EFI_PEI_FILE_HANDLE* FileHandle) {
  if (FileName == nullptr || VolumeHandle == nullptr || FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  PEI_FV_RECORD* Record = PeiFvFindByHandle(CurrentPrivate(), VolumeHandle);
  if (Record == nullptr || Record->Ppi == nullptr) return EFI_NOT_FOUND;
  return Record->Ppi->FindFileByName(Record->Ppi, FileName, &VolumeHandle, FileHandle);
}

EFI_STATUS EFIAPI PeiFndGetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO* FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) return EFI_INVALID_PARAMETER;
  PEI_FV_RECORD* Record = PeiFvFindByAddress(CurrentPrivate(), FileHandle);
  if (Record == nullptr || Record->Ppi == nullptr) return EFI_INVALID_PARAMETER;
  return Record->Ppi->GetFileInfo(Record->Ppi, FileHandle, FileInfo);
}

EFI_STATUS EFIAPI PeiFndGetFileInfo2(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2* FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) return EFI_INVALID_PARAMETER;
  PEI_FV_RECORD* Record = PeiFvFindByAddress(CurrentPrivate(), FileHandle);
  if (Record == nullptr || Record->Ppi == nullptr) return EFI_INVALID_PARAMETER;
  if (!HasFullMembers(Record->Ppi)) return EFI_UNSUPPORTED;
  return Record->Ppi->GetFileInfo2(Record->Ppi, FileHandle, FileInfo);
}

EFI_STATUS EFIAPI PeiFndGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO* VolumeInfo) {
  if (VolumeHandle == nullptr || VolumeInfo == nullptr) return EFI_INVALID_PARAMETER;
  PEI_FV_RECORD* Record = PeiFvFindByHandle(CurrentPrivate(), VolumeHandle);
  if (Record == nullptr || Record->Ppi == nullptr) return EFI_INVALID_PARAMETER;
  return Record->Ppi->GetVolumeInfo(Record->Ppi, VolumeHandle, VolumeInfo);
}
