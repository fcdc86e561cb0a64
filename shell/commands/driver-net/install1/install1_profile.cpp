// Registering the install-1 profile: bcfg under "Install1", unless another profile registered it first.
#include "shell/commands/driver-net/install1/install1_profile.h"

#include "shell/commands/driver-net/bcfg/bcfg.h"
#include "shell/core/shell_core.h"

namespace {
constexpr UINT32 INSTALL1_PROFILE_BIT = 0x4;
}  // namespace

EFI_STATUS EFIAPI Install1ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  if ((SHELL_SETTINGS.ProfileMask & INSTALL1_PROFILE_BIT) == 0) return EFI_SUCCESS;
  return BcfgRegister(ImageHandle, SystemTable, u"Install1");
}

EFI_STATUS EFIAPI Install1ProfileUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return BcfgUnregister(ImageHandle, SystemTable);
}
