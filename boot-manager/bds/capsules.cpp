// Capsules from the early phase on a flash-update boot, and the reminder that a setup change needs a reset.
#include "boot-manager/bds/bds.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "libraries/base-additions/boot_additions.h"
#include "libraries/dxe-services/capsule_stub.h"
#include "libraries/dxe-services/hob_list.h"
#include "libraries/net/popup.h"
#include "libraries/pei-services/pei_library.h"
#include "uefi/console/simple_text.h"
#include "uefi/tables/configuration_tables.h"

namespace {

constexpr UINTN RESET_COUNTDOWN_SECONDS = 5;
constexpr UINTN REMINDER_CHARS = 200;
constexpr UINTN POPUP_ATTRIBUTE = 0x17;  // light grey on blue

BOOLEAN ResetRequired = FALSE;
constexpr BOOLEAN RESET_REMINDER_ENABLED = TRUE;

// The next capsule HOB after Hob (a found HOB is stepped over by its length; a length shorter than the HOB
// ends the walk).
void* NextCapsuleHob(const void* Hob) {
  const auto* Header = static_cast<const EFI_HOB_GENERIC_HEADER*>(Hob);
  if (Header->HobLength < sizeof(EFI_HOB_UEFI_CAPSULE)) return nullptr;
  return HobNextOfType(EFI_HOB_TYPE_UEFI_CAPSULE, static_cast<const UINT8*>(Hob) + Header->HobLength);
}

EFI_CAPSULE_HEADER* CapsuleAt(const void* Hob) {
  return reinterpret_cast<EFI_CAPSULE_HEADER*>(UINTN(static_cast<const EFI_HOB_UEFI_CAPSULE*>(Hob)->BaseAddress));
}

void CountDownAndReset() {
  FormatConsolePrint(u"Capsule Request Cold Reboot.\n");
  for (UINTN Seconds = RESET_COUNTDOWN_SECONDS; Seconds >= 1; Seconds--) {
    FormatConsolePrint(u"\rResetting system in %d seconds ...", Seconds);
    LibBootServices->Stall(1000000);
  }
  LibRuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  CpuHaltLoop();
}

}  // namespace

void PlatformCapsuleHook() {}

EFI_STATUS BdsHandleCapsules(UINT32 BootMode) {
  if (BootMode != BOOT_ON_FLASH_UPDATE) return EFI_INVALID_PARAMETER;
  UINTN Count = 0;
  for (void* Hob = HobNextOfType(EFI_HOB_TYPE_UEFI_CAPSULE, HobListHead()); Hob; Hob = NextCapsuleHob(Hob)) {
    Count++;
  }
  if (Count == 0) {
    PlatformCapsuleHook();
    return EFI_SUCCESS;
  }
  PoolPtr<EFI_CAPSULE_HEADER*> Capsules(static_cast<EFI_CAPSULE_HEADER**>(PoolAlloc(Count * sizeof(void*))));
  PoolPtr<EFI_GUID> Guids(static_cast<EFI_GUID*>(PoolAlloc(Count * sizeof(EFI_GUID))));
  if (!Capsules || !Guids) return EFI_OUT_OF_RESOURCES;
  UINTN Index = 0;
  UINTN GuidCount = 0;
  for (void* Hob = HobNextOfType(EFI_HOB_TYPE_UEFI_CAPSULE, HobListHead()); Hob && Index < Count;
       Hob = NextCapsuleHob(Hob)) {
    EFI_CAPSULE_HEADER* Capsule = CapsuleAt(Hob);
    Capsules[Index++] = Capsule;
    if ((Capsule->Flags & CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE) == 0) continue;
    BOOLEAN Seen = FALSE;
    for (UINTN Guid = 0; Guid < GuidCount && !Seen; Guid++) Seen = Guids[Guid] == Capsule->CapsuleGuid;
    if (!Seen) Guids[GuidCount++] = Capsule->CapsuleGuid;
  }

  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Guid = 0; Guid < GuidCount; Guid++) {
    UINTN Members = 0;
    for (UINTN At = 0; At < Count; At++) {
      if ((Capsules[At]->Flags & CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE) && Capsules[At]->CapsuleGuid == Guids[Guid]) {
        Members++;
      }
    }
    auto* Table = static_cast<EFI_CAPSULE_TABLE*>(PoolAllocRuntime(8 * (Members + 1)));
    if (Table == nullptr) return EFI_OUT_OF_RESOURCES;
    Table->CapsuleArrayNumber = UINT32(Members);
    UINTN Slot = 0;
    for (UINTN At = 0; At < Count; At++) {
      if ((Capsules[At]->Flags & CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE) && Capsules[At]->CapsuleGuid == Guids[Guid]) {
        Table->CapsulePtr[Slot++] = Capsules[At];
      }
    }
    Status = LibBootServices->InstallConfigurationTable(&Guids[Guid], Table);
  }

  BOOLEAN NeedsReset = FALSE;
  for (UINTN At = 0; At < Count; At++) {
    if (Capsules[At]->Flags & CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE) continue;
    if (Capsules[At]->CapsuleGuid == EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID) NeedsReset = TRUE;
    CapsuleImageStub(Capsules[At]);
  }
  if (NeedsReset) CountDownAndReset();
  PlatformCapsuleHook();
  return Status;
}

void BdsSetResetRequired() { ResetRequired = TRUE; }
BOOLEAN BdsIsResetRequired() { return ResetRequired; }
BOOLEAN BdsResetReminderEnabled() { return RESET_REMINDER_ENABLED; }

// Only ENTER leaves the reminder, and it resets.
void BdsResetReminder() {
  if (!RESET_REMINDER_ENABLED || !ResetRequired) return;
  CHAR16 First[REMINDER_CHARS], Second[REMINDER_CHARS];
  FormatSPrint(First, sizeof(First), u"%s", u"Configuration changed. Reset to apply it Now.");
  FormatSPrint(Second, sizeof(Second), u"%s", u"Press ENTER to reset");
  EFI_INPUT_KEY Key = {};
  do {
    UefiShowPopUp(POPUP_ATTRIBUTE, &Key, First, Second, nullptr);
  } while (Key.UnicodeChar != u'\r');
  LibRuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}
