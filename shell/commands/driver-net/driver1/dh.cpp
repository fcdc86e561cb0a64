// dh: the handle database, every handle with its protocols, one handle in detail, or the handles of one protocol,
// with the driver model's view of each on request.
#include "driver1_strings.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/commands/driver-net/driver1/driver1_profile.h"
#include "shell/core/handles/guid_names.h"
#include "uefi/driver-model/driver_configuration.h"
#include "uefi/driver-model/driver_diagnostics.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/images/loaded_image.h"

namespace {

constexpr SHELL_OPTION_SPEC DH_PARAM_TABLE[] = {{u"-p", SHELL_OPTION_VALUE},  {u"-d", SHELL_OPTION_FLAG},
                                                {u"-v", SHELL_OPTION_FLAG},   {u"-verbose", SHELL_OPTION_FLAG},
                                                {u"-sfo", SHELL_OPTION_FLAG}, {u"-l", SHELL_OPTION_VALUE},
                                                {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC DH = {
    .Name = u"dh", .Profile = &DRIVER1, .Options = DH_PARAM_TABLE, .MaxArguments = 1, .UsesCollation = TRUE};

constexpr HANDLE_RELATION_FLAGS MANAGING_DRIVERS = HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER;  // 0xC
constexpr HANDLE_RELATION_FLAGS PARENTS = HR_PARENT_HANDLE;                                      // 0x200
constexpr HANDLE_RELATION_FLAGS MANAGED = HR_DEVICE_HANDLE | HR_CONTROLLER_HANDLE;               // 0x500
constexpr HANDLE_RELATION_FLAGS CHILDREN = HR_DEVICE_HANDLE | HR_CHILD_HANDLE;                   // 0x900

struct DH_REQUEST {
  BOOLEAN Verbose;
  BOOLEAN Sfo;
  BOOLEAN DriverModel;
  const CHAR8* Language;
};

void Print(EFI_STRING_ID Message, auto... Arguments) {
  ShellLibPrintHii(-1, -1, nullptr, Message, Driver1HiiHandle, Arguments...);
}

CHAR16* DhProtocolList(EFI_HANDLE Handle, const CHAR8* Language, const CHAR16* Separator, BOOLEAN Verbose,
                       BOOLEAN WithDumps) {
  EFI_GUID** Guids = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->ProtocolsPerHandle(Handle, &Guids, &Count))) return nullptr;
  PoolPtr<EFI_GUID*> OwnedGuids(Guids);
  CHAR16* Text = nullptr;
  UINTN Capacity = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    PoolPtr<CHAR16> Name(HandleInfoGuidToName(Guids[Index], Language));
    if (Name) {
      if (Text && Text[0]) ShellLibStrGrowCat(&Text, &Capacity, Separator, 0);
      ShellLibStrGrowCat(&Text, &Capacity, u"%H", 0);
      ShellLibStrGrowCat(&Text, &Capacity, Name.Get(), 0);
      ShellLibStrGrowCat(&Text, &Capacity, u"%N", 0);
    }
    if (!WithDumps) continue;
    PoolPtr<CHAR16> Dump(HandleInfoDumpProtocol(Handle, Guids[Index], Verbose));
    if (!Dump) continue;
    if (Verbose) {
      ShellLibStrGrowCat(&Text, &Capacity, Separator, 0);
      ShellLibStrGrowCat(&Text, &Capacity, Dump.Get(), 0);
    } else {
      ShellLibStrGrowCat(&Text, &Capacity, u"(", 0);
      ShellLibStrGrowCat(&Text, &Capacity, Dump.Get(), 0);
      ShellLibStrGrowCat(&Text, &Capacity, u")\r\n", 0);
    }
  }
  if (!Text || !Text[0]) {
    PoolFree(Text);
    return nullptr;
  }
  ShellLibStrGrowCat(&Text, &Capacity, Separator, 0);
  return Text;
}

EFI_STATUS DhGetDriverName(EFI_HANDLE Driver, const CHAR8* Language, CHAR16** Name) {
  *Name = nullptr;
  EFI_COMPONENT_NAME2_PROTOCOL* ComponentName = nullptr;
  if (EFI_ERROR(LibBootServices->OpenProtocol(Driver, &EFI_COMPONENT_NAME2_PROTOCOL_GUID,
                                              reinterpret_cast<void**>(&ComponentName), LibImageHandle, nullptr,
                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
      EFI_ERROR(LibBootServices->OpenProtocol(Driver, &EFI_COMPONENT_NAME_PROTOCOL_GUID,
                                              reinterpret_cast<void**>(&ComponentName), LibImageHandle, nullptr,
                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_NOT_FOUND;
  }
  PoolPtr<CHAR8> Picked(HandleInfoPickLanguage(ComponentName->SupportedLanguages, Language, FALSE));
  CHAR16* Found = nullptr;
  const EFI_STATUS Status = ComponentName->GetDriverName(ComponentName, Picked.Get(), &Found);
  if (!EFI_ERROR(Status) && Found) {
    UINTN Capacity = 0;
    ShellLibStrGrowCat(Name, &Capacity, Found, 0);
  }
  return Status;
}

EFI_STATUS DhGetImageDevicePathText(EFI_HANDLE Handle, CHAR16** Text) {
  if (!Handle || !Text) return EFI_INVALID_PARAMETER;
  *Text = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  TRY(LibBootServices->OpenProtocol(Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Image),
                                    LibImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  *Text = DevPathToText(Image->FilePath, TRUE, TRUE);
  return EFI_SUCCESS;
}

// The device name of a handle, or NULL.
CHAR16* DeviceName(EFI_HANDLE Handle, const CHAR8* Language) {
  CHAR16* Name = nullptr;
  ShellLibShellProtocol->GetDeviceName(Handle, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH,
                                       const_cast<CHAR8*>(Language), &Name);
  return Name;
}

const CHAR16* Or(const CHAR16* Text, const CHAR16* Otherwise) { return Text ? Text : Otherwise; }

struct HANDLE_LIST {
  UINT64 Count = 0;
  EFI_HANDLE* Handles = nullptr;
  ~HANDLE_LIST() { PoolFree(Handles); }
};

// Prints the controller part; FALSE when its last name lookup failed.
BOOLEAN DhControllerPart(EFI_HANDLE Handle, const CHAR8* Language, const HANDLE_LIST& Drivers,
                         const HANDLE_LIST& Parents, const HANDLE_LIST& Children, BOOLEAN Configuration,
                         BOOLEAN Diagnostics) {
  BOOLEAN LastFound = TRUE;
  {
    PoolPtr<CHAR16> Name(DeviceName(Handle, Language));
    LastFound = Name.Get() != nullptr;
    Print(STR_DH_CONTROLLER_NAME, Or(Name.Get(), u"<Unknown>"));
  }
  const EFI_DEVICE_PATH_PROTOCOL* OwnPath = DevPathOfHandle(Handle);
  PoolPtr<CHAR16> Path(OwnPath ? DevPathToText(OwnPath, TRUE, FALSE) : nullptr);
  const CHAR16* Type = Parents.Count == 0 ? u"ROOT" : Children.Count ? u"BUS" : u"DEVICE";
  Print(STR_DH_CONTROLLER_INFO, Or(Path.Get(), u"<None>"), Type, Configuration ? u"YES" : u"NO",
        Diagnostics ? u"YES" : u"NO");
  Print(STR_DH_MANAGED_BY, Drivers.Count ? u"" : u"<None>");
  for (UINT64 Index = 0; Index < Drivers.Count; ++Index) {
    CHAR16* Found = nullptr;
    if (EFI_ERROR(DhGetDriverName(Drivers.Handles[Index], Language, &Found)) || !Found) {
      PoolFree(Found);
      Found = nullptr;
      DhGetImageDevicePathText(Drivers.Handles[Index], &Found);
    }
    PoolPtr<CHAR16> Name(Found);
    LastFound = Name.Get() != nullptr;
    Print(STR_DH_MANAGING_DRIVER, HandleInfoHandleToIndex(Drivers.Handles[Index]), Or(Name.Get(), u"<Unknown>"));
  }
  Print(STR_DH_PARENTS, Parents.Count ? u"" : u"<None>");
  for (UINT64 Index = 0; Index < Parents.Count; ++Index) {
    PoolPtr<CHAR16> Name(DeviceName(Parents.Handles[Index], Language));
    LastFound = Name.Get() != nullptr;
    Print(STR_DH_PARENT, HandleInfoHandleToIndex(Parents.Handles[Index]), Or(Name.Get(), u"<Unknown>"));
  }
  Print(STR_DH_CHILDREN, Children.Count ? u"" : u"<None>");
  for (UINT64 Index = 0; Index < Children.Count; ++Index) {
    PoolPtr<CHAR16> Name(DeviceName(Children.Handles[Index], Language));
    LastFound = Name.Get() != nullptr;
    Print(STR_DH_CHILD, HandleInfoHandleToIndex(Children.Handles[Index]), Or(Name.Get(), u"<Unknown>"));
  }
  return LastFound;
}

void DhDriverPart(EFI_HANDLE Handle, const CHAR8* Language, BOOLEAN Configuration, BOOLEAN Diagnostics) {
  EFI_DRIVER_BINDING_PROTOCOL* Binding = nullptr;
  if (EFI_ERROR(LibBootServices->OpenProtocol(Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                              reinterpret_cast<void**>(&Binding), nullptr, nullptr,
                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return;
  HANDLE_LIST Managed;
  HandleInfoGetHandlesByRelation(Handle, nullptr, MANAGED, &Managed.Count, &Managed.Handles);
  UINT64 ChildTotal = 0;
  for (UINT64 Index = 0; Index < Managed.Count; ++Index)
    ChildTotal += Driver1RelationCount(Handle, Managed.Handles[Index], CHILDREN);

  CHAR16* Found = nullptr;
  DhGetDriverName(Handle, Language, &Found);
  PoolPtr<CHAR16> Name(Found);
  Print(STR_DH_CHILD, HandleInfoHandleToIndex(Handle), Or(Name.Get(), u"<Unknown>"));
  Found = nullptr;
  DhGetImageDevicePathText(Handle, &Found);
  PoolPtr<CHAR16> ImagePath(Found);
  Print(STR_DH_IMAGE_NAME, Or(ImagePath.Get(), u"<Unknown>"));
  const CHAR16* Type = ChildTotal ? u"Bus" : Managed.Count ? u"Device" : u"<Unknown>";
  Print(STR_DH_DRIVER_INFO, Binding->Version, Type, Configuration ? u"YES" : u"NO", Diagnostics ? u"YES" : u"NO");
  Print(STR_DH_CHILDREN, Managed.Count ? u"" : u"None");
  for (UINT64 Index = 0; Index < Managed.Count; ++Index) {
    PoolPtr<CHAR16> ControllerName(DeviceName(Managed.Handles[Index], Language));
    Print(STR_DH_MANAGED_CONTROLLER, HandleInfoHandleToIndex(Managed.Handles[Index]),
          Or(ControllerName.Get(), u"<Unknown>"));
    HANDLE_LIST Made;
    HandleInfoGetHandlesByRelation(Handle, Managed.Handles[Index], CHILDREN, &Made.Count, &Made.Handles);
    for (UINT64 Child = 0; Child < Made.Count; ++Child) {
      PoolPtr<CHAR16> ChildName(DeviceName(Made.Handles[Child], Language));
      Print(STR_DH_CHILD, HandleInfoHandleToIndex(Made.Handles[Child]), Or(ChildName.Get(), u"<Unknown>"));
    }
  }
}

void DhDriverModelInfo(EFI_HANDLE Handle, const CHAR8* Language) {
  HANDLE_LIST Drivers, Parents, Children;
  HandleInfoGetHandlesByRelation(nullptr, Handle, MANAGING_DRIVERS, &Drivers.Count, &Drivers.Handles);
  HandleInfoGetHandlesByRelation(nullptr, Handle, PARENTS, &Parents.Count, &Parents.Handles);
  HandleInfoGetChildHandles(Handle, &Children.Count, &Children.Handles);
  const BOOLEAN Configuration = Driver1HasProtocol(Handle, EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID) ||
                                Driver1HasProtocol(Handle, EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID);
  const BOOLEAN Diagnostics = Driver1HasProtocol(Handle, EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID) ||
                              Driver1HasProtocol(Handle, EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID);
  if (Drivers.Count || Parents.Count || Children.Count) {
    if (!DhControllerPart(Handle, Language, Drivers, Parents, Children, Configuration, Diagnostics)) return;
  }
  DhDriverPart(Handle, Language, Configuration, Diagnostics);
}

SHELL_STATUS DhPrintHandle(EFI_HANDLE Handle, const DH_REQUEST& Request, BOOLEAN ListForm) {
  const UINT64 Index = HandleInfoHandleToIndex(Handle);
  if (Request.Sfo) {
    PoolPtr<CHAR16> List(DhProtocolList(Handle, Request.Language, u";", FALSE, FALSE));
    Print(STR_DH_SFO_LINE, ListForm ? u"HandlesInfo" : u"HandleInfo", u"DriverName", u"ControllerName", Index,
          u"DevPath", Or(List.Get(), u""));
    return SHELL_SUCCESS;
  }
  if (ListForm) {
    PoolPtr<CHAR16> List(DhProtocolList(Handle, Request.Language, u" ", Request.Verbose, TRUE));
    Print(STR_DH_LIST_LINE, Index, Or(List.Get(), u""));
  } else {
    PoolPtr<CHAR16> List(DhProtocolList(Handle, Request.Language, u"\r\n", Request.Verbose, TRUE));
    Print(STR_DH_SINGLE, Index, Handle, Or(List.Get(), u""));
  }
  if (Request.DriverModel) DhDriverModelInfo(Handle, Request.Language);
  return SHELL_SUCCESS;
}

SHELL_STATUS DhPrintHandleList(const EFI_HANDLE* Handles, const DH_REQUEST& Request) {
  for (const EFI_HANDLE* Handle = Handles; Handle && *Handle; ++Handle) {
    DhPrintHandle(*Handle, Request, TRUE);
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS DhPrintAll(const DH_REQUEST& Request) {
  PoolPtr<EFI_HANDLE> Handles(HandleInfoGetHandleBuffer(nullptr));
  return DhPrintHandleList(Handles.Get(), Request);
}

// The handles that carry the protocol of that name; none is no fault.
SHELL_STATUS DhPrintByProtocol(SHELL_COMMAND& Command, const CHAR16* Name, const DH_REQUEST& Request) {
  if (!Name) return SHELL_INVALID_PARAMETER;
  const EFI_GUID* Guid = nullptr;
  if (EFI_ERROR(HandleInfoGuidFromName(Name, Request.Language, &Guid))) {
    Command.Say(STR_DH_PROTOCOL_UNKNOWN, Name);
    return SHELL_INVALID_PARAMETER;
  }
  PoolPtr<EFI_HANDLE> Handles(HandleInfoGetHandleBuffer(Guid));
  return DhPrintHandleList(Handles.Get(), Request);
}

}  // namespace

SHELL_STATUS EFIAPI CmdDh(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(DH);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  PoolPtr<CHAR8> Language;
  if (Command.Flag(u"-l")) {
    if (!Command.Value(u"-l")) return Command.Complain(SHELL_INVALID_PARAMETER, STR_MISSING_VALUE, u"-l");
    Language.Reset(Driver1AsciiCopy(Command.Value(u"-l")));
  }
  const DH_REQUEST Request = {.Verbose = Command.Flag(u"-v") || Command.Flag(u"-verbose"),
                              .Sfo = Command.Flag(u"-sfo"),
                              .DriverModel = Command.Flag(u"-d"),
                              .Language = Language.Get()};
  if (Command.Flag(u"-p")) {
    if (Command.Arguments() > 0) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_MANY);
    const CHAR16* Name = Command.Value(u"-p");
    if (!Name) return Command.Complain(SHELL_INVALID_PARAMETER, STR_MISSING_VALUE, u"-p");
    return DhPrintByProtocol(Command, Name, Request);
  }
  if (Command.Arguments() == 0) return DhPrintAll(Request);
  EFI_HANDLE Handle = nullptr;
  if (!Driver1ReadHandle(Command.Argument(1), &Handle) || !Handle) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_HANDLE_NOT_FOUND, Command.Argument(1));
  }
  return DhPrintHandle(Handle, Request, FALSE);
}
