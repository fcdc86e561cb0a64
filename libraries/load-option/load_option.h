// Reading a Boot#### or Driver#### variable: its description, file path list and optional data, each checked
// against the variable's size before anything points into it.
#pragma once

#include "uefi/base.h"
#include "uefi/device-path/device_path.h"

inline constexpr UINTN LOAD_OPTION_HEADER_SIZE = 6;  // Attributes, FilePathListLength

// The parts of a well-formed load option, pointing into its variable (which need not be aligned).
struct LOAD_OPTION_VIEW {
  UINT32 Attributes;
  const CHAR16* Description;
  UINTN DescriptionSize;  // bytes, NUL included
  const EFI_DEVICE_PATH_PROTOCOL* FilePathList;
  UINTN FilePathListLength;
  UINTN PathSize;  // of the first device path, its end node included; 0 for an empty list
  const UINT8* Optional;
  UINTN OptionalSize;
};

// FALSE when the record lies about a length: no terminator for the description within the variable, a file
// path list longer than what follows it, or a list whose nodes run past it or lack an end node. An empty file
// path list is well-formed here; whether it can be booted is the caller's question.
BOOLEAN LoadOptionSplit(const void* Buffer, UINTN Size, LOAD_OPTION_VIEW* View);
// Bytes of the NUL-ended text at String, NUL included, when it ends within Maximum bytes; else 0.
UINTN LoadOptionDescriptionSize(const void* String, UINTN Maximum);
// Bytes up to and including the first end-of-path node, when every node lies within Maximum bytes; else 0.
UINTN LoadOptionPathSize(const void* Path, UINTN Maximum);
