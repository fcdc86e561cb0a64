// The process's console: text output as UTF-8 with VT100 sequences for colour and cursor, and keys from standard
// input decoded from the sequences a terminal sends. A periodic timer moves waiting keys into a queue and calls
// the key notifications, as a keyboard controller's interrupt would.
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include "firmware-core/boards/process/process_board.h"
#include "firmware-core/console/console_keys.h"
#include "uefi/console/simple_text.h"

namespace {
// PollInput stops reading once fewer free slots remain than Pending has bytes, so with 64 slots
// and 16 bytes it reads on at 48 waiting keys and stops at 49.
constexpr UINTN QUEUE_SIZE = 64;
constexpr UINT64 POLL_PERIOD = 200000;  // 20 ms

struct MODE_SIZE {
  UINTN Columns, Rows;
};
// The index is the mode number that QueryMode, SetMode and Mode.Mode use. The mode count is taken
// from the array's size, so a new row needs no other change.
constexpr MODE_SIZE MODES[] = {{80, 25}, {80, 50}, {100, 31}};

struct CONSOLE {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Input;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL InputEx;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Output;
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  EFI_HANDLE InputHandle;
  EFI_HANDLE OutputHandle;
  EFI_EVENT Poll;
  EFI_KEY_DATA Queue[QUEUE_SIZE];
  // Head is the oldest key and Count how many wait; the next free slot is (Head + Count) %
  // QUEUE_SIZE. With Head 62 and Count 3, the next key goes into slot 1.
  UINTN Head, Count;
  UINT8 Pending[16];  // bytes of an escape sequence or UTF-8 character read so far
  UINTN PendingCount;
  KEY_NOTIFY_LIST Notifies;
  EFI_BOOT_SERVICES* Bs;
};
// The protocol pointers handed to the core point into this object, so it has to stay at one
// address for as long as the firmware runs.
CONSOLE Console;
int InputFd = STDIN_FILENO;
int OutputFd = STDOUT_FILENO;

// write() may take only part of the text, so the loop goes on from where it stopped. On an error
// or a zero result the rest is dropped, and the caller is not told.
void Write(const char* Text, UINTN Length) {
  while (Length) {
    const ssize_t Done = write(OutputFd, Text, Length);
    if (Done <= 0) return;
    Text += Done;
    Length -= UINTN(Done);
  }
}

void WriteText(const char* Text) {
  UINTN Length = 0;
  while (Text[Length]) ++Length;
  Write(Text, Length);
}

void Push(UINT16 Scan, CHAR16 Char) {
  // A terminal's control bytes are Ctrl and a letter, as a keyboard would report them.
  const EFI_KEY_DATA Key = ConsoleKeyExtend({Scan, Char});
  // Notifications come before the queue check, so a registered function still sees a key that a
  // full queue then drops.
  KeyNotifyDispatch(&Console.Notifies, Key);
  if (Console.Count == QUEUE_SIZE) return;
  Console.Queue[(Console.Head + Console.Count++) % QUEUE_SIZE] = Key;
}

// Turns the bytes read so far into keys; an incomplete sequence waits for more.
void Decode(bool Final) {
  while (Console.PendingCount) {
    const UINT8* Bytes = Console.Pending;
    UINTN Used = 1;
    if (Bytes[0] == 0x1B) {
      // A lone ESC may be the key itself or the start of a sequence. It waits until PollInput
      // passes Final, after a period without input.
      if (Console.PendingCount == 1) {
        if (!Final) return;
        Push(SCAN_ESC, 0);
      } else {
        // The terminal's sequences are the ones every console shares.
        bool Matched = false, Partial = false;
        // Tries ever longer prefixes of the bytes after ESC. If "[A" is a known key, length 1 is
        // only a partial match, length 2 is the key, and Used becomes 3 with the ESC.
        for (UINTN Length = 1; Length < Console.PendingCount; ++Length) {
          UINT16 Scan;
          const TERMINAL_MATCH Match = TerminalSequenceMatch(Bytes + 1, Length, &Scan);
          if (Match == TERMINAL_MATCH::NONE) break;
          if (Match == TERMINAL_MATCH::KEY) {
            Push(Scan, 0);
            Used = Length + 1;
            Matched = true;
            break;
          }
          // Only a prefix that reaches the last byte read can still be completed by later input.
          if (Length + 1 == Console.PendingCount) Partial = true;
        }
        if (!Matched) {
          if (Partial && !Final) return;
          // No sequence matched: ESC becomes a key by itself. Used is still 1, so the bytes after
          // it are decoded again as ordinary input.
          Push(SCAN_ESC, 0);
        }
      }
    } else if (Bytes[0] >= 0x80) {
      // The lead byte gives the length. Four-byte leads and stray continuation bytes count as
      // length 1 and become '?', so a character of four bytes yields four of them.
      const UINTN Length = (Bytes[0] & 0xE0) == 0xC0 ? 2 : (Bytes[0] & 0xF0) == 0xE0 ? 3 : 1;
      if (Console.PendingCount < Length && !Final) return;
      UINT32 Code = Length == 2 ? Bytes[0] & 0x1F : Length == 3 ? Bytes[0] & 0x0F : u'?';
      // Each further byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
      for (UINTN Index = 1; Index < Length && Index < Console.PendingCount; ++Index)
        Code = Code << 6 | (Bytes[Index] & 0x3F);
      // A character cut short is no character: its lead's bits alone could read as a control key.
      if (Console.PendingCount < Length) Code = 0xFFFD;
      Push(0, CHAR16(Code));
      // Clipped to what is there, or the subtraction below would wrap for a character cut short.
      Used = Length < Console.PendingCount ? Length : Console.PendingCount;
    } else if (Bytes[0] == 0x7F || Bytes[0] == 0x08) {
      Push(0, CHAR_BACKSPACE);
    } else if (Bytes[0] == '\n' || Bytes[0] == '\r') {
      Push(0, CHAR_CARRIAGE_RETURN);
    } else {
      Push(0, CHAR16(Bytes[0]));
    }
    // Moves the unread bytes to the front, where the next pass expects a lead byte. Used is at
    // least 1, so the loop ends.
    __builtin_memmove(Console.Pending, Console.Pending + Used, Console.PendingCount - Used);
    Console.PendingCount -= Used;
  }
}

// Runs every POLL_PERIOD as the notification of Console.Poll.
void EFIAPI PollInput(EFI_EVENT, void*) {
  bool Read = false;
  for (;;) {
    // What the queue cannot take stays in the terminal's buffer for a later period: a long paste loses nothing.
    if (QUEUE_SIZE - Console.Count < sizeof(Console.Pending)) return;
    // A zero timeout: the timer notification must not block in read() when no key waits.
    pollfd Waiting = {InputFd, POLLIN, 0};
    if (poll(&Waiting, 1, 0) <= 0 || !(Waiting.revents & POLLIN)) break;
    // Forces a decision on a full buffer; otherwise read() would be asked for zero bytes and its
    // result taken for the end of input.
    if (Console.PendingCount == sizeof(Console.Pending)) Decode(true);
    const ssize_t Got =
        read(InputFd, Console.Pending + Console.PendingCount, sizeof(Console.Pending) - Console.PendingCount);
    if (Got <= 0) break;
    Console.PendingCount += UINTN(Got);
    Read = true;
    Decode(false);
  }
  // A sequence that stopped half way across a whole period was a key of its own (ESC).
  if (!Read) Decode(true);
}

// Both input protocols read through here, so a key taken by one is gone for the other.
bool TakeKey(EFI_KEY_DATA* Key) {
  if (Console.Count == 0) return false;
  *Key = Console.Queue[Console.Head];
  Console.Head = (Console.Head + 1) % QUEUE_SIZE;
  --Console.Count;
  return true;
}

// Runs when the event is checked or waited for. It leaves the key in the queue; the caller still
// has to read it.
void EFIAPI WaitForKeyNotify(EFI_EVENT Event, void*) {
  if (Console.Count) Console.Bs->SignalEvent(Event);
}

// Head may stay where it is, since slots are counted from it. Bytes in Pending and registered
// notifications are kept.
EFI_STATUS EFIAPI InputReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) {
  Console.Count = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
  if (!Key) return EFI_INVALID_PARAMETER;
  EFI_KEY_DATA Data;
  if (!TakeKey(&Data)) return EFI_NOT_READY;
  *Key = ConsoleKeySimple(Data);
  return EFI_SUCCESS;
}

// InputReset ignores both arguments, so a null protocol pointer does no harm here.
EFI_STATUS EFIAPI InputExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, BOOLEAN) { return InputReset(nullptr, FALSE); }

EFI_STATUS EFIAPI ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, EFI_KEY_DATA* Key) {
  if (!Key) return EFI_INVALID_PARAMETER;
  return TakeKey(Key) ? EFI_SUCCESS : EFI_NOT_READY;
}

EFI_STATUS EFIAPI SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, EFI_KEY_TOGGLE_STATE* State) {
  return State ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// The function is called while PollInput decodes, and the key is still queued for readers
// afterwards.
EFI_STATUS EFIAPI RegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, EFI_KEY_DATA* Key,
                                    EFI_KEY_NOTIFY_FUNCTION Function, void** Handle) {
  return KeyNotifyRegister(&Console.Notifies, Key, Function, Handle);
}

EFI_STATUS EFIAPI UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, void* Handle) {
  return KeyNotifyUnregister(&Console.Notifies, Handle);
}

EFI_STATUS EFIAPI OutputReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN) {
  // The colours go first because many terminals fill a cleared screen with the current background.
  This->SetAttribute(This, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
  return This->ClearScreen(This);
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* String) {
  if (!String) return EFI_INVALID_PARAMETER;
  const auto& Size = MODES[Console.Mode.Mode];
  char Buffer[256];
  UINTN Used = 0;
  for (; *String; ++String) {
    const CHAR16 Char = *String;
    // A character takes at most three bytes, so flushing at 252 leaves room for the next one.
    if (Used + 4 >= sizeof(Buffer)) {
      Write(Buffer, Used);
      Used = 0;
    }
    if (Char == u'\n') {
      // A line feed keeps the column; callers send "\r\n" to start a new line. On the last row the
      // tracked row stays, as the screen scrolls.
      if (Console.Mode.CursorRow + 1 < INT32(Size.Rows)) ++Console.Mode.CursorRow;
      Buffer[Used++] = '\n';
    } else if (Char == u'\r') {
      Console.Mode.CursorColumn = 0;
      Buffer[Used++] = '\r';
    } else if (Char == CHAR_BACKSPACE) {
      // At column 0 nothing is sent, so the cursor does not leave its line.
      if (Console.Mode.CursorColumn > 0) {
        --Console.Mode.CursorColumn;
        Buffer[Used++] = '\b';
      }
    } else {
      // Encodes UTF-8 by size: U+00E9 becomes C3 A9, and U+20AC becomes E2 82 AC.
      if (Char < 0x80) {
        Buffer[Used++] = char(Char);
      } else if (Char < 0x800) {
        Buffer[Used++] = char(0xC0 | (Char >> 6));
        Buffer[Used++] = char(0x80 | (Char & 0x3F));
      } else {
        Buffer[Used++] = char(0xE0 | (Char >> 12));
        Buffer[Used++] = char(0x80 | ((Char >> 6) & 0x3F));
        Buffer[Used++] = char(0x80 | (Char & 0x3F));
      }
      // Follows the wrap in the mode's width: in 80 columns, a character written at column 79
      // moves the tracked cursor to column 0 of the next row. No bytes are sent for it.
      if (++Console.Mode.CursorColumn >= INT32(Size.Columns)) {
        Console.Mode.CursorColumn = 0;
        if (Console.Mode.CursorRow + 1 < INT32(Size.Rows)) ++Console.Mode.CursorRow;
      }
    }
  }
  Write(Buffer, Used);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* String) {
  return String ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Mode, UINTN* Columns, UINTN* Rows) {
  if (!Columns || !Rows) return EFI_INVALID_PARAMETER;
  if (Mode >= sizeof(MODES) / sizeof(MODES[0])) return EFI_UNSUPPORTED;
  *Columns = MODES[Mode].Columns;
  *Rows = MODES[Mode].Rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode) {
  // OutputString and SetCursorPosition index MODES with the stored mode unchecked, so a bad number
  // has to be refused here.
  if (Mode >= sizeof(MODES) / sizeof(MODES[0])) return EFI_UNSUPPORTED;
  Console.Mode.Mode = INT32(Mode);
  // Homing the cursor also keeps its row valid when the new mode has fewer rows.
  return This->ClearScreen(This);
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Attribute) {
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  // UEFI's colour order is blue-green-red; the terminal's is red-green-blue.
  static const int ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // Bits 0 to 3 are the foreground, with bit 3 for bright, and bits 4 to 6 the background.
  // Attribute 0x1E gives "0;93;44", bright yellow on blue; the leading 0 clears earlier
  // attributes.
  const UINTN Foreground = Attribute & 0x0F, Background = (Attribute >> 4) & 0x07;
  char Text[32];
  const int Bright = Foreground & 8 ? 90 : 30;
  const int Length =
      snprintf(Text, sizeof(Text), "\x1b[0;%d;%dm", Bright + ANSI[Foreground & 7], 40 + ANSI[Background]);
  Write(Text, UINTN(Length));
  Console.Mode.Attribute = INT32(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) {
  // The first sequence erases without moving the cursor; the second sends it to the top left, to
  // agree with the zeroes below.
  WriteText("\x1b[2J\x1b[H");
  Console.Mode.CursorColumn = Console.Mode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Column, UINTN Row) {
  const auto& Size = MODES[Console.Mode.Mode];
  if (Column >= Size.Columns || Row >= Size.Rows) return EFI_UNSUPPORTED;
  char Text[32];
  // The terminal counts from 1 and takes the row first: column 0, row 4 is sent as "5;1".
  const int Length = snprintf(Text, sizeof(Text), "\x1b[%u;%uH", unsigned(Row + 1), unsigned(Column + 1));
  Write(Text, UINTN(Length));
  Console.Mode.CursorColumn = INT32(Column);
  Console.Mode.CursorRow = INT32(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN Visible) {
  WriteText(Visible ? "\x1b[?25h" : "\x1b[?25l");
  Console.Mode.CursorVisible = Visible;
  return EFI_SUCCESS;
}
}  // namespace

// The descriptors live outside Console, so they survive the clearing in ProcessConsoleInstall and
// may be set before it.
void ProcessConsoleSetFiles(int Input, int Output) {
  InputFd = Input;
  OutputFd = Output;
}

EFI_STATUS ProcessConsoleInstall(EFI_SYSTEM_TABLE* SystemTable, EFI_HANDLE* InputHandle,
                                 EFI_SIMPLE_TEXT_INPUT_PROTOCOL** Input, EFI_HANDLE* OutputHandle,
                                 EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL** Output) {
  // Starts with an empty queue and null handles; a null handle makes the protocol installation
  // below create a new one.
  Console = CONSOLE{};
  EFI_BOOT_SERVICES* Bs = SystemTable->BootServices;
  Console.Bs = Bs;
  Console.Input = {InputReset, ReadKeyStroke, nullptr};
  Console.InputEx = {InputExReset, ReadKeyStrokeEx, nullptr, SetState, RegisterKeyNotify, UnregisterKeyNotify};
  Console.Output = {OutputReset,  OutputString, TestString,        QueryMode,    SetMode,
                    SetAttribute, ClearScreen,  SetCursorPosition, EnableCursor, &Console.Mode};
  // Clients read this structure through Output.Mode, so the output functions must keep the cursor
  // and attribute current.
  Console.Mode = {INT32(sizeof(MODES) / sizeof(MODES[0])), 0, INT32(EFI_LIGHTGRAY), 0, 0, TRUE};
  EFI_STATUS Status =
      Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, nullptr, &Console.Input.WaitForKey);
  if (EFI_ERROR(Status)) return Status;
  // One event serves both input protocols, as they share one queue.
  Console.InputEx.WaitForKeyEx = Console.Input.WaitForKey;
  Status = Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PollInput, nullptr, &Console.Poll);
  if (EFI_ERROR(Status)) return Status;
  Bs->SetTimer(Console.Poll, TimerPeriodic, POLL_PERIOD);
  // Both input protocols go on one handle, and the output protocol on another.
  Status =
      Bs->InstallMultipleProtocolInterfaces(&Console.InputHandle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &Console.Input,
                                            &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &Console.InputEx, nullptr);
  if (EFI_ERROR(Status)) return Status;
  Status = Bs->InstallMultipleProtocolInterfaces(&Console.OutputHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                 &Console.Output, nullptr);
  if (EFI_ERROR(Status)) return Status;
  *InputHandle = Console.InputHandle;
  *Input = &Console.Input;
  *OutputHandle = Console.OutputHandle;
  *Output = &Console.Output;
  return EFI_SUCCESS;
}
