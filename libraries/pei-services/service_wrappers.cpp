// One wrapper per PEI service: each reads the services pointer anew and passes the member's status through.
#include "libraries/pei-services/pei_library.h"

EFI_STATUS PeiSvcInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  const EFI_PEI_SERVICES** PeiServices = PeiSvcTableGet();
  return (*PeiServices)->InstallPpi(PeiServices, PpiList);
}

EFI_STATUS PeiSvcReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* OldPpi, const EFI_PEI_PPI_DESCRIPTOR* NewPpi) {
  const EFI_PEI_SERVICES** PeiServices = PeiSvcTableGet();
  return (*PeiServices)->ReInstallPpi(PeiServices, OldPpi, NewPpi);
}

EFI_STATUS PeiSvcLocatePpi(const EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, void** Ppi) {
  const EFI_PEI_SERVICES** PeiServices = PeiSvcTableGet();
  return (*PeiServices)->LocatePpi(PeiServices, Guid, Instance, PpiDescriptor, Ppi);
}

EFI_STATUS PeiSvcNotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList) {
  const EFI_PEI_SERVICES** PeiServices = PeiSvcTableGet();
  return (*PeiServices)->NotifyPpi(PeiServices, NotifyList);
}

EFI_STATUS PeiSvcGetHobList(void** HobList) {
  const EFI_PEI_SERVICES** PeiServices = PeiSvcTableGet();
  return (*PeiServices)->GetHobList(PeiServices, HobList);
}

EFI_STATUS PeiSvcCreateHob(UINT16 Type, UINT16 Length, void** Hob) {
  const EFI_PEI_SERVICES** PeiServices = PeiSvcTableGet();
  return (*PeiServices)->CreateHob(PeiServices, Type, Length, Hob);
}

EFI_STATUS PeiSvcFfsFindSectionData(EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle, void** SectionData) {
  const EFI_PEI_SERVICES** PeiServices = PeiSvcTableGet();
  return (*PeiServices)->FfsFindSectionData(PeiServices, SectionType, FileHandle, SectionData);
}

EFI_STATUS PeiSvcFfsFindSectionData3(EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                     EFI_PEI_FILE_HANDLE FileHandle, void** SectionData, UINT32* AuthenticationStatus) {
  const EFI_PEI_SERVICES** PeiServices = PeiSvcTableGet();
  return (*PeiServices)
      ->FindSectionData3(PeiServices, SectionType, SectionInstance, FileHandle, SectionData, AuthenticationStatus);
}

EFI_STATUS PeiSvcAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory) {
  const EFI_PEI_SERVICES** PeiServices = PeiSvcTableGet();
  return (*PeiServices)->AllocatePages(PeiServices, MemoryType, Pages, Memory);
}

EFI_STATUS PeiSvcAllocatePool(UINTN Size, void** Buffer) {
  const EFI_PEI_SERVICES** PeiServices = PeiSvcTableGet();
  return (*PeiServices)->AllocatePool(PeiServices, Size, Buffer);
}

EFI_STATUS PeiSvcFfsGetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO* FileInfo) {
  return (*PeiSvcTableGet())->FfsGetFileInfo(FileHandle, FileInfo);
}
