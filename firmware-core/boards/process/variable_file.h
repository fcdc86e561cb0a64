// Non-volatile variables of the process board kept in a file of the host (./tolv process --vars FILE).
#pragma once

#include "firmware-core/variables/storage.h"

struct PROCESS_VARIABLE_FILE {
  VARIABLE_STORAGE Storage;
  int Descriptor;
};

// Opens or creates Path. A file of another size than a whole store is made one, erased, so that the store
// formats it.
EFI_STATUS ProcessVariableFileOpen(PROCESS_VARIABLE_FILE* File, const char* Path);
void ProcessVariableFileClose(PROCESS_VARIABLE_FILE* File);
