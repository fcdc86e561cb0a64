// The shell library: how the shell core and every command reach the shell's services (files, environment, the
// current directory, page break, break requests, file lists, path search, lines and growing strings), the
// command-line option parser, and output with colour markers, prompts and number conversions.
#pragma once

#include "foundation/collections/lists.h"
#include "foundation/status.h"
#include "shell/shell_parameters.h"
#include "shell/shell_protocol.h"
#include "uefi/hii/hii_package.h"
#include "uefi/system_table.h"

// The running image's two shell interfaces, bound by ShellLibInit. In the shell image the core and all
// commands share them; the dispatcher swaps the parameters' argument vector for each command.
extern EFI_SHELL_PROTOCOL* ShellLibShellProtocol;
extern EFI_SHELL_PARAMETERS_PROTOCOL* ShellLibParameters;

// The file operations, filled at binding from the shell protocol or else from the foundation's file routines.
struct SHELL_LIB_FILE_FUNCTIONS {
  EFI_FILE_INFO* (*GetFileInfo)(SHELL_FILE_HANDLE File);
  EFI_STATUS (*SetFileInfo)(SHELL_FILE_HANDLE File, const EFI_FILE_INFO* Info);
  EFI_STATUS (*ReadFile)(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer);
  EFI_STATUS (*WriteFile)(SHELL_FILE_HANDLE File, UINTN* Size, const void* Buffer);
  EFI_STATUS (*CloseFile)(SHELL_FILE_HANDLE File);
  EFI_STATUS (*DeleteFile)(SHELL_FILE_HANDLE File);
  EFI_STATUS (*GetFilePosition)(SHELL_FILE_HANDLE File, UINT64* Position);
  EFI_STATUS (*SetFilePosition)(SHELL_FILE_HANDLE File, UINT64 Position);
  EFI_STATUS (*FlushFile)(SHELL_FILE_HANDLE File);
  EFI_STATUS (*GetFileSize)(SHELL_FILE_HANDLE File, UINT64* Size);
};
extern SHELL_LIB_FILE_FUNCTIONS ShellLibFileFunctions;

// The shell binds when ShellLibInit is called, not at construction.
inline constexpr BOOLEAN SHELL_LIB_AUTO_CONNECT = FALSE;
// The two work buffers of one formatted print; one print gives at most 7,999 characters.
inline constexpr UINTN SHELL_LIB_PRINT_BUFFER_SIZE = 16000;

// Set-up.
EFI_STATUS EFIAPI ShellLibConstruct(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS ShellLibInit();
EFI_STATUS ShellLibConnectProtocols(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI ShellLibDestruct(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// File wrappers; results as the underlying operation. GetFileInfo's record is the caller's to free.
EFI_FILE_INFO* ShellLibGetFileInfo(SHELL_FILE_HANDLE File);
EFI_STATUS ShellLibSetFileInfo(SHELL_FILE_HANDLE File, const EFI_FILE_INFO* Info);
EFI_STATUS ShellLibReadFile(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer);
EFI_STATUS ShellLibWriteFile(SHELL_FILE_HANDLE File, UINTN* Size, const void* Buffer);
EFI_STATUS ShellLibCloseFile(SHELL_FILE_HANDLE* File);
// Also closes the handle.
EFI_STATUS ShellLibDeleteFile(SHELL_FILE_HANDLE* File);
EFI_STATUS ShellLibSetFilePosition(SHELL_FILE_HANDLE File, UINT64 Position);
EFI_STATUS ShellLibGetFilePosition(SHELL_FILE_HANDLE File, UINT64* Position);
EFI_STATUS ShellLibGetFileSize(SHELL_FILE_HANDLE File, UINT64* Size);

// Opening and testing files.
EFI_STATUS ShellLibOpenFileByName(const CHAR16* Name, SHELL_FILE_HANDLE* File, UINT64 OpenMode, UINT64 Attributes);
// Advances *Path over the device part.
EFI_STATUS ShellLibOpenFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL** Path, EFI_HANDLE* Device, SHELL_FILE_HANDLE* File,
                                        UINT64 OpenMode, UINT64 Attributes);
EFI_STATUS ShellLibCreateDirectory(const CHAR16* Name, SHELL_FILE_HANDLE* File);
EFI_STATUS ShellLibIsDirectory(const CHAR16* Name);
EFI_STATUS ShellLibIsFile(const CHAR16* Name);
EFI_STATUS ShellLibIsFileInPath(const CHAR16* Name);
EFI_STATUS ShellLibFileExists(const CHAR16* Pattern);
EFI_STATUS ShellLibDeleteFileByName(const CHAR16* Name);
// *List NULL makes a new head; a pattern that matches nothing frees the head and leaves *List NULL.
EFI_STATUS ShellLibOpenFileList(const CHAR16* Pattern, UINT64 OpenMode, EFI_SHELL_FILE_INFO** List);
EFI_STATUS ShellLibFreeFileList(EFI_SHELL_FILE_INFO** List);
// New pool strings, or NULL.
CHAR16* ShellLibFindFileInPath(const CHAR16* Name);
CHAR16* ShellLibFindFileInPathExt(const CHAR16* Name, const CHAR16* Extensions);

// Environment, directory, page break and break requests. GetEnv's and GetCurDir's strings stay the shell's.
const CHAR16* ShellLibGetEnv(const CHAR16* Name);
EFI_STATUS ShellLibSetEnv(const CHAR16* Name, const CHAR16* Value, BOOLEAN Volatile);
const CHAR16* ShellLibGetCurDir(const CHAR16* Map);
void ShellLibSetPageBreak(BOOLEAN On);
// Leaves the break signalled for the next poll: only the prompt loop clears it.
BOOLEAN ShellLibBreakRequested();

// Lines and strings.
EFI_STATUS ShellLibReadLineBuffer(SHELL_FILE_HANDLE File, CHAR16* Buffer, UINTN* Size, BOOLEAN Truncate,
                                  BOOLEAN* Ascii);
CHAR16* ShellLibReadLine(SHELL_FILE_HANDLE File, BOOLEAN* Ascii);
// Capacity in bytes, or NULL for a new string; Count in characters, 0 for the whole Source.
CHAR16* ShellLibStrGrowCat(CHAR16** String, UINTN* Capacity, const CHAR16* Source, UINTN Count);
EFI_STATUS ShellLibReplaceInBuffer(const CHAR16* Source, CHAR16* Destination, UINTN Size, const CHAR16* Search,
                                   const CHAR16* Replace, BOOLEAN SkipEscaped, BOOLEAN Quote);
EFI_STATUS ShellLibCopyStripQuotes(const CHAR16* Source, CHAR16** Copy);

// The option parser.
enum SHELL_OPTION_KIND : UINT32 {
  SHELL_OPTION_FLAG = 0,
  SHELL_OPTION_VALUE = 1,
  SHELL_OPTION_POSITIONAL = 2,
  SHELL_OPTION_PREFIX = 3,
  SHELL_OPTION_DOUBLE_VALUE = 4,
  SHELL_OPTION_REST_OF_LINE = 5,
  SHELL_OPTION_TIME_VALUE = 6,
  SHELL_OPTION_END = 7,
};

struct SHELL_OPTION_SPEC {
  const CHAR16* Name;
  SHELL_OPTION_KIND Kind;
};

extern const SHELL_OPTION_SPEC SHELL_EMPTY_OPTIONS[];
extern const SHELL_OPTION_SPEC SHELL_SFO_OPTIONS[];

// One element of a parsed package. Options have Position SHELL_NOT_POSITIONAL.
struct SHELL_PARSED_ARG {
  LIST_LINK Link;
  CHAR16* Name;
  SHELL_OPTION_KIND Kind;
  CHAR16* Value;
  UINT64 Position;
};
inline constexpr UINT64 SHELL_NOT_POSITIONAL = ~UINT64(0);

// On EFI_VOLUME_CORRUPTED *Problem is a pool copy of the unknown option (the caller frees it).
EFI_STATUS ShellLibParseCommandLine(const SHELL_OPTION_SPEC* Table, LIST_LINK** Package, CHAR16** Problem,
                                    BOOLEAN AutoPageBreak, BOOLEAN AlwaysAllowNumbers);
EFI_STATUS ShellLibParseArgs(const SHELL_OPTION_SPEC* Table, LIST_LINK** Package, CHAR16** Problem,
                             BOOLEAN AutoPageBreak, CHAR16* const* Argv, UINTN Argc, BOOLEAN AlwaysAllowNumbers);
void ShellLibFreePackage(LIST_LINK* Package);
BOOLEAN ShellLibGetFlag(const LIST_LINK* Package, const CHAR16* Key);
// The strings point into the package.
const CHAR16* ShellLibGetValue(const LIST_LINK* Package, const CHAR16* Key);
const CHAR16* ShellLibGetPositional(const LIST_LINK* Package, UINT64 Position);
UINTN ShellLibGetPositionalCount(const LIST_LINK* Package);
BOOLEAN ShellLibMatchOption(const CHAR16* Word, const SHELL_OPTION_SPEC* Table, SHELL_OPTION_KIND* Kind);
BOOLEAN ShellLibIsOptionLike(const CHAR16* Word, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers);
BOOLEAN ShellLibIsNumberString(const CHAR16* String, BOOLEAN ForceHex, BOOLEAN StopAtBlank, BOOLEAN TimeNumbers);

// Output. Colour markers %N %E %H %B %V in the formatted text set the console's attribute.
EFI_STATUS ShellLibWriteStdOut(const CHAR16* String);
EFI_STATUS ShellLibPrintFormatted(INT32 Column, INT32 Row, const CHAR16* Format, VA_LIST Arguments);
EFI_STATUS EFIAPI ShellLibPrintf(INT32 Column, INT32 Row, const CHAR16* Format, ...);
EFI_STATUS EFIAPI ShellLibPrintHii(INT32 Column, INT32 Row, const CHAR8* Language, EFI_STRING_ID StringId,
                                   EFI_HII_HANDLE HiiHandle, ...);
EFI_STATUS ShellLibPrintHelp(const CHAR16* Command, const CHAR16* Sections, BOOLEAN PrintCommandName);

// Prompts.
enum SHELL_PROMPT_TYPE : UINT32 {
  SHELL_PROMPT_YES_NO = 0,
  SHELL_PROMPT_YES_NO_CANCEL = 1,
  SHELL_PROMPT_FREE_TEXT = 2,
  SHELL_PROMPT_QUIT_CONTINUE = 3,
  SHELL_PROMPT_YES_NO_ALL_CANCEL = 4,
  SHELL_PROMPT_ENTER_TO_CONTINUE = 5,
  SHELL_PROMPT_ANY_KEY = 6,
};
enum SHELL_PROMPT_RESULT : UINT32 {
  SHELL_PROMPT_ANSWER_YES = 0,
  SHELL_PROMPT_ANSWER_NO = 1,
  SHELL_PROMPT_ANSWER_CANCEL = 2,
  SHELL_PROMPT_ANSWER_QUIT = 3,
  SHELL_PROMPT_ANSWER_CONTINUE = 4,
  SHELL_PROMPT_ANSWER_ALL = 5,
  SHELL_PROMPT_ANSWER_NONE = 6,
};
// *Response receives a pool SHELL_PROMPT_RESULT, or for free text a pool string (NULL when none was typed).
EFI_STATUS ShellLibPrompt(SHELL_PROMPT_TYPE Type, const CHAR16* Prompt, void** Response);
EFI_STATUS ShellLibPromptHii(SHELL_PROMPT_TYPE Type, EFI_STRING_ID StringId, EFI_HII_HANDLE HiiHandle, void** Response);

// Numbers. A sign is refused: callers that allow one strip it first.
EFI_STATUS ShellLibStrToU64(const CHAR16* String, UINT64* Value, BOOLEAN ForceHex, BOOLEAN StopAtBlank);
EFI_STATUS ShellLibHexStrToU64(const CHAR16* String, UINT64* Value, BOOLEAN StopAtBlank);
EFI_STATUS ShellLibDecStrToU64(const CHAR16* String, UINT64* Value, BOOLEAN StopAtBlank);
BOOLEAN ShellLibIsValidNumber(const CHAR16* String, BOOLEAN ForceHex, BOOLEAN StopAtBlank);
// All bits set on any error.
UINT64 ShellLibStrToUintn(const CHAR16* String);
UINT64 ShellLibHexStrToUintn(const CHAR16* String);
BOOLEAN ShellLibIsHexDigit(CHAR16 Char);
BOOLEAN ShellLibIsDecimalDigit(CHAR16 Char);
CHAR16 ShellLibCharToUpper(CHAR16 Char);
UINTN ShellLibHexCharValue(CHAR16 Char);
