// EarlyCore's entry from SEC and the three runs of its main routine: on SEC's stack in temporary RAM, once more
// on the new stack after the move to permanent memory, and then from its copy in permanent memory.
#include "pei/foundation/private.h"

namespace {
void EFIAPI ServiceCopyMem(void* Destination, void* Source, UINTN Length) {
  __builtin_memmove(Destination, Source, Length);
}
void EFIAPI ServiceSetMem(void* Buffer, UINTN Size, UINT8 Value) { __builtin_memset(Buffer, Value, Size); }
// This foundation serves the services of revision 1.40; the slot of a later service refuses.
EFI_STATUS EFIAPI ServiceFreePages(const EFI_PEI_SERVICES**, EFI_PHYSICAL_ADDRESS, UINTN) { return EFI_UNSUPPORTED; }

constexpr UINT32 SERVICES_REVISION_1_40 = (1 << 16) | 40;
constexpr UINT32 SERVICES_HEADER_SIZE = offsetof(EFI_PEI_SERVICES, FreePages);

EFI_PEI_PPI_DESCRIPTOR MEMORY_INSTALLED_DESCRIPTOR = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID*>(&EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID), nullptr};

void EFIAPI EmptyConstructor(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {}

// The tables of the first run live in the PEI pool. Without them nothing can be dispatched.
template <typename T>
T* StartTable(UINTN Count, bool Zeroed) {
  // T is the element type, a pointer for the tables of pointers.
  // NOLINTNEXTLINE(bugprone-sizeof-expression)
  void* Table = Zeroed ? PeiAllocZeroPool(Count * sizeof(T)) : PeiAllocPool(Count * sizeof(T));
  if (Table == nullptr) PeiFatal(PEI_CODE_START_RESOURCES);
  return static_cast<T*>(Table);
}

}  // namespace

void PeiAllocateStartTables(PEI_FOUNDATION_PRIVATE* Private) {
  const UINTN Volumes = PeiSettings.MaxVolumes;
  const UINTN Peims = PeiSettings.MaxPeimsPerVolume;
  Private->Ppis.Slots = StartTable<EFI_PEI_PPI_DESCRIPTOR*>(PeiSettings.PpiSlots, true);
  Private->Volumes = StartTable<PEI_FV_RECORD>(Volumes, true);
  UINT8* States = StartTable<UINT8>(Volumes * Peims, true);
  EFI_PEI_FILE_HANDLE* Handles = StartTable<EFI_PEI_FILE_HANDLE>(Volumes * Peims, true);
  for (UINTN Index = 0; Index < Volumes; Index++) {
    Private->Volumes[Index].PeimState = States + Index * Peims;
    Private->Volumes[Index].FileHandles = Handles + Index * Peims;
  }
  Private->UnknownVolumes = StartTable<PEI_UNKNOWN_FV_RECORD>(Volumes, true);
  Private->CurrentList = StartTable<EFI_PEI_FILE_HANDLE>(Peims, true);
  Private->ScratchNames = StartTable<EFI_GUID>(Peims, false);
  Private->ScratchHandles = StartTable<EFI_PEI_FILE_HANDLE>(Peims + 1, false);
}

namespace {
void CommonStart(PEI_FOUNDATION_PRIVATE* Private, const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                 PEI_FOUNDATION_PRIVATE* OldCoreData) {
  Private->Services = &Private->ServicesTable;
  Private->CpuIoSlot = &Private->ServicesTable.CpuIo;
  PeiNullConstructorList(nullptr, PeiServicesOf(Private));
  PeiSvcTableSet(PeiServicesOf(Private));
  PeiFoundationInitMemory(Private, SecCoreData, OldCoreData);
}

void CommonPart(PEI_FOUNDATION_PRIVATE* Private, const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                PEI_FOUNDATION_PRIVATE* OldCoreData) {
  PeiSecurityNotifyRegister(PeiServicesOf(Private), OldCoreData);
  PeiFndDispatchInit(Private, OldCoreData, SecCoreData);
  PeiInstallLoadFilePpi(Private, OldCoreData);
}

[[noreturn]] void HandOffToDxeIpl(PEI_FOUNDATION_PRIVATE* Private) {
  EFI_DXE_IPL_PPI* DxeIpl;
  if (!EFI_ERROR(PeiFndLocatePpi(PeiServicesOf(Private), &EFI_DXE_IPL_PPI_GUID, 0, nullptr,
                                 reinterpret_cast<void**>(&DxeIpl)))) {
    EFI_PEI_HOB_POINTERS HobList;
    HobList.HandoffInformationTable = Private->Phit;
    DxeIpl->Entry(DxeIpl, &Private->Services, HobList);
    CpuHaltLoop();
  }
  PeiFatal(PEI_CODE_DXE_IPL_NOT_FOUND);
}

// Case B: pointers into the old heap move by the heap offset.
void RebaseAfterMigration(PEI_FOUNDATION_PRIVATE* Old) {
  const UINT64 Offset = Old->HeapOffset;
  const BOOLEAN Positive = Old->HeapOffsetPositive;
  Old->Phit = PeiMovedPointer(Old->Phit, Offset, Positive);
  Old->UnknownVolumes = PeiMovedPointer(Old->UnknownVolumes, Offset, Positive);
  Old->CurrentList = PeiMovedPointer(Old->CurrentList, Offset, Positive);
  Old->Ppis.Slots = PeiMovedPointer(Old->Ppis.Slots, Offset, Positive);
  Old->Volumes = PeiMovedPointer(Old->Volumes, Offset, Positive);
  for (UINTN Index = 0; Index < PeiSettings.MaxVolumes; Index++) {
    Old->Volumes[Index].PeimState = PeiMovedPointer(Old->Volumes[Index].PeimState, Offset, Positive);
    Old->Volumes[Index].FileHandles = PeiMovedPointer(Old->Volumes[Index].FileHandles, Offset, Positive);
  }
  Old->ScratchHandles = PeiMovedPointer(Old->ScratchHandles, Offset, Positive);
  Old->ScratchNames = PeiMovedPointer(Old->ScratchNames, Offset, Positive);
  // Extracted sections may have lain in the old heap; they are opened again when asked for.
  Old->SectionCache.Count = 0;
  Old->SectionCache.NextIndex = 0;
}

[[noreturn]] void RunAfterMigration(const EFI_SEC_PEI_HAND_OFF* SecCoreData, const EFI_PEI_PPI_DESCRIPTOR* PpiList,
                                    PEI_FOUNDATION_PRIVATE* OldCoreData) {
  OldCoreData->Services = &OldCoreData->ServicesTable;
  OldCoreData->CpuIoSlot = &OldCoreData->ServicesTable.CpuIo;
  RebaseAfterMigration(OldCoreData);
  PeiNullConstructorList(nullptr, PeiServicesOf(OldCoreData));
  PeiSvcTableSet(PeiServicesOf(OldCoreData));

  EFI_HOB_HANDOFF_INFO_TABLE* Phit = OldCoreData->Phit;
  Phit->EfiEndOfHobList = PeiMoved(Phit->EfiEndOfHobList, OldCoreData->HeapOffset, OldCoreData->HeapOffsetPositive);
  Phit->EfiMemoryTop = OldCoreData->PermanentBase + OldCoreData->PermanentLength;
  Phit->EfiMemoryBottom = OldCoreData->PermanentBase;
  Phit->EfiFreeMemoryTop = OldCoreData->PermanentFreeTop;
  Phit->EfiFreeMemoryBottom = Phit->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);

  PeiPpiDbConvertAfterMigration(SecCoreData, OldCoreData);
  OldCoreData->MemoryInstalled = TRUE;
  OldCoreData->Reentered = TRUE;
  if (PeiFixedAddressOn(OldCoreData)) {
    const UINTN Words = (PeiSettings.FixedPeiCodePages >> 6) + 1;
    OldCoreData->FixedPageBitmap = static_cast<UINT64*>(PeiAllocZeroPool(Words * sizeof(UINT64)));
  }

  OldCoreData->ShadowedMain = PeiFoundationMain;
  if (PeiShadowThisBoot(OldCoreData)) {
    // When EarlyCore cannot be loaded again, it goes on in the running copy.
    if (PEI_FOUNDATION_MAIN Shadowed = PeiFoundationShadowSelf(OldCoreData); Shadowed != nullptr) {
      OldCoreData->ShadowedMain = Shadowed;
    }
  }
  OldCoreData->ShadowedMain(SecCoreData, PpiList, OldCoreData);
  CpuHaltLoop();
}

[[noreturn]] void RunInPermanentMemory(const EFI_SEC_PEI_HAND_OFF* SecCoreData, PEI_FOUNDATION_PRIVATE* OldCoreData) {
  const EFI_SEC_PEI_HAND_OFF HandOff = *SecCoreData;
  PEI_FOUNDATION_PRIVATE Private = *OldCoreData;
  Private.ServicesTable = PEI_SERVICES_TEMPLATE;
  Private.ServicesTable.CpuIo = OldCoreData->ServicesTable.CpuIo;
  Private.ServicesTable.PciCfg = OldCoreData->ServicesTable.PciCfg;
  CommonStart(&Private, &HandOff, OldCoreData);
  PeiPpiDbInit(&Private, OldCoreData);
  CommonPart(&Private, &HandOff, OldCoreData);

  EFI_TEMPORARY_RAM_DONE_PPI* Done;
  if (!EFI_ERROR(PeiFndLocatePpi(PeiServicesOf(&Private), &EFI_TEMPORARY_RAM_DONE_PPI_GUID, 0, nullptr,
                                 reinterpret_cast<void**>(&Done)))) {
    Done->TemporaryRamDone();
  }
  PeiFndInstallPpi(PeiServicesOf(&Private), &MEMORY_INSTALLED_DESCRIPTOR);
  PeiPpiDispatchNotifications(&Private);
  PeiFndDispatchLoop(&HandOff, &Private);
  HandOffToDxeIpl(&Private);
}

[[noreturn]] void RunFirst(const EFI_SEC_PEI_HAND_OFF* SecCoreData, const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  PEI_FOUNDATION_PRIVATE Private;
  __builtin_memset(&Private, 0, sizeof(Private));
  Private.Signature = PEI_FOUNDATION_SIGNATURE;
  Private.ServicesTable = PEI_SERVICES_TEMPLATE;
  CommonStart(&Private, SecCoreData, nullptr);
  PeiAllocateStartTables(&Private);
  PeiPpiDbInit(&Private, nullptr);
  CommonPart(&Private, SecCoreData, nullptr);
  if (StatusCodeProgressEnabled()) StatusCodeReport(EFI_PROGRESS_CODE, PEI_CODE_FOUNDATION_INIT);
  if (PpiList != nullptr) PeiFndInstallPpi(PeiServicesOf(&Private), PpiList);
  PeiFndDispatchLoop(SecCoreData, &Private);
  HandOffToDxeIpl(&Private);
}
}  // namespace

const EFI_PEI_SERVICES PEI_SERVICES_TEMPLATE = {
    .Hdr = {.Signature = PEI_SERVICES_SIGNATURE,
            .Revision = SERVICES_REVISION_1_40,
            .HeaderSize = SERVICES_HEADER_SIZE,
            .CRC32 = 0,
            .Reserved = 0},
    .InstallPpi = PeiFndInstallPpi,
    .ReInstallPpi = PeiFndReInstallPpi,
    .LocatePpi = PeiFndLocatePpi,
    .NotifyPpi = PeiFndNotifyPpi,
    .GetBootMode = PeiFndGetBootMode,
    .SetBootMode = PeiFndSetBootMode,
    .GetHobList = PeiFndGetHobList,
    .CreateHob = PeiFndCreateHob,
    .FfsFindNextVolume = PeiFndFindNextVolume,
    .FfsFindNextFile = PeiFndFindNextFile,
    .FfsFindSectionData = PeiFndFindSectionData,
    .InstallPeiMemory = PeiFndInstallPeiMemory,
    .AllocatePages = PeiFndAllocatePages,
    .AllocatePool = PeiFndAllocatePool,
    .CopyMem = ServiceCopyMem,
    .SetMem = ServiceSetMem,
    .ReportStatusCode = PeiFndReportStatusCode,
    .ResetSystem = PeiFndResetSystem,
    .CpuIo = &PEI_STUB_CPU_IO_PPI,
    .PciCfg = &PEI_STUB_PCI_CFG_PPI,
    .FfsFindFileByName = PeiFndFindFileByName,
    .FfsGetFileInfo = PeiFndGetFileInfo,
    .FfsGetVolumeInfo = PeiFndGetVolumeInfo,
    .RegisterForShadow = PeiFndRegisterForShadow,
    .FindSectionData3 = PeiFndFindSectionData3,
    .FfsGetFileInfo2 = PeiFndGetFileInfo2,
    .ResetSystem2 = PeiFndResetSystem2,
    .FreePages = ServiceFreePages,
};

EFI_STATUS EFIAPI PeiNullConstructorList(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  EmptyConstructor(FileHandle, PeiServices);
  return EFI_SUCCESS;
}

void PeiFatal(UINT32 ErrorCode) {
  if (StatusCodeErrorEnabled()) StatusCodeReport(EFI_ERROR_CODE | EFI_ERROR_MAJOR, ErrorCode);
  CpuHaltLoop();
}

namespace {
// The image's list of entries: EarlyCore has one.
void PeiFoundationEntryList(const EFI_SEC_PEI_HAND_OFF* SecCoreData, const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  PeiFoundationMain(SecCoreData, PpiList, nullptr);
}
}  // namespace

extern "C" void EFIAPI PeiFoundationEntry(const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                                          const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  PeiFoundationEntryList(SecCoreData, PpiList);
  CpuHaltLoop();
}

void EFIAPI PeiFoundationMain(const EFI_SEC_PEI_HAND_OFF* SecCoreData, const EFI_PEI_PPI_DESCRIPTOR* PpiList,
                              PEI_FOUNDATION_PRIVATE* OldCoreData) {
  if (OldCoreData == nullptr) RunFirst(SecCoreData, PpiList);
  if (OldCoreData->ShadowedMain == nullptr) RunAfterMigration(SecCoreData, PpiList, OldCoreData);
  RunInPermanentMemory(SecCoreData, OldCoreData);
}

void EFIAPI PeiFoundationReentry(void* SecCoreData, void* Private) {
  PeiFoundationMain(static_cast<const EFI_SEC_PEI_HAND_OFF*>(SecCoreData), nullptr,
                    static_cast<PEI_FOUNDATION_PRIVATE*>(Private));
}

PEI_FOUNDATION_MAIN PeiFoundationShadowSelf(PEI_FOUNDATION_PRIVATE* Private) {
  PEI_FV_RECORD& Boot = Private->Volumes[0];
  if (Boot.Ppi == nullptr) return nullptr;
  EFI_PEI_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(Boot.Ppi->FindFileByType(Boot.Ppi, EFI_FV_FILETYPE_PEI_CORE, Boot.Handle, &File))) return nullptr;
  EFI_PHYSICAL_ADDRESS EntryPoint;
  UINT32 Authentication;
  if (EFI_ERROR(PeiFndLoadPeim(PeiSvcTableGet(), File, PEIM_STATE_REGISTER_FOR_SHADOW, &EntryPoint, &Authentication))) {
    return nullptr;
  }
  const UINT64 Distance = reinterpret_cast<UINT64>(&PeiFoundationMain) - reinterpret_cast<UINT64>(&PeiFoundationEntry);
  return reinterpret_cast<PEI_FOUNDATION_MAIN>(EntryPoint + Distance);
}
