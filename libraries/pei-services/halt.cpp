// The stop after a fatal condition.
#include "foundation/machine/seam.h"
#include "libraries/pei-services/pei_library.h"

void CpuHaltLoop() {
  for (;;) {
    SeamInterruptsDisable();
    SeamHalt();
  }
}
