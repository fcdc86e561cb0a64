// The Shell image's entry: the library constructors in their fixed order, the main flow, then the destructors
// of those that have one, in reverse.
#include "foundation/device-path/device_path.h"
#include "foundation/services/services.h"
#include "shell/commands/debug/profile/debug1_profile.h"
#include "shell/commands/driver-net/driver1/driver1_profile.h"
#include "shell/commands/driver-net/install1/install1_profile.h"
#include "shell/commands/driver-net/network1/network1_profile.h"
#include "shell/commands/driver-net/tftp/tftp.h"
#include "shell/commands/standard/level1/level1_profile.h"
#include "shell/commands/standard/level2/level2.h"
#include "shell/commands/standard/level3/level3_profile.h"
#include "shell/core/handles/guid_names.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/shell_core.h"

namespace {
using LIBRARY_ROUTINE = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

struct LIBRARY_STEP {
  LIBRARY_ROUTINE Constructor;
  LIBRARY_ROUTINE Destructor;
};

// The command profiles come last: their order is the order in which commands, aliases and profile names are
// registered. Each one tests its own gate (support level, profile mask).
constexpr LIBRARY_STEP LIBRARY_STEPS[] = {
    {DebugSupportInit, nullptr},
    {BootServicesTableInit, nullptr},
    {DevPathSupportInit, nullptr},
    {RuntimeServicesTableInit, nullptr},
    {HiiProtocolsInit, nullptr},
    {VarSupportInit, nullptr},
    {ShellLibConstruct, ShellLibDestruct},
    {HandleInfoConstruct, HandleInfoDestruct},
    {CmdRegConstruct, CmdRegDestruct},
    {Level2ProfileRegister, Level2ProfileUnregister},
    {Level1ProfileRegister, Level1ProfileUnregister},
    {Level3ProfileRegister, Level3ProfileUnregister},
    {Driver1ProfileRegister, Driver1ProfileUnregister},
    {Debug1ProfileRegister, Debug1ProfileUnregister},
    {Install1ProfileRegister, Install1ProfileUnregister},
    {Network1ProfileRegister, Network1ProfileUnregister},
    {TftpProfileRegister, TftpProfileUnregister},
};
}  // namespace

void ShellRunConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  for (const LIBRARY_STEP& Step : LIBRARY_STEPS) Step.Constructor(ImageHandle, SystemTable);
}

void ShellRunDestructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  for (UINTN Index = sizeof(LIBRARY_STEPS) / sizeof(LIBRARY_STEPS[0]); Index-- > 0;)
    if (LIBRARY_STEPS[Index].Destructor) LIBRARY_STEPS[Index].Destructor(ImageHandle, SystemTable);
}

extern "C" EFI_STATUS EFIAPI ShellImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  if (SHELL_SETTINGS.MinimumFirmwareRevision != 0 && SystemTable->Hdr.Revision < SHELL_SETTINGS.MinimumFirmwareRevision)
    return EFI_INCOMPATIBLE_VERSION;
  ShellRunConstructors(ImageHandle, SystemTable);
  const EFI_STATUS Status = ShellInvokeMain();
  ShellRunDestructors(ImageHandle, SystemTable);
  return Status;
}
