// The boot-script executor's entry: the resume module calls it on the executor's own stack with the ACPI S3
// context and the resume state; it replays the script, says how that went and where the transfer to the
// waking vector is, and returns to the resume module on the stack that the state names.
#include "firmware-core/resume/boot_script.h"
#include "foundation/machine/seam.h"

extern "C" void EFIAPI BootScriptExecutorEntry(void* AcpiS3Context, void* ResumeState) {
  auto* State = static_cast<S3_RESUME_STATE*>(ResumeState);
  const auto* Header =
      static_cast<const BOOT_SCRIPT_TABLE*>(SeamPhysical(BootScriptExecutorContext.Script, sizeof(BOOT_SCRIPT_TABLE)));
  const BOOT_SCRIPT_TABLE* Table = nullptr;
  if (Header != nullptr) {
    Table = static_cast<const BOOT_SCRIPT_TABLE*>(
        SeamPhysical(BootScriptExecutorContext.Script, sizeof(BOOT_SCRIPT_TABLE) + UINT64(Header->Capacity)));
  }
  State->ReturnStatus = BootScriptReplay(Table);
  State->Transfer = reinterpret_cast<UINT64>(&BootScriptRealModeTransfer);
  BootScriptReturn(State->ReturnEntry, AcpiS3Context, State, State->ReturnStack);
}
