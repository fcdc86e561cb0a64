// The move out of temporary RAM once permanent memory is installed: the new stack at the bottom of permanent
// memory, then the holes of temporary RAM that are neither heap nor stack, then the used part of the heap; then
// EarlyCore starts again on the new stack.
#include "pei/foundation/private.h"

namespace {
UINT64 Distance(UINT64 To, UINT64 From, BOOLEAN* Positive) {
  *Positive = To >= From;
  return To >= From ? To - From : From - To;
}

// The temporary RAM outside the heap and the stack, in address order.
void FindHoles(const EFI_SEC_PEI_HAND_OFF* SecCoreData, PEI_MIGRATION_HOLE (&Holes)[3]) {
  const UINT64 RamBase = reinterpret_cast<UINT64>(SecCoreData->TemporaryRamBase);
  const UINT64 RamEnd = RamBase + SecCoreData->TemporaryRamSize;
  UINT64 LowBase = reinterpret_cast<UINT64>(SecCoreData->PeiTemporaryRamBase);
  UINT64 LowEnd = LowBase + SecCoreData->PeiTemporaryRamSize;
  UINT64 HighBase = reinterpret_cast<UINT64>(SecCoreData->StackBase);
  UINT64 HighEnd = HighBase + SecCoreData->StackSize;
  if (HighBase < LowBase) {
    const UINT64 Base = LowBase, End = LowEnd;
    LowBase = HighBase, LowEnd = HighEnd;
    HighBase = Base, HighEnd = End;
  }
  const UINT64 Bounds[3][2] = {{RamBase, LowBase}, {LowEnd, HighBase}, {HighEnd, RamEnd}};
  for (UINTN Index = 0; Index < 3; Index++) {
    Holes[Index] = {};
    if (Bounds[Index][1] > Bounds[Index][0]) {
      Holes[Index].Base = Bounds[Index][0];
      Holes[Index].Size = Bounds[Index][1] - Bounds[Index][0];
    }
  }
}

[[noreturn]] void TooSmall() { PeiFatal(PEI_CODE_MIGRATION_TOO_SMALL); }
}  // namespace

void PeiMigrateToPermanentMemory(const EFI_SEC_PEI_HAND_OFF* SecCoreData, PEI_FOUNDATION_PRIVATE* Private) {
  if (!Private->SwitchStackSignal) return;
  const EFI_PEI_SERVICES** PeiServices = PeiServicesOf(Private);
  if (PeiFixedAddressOn(Private)) {
    PeiFixedAddressReserveMemory(Private);
    EFI_PHYSICAL_ADDRESS PeiCode;
    if (Private->FixedTop != 0 && PeiSettings.FixedPeiCodePages != 0) {
      PeiFndAllocatePages(PeiServices, EfiBootServicesCode, PeiSettings.FixedPeiCodePages, &PeiCode);
    }
  }

  UINT64 NewStackSize = ((Private->PermanentLength / 2) + EFI_PAGE_SIZE - 1) & ~UINT64(EFI_PAGE_SIZE - 1);
  if (NewStackSize > PeiSettings.MaxNewStackSize) NewStackSize = PeiSettings.MaxNewStackSize;
  const UINT64 TopOfNewStack = Private->PermanentBase + NewStackSize;
  const UINT64 TopOfOldStack = reinterpret_cast<UINT64>(SecCoreData->StackBase) + SecCoreData->StackSize;
  // The old stack must fit the new one, and what follows it must fit below the pages already handed out.
  if (SecCoreData->StackSize > NewStackSize || TopOfNewStack > Private->PermanentFreeTop) TooSmall();
  Private->StackOffset = Distance(TopOfNewStack, TopOfOldStack, &Private->StackOffsetPositive);
  PeiHobBuildStack(Private->PermanentBase, NewStackSize);

  const UINT64 HeapBase = reinterpret_cast<UINT64>(SecCoreData->PeiTemporaryRamBase);
  EFI_TEMPORARY_RAM_SUPPORT_PPI* TemporaryRam;
  if (!EFI_ERROR((*PeiServices)
                     ->LocatePpi(PeiServices, &EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID, 0, nullptr,
                                 reinterpret_cast<void**>(&TemporaryRam)))) {
    const UINT64 CopyBase = TopOfNewStack - SecCoreData->StackSize;
    if (SecCoreData->TemporaryRamSize > Private->PermanentFreeTop - CopyBase) TooSmall();
    Private->HeapOffset = Distance(TopOfNewStack, HeapBase, &Private->HeapOffsetPositive);
    auto* MovedSecCoreData = PeiMovedPointer(SecCoreData, Private->StackOffset, Private->StackOffsetPositive);
    auto* MovedPrivate = PeiMovedPointer(Private, Private->StackOffset, Private->StackOffsetPositive);
    TemporaryRam->TemporaryRamMigration(PeiServices, reinterpret_cast<UINT64>(SecCoreData->TemporaryRamBase), CopyBase,
                                        SecCoreData->TemporaryRamSize);
    // Now on the new stack.
    PeiFoundationMain(MovedSecCoreData, nullptr, MovedPrivate);
    CpuHaltLoop();
  }

  if (EFI_ERROR(PeiSvcTableMigrate())) TooSmall();
  const UINT64 RamSize = SecCoreData->TemporaryRamSize;
  const UINT64 Used = SecCoreData->PeiTemporaryRamSize + SecCoreData->StackSize;
  const UINT64 HoleSize = RamSize > Used ? RamSize - Used : 0;
  const UINT64 NewHeap = HoleSize != 0 ? TopOfNewStack + ((HoleSize + 7) & ~UINT64(7)) : TopOfNewStack;
  Private->HeapOffset = Distance(NewHeap, HeapBase, &Private->HeapOffsetPositive);

  EFI_HOB_HANDOFF_INFO_TABLE* Phit = Private->Phit;
  const UINT64 UsedHeap = Phit->EfiFreeMemoryBottom - Phit->EfiMemoryBottom;
  if (NewHeap > Private->PermanentFreeTop || UsedHeap > Private->PermanentFreeTop - NewHeap) TooSmall();
  __builtin_memcpy(reinterpret_cast<void*>(NewHeap), SecCoreData->PeiTemporaryRamBase, UsedHeap);
  __builtin_memcpy(reinterpret_cast<void*>(TopOfNewStack - SecCoreData->StackSize), SecCoreData->StackBase,
                   SecCoreData->StackSize);

  for (PEI_MIGRATION_HOLE& Hole : Private->Holes) Hole = {};
  if (HoleSize != 0) {
    FindHoles(SecCoreData, Private->Holes);
    UINT64 Destination = TopOfNewStack;
    for (PEI_MIGRATION_HOLE& Hole : Private->Holes) {
      if (Hole.Size == 0) continue;
      if (Destination + Hole.Size > NewHeap) TooSmall();
      __builtin_memcpy(reinterpret_cast<void*>(Destination), reinterpret_cast<void*>(Hole.Base), Hole.Size);
      Hole.Offset = Distance(Destination, Hole.Base, &Hole.OffsetPositive);
      Destination += Hole.Size;
    }
  }
  CpuSwitchStack(PeiFoundationReentry, const_cast<EFI_SEC_PEI_HAND_OFF*>(SecCoreData), Private,
                 reinterpret_cast<void*>(TopOfNewStack));
}
