// The entry point of every early-phase module image: the image's library constructors in their fixed order
// (their results ignored), then its entry routine, whose status is returned.
#pragma once

#include "pi/pei_services.h"

using PEIM_ROUTINE = EFI_STATUS(EFIAPI*)(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);

// Each image's generated lists: the constructors end with NULL.
extern const PEIM_ROUTINE PEIM_CONSTRUCTORS[];
extern const PEIM_ROUTINE PEIM_ENTRY;

extern "C" EFI_STATUS EFIAPI PeimImageEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
