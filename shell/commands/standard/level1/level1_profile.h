// The level-1 profile: the commands that steer a running script (exit, goto, shift, stall, if, else, endif,
// for, endfor), its string package, and the search for a matching script line that they share.
#pragma once

#include "shell/core/command-frame/command_frame.h"
#include "shell/core/registry/command_registry.h"

inline constexpr EFI_GUID LEVEL1_HII_PACKAGE_LIST_GUID = {
    0xdec5daa4, 0x6781, 0x4820, {0x9c, 0x63, 0xa7, 0xb0, 0xe4, 0xf1, 0xdb, 0x31}};

// Set by the constructor; NULL while the profile is not registered.
extern EFI_HII_HANDLE Level1HiiHandle;
extern const SHELL_PROFILE LEVEL1;

EFI_STATUS EFIAPI Level1ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI Level1ProfileUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
const CHAR16* Level1GetManFileName();

SHELL_STATUS EFIAPI CmdExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdGoto(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdShift(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdStall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdIf(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdElse(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdEndif(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdFor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI CmdEndfor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The direction of a search: ListNext (forward) or ListPrev (backward).
using SCRIPT_SEEK_STEP = LIST_LINK* (*)(const LIST_LINK* Head, const LIST_LINK* Node);

// Looks for the line that matches the current one: the first whose first word is ClosingTag at depth 0 when no
// Label is sought (OpeningTag deepens), or the line whose first word is Label outside any block that OpeningTag
// opens on the way. Unless FindOnly, the script's current line becomes that line (or, with MovePast, the one
// after it). With Wrap a second walk runs from the first line up to the current one.
BOOLEAN ScriptSeekTag(SCRIPT_SEEK_STEP Step, const CHAR16* ClosingTag, const CHAR16* OpeningTag, const CHAR16* Label,
                      SHELL_SCRIPT_RUN* Script, BOOLEAN MovePast, BOOLEAN FindOnly, BOOLEAN Wrap);
BOOLEAN ScriptSeekTagStep(SCRIPT_SEEK_STEP Step, const CHAR16* ClosingTag, const CHAR16* OpeningTag,
                          const CHAR16* Label, SHELL_SCRIPT_RUN* Script, BOOLEAN MovePast, BOOLEAN FindOnly,
                          SCRIPT_LINE* Line, UINT64* Depth);

// The pieces of if that its tests reach. Operator is a COND_OPERATOR: gt lt eq ne ge le ugt ult uge ule, 0 to 9.
BOOLEAN IfMatchKeyword(CHAR16** Text, const CHAR16* Keyword);
BOOLEAN IfIsProfileLoaded(const CHAR16* Name);
BOOLEAN IfCompareOperands(const CHAR16* Left, const CHAR16* Right, UINT32 Operator, BOOLEAN CaseInsensitive,
                          BOOLEAN ForceString);

// The running script's "for" variables (SCRIPT_VAR_SUBST records), keys compared case-sensitively.
EFI_STATUS ForSetVariable(const CHAR16* Key, const CHAR16* Value, LIST_LINK* List);
BOOLEAN ForIsVariableInList(const CHAR16* Key, LIST_LINK* List);
BOOLEAN ForRemoveVariable(const CHAR16* Key, LIST_LINK* List);

// The number of the script's current line; 0 when it has none.
UINT64 ScriptCurrentLineNumber(const SHELL_SCRIPT_RUN* Script);
// Prints message 12 ("No matching ...") for the script's current line and returns Status.
SHELL_STATUS ScriptNoMatching(const SHELL_SCRIPT_RUN* Script, const CHAR16* Wanted, const CHAR16* Statement,
                              SHELL_STATUS Status);
// A number as script control reads it: decimal, or hexadecimal after "0x"; no sign; at least one digit; 64
// bits. With StopAtBlank the text ends at its first blank.
BOOLEAN Level1ReadNumber(const CHAR16* Text, UINT64* Value, BOOLEAN StopAtBlank);
// Prints a message of the profile with exactly the arguments given.
template <typename... ARGS>
void Level1Say(EFI_STRING_ID Message, ARGS... Arguments) {
  ShellLibPrintHii(-1, -1, nullptr, Message, Level1HiiHandle, Arguments...);
}
