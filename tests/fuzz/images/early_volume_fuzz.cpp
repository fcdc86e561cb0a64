// Firmware volumes as the early phase walks its boot volume: a fresh early core for each input, with the input
// as the boot volume; every volume it finds (inner ones too), every file and its sections, read within it.
#include <cstdlib>
#include <vector>

#include "support/pei_machine.h"
#include "volume_fixups.h"

namespace {
void WalkVolume(const EFI_PEI_SERVICES** Services, EFI_PEI_FV_HANDLE Volume) {
  EFI_FV_INFO VolumeInfo;
  (*Services)->FfsGetVolumeInfo(Volume, &VolumeInfo);
  EFI_PEI_FILE_HANDLE File = nullptr;
  for (int Files = 0; Files < 64; ++Files) {
    if ((*Services)->FfsFindNextFile(Services, EFI_FV_FILETYPE_ALL, Volume, &File) != EFI_SUCCESS) return;
    EFI_FV_FILE_INFO Info;
    if ((*Services)->FfsGetFileInfo(File, &Info) == EFI_SUCCESS) {
      EFI_PEI_FILE_HANDLE Found = nullptr;
      (*Services)->FfsFindFileByName(&Info.FileName, Volume, &Found);
    }
    for (const EFI_SECTION_TYPE Type : {EFI_SECTION_PE32, EFI_SECTION_TE, EFI_SECTION_RAW, EFI_SECTION_PEI_DEPEX,
                                        EFI_SECTION_FIRMWARE_VOLUME_IMAGE, EFI_SECTION_USER_INTERFACE}) {
      for (UINTN Instance = 0; Instance < 2; ++Instance) {
        void* Data = nullptr;
        UINT32 Authentication = 0;
        if ((*Services)->FindSectionData3(Services, Type, Instance, File, &Data, &Authentication) != EFI_SUCCESS) break;
      }
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  if (Size < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) return 0;
  std::vector<UINT8> Volume(Data, Data + Size);
  VolumeFixUp(Volume);
  pei_test::CoreFixture Core;
  Core.HandOff.BootFirmwareVolumeBase = Volume.data();
  Core.HandOff.BootFirmwareVolumeSize = Volume.size();
  if (PeiFvInitCore(&Core.Private, &Core.HandOff) != EFI_SUCCESS) return 0;
  const EFI_PEI_SERVICES** Services = Core.Services();
  for (UINTN Instance = 0; Instance < 8; ++Instance) {
    EFI_PEI_FV_HANDLE Found = nullptr;
    if ((*Services)->FfsFindNextVolume(Services, Instance, &Found) != EFI_SUCCESS) break;
    WalkVolume(Services, Found);
  }
  return 0;
}
