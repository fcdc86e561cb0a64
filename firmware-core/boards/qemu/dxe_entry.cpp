// The DXE core's entry on the QEMU board, as the early phase calls it: Entry(HobList) on a fresh stack, still
// on SEC's GDT, whose range may be free memory by now. The board's own tables are loaded before anything is
// allocated.
#include "firmware-core/boards/qemu/interrupts/interrupts.h"
#include "firmware-core/boards/qemu/serial/serial_port.h"
#include "firmware-core/dxe/dxe_core.h"

extern "C" void EFIAPI QemuDxeEntry(void* HobList) {
  InterruptTablesLoad();
  SerialPortInit();
  DxeCoreMain(HobList);
}
