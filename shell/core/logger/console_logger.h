// The console logger: the shell's text output in front of the real console. It keeps several screens of
// scroll-back, pauses at page breaks, and holds output while Ctrl-S is in force.
#pragma once

#include "shell/core/shell_core.h"
#include "uefi/console/simple_text.h"

inline constexpr UINT64 CONSOLE_LOGGER_SIGNATURE = SIGNATURE_32('c', 'o', 'P', 'D');

struct CONSOLE_LOGGER_PRIVATE {
  UINT64 Signature;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL LoggerOutput;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* RealOutput;
  EFI_HANDLE RealOutputHandle;
  UINT64 HistoryScreens;
  CHAR16* CharHistory;  // ScreenRows x HistoryScreens rows of ScreenColumns + 2 characters
  UINT64 CharHistoryBytes;
  // Where the history's first row lies in the buffers: they are a ring, so that a line feed at the last row moves
  // no rows.
  UINT64 FirstRow;
  UINT64 LiveStartRow;
  UINT64 ViewStartRow;
  UINT64 ScreenRows;
  UINT64 ScreenColumns;
  INT32* AttrHistory;  // one attribute per cell
  UINT64 AttrHistoryBytes;
  EFI_SIMPLE_TEXT_OUTPUT_MODE LoggerMode;
  BOOLEAN OutputEnabled;  // cleared by 'Q' at a page prompt
  UINT64 RowsSincePause;
};

// The caller frees the record after Uninstall. Both recompute the system table's CRC.
EFI_STATUS ConLoggerInstall(UINT64 HistoryScreens, CONSOLE_LOGGER_PRIVATE** Out);
EFI_STATUS ConLoggerUninstall(CONSOLE_LOGGER_PRIVATE* Logger);
// Rows 0 is half a screen, all bits set one screen.
EFI_STATUS ConLoggerScroll(BOOLEAN Down, UINT64 Rows, CONSOLE_LOGGER_PRIVATE* Logger);
EFI_STATUS ConLoggerStopScrollBack(CONSOLE_LOGGER_PRIVATE* Logger);
