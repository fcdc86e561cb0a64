// The volume that tolv-process dispatches: every DXE image of the build's images folder as a driver file (the
// shell as an application file), each with its shared object as the PE32 section and its name as the user
// interface section.
#pragma once

#include "uefi/base.h"

// A malloc'd volume, or NULL when the folder cannot be read; free() it.
UINT8* ProcessImagesVolume(const char* Folder, UINTN* Size);

// The file name an image gets in the volume: fixed for the images others look up by name, else derived from the
// image's name so that it stays the same from build to build.
EFI_GUID ProcessImageFileName(const char* ImageName);
