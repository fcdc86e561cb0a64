// The DXE core's start: memory from the HOB list, the service tables, the handle database, the board's devices and
// the timer; then dispatch and the boot manager.
#include "firmware-core/boards/board.h"
#include "firmware-core/console/graphics/graphics_console.h"
#include "firmware-core/console/ps2_keyboard.h"
#include "firmware-core/console/splitter.h"
#include "firmware-core/console/terminal/terminal.h"
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/dxe_core.h"
#include "foundation/status.h"
#include "pi/arch_protocols.h"

namespace {
void* HandOffList;

EFI_STATUS PublishHobList(void* HobList) {
  // The list stays where the early phase left it, writable: drivers update records in it.
  return CoreInstallConfigurationTable(&EFI_HOB_LIST_GUID, HobList);
}

// The system table gets the splitter's devices; the board's consoles are its first members, and the boot
// manager adds more by marking their handles.
EFI_STATUS ConsolesInstall() {
  BOARD_CONSOLES Consoles{};
  TRY(BoardDevicesInstall(&gCoreSystemTable, &Consoles));
  // The keyboard driver waits for the bridge it sits behind to be connected.
  TRY(Ps2KeyboardDriverInstall(CoreImageHandle(), &gCoreSystemTable));
  TRY(TerminalDriverInstall(CoreImageHandle(), &gCoreSystemTable));
  TRY(GraphicsConsoleDriverInstall(CoreImageHandle(), &gCoreSystemTable));
  CONSOLE_SPLITTER_DEVICES Split{};
  TRY(ConSplitterInstall(gCoreSystemTable.BootServices, &Split));
  // A terminal gives simple input only: the splitter puts input Ex over it as it joins.
  if (Consoles.InputHandle && EFI_ERROR(ConSplitterInputAdd(Consoles.InputHandle)))
    BoardDebugLine("the board's console gives no keys");
  if (Consoles.OutputHandle) {
    ConSplitterOutputAdd(Consoles.OutputHandle);
    ConSplitterErrorAdd(Consoles.OutputHandle);
  }
  auto& St = gCoreSystemTable;
  St.ConsoleInHandle = Split.InputHandle;
  St.ConIn = Split.Input;
  St.ConsoleOutHandle = Split.OutputHandle;
  St.ConOut = Split.Output;
  St.StandardErrorHandle = Split.ErrorHandle;
  St.StdErr = Split.Error;
  CoreTableCrcUpdate(&St.Hdr);
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS DxeCoreStart(void* HobList) {
  HandOffList = HobList;
  CoreTablesInit();
  TRY(CoreMemoryInit(HobList));
  CoreVirtualMapInstall(&gCoreRuntimeServices, HobList);
  CoreEventsInit();
  CoreHandlesInit();
  CoreImagesInit();
  TRY(CoreGcdInit(HobList));
  TRY(PublishHobList(HobList));
  TRY(CoreDxeServicesInstall());
  CoreWatchdogInit();
  TRY(CoreServicesInstall(&gCoreSystemTable));
  TRY(ConsolesInstall());
  CoreTimerStart();
  TRY(CoreDispatcherInit());
  return CoreFirmwareVolumesInstall(HobList);
}

EFI_STATUS DxeCoreDispatchAndBoot() {
  CoreDispatcher();
  EFI_BDS_ARCH_PROTOCOL* Bds = nullptr;
  TRY(CoreLocateProtocol(&EFI_BDS_ARCH_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Bds)));
  Bds->Entry(Bds);
  return EFI_SUCCESS;
}

void DxeCoreMain(void* HobList) {
  if (EFI_ERROR(DxeCoreStart(HobList))) BoardFatal("the DXE core could not start");
  if (DxeCoreDispatchAndBoot() == EFI_NOT_FOUND) BoardFatal("no boot manager was dispatched");
  BoardFatal("the boot manager returned");
}
