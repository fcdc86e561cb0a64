// Registering the level-3 profile.
#include "shell/commands/standard/level3/level3_profile.h"

#include "foundation/hii/hii.h"
#include "level3_strings.h"

EFI_HII_HANDLE Level3HiiHandle;
constexpr SHELL_PROFILE LEVEL3 = {
    .HiiHandle = &Level3HiiHandle, .UnknownFlag = STR_UNKNOWN_FLAG, .TooMany = STR_TOO_MANY, .TooFew = STR_TOO_FEW};

namespace {

constexpr SHELL_PROFILE_COMMAND LEVEL3_COMMANDS[] = {
    {u"type", CmdType, STR_HELP_TYPE, TRUE},    {u"touch", CmdTouch, STR_HELP_TOUCH, TRUE},
    {u"ver", CmdVer, STR_HELP_VER, TRUE},       {u"alias", CmdAlias, STR_HELP_ALIAS, TRUE},
    {u"cls", CmdCls, STR_HELP_CLS, TRUE},       {u"echo", CmdEcho, STR_HELP_ECHO, FALSE},
    {u"pause", CmdPause, STR_HELP_PAUSE, TRUE}, {u"getmtc", CmdGetmtc, STR_HELP_GETMTC, TRUE},
    {u"help", CmdHelp, STR_HELP_HELP, TRUE},
};

}  // namespace

const CHAR16* Level3GetManFileName() { return u"ShellCommands"; }

EFI_STATUS EFIAPI Level3ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  Level3HiiHandle = nullptr;
  if (SHELL_SUPPORT_LEVEL <= 2) return EFI_SUCCESS;
  Level3HiiHandle = HiiPackageListAdd(&LEVEL3_HII_PACKAGE_LIST_GUID, ImageHandle, Level3Strings, nullptr);
  if (!Level3HiiHandle) return EFI_DEVICE_ERROR;
  CmdRegRegisterCommands(LEVEL3_COMMANDS, Level3GetManFileName, 3, u"", Level3HiiHandle);
  CmdRegAddAlias(u"type", u"cat");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Level3ProfileUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  if (Level3HiiHandle) HiiPackageListRemove(Level3HiiHandle);
  Level3HiiHandle = nullptr;
  return EFI_SUCCESS;
}
