// The early-phase module entry template.
#include "libraries/pei-platform/peim_entry.h"

extern "C" EFI_STATUS EFIAPI PeimImageEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  for (const PEIM_ROUTINE* Constructor = PEIM_CONSTRUCTORS; *Constructor; ++Constructor) {
    (*Constructor)(FileHandle, PeiServices);
  }
  return PEIM_ENTRY(FileHandle, PeiServices);
}
