// Walks the files of a firmware volume in memory and the sections of one file. Every size field is checked
// against what encloses it: a damaged header ends the walk, it never leads outside the volume.
#pragma once

#include <span>

#include "pi/firmware_volume.h"

struct VOLUME_FILE {
  EFI_GUID Name;
  UINT8 Type;
  std::span<const UINT8> Data;  // the file's sections
};

class VolumeWalk {
 public:
  // Limit bounds the volume's stated length; a volume whose header is not sound yields no files.
  VolumeWalk(const void* Volume, UINT64 Limit);
  bool Valid() const { return Size_ != 0; }
  // The next file whose data is valid; FALSE at the end of the volume or at a damaged header.
  bool Next(VOLUME_FILE& File);

 private:
  const UINT8* Base_;
  UINT64 Size_ = 0;
  UINT64 Offset_ = 0;
  BOOLEAN ErasePolarity_ = 0;
};

// The data of the first section of Type in File, without its header; empty when there is none.
std::span<const UINT8> VolumeFileSection(const VOLUME_FILE& File, UINT8 Type);
