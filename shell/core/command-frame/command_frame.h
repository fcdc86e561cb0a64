// What every shell command does around its own work, written once: bind the shell library, parse the
// arguments against the command's option table, complain about an unknown flag or a wrong number of
// arguments, print the profile's messages with the command's name first, and free the parsed package on
// every way out. A command's handler then holds only what is its own:
//
//   constexpr SHELL_COMMAND_SPEC VOL = {
//       .Name = u"vol", .Profile = &LEVEL2, .Options = VOL_OPTIONS, .MaxArguments = 1};
//
//   SHELL_STATUS EFIAPI CmdVol(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
//     SHELL_COMMAND Command(VOL);
//     if (!Command.Begin()) return Command.Result();
//     if (Command.Flag(u"-d")) return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_CONFLICT);
//     ...
//   }
#pragma once

#include "shell/core/library/shell_lib.h"
#include "shell/shell_status.h"

// A command profile's string package and the ids of the messages that its frame prints. Each message takes
// the command's name as its first argument; UnknownFlag also takes the flag as typed.
struct SHELL_PROFILE {
  EFI_HII_HANDLE* HiiHandle;  // set by the profile's constructor
  EFI_STRING_ID UnknownFlag;  // "%H%s%N: Unknown flag - '%H%s%N'"
  EFI_STRING_ID TooMany;      // "%H%s%N: Too many arguments."
  EFI_STRING_ID TooFew;       // "%H%s%N: Too few arguments."
  // "%H%s%N: Memory allocation was not successful.", for a profile whose commands say so when the parse runs out
  // of memory; 0 for none.
  EFI_STRING_ID OutOfMemory = 0;
};

inline constexpr UINTN SHELL_ANY_NUMBER = ~UINTN(0);

struct SHELL_COMMAND_SPEC {
  const CHAR16* Name;
  const SHELL_PROFILE* Profile;
  const SHELL_OPTION_SPEC* Options = SHELL_EMPTY_OPTIONS;
  // Positional arguments after the command's name.
  UINTN MinArguments = 0;
  UINTN MaxArguments = SHELL_ANY_NUMBER;
  BOOLEAN AlwaysAllowNumbers = FALSE;
  // The command compares names: the registry's collation protocol is located first.
  BOOLEAN UsesCollation = FALSE;
  // "-?" ends the command at once (the core has already shown its help).
  BOOLEAN HelpEnds = FALSE;
};

class SHELL_COMMAND {
 public:
  explicit SHELL_COMMAND(const SHELL_COMMAND_SPEC& Spec) : Spec_(Spec) {}
  ~SHELL_COMMAND() { ShellLibFreePackage(Package_); }
  SHELL_COMMAND(const SHELL_COMMAND&) = delete;
  SHELL_COMMAND& operator=(const SHELL_COMMAND&) = delete;

  // Binds the library and parses. FALSE when the command must end now with Result(): the parse failed, an
  // unknown flag or a wrong argument count was reported, or "-?" ends it. Start is the result of a parse
  // failure that gets no message; a parse that runs out of memory ends with SHELL_OUT_OF_RESOURCES.
  bool Begin(SHELL_STATUS Start = SHELL_SUCCESS);
  SHELL_STATUS Result() const { return Result_; }

  bool Flag(const CHAR16* Key) const { return ShellLibGetFlag(Package_, Key); }
  // The flag's value, or NULL; points into the package.
  const CHAR16* Value(const CHAR16* Key) const { return ShellLibGetValue(Package_, Key); }
  // 1 is the first argument after the command's name; NULL beyond the last.
  const CHAR16* Argument(UINTN Position) const { return ShellLibGetPositional(Package_, Position); }
  UINTN Arguments() const;
  const CHAR16* Name() const { return Spec_.Name; }
  EFI_HII_HANDLE Hii() const { return *Spec_.Profile->HiiHandle; }

  // Prints a message of the profile with the command's name as its first argument; returns Status.
  template <typename... ARGS>
  SHELL_STATUS Complain(SHELL_STATUS Status, EFI_STRING_ID Message, ARGS... Arguments) const {
    ShellLibPrintHii(-1, -1, nullptr, Message, Hii(), Spec_.Name, Arguments...);
    return Status;
  }
  // Prints a message of the profile with exactly the arguments given.
  template <typename... ARGS>
  EFI_STATUS Say(EFI_STRING_ID Message, ARGS... Arguments) const {
    return ShellLibPrintHii(-1, -1, nullptr, Message, Hii(), Arguments...);
  }

 private:
  const SHELL_COMMAND_SPEC& Spec_;
  LIST_LINK* Package_ = nullptr;
  SHELL_STATUS Result_ = SHELL_SUCCESS;
};

// The SHELL_STATUS of a failed EFI call: the status without its error bit.
inline SHELL_STATUS ShellStatusFromEfi(EFI_STATUS Status) { return SHELL_STATUS(Status & ~EFI_ERROR_BIT); }
