// The PEIM dispatcher: orders each volume's files by its a priori file, runs every PEIM whose dependencies hold,
// and repeats passes until one dispatches nothing. After each PEIM it checks whether permanent memory arrived.
#include "pei/foundation/private.h"

namespace {
UINTN MaxPeims() { return PeiSettings.MaxPeimsPerVolume; }

using PEIM_ENTRY = EFI_STATUS(EFIAPI*)(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);

void CallPeim(PEI_FOUNDATION_PRIVATE* Private, EFI_PHYSICAL_ADDRESS EntryPoint, EFI_PEI_FILE_HANDLE File) {
  reinterpret_cast<PEIM_ENTRY>(EntryPoint)(File, PeiServicesOf(Private));
}

bool ShadowAllowed(PEI_FOUNDATION_PRIVATE* Private) { return !PeiOnS3Resume(Private) || PeiSettings.ShadowOnS3 != 0; }

// PEIMs registered for shadow before memory existed are called once more, now from memory.
void ShadowPass(PEI_FOUNDATION_PRIVATE* Private) {
  const UINTN SavedVolume = Private->CurrentVolume;
  const UINTN SavedPeim = Private->CurrentPeim;
  const EFI_PEI_FILE_HANDLE SavedFile = Private->CurrentFile;
  for (UINTN Volume = 0; Volume <= SavedVolume && Volume < Private->VolumeCount; Volume++) {
    PEI_FV_RECORD& Record = Private->Volumes[Volume];
    for (UINTN Peim = 0; Peim < MaxPeims() && Record.FileHandles[Peim] != nullptr; Peim++) {
      if (Record.PeimState[Peim] != PEIM_STATE_REGISTER_FOR_SHADOW) continue;
      Private->CurrentFile = Record.FileHandles[Peim];
      Private->CurrentVolume = Volume;
      Private->CurrentPeim = Peim;
      EFI_PHYSICAL_ADDRESS EntryPoint;
      UINT32 Authentication;
      if (!EFI_ERROR(PeiFndLoadPeim(PeiServicesOf(Private), Private->CurrentFile, PEIM_STATE_REGISTER_FOR_SHADOW,
                                    &EntryPoint, &Authentication))) {
        Record.PeimState[Peim]++;
        CallPeim(Private, EntryPoint, Private->CurrentFile);
      }
      PeiPpiDispatchNotifications(Private);
    }
  }
  Private->CurrentVolume = SavedVolume;
  Private->CurrentPeim = SavedPeim;
  Private->CurrentFile = SavedFile;
}

void ReportPeimEntry(UINT32 Code, EFI_PEI_FILE_HANDLE File) {
  if (StatusCodeProgressEnabled()) PeiStatusCodeReportWithData(EFI_PROGRESS_CODE, Code, &File, sizeof(File));
}

// Runs one PEIM slot of the current volume.
void DispatchPeim(const EFI_SEC_PEI_HAND_OFF* SecCoreData, PEI_FOUNDATION_PRIVATE* Private, PEI_FV_RECORD& Record,
                  UINTN Peim) {
  EFI_PEI_FILE_HANDLE File = Private->CurrentFile;
  if (!PeiDepexSatisfied(Private, File, Peim)) {
    Private->PeimsWaiting = TRUE;
    return;
  }
  EFI_FV_FILE_INFO Info;
  if (EFI_ERROR(Record.Ppi->GetFileInfo(Record.Ppi, File, &Info))) return;

  EFI_PHYSICAL_ADDRESS EntryPoint = 0;
  if (Info.FileType == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
    if (!EFI_ERROR(PeiFvProcessFvFile(Private, &Record, File))) {
      Record.PeimState[Peim]++;
      Private->DispatchedThisPass = TRUE;
    } else {
      Private->PeimsWaiting = TRUE;
    }
  } else {
    UINT32 Authentication = 0;
    if (!EFI_ERROR(
            PeiFndLoadPeim(PeiServicesOf(Private), File, PEIM_STATE_NOT_DISPATCHED, &EntryPoint, &Authentication))) {
      ReportPeimEntry(PEI_CODE_PEIM_ENTRY_BEGIN, File);
      if (PeiVerifyPeim(Private, Record.Handle, File, Authentication) != EFI_SECURITY_VIOLATION) {
        Record.PeimState[Peim]++;
        CallPeim(Private, EntryPoint, File);
        Private->DispatchedThisPass = TRUE;
      }
      ReportPeimEntry(PEI_CODE_PEIM_ENTRY_END, File);
    }
  }

  PeiMigrateToPermanentMemory(SecCoreData, Private);
  PeiPpiDispatchNotifications(Private);
  PeiMigrateToPermanentMemory(SecCoreData, Private);

  // A PEIM that registered for shadow while memory exists runs again at once, from memory.
  if (Private->MemoryInstalled && Record.PeimState[Peim] == PEIM_STATE_REGISTER_FOR_SHADOW && ShadowAllowed(Private)) {
    if (!PeiOnS3Resume(Private) && PeiSettings.ShadowOnNormalBoot == 0) {
      EFI_PHYSICAL_ADDRESS Reloaded;
      UINT32 Authentication;
      if (!EFI_ERROR(PeiFndLoadPeim(PeiServicesOf(Private), File, PEIM_STATE_REGISTER_FOR_SHADOW, &Reloaded,
                                    &Authentication))) {
        EntryPoint = Reloaded;
      }
    }
    if (EntryPoint != 0) {
      CallPeim(Private, EntryPoint, File);
      Record.PeimState[Peim]++;
      PeiPpiDispatchNotifications(Private);
    }
  }
}
}  // namespace

void PeiFndDispatchInit(PEI_FOUNDATION_PRIVATE* Private, PEI_FOUNDATION_PRIVATE* OldCoreData,
                        const EFI_SEC_PEI_HAND_OFF* SecCoreData) {
  if (OldCoreData != nullptr) {
    PeiFvPpiReinstall(Private);
    return;
  }
  Private->Reentered = FALSE;
  if (EFI_ERROR(PeiFvInitCore(Private, SecCoreData))) PeiFatal(PEI_CODE_START_RESOURCES);
}

void PeiDispatchAprioriOrder(PEI_FOUNDATION_PRIVATE* Private, PEI_FV_RECORD* Volume) {
  EFI_PEI_FILE_HANDLE* List = Private->CurrentList;
  const UINTN Max = MaxPeims();
  List[0] = nullptr;
  if (Volume->Scanned) {
    __builtin_memcpy(List, Volume->FileHandles, Max * sizeof(EFI_PEI_FILE_HANDLE));
    Private->AprioriCount = Volume->AprioriCount;
    return;
  }

  EFI_PEI_FIRMWARE_VOLUME_PPI* Ppi = Volume->Ppi;
  UINTN Count = 0;
  for (EFI_PEI_FILE_HANDLE File = nullptr;
       Count < Max && !EFI_ERROR(Ppi->FindFileByType(Ppi, PEI_SEARCH_DISPATCHABLE, Volume->Handle, &File));) {
    List[Count++] = File;
  }
  if (Count < Max) List[Count] = nullptr;

  UINTN Moved = 0;
  EFI_PEI_FV_HANDLE Handle = Volume->Handle;
  EFI_PEI_FILE_HANDLE Apriori;
  void* Names;
  if (!EFI_ERROR(Ppi->FindFileByName(Ppi, &PEI_APRIORI_FILE_NAME_GUID, &Handle, &Apriori)) &&
      !EFI_ERROR(Ppi->FindSectionByType(Ppi, EFI_SECTION_RAW, Apriori, &Names))) {
    const UINTN Listed = PeiSectionDataSize(Names, EFI_SECTION_RAW) / sizeof(EFI_GUID);
    for (UINTN Index = 0; Index < Count; Index++) {
      EFI_FV_FILE_INFO Info;
      if (EFI_ERROR(Ppi->GetFileInfo(Ppi, List[Index], &Info))) Info.FileName = {};
      Private->ScratchNames[Index] = Info.FileName;
    }
    for (UINTN Index = 0; Index < Listed; Index++) {
      EFI_GUID Name;
      __builtin_memcpy(&Name, static_cast<const UINT8*>(Names) + Index * sizeof(EFI_GUID), sizeof(Name));
      const void* Found = MemScanGuid(Private->ScratchNames, Count * sizeof(EFI_GUID), &Name);
      if (Found == nullptr) continue;
      const UINTN Slot = UINTN(static_cast<const EFI_GUID*>(Found) - Private->ScratchNames);
      // A name listed twice moves nothing the second time.
      if (List[Slot] == nullptr) continue;
      Private->ScratchHandles[Moved++] = List[Slot];
      List[Slot] = nullptr;
    }
    UINTN Next = Moved;
    for (UINTN Index = 0; Index < Count; Index++) {
      if (List[Index] != nullptr) Private->ScratchHandles[Next++] = List[Index];
    }
    Private->ScratchHandles[Next] = nullptr;
    __builtin_memcpy(List, Private->ScratchHandles, Max * sizeof(EFI_PEI_FILE_HANDLE));
  }
  Private->AprioriCount = Moved;
  Volume->AprioriCount = Moved;
  Volume->Scanned = TRUE;
  __builtin_memcpy(Volume->FileHandles, List, Max * sizeof(EFI_PEI_FILE_HANDLE));
}

void PeiFndDispatchLoop(const EFI_SEC_PEI_HAND_OFF* SecCoreData, PEI_FOUNDATION_PRIVATE* Private) {
  if (Private->MemoryInstalled && ShadowAllowed(Private)) ShadowPass(Private);
  do {
    if (Private->Reentered) {
      Private->Reentered = FALSE;
    } else {
      Private->PeimsWaiting = FALSE;
      Private->DispatchedThisPass = FALSE;
    }
    for (UINTN Volume = Private->CurrentVolume; Volume < Private->VolumeCount; Volume++) {
      PEI_FV_RECORD& Record = Private->Volumes[Volume];
      if (Record.Ppi == nullptr) continue;
      Private->CurrentVolume = Volume;
      if (Private->CurrentPeim == 0) PeiDispatchAprioriOrder(Private, &Record);
      for (UINTN Peim = Private->CurrentPeim; Peim < MaxPeims() && Private->CurrentList[Peim] != nullptr; Peim++) {
        Private->CurrentPeim = Peim;
        Private->CurrentFile = Private->CurrentList[Peim];
        if (Record.PeimState[Peim] != PEIM_STATE_NOT_DISPATCHED) continue;
        DispatchPeim(SecCoreData, Private, Record, Peim);
      }
      Private->CurrentFile = nullptr;
      Private->CurrentPeim = 0;
      __builtin_memset(Private->CurrentList, 0, MaxPeims() * sizeof(EFI_PEI_FILE_HANDLE));
    }
    Private->CurrentVolume = 0;
  } while (Private->PeimsWaiting && Private->DispatchedThisPass);
}

EFI_STATUS EFIAPI PeiFndRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle) {
  PEI_FOUNDATION_PRIVATE* Private = PeiPrivateFromServices(PeiSvcTableGet());
  if (FileHandle != Private->CurrentFile) return EFI_NOT_FOUND;
  UINT8& State = Private->Volumes[Private->CurrentVolume].PeimState[Private->CurrentPeim];
  if (State >= PEIM_STATE_REGISTER_FOR_SHADOW) return EFI_ALREADY_STARTED;
  State = PEIM_STATE_REGISTER_FOR_SHADOW;
  return EFI_SUCCESS;
}
