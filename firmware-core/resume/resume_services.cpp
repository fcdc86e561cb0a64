// The boot's side of S3: the memory that the wake will use, the save-state protocol, the lock box written at
// ready-to-lock and the chipset's registers added to the script at ExitBootServices. Nothing here exists when
// the host does not offer S3, so that those ranges stay ordinary memory.
#include "firmware-core/resume/resume_services.h"

#include "firmware-core/boards/board.h"
#include "foundation/machine/seam.h"
#include "foundation/memory/memory.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/fw-cfg/fw_cfg.h"
#include "tolv/fixed_memory.h"

namespace {
constexpr UINTN SCRIPT_PAGES = 4;
constexpr UINTN STACK_PAGES = 2;
constexpr UINT64 BELOW_4G = 0xFFFFFFFF;

// The records page: what the lock box's entries name as homes, and their copies.
struct RESUME_RECORDS {
  S3_WAKE_CONTEXT Context;
  S3_WAKE_CONTEXT ContextCopy;
  BOOT_SCRIPT_EXECUTOR_CONTEXT ExecutorCopy;
  UINT64 ContextAddress, ContextAddressCopy;
  UINT64 ExecutorAddress, ExecutorAddressCopy;
};
static_assert(sizeof(RESUME_RECORDS) <= EFI_PAGE_SIZE);

RESUME_RECORDS* Records = nullptr;
BOOT_SCRIPT_EXECUTOR_CONTEXT* Executor = nullptr;
BOOT_SCRIPT_TABLE* Script = nullptr;
EFI_HANDLE SaveStateHandle = nullptr;
EFI_EVENT ReadyToLockEvent = nullptr;
void* ReadyToLockRegistration = nullptr;
EFI_EVENT ExitBootServicesEvent = nullptr;

UINT64 AddressOf(const void* Pointer) { return reinterpret_cast<UINT64>(Pointer); }

EFI_STATUS ResumeMemoryAllocate() {
  const UINTN ImagePages = ExecutorImagePages();
  EFI_PHYSICAL_ADDRESS Base = BELOW_4G;
  TRY(LibBootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, ImagePages + 1 + SCRIPT_PAGES + STACK_PAGES,
                                     &Base));
  auto* Pages = reinterpret_cast<UINT8*>(Base);
  MemZero(Pages, (ImagePages + 1 + SCRIPT_PAGES + STACK_PAGES) * EFI_PAGE_SIZE);
  Executor = ExecutorImagePlace(Pages);
  Records = reinterpret_cast<RESUME_RECORDS*>(Pages + ImagePages * EFI_PAGE_SIZE);
  Script = reinterpret_cast<BOOT_SCRIPT_TABLE*>(Pages + (ImagePages + 1) * EFI_PAGE_SIZE);
  BootScriptTableInit(Script, UINT32(SCRIPT_PAGES * EFI_PAGE_SIZE - sizeof(BOOT_SCRIPT_TABLE)));
  Executor->Script = AddressOf(Script);
  Records->Context.BootScriptStackBase = AddressOf(Pages + (ImagePages + 1 + SCRIPT_PAGES) * EFI_PAGE_SIZE);
  Records->Context.BootScriptStackSize = STACK_PAGES * EFI_PAGE_SIZE;
  Records->ContextAddress = AddressOf(&Records->Context);
  Records->ExecutorAddress = AddressOf(Executor);
  return EFI_SUCCESS;
}

// The four records that the resume module restores, in the lock box at its fixed address.
EFI_STATUS LockBoxWrite() {
  TRY(LockBoxWriterInit(SeamPhysical(LOCK_BOX_BASE, LOCK_BOX_SIZE), LOCK_BOX_SIZE));
  Records->Context.Facs = AcpiFacsAddress(LibSystemTable);
  TRY(LockBoxWriterSave(&ACPI_VARIABLE_GUID, AddressOf(&Records->ContextAddress),
                        AddressOf(&Records->ContextAddressCopy), sizeof(UINT64), 0));
  TRY(LockBoxWriterSave(&S3_WAKE_CONTEXT_GUID, AddressOf(&Records->Context), AddressOf(&Records->ContextCopy),
                        sizeof(S3_WAKE_CONTEXT), LOCK_BOX_RESTORE_IN_PLACE));
  TRY(LockBoxWriterSave(&BOOT_SCRIPT_EXECUTOR_VARIABLE_GUID, AddressOf(&Records->ExecutorAddress),
                        AddressOf(&Records->ExecutorAddressCopy), sizeof(UINT64), 0));
  return LockBoxWriterSave(&BOOT_SCRIPT_EXECUTOR_CONTEXT_GUID, AddressOf(Executor), AddressOf(&Records->ExecutorCopy),
                           sizeof(BOOT_SCRIPT_EXECUTOR_CONTEXT), LOCK_BOX_RESTORE_IN_PLACE);
}

// Runs at TPL_CALLBACK when the platform announces ready-to-lock.
void EFIAPI ReadyToLockNotify(EFI_EVENT Event, void* Context) {
  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->LocateProtocol(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr, &Interface))) {
    return;
  }
  if (EFI_ERROR(LockBoxWrite())) BoardDebugLine("the lock box could not be written: a wake from S3 will halt");
  LibBootServices->CloseEvent(Event);
  ReadyToLockEvent = nullptr;
}

// Runs at TPL_NOTIFY within ExitBootServices, which a loader may call more than once: it allocates nothing and
// records the registers once.
void EFIAPI ExitBootServicesNotify(EFI_EVENT Event, void* Context) {
  static BOOLEAN Recorded = FALSE;
  if (Recorded) return;
  Recorded = TRUE;
  ChipsetStateRecord(Script);
}

}  // namespace

EFI_STATUS ResumeServicesInstall(EFI_SYSTEM_TABLE* SystemTable) {
  if (!FwCfgS3Supported()) return EFI_SUCCESS;
  TRY(ResumeMemoryAllocate());
  EFI_BOOT_SERVICES* Boot = SystemTable->BootServices;
  TRY(Boot->InstallMultipleProtocolInterfaces(&SaveStateHandle, &EFI_S3_SAVE_STATE_PROTOCOL_GUID,
                                              S3SaveStateOver(Script), nullptr));
  TRY(Boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadyToLockNotify, nullptr, &ReadyToLockEvent));
  TRY(Boot->RegisterProtocolNotify(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, ReadyToLockEvent,
                                   &ReadyToLockRegistration));
  return Boot->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, ExitBootServicesNotify, nullptr,
                           &ExitBootServicesEvent);
}
