// drivers and devtree: one line per driver binding, and the tree of controllers below their roots.
#include "driver1_strings.h"
#include "foundation/device-path/device_path.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/commands/driver-net/driver1/driver1_profile.h"
#include "shell/core/handles/guid_names.h"
#include "uefi/driver-model/driver_configuration.h"
#include "uefi/driver-model/driver_diagnostics.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/images/loaded_image.h"

namespace {

constexpr SHELL_OPTION_SPEC DRIVERS_PARAM_TABLE[] = {
    {u"-sfo", SHELL_OPTION_FLAG}, {u"-l", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_OPTION_SPEC DEVTREE_PARAM_TABLE[] = {
    {u"-d", SHELL_OPTION_FLAG}, {u"-l", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC DRIVERS = {
    .Name = u"drivers", .Profile = &DRIVER1, .Options = DRIVERS_PARAM_TABLE, .MaxArguments = 0, .UsesCollation = TRUE};
constexpr SHELL_COMMAND_SPEC DEVTREE = {
    .Name = u"devtree", .Profile = &DRIVER1, .Options = DEVTREE_PARAM_TABLE, .MaxArguments = 1, .UsesCollation = TRUE};

constexpr HANDLE_RELATION_FLAGS MANAGED = HR_DEVICE_HANDLE | HR_CONTROLLER_HANDLE;  // 0x500
constexpr HANDLE_RELATION_FLAGS PARENTS = HR_PARENT_HANDLE;                         // 0x200
constexpr UINTN DRIVER_NAME_COLUMNS = 35;

CHAR16* DriversGetImageName(EFI_HANDLE Driver) {
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  if (EFI_ERROR(LibBootServices->OpenProtocol(Driver, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Image),
                                              LibImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Device = nullptr;
  const EFI_STATUS Status = LibBootServices->OpenProtocol(Image->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                          reinterpret_cast<void**>(&Device), LibImageHandle, nullptr,
                                                          EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  CHAR16* Text = nullptr;
  if (!EFI_ERROR(Status)) {
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Full(DevPathAppend(Device, Image->FilePath));
    if (Full) {
      Text = ShellLibShellProtocol->GetFilePathFromDevicePath(Full.Get());
      if (!Text) Text = DevPathToText(Full.Get(), TRUE, TRUE);
    }
    LibBootServices->CloseProtocol(Image->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, LibImageHandle, nullptr);
  }
  LibBootServices->CloseProtocol(Driver, &EFI_LOADED_IMAGE_PROTOCOL_GUID, LibImageHandle, nullptr);
  return Text;
}

UINT32 DriversGetVersion(EFI_HANDLE Driver) {
  EFI_DRIVER_BINDING_PROTOCOL* Binding = nullptr;
  if (EFI_ERROR(LibBootServices->OpenProtocol(Driver, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                              reinterpret_cast<void**>(&Binding), LibImageHandle, nullptr,
                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return 0xFFFFFFFF;
  const UINT32 Version = Binding->Version;
  LibBootServices->CloseProtocol(Driver, &EFI_DRIVER_BINDING_PROTOCOL_GUID, LibImageHandle, nullptr);
  return Version;
}

// Version 2 of the configuration protocol is not looked for here.
BOOLEAN DriversHasConfiguration(EFI_HANDLE Driver) {
  return Driver1HasProtocol(Driver, EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID);
}

BOOLEAN DriversHasDiagnostics(EFI_HANDLE Driver) {
  return Driver1HasProtocol(Driver, EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID) ||
         Driver1HasProtocol(Driver, EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID);
}

// "-l" into *Language; FALSE (after the message) when it has no value.
bool ReadLanguage(const SHELL_COMMAND& Command, PoolPtr<CHAR8>& Language) {
  if (!Command.Flag(u"-l")) return true;
  if (!Command.Value(u"-l")) return false;
  Language.Reset(Driver1AsciiCopy(Command.Value(u"-l")));
  return true;
}

SHELL_STATUS DevtreePrintNode(EFI_HANDLE Handle, const CHAR8* Language, BOOLEAN DevicePaths, UINTN Indent,
                              const CHAR16* NodeFormat) {
  if (ShellLibBreakRequested()) return SHELL_ABORTED;
  if (Driver1HasProtocol(Handle, EFI_DRIVER_BINDING_PROTOCOL_GUID) ||
      Driver1HasProtocol(Handle, EFI_LOADED_IMAGE_PROTOCOL_GUID))
    return SHELL_SUCCESS;
  const UINTN LineSize = StrByteSize(NodeFormat) + 20;
  PoolPtr<CHAR16> Line(static_cast<CHAR16*>(PoolAllocZeroed(LineSize)));
  if (!Line) return SHELL_OUT_OF_RESOURCES;
  FormatSPrint(Line.Get(), LineSize, u"%%%ds %s", Indent, NodeFormat);
  CHAR16* Name = nullptr;
  const EFI_SHELL_DEVICE_NAME_FLAGS Flags = DevicePaths
                                                ? EFI_DEVICE_NAME_USE_DEVICE_PATH
                                                : EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH;
  ShellLibShellProtocol->GetDeviceName(Handle, Flags, const_cast<CHAR8*>(Language), &Name);
  PoolPtr<CHAR16> OwnedName(Name);
  ShellLibPrintf(-1, -1, Line.Get(), u"", HandleInfoHandleToIndex(Handle), Name ? Name : u"Unknown");

  UINT64 Count = 0;
  EFI_HANDLE* Children = nullptr;
  HandleInfoGetChildHandles(Handle, &Count, &Children);
  PoolPtr<EFI_HANDLE> OwnedChildren(Children);
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINT64 Index = 0; Index < Count && Result == SHELL_SUCCESS; ++Index) {
    Result = DevtreePrintNode(Children[Index], Language, DevicePaths, Indent + 2, NodeFormat);
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdDrivers(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(DRIVERS);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  PoolPtr<CHAR8> Language;
  if (!ReadLanguage(Command, Language)) return Command.Complain(SHELL_INVALID_PARAMETER, STR_MISSING_VALUE, u"-l");
  const BOOLEAN Sfo = Command.Flag(u"-sfo");
  PoolPtr<CHAR16> Format(
      HiiStringGetBestLang(Command.Hii(), Sfo ? STR_DRIVERS_SFO_LINE : STR_DRIVERS_LINE, Language.Get()));
  if (!Format) return SHELL_OUT_OF_RESOURCES;
  if (Sfo) {
    ShellLibPrintHii(-1, -1, Language.Get(), STR_SFO_HEADER, Command.Hii(), u"drivers");
  } else {
    ShellLibPrintHii(-1, -1, Language.Get(), STR_DRIVERS_HEADER, Command.Hii());
  }
  PoolPtr<EFI_HANDLE> Drivers(HandleInfoGetHandleBuffer(&EFI_DRIVER_BINDING_PROTOCOL_GUID));
  for (EFI_HANDLE* Driver = Drivers.Get(); Driver && *Driver; ++Driver) {
    UINT64 Children = 0;
    HandleInfoGetDriverChildren(*Driver, &Children, nullptr);
    const UINT64 Devices = Driver1RelationCount(*Driver, nullptr, MANAGED);
    PoolPtr<CHAR16> ImagePath(DriversGetImageName(*Driver));
    // A driver without a component name shows an empty name.
    const CHAR16* Name = HandleInfoGetDriverName(*Driver, Language.Get());
    CHAR16 Short[DRIVER_NAME_COLUMNS + 1] = {};
    if (Name && !Sfo) {
      StrCopyNSafe(Short, DRIVER_NAME_COLUMNS + 1, Name, DRIVER_NAME_COLUMNS);
      Name = Short;
    }
    const CHAR16 Kind = Children ? u'B' : Devices ? u'D' : u'?';
    ShellLibPrintf(-1, -1, Format.Get(), HandleInfoHandleToIndex(*Driver), DriversGetVersion(*Driver), Kind,
                   DriversHasConfiguration(*Driver) ? u'Y' : u'N', DriversHasDiagnostics(*Driver) ? u'Y' : u'N',
                   Devices, Children, Name ? Name : u"", ImagePath ? ImagePath.Get() : u"");
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI CmdDevtree(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(DEVTREE);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  PoolPtr<CHAR8> Language;
  if (!ReadLanguage(Command, Language)) return Command.Complain(SHELL_INVALID_PARAMETER, STR_MISSING_VALUE, u"-l");
  const BOOLEAN DevicePaths = Command.Flag(u"-d");
  PoolPtr<CHAR16> NodeFormat(HiiStringGetBestLang(Command.Hii(), STR_DEVTREE_NODE, Language.Get()));
  if (!NodeFormat) return SHELL_OUT_OF_RESOURCES;

  if (Command.Arguments() == 1) {
    EFI_HANDLE Handle = nullptr;
    if (!Driver1ReadHandle(Command.Argument(1), &Handle) || !Handle) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_HANDLE_NOT_FOUND, Command.Argument(1));
    }
    return DevtreePrintNode(Handle, Language.Get(), DevicePaths, 0, NodeFormat.Get());
  }
  // Indexes of handles that an unload or a reconnect destroyed are skipped: the roots after them still count.
  SHELL_STATUS Result = SHELL_SUCCESS;
  PoolPtr<EFI_HANDLE> Handles(HandleInfoGetHandleBuffer(nullptr));
  UINT64 Last = 0;
  for (EFI_HANDLE* Handle = Handles.Get(); Handle && *Handle; ++Handle) {
    const UINT64 Index = HandleInfoHandleToIndex(*Handle);
    if (Index > Last) Last = Index;
  }
  for (UINT64 Index = 1; Index <= Last; ++Index) {
    const EFI_HANDLE Handle = HandleInfoIndexToHandle(Index);
    if (!Handle || !Driver1HasProtocol(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID)) continue;
    if (Driver1RelationCount(nullptr, Handle, PARENTS) != 0) continue;
    Result = DevtreePrintNode(Handle, Language.Get(), DevicePaths, 0, NodeFormat.Get());
    if (Result == SHELL_ABORTED) break;
  }
  return Result;
}
