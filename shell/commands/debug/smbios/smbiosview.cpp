// The smbiosview command: the SMBIOS 2.x and 3.x tables from the configuration table, as the structures that
// match a query (each dumped and decoded) or as statistics, one line per structure.
#include "debug1_strings.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "shell/commands/debug/smbios/smbios.h"
#include "uefi/tables/configuration_tables.h"

namespace {

constexpr SHELL_OPTION_SPEC SMBIOSVIEW_PARAM_TABLE[] = {{u"-t", SHELL_OPTION_VALUE},
                                                        {u"-h", SHELL_OPTION_VALUE},
                                                        {u"-s", SHELL_OPTION_FLAG},
                                                        {u"-a", SHELL_OPTION_FLAG},
                                                        {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC SMBIOSVIEW = {
    .Name = u"smbiosview", .Profile = &DEBUG1, .Options = SMBIOSVIEW_PARAM_TABLE, .MaxArguments = 0};

constexpr UINT8 QUERY_ANY_TYPE = 0xFE;

// Once "-a" is given, every later run in this shell shows at SHOW_ALL too.
UINT8 SmbiosShowLevel = SHOW_DETAIL;

struct SMBIOS_STAT_ROW {
  UINT16 Index;
  UINT8 Type;
  UINT16 Handle;
  UINT16 Offset;  // from the first structure, wrapping at 16 bits
  UINT16 Length;  // formatted area and string set
};

struct SMBIOS_QUERY {
  UINT8 Type = QUERY_ANY_TYPE;
  UINT16 Handle = 0;
  BOOLEAN RandomView = TRUE;  // every structure, or only the first with Handle
};

// One open table: its entry point, its structures and their statistics.
struct SMBIOS_OPEN_TABLE {
  bool Version3 = false;
  const void* EntryPoint = nullptr;
  SMBIOS_TABLE_VIEW View;
  PoolPtr<SMBIOS_STAT_ROW> Statistics;
  UINT64 StatisticsCount = 0;

  bool AnchorOk() const {
    return Version3 ? MemCompare(EntryPoint, "_SM3_", 5) == 0 : MemCompare(EntryPoint, "_SM_", 4) == 0;
  }
  void ShowEntryPoint(UINT8 Option) const {
    if (Version3)
      SmbiosShowEntryPoint64(static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT*>(EntryPoint), Option);
    else
      SmbiosShowEntryPoint(static_cast<const SMBIOS_TABLE_ENTRY_POINT*>(EntryPoint), Option);
  }
};

const CHAR16* SmbiosShowLevelText(UINT8 Level) {
  constexpr const CHAR16* NAMES[] = {u"SHOW_NONE", u"SHOW_OUTLINE", u"SHOW_NORMAL", u"SHOW_DETAIL", u"SHOW_ALL"};
  return Level < std::size(NAMES) ? NAMES[Level] : u"Undefined type";
}

EFI_STATUS SmbiosTableOpenKind(bool Version3, SMBIOS_OPEN_TABLE* Table) {
  void* EntryPoint = nullptr;
  if (EFI_ERROR(Debug1FindConfigTable(Version3 ? &SMBIOS3_TABLE_GUID : &SMBIOS_TABLE_GUID, &EntryPoint)) || !EntryPoint)
    return EFI_NOT_FOUND;
  Table->Version3 = Version3;
  Table->EntryPoint = EntryPoint;
  // A table address of 0 holds no structures.
  if (Version3) {
    const auto* Entry = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT*>(EntryPoint);
    const auto* First = reinterpret_cast<const UINT8*>(UINTN(Entry->TableAddress));
    Table->View = {.First = First, .End = First ? First + Entry->TableMaximumSize : nullptr};
  } else {
    const auto* Entry = static_cast<const SMBIOS_TABLE_ENTRY_POINT*>(EntryPoint);
    const auto* First = reinterpret_cast<const UINT8*>(UINTN(Entry->TableAddress));
    Table->View = {
        .First = First, .End = First ? First + Entry->TableLength : nullptr, .Count = Entry->NumberOfSmbiosStructures};
  }
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosTableOpen(SMBIOS_OPEN_TABLE* Table) { return SmbiosTableOpenKind(false, Table); }
EFI_STATUS SmbiosTableOpen64(SMBIOS_OPEN_TABLE* Table) { return SmbiosTableOpenKind(true, Table); }

// Walks the structures in table order, at most the table's count; Visit returns FALSE to stop.
template <typename VISIT>
void SmbiosForEachStructure(const SMBIOS_TABLE_VIEW& View, VISIT Visit) {
  const UINT8* At = View.First;
  for (UINT64 Index = 0; Index < View.Count; ++Index) {
    SMBIOS_STRUCT_VIEW Structure;
    if (!SmbiosStructureAt(View, At, &Structure) || !Visit(Index, Structure)) return;
    At += Structure.Size;
  }
}

EFI_STATUS SmbiosBuildStatistics(SMBIOS_OPEN_TABLE* Table) {
  if (!Table->EntryPoint) {
    SmbiosSay(STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE);
    return EFI_NOT_FOUND;
  }
  if (!Table->AnchorOk()) {
    SmbiosSay(STR_SMBIOSVIEW_TABLE_DAMAGED);
    return EFI_INVALID_PARAMETER;
  }
  if (Table->Version3) {
    const auto* Entry = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT*>(Table->EntryPoint);
    UINT64 Length = 0;
    if (EFI_ERROR(SmbiosMeasureTable64(Table->View.First, Entry->TableMaximumSize, &Table->View.Count, &Length)) ||
        Length > Entry->TableMaximumSize)
      return EFI_INVALID_PARAMETER;
  }
  Table->Statistics.Reset();
  Table->StatisticsCount = Table->View.Count;
  if (Table->View.Count > ~UINTN(0) / sizeof(SMBIOS_STAT_ROW)) return EFI_OUT_OF_RESOURCES;
  Table->Statistics.Reset(
      static_cast<SMBIOS_STAT_ROW*>(PoolAllocZeroed(UINTN(Table->View.Count) * sizeof(SMBIOS_STAT_ROW) + 1)));
  if (!Table->Statistics) {
    SmbiosSay(STR_SMBIOSVIEW_OUT_OF_MEMORY);
    return EFI_OUT_OF_RESOURCES;
  }
  UINT16 Offset = 0;
  SmbiosForEachStructure(Table->View, [&](UINT64 Index, const SMBIOS_STRUCT_VIEW& Structure) {
    Table->Statistics[Index] = {UINT16(Index + 1), Structure.Type(), Structure.Handle(), Offset,
                                UINT16(Structure.Size)};
    Offset = UINT16(Offset + Structure.Size);
    return true;
  });
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosShowStatistics(const SMBIOS_OPEN_TABLE& Table, UINT8 Option) {
  if (Option == SHOW_NONE) return EFI_SUCCESS;
  if (!Table.EntryPoint) {
    SmbiosSay(STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE);
    return EFI_UNSUPPORTED;
  }
  ShellLibPrintf(-1, -1, u"\n============================================================\n");
  Table.ShowEntryPoint(Option);
  if (Option <= SHOW_OUTLINE) return EFI_SUCCESS;
  if (!Table.Statistics) {
    SmbiosSay(STR_SMBIOSVIEW_CANNOT_ACCESS_STATISTICS);
    return EFI_NOT_FOUND;
  }
  ShellLibPrintf(-1, -1, u"============================================================\n");
  for (UINT64 Index = 0; Index < Table.StatisticsCount; ++Index) {
    const SMBIOS_STAT_ROW& Row = Table.Statistics[Index];
    SmbiosSay(STR_SMBIOSVIEW_STAT_INDEX, UINT32(Row.Index));
    SmbiosSay(STR_SMBIOSVIEW_STAT_TYPE, UINT32(Row.Type));
    SmbiosSay(STR_SMBIOSVIEW_STAT_HANDLE, UINT32(Row.Handle));
    if (Option > SHOW_NORMAL) {
      SmbiosSay(STR_SMBIOSVIEW_STAT_OFFSET, UINT32(Row.Offset));
      SmbiosSay(STR_SMBIOSVIEW_STAT_LENGTH, UINT32(Row.Length));
    }
    ShellLibPrintf(-1, -1, u"\n");
  }
  return EFI_SUCCESS;
}

void SmbiosShowQueryHeader(const SMBIOS_QUERY& Query) {
  ShellLibPrintf(-1, -1, u"=========================================================\n");
  SmbiosSay(STR_SMBIOSVIEW_QUERY_STRUCTURE);
  if (Query.Type == QUERY_ANY_TYPE)
    SmbiosSay(STR_SMBIOSVIEW_QUERY_TYPE_RANDOM);
  else
    SmbiosSay(STR_SMBIOSVIEW_QUERY_TYPE, UINT32(Query.Type));
  if (Query.RandomView)
    SmbiosSay(STR_SMBIOSVIEW_QUERY_HANDLE_RANDOM);
  else
    SmbiosSay(STR_SMBIOSVIEW_QUERY_HANDLE, UINT32(Query.Handle));
  SmbiosSay(STR_SMBIOSVIEW_SHOW_TYPE);
  ShellLibPrintf(-1, -1, u"%s\n\n", SmbiosShowLevelText(SmbiosShowLevel));
}

// One structure of a walk, dumped and decoded, when it is of the queried type.
void ShowOneStructure(const SMBIOS_QUERY& Query, const SMBIOS_STRUCT_VIEW& Structure, UINT64 Index) {
  if (Query.Type != QUERY_ANY_TYPE && Structure.Type() != Query.Type) return;
  ShellLibPrintf(-1, -1, u"\n=========================================================\n");
  SmbiosSay(STR_SMBIOSVIEW_STRUCTURE_HEADER, UINT32(Structure.Type()), UINT32(Structure.Handle()));
  SmbiosSay(STR_SMBIOSVIEW_STRUCTURE_INDEX, UINT32(Index), UINT32(Structure.Size));
  SmbiosSay(STR_SMBIOSVIEW_STRUCTURE_ADDRESS, Structure.Start);
  Debug1HexDump(0, 0, Structure.Size, Structure.Start);
  if (SmbiosShowLevel != SHOW_NONE) {
    SmbiosShowStructure(Structure, SmbiosShowLevel);
    ShellLibPrintf(-1, -1, u"\n");
  }
}

// Steps by position, so that two structures with one handle are both shown; "-h" shows the first structure
// that carries the handle.
EFI_STATUS SmbiosWalkTable(const SMBIOS_OPEN_TABLE& Table, const SMBIOS_QUERY& Query, UINT8 Option) {
  if (!Table.EntryPoint) {
    SmbiosSay(STR_SMBIOSVIEW_CANNOT_ACCESS_TABLE);
    return EFI_BAD_BUFFER_SIZE;
  }
  if (!Table.AnchorOk()) return EFI_BAD_BUFFER_SIZE;
  Table.ShowEntryPoint(Option);
  const auto* Bytes = static_cast<const UINT8*>(Table.EntryPoint);
  SmbiosWalkMajor = Table.Version3 ? Bytes[7] : Bytes[6];
  SmbiosWalkMinor = Table.Version3 ? Bytes[8] : Bytes[7];
  SmbiosShowQueryHeader(Query);

  if (!Query.RandomView) {
    SMBIOS_STRUCT_VIEW Structure;
    UINT64 Index = 0;
    if (SmbiosFindStructure(Table.View, Query.Handle, &Structure, &Index)) ShowOneStructure(Query, Structure, Index);
    ShellLibPrintf(-1, -1, u"\n=========================================================\n");
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  SmbiosForEachStructure(Table.View, [&](UINT64 Index, const SMBIOS_STRUCT_VIEW& Structure) {
    ShowOneStructure(Query, Structure, Index);
    if (ShellLibBreakRequested()) {
      Status = EFI_ABORTED;
      return false;
    }
    return true;
  });
  if (Status == EFI_SUCCESS) ShellLibPrintf(-1, -1, u"\n=========================================================\n");
  return Status;
}

// Statistics or the query over one table. FALSE when the run must end after it.
bool SmbiosShowTable(SMBIOS_OPEN_TABLE* Table, const SHELL_COMMAND& Command, SMBIOS_QUERY Query, SHELL_STATUS* Status) {
  if (EFI_ERROR(SmbiosBuildStatistics(Table))) {
    *Status = SHELL_NOT_FOUND;
    return false;
  }
  if (const CHAR16* Handle = Command.Value(u"-h")) {
    Query.RandomView = FALSE;
    Query.Handle = UINT16(ShellLibStrToUintn(Handle));
  }
  if (Command.Flag(u"-s")) {
    if (EFI_ERROR(SmbiosShowStatistics(*Table, SHOW_DETAIL))) *Status = SHELL_NOT_FOUND;
    return true;
  }
  if (EFI_ERROR(SmbiosWalkTable(*Table, Query, SmbiosShowLevel))) {
    *Status = SHELL_NOT_FOUND;
    return false;
  }
  return true;
}

}  // namespace

SHELL_STATUS EFIAPI CmdSmbiosview(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(SMBIOSVIEW);
  if (!Command.Begin()) return Command.Result();
  for (const CHAR16* Option : {u"-t", u"-h"}) {
    if (Command.Flag(Option) && !Command.Value(Option))
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_NO_VALUE, Option);
  }
  UINTN Given = 0;
  for (const CHAR16* Option : {u"-t", u"-h", u"-s", u"-a"}) Given += Command.Flag(Option) ? 1 : 0;
  if (Given > 1) return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_TOO_MANY);

  SMBIOS_OPEN_TABLE Tables[2];
  const bool Open2 = !EFI_ERROR(SmbiosTableOpen(&Tables[0]));
  const bool Open3 = !EFI_ERROR(SmbiosTableOpen64(&Tables[1]));
  if (!Open2 && !Open3) {
    Command.Say(STR_SMBIOSVIEW_CANNOT_GET_TABLE);
    return SHELL_NOT_FOUND;
  }

  SMBIOS_QUERY Query;
  if (const CHAR16* Type = Command.Value(u"-t")) Query.Type = UINT8(ShellLibStrToUintn(Type));
  if (Command.Flag(u"-a")) SmbiosShowLevel = SHOW_ALL;

  SHELL_STATUS Status = SHELL_SUCCESS;
  if (Open2 && !SmbiosShowTable(&Tables[0], Command, Query, &Status)) return Status;
  if (Open3) SmbiosShowTable(&Tables[1], Command, Query, &Status);
  return Status;
}
