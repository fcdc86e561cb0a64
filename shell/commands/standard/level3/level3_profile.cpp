// Registering the level-3 profile.
#include "shell/commands/standard/level3/level3_profile.h"

#include "foundation/hii/hii.h"
#include "level3_strings.h"

EFI_HII_HANDLE Level3HiiHandle;
constexpr SHELL_PROFILE LEVEL3 = {
    .HiiHandle = &Level3HiiHandle, .UnknownFlag = STR_UNKNOWN_FLAG, .TooMany = STR_TOO_MANY, .TooFew = STR_TOO_FEW};

namespace {

struct LEVEL3_COMMAND {
  const CHAR16* Name;
  SHELL_COMMAND_HANDLER Handler;
  BOOLEAN SetsLastError;
  EFI_STRING_ID Help;
};

constexpr LEVEL3_COMMAND LEVEL3_COMMANDS[] = {
    {u"type", CmdType, TRUE, STR_HELP_TYPE},    {u"touch", CmdTouch, TRUE, STR_HELP_TOUCH},
    {u"ver", CmdVer, TRUE, STR_HELP_VER},       {u"alias", CmdAlias, TRUE, STR_HELP_ALIAS},
    {u"cls", CmdCls, TRUE, STR_HELP_CLS},       {u"echo", CmdEcho, FALSE, STR_HELP_ECHO},
    {u"pause", CmdPause, TRUE, STR_HELP_PAUSE}, {u"getmtc", CmdGetmtc, TRUE, STR_HELP_GETMTC},
    {u"help", CmdHelp, TRUE, STR_HELP_HELP},
};

}  // namespace

const CHAR16* Level3GetManFileName() { return u"ShellCommands"; }

EFI_STATUS EFIAPI Level3ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  Level3HiiHandle = nullptr;
  if (SHELL_SUPPORT_LEVEL <= 2) return EFI_SUCCESS;
  Level3HiiHandle = HiiPackageListAdd(&LEVEL3_HII_PACKAGE_LIST_GUID, ImageHandle, Level3Strings, nullptr);
  if (!Level3HiiHandle) return EFI_DEVICE_ERROR;
  for (const LEVEL3_COMMAND& Command : LEVEL3_COMMANDS) {
    CmdRegRegisterCommand(Command.Name, Command.Handler, Level3GetManFileName, 3, u"", Command.SetsLastError,
                          Level3HiiHandle, Command.Help);
  }
  CmdRegAddAlias(u"type", u"cat");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Level3ProfileUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  if (Level3HiiHandle) HiiPackageListRemove(Level3HiiHandle);
  Level3HiiHandle = nullptr;
  return EFI_SUCCESS;
}
