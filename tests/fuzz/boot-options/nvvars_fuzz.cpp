// The "NvVars" file as it comes back from a disk: a damaged file gives an error, never a read past its end.
#include "boot-manager/nvvars/variable_serial.h"
#include "support/fake_boot_services.h"

namespace {

EFI_STATUS CountRecord(void* Context, const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes, UINT32 Size,
                       const void* Data) {
  ++*static_cast<UINTN*>(Context);
  return EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static FakeBootServices Services;
  Services.PoolTypes.clear();  // a record of every allocation, which would grow over the run
  SERVAR_INSTANCE* Instance = nullptr;
  if (EFI_ERROR(SerVarFromBuffer(&Instance, Data, Size))) return 0;
  UINTN Records = 0;
  SerVarForEach(Instance, CountRecord, &Records);
  SerVarFree(Instance);
  return 0;
}
