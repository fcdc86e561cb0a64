// Registering the network-1 profile: ping and ifconfig under "network1".
#include "shell/commands/driver-net/network1/network1_profile.h"

#include "foundation/hii/hii.h"
#include "network1_strings.h"
#include "shell/core/shell_core.h"

// Adds the string package first and then the two commands whose help texts come from it, and
// shares the package's handle through a global that stays null when the profile is masked out.
EFI_HII_HANDLE Network1HiiHandle;
// Holds the address of the handle, not its value, because the handle is only filled in at
// registration.
constexpr SHELL_PROFILE NETWORK1 = {.HiiHandle = &Network1HiiHandle,
                                    .UnknownFlag = STR_INVALID_ARGUMENT,
                                    .TooMany = STR_TOO_MANY,
                                    .TooFew = STR_TOO_FEW};

namespace {

constexpr SHELL_PROFILE_COMMAND NETWORK1_COMMANDS[] = {
    {u"ping", CmdPing, STR_HELP_PING},
    {u"ifconfig", CmdIfconfig, STR_HELP_IFCONFIG},
};

constexpr UINT32 NETWORK1_PROFILE_BIT = 0x8;

}  // namespace

const CHAR16* Network1GetManFileName() { return u"ShellCommands"; }

EFI_STATUS EFIAPI Network1ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  Network1HiiHandle = nullptr;
  // A cleared profile bit counts as success: no command is registered, and the null handle tells
  // Network1ProfileUnregister that there is no package to remove.
  if ((SHELL_SETTINGS.ProfileMask & NETWORK1_PROFILE_BIT) == 0) return EFI_SUCCESS;
  Network1HiiHandle = HiiPackageListAdd(&NETWORK1_HII_PACKAGE_LIST_GUID, ImageHandle, Network1Strings, nullptr);
  if (!Network1HiiHandle) return EFI_DEVICE_ERROR;
  CmdRegRegisterCommands(NETWORK1_COMMANDS, Network1GetManFileName, 0, u"network1", Network1HiiHandle);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Network1ProfileUnregister(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (Network1HiiHandle) HiiPackageListRemove(Network1HiiHandle);
  Network1HiiHandle = nullptr;
  return EFI_SUCCESS;
}
