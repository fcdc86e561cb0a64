// The PEI services that the platform modules call, through the table below the IDT.
#include "libraries/pei-platform/pei_platform.h"

EFI_STATUS PeiSvcSetBootMode(EFI_BOOT_MODE BootMode) {
  const EFI_PEI_SERVICES** Services = PeiSvcTableGet();
  return (*Services)->SetBootMode(Services, BootMode);
}

EFI_STATUS PeiSvcGetBootMode(EFI_BOOT_MODE* BootMode) {
  const EFI_PEI_SERVICES** Services = PeiSvcTableGet();
  return (*Services)->GetBootMode(Services, BootMode);
}

EFI_STATUS PeiSvcInstallPeiMemory(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  const EFI_PEI_SERVICES** Services = PeiSvcTableGet();
  return (*Services)->InstallPeiMemory(Services, Base, Length);
}

EFI_STATUS PeiSvcFfsFindNextVolume(UINTN Instance, EFI_PEI_FV_HANDLE* VolumeHandle) {
  const EFI_PEI_SERVICES** Services = PeiSvcTableGet();
  return (*Services)->FfsFindNextVolume(Services, Instance, VolumeHandle);
}

EFI_STATUS PeiSvcFfsFindNextFile(EFI_FV_FILETYPE FileType, EFI_PEI_FV_HANDLE VolumeHandle,
                                 EFI_PEI_FILE_HANDLE* FileHandle) {
  const EFI_PEI_SERVICES** Services = PeiSvcTableGet();
  return (*Services)->FfsFindNextFile(Services, FileType, VolumeHandle, FileHandle);
}

EFI_STATUS PeiSvcRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle) {
  return (*PeiSvcTableGet())->RegisterForShadow(FileHandle);
}

EFI_BOOT_MODE PeiBootModeGet() {
  EFI_BOOT_MODE BootMode = 0;
  PeiSvcGetBootMode(&BootMode);
  return BootMode;
}

EFI_STATUS BoardInstallPermanentMemory(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  return PeiSvcInstallPeiMemory(Base, Length);
}
