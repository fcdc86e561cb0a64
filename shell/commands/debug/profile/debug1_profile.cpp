// Registering the debug1 profile: its string package and its command table.
#include "shell/commands/debug/profile/debug1_profile.h"

#include "debug1_strings.h"
#include "foundation/hii/hii.h"
#include "shell/commands/driver-net/bcfg/bcfg.h"
#include "shell/core/shell_core.h"

EFI_HII_HANDLE Debug1HiiHandle;
constexpr SHELL_PROFILE DEBUG1 = {.HiiHandle = &Debug1HiiHandle,
                                  .UnknownFlag = STR_GEN_PROBLEM,
                                  .TooMany = STR_GEN_TOO_MANY,
                                  .TooFew = STR_GEN_TOO_FEW,
                                  .OutOfMemory = STR_GEN_OUT_MEM};

namespace {

// In registration order. The file and memory commands come before the editors, each group in its own block.
constexpr SHELL_PROFILE_COMMAND DEBUG1_COMMANDS[] = {
    // Files, consoles, memory, variables and devices.
    {u"setsize", CmdSetsize, STR_GET_HELP_SETSIZE},
    {u"comp", CmdComp, STR_GET_HELP_COMP},
    {u"mode", CmdMode, STR_GET_HELP_MODE},
    {u"memmap", CmdMemmap, STR_GET_HELP_MEMMAP},
    {u"eficompress", CmdEficompress, STR_GET_HELP_EFICOMPRESS},
    {u"efidecompress", CmdEfidecompress, STR_GET_HELP_EFIDECOMPRESS},
    {u"dmem", CmdDmem, STR_GET_HELP_DMEM},
    {u"loadpcirom", CmdLoadpcirom, STR_GET_HELP_LOADPCIROM},
    {u"mm", CmdMm, STR_GET_HELP_MM},
    {u"setvar", CmdSetvar, STR_GET_HELP_SETVAR},
    {u"sermode", CmdSermode, STR_GET_HELP_SERMODE},
    // The viewers of PCI and SMBIOS.
    {u"pci", CmdPci, STR_GET_HELP_PCI},
    {u"smbiosview", CmdSmbiosview, STR_GET_HELP_SMBIOSVIEW},
    // Variables and blocks.
    {u"dmpstore", CmdDmpstore, STR_GET_HELP_DMPSTORE},
    {u"dblk", CmdDblk, STR_GET_HELP_DBLK},
    // The editors.
    {u"edit", CmdEdit, STR_GET_HELP_EDIT},
    {u"hexedit", CmdHexedit, STR_GET_HELP_HEXEDIT},
};

}  // namespace

const CHAR16* Debug1GetManFileName() { return u"Debug1Commands"; }

EFI_STATUS EFIAPI Debug1ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  Debug1HiiHandle = nullptr;
  if ((SHELL_SETTINGS.ProfileMask & DEBUG1_PROFILE_BIT) == 0) return EFI_SUCCESS;
  Debug1HiiHandle = HiiPackageListAdd(&DEBUG1_HII_PACKAGE_LIST_GUID, ImageHandle, Debug1Strings, nullptr);
  if (!Debug1HiiHandle) return EFI_DEVICE_ERROR;
  CmdRegRegisterCommands(DEBUG1_COMMANDS, Debug1GetManFileName, 0, u"Debug1", Debug1HiiHandle);
  CmdRegAddAlias(u"dmem", u"mem");
  // bcfg belongs to this profile too.
  return BcfgRegister(ImageHandle, SystemTable, u"Debug1");
}

EFI_STATUS EFIAPI Debug1ProfileUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  if (Debug1HiiHandle) HiiPackageListRemove(Debug1HiiHandle);
  Debug1HiiHandle = nullptr;
  return EFI_SUCCESS;
}
