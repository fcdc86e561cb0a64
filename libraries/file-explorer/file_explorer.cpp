// Volume roots, labels and string copies for file pickers.
#include "libraries/file-explorer/file_explorer.h"

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"

EFI_FILE_PROTOCOL* FileExpOpenRoot(EFI_HANDLE VolumeHandle) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem = nullptr;
  if (EFI_ERROR(LibBootServices->HandleProtocol(VolumeHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                reinterpret_cast<void**>(&FileSystem)))) {
    return nullptr;
  }
  EFI_FILE_PROTOCOL* Root = nullptr;
  return EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root)) ? nullptr : Root;
}

EFI_FILE_SYSTEM_VOLUME_LABEL* FileExpVolumeLabel(EFI_FILE_PROTOCOL* File) {
  UINTN Size = 200;
  for (int Attempt = 0; Attempt < 2; Attempt++) {
    void* Info = PoolAllocZeroed(Size + sizeof(CHAR16));
    if (!Info) return nullptr;
    const EFI_STATUS Status = File->GetInfo(File, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, &Size, Info);
    if (!EFI_ERROR(Status)) return static_cast<EFI_FILE_SYSTEM_VOLUME_LABEL*>(Info);
    PoolFree(Info);
    if (Status != EFI_BUFFER_TOO_SMALL) return nullptr;
  }
  return nullptr;
}

CHAR16* FileExpStrDup(const CHAR16* String) {
  return String ? static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(String), String)) : nullptr;
}
