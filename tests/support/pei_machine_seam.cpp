// The seam of the process machine, for tests that need no devices: a halt ends the run that is going on.
#include <cstdlib>

#include "foundation/machine/seam.h"
#include "support/pei_machine.h"

extern "C" BOOLEAN SeamInterruptsDisable() { return FALSE; }
extern "C" void SeamHalt() {
  if (!pei_test::HaltRun()) std::abort();
}
