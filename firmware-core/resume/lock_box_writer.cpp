// The lock box's writing side: entries at the fixed area that the resume module reads, each naming where the
// data lives and where its saved copy lies. The copies are made here; both lie in NVS memory.
#include "firmware-core/resume/resume_services.h"
#include "foundation/machine/seam.h"
#include "foundation/memory/memory.h"

namespace {
LOCK_BOX_STORAGE* Storage = nullptr;
UINTN EntryCount = 0;
}  // namespace

EFI_STATUS LockBoxWriterInit(void* Area, UINTN Size) {
  if (Area == nullptr || Size < offsetof(LOCK_BOX_STORAGE, Entries) + sizeof(LOCK_BOX_ENTRY)) return EFI_UNSUPPORTED;
  Storage = static_cast<LOCK_BOX_STORAGE*>(Area);
  EntryCount = (Size - offsetof(LOCK_BOX_STORAGE, Entries)) / sizeof(LOCK_BOX_ENTRY);
  if (Storage->Signature != LOCK_BOX_SIGNATURE) {
    MemZero(Area, Size);
    Storage->Signature = LOCK_BOX_SIGNATURE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS LockBoxWriterSave(const EFI_GUID* Name, UINT64 Home, UINT64 Copy, UINT32 Size, UINT64 Attributes) {
  if (Storage == nullptr) return EFI_NOT_READY;
  if (Name == nullptr || Size == 0) return EFI_INVALID_PARAMETER;
  const void* From = SeamPhysical(Home, Size);
  void* To = SeamPhysical(Copy, Size);
  if (From == nullptr || To == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Index = 0;
  while (Index < EntryCount && Storage->Entries[Index].Size != 0 &&
         MemCompare(&Storage->Entries[Index].Name, Name, sizeof(EFI_GUID)) != 0) {
    ++Index;
  }
  if (Index == EntryCount) return EFI_OUT_OF_RESOURCES;
  MemCopy(To, From, Size);
  LOCK_BOX_ENTRY& Entry = Storage->Entries[Index];
  Entry.Home = Home;
  Entry.Copy = Copy;
  Entry.Attributes = Attributes;
  Entry.Name = *Name;
  Entry.Size = Size;
  return EFI_SUCCESS;
}
