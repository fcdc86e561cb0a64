// The shell's pseudo-files, all plain EFI_FILE_PROTOCOL handles: the console's StdIn (the line editor), StdOut
// and StdErr, NUL, variable files, memory files (pipes), ASCII/UCS-2 wrappers; and text input and output made
// of shell files, for redirected consoles.
#pragma once

#include "shell/core/shell_core.h"
#include "uefi/console/simple_text.h"
#include "uefi/storage/simple_file_system.h"

extern EFI_FILE_PROTOCOL ShellConsoleStdIn;
extern EFI_FILE_PROTOCOL ShellConsoleStdOut;
extern EFI_FILE_PROTOCOL ShellConsoleStdErr;
extern EFI_FILE_PROTOCOL ShellConsoleNul;

// Members that only answer a fixed status, shared by the pseudo-files.
EFI_STATUS EFIAPI ConFileOpenNotFound(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName,
                                      UINT64 OpenMode, UINT64 Attributes);
EFI_STATUS EFIAPI ConFileSuccess(EFI_FILE_PROTOCOL* This);
EFI_STATUS EFIAPI ConFileGetPositionUnsupported(EFI_FILE_PROTOCOL* This, UINT64* Position);
EFI_STATUS EFIAPI ConFileSetPositionUnsupported(EFI_FILE_PROTOCOL* This, UINT64 Position);
EFI_STATUS EFIAPI ConFileGetInfoUnsupported(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN* BufferSize,
                                            void* Buffer);
EFI_STATUS EFIAPI ConFileSetInfoUnsupported(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN BufferSize,
                                            const void* Buffer);

// The line editor. On return *BufferSize is the line's length in bytes without the terminator.
EFI_STATUS EFIAPI ConFileStdInRead(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
void ShellLineCursorBack(UINTN TotalColumns, UINTN* Column, UINTN* Row);
void ShellLineCursorForward(UINTN TotalColumns, UINTN TotalRows, UINTN* Column, UINTN* Row);
void ShellHistoryShow(UINTN TotalColumns, UINTN TotalRows, UINTN PrefixWidth);

// Variable files: the variable lives under SHELL_ENV_VARIABLE_GUID. NULL for a NULL name or no memory.
EFI_FILE_PROTOCOL* VarFileCreate(const CHAR16* Name);
// Memory files (pipes) and wrappers that store ASCII or pass UCS-2 through.
EFI_FILE_PROTOCOL* MemFileCreate(BOOLEAN Unicode);
EFI_FILE_PROTOCOL* WrapFileCreate(EFI_FILE_PROTOCOL* Inner, BOOLEAN Unicode);

// Consoles made of shell files. The caller owns them until Close.
struct CONIN_FILE;
struct CONOUT_FILE;
// Ascii: the file holds one byte per character.
CONIN_FILE* ConInFileCreate(SHELL_FILE_HANDLE File, EFI_HANDLE* HandleOut, BOOLEAN Ascii);
EFI_STATUS ConInFileClose(CONIN_FILE* Input);
EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConInFileProtocol(CONIN_FILE* Input);
CONOUT_FILE* ConOutFileCreate(SHELL_FILE_HANDLE File, EFI_HANDLE* HandleOut, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Replaced);
EFI_STATUS ConOutFileClose(CONOUT_FILE* Output);
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOutFileProtocol(CONOUT_FILE* Output);
// The adapter behind a protocol that the system table holds, or NULL when the protocol is not one.
CONIN_FILE* ConInFileFromProtocol(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Protocol);
CONOUT_FILE* ConOutFileFromProtocol(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol);
