// A shell application for the tests: it writes its arguments, one per line in brackets, to the standard
// output that the shell gave it and returns their count.
#include "shell/shell_parameters.h"
#include "uefi/system_table.h"

extern "C" EFI_STATUS EFIAPI ArgsProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  void* Interface = nullptr;
  if (EFI_ERROR(
          SystemTable->BootServices->HandleProtocol(ImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Interface)))
    return EFI_NOT_STARTED;
  const auto* Parameters = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL*>(Interface);
  for (UINTN Index = 0; Index < Parameters->Argc; ++Index) {
    CHAR16 Line[128];
    UINTN Length = 0;
    Line[Length++] = u'[';
    for (const CHAR16* At = Parameters->Argv[Index]; *At && Length < 120; ++At) Line[Length++] = *At;
    Line[Length++] = u']';
    Line[Length++] = u'\r';
    Line[Length++] = u'\n';
    UINTN Size = Length * sizeof(CHAR16);
    Parameters->StdOut->Write(Parameters->StdOut, &Size, Line);
  }
  return EFI_STATUS(Parameters->Argc);
}
