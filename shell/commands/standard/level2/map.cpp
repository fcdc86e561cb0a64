// map: shows the shell's device names, deletes them, resets them, names new devices and gives a device or an
// existing mapping a new name. The table itself is the shell protocol's.
#include "foundation/device-path/device_path.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "level2_strings.h"
#include "shell/commands/standard/level2/files/file_tree.h"
#include "shell/commands/standard/level2/level2.h"
#include "shell/core/handles/guid_names.h"
#include "shell/core/mapping/map_names.h"
#include "uefi/console/simple_text.h"
#include "uefi/storage/block_io.h"
#include "uefi/storage/simple_file_system.h"

namespace {

constexpr SHELL_OPTION_SPEC MAP_PARAM_TABLE[] = {
    {u"-d", SHELL_OPTION_VALUE}, {u"-r", SHELL_OPTION_FLAG},   {u"-v", SHELL_OPTION_FLAG},
    {u"-c", SHELL_OPTION_FLAG},  {u"-f", SHELL_OPTION_FLAG},   {u"-u", SHELL_OPTION_FLAG},
    {u"-t", SHELL_OPTION_VALUE}, {u"-sfo", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC MAP = {.Name = u"map",
                                    .Profile = &LEVEL2,
                                    .Options = MAP_PARAM_TABLE,
                                    .MaxArguments = 2,
                                    .UsesCollation = TRUE,
                                    .HelpEnds = TRUE};

struct MAP_VIEW {
  BOOLEAN Verbose;
  BOOLEAN Consistent;
  BOOLEAN Normal;
  BOOLEAN Sfo;
  const CHAR16* Name;  // only this mapping, or NULL
};

struct MAP_TYPE {
  const CHAR16* Prefix;
  const CHAR16* Pattern;
};
constexpr MAP_TYPE MAP_TYPES[] = {{u"cd", u"cd*"}, {u"hd", u"hd*"}, {u"fp", u"fp*"}};
// Consistent names are looked for in this order.
constexpr const CHAR16* CONSISTENT_PATTERNS[] = {u"HD*", u"CD*", u"FP*", u"F*"};

CHAR16* CopyOf(const CHAR16* Text, UINTN Length) {
  auto* Copy = static_cast<CHAR16*>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
  if (Copy) MemCopy(Copy, Text, Length * sizeof(CHAR16));
  return Copy;
}

BOOLEAN MetaMatch(const CHAR16* Text, const CHAR16* Pattern) {
  return CmdRegCollation &&
         CmdRegCollation->MetaiMatch(CmdRegCollation, const_cast<CHAR16*>(Text), const_cast<CHAR16*>(Pattern));
}

// The first name of a ';'-separated list that matches; its pool copy goes to *Found when asked for.
BOOLEAN MapFindNameInList(const CHAR16* List, const CHAR16* Name, CHAR16** Found, BOOLEAN UseMetaMatch,
                          BOOLEAN StripDigits) {
  for (const CHAR16* Start = List; Start && *Start;) {
    const CHAR16* End = Start;
    while (*End && *End != u';') ++End;
    PoolPtr<CHAR16> Copy(CopyOf(Start, UINTN(End - Start)));
    if (!Copy) return FALSE;
    if (StripDigits) {
      UINTN Length = StrLength(Copy.Get());
      while (Length > 0 && (StrCharIsDecimal(Copy.Get()[Length - 1]) || Copy.Get()[Length - 1] == u':')) {
        Copy.Get()[--Length] = 0;
      }
    }
    if (UseMetaMatch ? MetaMatch(Copy.Get(), Name) : StrCompare(Copy.Get(), Name) == 0) {
      if (Found) *Found = StripDigits ? CopyOf(Start, UINTN(End - Start)) : Copy.Release();
      return TRUE;
    }
    Start = *End ? End + 1 : nullptr;
  }
  return FALSE;
}

BOOLEAN MapMatchesTypeFilter(const CHAR16* Names, const MAP_VIEW& View, const CHAR16* TypePattern) {
  if (View.Name) {
    PoolPtr<CHAR16> Wanted;
    const UINTN Length = StrLength(View.Name);
    if (Length == 0 || View.Name[Length - 1] != u':') {
      CHAR16* Joined = nullptr;
      UINTN Capacity = 0;
      if (!ShellLibStrGrowCat(&Joined, &Capacity, View.Name, 0) || !ShellLibStrGrowCat(&Joined, &Capacity, u":", 0)) {
        PoolFree(Joined);
        return FALSE;
      }
      Wanted.Reset(Joined);
    }
    return MapFindNameInList(Names, Wanted ? Wanted.Get() : View.Name, nullptr, TRUE, FALSE);
  }
  if (TypePattern) return MapFindNameInList(Names, TypePattern, nullptr, TRUE, TRUE);
  if (View.Consistent) {
    for (const CHAR16* Pattern : CONSISTENT_PATTERNS) {
      if (MapFindNameInList(Names, Pattern, nullptr, TRUE, TRUE)) return TRUE;
    }
  }
  if (View.Normal) {
    return MapFindNameInList(Names, u"FS", nullptr, FALSE, TRUE) ||
           MapFindNameInList(Names, u"BLK", nullptr, FALSE, TRUE);
  }
  return FALSE;
}

EFI_STRING_ID MapGetMediaTypeName(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path; Node && !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    if (DevPathNodeType(Node) == MEDIA_DEVICE_PATH && DevPathNodeSubType(Node) == 1) return STR_MAP_HARD_DISK;
    if (DevPathNodeType(Node) == MEDIA_DEVICE_PATH && DevPathNodeSubType(Node) == 2) return STR_MAP_CD_ROM;
    if (DevPathNodeType(Node) == ACPI_DEVICE_PATH && DevPathNodeLength(Node) >= 8) {
      UINT32 Hid;
      MemCopy(&Hid, reinterpret_cast<const UINT8*>(Node) + 4, sizeof(Hid));
      if ((Hid >> 16) == 0x0604) return STR_MAP_FLOPPY;
    }
  }
  return STR_MAP_UNKNOWN;
}

BOOLEAN MapIsRemovableMedia(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path; Node && !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    if (DevPathNodeType(Node) == MESSAGING_DEVICE_PATH) {
      return DevPathNodeSubType(Node) == 2 || DevPathNodeSubType(Node) == 5;
    }
  }
  return FALSE;
}

BOOLEAN MapIsValidName(const CHAR16* Name) {
  UINTN Length = StrLength(Name);
  if (Length > 0 && Name[Length - 1] == u':') --Length;
  if (Length == 0) return FALSE;
  for (UINTN Index = 0; Index < Length; ++Index) {
    const CHAR16 Char = Name[Index];
    if (!((Char >= u'a' && Char <= u'z') || (Char >= u'A' && Char <= u'Z') || StrCharIsDecimal(Char))) return FALSE;
  }
  return TRUE;
}

// The list text of a device's names, which stays the shell's.
const CHAR16* NamesOf(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  auto* Copy = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
  return ShellLibShellProtocol->GetMapFromDevicePath(&Copy);
}

// Everything after the first name of the list, or "".
const CHAR16* RestAfterFirst(const CHAR16* Names) {
  const CHAR16* Semicolon = StrFind(Names, u";");
  return Semicolon ? Semicolon + 1 : u"";
}

// The handle's own device path: the driver that installed it owns it.
EFI_STATUS MapPrintMapping(const MAP_VIEW& View, const CHAR16* TypePattern, EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(Handle);
  if (!Path) return EFI_NOT_FOUND;
  const CHAR16* Names = NamesOf(Path);
  if (!Names) return EFI_NOT_FOUND;
  if (!MapMatchesTypeFilter(Names, View, TypePattern)) return EFI_NOT_FOUND;

  PoolPtr<CHAR16> Shown, Aliases;
  if (View.Consistent && !View.Normal) {
    CHAR16* Found = nullptr;
    for (const CHAR16* Pattern : CONSISTENT_PATTERNS) {
      if (MapFindNameInList(RestAfterFirst(Names), Pattern, &Found, TRUE, TRUE)) break;
    }
    if (Found) {
      Shown.Reset(Found);
      // The list without that name (and the ';' after it) becomes the alias text.
      const CHAR16* At = StrFind(Names, Found);
      const UINTN Before = UINTN(At - Names);
      UINTN Skip = StrLength(Found);
      if (At[Skip] == u';') ++Skip;
      CHAR16* Rest = nullptr;
      UINTN Capacity = 0;
      ShellLibStrGrowCat(&Rest, &Capacity, Names, Before);
      ShellLibStrGrowCat(&Rest, &Capacity, At + Skip, 0);
      if (Rest) {
        UINTN Length = StrLength(Rest);
        if (Length > 0 && Rest[Length - 1] == u';') Rest[Length - 1] = 0;
      }
      Aliases.Reset(Rest);
    }
  }
  if (!Shown) {
    const CHAR16* End = StrFind(Names, u";");
    Shown.Reset(CopyOf(Names, End ? UINTN(End - Names) : StrLength(Names)));
    if (!Shown) return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<CHAR16> Text(DevPathToText(Path, TRUE, FALSE));
  const CHAR16* PathText = Text ? Text.Get() : u"";
  if (View.Sfo) {
    ShellLibPrintHii(-1, -1, nullptr, STR_MAP_SFO, Level2HiiHandle, Shown.Get(), PathText,
                     View.Consistent ? u"" : RestAfterFirst(Names));
    return EFI_SUCCESS;
  }
  ShellLibPrintHii(-1, -1, nullptr, STR_MAP_ENTRY, Level2HiiHandle, Shown.Get(),
                   Aliases ? Aliases.Get() : RestAfterFirst(Names), PathText);
  if (View.Verbose) {
    const EFI_STRING_ID Media = MapGetMediaTypeName(Path);
    PoolPtr<CHAR16> MediaName(HiiStringGetBestLang(Level2HiiHandle, Media, nullptr));
    if (!TypePattern || (MediaName && StrFind(TypePattern, MediaName.Get()))) {
      const CHAR16* Cwd = ShellLibGetCurDir(Shown.Get());
      ShellLibPrintHii(-1, -1, nullptr, STR_MAP_VERBOSE, Level2HiiHandle, UINTN(HandleInfoHandleToIndex(Handle)),
                       MediaName ? MediaName.Get() : u"", MapIsRemovableMedia(Path) ? u"Yes" : u"No", Cwd ? Cwd : u"");
    }
  }
  return EFI_SUCCESS;
}

EFI_HANDLE* HandlesWith(const EFI_GUID& Protocol, UINTN* Count) {
  *Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, Count, &Handles))) return nullptr;
  return Handles;
}

BOOLEAN Carries(EFI_HANDLE Handle, const EFI_GUID& Protocol) {
  return !EFI_ERROR(LibBootServices->OpenProtocol(Handle, &Protocol, nullptr, LibImageHandle, nullptr,
                                                  EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

// The message of an empty result goes one row up, over the header line.
void SayAboveCursor(EFI_STRING_ID Message, const CHAR16* Name) {
  const auto* Mode = LibSystemTable->ConOut->Mode;
  const INT32 Row = Mode->CursorRow > 0 ? Mode->CursorRow - 1 : 0;
  ShellLibPrintHii(Mode->CursorColumn, Row, nullptr, Message, Level2HiiHandle, u"map", Name);
}

SHELL_STATUS MapDisplayAll(const MAP_VIEW& View, const CHAR16* Type, BOOLEAN Header) {
  if (!View.Consistent && !View.Normal && !Type && !View.Name) {
    ShellLibPrintHii(-1, -1, nullptr, STR_TOO_FEW, Level2HiiHandle, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16* TypePattern = nullptr;
  if (Type) {
    for (const auto& Known : MAP_TYPES) {
      if (StrCompareN(Type, Known.Prefix, 2) == 0) TypePattern = Known.Pattern;
    }
    if (!TypePattern) {
      ShellLibPrintHii(-1, -1, nullptr, STR_INVALID_ARGUMENT, Level2HiiHandle, u"map", Type);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Header) {
    if (View.Sfo) {
      ShellLibPrintHii(-1, -1, nullptr, STR_SFO_COMMAND, Level2HiiHandle, u"map");
    } else {
      ShellLibPrintHii(-1, -1, nullptr, STR_MAP_HEADER, Level2HiiHandle);
    }
  }
  UINTN Printed = 0;
  UINTN Count;
  PoolPtr<EFI_HANDLE> Volumes(HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Count));
  for (UINTN Index = 0; Index < Count; ++Index) {
    const EFI_STATUS Status = MapPrintMapping(View, TypePattern, Volumes.Get()[Index]);
    if (Status == EFI_OUT_OF_RESOURCES) return SHELL_OUT_OF_RESOURCES;
    if (!EFI_ERROR(Status)) ++Printed;
  }
  PoolPtr<EFI_HANDLE> Blocks(HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID, &Count));
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Carries(Blocks.Get()[Index], EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID)) continue;
    const EFI_STATUS Status = MapPrintMapping(View, TypePattern, Blocks.Get()[Index]);
    if (Status == EFI_OUT_OF_RESOURCES) return SHELL_OUT_OF_RESOURCES;
    if (!EFI_ERROR(Status)) ++Printed;
  }
  if (Printed == 0) {
    if (View.Name) {
      SayAboveCursor(STR_MAP_NOT_FOUND, View.Name);
    } else {
      SayAboveCursor(STR_NO_MAPPING, nullptr);
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS MapDisplayFiltered(const MAP_VIEW& View, const CHAR16* TypeList) {
  if (!TypeList) return MapDisplayAll(View, nullptr, TRUE);
  SHELL_STATUS Result = SHELL_SUCCESS;
  BOOLEAN Header = TRUE;
  for (const CHAR16* Start = TypeList; Start;) {
    const CHAR16* End = Start;
    while (*End && *End != u',') ++End;
    PoolPtr<CHAR16> Type(CopyOf(Start, UINTN(End - Start)));
    if (!Type) return SHELL_OUT_OF_RESOURCES;
    const SHELL_STATUS One = MapDisplayAll(View, Type.Get(), Header);
    if (Result == SHELL_SUCCESS) Result = One;
    Header = FALSE;
    Start = *End ? End + 1 : nullptr;
  }
  return Result;
}

EFI_STATUS MapDeleteHandleMatching(const CHAR16* Pattern, EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(Handle);
  if (!Path) return EFI_NOT_FOUND;
  const CHAR16* Names = NamesOf(Path);
  if (!Names) return EFI_NOT_FOUND;
  CHAR16* Found = nullptr;
  if (!MapFindNameInList(Names, Pattern, &Found, TRUE, FALSE)) return EFI_NOT_FOUND;
  // The name is a copy: the deletion frees the list it came from.
  PoolPtr<CHAR16> Name(Found);
  return ShellLibShellProtocol->SetMap(nullptr, Name.Get());
}

EFI_STATUS MapDeleteByPattern(const CHAR16* Pattern) {
  if (!Pattern) return EFI_INVALID_PARAMETER;
  BOOLEAN Deleted = FALSE;
  UINTN Count;
  PoolPtr<EFI_HANDLE> Paths(HandlesWith(EFI_DEVICE_PATH_PROTOCOL_GUID, &Count));
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (!EFI_ERROR(MapDeleteHandleMatching(Pattern, Paths.Get()[Index]))) Deleted = TRUE;
  }
  PoolPtr<EFI_HANDLE> Blocks(HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID, &Count));
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Carries(Blocks.Get()[Index], EFI_DEVICE_PATH_PROTOCOL_GUID)) continue;
    if (!EFI_ERROR(MapDeleteHandleMatching(Pattern, Blocks.Get()[Index]))) Deleted = TRUE;
  }
  return Deleted ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The new name with its colon, when it is made of letters and digits.
SHELL_STATUS NewMapName(const CHAR16* Name, PoolPtr<CHAR16>* Result) {
  CHAR16* Copy = nullptr;
  UINTN Capacity = 0;
  const UINTN Length = StrLength(Name);
  if (!ShellLibStrGrowCat(&Copy, &Capacity, Name, 0) ||
      ((Length == 0 || Name[Length - 1] != u':') && !ShellLibStrGrowCat(&Copy, &Capacity, u":", 0))) {
    PoolFree(Copy);
    return SHELL_OUT_OF_RESOURCES;
  }
  Result->Reset(Copy);
  return MapIsValidName(Copy) ? SHELL_SUCCESS : SHELL_INVALID_PARAMETER;
}

SHELL_STATUS SetNewName(const EFI_DEVICE_PATH_PROTOCOL* Path, const CHAR16* Name) {
  // The path is copied: replacing a mapping may free the record that it points into.
  const UINTN Size = Level2DevicePathSize(Path);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Copy(Size ? static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAllocCopy(Size, Path))
                                              : nullptr);
  if (!Copy) return SHELL_OUT_OF_RESOURCES;
  return EFI_ERROR(ShellLibShellProtocol->SetMap(Copy.Get(), Name)) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
}

SHELL_STATUS MapAddAlias(const CHAR16* Existing, const CHAR16* NewName) {
  PoolPtr<CHAR16> Name;
  if (const SHELL_STATUS Made = NewMapName(NewName, &Name); Made != SHELL_SUCCESS) return Made;
  const EFI_DEVICE_PATH_PROTOCOL* Path = ShellLibShellProtocol->GetDevicePathFromMap(Existing);
  if (!Path) return SHELL_INVALID_PARAMETER;
  return SetNewName(Path, Name.Get());
}

SHELL_STATUS MapAddForHandle(EFI_HANDLE Handle, const CHAR16* NewName) {
  PoolPtr<CHAR16> Name;
  if (const SHELL_STATUS Made = NewMapName(NewName, &Name); Made != SHELL_SUCCESS) return Made;
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  if (EFI_ERROR(LibBootServices->OpenProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path),
                                              LibImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      !Path) {
    return SHELL_DEVICE_ERROR;
  }
  return SetNewName(Path, Name.Get());
}

SHELL_STATUS DefineName(const SHELL_COMMAND& Command, const CHAR16* Name, const CHAR16* Target, BOOLEAN Sfo) {
  SHELL_STATUS Result;
  UINT64 Index = 0;
  EFI_HANDLE Handle = nullptr;
  if (ShellLibIsValidNumber(Target, TRUE, FALSE) && !EFI_ERROR(ShellLibHexStrToU64(Target, &Index, FALSE))) {
    Handle = HandleInfoIndexToHandle(Index);
  }
  if (Handle) {
    if (!MapIsValidName(Name)) return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Name);
    Result = MapAddForHandle(Handle, Name);
  } else {
    const UINTN Length = StrLength(Target);
    if (Length == 0 || Target[Length - 1] != u':') {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Target);
    }
    if (!MapIsValidName(Name)) return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Name);
    Result = MapAddAlias(Target, Name);
  }
  switch (Result) {
    case SHELL_SUCCESS: return MapDisplayAll({.Sfo = Sfo, .Name = Name}, nullptr, TRUE);
    case SHELL_DEVICE_ERROR: return Command.Complain(Result, STR_MAP_NO_TARGET, Target);
    case SHELL_INVALID_PARAMETER: return Command.Complain(Result, STR_INVALID_ARGUMENT, Target);
    default: return Command.Complain(Result, STR_STATUS, EFI_STATUS(Result) | EFI_ERROR_BIT);
  }
}

}  // namespace

SHELL_STATUS EFIAPI CmdMap(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(MAP);
  if (!Command.Begin()) return Command.Result();
  const BOOLEAN Sfo = Command.Flag(u"-sfo"), Consistent = Command.Flag(u"-c"), Normal = Command.Flag(u"-f");
  const BOOLEAN Reset = Command.Flag(u"-r"), Verbose = Command.Flag(u"-v"), Update = Command.Flag(u"-u");
  const BOOLEAN Typed = Command.Flag(u"-t");
  const CHAR16* Name = Command.Argument(1);

  if (Command.Flag(u"-d")) {
    if (Reset || Verbose || Consistent || Normal || Update || Typed) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_PARAMETERS_CONFLICT);
    }
    const CHAR16* Pattern = Command.Value(u"-d");
    if (!Pattern) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_FEW);
    const EFI_STATUS Deleted = MapDeleteByPattern(Pattern);
    if (Deleted == EFI_NOT_FOUND) return Command.Complain(SHELL_INVALID_PARAMETER, STR_MAP_NOT_FOUND, Pattern);
    if (EFI_ERROR(Deleted)) return Command.Complain(SHELL_UNSUPPORTED, STR_STATUS, Deleted);
    return SHELL_SUCCESS;
  }
  if (Reset || Consistent || Normal || Update || Typed) {
    if (Reset) {
      const EFI_STATUS Made = MapNameCreateInitial();
      if (EFI_ERROR(Made)) return Command.Complain(SHELL_UNSUPPORTED, STR_STATUS, Made);
    }
    if (Update) {
      const EFI_STATUS Made = MapNameUpdate();
      if (EFI_ERROR(Made)) return Command.Complain(SHELL_UNSUPPORTED, STR_STATUS, Made);
    }
    if (Consistent || Normal || Typed) {
      return MapDisplayFiltered({Verbose, Consistent, Normal, Sfo, Name}, Command.Value(u"-t"));
    }
    return MapDisplayAll({Verbose, TRUE, TRUE, Sfo, Name}, nullptr, TRUE);
  }
  if (!Name) return MapDisplayAll({Verbose, TRUE, TRUE, Sfo, nullptr}, nullptr, TRUE);
  if (Command.Arguments() == 1) return MapDisplayAll({.Sfo = Sfo, .Name = Name}, nullptr, TRUE);
  return DefineName(Command, Name, Command.Argument(2), Sfo);
}
