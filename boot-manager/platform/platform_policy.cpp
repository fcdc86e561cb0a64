// The virtual machine's boot policy: PCI root bridges, End-of-DXE, consoles, every device, the boot options,
// and the front page for the boot-menu time-out; and the status lines printed after each boot attempt.
#include "boot-manager/bds/bds.h"
#include "boot-manager/consoles/consoles.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/pool.h"
#include "foundation/services.h"
#include "libraries/dxe-services/pcd_client.h"
#include "tolv/boot_manager.h"
#include "uefi/global_variable.h"
#include "uefi/pci_root_bridge_io.h"
#include "uefi/simple_text.h"

namespace {

void EFIAPI PlatformEndOfDxeNotify(EFI_EVENT Event, void* Context) {}

void ConnectRootBridges() {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr, &Count,
                                                    Handles.Out()))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++)
    LibBootServices->ConnectController(Handles[Index], nullptr, nullptr, FALSE);
}

void SignalEndOfDxe() {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(LibBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PlatformEndOfDxeNotify, nullptr,
                                               &EFI_END_OF_DXE_EVENT_GROUP_GUID, &Event))) {
    return;
  }
  LibBootServices->SignalEvent(Event);
  LibBootServices->CloseEvent(Event);
}

void PrintStatusLine(BOOT_OPTION_RECORD* Record) {
  if (Record->StatusString == nullptr) return;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = LibSystemTable->ConOut;
  if (Out) {
    Out->OutputString(Out, Record->StatusString);
    if (Record->Description) Out->OutputString(Out, Record->Description);
    Out->OutputString(Out, const_cast<CHAR16*>(u"\r\n"));
  }
  PoolFree(Record->StatusString);
  Record->StatusString = nullptr;
}

}  // namespace

void PlatformEarlyInit() {}

EFI_STATUS PlatformNoConsoleAction() { return EFI_SUCCESS; }

EFI_STATUS PlatformConnectConsoles() { return ConsoleConnectAll(); }

void PlatformBootPolicy(LIST_LINK* DriverList, LIST_LINK* BootList, BDS_CAPSULE_OPERATION Capsules,
                        BDS_MEMORY_TEST_OPERATION MemoryTest) {
  ConnectRootBridges();
  SignalEndOfDxe();
  if (EFI_ERROR(PlatformConnectConsoles())) PlatformNoConsoleAction();
  BootOptConnectAll();
  if (LibSystemTable->ConOut) LibSystemTable->ConOut->ClearScreen(LibSystemTable->ConOut);
  BootOptConnectAll();
  BootOptEnumerateAll(BootList);
  BootOptFreeList(BootList);
  BootOptBuildList(BootList, u"BootOrder");
  FrontPageRun(PcdClientGetU16(DEFAULT_TIMEOUT_PCD_TOKEN), TRUE);
}

void PlatformBootSucceeded(BOOT_OPTION_RECORD* Record) { PrintStatusLine(Record); }

void PlatformBootFailed(BOOT_OPTION_RECORD* Record, EFI_STATUS Status, CHAR16* ExitData, UINTN ExitDataSize) {
  PrintStatusLine(Record);
}
