// Boot#### variables as the boot manager reads them: a malformed option is refused, never read past.
#include <vector>

#include "boot-manager/options/boot_options.h"
#include "foundation/collections/lists.h"
#include "foundation/memory/pool.h"
#include "support/fake_boot_services.h"

namespace {

std::vector<UINT8> Variable;

EFI_STATUS EFIAPI GetVariable(const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes, UINTN* Size, void* Data) {
  if (Attributes) *Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  if (*Size < Variable.size()) {
    *Size = Variable.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Variable.size();
  if (!Variable.empty()) __builtin_memcpy(Data, Variable.data(), Variable.size());
  return EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static FakeBootServices Services;
  Services.PoolTypes.clear();  // a record of every allocation, which would grow over the run
  Services.RuntimeServices.GetVariable = GetVariable;
  Variable.assign(Data, Data + Size);
  BootOptIsValidLoadOption(Variable.data(), Variable.size());
  LIST_LINK List;
  ListInit(&List);
  if (BOOT_OPTION_RECORD* Record = BootOptLoadRecord(&List, u"Boot0001")) {
    if (Record->DevicePath) PoolFree(BootOptDevicePathToText(Record->DevicePath));
  }
  BootOptFreeList(&List);
  return 0;
}
