// Reading, restoring and replacing the whole shell environment.
#include "shell/core/environment/environment_store.h"

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "uefi/system_table.h"

namespace {

constexpr UINTN FIRST_NAME_SIZE = 128;
constexpr UINTN FIRST_VALUE_SIZE = 1024;

EFI_RUNTIME_SERVICES* Rt() { return LibRuntimeServices; }

UINTN Larger(UINTN First, UINTN Second) { return First > Second ? First : Second; }

void FreeEntry(SHELL_ENV_ENTRY* Entry) {
  PoolFree(Entry->Name);
  PoolFree(Entry->Value);
  PoolFree(Entry);
}

// A terminated copy of a variable's data, whatever its size: rounded up to whole characters, plus one.
CHAR16* TerminatedCopy(const void* Data, UINTN Size) {
  const UINTN Rounded = (Size + 1) & ~UINTN(1);
  auto* Copy = static_cast<CHAR16*>(PoolAllocZeroed(Rounded + sizeof(CHAR16)));
  if (Copy) MemCopy(Copy, Data, Size);
  return Copy;
}

// Reads one variable's data; the buffer grows and its size carries over to the next variable.
EFI_STATUS ReadValue(const CHAR16* Name, PoolPtr<UINT8>& Buffer, UINTN& BufferSize, UINT32& Attributes,
                     UINTN& DataSize) {
  for (;;) {
    DataSize = BufferSize;
    const EFI_STATUS Status = Rt()->GetVariable(Name, &SHELL_ENV_VARIABLE_GUID, &Attributes, &DataSize, Buffer.Get());
    if (Status != EFI_BUFFER_TOO_SMALL) return Status;
    BufferSize = Larger(2 * BufferSize, DataSize);
    Buffer.Reset(static_cast<UINT8*>(PoolAllocZeroed(BufferSize)));
    if (!Buffer) return EFI_OUT_OF_RESOURCES;
  }
}

EFI_STATUS ReadAllInto(LIST_LINK* List) {
  UINTN NameSize = FIRST_NAME_SIZE;
  PoolPtr<CHAR16> Name(static_cast<CHAR16*>(PoolAllocZeroed(NameSize)));
  UINTN ValueSize = FIRST_VALUE_SIZE;
  PoolPtr<UINT8> Value(static_cast<UINT8*>(PoolAllocZeroed(ValueSize)));
  if (!Name || !Value) return EFI_OUT_OF_RESOURCES;
  for (;;) {
    EFI_GUID Vendor;
    UINTN Asked = NameSize;
    EFI_STATUS Status = Rt()->GetNextVariableName(&Asked, Name.Get(), &Vendor);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The previous name stays in the bigger buffer, so the walk goes on where it was.
      const UINTN NewSize = Larger(2 * NameSize, Asked);
      auto* Grown = static_cast<CHAR16*>(PoolRealloc(NameSize, NewSize, Name.Get()));
      if (!Grown) return EFI_OUT_OF_RESOURCES;
      Name.Release();
      Name.Reset(Grown);
      NameSize = NewSize;
      continue;
    }
    if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
    TRY(Status);
    if (!(Vendor == SHELL_ENV_VARIABLE_GUID)) continue;

    UINT32 Attributes = 0;
    UINTN DataSize = 0;
    TRY(ReadValue(Name.Get(), Value, ValueSize, Attributes, DataSize));
    auto* Entry = static_cast<SHELL_ENV_ENTRY*>(PoolAllocZeroed(sizeof(SHELL_ENV_ENTRY)));
    if (!Entry) return EFI_OUT_OF_RESOURCES;
    Entry->Name = static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Name.Get()), Name.Get()));
    Entry->Value = TerminatedCopy(Value.Get(), DataSize);
    Entry->Attributes = Attributes;
    if (!Entry->Name || !Entry->Value) {
      FreeEntry(Entry);
      return EFI_OUT_OF_RESOURCES;
    }
    ListInsertTail(List, &Entry->Link);
  }
}

}  // namespace

BOOLEAN ShellEnvIsVolatile(const CHAR16* Name) {
  UINT32 Attributes = 0;
  UINTN Size = 0;
  EFI_STATUS Status = Rt()->GetVariable(Name, &SHELL_ENV_VARIABLE_GUID, &Attributes, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    PoolPtr<UINT8> Data(static_cast<UINT8*>(PoolAlloc(Size)));
    if (!Data) return TRUE;
    Status = Rt()->GetVariable(Name, &SHELL_ENV_VARIABLE_GUID, &Attributes, &Size, Data.Get());
  }
  // A variable that does not exist, or cannot be read, counts as volatile.
  if (EFI_ERROR(Status)) return TRUE;
  return (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
}

EFI_STATUS ShellEnvReadAll(LIST_LINK* List) {
  if (!List) return EFI_INVALID_PARAMETER;
  LIST_LINK Read;
  ListInit(&Read);
  const EFI_STATUS Status = ReadAllInto(&Read);
  if (EFI_ERROR(Status)) {
    ShellEnvFreeList(&Read);
    return Status;
  }
  while (!ListIsEmpty(&Read)) {
    LIST_LINK* Link = ListFirst(&Read);
    ListRemove(Link);
    ListInsertTail(List, Link);
  }
  return EFI_SUCCESS;
}

void ShellEnvFreeList(LIST_LINK* List) {
  if (!List) return;
  while (!ListIsEmpty(List)) {
    auto* Entry = reinterpret_cast<SHELL_ENV_ENTRY*>(ListFirst(List));
    ListRemove(&Entry->Link);
    FreeEntry(Entry);
  }
}

EFI_STATUS ShellEnvRestoreAll(LIST_LINK* List) {
  LIST_LINK Current;
  ListInit(&Current);
  EFI_STATUS Cleared = ShellEnvReadAll(&Current);
  for (LIST_LINK* Link = ListFirst(&Current); !ListIsHead(&Current, Link); Link = ListNext(&Current, Link)) {
    const auto* Entry = reinterpret_cast<const SHELL_ENV_ENTRY*>(Link);
    const EFI_STATUS Deleted = Rt()->SetVariable(Entry->Name, &SHELL_ENV_VARIABLE_GUID, 0, 0, nullptr);
    if (!EFI_ERROR(Cleared)) Cleared = Deleted;
  }
  ShellEnvFreeList(&Current);
  if (!List || ListIsEmpty(List)) return Cleared;

  EFI_STATUS Status = EFI_SUCCESS;
  for (LIST_LINK* Link = ListFirst(List); !ListIsHead(List, Link); Link = ListNext(List, Link)) {
    const auto* Entry = reinterpret_cast<const SHELL_ENV_ENTRY*>(Link);
    const UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | (Entry->Attributes & EFI_VARIABLE_NON_VOLATILE);
    const EFI_STATUS Written =
        Rt()->SetVariable(Entry->Name, &SHELL_ENV_VARIABLE_GUID, Attributes, StrByteSize(Entry->Value), Entry->Value);
    if (!EFI_ERROR(Status)) Status = Written;
  }
  ShellEnvFreeList(List);
  return Status;
}

EFI_STATUS ShellEnvApplyAssignments(CHAR16* const* Assignments) {
  if (!Assignments) return EFI_INVALID_PARAMETER;
  for (CHAR16* const* At = Assignments; *At; ++At) {
    if (!StrFind(*At, u"=")) return EFI_INVALID_PARAMETER;
  }
  LIST_LINK List;
  ListInit(&List);
  for (CHAR16* const* At = Assignments; *At; ++At) {
    const CHAR16* Equals = StrFind(*At, u"=");
    const UINTN NameLength = UINTN(Equals - *At);
    auto* Entry = static_cast<SHELL_ENV_ENTRY*>(PoolAllocZeroed(sizeof(SHELL_ENV_ENTRY)));
    if (Entry) {
      Entry->Name = static_cast<CHAR16*>(PoolAllocZeroed((NameLength + 1) * sizeof(CHAR16)));
      Entry->Value = static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Equals + 1), Equals + 1));
      Entry->Attributes = SHELL_ENV_VOLATILE;
    }
    if (!Entry || !Entry->Name || !Entry->Value) {
      if (Entry) FreeEntry(Entry);
      ShellEnvRestoreAll(&List);
      return EFI_OUT_OF_RESOURCES;
    }
    MemCopy(Entry->Name, *At, NameLength * sizeof(CHAR16));
    ListInsertTail(&List, &Entry->Link);
  }
  return ShellEnvRestoreAll(&List);
}
