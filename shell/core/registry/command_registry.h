// The command registry: internal commands with their help, the profiles' built-in aliases and profile names,
// script echo and exit state, the stack of running scripts, the remembered paths of open shell files, the
// mappings' list, and the one collation protocol through which the command side compares names.
#pragma once

#include <span>

#include "foundation/collections/lists.h"
#include "shell/shell_dynamic_command.h"
#include "shell/shell_protocol.h"
#include "uefi/hii/hii_package.h"
#include "uefi/system_table.h"
#include "uefi/unicode_collation.h"

// The support level that this shell offers; commands of a higher minimum level are not registered.
inline constexpr UINT32 SHELL_SUPPORT_LEVEL = 3;

// Called with a NULL image handle; the arguments come from the shell library's parameters instance.
using SHELL_COMMAND_HANDLER = SHELL_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
// The base name (no extension) of the file that holds the command's manual page.
using SHELL_MAN_FILE_NAME = const CHAR16* (*)();

struct SHELL_COMMAND_ENTRY {
  LIST_LINK Link;
  CHAR16* Name;
  SHELL_MAN_FILE_NAME ManFileName;
  SHELL_COMMAND_HANDLER Handler;
  BOOLEAN SetsLastError;
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID HelpStringId;
};

struct SHELL_ALIAS_ENTRY {
  LIST_LINK Link;
  CHAR16* Command;
  CHAR16* Alias;
};

// One stored line of a script.
struct SCRIPT_LINE {
  LIST_LINK Link;
  UINT64 LineNumber;
  CHAR16* Text;
  void* CommandData;  // a script-control command's own state; freed with the line
  BOOLEAN Reset;
};

// One running script. Arguments has ArgumentCount slots; the current line at the list head means done.
struct SHELL_SCRIPT_RUN {
  CHAR16* Path;
  CHAR16** Arguments;
  UINT64 ArgumentCount;
  LIST_LINK Lines;
  SCRIPT_LINE* CurrentLine;
  LIST_LINK ForVariables;  // owned by the for command
};

struct SCRIPT_STACK_NODE {
  LIST_LINK Link;
  SHELL_SCRIPT_RUN* Script;
};

struct FILE_HANDLE_PATH {
  SHELL_FILE_HANDLE Handle;
  CHAR16* Path;
};
struct FILE_HANDLE_PATH_ENTRY {
  LIST_LINK Link;
  FILE_HANDLE_PATH* Record;
};

// A list node of its own type whose head is itself a node.
struct POOL_BUFFER_NODE {
  LIST_LINK Link;
  void* Buffer;
};

// One mapping: device path and name ("FS0:") are pool copies; the directory is NULL or a pool string.
struct SHELL_MAP_ENTRY {
  LIST_LINK Link;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;
  CHAR16* MapName;
  CHAR16* CurrentDirectory;
  UINT64 Flags;
};

extern EFI_UNICODE_COLLATION_PROTOCOL* CmdRegCollation;
extern LIST_LINK CmdRegMapList;
extern LIST_LINK CmdRegFileHandleList;
extern SHELL_MAP_ENTRY* CmdRegCurrentMap;
extern UINT64 CmdRegNextFsNumber;
extern UINT64 CmdRegNextBlkNumber;

// Life cycle.
EFI_STATUS CmdRegLocateCollation();
EFI_STATUS EFIAPI CmdRegConstruct(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI CmdRegDestruct(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
// 0 when the names are equal, case ignored.
INTN CmdRegCompareNames(const CHAR16* First, const CHAR16* Second);

// Commands.
EFI_STATUS CmdRegRegisterCommand(const CHAR16* Name, SHELL_COMMAND_HANDLER Handler, SHELL_MAN_FILE_NAME ManFileName,
                                 UINT32 MinimumSupportLevel, const CHAR16* ProfileName, BOOLEAN SetsLastError,
                                 EFI_HII_HANDLE HiiHandle, EFI_STRING_ID HelpStringId);
// One row of a profile's command table.
struct SHELL_PROFILE_COMMAND {
  const CHAR16* Name;
  SHELL_COMMAND_HANDLER Handler;
  EFI_STRING_ID Help;
  BOOLEAN SetsLastError = TRUE;
};
// Registers each command of a profile's table in turn; a name that another profile registered first stays with
// that profile. Without WithHelp the commands are registered with no help string.
void CmdRegRegisterCommands(std::span<const SHELL_PROFILE_COMMAND> Commands, SHELL_MAN_FILE_NAME ManFileName,
                            UINT32 MinimumSupportLevel, const CHAR16* ProfileName, EFI_HII_HANDLE HiiHandle,
                            BOOLEAN WithHelp = TRUE);
// The registry's own string; NULL before any profile registered.
const CHAR16* CmdRegGetProfileList();
EFI_STATUS CmdRegRunCommand(const CHAR16* Name, SHELL_STATUS* Status, BOOLEAN* SetsLastError);
const CHAR16* CmdRegGetManFileName(const CHAR16* Name);
const LIST_LINK* CmdRegGetCommandList();
BOOLEAN CmdRegIsStaticCommand(const CHAR16* Name);
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* CmdRegFindDynamicCommand(const CHAR16* Name);
BOOLEAN CmdRegIsDynamicCommand(const CHAR16* Name);
BOOLEAN CmdRegIsCommand(const CHAR16* Name);

// Help: pool strings, or NULL.
CHAR16* CmdRegGetStaticHelp(const CHAR16* Name);
CHAR16* CmdRegGetDynamicHelp(const CHAR16* Name);
CHAR16* CmdRegGetHelpText(const CHAR16* Name);

// Aliases.
EFI_STATUS CmdRegAddAlias(const CHAR16* Command, const CHAR16* Alias);
const LIST_LINK* CmdRegGetAliasList();
// TRUE also for a name that is the command text of an alias ("rm").
BOOLEAN CmdRegIsAlias(const CHAR16* Name);

// Echo and exit. SetExit toggles the request: a second call cancels it.
BOOLEAN CmdRegGetEcho();
void CmdRegSetEcho(BOOLEAN On);
void CmdRegSetExit(BOOLEAN ScriptOnly, UINT64 ExitCode);
BOOLEAN CmdRegGetExit();
UINT64 CmdRegGetExitCode();
BOOLEAN CmdRegGetScriptOnlyExit();

// Script stack. Push takes ownership of the record; pop frees the top.
SHELL_SCRIPT_RUN* CmdRegScriptPushPop(SHELL_SCRIPT_RUN* Script);
SHELL_SCRIPT_RUN* CmdRegGetCurrentScript();
void CmdRegFreeScript(SHELL_SCRIPT_RUN* Script);

// File handles and their paths.
SHELL_FILE_HANDLE CmdRegFileHandleFromEfi(EFI_FILE_PROTOCOL* File);
SHELL_FILE_HANDLE CmdRegRememberFileHandle(SHELL_FILE_HANDLE Handle, const CHAR16* Path);
const CHAR16* CmdRegGetFileHandlePath(SHELL_FILE_HANDLE Handle);
BOOLEAN CmdRegForgetFileHandle(SHELL_FILE_HANDLE Handle);
BOOLEAN CmdRegIsEndOfFile(SHELL_FILE_HANDLE Handle);
void CmdRegFreeFileHandleList(LIST_LINK* Head);
void CmdRegFreeBufferList(LIST_LINK* Head);
void CmdRegFreeMapEntry(SHELL_MAP_ENTRY* Entry);
