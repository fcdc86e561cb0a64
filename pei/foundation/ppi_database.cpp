// The PPI database: one table of descriptor pointers shared by PPIs, growing upward from slot 0, and
// notifications, growing downward from the last slot (dispatch notifications above callback notifications).
#include "pei/foundation/private.h"

namespace {
PEI_FOUNDATION_PRIVATE* PrivateOf(const EFI_PEI_SERVICES** PeiServices) { return PeiPrivateFromServices(PeiServices); }

INTN LastSlot() { return INTN(PeiSettings.PpiSlots) - 1; }

EFI_PEIM_NOTIFY_ENTRY_POINT NotifyOf(const EFI_PEI_PPI_DESCRIPTOR* Descriptor) {
  return reinterpret_cast<const EFI_PEI_NOTIFY_DESCRIPTOR*>(Descriptor)->Notify;
}

const EFI_PEI_PPI_DESCRIPTOR* NextDescriptor(const EFI_PEI_PPI_DESCRIPTOR* Descriptor) { return Descriptor + 1; }
}  // namespace

void PeiPpiDbInit(PEI_FOUNDATION_PRIVATE* Private, PEI_FOUNDATION_PRIVATE* OldCoreData) {
  if (OldCoreData != nullptr) return;
  Private->Ppis.NotifyEnd = LastSlot();
  Private->Ppis.DispatchNotifyEnd = LastSlot();
  Private->Ppis.LastDispatchedNotify = LastSlot();
}

// Older notifications first; within one notification, PPIs in installation order. The slot ranges alone select
// callback or dispatch notifications. A notify function may install PPIs or notifications; every slot is read
// anew.
void PeiPpiProcessNotify(PEI_FOUNDATION_PRIVATE* Private, UINTN, INTN InstallStart, INTN InstallStop, INTN NotifyStart,
                         INTN NotifyStop) {
  for (INTN Notify = NotifyStart; Notify > NotifyStop; Notify--) {
    for (INTN Ppi = InstallStart; Ppi < InstallStop; Ppi++) {
      const EFI_PEI_PPI_DESCRIPTOR* NotifyDescriptor = Private->Ppis.Slots[Notify];
      const EFI_PEI_PPI_DESCRIPTOR* PpiDescriptor = Private->Ppis.Slots[Ppi];
      if (!PeiGuidEqual(NotifyDescriptor->Guid, PpiDescriptor->Guid)) continue;
      NotifyOf(NotifyDescriptor)(
          const_cast<EFI_PEI_SERVICES**>(PeiSvcTableGet()),
          reinterpret_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(const_cast<EFI_PEI_PPI_DESCRIPTOR*>(NotifyDescriptor)),
          PpiDescriptor->Ppi);
    }
  }
}

EFI_STATUS EFIAPI PeiFndInstallPpi(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  if (PpiList == nullptr) return EFI_INVALID_PARAMETER;
  PEI_FOUNDATION_PRIVATE* Private = PrivateOf(PeiServices);
  PEI_PPI_DATABASE& Db = Private->Ppis;
  const INTN Start = Db.NextPpi;
  for (const EFI_PEI_PPI_DESCRIPTOR* Descriptor = PpiList;; Descriptor = NextDescriptor(Descriptor)) {
    if (Db.NextPpi == Db.NotifyEnd + 1) return EFI_OUT_OF_RESOURCES;
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      Db.NextPpi = Start;
      return EFI_INVALID_PARAMETER;
    }
    Db.Slots[Db.NextPpi++] = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(Descriptor);
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) break;
  }
  PeiPpiProcessNotify(Private, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, Start, Db.NextPpi, Db.DispatchNotifyEnd,
                      Db.NotifyEnd);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFndReInstallPpi(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                     const EFI_PEI_PPI_DESCRIPTOR* NewPpi) {
  if (OldPpi == nullptr || NewPpi == nullptr || (NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_PRIVATE* Private = PrivateOf(PeiServices);
  PEI_PPI_DATABASE& Db = Private->Ppis;
  for (INTN Slot = 0; Slot < Db.NextPpi; Slot++) {
    if (Db.Slots[Slot] != OldPpi) continue;
    Db.Slots[Slot] = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(NewPpi);
    PeiPpiProcessNotify(Private, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, Slot, Slot + 1, Db.DispatchNotifyEnd,
                        Db.NotifyEnd);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PeiFndLocatePpi(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid, UINTN Instance,
                                  EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, void** Ppi) {
  PEI_PPI_DATABASE& Db = PrivateOf(PeiServices)->Ppis;
  for (INTN Slot = 0; Slot < Db.NextPpi; Slot++) {
    EFI_PEI_PPI_DESCRIPTOR* Descriptor = Db.Slots[Slot];
    if (!PeiGuidEqual(Descriptor->Guid, Guid)) continue;
    if (Instance-- != 0) continue;
    if (PpiDescriptor != nullptr) *PpiDescriptor = Descriptor;
    if (Ppi != nullptr) *Ppi = Descriptor->Ppi;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PeiFndNotifyPpi(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList) {
  if (NotifyList == nullptr) return EFI_INVALID_PARAMETER;
  PEI_FOUNDATION_PRIVATE* Private = PrivateOf(PeiServices);
  PEI_PPI_DATABASE& Db = Private->Ppis;
  const INTN Start = Db.NotifyEnd;
  INTN DispatchCount = 0;
  INTN Slot = Db.NotifyEnd;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR* Descriptor = NotifyList;; Descriptor++) {
    if (Slot == Db.NextPpi - 1) return EFI_OUT_OF_RESOURCES;
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0) {
      Db.NotifyEnd = Start;
      return EFI_INVALID_PARAMETER;
    }
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) != 0) DispatchCount++;
    Db.Slots[Slot] = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR*>(const_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(Descriptor));
    Db.NotifyEnd--;
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) break;
    Slot--;
  }

  // Dispatch notifications move up into the dispatch area, in their order; the callback ones close up below.
  if (DispatchCount != 0) {
    for (INTN Index = Start; Index > Db.NotifyEnd; Index--) {
      EFI_PEI_PPI_DESCRIPTOR* Descriptor = Db.Slots[Index];
      if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) == 0) continue;
      for (INTN Move = Index; Move < Db.DispatchNotifyEnd; Move++) Db.Slots[Move] = Db.Slots[Move + 1];
      Db.Slots[Db.DispatchNotifyEnd] = Descriptor;
      Db.DispatchNotifyEnd--;
    }
  }
  PeiPpiProcessNotify(Private, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, 0, Db.NextPpi, Start - DispatchCount,
                      Db.NotifyEnd);
  return EFI_SUCCESS;
}

void PeiPpiDispatchNotifications(PEI_FOUNDATION_PRIVATE* Private) {
  PEI_PPI_DATABASE& Db = Private->Ppis;
  do {
    // New dispatch notifications against the PPIs already matched.
    while (Db.LastDispatchedNotify != Db.DispatchNotifyEnd) {
      const INTN Top = Db.DispatchNotifyEnd;
      PeiPpiProcessNotify(Private, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, 0, Db.LastDispatchedInstall,
                          Db.LastDispatchedNotify, Top);
      Db.LastDispatchedNotify = Top;
    }
    // New PPIs against every dispatch notification.
    while (Db.LastDispatchedInstall != Db.NextPpi) {
      const INTN Top = Db.NextPpi;
      PeiPpiProcessNotify(Private, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, Db.LastDispatchedInstall, Top, LastSlot(),
                          Db.DispatchNotifyEnd);
      Db.LastDispatchedInstall = Top;
    }
  } while (Db.LastDispatchedNotify != Db.DispatchNotifyEnd);
}

namespace {
bool InRange(const void* Pointer, UINT64 Bottom, UINT64 Top) {
  const UINT64 Address = reinterpret_cast<UINT64>(Pointer);
  return Address >= Bottom && Address < Top;
}

// A descriptor that lay in the moved range moves, and so do its GUID and PPI pointers that lay there too.
void PeiPpiPointerConvert(EFI_PEI_PPI_DESCRIPTOR** Slot, UINT64 Bottom, UINT64 Top, UINT64 Offset, BOOLEAN Positive) {
  if (!InRange(*Slot, Bottom, Top)) return;
  *Slot = PeiMovedPointer(*Slot, Offset, Positive);
  EFI_PEI_PPI_DESCRIPTOR* Descriptor = *Slot;
  if (InRange(Descriptor->Guid, Bottom, Top)) Descriptor->Guid = PeiMovedPointer(Descriptor->Guid, Offset, Positive);
  if (InRange(Descriptor->Ppi, Bottom, Top)) Descriptor->Ppi = PeiMovedPointer(Descriptor->Ppi, Offset, Positive);
}
}  // namespace

void PeiPpiDbConvertAfterMigration(const EFI_SEC_PEI_HAND_OFF* SecCoreData, PEI_FOUNDATION_PRIVATE* Private) {
  PEI_PPI_DATABASE& Db = Private->Ppis;
  const UINT64 HeapBottom = reinterpret_cast<UINT64>(SecCoreData->PeiTemporaryRamBase);
  const UINT64 StackBottom = reinterpret_cast<UINT64>(SecCoreData->StackBase);
  for (INTN Slot = 0; Slot <= LastSlot(); Slot++) {
    if (Slot >= Db.NextPpi && Slot <= Db.NotifyEnd) continue;
    // Each slot is converted by at most one range: the ranges do not overlap, and a moved pointer must not be
    // taken for one of the next range.
    EFI_PEI_PPI_DESCRIPTOR* Before = Db.Slots[Slot];
    PeiPpiPointerConvert(&Db.Slots[Slot], HeapBottom, HeapBottom + SecCoreData->PeiTemporaryRamSize,
                         Private->HeapOffset, Private->HeapOffsetPositive);
    if (Db.Slots[Slot] != Before) continue;
    PeiPpiPointerConvert(&Db.Slots[Slot], StackBottom, StackBottom + SecCoreData->StackSize, Private->StackOffset,
                         Private->StackOffsetPositive);
    if (Db.Slots[Slot] != Before) continue;
    for (const PEI_MIGRATION_HOLE& Hole : Private->Holes) {
      if (Hole.Size == 0) continue;
      PeiPpiPointerConvert(&Db.Slots[Slot], Hole.Base, Hole.Base + Hole.Size, Hole.Offset, Hole.OffsetPositive);
      if (Db.Slots[Slot] != Before) break;
    }
  }
}
