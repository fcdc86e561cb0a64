// The console logger: forwards every call to the real console output, keeps the text and its colours for
// several screens so that the line editor can scroll back, pauses at full screens when page break is on, and
// holds output while Ctrl-S is in force.
#include "shell/core/logger/console_logger.h"

#include <cstddef>

#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "shell/core/files/shell_files.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/redirection/redirection.h"
#include "shell_strings.h"

namespace {

CONSOLE_LOGGER_PRIVATE* LoggerOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  return reinterpret_cast<CONSOLE_LOGGER_PRIVATE*>(reinterpret_cast<UINT8*>(This) -
                                                   offsetof(CONSOLE_LOGGER_PRIVATE, LoggerOutput));
}

BOOLEAN ConsoleOutSuppressed() { return (ShellCore.Startup.Bits & SHELL_STARTUP_NO_CONSOLE_OUT) != 0; }

UINT64 HistoryRows(const CONSOLE_LOGGER_PRIVATE* Logger) { return Logger->ScreenRows * Logger->HistoryScreens; }
UINT64 RingRow(const CONSOLE_LOGGER_PRIVATE* Logger, UINT64 Row) {
  const UINT64 Rows = HistoryRows(Logger);
  return Rows ? (Logger->FirstRow + Row) % Rows : Row;
}
CHAR16* CharRow(CONSOLE_LOGGER_PRIVATE* Logger, UINT64 Row) {
  return Logger->CharHistory + RingRow(Logger, Row) * (Logger->ScreenColumns + 2);
}
INT32* AttrRow(CONSOLE_LOGGER_PRIVATE* Logger, UINT64 Row) {
  return Logger->AttrHistory + RingRow(Logger, Row) * Logger->ScreenColumns;
}

void BlankRow(CONSOLE_LOGGER_PRIVATE* Logger, UINT64 Row, INT32 Attribute) {
  MemFill16(CharRow(Logger, Row), Logger->ScreenColumns * sizeof(CHAR16), u' ');
  CharRow(Logger, Row)[Logger->ScreenColumns] = 0;
  for (UINT64 Column = 0; Column < Logger->ScreenColumns; ++Column) AttrRow(Logger, Row)[Column] = Attribute;
}

void FreeBuffers(CONSOLE_LOGGER_PRIVATE* Logger) {
  PoolFree(Logger->CharHistory);
  PoolFree(Logger->AttrHistory);
  Logger->CharHistory = nullptr;
  Logger->AttrHistory = nullptr;
  Logger->CharHistoryBytes = Logger->AttrHistoryBytes = 0;
}

// Both start rows go back to 0: rows of an earlier mode may lie outside the new history. Without buffers the
// logger only forwards.
EFI_STATUS ConLoggerSetupBuffers(CONSOLE_LOGGER_PRIVATE* Logger) {
  FreeBuffers(Logger);
  Logger->FirstRow = Logger->LiveStartRow = Logger->ViewStartRow = 0;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Real = Logger->RealOutput;
  UINTN Columns, Rows;
  TRY(Real->QueryMode(Real, UINTN(Real->Mode->Mode), &Columns, &Rows));
  Logger->ScreenColumns = Columns;
  Logger->ScreenRows = Rows;
  const UINT64 CharBytes = (Columns + 2) * Rows * Logger->HistoryScreens * sizeof(CHAR16);
  const UINT64 AttrBytes = Columns * Rows * Logger->HistoryScreens * sizeof(INT32);
  PoolPtr<CHAR16> Chars(static_cast<CHAR16*>(PoolAllocZeroed(CharBytes)));
  PoolPtr<INT32> Attrs(static_cast<INT32*>(PoolAllocZeroed(AttrBytes)));
  if (!Chars || !Attrs) return EFI_OUT_OF_RESOURCES;
  Logger->CharHistory = Chars.Release();
  Logger->AttrHistory = Attrs.Release();
  Logger->CharHistoryBytes = CharBytes;
  Logger->AttrHistoryBytes = AttrBytes;
  Logger->LoggerMode = *Real->Mode;
  return EFI_SUCCESS;
}

void LineFeed(CONSOLE_LOGGER_PRIVATE* Logger) {
  const UINT64 Last = HistoryRows(Logger) - 1;
  auto& Row = Logger->LoggerMode.CursorRow;
  if (UINT64(Row) < Last) {
    if (UINT64(Row) == Logger->LiveStartRow + Logger->ScreenRows - 1) {
      ++Logger->LiveStartRow;
      ++Logger->ViewStartRow;
    }
    ++Row;
    return;
  }
  // At the history's last row everything moves up by one: the oldest row becomes the new last one.
  Logger->FirstRow = RingRow(Logger, 1);
  BlankRow(Logger, Last, Logger->LoggerMode.Attribute);
}

void ConLoggerStoreText(CONSOLE_LOGGER_PRIVATE* Logger, const CHAR16* String) {
  if (!Logger->CharHistory || Logger->ScreenColumns == 0) return;
  auto& Mode = Logger->LoggerMode;
  for (; *String; ++String) {
    switch (*String) {
      case CHAR_LINEFEED: LineFeed(Logger); break;
      case CHAR_CARRIAGE_RETURN: Mode.CursorColumn = 0; break;
      case CHAR_BACKSPACE:
        if (Mode.CursorColumn > 0) --Mode.CursorColumn;
        break;
      default:
        if (UINT64(Mode.CursorRow) >= HistoryRows(Logger)) Mode.CursorRow = INT32(HistoryRows(Logger) - 1);
        CharRow(Logger, UINT64(Mode.CursorRow))[Mode.CursorColumn] = *String;
        AttrRow(Logger, UINT64(Mode.CursorRow))[Mode.CursorColumn] = Mode.Attribute;
        if (UINT64(++Mode.CursorColumn) >= Logger->ScreenColumns) {
          // The console wraps here: so does the history.
          Mode.CursorColumn = 0;
          LineFeed(Logger);
        }
        break;
    }
  }
}

EFI_STATUS ConLoggerLogAndForward(CONSOLE_LOGGER_PRIVATE* Logger, const CHAR16* String) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Real = Logger->RealOutput;
  TRY(Real->OutputString(Real, String));
  ConLoggerStoreText(Logger, String);
  return EFI_SUCCESS;
}

EFI_STATUS ConLoggerPageBreak(CONSOLE_LOGGER_PRIVATE* Logger) {
  // The prompt itself is not counted.
  ShellCore.PageBreak = FALSE;
  void* Response = nullptr;
  const EFI_STATUS Status =
      ShellLibPromptHii(SHELL_PROMPT_QUIT_CONTINUE, STR_SHELL_ENTER_OR_QUIT, ShellCore.HiiHandle, &Response);
  ShellCore.PageBreak = TRUE;
  PoolPtr<SHELL_PROMPT_RESULT> Answer(static_cast<SHELL_PROMPT_RESULT*>(Response));
  TRY(Status);
  if (!Answer) return EFI_NOT_FOUND;
  if (*Answer == SHELL_PROMPT_ANSWER_QUIT) {
    Logger->OutputEnabled = FALSE;
    if (ShellLibShellProtocol && ShellLibShellProtocol->ExecutionBreak) {
      LibBootServices->SignalEvent(ShellLibShellProtocol->ExecutionBreak);
    }
    return EFI_DEVICE_ERROR;
  }
  Logger->RowsSincePause = 0;
  return EFI_SUCCESS;
}

// Sends the text from Start to End (exclusive) through the history to the console.
EFI_STATUS SendChunk(CONSOLE_LOGGER_PRIVATE* Logger, CHAR16* Start, CHAR16* End) {
  if (Start == End) return EFI_SUCCESS;
  const CHAR16 Saved = *End;
  *End = 0;
  const EFI_STATUS Status = ConLoggerLogAndForward(Logger, Start);
  *End = Saved;
  return Status;
}

// Page break on: the text goes out a row at a time, and a full screen waits for the user. The column is
// counted here, not in the console's mode record, which belongs to the console driver.
EFI_STATUS ConLoggerCountLines(CONSOLE_LOGGER_PRIVATE* Logger, const CHAR16* String) {
  const UINTN Length = StrLength(String);
  PoolPtr<CHAR16> Copy(static_cast<CHAR16*>(PoolAllocCopy((Length + 1) * sizeof(CHAR16), String)));
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  const INT32 StartColumn = Logger->RealOutput->Mode->CursorColumn;
  UINT64 Column = StartColumn > 0 ? UINT64(StartColumn) : 0;
  CHAR16* Chunk = Copy.Get();
  for (CHAR16* At = Copy.Get(); *At; ++At) {
    if (*At == CHAR_LINEFEED) {
      TRY(SendChunk(Logger, Chunk, At + 1));
      Chunk = At + 1;
      ++Logger->RowsSincePause;
    } else if (*At == CHAR_CARRIAGE_RETURN) {
      Column = 0;
    } else if (*At == CHAR_BACKSPACE) {
      if (Column > 0) --Column;
    } else if (++Column >= Logger->ScreenColumns - 1) {
      TRY(SendChunk(Logger, Chunk, At + 1));
      Chunk = At + 1;
      ++Logger->RowsSincePause;
      Column = 0;
    }
    if (Logger->ScreenRows > 0 && Logger->RowsSincePause == Logger->ScreenRows - 1 &&
        EFI_ERROR(ConLoggerPageBreak(Logger))) {
      return EFI_DEVICE_ERROR;
    }
  }
  return SendChunk(Logger, Chunk, Copy.Get() + Length);
}

BOOLEAN IsHaltKey(const EFI_KEY_DATA& Key) {
  const UINT32 Shift = Key.KeyState.KeyShiftState;
  return (Key.Key.UnicodeChar == u's' || Key.Key.UnicodeChar == 0x13) && Key.Key.ScanCode == 0 &&
         (Shift == (EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED) ||
          Shift == (EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED));
}

// While Ctrl-S is in force, waits for a key: Ctrl-S again keeps the halt, any other key ends it and is consumed.
void WaitWhileHalted() {
  if (!ShellCore.HaltOutput || !LibSystemTable->ConsoleInHandle) return;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Input;
  if (EFI_ERROR(LibBootServices->HandleProtocol(LibSystemTable->ConsoleInHandle,
                                                &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
                                                reinterpret_cast<void**>(&Input)))) {
    return;
  }
  while (ShellCore.HaltOutput) {
    ShellCore.HaltOutput = FALSE;
    UINTN Index;
    EFI_KEY_DATA Key{};
    if (EFI_ERROR(LibBootServices->WaitForEvent(1, &Input->WaitForKeyEx, &Index)) ||
        EFI_ERROR(Input->ReadKeyStrokeEx(Input, &Key))) {
      return;
    }
    if (IsHaltKey(Key)) ShellCore.HaltOutput = TRUE;
  }
}

EFI_STATUS EFIAPI ConLoggerReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification) {
  CONSOLE_LOGGER_PRIVATE* Logger = LoggerOf(This);
  TRY(Logger->RealOutput->Reset(Logger->RealOutput, ExtendedVerification));
  ConLoggerSetupBuffers(Logger);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConLoggerOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  if (ConsoleOutSuppressed()) return EFI_UNSUPPORTED;
  if (!String) return EFI_INVALID_PARAMETER;
  CONSOLE_LOGGER_PRIVATE* Logger = LoggerOf(This);
  WaitWhileHalted();
  if (!Logger->OutputEnabled) return EFI_DEVICE_ERROR;
  if (ShellCore.PageBreak) return ConLoggerCountLines(Logger, String);
  return ConLoggerLogAndForward(Logger, String);
}

EFI_STATUS EFIAPI ConLoggerTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Real = LoggerOf(This)->RealOutput;
  return Real->TestString(Real, String);
}

EFI_STATUS EFIAPI ConLoggerQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode, UINTN* Columns, UINTN* Rows) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Real = LoggerOf(This)->RealOutput;
  return Real->QueryMode(Real, Mode, Columns, Rows);
}

EFI_STATUS EFIAPI ConLoggerClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  if (ConsoleOutSuppressed()) return EFI_UNSUPPORTED;
  CONSOLE_LOGGER_PRIVATE* Logger = LoggerOf(This);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Real = Logger->RealOutput;
  TRY(Real->ClearScreen(Real));
  if (Logger->CharHistory) {
    for (UINT64 Row = Logger->LiveStartRow; Row < HistoryRows(Logger); ++Row) {
      BlankRow(Logger, Row, Real->Mode->Attribute);
    }
  }
  Logger->LoggerMode.CursorColumn = 0;
  Logger->LoggerMode.CursorRow = INT32(Logger->LiveStartRow);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConLoggerSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode) {
  CONSOLE_LOGGER_PRIVATE* Logger = LoggerOf(This);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Real = Logger->RealOutput;
  TRY(Real->SetMode(Real, Mode));
  Logger->LoggerOutput.Mode = Real->Mode;
  ConLoggerSetupBuffers(Logger);
  return ConLoggerClearScreen(This);
}

EFI_STATUS EFIAPI ConLoggerSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
  CONSOLE_LOGGER_PRIVATE* Logger = LoggerOf(This);
  TRY(Logger->RealOutput->SetAttribute(Logger->RealOutput, Attribute));
  Logger->LoggerMode.Attribute = INT32(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConLoggerSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
  if (ConsoleOutSuppressed()) return EFI_UNSUPPORTED;
  CONSOLE_LOGGER_PRIVATE* Logger = LoggerOf(This);
  TRY(Logger->RealOutput->SetCursorPosition(Logger->RealOutput, Column, Row));
  Logger->LoggerMode.CursorColumn = INT32(Column);
  Logger->LoggerMode.CursorRow = INT32(Logger->LiveStartRow + Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConLoggerEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  CONSOLE_LOGGER_PRIVATE* Logger = LoggerOf(This);
  TRY(Logger->RealOutput->EnableCursor(Logger->RealOutput, Visible));
  Logger->LoggerMode.CursorVisible = Visible;
  return EFI_SUCCESS;
}

// Draws the screen from ViewStartRow on, each run of one colour in one call.
EFI_STATUS ConLoggerRedraw(CONSOLE_LOGGER_PRIVATE* Logger) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Real = Logger->RealOutput;
  if (!Logger->CharHistory) return EFI_SUCCESS;
  const INT32 SavedAttribute = Real->Mode->Attribute;
  Real->EnableCursor(Real, FALSE);
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINT64 ScreenRow = 0; ScreenRow < Logger->ScreenRows; ++ScreenRow) {
    CHAR16* Chars = CharRow(Logger, Logger->ViewStartRow + ScreenRow);
    const INT32* Attrs = AttrRow(Logger, Logger->ViewStartRow + ScreenRow);
    // Drawing the last cell of the screen would scroll it.
    const UINT64 Width = ScreenRow + 1 == Logger->ScreenRows ? Logger->ScreenColumns - 1 : Logger->ScreenColumns;
    for (UINT64 Column = 0; Column < Width;) {
      if (Chars[Column] == 0) {
        ++Column;
        continue;
      }
      UINT64 End = Column + 1;
      while (End < Width && Chars[End] != 0 && Attrs[End] == Attrs[Column]) ++End;
      const CHAR16 Saved = Chars[End];
      Chars[End] = 0;
      Real->SetAttribute(Real, UINTN(Attrs[Column]));
      Real->SetCursorPosition(Real, Column, ScreenRow);
      const EFI_STATUS Status = Real->OutputString(Real, Chars + Column);
      Chars[End] = Saved;
      if (EFI_ERROR(Status)) Result = Status;
      Column = End;
    }
  }
  if (Logger->ViewStartRow != Logger->LiveStartRow) {
    Real->SetAttribute(Real, UINTN(SavedAttribute));
    return Result;
  }
  const auto& Mode = Logger->LoggerMode;
  Real->SetAttribute(Real, UINTN(Mode.Attribute));
  Real->SetCursorPosition(Real, UINTN(Mode.CursorColumn), UINTN(UINT64(Mode.CursorRow) - Logger->LiveStartRow));
  Real->EnableCursor(Real, Mode.CursorVisible);
  return Result;
}

}  // namespace

EFI_STATUS ConLoggerInstall(UINT64 HistoryScreens, CONSOLE_LOGGER_PRIVATE** Out) {
  if (!Out) return EFI_INVALID_PARAMETER;
  *Out = nullptr;
  PoolPtr<CONSOLE_LOGGER_PRIVATE> Logger(
      static_cast<CONSOLE_LOGGER_PRIVATE*>(PoolAllocZeroed(sizeof(CONSOLE_LOGGER_PRIVATE))));
  if (!Logger) return EFI_OUT_OF_RESOURCES;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Real = LibSystemTable->ConOut;
  if (!Real || !Real->Mode) return EFI_UNSUPPORTED;
  Logger->Signature = CONSOLE_LOGGER_SIGNATURE;
  Logger->LoggerOutput = {
      .Reset = ConLoggerReset,
      .OutputString = ConLoggerOutputString,
      .TestString = ConLoggerTestString,
      .QueryMode = ConLoggerQueryMode,
      .SetMode = ConLoggerSetMode,
      .SetAttribute = ConLoggerSetAttribute,
      .ClearScreen = ConLoggerClearScreen,
      .SetCursorPosition = ConLoggerSetCursorPosition,
      .EnableCursor = ConLoggerEnableCursor,
      .Mode = Real->Mode,
  };
  Logger->RealOutput = Real;
  Logger->RealOutputHandle = LibSystemTable->ConsoleOutHandle;
  Logger->HistoryScreens = HistoryScreens;
  Logger->LoggerMode.MaxMode = 1;
  Logger->OutputEnabled = TRUE;
  Defer Buffers([&] {
    if (Logger) FreeBuffers(Logger.Get());
  });
  TRY(ConLoggerSetupBuffers(Logger.Get()));
  EFI_HANDLE Image = LibImageHandle;
  TRY(LibBootServices->InstallProtocolInterface(&Image, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                &Logger->LoggerOutput));
  LibSystemTable->ConsoleOutHandle = Image;
  LibSystemTable->ConOut = &Logger->LoggerOutput;
  ShellUpdateSystemTableCrc(LibSystemTable);
  *Out = Logger.Release();
  return EFI_SUCCESS;
}

EFI_STATUS ConLoggerUninstall(CONSOLE_LOGGER_PRIVATE* Logger) {
  if (!Logger) return EFI_INVALID_PARAMETER;
  FreeBuffers(Logger);
  LibSystemTable->ConOut = Logger->RealOutput;
  LibSystemTable->ConsoleOutHandle = Logger->RealOutputHandle;
  ShellUpdateSystemTableCrc(LibSystemTable);
  return LibBootServices->UninstallProtocolInterface(LibImageHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                     &Logger->LoggerOutput);
}

EFI_STATUS ConLoggerScroll(BOOLEAN Down, UINT64 Rows, CONSOLE_LOGGER_PRIVATE* Logger) {
  if (!Logger) return EFI_INVALID_PARAMETER;
  if (!Logger->CharHistory) return EFI_SUCCESS;
  UINT64 Step = Rows == 0 ? Logger->ScreenRows / 2 : Rows == ~UINT64(0) ? Logger->ScreenRows : Rows;
  const UINT64 Room = Down ? Logger->LiveStartRow - Logger->ViewStartRow : Logger->ViewStartRow;
  if (Step > Room) Step = Room;
  if (Step == 0) return EFI_SUCCESS;
  Logger->RealOutput->ClearScreen(Logger->RealOutput);
  Logger->ViewStartRow = Down ? Logger->ViewStartRow + Step : Logger->ViewStartRow - Step;
  return ConLoggerRedraw(Logger);
}

EFI_STATUS ConLoggerStopScrollBack(CONSOLE_LOGGER_PRIVATE* Logger) {
  if (!Logger) return EFI_INVALID_PARAMETER;
  if (Logger->ViewStartRow == Logger->LiveStartRow) return EFI_SUCCESS;
  Logger->RealOutput->ClearScreen(Logger->RealOutput);
  Logger->ViewStartRow = Logger->LiveStartRow;
  return ConLoggerRedraw(Logger);
}
