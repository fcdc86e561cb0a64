// dmpstore: lists, deletes, saves and loads UEFI variables, chosen by a name pattern and a vendor GUID. The save
// file is a sequence of records (sizes, name, GUID, attributes, data), each closed by its CRC-32; a file with a
// bad record sets nothing.
#include "debug1_strings.h"
#include "foundation/collections/lists.h"
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/commands/debug/profile/debug1_profile.h"
#include "uefi/global_variable.h"

namespace {

enum DMPSTORE_OPERATION { DmpstoreOpList, DmpstoreOpDelete, DmpstoreOpSave, DmpstoreOpLoad };

constexpr SHELL_OPTION_SPEC DMPSTORE_PARAM_TABLE[] = {{u"-d", SHELL_OPTION_FLAG},     {u"-l", SHELL_OPTION_VALUE},
                                                      {u"-s", SHELL_OPTION_VALUE},    {u"-all", SHELL_OPTION_FLAG},
                                                      {u"-guid", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};

constexpr SHELL_COMMAND_SPEC DMPSTORE = {
    .Name = u"dmpstore", .Profile = &DEBUG1, .Options = DMPSTORE_PARAM_TABLE, .MaxArguments = 1, .UsesCollation = TRUE};

// A record of the save file: these two sizes, then the name (NameSize bytes), the vendor GUID, the attributes, the
// data (DataSize bytes) and a CRC-32 of all before it.
struct DMPSTORE_VARIABLE_RECORD {
  UINT32 NameSize;
  UINT32 DataSize;
};
static_assert(sizeof(DMPSTORE_VARIABLE_RECORD) == 8);
// The record's fixed parts: the two sizes before the name, the GUID and attributes after it, the CRC at the end.
constexpr UINT64 RECORD_OVERHEAD = sizeof(DMPSTORE_VARIABLE_RECORD) + sizeof(EFI_GUID) + 4 + 4;
constexpr UINT32 LOADED_SIGNATURE = SIGNATURE_32('_', 'd', 's', 's');

struct DMPSTORE_LOADED_VARIABLE {
  UINT32 Signature;
  CHAR16* Name;
  EFI_GUID VendorGuid;
  UINT32 Attributes;
  UINT32 DataSize;
  UINT8* Data;
  LIST_LINK Link;
};

struct SELECTION {
  const CHAR16* Pattern;  // NULL: every name
  const EFI_GUID* Guid;   // NULL: every vendor
};

// What a run met: whether anything matched, and the status of the last variable that failed.
struct RUN {
  const SHELL_COMMAND& Command;
  SELECTION Selection;
  bool Found = false;
  EFI_STATUS Failure = EFI_SUCCESS;
};

bool Selected(const SELECTION& Selection, const CHAR16* Name, const EFI_GUID& Guid) {
  if (Selection.Pattern &&
      !CmdRegCollation->MetaiMatch(CmdRegCollation, const_cast<CHAR16*>(Name), const_cast<CHAR16*>(Selection.Pattern)))
    return false;
  return !Selection.Guid || MemGuidEqual(&Guid, Selection.Guid);
}

// A failed variable's status as the command's.
SHELL_STATUS StatusOf(EFI_STATUS Failure) {
  if (!EFI_ERROR(Failure)) return SHELL_SUCCESS;
  if (Failure == EFI_DEVICE_ERROR) return SHELL_DEVICE_ERROR;
  if (Failure == EFI_SECURITY_VIOLATION) return SHELL_SECURITY_VIOLATION;
  return SHELL_NOT_READY;
}

// ---- The names of the store ---------------------------------------------------------------------------------

struct VARIABLE_NAME {
  CHAR16* Name;
  EFI_GUID Guid;
};

// Every name of the store, fetched before any variable is handled (a delete changes the enumeration).
class VARIABLE_NAMES {
 public:
  ~VARIABLE_NAMES() {
    for (UINTN Index = 0; Index < Count_; ++Index) PoolFree(Names_[Index].Name);
  }
  EFI_STATUS Collect() {
    UINTN Size = sizeof(CHAR16);
    PoolPtr<CHAR16> Name(static_cast<CHAR16*>(PoolAllocZeroed(Size)));
    if (!Name) return EFI_OUT_OF_RESOURCES;
    EFI_GUID Guid{};
    for (;;) {
      if (ShellLibBreakRequested()) return EFI_ABORTED;
      UINTN Asked = Size;
      EFI_STATUS Status = LibRuntimeServices->GetNextVariableName(&Asked, Name.Get(), &Guid);
      if (Status == EFI_BUFFER_TOO_SMALL) {
        auto* Larger = static_cast<CHAR16*>(PoolAllocZeroed(Asked));
        if (!Larger) return EFI_OUT_OF_RESOURCES;
        StrCopySafe(Larger, Asked / sizeof(CHAR16), Name.Get());
        Name.Reset(Larger);
        Size = Asked;
        Status = LibRuntimeServices->GetNextVariableName(&Asked, Name.Get(), &Guid);
      }
      if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
      if (EFI_ERROR(Status)) return EFI_DEVICE_ERROR;
      TRY(Append(Name.Get(), Guid));
    }
  }
  UINTN Count() const { return Count_; }
  const VARIABLE_NAME& operator[](UINTN Index) const { return Names_[Index]; }

 private:
  EFI_STATUS Append(const CHAR16* Name, const EFI_GUID& Guid) {
    if (Count_ == Capacity_) {
      const UINTN Larger = Capacity_ ? 2 * Capacity_ : 64;
      auto* Grown = static_cast<VARIABLE_NAME*>(
          PoolRealloc(Capacity_ * sizeof(VARIABLE_NAME), Larger * sizeof(VARIABLE_NAME), Names_.Get()));
      if (!Grown) return EFI_OUT_OF_RESOURCES;
      Names_.Release();
      Names_.Reset(Grown);
      Capacity_ = Larger;
    }
    auto* Copy = static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Name), Name));
    if (!Copy) return EFI_OUT_OF_RESOURCES;
    Names_[Count_++] = {Copy, Guid};
    return EFI_SUCCESS;
  }

  PoolPtr<VARIABLE_NAME> Names_;
  UINTN Count_ = 0, Capacity_ = 0;
};

// ---- The save file --------------------------------------------------------------------------------------------

}  // namespace

CHAR16* DmpstoreAttributeText(UINT32 Attributes) {
  CHAR16 Text[32] = u"";
  if (Attributes & EFI_VARIABLE_NON_VOLATILE) StrAppendSafe(Text, 32, u"+NV");
  if (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) {
    StrAppendSafe(Text, 32, u"+RT+BS");
  } else if (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) {
    StrAppendSafe(Text, 32, u"+BS");
  }
  if (Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) StrAppendSafe(Text, 32, u"+HR");
  if (Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) StrAppendSafe(Text, 32, u"+AW");
  if (Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) StrAppendSafe(Text, 32, u"+AT");
  const CHAR16* Shown = Text[0] ? Text + 1 : u"Invalid";
  return static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Shown), Shown));
}

EFI_STATUS DmpstoreWriteRecord(SHELL_FILE_HANDLE File, const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes,
                               UINT32 DataSize, const void* Data) {
  const UINT32 NameSize = UINT32(StrByteSize(Name));
  const UINTN Length = UINTN(NameSize) + DataSize + RECORD_OVERHEAD;
  PoolPtr<UINT8> Record(static_cast<UINT8*>(PoolAlloc(Length)));
  if (!Record) return EFI_OUT_OF_RESOURCES;
  UINT8* At = Record.Get();
  const DMPSTORE_VARIABLE_RECORD Sizes = {NameSize, DataSize};
  MemCopy(At, &Sizes, sizeof(Sizes));
  MemCopy(At + 8, Name, NameSize);
  MemCopy(At + 8 + NameSize, Guid, sizeof(EFI_GUID));
  MemCopy(At + 24 + NameSize, &Attributes, 4);
  MemCopy(At + 28 + NameSize, Data, DataSize);
  UINT32 Crc = 0;
  TRY(LibBootServices->CalculateCrc32(At, Length - 4, &Crc));
  MemCopy(At + Length - 4, &Crc, 4);
  UINTN Written = Length;
  TRY(ShellLibWriteFile(File, &Written, At));
  return Written == Length ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

namespace {

// Display, delete or save one variable of the store.
void HandleVariable(RUN& Run, DMPSTORE_OPERATION Operation, SHELL_FILE_HANDLE File, const VARIABLE_NAME& Variable) {
  Run.Found = true;
  UINT32 Attributes = 0;
  UINTN DataSize = 0;
  PoolPtr<UINT8> Data;
  EFI_STATUS Status = LibRuntimeServices->GetVariable(Variable.Name, const_cast<EFI_GUID*>(&Variable.Guid), &Attributes,
                                                      &DataSize, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Data.Reset(static_cast<UINT8*>(PoolAlloc(DataSize)));
    Status = Data ? LibRuntimeServices->GetVariable(Variable.Name, const_cast<EFI_GUID*>(&Variable.Guid), &Attributes,
                                                    &DataSize, Data.Get())
                  : EFI_OUT_OF_RESOURCES;
  }
  if (Operation == DmpstoreOpDelete) {
    const EFI_STATUS Deleted =
        LibRuntimeServices->SetVariable(Variable.Name, const_cast<EFI_GUID*>(&Variable.Guid), Attributes, 0, nullptr);
    Run.Command.Say(STR_DMPSTORE_DELETE_LINE, &Variable.Guid, Variable.Name, Deleted);
    if (EFI_ERROR(Deleted)) Run.Failure = Deleted;
    return;
  }
  if (!EFI_ERROR(Status)) {
    PoolPtr<CHAR16> Text(DmpstoreAttributeText(Attributes));
    Run.Command.Say(STR_DMPSTORE_HEADER_LINE, Text.Get(), &Variable.Guid, Variable.Name, DataSize);
    if (Operation == DmpstoreOpSave) {
      Status = DmpstoreWriteRecord(File, Variable.Name, &Variable.Guid, Attributes, UINT32(DataSize), Data.Get());
    } else {
      Debug1HexDump(2, 0, DataSize, Data.Get());
    }
  }
  if (EFI_ERROR(Status)) Run.Failure = Status;
}

// The variables of the store, in the reverse of the order in which the store names them.
SHELL_STATUS DmpstoreWalkVariables(RUN& Run, DMPSTORE_OPERATION Operation, SHELL_FILE_HANDLE File) {
  VARIABLE_NAMES Names;
  const EFI_STATUS Collected = Names.Collect();
  if (Collected == EFI_ABORTED) return SHELL_ABORTED;
  if (Collected == EFI_OUT_OF_RESOURCES) return SHELL_OUT_OF_RESOURCES;
  for (UINTN Index = Names.Count(); Index-- > 0;) {
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
    if (Selected(Run.Selection, Names[Index].Name, Names[Index].Guid))
      HandleVariable(Run, Operation, File, Names[Index]);
  }
  if (EFI_ERROR(Collected)) return SHELL_DEVICE_ERROR;
  return StatusOf(Run.Failure);
}

void LoadedFree(LIST_LINK* Loaded) {
  while (!ListIsEmpty(Loaded)) {
    LIST_LINK* Link = ListFirst(Loaded);
    ListRemove(Link);
    PoolFree(BASE_CR(Link, DMPSTORE_LOADED_VARIABLE, Link));
  }
}

// Reads one record at Position into the list. FALSE for a record that is not whole or not true: it lies past the
// end of the file, its CRC differs, or its name is not a NUL-terminated UCS-2 text.
bool LoadRecord(SHELL_FILE_HANDLE File, UINT64 FileSize, UINT64* Position, LIST_LINK* Loaded, SHELL_STATUS* Status) {
  DMPSTORE_VARIABLE_RECORD Sizes;
  UINTN Read = sizeof(Sizes);
  if (EFI_ERROR(ShellLibReadFile(File, &Read, &Sizes)) || Read != sizeof(Sizes)) return false;
  const UINT64 NameSize = Sizes.NameSize, DataSize = Sizes.DataSize;
  const UINT64 Length = NameSize + DataSize + RECORD_OVERHEAD;
  if (Length > FileSize - *Position) return false;
  PoolPtr<UINT8> Record(static_cast<UINT8*>(PoolAlloc(UINTN(Length))));
  if (!Record) {
    *Status = SHELL_OUT_OF_RESOURCES;
    return false;
  }
  MemCopy(Record.Get(), &Sizes, sizeof(Sizes));
  Read = UINTN(Length - sizeof(Sizes));
  if (EFI_ERROR(ShellLibReadFile(File, &Read, Record.Get() + sizeof(Sizes))) || Read != Length - sizeof(Sizes))
    return false;
  UINT32 Crc = 0, Stored;
  MemCopy(&Stored, Record.Get() + Length - 4, 4);
  if (EFI_ERROR(LibBootServices->CalculateCrc32(Record.Get(), UINTN(Length - 4), &Crc)) || Crc != Stored) return false;
  const UINT8* Name = Record.Get() + 8;
  if (NameSize < 2 || NameSize % 2 || Name[NameSize - 1] != 0 || Name[NameSize - 2] != 0) return false;
  *Position += Length;

  auto* Variable =
      static_cast<DMPSTORE_LOADED_VARIABLE*>(PoolAllocZeroed(sizeof(DMPSTORE_LOADED_VARIABLE) + NameSize + DataSize));
  if (!Variable) {
    *Status = SHELL_OUT_OF_RESOURCES;
    return false;
  }
  Variable->Signature = LOADED_SIGNATURE;
  Variable->Name = reinterpret_cast<CHAR16*>(Variable + 1);
  Variable->Data = reinterpret_cast<UINT8*>(Variable + 1) + NameSize;
  MemCopy(Variable->Name, Name, UINTN(NameSize));
  MemCopy(&Variable->VendorGuid, Name + NameSize, sizeof(EFI_GUID));
  MemCopy(&Variable->Attributes, Name + NameSize + 16, 4);
  Variable->DataSize = UINT32(DataSize);
  MemCopy(Variable->Data, Name + NameSize + 20, UINTN(DataSize));
  ListInsertTail(Loaded, &Variable->Link);
  return true;
}

SHELL_STATUS DmpstoreRestoreFromFile(RUN& Run, SHELL_FILE_HANDLE File) {
  UINT64 FileSize = 0;
  if (EFI_ERROR(ShellLibGetFileSize(File, &FileSize))) return SHELL_DEVICE_ERROR;
  LIST_LINK Loaded;
  ListInit(&Loaded);
  Defer Free([&] { LoadedFree(&Loaded); });
  SHELL_STATUS Status = SHELL_SUCCESS;
  UINT64 Position = 0;
  while (Position < FileSize && LoadRecord(File, FileSize, &Position, &Loaded, &Status)) {
  }
  if (Position != FileSize) {
    Run.Command.Complain(Status, STR_DMPSTORE_LOAD_BAD_FILE);
    return Status == SHELL_SUCCESS ? SHELL_VOLUME_CORRUPTED : Status;
  }
  for (LIST_LINK* Link = ListFirst(&Loaded); !ListIsHead(&Loaded, Link); Link = ListNext(&Loaded, Link)) {
    const auto* Variable = BASE_CR(Link, DMPSTORE_LOADED_VARIABLE, Link);
    if (!Selected(Run.Selection, Variable->Name, Variable->VendorGuid)) continue;
    PoolPtr<CHAR16> Text(DmpstoreAttributeText(Variable->Attributes));
    Run.Command.Say(STR_DMPSTORE_HEADER_LINE, Text.Get(), &Variable->VendorGuid, Variable->Name,
                    UINTN(Variable->DataSize));
    Run.Found = true;
    const EFI_STATUS Set = LibRuntimeServices->SetVariable(Variable->Name, const_cast<EFI_GUID*>(&Variable->VendorGuid),
                                                           Variable->Attributes, Variable->DataSize, Variable->Data);
    if (EFI_ERROR(Set)) {
      Run.Command.Complain(SHELL_SUCCESS, STR_DMPSTORE_LOAD_GEN_FAIL, Variable->Name, Set);
      Run.Failure = Set;
    }
  }
  return StatusOf(Run.Failure);
}

SHELL_STATUS DmpstoreRun(RUN& Run, DMPSTORE_OPERATION Operation, SHELL_FILE_HANDLE File) {
  const SHELL_STATUS Status =
      Operation == DmpstoreOpLoad ? DmpstoreRestoreFromFile(Run, File) : DmpstoreWalkVariables(Run, Operation, File);
  if (Run.Found || Status == SHELL_ABORTED) return Status;
  if (Status == SHELL_OUT_OF_RESOURCES) return Run.Command.Complain(Status, STR_GEN_OUT_MEM);
  const SELECTION& Selection = Run.Selection;
  if (Selection.Pattern && Selection.Guid) {
    Run.Command.Complain(SHELL_NOT_FOUND, STR_DMPSTORE_NO_VAR_FOUND_GN, Selection.Guid, Selection.Pattern);
  } else if (Selection.Pattern) {
    Run.Command.Complain(SHELL_NOT_FOUND, STR_DMPSTORE_NO_VAR_FOUND_N, Selection.Pattern);
  } else if (Selection.Guid) {
    Run.Command.Complain(SHELL_NOT_FOUND, STR_DMPSTORE_NO_VAR_FOUND_G, Selection.Guid);
  } else {
    Run.Command.Complain(SHELL_NOT_FOUND, STR_DMPSTORE_NO_VAR_FOUND);
  }
  return SHELL_NOT_FOUND;
}

// Opens the save file afresh: an existing file is deleted first, a directory refused.
SHELL_STATUS SaveFileOpen(const SHELL_COMMAND& Command, const CHAR16* Name, SHELL_FILE_HANDLE* File) {
  SHELL_FILE_HANDLE Existing = nullptr;
  const EFI_STATUS Opened = ShellLibOpenFileByName(Name, &Existing, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (!EFI_ERROR(Opened)) {
    PoolPtr<EFI_FILE_INFO> Info(ShellLibGetFileInfo(Existing));
    if (!Info) {
      ShellLibCloseFile(&Existing);
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_FILE_OPEN_FAIL, Name);
    }
    if (Info->Attribute & EFI_FILE_DIRECTORY) {
      ShellLibCloseFile(&Existing);
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_DIR_NF, Name);
    }
    if (EFI_ERROR(ShellLibDeleteFile(&Existing)))
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_FILE_DELETE_FAIL, Name);
  } else if (Opened != EFI_NOT_FOUND) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_FILE_OPEN_FAIL, Name);
  }
  if (EFI_ERROR(ShellLibOpenFileByName(Name, File, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)))
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_FILE_OPEN_FAIL, Name);
  return SHELL_SUCCESS;
}

SHELL_STATUS LoadFileOpen(const SHELL_COMMAND& Command, const CHAR16* Name, SHELL_FILE_HANDLE* File) {
  if (EFI_ERROR(ShellLibOpenFileByName(Name, File, EFI_FILE_MODE_READ, 0)))
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_FILE_OPEN_FAIL, Name);
  PoolPtr<EFI_FILE_INFO> Info(ShellLibGetFileInfo(*File));
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!Info) {
    Status = Command.Complain(SHELL_DEVICE_ERROR, STR_GEN_FILE_OPEN_FAIL, Name);
  } else if (Info->Attribute & EFI_FILE_DIRECTORY) {
    Status = Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_DIR_NF, Name);
  }
  if (Status != SHELL_SUCCESS) ShellLibCloseFile(File);
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI CmdDmpstore(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(DMPSTORE);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  if (Command.Flag(u"-all") && Command.Flag(u"-guid"))
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_CONFLICT, u"-all", u"-guid");
  if (Command.Flag(u"-s") && Command.Flag(u"-l"))
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_CONFLICT, u"-l", u"-s");
  if ((Command.Flag(u"-s") || Command.Flag(u"-l")) && Command.Flag(u"-d"))
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_CONFLICT, u"-l or -s", u"-d");

  EFI_GUID Guid = EFI_GLOBAL_VARIABLE;
  const EFI_GUID* Selected = Command.Flag(u"-all") ? nullptr : &Guid;
  if (const CHAR16* Text = Command.Value(u"-guid")) {
    if (EFI_ERROR(Debug1ParseGuidText(Text, &Guid)))
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Text);
  } else if (Command.Flag(u"-guid") && Command.Flag(u"-d")) {
    // A lost word must not turn a delete of some vendor's variables into one of the boot variables.
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_NO_VALUE, u"-guid");
  }

  DMPSTORE_OPERATION Operation = DmpstoreOpList;
  SHELL_FILE_HANDLE File = nullptr;
  const CHAR16* FileName = nullptr;
  if (Command.Flag(u"-s") || Command.Flag(u"-l")) {
    const bool Save = Command.Flag(u"-s");
    Operation = Save ? DmpstoreOpSave : DmpstoreOpLoad;
    FileName = Command.Value(Save ? u"-s" : u"-l");
    if (!FileName) return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_NO_VALUE, Save ? u"-s" : u"-l");
    const SHELL_STATUS Opened = Save ? SaveFileOpen(Command, FileName, &File) : LoadFileOpen(Command, FileName, &File);
    if (Opened != SHELL_SUCCESS) return Opened;
    Command.Say(Save ? STR_DMPSTORE_SAVE : STR_DMPSTORE_LOAD, FileName);
  } else if (Command.Flag(u"-d")) {
    Operation = DmpstoreOpDelete;
  }
  RUN Run{.Command = Command, .Selection = {Command.Argument(1), Selected}};
  const SHELL_STATUS Status = DmpstoreRun(Run, Operation, File);
  if (File) ShellLibCloseFile(&File);
  return Status;
}
