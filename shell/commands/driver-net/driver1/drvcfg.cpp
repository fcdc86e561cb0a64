// drvcfg: HII configuration saved to and loaded from files, and the driver-configuration protocol's set,
// validate and force-defaults operations with the actions that drivers ask for.
#include "driver1_strings.h"
#include "foundation/byte_reader.h"
#include "foundation/collections/sort.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/hii/language.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "shell/commands/driver-net/driver1/driver1_profile.h"
#include "shell/core/handles/guid_names.h"
#include "uefi/console/simple_text.h"
#include "uefi/driver-model/driver_configuration.h"
#include "uefi/hii/hii_config_access.h"
#include "uefi/hii/hii_database.h"
#include "uefi/hii/hii_package.h"
#include "uefi/storage/simple_file_system.h"

namespace {

constexpr SHELL_OPTION_SPEC DRVCFG_PARAM_TABLE_HII[] = {{u"-s", SHELL_OPTION_FLAG},  {u"-l", SHELL_OPTION_VALUE},
                                                        {u"-f", SHELL_OPTION_VALUE}, {u"-o", SHELL_OPTION_VALUE},
                                                        {u"-i", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_OPTION_SPEC DRVCFG_PARAM_TABLE[] = {{u"-c", SHELL_OPTION_FLAG},  {u"-s", SHELL_OPTION_FLAG},
                                                    {u"-v", SHELL_OPTION_FLAG},  {u"-l", SHELL_OPTION_VALUE},
                                                    {u"-f", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};
// The HII table is tried first; the frame's own complaints are left to the second parse.
constexpr SHELL_COMMAND_SPEC DRVCFG_HII = {.Name = u"drvcfg", .Profile = &DRIVER1, .Options = DRVCFG_PARAM_TABLE_HII};
constexpr SHELL_COMMAND_SPEC DRVCFG = {.Name = u"drvcfg", .Profile = &DRIVER1, .Options = DRVCFG_PARAM_TABLE};

constexpr const EFI_GUID* CONFIGURATION_GUIDS[] = {&EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID,
                                                   &EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID, nullptr};
constexpr HANDLE_RELATION_FLAGS RELATION_CONTROLLER = HR_CONTROLLER_HANDLE;  // 0x400
constexpr HANDLE_RELATION_FLAGS RELATION_CHILD = HR_CHILD_HANDLE;            // 0x800
constexpr UINTN PACKAGE_LIST_HEADER_SIZE = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr UINTN PACKAGE_HEADER_SIZE = sizeof(EFI_HII_PACKAGE_HEADER);

void Say(EFI_STRING_ID Message, auto... Arguments) {
  ShellLibPrintHii(-1, -1, nullptr, Message, Driver1HiiHandle, Arguments...);
}

SHELL_STATUS Complain(SHELL_STATUS Status, EFI_STRING_ID Message, auto... Arguments) {
  Say(Message, u"drvcfg", Arguments...);
  return Status;
}

// Walks the package lists of an export or a file: Visit(list, list size, device path) for every device-path
// package. FALSE when a length does not fit: a list shorter than its header or longer than what is left, a
// package shorter than its header or past its list, a list without an end package, a bad device path.
template <typename VISIT>
bool PackageListsWalk(const UINT8* Data, UINTN Size, VISIT&& Visit) {
  ByteReader File(Data, Size);
  while (!File.AtEnd()) {
    const UINT8* ListStart = File.Here();
    if (File.Remaining() < PACKAGE_LIST_HEADER_SIZE) return false;
    const UINT32 ListLength = MemReadUnaligned32(ListStart + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
    if (ListLength < PACKAGE_LIST_HEADER_SIZE || ListLength > File.Remaining()) return false;
    ByteReader List = File.Sub(ListLength);
    List.Skip(PACKAGE_LIST_HEADER_SIZE);
    bool Ended = false;
    while (!Ended && !List.AtEnd()) {
      const UINT32 Header = List.Take<UINT32>();
      const UINT32 Length = Header & 0xFFFFFF;
      const UINT8 Type = UINT8(Header >> 24);
      if (List.Overran() || Length < PACKAGE_HEADER_SIZE || Length - PACKAGE_HEADER_SIZE > List.Remaining())
        return false;
      auto Body = List.TakeBytes(Length - PACKAGE_HEADER_SIZE);
      if (Type == EFI_HII_PACKAGE_END) {
        Ended = true;
      } else if (Type == EFI_HII_PACKAGE_DEVICE_PATH) {
        const auto* Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Body.data());
        if (Body.empty() || !DevPathIsValid(Path, Body.size())) return false;
        if (!Visit(ListStart, UINTN(ListLength), Path)) return false;
      }
    }
    if (!Ended) return false;
  }
  return true;
}

// The database's export of one HII handle (or of all with NULL), in pool; NULL on failure with *Status set.
UINT8* ExportPackages(EFI_HII_DATABASE_PROTOCOL* Database, EFI_HII_HANDLE HiiHandle, UINTN* Size, EFI_STATUS* Status) {
  *Size = 0;
  *Status = Database->ExportPackageLists(Database, HiiHandle, Size, nullptr);
  if (*Status != EFI_BUFFER_TOO_SMALL) {
    if (!EFI_ERROR(*Status)) *Status = EFI_NOT_FOUND;
    return nullptr;
  }
  PoolPtr<UINT8> Buffer(static_cast<UINT8*>(PoolAllocZeroed(*Size)));
  if (!Buffer) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  *Status = Database->ExportPackageLists(Database, HiiHandle, Size,
                                         reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Buffer.Get()));
  return EFI_ERROR(*Status) ? nullptr : Buffer.Release();
}

EFI_HII_DATABASE_PROTOCOL* LocateDatabase() {
  EFI_HII_DATABASE_PROTOCOL* Database = nullptr;
  if (EFI_ERROR(LibBootServices->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr,
                                                reinterpret_cast<void**>(&Database))))
    return nullptr;
  return Database;
}

EFI_STATUS DrvcfgFindHiiHandleByDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path, EFI_HII_HANDLE* Out,
                                           EFI_HII_DATABASE_PROTOCOL* Database) {
  UINTN Size = 0;
  EFI_STATUS Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  PoolPtr<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE*>(PoolAllocZeroed(Size)));
  if (!Handles) return EFI_NOT_FOUND;
  TRY(Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Size, Handles.Get()));
  for (UINTN Index = 0; Index < Size / sizeof(EFI_HII_HANDLE); ++Index) {
    UINTN ExportSize = 0;
    PoolPtr<UINT8> Export(ExportPackages(Database, Handles[Index], &ExportSize, &Status));
    if (!Export) continue;
    BOOLEAN Found = FALSE;
    PackageListsWalk(Export.Get(), ExportSize, [&](const UINT8*, UINTN, const EFI_DEVICE_PATH_PROTOCOL* Own) {
      if (SortCompareDevPathText(&Own, &Path) == 0) Found = TRUE;
      return true;
    });
    if (Found) {
      *Out = Handles[Index];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS DrvcfgFindHiiHandleForHandle(EFI_HANDLE Handle, EFI_HII_HANDLE* Out, EFI_HII_DATABASE_PROTOCOL* Database) {
  if (!Out || !Database) return EFI_INVALID_PARAMETER;
  *Out = nullptr;
  if (!Handle) return EFI_SUCCESS;
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  if (EFI_ERROR(LibBootServices->OpenProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path),
                                              LibImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_NOT_FOUND;
  return DrvcfgFindHiiHandleByDevicePath(Path, Out, Database);
}

// The export is made before the file: a failed export leaves no file behind.
SHELL_STATUS DrvcfgExportToFile(EFI_HANDLE Handle, const CHAR16* FileName) {
  EFI_HII_DATABASE_PROTOCOL* Database = LocateDatabase();
  if (!Database)
    return Complain(SHELL_NOT_FOUND, STR_PROTOCOL_NOT_FOUND, u"EfiHiiDatabaseProtocol",
                    &EFI_HII_DATABASE_PROTOCOL_GUID);
  EFI_HII_HANDLE HiiHandle = nullptr;
  if (EFI_ERROR(DrvcfgFindHiiHandleForHandle(Handle, &HiiHandle, Database)))
    return Complain(SHELL_DEVICE_ERROR, STR_HANDLE_NOT_VALID, HandleInfoHandleToIndex(Handle), u"Device");
  UINTN Size = 0;
  EFI_STATUS Status;
  PoolPtr<UINT8> Export(ExportPackages(Database, HiiHandle, &Size, &Status));
  if (!Export) {
    if (Status == EFI_OUT_OF_RESOURCES) return Complain(SHELL_DEVICE_ERROR, STR_NO_MEMORY);
    return Complain(SHELL_DEVICE_ERROR, STR_UEFI_FUNCTION_FAILED, u"HiiDatabase->ExportPackageLists", Status);
  }
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(
          ShellLibOpenFileByName(FileName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0)))
    return Complain(SHELL_DEVICE_ERROR, STR_FILE_OPEN_FAILED, FileName);
  UINTN Written = Size;
  if (EFI_ERROR(ShellLibWriteFile(File, &Written, Export.Get())) || Written != Size) {
    ShellLibDeleteFile(&File);
    return Complain(SHELL_DEVICE_ERROR, STR_FILE_WRITE_FAILED, FileName);
  }
  ShellLibCloseFile(&File);
  Say(STR_DRVCFG_COMPLETE);
  return SHELL_SUCCESS;
}

// The whole file is checked before anything is updated.
SHELL_STATUS DrvcfgImportFromFile(EFI_HANDLE Handle, const CHAR16* FileName) {
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(ShellLibOpenFileByName(FileName, &File, EFI_FILE_MODE_READ, 0)))
    return Complain(SHELL_DEVICE_ERROR, STR_FILE_OPEN_FAILED, FileName);
  Defer Close([&] {
    if (File) ShellLibCloseFile(&File);
  });
  EFI_HII_DATABASE_PROTOCOL* Database = LocateDatabase();
  if (!Database)
    return Complain(SHELL_NOT_FOUND, STR_PROTOCOL_NOT_FOUND, u"EfiHiiDatabaseProtocol",
                    &EFI_HII_DATABASE_PROTOCOL_GUID);
  UINT64 FileSize = 0;
  if (EFI_ERROR(ShellLibGetFileSize(File, &FileSize)) || FileSize > 0xFFFFFFFFu)
    return Complain(SHELL_DEVICE_ERROR, STR_FILE_READ_FAILED, FileName);
  PoolPtr<UINT8> Data(static_cast<UINT8*>(PoolAllocZeroed(UINTN(FileSize) + 1)));
  if (!Data) return Complain(SHELL_DEVICE_ERROR, STR_NO_MEMORY);
  UINTN Size = UINTN(FileSize);
  if (EFI_ERROR(ShellLibReadFile(File, &Size, Data.Get())) || Size != FileSize)
    return Complain(SHELL_DEVICE_ERROR, STR_FILE_READ_FAILED, FileName);
  ShellLibCloseFile(&File);
  File = nullptr;

  const auto Fits = [](const UINT8*, UINTN, const EFI_DEVICE_PATH_PROTOCOL*) { return true; };
  if (Size == 0 || !PackageListsWalk(Data.Get(), Size, Fits))
    return Complain(SHELL_DEVICE_ERROR, STR_FILE_READ_FAILED, FileName);

  if (Handle) {
    EFI_HII_HANDLE HiiHandle = nullptr;
    if (EFI_ERROR(DrvcfgFindHiiHandleForHandle(Handle, &HiiHandle, Database)))
      return Complain(SHELL_DEVICE_ERROR, STR_HANDLE_NOT_VALID, HandleInfoHandleToIndex(Handle), u"Device");
    const EFI_STATUS Status =
        Database->UpdatePackageList(Database, HiiHandle, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Data.Get()));
    if (EFI_ERROR(Status))
      return Complain(SHELL_DEVICE_ERROR, STR_UEFI_FUNCTION_FAILED, u"HiiDatabase->UpdatePackageList", Status);
    Say(STR_DRVCFG_COMPLETE);
    return SHELL_SUCCESS;
  }

  SHELL_STATUS Result = SHELL_SUCCESS;
  PackageListsWalk(Data.Get(), Size, [&](const UINT8* List, UINTN ListSize, const EFI_DEVICE_PATH_PROTOCOL* Path) {
    EFI_HII_HANDLE HiiHandle = nullptr;
    if (EFI_ERROR(DrvcfgFindHiiHandleByDevicePath(Path, &HiiHandle, Database))) {
      PoolPtr<CHAR16> Text(DevPathToText(Path, TRUE, TRUE));
      Say(STR_DRVCFG_PATH_NOT_FOUND, Text.Get());
      return true;
    }
    // The list may lie unaligned in the file.
    PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> Copy(static_cast<EFI_HII_PACKAGE_LIST_HEADER*>(PoolAllocCopy(ListSize, List)));
    const EFI_STATUS Status =
        Copy ? Database->UpdatePackageList(Database, HiiHandle, Copy.Get()) : EFI_OUT_OF_RESOURCES;
    if (EFI_ERROR(Status)) {
      Result = Complain(SHELL_DEVICE_ERROR, STR_UEFI_FUNCTION_FAILED, u"HiiDatabase->UpdatePackageList", Status);
      return false;
    }
    EFI_DEVICE_PATH_PROTOCOL* Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
    EFI_HANDLE Device = nullptr;
    LibBootServices->LocateDevicePath(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Remaining, &Device);
    Say(STR_DRVCFG_UPDATED, HandleInfoHandleToIndex(Device));
    return true;
  });
  if (Result != SHELL_SUCCESS) return Result;
  Say(STR_DRVCFG_COMPLETE);
  return SHELL_SUCCESS;
}

void DrvcfgActionRequired(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, UINT32 Action) {
  auto WaitForEnter = [] {
    void* Response = nullptr;
    ShellLibPrompt(SHELL_PROMPT_ENTER_TO_CONTINUE, nullptr, &Response);
    PoolFree(Response);
  };
  switch (Action) {
    case EfiDriverConfigurationActionNone: Say(STR_DRVCFG_ACTION_NONE); break;
    case EfiDriverConfigurationActionStopController:
      Say(STR_DRVCFG_STOP);
      Say(STR_DRVCFG_PRESS_ENTER, u"stop controller");
      WaitForEnter();
      LibBootServices->DisconnectController(Controller, Driver, Child);
      Say(STR_DRVCFG_CONTROLLER_DONE, u"stopped");
      break;
    case EfiDriverConfigurationActionRestartController: {
      Say(STR_DRVCFG_RESTART, u"controller");
      Say(STR_DRVCFG_PRESS_ENTER, u"restart controller");
      WaitForEnter();
      LibBootServices->DisconnectController(Controller, Driver, Child);
      EFI_HANDLE Drivers[2] = {Driver, nullptr};
      LibBootServices->ConnectController(Controller, Drivers, nullptr, TRUE);
      Say(STR_DRVCFG_CONTROLLER_DONE, u"restarted");
      break;
    }
    case EfiDriverConfigurationActionRestartPlatform:
      Say(STR_DRVCFG_RESTART, u"platform");
      Say(STR_DRVCFG_PRESS_ENTER, u"restart platform");
      WaitForEnter();
      LibRuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      break;
    default: break;
  }
}

struct DRVCFG_REQUEST {
  const CHAR8* Language;
  BOOLEAN Force;
  UINT32 DefaultType;
  BOOLEAN AllChildren;
  BOOLEAN Validate;
  BOOLEAN Set;
};

void ClearScreen() { LibSystemTable->ConOut->ClearScreen(LibSystemTable->ConOut); }

// One operation on (controller, child); Line reprints the combination's heading.
SHELL_STATUS DrvcfgOperate(EFI_DRIVER_CONFIGURATION2_PROTOCOL* Configuration, const DRVCFG_REQUEST& Request,
                           CHAR8* Language, EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, auto Line) {
  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
  if (Request.Force) {
    const EFI_STATUS Status =
        Configuration->ForceDefaults(Configuration, Controller, Child, Request.DefaultType, &Action);
    if (EFI_ERROR(Status)) {
      Say(STR_DRVCFG_FORCE_FAILED, Status);
      return SHELL_DEVICE_ERROR;
    }
    Say(STR_DRVCFG_FORCE_OK);
    DrvcfgActionRequired(Driver, Controller, Child, Action);
  } else if (Request.Validate) {
    const EFI_STATUS Status = Configuration->OptionsValid(Configuration, Controller, Child);
    if (EFI_ERROR(Status)) {
      Say(STR_DRVCFG_NOT_VALID, Status);
      return SHELL_DEVICE_ERROR;
    }
    Say(STR_DRVCFG_VALID);
  } else if (Request.Set) {
    ClearScreen();
    const EFI_STATUS Status = Configuration->SetOptions(Configuration, Controller, Child, Language, &Action);
    ClearScreen();
    Line();
    if (EFI_ERROR(Status)) {
      Say(STR_DRVCFG_SET_FAILED, Status);
      return SHELL_DEVICE_ERROR;
    }
    Say(STR_DRVCFG_SET_OK);
    DrvcfgActionRequired(Driver, Controller, Child, Action);
  } else {
    FormatConsolePrint(u"\n");
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS DrvcfgRunOptions(DRVCFG_REQUEST Request, EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child) {
  if (Request.AllChildren && !Child) Request.Set = FALSE;
  if (Request.Force) {
    Say(STR_DRVCFG_FORCE_HEADING, Request.DefaultType);
  } else if (Request.Validate) {
    Say(STR_DRVCFG_VALIDATE_HEADING);
  } else if (Request.Set) {
    Say(STR_DRVCFG_SET_HEADING);
  }
  PoolPtr<EFI_HANDLE> Drivers;
  if (Driver) {
    Drivers.Reset(static_cast<EFI_HANDLE*>(PoolAllocZeroed(2 * sizeof(EFI_HANDLE))));
    if (!Drivers) return SHELL_OUT_OF_RESOURCES;
    Drivers[0] = Driver;
  } else {
    Drivers.Reset(HandleInfoGetHandlesForGuids(CONFIGURATION_GUIDS));
  }
  if (!Drivers || !Drivers[0]) return SHELL_NOT_FOUND;

  SHELL_STATUS Result = SHELL_SUCCESS;
  for (EFI_HANDLE* Each = Drivers.Get(); *Each; ++Each) {
    EFI_DRIVER_CONFIGURATION2_PROTOCOL* Configuration = nullptr;
    BOOLEAN Iso639 = FALSE;
    if (EFI_ERROR(LibBootServices->OpenProtocol(*Each, &EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID,
                                                reinterpret_cast<void**>(&Configuration), nullptr, nullptr,
                                                EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      Iso639 = TRUE;
      if (EFI_ERROR(LibBootServices->OpenProtocol(*Each, &EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID,
                                                  reinterpret_cast<void**>(&Configuration), nullptr, nullptr,
                                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
        Result = SHELL_UNSUPPORTED;
        continue;
      }
    }
    const CHAR8* Supported = Configuration->SupportedLanguages;
    PoolPtr<CHAR8> Language(
        LangPickBest(Supported, Iso639, Request.Language ? Request.Language : "", Supported, nullptr));
    if (!Language) {
      Complain(SHELL_INVALID_PARAMETER, STR_MISSING_VALUE, u"-l");
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    UINT64 Count = 0;
    EFI_HANDLE* Handles = nullptr;
    HANDLE_RELATION_FLAGS* Flags = nullptr;
    if (EFI_ERROR(HandleInfoGetRelationships(*Each, nullptr, &Count, &Handles, &Flags))) continue;
    PoolPtr<EFI_HANDLE> OwnedHandles(Handles);
    PoolPtr<HANDLE_RELATION_FLAGS> OwnedFlags(Flags);
    const UINT64 DriverIndex = HandleInfoHandleToIndex(*Each);

    if (Request.Set && !Controller) {
      ClearScreen();
      EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
      const EFI_STATUS Status = Configuration->SetOptions(Configuration, nullptr, nullptr, Language.Get(), &Action);
      ClearScreen();
      Say(STR_DRVCFG_DRIVER_LINE, DriverIndex, Supported);
      if (EFI_ERROR(Status)) {
        Say(STR_DRVCFG_SET_FAILED, Status);
        Result = SHELL_DEVICE_ERROR;
        continue;
      }
      Say(STR_DRVCFG_SET_OK);
      for (UINT64 Index = 0; Index < Count; ++Index) {
        if (Flags[Index] & RELATION_CONTROLLER) DrvcfgActionRequired(*Each, Handles[Index], nullptr, Action);
      }
      continue;
    }
    for (UINT64 Index = 0; Index < Count; ++Index) {
      if (!(Flags[Index] & RELATION_CONTROLLER)) continue;
      if (Controller && Handles[Index] != Controller) continue;
      const EFI_HANDLE ThisController = Handles[Index];
      const UINT64 ControllerIndex = HandleInfoHandleToIndex(ThisController);
      if (!Child && !Request.AllChildren) {
        auto Line = [&] { Say(STR_DRVCFG_CONTROLLER_LINE, DriverIndex, ControllerIndex, Supported); };
        Line();
        const SHELL_STATUS Status =
            DrvcfgOperate(Configuration, Request, Language.Get(), *Each, ThisController, nullptr, Line);
        if (Status != SHELL_SUCCESS) Result = Status;
        continue;
      }
      UINT64 ChildCount = 0;
      EFI_HANDLE* Children = nullptr;
      HANDLE_RELATION_FLAGS* ChildFlags = nullptr;
      if (EFI_ERROR(HandleInfoGetRelationships(*Each, ThisController, &ChildCount, &Children, &ChildFlags))) continue;
      PoolPtr<EFI_HANDLE> OwnedChildren(Children);
      PoolPtr<HANDLE_RELATION_FLAGS> OwnedChildFlags(ChildFlags);
      for (UINT64 C = 0; C < ChildCount; ++C) {
        if (!(ChildFlags[C] & RELATION_CHILD)) continue;
        if (Child && Children[C] != Child) continue;
        const UINT64 ChildIndex = HandleInfoHandleToIndex(Children[C]);
        auto Line = [&] { Say(STR_DRVCFG_CHILD_LINE, DriverIndex, ControllerIndex, ChildIndex, Supported); };
        Line();
        const SHELL_STATUS Status =
            DrvcfgOperate(Configuration, Request, Language.Get(), *Each, ThisController, Children[C], Line);
        if (Status != SHELL_SUCCESS) Result = Status;
      }
    }
  }
  return Result;
}

SHELL_STATUS DrvcfgListConfigurable(BOOLEAN AllChildren, const CHAR8* Language) {
  BOOLEAN Listed = FALSE;
  PoolPtr<EFI_HANDLE> Handles(HandleInfoGetHandleBuffer(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID));
  for (EFI_HANDLE* Handle = Handles.Get(); Handle && *Handle; ++Handle) {
    Say(STR_DRVCFG_HII_LINE, HandleInfoHandleToIndex(*Handle));
    Listed = TRUE;
  }
  const DRVCFG_REQUEST Request = {.Language = Language, .AllChildren = AllChildren};
  if (DrvcfgRunOptions(Request, nullptr, nullptr, nullptr) != SHELL_SUCCESS && !Listed) Say(STR_DRVCFG_NONE_FOUND);
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdDrvcfg(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // HII mode when the first table takes the line with at most one handle.
  BOOLEAN HiiMode = TRUE;
  SHELL_COMMAND Hii(DRVCFG_HII);
  SHELL_COMMAND Plain(DRVCFG);
  const SHELL_COMMAND* Command = &Hii;
  {
    ShellLibInit();
    CmdRegLocateCollation();
    LIST_LINK* Probe = nullptr;
    CHAR16* Problem = nullptr;
    const EFI_STATUS Parsed = ShellLibParseCommandLine(DRVCFG_PARAM_TABLE_HII, &Probe, &Problem, TRUE, FALSE);
    PoolFree(Problem);
    HiiMode = !EFI_ERROR(Parsed) && ShellLibGetPositionalCount(Probe) <= 2;
    ShellLibFreePackage(Probe);
  }
  if (HiiMode) {
    if (!Hii.Begin(SHELL_OUT_OF_RESOURCES)) return Hii.Result();
  } else {
    if (!Plain.Begin(SHELL_OUT_OF_RESOURCES)) return Plain.Result();
    Command = &Plain;
  }

  PoolPtr<CHAR8> Language;
  if (Command->Flag(u"-l")) {
    if (!Command->Value(u"-l")) return Complain(SHELL_INVALID_PARAMETER, STR_MISSING_VALUE, u"-l");
    Language.Reset(Driver1AsciiCopy(Command->Value(u"-l")));
  }
  const BOOLEAN Import = HiiMode && Command->Flag(u"-i");
  const BOOLEAN Export = HiiMode && Command->Flag(u"-o");
  const CHAR16* FileName = Export ? Command->Value(u"-o") : Import ? Command->Value(u"-i") : nullptr;
  // Both at once is refused before either file is looked at.
  if (Import && Export) return Complain(SHELL_INVALID_PARAMETER, STR_FLAGS_CONFLICT, u"-i", u"-o");
  if (Import && (!FileName || EFI_ERROR(ShellLibFileExists(FileName))))
    return Complain(SHELL_INVALID_PARAMETER, STR_FILE_NOT_FOUND, FileName);
  if (Export && FileName && !EFI_ERROR(ShellLibFileExists(FileName)))
    return Complain(SHELL_INVALID_PARAMETER, STR_FILE_EXISTS, FileName);

  DRVCFG_REQUEST Request = {.Language = Language.Get(),
                            .AllChildren = !HiiMode && Command->Flag(u"-c"),
                            .Validate = !HiiMode && Command->Flag(u"-v"),
                            .Set = Command->Flag(u"-s")};
  if (Command->Flag(u"-f")) {
    const CHAR16* Type = Command->Value(u"-f");
    if (!Type) return Complain(SHELL_INVALID_PARAMETER, STR_MISSING_VALUE, u"-f");
    UINT64 Value = 0;
    if (EFI_ERROR(ShellLibStrToU64(Type, &Value, FALSE, FALSE)))
      return Complain(SHELL_INVALID_PARAMETER, STR_BAD_VALUE, Type, u"-f");
    Request.Force = TRUE;
    Request.DefaultType = UINT32(Value);
  }

  // A mistyped handle must not widen an operation to every driver; the listing stays lenient.
  const BOOLEAN Operation = Request.Force || Request.Set || Import;
  EFI_HANDLE Handles[3] = {};
  for (UINTN Position = 1; Position <= 3 && Command->Argument(Position); ++Position) {
    const CHAR16* Word = Command->Argument(Position);
    const BOOLEAN Number = Driver1ReadHandle(Word, &Handles[Position - 1]);
    if ((Number && !Handles[Position - 1]) || (!Number && Operation))
      return Complain(SHELL_INVALID_PARAMETER, STR_HANDLE_NOT_FOUND, Word);
  }
  if ((Import || Export) && !FileName)
    return Complain(SHELL_INVALID_PARAMETER, STR_MISSING_VALUE, Import ? u"-i" : u"-o");
  if (Request.Validate && Request.Force) return Complain(SHELL_INVALID_PARAMETER, STR_FLAGS_CONFLICT, u"-v", u"-f");
  if (Request.Validate && Request.Set) return Complain(SHELL_INVALID_PARAMETER, STR_FLAGS_CONFLICT, u"-v", u"-s");
  if (Request.Set && Request.Force) return Complain(SHELL_INVALID_PARAMETER, STR_FLAGS_CONFLICT, u"-s", u"-f");

  SHELL_STATUS Result = SHELL_SUCCESS;
  BOOLEAN RunOptions = !Import && !Export;
  if (HiiMode) {
    if (Handles[0] && !Driver1HasProtocol(Handles[0], EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID)) {
      Result = SHELL_UNSUPPORTED;
    } else if (Request.Set || Request.Force) {
    } else if (Import || Export) {
      Result = Import ? DrvcfgImportFromFile(Handles[0], FileName) : DrvcfgExportToFile(Handles[0], FileName);
      if (Handles[0] && Result == SHELL_SUCCESS) return Result;
    } else if (!Handles[0]) {
      return DrvcfgListConfigurable(FALSE, Language.Get());
    } else {
      Say(STR_DRVCFG_HII_LINE, HandleInfoHandleToIndex(Handles[0]));
      return SHELL_SUCCESS;
    }
  }
  if (RunOptions) Result = DrvcfgRunOptions(Request, Handles[0], Handles[1], Handles[2]);
  if (Result == SHELL_UNSUPPORTED) Say(STR_DRVCFG_UNSUPPORTED, HandleInfoHandleToIndex(Handles[0]));
  return Result;
}
