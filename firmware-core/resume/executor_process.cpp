// The executor in the process build: linked into the core rather than copied, its return runs on the caller's
// stack, and its transfer to real mode records the vector for the tests and returns, as a failed one would.
#include "firmware-core/resume/boot_script.h"
#include "firmware-core/resume/resume_services.h"

namespace {
UINT64 LastVector = 0;
}

BOOT_SCRIPT_EXECUTOR_CONTEXT BootScriptExecutorContext = {};

UINTN ExecutorImagePages() { return 0; }

BOOT_SCRIPT_EXECUTOR_CONTEXT* ExecutorImagePlace(void*) {
  BootScriptExecutorContext.Entry = reinterpret_cast<UINT64>(&BootScriptExecutorEntry);
  return &BootScriptExecutorContext;
}

UINT64 BootScriptLastTransferVector() { return LastVector; }

extern "C" void EFIAPI BootScriptReturn(UINT64 Entry, void* Context1, void* Context2, UINT64 Stack) {
  reinterpret_cast<S3_RETURN_ENTRY>(Entry)(Context1, Context2);
}

extern "C" void EFIAPI BootScriptRealModeTransfer(UINT64 WakingVector, UINT64) { LastVector = WakingVector; }
