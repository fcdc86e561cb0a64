// Deferred procedure calls: Queue keeps a call for its level; Dispatch runs, highest level first, every call
// queued at or above the caller's level, each at its own level. Calls may queue more calls and dispatch again
// from within: each entry leaves the queue before it runs.
#include "firmware-core/network/dpc/dpc_queue.h"

#include "foundation/collections/lists.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "tolv/dpc.h"

namespace {

struct DPC_ENTRY {
  LIST_LINK Link;
  DPC_PROCEDURE Procedure;
  void* Context;
};

constexpr UINTN LEVELS = TPL_HIGH_LEVEL + 1;

struct DPC_STATE {
  LIST_LINK Queues[LEVELS];
  LIST_LINK Spare;
  UINTN Queued;
  EFI_HANDLE Handle;
  bool Ready;
};

DPC_STATE State;

DPC_ENTRY* Unlinked(LIST_LINK* Link) {
  ListRemove(Link);
  return reinterpret_cast<DPC_ENTRY*>(Link);
}

void QueuesInit() {
  if (State.Ready) return;
  for (LIST_LINK& Queue : State.Queues) ListInit(&Queue);
  ListInit(&State.Spare);
  State.Ready = true;
}

EFI_STATUS EFIAPI DpcQueueCall(DPC_PROTOCOL*, EFI_TPL DpcTpl, DPC_PROCEDURE Procedure, void* Context) {
  if (!Procedure || DpcTpl >= LEVELS || DpcTpl < TPL_APPLICATION) return EFI_INVALID_PARAMETER;
  const EFI_TPL Old = LibBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  DPC_ENTRY* Entry = nullptr;
  if (!ListIsEmpty(&State.Spare)) Entry = Unlinked(ListFirst(&State.Spare));
  LibBootServices->RestoreTPL(Old);
  // Pool can be taken up to TPL_NOTIFY, the level Queue is called at.
  if (!Entry) Entry = static_cast<DPC_ENTRY*>(PoolAlloc(sizeof(DPC_ENTRY)));
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  Entry->Procedure = Procedure;
  Entry->Context = Context;
  const EFI_TPL Again = LibBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  ListInsertTail(&State.Queues[DpcTpl], &Entry->Link);
  ++State.Queued;
  LibBootServices->RestoreTPL(Again);
  return EFI_SUCCESS;
}

// The next call queued at or above Floor, taken off its queue, and its level.
DPC_ENTRY* NextCall(EFI_TPL Floor, EFI_TPL* Level) {
  const EFI_TPL Old = LibBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  DPC_ENTRY* Entry = nullptr;
  for (EFI_TPL Tpl = LEVELS; Tpl > Floor && !Entry;) {
    --Tpl;
    if (ListIsEmpty(&State.Queues[Tpl])) continue;
    Entry = Unlinked(ListFirst(&State.Queues[Tpl]));
    --State.Queued;
    *Level = Tpl;
  }
  LibBootServices->RestoreTPL(Old);
  return Entry;
}

EFI_STATUS EFIAPI DpcDispatchCalls(DPC_PROTOCOL*) {
  const EFI_TPL Current = LibBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  LibBootServices->RestoreTPL(Current);
  bool Ran = false;
  EFI_TPL Level = Current;
  while (DPC_ENTRY* Entry = NextCall(Current, &Level)) {
    const DPC_PROCEDURE Procedure = Entry->Procedure;
    void* Context = Entry->Context;
    const EFI_TPL Old = LibBootServices->RaiseTPL(TPL_HIGH_LEVEL);
    ListInsertTail(&State.Spare, &Entry->Link);
    LibBootServices->RestoreTPL(Old);
    const EFI_TPL Before = LibBootServices->RaiseTPL(Level);
    Procedure(Context);
    LibBootServices->RestoreTPL(Before);
    Ran = true;
  }
  return Ran ? EFI_SUCCESS : EFI_NOT_FOUND;
}

DPC_PROTOCOL Protocol = {DpcQueueCall, DpcDispatchCalls};

}  // namespace

EFI_STATUS DpcQueueInstall() {
  QueuesInit();
  State.Handle = nullptr;
  return LibBootServices->InstallMultipleProtocolInterfaces(&State.Handle, &DPC_PROTOCOL_GUID, &Protocol, nullptr);
}

bool DpcQueueBusy() { return State.Queued != 0; }

EFI_STATUS DpcQueueUninstall() {
  if (State.Queued) return EFI_ACCESS_DENIED;
  EFI_STATUS Status =
      LibBootServices->UninstallMultipleProtocolInterfaces(State.Handle, &DPC_PROTOCOL_GUID, &Protocol, nullptr);
  if (EFI_ERROR(Status)) return Status;
  while (!ListIsEmpty(&State.Spare)) PoolFree(Unlinked(ListFirst(&State.Spare)));
  return EFI_SUCCESS;
}
