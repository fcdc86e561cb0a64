// devices and openinfo: the controllers of the driver model, and who has a handle's protocols open.
#include "driver1_strings.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/commands/driver-net/driver1/driver1_profile.h"
#include "shell/core/handles/guid_names.h"
#include "uefi/driver-model/driver_configuration.h"
#include "uefi/driver-model/driver_diagnostics.h"

namespace {

constexpr SHELL_OPTION_SPEC DEVICES_PARAM_TABLE[] = {
    {u"-sfo", SHELL_OPTION_FLAG}, {u"-l", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC DEVICES = {
    .Name = u"devices", .Profile = &DRIVER1, .Options = DEVICES_PARAM_TABLE, .MaxArguments = 0, .UsesCollation = TRUE};
constexpr SHELL_COMMAND_SPEC OPENINFO = {
    .Name = u"openinfo", .Profile = &DRIVER1, .MinArguments = 1, .MaxArguments = 1, .UsesCollation = TRUE};

constexpr HANDLE_RELATION_FLAGS PARENT_CONTROLLERS = HR_PARENT_HANDLE;
constexpr HANDLE_RELATION_FLAGS MANAGING_DRIVERS = HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER;

struct OPEN_ATTRIBUTE_NAME {
  UINT32 Attributes;
  const CHAR16* Name;
};
constexpr OPEN_ATTRIBUTE_NAME OPEN_ATTRIBUTE_NAMES[] = {
    {EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, u"HandProt "},
    {EFI_OPEN_PROTOCOL_GET_PROTOCOL, u"GetProt  "},
    {EFI_OPEN_PROTOCOL_TEST_PROTOCOL, u"TestProt "},
    {EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, u"Child    "},
    {EFI_OPEN_PROTOCOL_BY_DRIVER, u"Driver   "},
    {EFI_OPEN_PROTOCOL_EXCLUSIVE, u"Exclusive"},
    {EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE, u"DriverEx "},
};

const CHAR16* OpenAttributeName(UINT32 Attributes) {
  for (const OPEN_ATTRIBUTE_NAME& Row : OPEN_ATTRIBUTE_NAMES) {
    if (Row.Attributes == Attributes) return Row.Name;
  }
  return u"Unknown  ";
}

struct DEVICE_LINE {
  CHAR16 Type;
  BOOLEAN Configuration;
  BOOLEAN Diagnostics;
  UINT64 Parents;
  UINT64 Drivers;
  UINT64 Children;
  CHAR16* Name;
};

EFI_STATUS DevicesGetInfo(EFI_HANDLE Handle, DEVICE_LINE* Line, const CHAR8* Language) {
  *Line = {.Type = u' '};
  ShellLibShellProtocol->GetDeviceName(Handle, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH,
                                       const_cast<CHAR8*>(Language), &Line->Name);
  HandleInfoGetChildHandles(Handle, &Line->Children, nullptr);
  Line->Parents = Driver1RelationCount(nullptr, Handle, PARENT_CONTROLLERS);
  Line->Type = Line->Parents == 0 ? u'R' : Line->Children ? u'B' : u'D';
  EFI_HANDLE* Drivers = nullptr;
  const EFI_STATUS Status = HandleInfoGetHandlesByRelation(nullptr, Handle, MANAGING_DRIVERS, &Line->Drivers, &Drivers);
  for (UINT64 Index = 0; Index < Line->Drivers; ++Index) {
    if (Driver1HasProtocol(Drivers[Index], EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID)) Line->Configuration = TRUE;
    if (Driver1HasProtocol(Drivers[Index], EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID) ||
        Driver1HasProtocol(Drivers[Index], EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID))
      Line->Diagnostics = TRUE;
  }
  PoolFree(Drivers);
  return Status;
}

EFI_STATUS OpeninfoPrintHandle(EFI_HANDLE Handle) {
  if (!Handle) return EFI_INVALID_PARAMETER;
  EFI_GUID** Guids = nullptr;
  UINTN GuidCount = 0;
  TRY(LibBootServices->ProtocolsPerHandle(Handle, &Guids, &GuidCount));
  PoolPtr<EFI_GUID*> OwnedGuids(Guids);
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Protocol = 0; Protocol < GuidCount; ++Protocol) {
    PoolPtr<CHAR16> Name(HandleInfoGuidToName(Guids[Protocol], nullptr));
    if (!Name) continue;
    ShellLibPrintf(-1, -1, u"%H%s%N\r\n", Name.Get());
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
    UINTN EntryCount = 0;
    Status = LibBootServices->OpenProtocolInformation(Handle, Guids[Protocol], &Entries, &EntryCount);
    if (EFI_ERROR(Status)) continue;
    PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> OwnedEntries(Entries);
    for (UINTN Entry = 0; Entry < EntryCount; ++Entry) {
      const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY& Open = Entries[Entry];
      // An agent without a component name (the core itself) shows an empty name.
      const CHAR16* Named = HandleInfoGetDriverName(Open.AgentHandle, nullptr);
      const CHAR16* DriverName = Named ? Named : u"";
      const UINT64 Agent = HandleInfoHandleToIndex(Open.AgentHandle);
      const UINT64 Controller = HandleInfoHandleToIndex(Open.ControllerHandle);
      if (Controller) {
        ShellLibPrintHii(-1, -1, nullptr, STR_OPENINFO_LINE, Driver1HiiHandle, Agent, Controller, Open.OpenCount,
                         OpenAttributeName(Open.Attributes), DriverName);
      } else {
        ShellLibPrintHii(-1, -1, nullptr, STR_OPENINFO_LINE_NO_CONTROLLER, Driver1HiiHandle, Agent, Open.OpenCount,
                         OpenAttributeName(Open.Attributes), DriverName);
      }
    }
  }
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI CmdDevices(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(DEVICES);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  PoolPtr<CHAR8> Language;
  if (Command.Flag(u"-l")) {
    if (!Command.Value(u"-l")) return Command.Complain(SHELL_INVALID_PARAMETER, STR_MISSING_VALUE, u"-l");
    Language.Reset(Driver1AsciiCopy(Command.Value(u"-l")));
  }
  const BOOLEAN Sfo = Command.Flag(u"-sfo");
  if (Sfo) {
    ShellLibPrintHii(-1, -1, Language.Get(), STR_SFO_HEADER, Command.Hii(), u"devices");
  } else {
    ShellLibPrintHii(-1, -1, Language.Get(), STR_DEVICES_HEADER, Command.Hii());
  }
  PoolPtr<EFI_HANDLE> Handles(HandleInfoGetHandleBuffer(nullptr));
  for (EFI_HANDLE* Handle = Handles.Get(); Handle && *Handle; ++Handle) {
    DEVICE_LINE Line;
    DevicesGetInfo(*Handle, &Line, Language.Get());
    PoolPtr<CHAR16> Name(Line.Name);
    if (Name && (Line.Parents || Line.Drivers || Line.Children)) {
      const CHAR16 Yes = Sfo ? u'Y' : u'X';
      const CHAR16 No = Sfo ? u'N' : u'-';
      ShellLibPrintHii(-1, -1, Language.Get(), Sfo ? STR_DEVICES_SFO_LINE : STR_DEVICES_LINE, Command.Hii(),
                       HandleInfoHandleToIndex(*Handle), Line.Type, Line.Configuration ? Yes : No,
                       Line.Diagnostics ? Yes : No, Line.Parents, Line.Drivers, Line.Children, Name.Get());
    }
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI CmdOpeninfo(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(OPENINFO);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  const CHAR16* Word = Command.Argument(1);
  EFI_HANDLE Handle = nullptr;
  if (!Driver1ReadHandle(Word, &Handle) || !Handle) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_HANDLE_NOT_FOUND, Word);
  }
  Command.Say(STR_OPENINFO_HANDLE, HandleInfoHandleToIndex(Handle), Handle);
  if (EFI_ERROR(OpeninfoPrintHandle(Handle))) return Command.Complain(SHELL_NOT_FOUND, STR_HANDLE_NOT_FOUND, Word);
  return SHELL_SUCCESS;
}
