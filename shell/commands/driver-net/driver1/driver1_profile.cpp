// Registering the driver-1 profile, and what its commands share.
#include "shell/commands/driver-net/driver1/driver1_profile.h"

#include "driver1_strings.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/core/handles/guid_names.h"
#include "shell/core/shell_core.h"

EFI_HII_HANDLE Driver1HiiHandle;
BOOLEAN ReconnectActive;
constexpr SHELL_PROFILE DRIVER1 = {
    .HiiHandle = &Driver1HiiHandle, .UnknownFlag = STR_UNKNOWN_FLAG, .TooMany = STR_TOO_MANY, .TooFew = STR_TOO_FEW};

namespace {

constexpr SHELL_PROFILE_COMMAND DRIVER1_COMMANDS[] = {
    {u"connect", CmdConnect, STR_HELP_CONNECT},       {u"devices", CmdDevices, STR_HELP_DEVICES},
    {u"openinfo", CmdOpeninfo, STR_HELP_OPENINFO},    {u"disconnect", CmdDisconnect, STR_HELP_DISCONNECT},
    {u"reconnect", CmdReconnect, STR_HELP_RECONNECT}, {u"unload", CmdUnload, STR_HELP_UNLOAD},
    {u"drvdiag", CmdDrvdiag, STR_HELP_DRVDIAG},       {u"dh", CmdDh, STR_HELP_DH},
    {u"drivers", CmdDrivers, STR_HELP_DRIVERS},       {u"devtree", CmdDevtree, STR_HELP_DEVTREE},
    {u"drvcfg", CmdDrvcfg, STR_HELP_DRVCFG},
};

constexpr UINT32 DRIVER1_PROFILE_BIT = 0x1;

}  // namespace

const CHAR16* Driver1GetManFileName() { return u"Driver1Commands"; }

EFI_STATUS EFIAPI Driver1ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  Driver1HiiHandle = nullptr;
  if ((SHELL_SETTINGS.ProfileMask & DRIVER1_PROFILE_BIT) == 0) return EFI_SUCCESS;
  Driver1HiiHandle = HiiPackageListAdd(&DRIVER1_HII_PACKAGE_LIST_GUID, ImageHandle, Driver1Strings, nullptr);
  if (!Driver1HiiHandle) return EFI_DEVICE_ERROR;
  CmdRegRegisterCommands(DRIVER1_COMMANDS, Driver1GetManFileName, 0, u"Driver1", Driver1HiiHandle);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Driver1ProfileUnregister(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (Driver1HiiHandle) HiiPackageListRemove(Driver1HiiHandle);
  Driver1HiiHandle = nullptr;
  return EFI_SUCCESS;
}

SHELL_STATUS Driver1StatusFromEfi(EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) return SHELL_SUCCESS;
  if (Status == EFI_SECURITY_VIOLATION) return SHELL_SECURITY_VIOLATION;
  if (Status == EFI_INVALID_PARAMETER) return SHELL_INVALID_PARAMETER;
  return SHELL_NOT_FOUND;
}

BOOLEAN Driver1HasProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol) {
  if (!Handle) return FALSE;
  return !EFI_ERROR(LibBootServices->OpenProtocol(Handle, &Protocol, nullptr, LibImageHandle, nullptr,
                                                  EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

BOOLEAN Driver1ReadHandle(const CHAR16* Word, EFI_HANDLE* Handle) {
  *Handle = nullptr;
  UINT64 Index = 0;
  if (!Word || EFI_ERROR(ShellLibStrToU64(Word, &Index, TRUE, FALSE))) return FALSE;
  *Handle = HandleInfoIndexToHandle(Index);
  return TRUE;
}

CHAR8* Driver1AsciiCopy(const CHAR16* Text) {
  if (!Text) return nullptr;
  const UINTN Length = StrLength(Text);
  auto* Copy = static_cast<CHAR8*>(PoolAllocZeroed(Length + 1));
  if (Copy) StrNarrowToAscii(Text, Copy);
  return Copy;
}

UINT64 Driver1RelationCount(EFI_HANDLE Driver, EFI_HANDLE Controller, UINT64 Mask) {
  UINT64 Count = 0;
  EFI_HANDLE* Buffer = nullptr;
  if (EFI_ERROR(HandleInfoGetHandlesByRelation(Driver, Controller, Mask, &Count, &Buffer))) return 0;
  PoolFree(Buffer);
  return Count;
}
