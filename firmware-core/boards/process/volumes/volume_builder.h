// Builds a firmware volume (FFS2, erase polarity 1) in memory from files and their sections: the process board's
// volume of images, and the volumes of tests.
#pragma once

#include "pi/firmware_volume.h"

struct PROCESS_SECTION {
  EFI_SECTION_TYPE Type;
  const void* Data;
  UINTN Size;
};

struct PROCESS_FILE {
  EFI_GUID Name;
  EFI_FV_FILETYPE Type;
  const PROCESS_SECTION* Sections;
  UINTN SectionCount;
};

// A volume in a malloc'd block the caller frees with free(); NULL when out of memory.
UINT8* ProcessVolumeBuild(const PROCESS_FILE* Files, UINTN FileCount, UINTN* Size);
