// help: the list of commands with their one-line descriptions, chosen sections of the manual pages of the
// commands that a pattern matches, or the table of the command line's special characters.
#include "foundation/defer.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "level3_strings.h"
#include "shell/commands/standard/level3/level3_profile.h"
#include "shell/core/handles/guid_names.h"

namespace {

constexpr SHELL_OPTION_SPEC HELP_PARAM_TABLE[] = {{u"-usage", SHELL_OPTION_FLAG},
                                                  {u"-section", SHELL_OPTION_REST_OF_LINE},
                                                  {u"-verbose", SHELL_OPTION_FLAG},
                                                  {u"-v", SHELL_OPTION_FLAG},
                                                  {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC HELP = {
    .Name = u"help", .Profile = &LEVEL3, .Options = HELP_PARAM_TABLE, .UsesCollation = TRUE};

constexpr const CHAR16* SECTIONS_USAGE = u"NAME,SYNOPSIS";
constexpr const CHAR16* SECTIONS_DEFAULT = u"NAME,SYNOPSIS,OPTIONS,DESCRIPTION,EXAMPLES";

// "cmd ... -?" reaches help as "help cmd ... -?": the page of cmd is wanted whatever else the line holds, so the
// words that help itself would refuse (unknown options, further names) are left out while it parses.
class HELP_SWITCH_WORDS {
 public:
  HELP_SWITCH_WORDS() {
    EFI_SHELL_PARAMETERS_PROTOCOL* Parameters = ShellLibParameters;
    if (!Parameters || !Parameters->Argv || !AsksForHelp(Parameters)) return;
    Words_.Reset(static_cast<CHAR16**>(PoolAllocZeroed((Parameters->Argc + 1) * sizeof(CHAR16*))));
    if (!Words_) return;
    UINTN Count = 0;
    BOOLEAN Named = FALSE;
    BOOLEAN RestOfLine = FALSE;
    for (UINTN Index = 0; Index < Parameters->Argc; ++Index) {
      CHAR16* Word = Parameters->Argv[Index];
      SHELL_OPTION_KIND Kind = SHELL_OPTION_FLAG;
      if (Index == 0) {
        Words_[Count++] = Word;
      } else if (ShellLibIsOptionLike(Word, FALSE, FALSE)) {
        if (!ShellLibMatchOption(Word, HELP_PARAM_TABLE, &Kind)) continue;
        Words_[Count++] = Word;
        RestOfLine = RestOfLine || Kind == SHELL_OPTION_REST_OF_LINE;
      } else if (RestOfLine || !Named) {
        Words_[Count++] = Word;
        Named = Named || !RestOfLine;
      }
    }
    SavedArgv_ = Parameters->Argv;
    SavedArgc_ = Parameters->Argc;
    Parameters->Argv = Words_.Get();
    Parameters->Argc = Count;
  }
  ~HELP_SWITCH_WORDS() {
    if (!SavedArgv_) return;
    ShellLibParameters->Argv = SavedArgv_;
    ShellLibParameters->Argc = SavedArgc_;
  }
  HELP_SWITCH_WORDS(const HELP_SWITCH_WORDS&) = delete;
  HELP_SWITCH_WORDS& operator=(const HELP_SWITCH_WORDS&) = delete;

 private:
  static BOOLEAN AsksForHelp(const EFI_SHELL_PARAMETERS_PROTOCOL* Parameters) {
    for (UINTN Index = 1; Index < Parameters->Argc; ++Index) {
      if (StrCompare(Parameters->Argv[Index], u"-?") == 0) return TRUE;
    }
    return FALSE;
  }

  PoolPtr<CHAR16*> Words_;
  CHAR16** SavedArgv_ = nullptr;
  UINTN SavedArgc_ = 0;
};

BOOLEAN Matches(const CHAR16* Name, const CHAR16* Pattern) {
  EFI_UNICODE_COLLATION_PROTOCOL* Collation = CmdRegCollation;
  if (!Collation) return FALSE;
  if (Collation->MetaiMatch(Collation, const_cast<CHAR16*>(Name), const_cast<CHAR16*>(Pattern))) return TRUE;
  const CHAR16* Aliased = ShellLibShellProtocol->GetAlias(Pattern, nullptr);
  return Aliased && Collation->MetaiMatch(Collation, const_cast<CHAR16*>(Name), const_cast<CHAR16*>(Aliased));
}

// Prints the help of Name; TRUE when it was printed, else the reason has been reported.
BOOLEAN Reported(const CHAR16* Name, EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) return TRUE;
  ShellLibPrintHii(-1, -1, nullptr, Status == EFI_DEVICE_ERROR ? STR_HELP_BAD_FORMAT : STR_NO_HELP, Level3HiiHandle,
                   Name);
  return FALSE;
}

EFI_STATUS HelpAddStaticCommands(CHAR16** Buffer, UINTN* Size, const LIST_LINK* Commands) {
  for (LIST_LINK* At = ListFirst(Commands); !ListIsHead(Commands, At); At = ListNext(Commands, At)) {
    HelpInsertSortedName(Buffer, Size, reinterpret_cast<SHELL_COMMAND_ENTRY*>(At)->Name);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HelpAddDynamicCommands(CHAR16** Buffer, UINTN* Size) {
  PoolPtr<EFI_HANDLE> Handles(HandleInfoGetHandleBuffer(&EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID));
  if (!Handles) return EFI_SUCCESS;
  for (UINTN Index = 0; Handles[Index]; ++Index) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* Dynamic = nullptr;
    TRY(LibBootServices->HandleProtocol(Handles[Index], &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID,
                                        reinterpret_cast<void**>(&Dynamic)));
    HelpInsertSortedName(Buffer, Size, Dynamic->CommandName);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HelpPrintDynamicCommand(const CHAR16* Pattern, const CHAR16* Sections, BOOLEAN ListMode) {
  PoolPtr<EFI_HANDLE> Handles(HandleInfoGetHandleBuffer(&EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID));
  if (!Handles) return EFI_NOT_FOUND;
  EFI_STATUS Status = EFI_NOT_FOUND;
  BOOLEAN Printed = FALSE;
  for (UINTN Index = 0; Handles[Index] && !ShellLibBreakRequested(); ++Index) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* Dynamic = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID,
                                                  reinterpret_cast<void**>(&Dynamic)))) {
      continue;
    }
    if (!Matches(Dynamic->CommandName, Pattern)) continue;
    Status = ShellLibPrintHelp(Dynamic->CommandName, Sections, ListMode);
    if (Reported(Dynamic->CommandName, Status)) Printed = TRUE;
  }
  return Printed ? EFI_SUCCESS : Status;
}

// The sections that a pattern asks for, by the options given; NULL is the whole page.
const CHAR16* SectionsOf(const SHELL_COMMAND& Command) {
  if (Command.Flag(u"-section")) {
    const CHAR16* Named = Command.Value(u"-section");
    return Named && *Named ? Named : nullptr;
  }
  if (Command.Flag(u"-usage")) return SECTIONS_USAGE;
  if (Command.Flag(u"-verbose") || Command.Flag(u"-v")) return nullptr;
  return SECTIONS_DEFAULT;
}

}  // namespace

EFI_STATUS HelpInsertSortedName(CHAR16** Buffer, UINTN* Size, const CHAR16* Name) {
  if (!Name || !*Name) return EFI_SUCCESS;
  if (!*Buffer) {
    *Buffer = static_cast<CHAR16*>(PoolAllocZeroed(sizeof(CHAR16)));
    *Size = *Buffer ? sizeof(CHAR16) : 0;
  }
  const UINTN NameBytes = StrByteSize(Name);
  auto* Grown = static_cast<CHAR16*>(PoolRealloc(*Size, *Size + NameBytes, *Buffer));
  if (!Grown) {
    // The names gathered so far are dropped; later ones start a fresh buffer.
    PoolFree(*Buffer);
    *Buffer = nullptr;
    *Size = 0;
    return EFI_SUCCESS;
  }
  const UINTN OldChars = *Size / sizeof(CHAR16);
  UINTN At = 0;
  while (At < OldChars && Grown[At] &&
         CmdRegCollation->StriColl(CmdRegCollation, Grown + At, const_cast<CHAR16*>(Name)) <= 0) {
    At += StrLength(Grown + At) + 1;
  }
  if (At > OldChars) At = OldChars;
  MemCopy(Grown + At + NameBytes / sizeof(CHAR16), Grown + At, (OldChars - At) * sizeof(CHAR16));
  MemCopy(Grown + At, Name, NameBytes);
  *Buffer = Grown;
  *Size += NameBytes;
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI CmdHelp(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  CmdRegLocateCollation();
  HELP_SWITCH_WORDS Words;
  SHELL_COMMAND Command(HELP);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  if (Command.Flag(u"-usage") && Command.Flag(u"-section") && (Command.Flag(u"-verbose") || Command.Flag(u"-v"))) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_PARAMETERS_CONFLICT);
  }
  if (Command.Arguments() > 1) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_MANY);

  const CHAR16* Given = Command.Argument(1);
  if (!Given && Command.Flag(u"-?")) Given = u"help";
  const BOOLEAN ListMode = Given == nullptr;
  const CHAR16* Pattern = Given ? Given : u"*";
  const CHAR16* Sections = ListMode ? u"NAME" : SectionsOf(Command);

  BOOLEAN Found = FALSE;
  if (CmdRegCompareNames(Pattern, u"special") == 0) {
    Command.Say(STR_SPECIAL_HEADER);
    PoolPtr<CHAR16> Table(HiiStringGetBestLang(Level3HiiHandle, STR_SPECIAL_TABLE, nullptr));
    if (Table) ShellLibPrintf(-1, -1, u"%s", Table.Get());
    Found = TRUE;
  } else {
    CHAR16* Names = nullptr;
    UINTN Size = 0;
    HelpAddStaticCommands(&Names, &Size, CmdRegGetCommandList());
    HelpAddDynamicCommands(&Names, &Size);
    PoolPtr<CHAR16> Owned(Names);
    const UINTN Chars = Size / sizeof(CHAR16);
    for (UINTN At = 0; Names && At < Chars && Names[At]; At += StrLength(Names + At) + 1) {
      if (ShellLibBreakRequested()) break;
      const CHAR16* Name = Names + At;
      if (!Matches(Name, Pattern)) continue;
      EFI_STATUS Status = ShellLibPrintHelp(Name, Sections, ListMode);
      if (EFI_ERROR(Status)) Status = HelpPrintDynamicCommand(Name, Sections, ListMode);
      if (Reported(Name, Status)) Found = TRUE;
    }
    if (!Found) Found = Reported(Pattern, ShellLibPrintHelp(Pattern, Sections, FALSE));
  }
  if (StrCompare(Pattern, u"*") == 0) Command.Say(STR_HELP_USAGE);
  return Found ? SHELL_SUCCESS : SHELL_NOT_FOUND;
}
