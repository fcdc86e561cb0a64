// The kernel entry stubs of the process: no kernel can run here, so entering one stops the machine through the
// seam, which a test sees.
#include "boot-manager/platform/host_kernel.h"
#include "foundation/machine/seam.h"

void HostKernelEnterHandover(UINT64 Entry, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable, void* Block) {}

void HostKernelEnter32(UINT64 Kernel, UINT64 Block) {
  for (;;) SeamHalt();
}
