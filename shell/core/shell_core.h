// The shell core's one state record and build settings, and what the entry and prompt loop offer the rest of
// the core: the free-on-next-prompt list, the history, and the running of one line.
#pragma once

#include "foundation/collections/lists.h"
#include "shell/core/registry/command_registry.h"
#include "shell/shell_parameters.h"
#include "shell/shell_protocol.h"
#include "uefi/hii/hii_package.h"
#include "uefi/system_table.h"

struct CONSOLE_LOGGER_PRIVATE;

// The image's read-only settings, fields in their documented order.
struct SHELL_BUILD_SETTINGS {
  UINT8 SupportLevel;
  UINT8 StartupGuard1;
  UINT8 StartupGuard2;
  UINT8 StartupGuard3;
  UINT8 DefaultPageBreak;
  UINT8 LibraryAutoConnect;
  UINT8 DefaultInsertMode;
  UINT8 LoggerScreens;
  UINT8 MapNameLength;
  UINT16 PrintBufferSize;
  UINT8 PromptBelowLevel3;
  const CHAR16* Supplier;
  UINT16 HistoryLength;
  UINT32 StringLimit;
  UINT8 DebugByte;
  UINT32 ConsolePrintSize;
  UINT8 HandleParsingSwitch;
  UINT8 UsbInterfaceNaming;
  UINT8 IscsiNodeNaming;
  UINT32 VendorDataBytes;
  UINT32 CopyBufferSize;
  UINT32 ProfileMask;
  UINT32 MinimumFirmwareRevision;
};

inline constexpr SHELL_BUILD_SETTINGS SHELL_SETTINGS = {
    .SupportLevel = SHELL_SUPPORT_LEVEL,
    .StartupGuard1 = 0,
    .StartupGuard2 = 1,
    .StartupGuard3 = 0,
    .DefaultPageBreak = 0,
    .LibraryAutoConnect = 0,
    .DefaultInsertMode = 1,
    .LoggerScreens = 3,
    .MapNameLength = 50,
    .PrintBufferSize = 16000,
    .PromptBelowLevel3 = 0,
    .Supplier = u"Talvik",
    .HistoryLength = 32,
    .StringLimit = 1000000,
    .DebugByte = 0xFF,
    .ConsolePrintSize = 8000,
    .HandleParsingSwitch = 1,
    .UsbInterfaceNaming = 1,
    .IscsiNodeNaming = 0,
    .VendorDataBytes = 0,
    .CopyBufferSize = 4096,
    .ProfileMask = 0x1F0FFF,
    .MinimumFirmwareRevision = 0,
};

// The start-up option bits, in the order an argument is compared with them.
inline constexpr UINT8 SHELL_STARTUP_STARTUP = 0x01;
inline constexpr UINT8 SHELL_STARTUP_NO_STARTUP = 0x02;
inline constexpr UINT8 SHELL_STARTUP_NO_CONSOLE_OUT = 0x04;
inline constexpr UINT8 SHELL_STARTUP_NO_CONSOLE_IN = 0x08;
inline constexpr UINT8 SHELL_STARTUP_NO_INTERRUPT = 0x10;
inline constexpr UINT8 SHELL_STARTUP_NO_MAP = 0x20;
inline constexpr UINT8 SHELL_STARTUP_NO_VERSION = 0x40;
inline constexpr UINT8 SHELL_STARTUP_DELAY = 0x80;
// In the second byte.
inline constexpr UINT8 SHELL_STARTUP_EXIT = 0x01;

struct SHELL_STARTUP_OPTIONS {
  UINT8 Bits;
  UINT8 SecondBits;
  UINT64 Delay;         // seconds of the start-up countdown
  CHAR16* FileToRun;    // pool, or NULL
  CHAR16* FileOptions;  // pool, or NULL
};

// One shell protocol instance that this shell replaced at start-up, to be put back at the end.
struct SHELL_OLD_PROTOCOL_NODE {
  LIST_LINK Link;
  EFI_SHELL_PROTOCOL* Interface;
  EFI_HANDLE Handle;
};

// One running pipe. The left part writes into PipeOut (a memory file); the part being run reads PipeIn.
struct SHELL_SPLIT_NODE {
  LIST_LINK Link;
  SHELL_FILE_HANDLE PipeOut;
  SHELL_FILE_HANDLE PipeIn;
};

struct SHELL_CORE_STATE {
  EFI_SHELL_PARAMETERS_PROTOCOL* OwnParameters;
  EFI_SHELL_PROTOCOL* OwnShell;
  BOOLEAN PageBreak;
  BOOLEAN RootShell;
  SHELL_STARTUP_OPTIONS Startup;
  POOL_BUFFER_NODE FreeOnNextPrompt;  // its own head
  POOL_BUFFER_NODE History;           // its own head; oldest line first
  BOOLEAN InsertMode;
  EFI_HII_HANDLE HiiHandle;
  UINT64 LoggerScreens;
  EFI_DEVICE_PATH_PROTOCOL* ImageDevicePath;  // pool copies, or NULL
  EFI_DEVICE_PATH_PROTOCOL* ImageFilePath;
  CONSOLE_LOGGER_PRIVATE* Logger;
  EFI_SHELL_PARAMETERS_PROTOCOL* OldParameters;  // a parent shell's, or NULL
  SHELL_OLD_PROTOCOL_NODE OldShellProtocols;     // its own head
  SHELL_SPLIT_NODE SplitStack;                   // its own head; the first node is the top
  void* BreakKeyHandles[4];                      // Ctrl-C, registered by the break monitor
  void* HaltKeyHandles[4];                       // 's' left, 's' right, 0x13 left, 0x13 right control
  volatile BOOLEAN HaltOutput;                   // set by the Ctrl-S notify; the logger waits while set
};

// The one state record of the shell image. Zero at load but for the insert mode.
extern SHELL_CORE_STATE ShellCore;

// The image's entry and its two phases.
extern "C" EFI_STATUS EFIAPI ShellImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
void ShellRunConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
void ShellRunDestructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS ShellInvokeMain();
EFI_STATUS ShellMain();
// Pool copies of the shell image's device path and file path; they stay NULL when the device has no path.
EFI_STATUS ShellGetOwnDevicePaths(EFI_DEVICE_PATH_PROTOCOL** DevicePath, EFI_DEVICE_PATH_PROTOCOL** FilePath);
EFI_STATUS ShellSetInitialAliases();
EFI_STATUS ShellRegisterHaltKeys();
// One prompt, one line read, one line run.
EFI_STATUS ShellPromptAndRun();

// Takes Buffer (a pool block) for freeing when the command line now running has ended; returns it. NULL is
// returned unchanged, and so is a Buffer that cannot be recorded, which is freed at once. The shell protocol's
// string getters hand their results out this way.
void* ShellKeepForFree(void* Buffer);
// Bracket the running of one line: Save sets aside the outer line's strings, Restore frees the inner line's and
// puts the outer ones back.
void ShellFreeListSave(POOL_BUFFER_NODE* SaveArea);
void ShellFreeListRestore(POOL_BUFFER_NODE* SaveArea);
// Appends a copy of Line to the history, dropping the oldest line beyond the build's history length.
void ShellHistoryAdd(const CHAR16* Line);
