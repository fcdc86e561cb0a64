// An image whose constructors, entries, unload routine and destructor write their names into a log, so that a
// test sees the order in which the entry template runs them. Statuses that the test sets decide how the entry
// and the unload routine end.
#include "foundation/services/services.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT char ProbeLog[256] = {};
PROBE_EXPORT EFI_STATUS ProbeEntryStatus = EFI_SUCCESS;
PROBE_EXPORT EFI_STATUS ProbeUnloadStatus = EFI_SUCCESS;
// Whether the boot-services constructor had run when the first of the probe's constructors ran.
PROBE_EXPORT BOOLEAN ProbeSawBootServices = FALSE;

extern const UINT8 DEBUG_FEATURE_BYTE = 0;

namespace {
void Note(const char* Name) {
  UINTN Length = 0;
  while (ProbeLog[Length] != 0) Length++;
  for (const char* Next = Name; *Next != 0 && Length + 2 < sizeof(ProbeLog); Next++) ProbeLog[Length++] = *Next;
  ProbeLog[Length++] = ' ';
  ProbeLog[Length] = 0;
}
}  // namespace

EFI_STATUS EFIAPI ProbeConstructorA(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  ProbeSawBootServices = LibBootServices == SystemTable->BootServices;
  Note("ConstructorA");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProbeConstructorB(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  Note("ConstructorB");
  return EFI_DEVICE_ERROR;  // ignored by the template
}

EFI_STATUS EFIAPI ProbeEntryA(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  Note("EntryA");
  return ProbeEntryStatus;
}

EFI_STATUS EFIAPI ProbeEntryB(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  Note("EntryB");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProbeDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  Note(SystemTable == LibSystemTable ? "Destructor" : "Destructor(other table)");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProbeUnload(EFI_HANDLE ImageHandle) {
  Note("Unload");
  return ProbeUnloadStatus;
}
