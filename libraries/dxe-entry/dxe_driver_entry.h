// The entry template of every DXE driver image: the same code in each, around the image's own build-time
// constants and generated lists, which tolv_dxe_driver() in cmake/tolv.cmake writes for it.
#pragma once

#include "uefi/system_table.h"

using DXE_LIBRARY_ROUTINE = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
using DXE_UNLOAD_ROUTINE = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle);

// One image's lists, each in the order it runs; the destructors run in the reverse of their constructors' order
// and are listed so.
struct DXE_DRIVER_LISTS {
  UINT32 RequiredRevision;  // 0: any system table
  UINT8 UnloadSupport;      // non-zero: DxeDriverUnload becomes the image's unload handler
  const DXE_LIBRARY_ROUTINE* Constructors;
  UINTN ConstructorCount;
  const DXE_LIBRARY_ROUTINE* Destructors;
  UINTN DestructorCount;
  const DXE_LIBRARY_ROUTINE* Entries;
  UINTN EntryCount;
  const DXE_UNLOAD_ROUTINE* Unloads;
  UINTN UnloadCount;
};

// Generated for each image.
extern const DXE_DRIVER_LISTS DXE_DRIVER_IMAGE_LISTS;

extern "C" {
// The PE entry point: refuses a system table older than the required revision, runs the constructors (their
// statuses are not examined), installs the unload handler when the image has one, then runs the module entries,
// stopping at the first that fails. After a failure the destructors run. Returns the module entries' status.
EFI_STATUS EFIAPI DxeDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
// Runs the unload routines, stopping at the first that fails; when they succeed, the destructors run with the
// system table the boot-services constructor kept.
EFI_STATUS EFIAPI DxeDriverUnload(EFI_HANDLE ImageHandle);
}
