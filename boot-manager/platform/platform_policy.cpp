// The virtual machine's boot policy: PCI root bridges, End-of-DXE, consoles, every device, the boot options,
// and the front page for the boot-menu time-out; and the status lines printed after each boot attempt.
#include "boot-manager/bds/bds.h"
#include "boot-manager/consoles/consoles.h"
#include "boot-manager/nvvars/variable_serial.h"
#include "boot-manager/options/boot_options.h"
#include "boot-manager/platform/host_boot_order.h"
#include "boot-manager/platform/host_kernel.h"
#include "boot-manager/platform/pci_devices.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/dxe-services/pcd_client.h"
#include "libraries/dxe-services/tables_events.h"
#include "libraries/fw-cfg/fw_cfg.h"
#include "pi/s3_save_state.h"
#include "tolv/boot_manager.h"
#include "uefi/buses/pci_io.h"
#include "uefi/buses/pci_root_bridge_io.h"
#include "uefi/console/simple_text.h"
#include "uefi/global_variable.h"
#include "uefi/storage/simple_file_system.h"

namespace {

void EFIAPI PlatformEndOfDxeNotify(EFI_EVENT Event, void* Context) {}

void SignalEndOfDxe() {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(LibBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PlatformEndOfDxeNotify, nullptr,
                                               &EFI_END_OF_DXE_EVENT_GROUP_GUID, &Event))) {
    return;
  }
  LibBootServices->SignalEvent(Event);
  LibBootServices->CloseEvent(Event);
}

// One information entry in the boot script, then the end of the DXE phase's trusted part. The lock is
// announced whether or not there is a script to write to.
void PlatformS3Prepare() {
  void* Interface = nullptr;
  if (!EFI_ERROR(LibBootServices->LocateProtocol(&EFI_S3_SAVE_STATE_PROTOCOL_GUID, nullptr, &Interface))) {
    static const UINT8 MARK[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    auto* SaveState = static_cast<EFI_S3_SAVE_STATE_PROTOCOL*>(Interface);
    SaveState->Write(SaveState, EFI_BOOT_SCRIPT_INFORMATION_OPCODE, UINT32(sizeof(MARK)), MARK);
  }
  EFI_HANDLE Handle = nullptr;
  LibBootServices->InstallMultipleProtocolInterfaces(&Handle, &EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr,
                                                     nullptr);
}

BOOLEAN NvVarsAttached = FALSE;
EFI_EVENT NvVarsSaveEvent = nullptr;
void* NvVarsSaveRegistration = nullptr;

// Runs at TPL_CALLBACK whenever a device path is installed, and when the variable store asks for a save.
void EFIAPI PlatformNvVarsSaveNotify(EFI_EVENT Event, void* Context) { NvVarsFileSave(); }

// Attaches the NvVars file of the first file system that takes it; the others are not tried after that.
EFI_STATUS PlatformNvVarsOnFs(EFI_HANDLE Handle, void* Instance, void* Context) {
  if (NvVarsAttached) return EFI_ALREADY_STARTED;
  TRY(NvVarsFileAttach(Handle));
  NvVarsAttached = TRUE;
  NvVarsSaveEvent = EventCreateProtocolNotify(&EFI_DEVICE_PATH_PROTOCOL_GUID, TPL_CALLBACK, PlatformNvVarsSaveNotify,
                                              nullptr, &NvVarsSaveRegistration);
  PcdClientSetU64(NVVARS_EVENT_PCD_TOKEN, reinterpret_cast<UINT64>(NvVarsSaveEvent));
  return EFI_SUCCESS;
}

void PlatformNvVarsInit() {
  PlatformVisitPci(PlatformConnectMassStorage);
  PlatformVisitProtocol(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, PlatformNvVarsOnFs, nullptr);
  // The file may have brought console variables back that the start-up checks have not seen.
  for (const CHAR16* Name : {u"ConIn", u"ConOut", u"ErrOut"}) BdsCheckConsoleVariable(Name);
}

// The driver options as the platform sees them before the consoles: nothing to change on this machine.
void PlatformDriverListHook(LIST_LINK* DriverList) {}

// The static connect list is empty on this machine: every controller is connected, then the interrupts routed.
constexpr const EFI_DEVICE_PATH_PROTOCOL* STATIC_CONNECT_LIST[] = {nullptr};

// Whether the quiet boot's logo stands on the screen: from the diagnostics until the front page's countdown ends.
BOOLEAN LogoOnScreen = FALSE;

// The clear wipes what the drivers printed while they started; the logo comes back at once, since the front
// page takes it away only when its countdown is over, however quickly the connect went.
void PlatformStaticConnect() {
  for (const EFI_DEVICE_PATH_PROTOCOL* const* Path = STATIC_CONNECT_LIST; *Path; ++Path)
    BootOptConnectDevicePath(*Path);
  BootOptConnectAll();
  PlatformPciIrqSetup();
  if (LibSystemTable->ConOut) LibSystemTable->ConOut->ClearScreen(LibSystemTable->ConOut);
  if (LogoOnScreen) LogoOnScreen = !EFI_ERROR(LogoShow(&LOGO_FILE_GUID));
}

void PrintStatusLine(BOOT_OPTION_RECORD* Record) {
  if (Record->StatusString == nullptr) return;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = LibSystemTable->ConOut;
  if (Out) {
    BdsPrintLines(Out, Record->StatusString, Record->Description, u"\r\n", nullptr);
  }
  PoolFree(Record->StatusString);
  Record->StatusString = nullptr;
}

}  // namespace

// The memory test at Level; a quiet boot shows the logo during it and takes the quiet state back when it fails.
void PlatformDiagnostics(UINTN Level, BOOLEAN Quiet, BDS_MEMORY_TEST_OPERATION MemoryTest) {
  LogoOnScreen = Quiet && !EFI_ERROR(LogoShow(&LOGO_FILE_GUID));
  const EFI_STATUS Status = MemoryTest ? MemoryTest(Level) : EFI_SUCCESS;
  if (Quiet && EFI_ERROR(Status)) {
    LogoHide();
    LogoOnScreen = FALSE;
  }
}

void PlatformEarlyInit() { PlatformIdeNotifyInit(); }

EFI_STATUS PlatformNoConsoleAction() { return EFI_SUCCESS; }

// Serial and keyboard consoles are found again only when a console variable is missing; displays every time.
EFI_STATUS PlatformConnectConsoles() {
  UINTN Size = 0;
  PoolPtr<UINT8> ConOut(static_cast<UINT8*>(BootOptReadVariable(u"ConOut", &EFI_GLOBAL_VARIABLE, &Size)));
  PoolPtr<UINT8> ConIn(static_cast<UINT8*>(BootOptReadVariable(u"ConIn", &EFI_GLOBAL_VARIABLE, &Size)));
  PlatformDetectConsoles(ConOut && ConIn);
  return ConsoleConnectAll();
}

void PlatformBootPolicy(LIST_LINK* DriverList, LIST_LINK* BootList, BDS_CAPSULE_OPERATION Capsules,
                        BDS_MEMORY_TEST_OPERATION MemoryTest) {
  PlatformVisitProtocol(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, PlatformConnectHandle, nullptr);
  SignalEndOfDxe();
  if (FwCfgS3Supported()) PlatformS3Prepare();
  if (!PcdClientGetBool(FLASH_VARIABLES_PCD_TOKEN)) PlatformNvVarsInit();
  PlatformDriverListHook(DriverList);
  if (EFI_ERROR(PlatformConnectConsoles())) PlatformNoConsoleAction();
  PlatformDiagnostics(0, TRUE, MemoryTest);
  PlatformStaticConnect();
  HostKernelBoot();
  BootOptConnectAll();
  BootOptEnumerateAll(BootList);
  HostBootOrderApply(BootList);
  BootOptFreeList(BootList);
  BootOptBuildList(BootList, u"BootOrder");
  FrontPageRun(HostBootMenuTimeout(), TRUE);
}

void PlatformBootSucceeded(BOOT_OPTION_RECORD* Record) { PrintStatusLine(Record); }

void PlatformBootFailed(BOOT_OPTION_RECORD* Record, EFI_STATUS Status, CHAR16* ExitData, UINTN ExitDataSize) {
  PrintStatusLine(Record);
}
