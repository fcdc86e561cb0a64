// The reading side of the lock box: the entries that the previous boot saved, looked up by name and copied back
// to the caller or to their homes. The area, the copies and the homes are reached through the machine seam.
#include "foundation/machine/seam.h"
#include "foundation/memory/memory.h"
#include "pei/platform/wake-resume/wake_resume.h"

namespace {
LOCK_BOX_ENTRY* Entries = nullptr;
UINTN EntryCount = 0;

LOCK_BOX_ENTRY* LockBoxFind(const EFI_GUID* Guid) {
  for (UINTN Index = 0; Index < EntryCount && Entries[Index].Size != 0; ++Index) {
    if (MemCompare(&Entries[Index].Name, Guid, sizeof(EFI_GUID)) == 0) return &Entries[Index];
  }
  return nullptr;
}

EFI_STATUS LockBoxCopy(const LOCK_BOX_ENTRY& Entry, void* Destination) {
  const void* Copy = SeamPhysical(Entry.Copy, Entry.Size);
  if (Copy == nullptr || Destination == nullptr) return EFI_NOT_FOUND;
  MemCopy(Destination, Copy, Entry.Size);
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS LockBoxInit() {
  const UINT64 Size = WAKE_BUILD_SETTINGS.LockBoxSize;
  if (Size < offsetof(LOCK_BOX_STORAGE, Entries)) return EFI_UNSUPPORTED;
  auto* Storage = static_cast<LOCK_BOX_STORAGE*>(SeamPhysical(WAKE_BUILD_SETTINGS.LockBoxBase, Size));
  if (Storage == nullptr) return EFI_UNSUPPORTED;
  Entries = Storage->Entries;
  EntryCount = (Size - offsetof(LOCK_BOX_STORAGE, Entries)) / sizeof(LOCK_BOX_ENTRY);
  if (Storage->Signature != LOCK_BOX_SIGNATURE) Storage->Signature = LOCK_BOX_SIGNATURE;
  return EFI_SUCCESS;
}

EFI_STATUS LockBoxRestore(const EFI_GUID* Guid, void* Buffer, UINTN* Length) {
  if (Guid == nullptr || (Buffer == nullptr) != (Length == nullptr)) return EFI_INVALID_PARAMETER;
  const LOCK_BOX_ENTRY* Entry = LockBoxFind(Guid);
  if (Entry == nullptr) return EFI_NOT_FOUND;
  void* Destination = Buffer;
  if (Buffer == nullptr) {
    if ((Entry->Attributes & LOCK_BOX_RESTORE_IN_PLACE) == 0) return EFI_WRITE_PROTECTED;
    Destination = SeamPhysical(Entry->Home, Entry->Size);
  } else {
    if (Entry->Size > *Length) {
      *Length = Entry->Size;
      return EFI_BUFFER_TOO_SMALL;
    }
    *Length = Entry->Size;
  }
  return LockBoxCopy(*Entry, Destination);
}

EFI_STATUS LockBoxRestoreAllInPlace() {
  for (UINTN Index = 0; Index < EntryCount && Entries[Index].Size != 0; ++Index) {
    const LOCK_BOX_ENTRY& Entry = Entries[Index];
    if ((Entry.Attributes & LOCK_BOX_RESTORE_IN_PLACE) == 0) continue;
    LockBoxCopy(Entry, SeamPhysical(Entry.Home, Entry.Size));
  }
  return EFI_SUCCESS;
}
