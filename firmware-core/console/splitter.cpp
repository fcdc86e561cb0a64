// The console splitter: one virtual input and two virtual outputs over every joined console.
#include "firmware-core/console/splitter.h"

#include "firmware-core/console/console_keys.h"
#include "firmware-core/console/text_input_ex.h"
#include "foundation/defer.h"
#include "foundation/status.h"
#include "tolv/console_devices.h"
#include "uefi/console/graphics_output.h"
#include "uefi/console/simple_text.h"

namespace {
// Joins several consoles into one: keys from the input children land in a shared buffer that both
// input protocols read, and output calls are passed on to the output children. In, Out and Err
// hold this state in slots that the Add functions fill and the Remove functions clear.
// ConSplitterInstall must run first; it publishes the virtual handles, then starts watches that
// add handles as their console marks appear. The outputs offer only sizes their children share, so
// ModesCompute runs again whenever a child joins or leaves.
constexpr UINTN MAX_CHILDREN = 8;
// ModesCompute stops at this many shared sizes; further ones are not offered.
constexpr UINTN MAX_MODES = 16;
// Once this many keys wait, KeysGather stops reading and the rest stay with the children until
// KeyTake makes room.
constexpr UINTN KEY_BUFFER = 16;
// This comes to 0x07: the foreground takes the low four bits and the background the bits above
// them.
constexpr INT32 DEFAULT_ATTRIBUTE = INT32(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));

struct INPUT_CHILD {
  EFI_HANDLE Handle;
  // Null marks a free slot. A used slot may still lack Ex, so Ex needs a test of its own.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Simple;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Ex;
};

// A notification registered on the splitter, and its registration on each child (by child slot).
struct SPLIT_NOTIFY {
  EFI_KEY_DATA Key;
  EFI_KEY_NOTIFY_FUNCTION Function;
  // Zero marks a free entry. Above zero it is the number of ExUnregister calls still due before
  // the children drop the notification.
  UINTN Registrations;
  // Null where the slot is empty, its child has no Ex, or the child refused the registration.
  void* ChildHandles[MAX_CHILDREN];
};

struct SPLIT_INPUT {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Simple;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Ex;
  // Null until ConSplitterInstall, which makes the install call create a new handle.
  // ConSplitterInputAdd compares against it so that the splitter cannot join itself.
  EFI_HANDLE Handle;
  INPUT_CHILD Children[MAX_CHILDREN];
  SPLIT_NOTIFY Notifies[KEY_NOTIFY_MAX];
  // Whole keys already taken from the children, oldest first.
  EFI_KEY_DATA Keys[KEY_BUFFER];
  // Keys[0] to Keys[KeyCount - 1] are waiting.
  UINTN KeyCount;
};

struct TEXT_SIZE {
  UINTN Columns, Rows;
};

struct OUTPUT_CHILD {
  EFI_HANDLE Handle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output;
  UINTN ModeMap[MAX_MODES];  // the child's mode for each of the splitter's
};

struct SPLIT_OUTPUT {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  // Protocol.Mode points here, so a change made here is seen at once by users of the protocol.
  // Mode.Mode must stay below ModeCount, because OutSetCursor indexes Modes with it unchecked.
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  EFI_HANDLE Handle;
  OUTPUT_CHILD Children[MAX_CHILDREN];
  TEXT_SIZE Modes[MAX_MODES];
  UINTN ModeCount;
};

// Null until ConSplitterInstall; the public Add and Remove functions test it to refuse calls made
// before that.
EFI_BOOT_SERVICES* Bs;
SPLIT_INPUT In;
SPLIT_OUTPUT Out;
SPLIT_OUTPUT Err;

// Raises to TPL_CALLBACK for the lifetime of the guard: children, keys and notifications change only there.
class CALLBACK_LEVEL {
 public:
  // The caller must be at TPL_CALLBACK or below, since RaiseTPL may not lower the level. Nesting
  // is fine: MarkInstalled already runs at TPL_CALLBACK when the Add functions take the guard
  // again.
  CALLBACK_LEVEL() : Old_(Bs->RaiseTPL(TPL_CALLBACK)) {}
  ~CALLBACK_LEVEL() { Bs->RestoreTPL(Old_); }

 private:
  EFI_TPL Old_;
};

// ---- Input --------------------------------------------------------------------------------------------------

EFI_STATUS ChildRead(INPUT_CHILD& Child, EFI_KEY_DATA* Key) {
  // Ex is preferred because it reports modifiers and locks; a plain key stroke has to be widened
  // by ConsoleKeyExtend.
  if (Child.Ex) return Child.Ex->ReadKeyStrokeEx(Child.Ex, Key);
  EFI_INPUT_KEY Simple;
  TRY(Child.Simple->ReadKeyStroke(Child.Simple, &Simple));
  *Key = ConsoleKeyExtend(Simple);
  return EFI_SUCCESS;
}

// Takes the keys the children have ready into the buffer. Runs at TPL_CALLBACK.
void KeysGather() {
  // Children are drained in slot order, so keys that wait on two consoles at once come out grouped
  // by console and not by the time they were pressed.
  for (auto& Child : In.Children) {
    if (!Child.Simple) continue;
    while (In.KeyCount < KEY_BUFFER) {
      EFI_KEY_DATA Key;
      // Any status but success ends this child's turn, an empty queue and a device error alike,
      // and the next child is still read.
      if (ChildRead(Child, &Key) != EFI_SUCCESS) break;
      In.Keys[In.KeyCount++] = Key;
    }
  }
}

EFI_STATUS KeyTake(EFI_KEY_DATA* Key) {
  CALLBACK_LEVEL Level;
  KeysGather();
  if (In.KeyCount == 0) return EFI_NOT_READY;
  *Key = In.Keys[0];
  // The buffer is no ring: the remaining keys move down by one, which keeps the oldest at index 0.
  for (UINTN Index = 1; Index < In.KeyCount; ++Index) In.Keys[Index - 1] = In.Keys[Index];
  --In.KeyCount;
  return EFI_SUCCESS;
}

// Signals the wait event only when a whole key is ready. Runs at TPL_CALLBACK.
void EFIAPI WaitNotify(EFI_EVENT Event, void*) {
  // The gathered keys stay in the buffer, so the read that follows the wait finds them there. A
  // key left over from an earlier gathering signals the event too.
  KeysGather();
  if (In.KeyCount > 0) Bs->SignalEvent(Event);
}

EFI_STATUS InputReset(BOOLEAN Extended) {
  CALLBACK_LEVEL Level;
  // Keys typed before the reset are dropped here, since the children can no longer discard what
  // was already taken from them.
  In.KeyCount = 0;
  EFI_STATUS Result = EFI_SUCCESS;
  for (auto& Child : In.Children) {
    if (!Child.Simple) continue;
    const EFI_STATUS Status =
        Child.Ex ? Child.Ex->Reset(Child.Ex, Extended) : Child.Simple->Reset(Child.Simple, Extended);
    // A failing child does not stop the loop; the others are still reset and the failure is
    // reported at the end.
    if (EFI_ERROR(Status)) Result = EFI_DEVICE_ERROR;
  }
  return Result;
}

EFI_STATUS EFIAPI SimpleReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN Extended) { return InputReset(Extended); }
EFI_STATUS EFIAPI ExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, BOOLEAN Extended) { return InputReset(Extended); }

EFI_STATUS EFIAPI SimpleRead(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
  if (!Key) return EFI_INVALID_PARAMETER;
  EFI_KEY_DATA Data;
  TRY(KeyTake(&Data));
  *Key = ConsoleKeySimple(Data);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExRead(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, EFI_KEY_DATA* Key) {
  if (!Key) return EFI_INVALID_PARAMETER;
  return KeyTake(Key);
}

EFI_STATUS EFIAPI ExSetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, EFI_KEY_TOGGLE_STATE* State) {
  if (!State) return EFI_INVALID_PARAMETER;
  CALLBACK_LEVEL Level;
  // One child that accepts the state is enough for success, so a console without lock lights does
  // not make the call fail.
  bool Any = false;
  for (auto& Child : In.Children) {
    if (Child.Ex && Child.Ex->SetState(Child.Ex, State) == EFI_SUCCESS) Any = true;
  }
  return Any ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

void NotifyOnChild(SPLIT_NOTIFY& Notify, UINTN Slot) {
  INPUT_CHILD& Child = In.Children[Slot];
  Notify.ChildHandles[Slot] = nullptr;
  if (!Child.Ex) return;
  // RegisterKeyNotify takes a pointer to non-const data, so the child gets a copy and the stored
  // key, needed for later children and for comparison, stays as it was.
  EFI_KEY_DATA Key = Notify.Key;
  if (Child.Ex->RegisterKeyNotify(Child.Ex, &Key, Notify.Function, &Notify.ChildHandles[Slot]) != EFI_SUCCESS)
    Notify.ChildHandles[Slot] = nullptr;
}

void NotifyOffChild(SPLIT_NOTIFY& Notify, UINTN Slot) {
  INPUT_CHILD& Child = In.Children[Slot];
  // A null entry is skipped, so this can run over every slot without knowing which children took
  // the registration.
  if (Child.Ex && Notify.ChildHandles[Slot]) Child.Ex->UnregisterKeyNotify(Child.Ex, Notify.ChildHandles[Slot]);
  Notify.ChildHandles[Slot] = nullptr;
}

bool SameRegistration(const SPLIT_NOTIFY& Notify, const EFI_KEY_DATA& Key, EFI_KEY_NOTIFY_FUNCTION Function) {
  // KeyToggleState is not compared: two registrations that differ only in the locks share one
  // entry.
  return Notify.Function == Function && Notify.Key.Key.ScanCode == Key.Key.ScanCode &&
         Notify.Key.Key.UnicodeChar == Key.Key.UnicodeChar &&
         Notify.Key.KeyState.KeyShiftState == Key.KeyState.KeyShiftState;
}

EFI_STATUS EFIAPI ExRegister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, EFI_KEY_DATA* Key, EFI_KEY_NOTIFY_FUNCTION Function,
                             void** Handle) {
  if (!Key || !Function || !Handle) return EFI_INVALID_PARAMETER;
  CALLBACK_LEVEL Level;
  SPLIT_NOTIFY* Free = nullptr;
  for (auto& Notify : In.Notifies) {
    if (Notify.Registrations == 0) {
      // The first free entry is only remembered. The search must go on, because a matching
      // registration may sit in a later one.
      if (!Free) Free = &Notify;
    } else if (SameRegistration(Notify, *Key, Function)) {
      // Once per key however often it is registered; each registration has its own Unregister.
      ++Notify.Registrations;
      *Handle = &Notify;
      return EFI_SUCCESS;
    }
  }
  if (!Free) return EFI_OUT_OF_RESOURCES;
  *Free = {.Key = *Key, .Function = Function, .Registrations = 1, .ChildHandles = {}};
  // The entry has to be filled before this loop, which reads its key and function. A child's
  // refusal does not fail the call, and children that join later are registered by
  // ConSplitterInputAdd.
  for (UINTN Slot = 0; Slot < MAX_CHILDREN; ++Slot) NotifyOnChild(*Free, Slot);
  *Handle = Free;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExUnregister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, void* Handle) {
  CALLBACK_LEVEL Level;
  for (auto& Notify : In.Notifies) {
    // The handle is matched against the addresses of the entries and never dereferenced, so a
    // foreign pointer ends in EFI_INVALID_PARAMETER.
    if (&Notify != Handle) continue;
    // A handle whose registrations have all been taken back must stop here, or the count would
    // wrap below zero.
    if (Notify.Registrations == 0) return EFI_INVALID_PARAMETER;
    // Registered twice, the key gives the same handle twice: the first call takes the count from 2
    // to 1 and leaves the children alone, the second reaches 0 and unregisters.
    if (--Notify.Registrations == 0) {
      for (UINTN Slot = 0; Slot < MAX_CHILDREN; ++Slot) NotifyOffChild(Notify, Slot);
    }
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

// ---- Output -------------------------------------------------------------------------------------------------

bool SizeOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output, UINTN Mode, TEXT_SIZE* Size) {
  return Output->QueryMode(Output, Mode, &Size->Columns, &Size->Rows) == EFI_SUCCESS;
}

// The child's mode of the given size, or false when it has none.
bool ChildModeOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output, TEXT_SIZE Wanted, UINTN* Mode) {
  // MaxMode is a count, so the valid modes are 0 to MaxMode - 1. Without a Mode structure only
  // mode 0 is tried.
  const UINTN Count = Output->Mode ? UINTN(Output->Mode->MaxMode) : 1;
  for (UINTN Index = 0; Index < Count; ++Index) {
    TEXT_SIZE Size;
    if (SizeOf(Output, Index, &Size) && Size.Columns == Wanted.Columns && Size.Rows == Wanted.Rows) {
      *Mode = Index;
      return true;
    }
  }
  return false;
}

// First means the lowest used slot, not the oldest child: a slot emptied by OutputRemove is the
// next one OutputAdd may fill.
OUTPUT_CHILD* FirstChild(SPLIT_OUTPUT& Split) {
  for (auto& Child : Split.Children) {
    if (Child.Output) return &Child;
  }
  return nullptr;
}

// The modes are those that every child has, in the first child's order; with no child, 80x25 alone.
void ModesCompute(SPLIT_OUTPUT& Split) {
  // The list is built anew, and Mode.Mode is left alone. A caller that changes the children must
  // save the current size beforehand and look up its new index afterwards.
  Split.ModeCount = 0;
  OUTPUT_CHILD* First = FirstChild(Split);
  if (!First) {
    Split.Modes[Split.ModeCount++] = {80, 25};
  } else {
    const UINTN Count = First->Output->Mode ? UINTN(First->Output->Mode->MaxMode) : 1;
    for (UINTN Index = 0; Index < Count && Split.ModeCount < MAX_MODES; ++Index) {
      TEXT_SIZE Size;
      // A mode number below MaxMode may still be unsupported, as 80x50 can be in mode 1, so it is
      // skipped and the search goes on.
      if (!SizeOf(First->Output, Index, &Size)) continue;
      bool Everywhere = true;
      UINTN Map[MAX_CHILDREN] = {};
      for (UINTN Slot = 0; Slot < MAX_CHILDREN; ++Slot) {
        OUTPUT_CHILD& Child = Split.Children[Slot];
        if (Child.Output && !ChildModeOf(Child.Output, Size, &Map[Slot])) Everywhere = false;
      }
      if (!Everywhere) continue;
      // Mode numbers differ between children. With 80x25, 80x50, 100x31 on the first and 80x25,
      // 100x31 on the second, the splitter has modes 0 and 1; ModeMap is {0, 2} for the first and
      // {0, 1} for the second.
      for (UINTN Slot = 0; Slot < MAX_CHILDREN; ++Slot) Split.Children[Slot].ModeMap[Split.ModeCount] = Map[Slot];
      Split.Modes[Split.ModeCount++] = Size;
    }
  }
  // This can be 0 when there are children but no common size; OutputAdd relies on that to turn a
  // child away.
  Split.Mode.MaxMode = INT32(Split.ModeCount);
}

// The cursor is where the first child has it.
void CursorSync(SPLIT_OUTPUT& Split) {
  OUTPUT_CHILD* First = FirstChild(Split);
  // With no child the stored position stays, so OutClearScreen and OutSetCursor update it
  // themselves in that case.
  if (!First || !First->Output->Mode) return;
  Split.Mode.CursorColumn = First->Output->Mode->CursorColumn;
  Split.Mode.CursorRow = First->Output->Mode->CursorRow;
}

// Only two outputs exist, so an address comparison finds the state; any pointer other than that of
// Err is taken as Out.
SPLIT_OUTPUT& FromOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) { return This == &Err.Protocol ? Err : Out; }

// Calls Operation on every child; an error of any child is the device's, a warning is kept when none failed.
template <typename OPERATION>
EFI_STATUS EachChild(SPLIT_OUTPUT& Split, OPERATION Operation) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (auto& Child : Split.Children) {
    if (!Child.Output) continue;
    const EFI_STATUS Status = Operation(Child);
    if (EFI_ERROR(Status)) {
      Result = EFI_DEVICE_ERROR;
    } else if (Status != EFI_SUCCESS && !EFI_ERROR(Result)) {
      // A warning, such as the one for a glyph that cannot be shown, must not hide an earlier
      // error, and a later error replaces it.
      Result = Status;
    }
  }
  // Output moves the cursor, also where a child failed, so the position is fetched again after
  // each round.
  CursorSync(Split);
  return Result;
}

EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Extended) {
  SPLIT_OUTPUT& Split = FromOutput(This);
  // The state is set before the children are called, so it holds even when no child has joined.
  Split.Mode.Attribute = DEFAULT_ATTRIBUTE;
  Split.Mode.Mode = 0;
  Split.Mode.CursorVisible = TRUE;
  return EachChild(Split, [&](OUTPUT_CHILD& Child) {
    const EFI_STATUS Status = Child.Output->Reset(Child.Output, Extended);
    // A reset may leave the child in its own mode 0, whose size need not be that of the splitter's
    // mode 0, so it is moved to the mapped one. The status returned is that of the reset.
    if (Child.Output->Mode && UINTN(Child.Output->Mode->Mode) != Child.ModeMap[0])
      Child.Output->SetMode(Child.Output, Child.ModeMap[0]);
    return Status;
  });
}

EFI_STATUS EFIAPI OutString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  if (!String) return EFI_INVALID_PARAMETER;
  return EachChild(FromOutput(This),
                   [&](OUTPUT_CHILD& Child) { return Child.Output->OutputString(Child.Output, String); });
}

EFI_STATUS EFIAPI OutTest(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  if (!String) return EFI_INVALID_PARAMETER;
  for (auto& Child : FromOutput(This).Children) {
    // One child that cannot show the string is enough to refuse it. With no child every string
    // passes.
    if (Child.Output && Child.Output->TestString(Child.Output, String) != EFI_SUCCESS) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode, UINTN* Columns, UINTN* Rows) {
  if (!Columns || !Rows) return EFI_INVALID_PARAMETER;
  SPLIT_OUTPUT& Split = FromOutput(This);
  if (Mode >= Split.ModeCount) return EFI_UNSUPPORTED;
  *Columns = Split.Modes[Mode].Columns;
  *Rows = Split.Modes[Mode].Rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode) {
  SPLIT_OUTPUT& Split = FromOutput(This);
  if (Mode >= Split.ModeCount) return EFI_UNSUPPORTED;
  const EFI_STATUS Status =
      EachChild(Split, [&](OUTPUT_CHILD& Child) { return Child.Output->SetMode(Child.Output, Child.ModeMap[Mode]); });
  // The mode number changes only when no child failed; a warning still counts as success.
  if (EFI_ERROR(Status)) return Status;
  Split.Mode.Mode = INT32(Mode);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
  // Seven bits hold four of foreground and three of background; anything above is refused before
  // the state or a child sees it.
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  SPLIT_OUTPUT& Split = FromOutput(This);
  // Kept here as well, because an output that joins behind others is given this attribute by
  // OutputAdd.
  Split.Mode.Attribute = INT32(Attribute);
  return EachChild(Split, [&](OUTPUT_CHILD& Child) { return Child.Output->SetAttribute(Child.Output, Attribute); });
}

EFI_STATUS EFIAPI OutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  SPLIT_OUTPUT& Split = FromOutput(This);
  const EFI_STATUS Status =
      EachChild(Split, [&](OUTPUT_CHILD& Child) { return Child.Output->ClearScreen(Child.Output); });
  // Without a child CursorSync has nothing to copy, so the cursor is sent home here.
  if (!FirstChild(Split)) Split.Mode.CursorColumn = Split.Mode.CursorRow = 0;
  return Status;
}

EFI_STATUS EFIAPI OutSetCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
  SPLIT_OUTPUT& Split = FromOutput(This);
  const TEXT_SIZE& Size = Split.Modes[Split.Mode.Mode];
  // Off the screen: refused before any child sees it, and the cursor stays where it was.
  if (Column >= Size.Columns || Row >= Size.Rows) return EFI_UNSUPPORTED;
  const EFI_STATUS Status =
      EachChild(Split, [&](OUTPUT_CHILD& Child) { return Child.Output->SetCursorPosition(Child.Output, Column, Row); });
  if (!FirstChild(Split)) Split.Mode.CursorColumn = INT32(Column), Split.Mode.CursorRow = INT32(Row);
  return Status;
}

EFI_STATUS EFIAPI OutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  SPLIT_OUTPUT& Split = FromOutput(This);
  // EachChild is not used, since one child that can switch its cursor is enough. Having no child
  // counts as success, and then only the stored flag changes.
  bool Any = !FirstChild(Split);
  for (auto& Child : Split.Children) {
    if (Child.Output && Child.Output->EnableCursor(Child.Output, Visible) == EFI_SUCCESS) Any = true;
  }
  if (!Any) return EFI_UNSUPPORTED;
  Split.Mode.CursorVisible = Visible ? TRUE : FALSE;
  return EFI_SUCCESS;
}

void OutputInit(SPLIT_OUTPUT& Split) {
  Split.Protocol = {.Reset = OutReset,
                    .OutputString = OutString,
                    .TestString = OutTest,
                    .QueryMode = OutQueryMode,
                    .SetMode = OutSetMode,
                    .SetAttribute = OutSetAttribute,
                    .ClearScreen = OutClearScreen,
                    .SetCursorPosition = OutSetCursor,
                    .EnableCursor = OutEnableCursor,
                    .Mode = &Split.Mode};
  Split.Mode = {.MaxMode = 1,
                .Mode = 0,
                .Attribute = DEFAULT_ATTRIBUTE,
                .CursorColumn = 0,
                .CursorRow = 0,
                .CursorVisible = TRUE};
  // This must come before the protocol is published: it fills Modes[0] with 80x25, which queries
  // and cursor checks read while no child has joined.
  ModesCompute(Split);
}

EFI_STATUS OutputAdd(SPLIT_OUTPUT& Split, EFI_HANDLE Handle) {
  // The splitter's handle carries the same protocol; joined to itself, a write would call itself
  // without end.
  if (Handle == Split.Handle) return EFI_INVALID_PARAMETER;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output = nullptr;
  TRY(Bs->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, reinterpret_cast<void**>(&Output)));
  if (!Output) return EFI_UNSUPPORTED;
  CALLBACK_LEVEL Level;
  OUTPUT_CHILD* Free = nullptr;
  for (auto& Child : Split.Children) {
    // A handle can be offered more than once, by several marks or calls; a second slot would print
    // everything twice.
    if (Child.Handle == Handle && Child.Output) return EFI_ALREADY_STARTED;
    if (!Child.Output && !Free) Free = &Child;
  }
  if (!Free) return EFI_OUT_OF_RESOURCES;
  // Taken as a copy, because ModesCompute overwrites Modes and the old index may then stand for
  // another size.
  const TEXT_SIZE Current = Split.Modes[Split.Mode.Mode];
  *Free = {.Handle = Handle, .Output = Output, .ModeMap = {}};
  ModesCompute(Split);
  if (Split.ModeCount == 0) {
    // It shares no mode with the others: it does not join.
    *Free = {};
    // With the newcomer's slot emptied, this brings back the former list, for which the untouched
    // Mode.Mode is still the right index.
    ModesCompute(Split);
    return EFI_UNSUPPORTED;
  }
  // Stay in the current size where every child still has it.
  UINTN Mode = 0;
  // In a list of 80x25, 80x50, 100x31 with 100x31 current, a newcomer without 80x50 moves the
  // current size from index 2 to 1. If it lacks 100x31 instead, nothing matches and the splitter
  // falls back to mode 0.
  for (UINTN Index = 0; Index < Split.ModeCount; ++Index) {
    if (Split.Modes[Index].Columns == Current.Columns && Split.Modes[Index].Rows == Current.Rows) Mode = Index;
  }
  // A child already in the right state is left alone: joining must not clear a screen for nothing.
  Split.Mode.Mode = INT32(Mode);
  // The loop covers the older children too, since a fall back to mode 0 changes the size for them
  // as well.
  for (auto& Child : Split.Children) {
    if (Child.Output && Child.Output->Mode && UINTN(Child.Output->Mode->Mode) != Child.ModeMap[Mode])
      Child.Output->SetMode(Child.Output, Child.ModeMap[Mode]);
  }
  if (FirstChild(Split) == Free && Output->Mode) {
    // The first output tells the splitter where things stand.
    Split.Mode.Attribute = Output->Mode->Attribute;
    Split.Mode.CursorVisible = Output->Mode->CursorVisible;
  } else {
    // An output without a Mode structure cannot be asked for its state, so the attribute and
    // cursor are set without a check.
    if (!Output->Mode || Output->Mode->Attribute != Split.Mode.Attribute)
      Output->SetAttribute(Output, UINTN(Split.Mode.Attribute));
    if (!Output->Mode || Output->Mode->CursorVisible != Split.Mode.CursorVisible)
      Output->EnableCursor(Output, Split.Mode.CursorVisible);
  }
  CursorSync(Split);
  return EFI_SUCCESS;
}

EFI_STATUS OutputRemove(SPLIT_OUTPUT& Split, EFI_HANDLE Handle) {
  CALLBACK_LEVEL Level;
  for (auto& Child : Split.Children) {
    if (!Child.Output || Child.Handle != Handle) continue;
    // Saved before the list is rebuilt, as in OutputAdd.
    const TEXT_SIZE Current = Split.Modes[Split.Mode.Mode];
    Child = {};
    ModesCompute(Split);
    // With one child fewer the rest share at least the sizes they shared before, up to MAX_MODES,
    // so the search below normally finds the current size under its new index and no child has to
    // switch. After the last child only 80x25 is left, as mode 0.
    Split.Mode.Mode = 0;
    for (UINTN Index = 0; Index < Split.ModeCount; ++Index) {
      if (Split.Modes[Index].Columns == Current.Columns && Split.Modes[Index].Rows == Current.Rows)
        Split.Mode.Mode = INT32(Index);
    }
    CursorSync(Split);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// ---- Joining by mark ----------------------------------------------------------------------------------------

struct MARK_WATCH {
  const EFI_GUID* Mark;
  // The status is not looked at by the watches, so a handle that cannot join is simply passed
  // over.
  EFI_STATUS (*Add)(EFI_HANDLE Handle);
  // Filled by RegisterProtocolNotify and handed back to LocateHandle, which uses it to tell which
  // handles are new to this watch.
  void* Registration;
};
MARK_WATCH Watches[] = {
    {&EFI_CONSOLE_IN_DEVICE_GUID, ConSplitterInputAdd, nullptr},
    {&EFI_CONSOLE_OUT_DEVICE_GUID, ConSplitterOutputAdd, nullptr},
    {&EFI_STANDARD_ERROR_DEVICE_GUID, ConSplitterErrorAdd, nullptr},
};

// Runs at TPL_CALLBACK each time a mark is installed.
void EFIAPI MarkInstalled(EFI_EVENT, void* Context) {
  auto* Watch = static_cast<MARK_WATCH*>(Context);
  // One signal can stand for several installs, and LocateHandle gives one new handle per call for
  // a registration, so it is asked until it has no more.
  for (;;) {
    EFI_HANDLE Handle;
    UINTN Size = sizeof(Handle);
    if (Bs->LocateHandle(ByRegisterNotify, nullptr, Watch->Registration, &Size, &Handle) != EFI_SUCCESS) return;
    Watch->Add(Handle);
  }
}

EFI_STATUS WatchesStart() {
  for (auto& Watch : Watches) {
    EFI_EVENT Event;
    TRY(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MarkInstalled, &Watch, &Event));
    // Registering comes before the sweep below. The other way round, a handle marked between the
    // two would be missed; this way the worst case is a second Add, which answers
    // EFI_ALREADY_STARTED.
    TRY(Bs->RegisterProtocolNotify(Watch.Mark, Event, &Watch.Registration));
    // Handles marked before the splitter existed.
    UINTN Count = 0;
    EFI_HANDLE* Handles = nullptr;
    // Failure here usually means that no handle carries the mark yet, which is no error. On
    // success the buffer belongs to the caller and is freed after the loop.
    if (Bs->LocateHandleBuffer(ByProtocol, Watch.Mark, nullptr, &Count, &Handles) == EFI_SUCCESS) {
      for (UINTN Index = 0; Index < Count; ++Index) Watch.Add(Handles[Index]);
      Bs->FreePool(Handles);
    }
  }
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS ConSplitterInputAdd(EFI_HANDLE Handle) {
  if (!Bs || !Handle || Handle == In.Handle) return EFI_INVALID_PARAMETER;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Simple = nullptr;
  // Checked before ConsoleInputExAttach, so that nothing is attached to a handle without simple
  // input.
  TRY(Bs->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, reinterpret_cast<void**>(&Simple)));
  if (!Simple) return EFI_UNSUPPORTED;
  // A console with simple input alone gets input Ex over it, so that notifications and control keys work there.
  ConsoleInputExAttach(Bs, Handle);
  // Read again after the attach, so that the slot holds the interface the handle carries from then
  // on.
  TRY(Bs->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, reinterpret_cast<void**>(&Simple)));
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Ex = nullptr;
  if (Bs->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, reinterpret_cast<void**>(&Ex)) != EFI_SUCCESS)
    Ex = nullptr;
  CALLBACK_LEVEL Level;
  UINTN Free = MAX_CHILDREN;
  for (UINTN Slot = 0; Slot < MAX_CHILDREN; ++Slot) {
    // The whole table is searched even after a free slot turned up, because the handle may already
    // sit in a later one.
    if (In.Children[Slot].Simple && In.Children[Slot].Handle == Handle) return EFI_ALREADY_STARTED;
    if (!In.Children[Slot].Simple && Free == MAX_CHILDREN) Free = Slot;
  }
  if (Free == MAX_CHILDREN) return EFI_OUT_OF_RESOURCES;
  In.Children[Free] = {.Handle = Handle, .Simple = Simple, .Ex = Ex};
  // Notifications registered before this console joined are passed on now. The slot must be filled
  // first, since NotifyOnChild takes Ex from it.
  for (auto& Notify : In.Notifies) {
    if (Notify.Registrations) NotifyOnChild(Notify, Free);
  }
  return EFI_SUCCESS;
}

// The slots hold plain interface pointers, so a console has to be removed before its protocols go
// away. Keys already gathered from it stay in the buffer.
EFI_STATUS ConSplitterInputRemove(EFI_HANDLE Handle) {
  if (!Bs) return EFI_NOT_FOUND;
  CALLBACK_LEVEL Level;
  for (UINTN Slot = 0; Slot < MAX_CHILDREN; ++Slot) {
    if (!In.Children[Slot].Simple || In.Children[Slot].Handle != Handle) continue;
    // This needs the child's Ex, so it comes before the slot is cleared.
    for (auto& Notify : In.Notifies) {
      if (Notify.Registrations) NotifyOffChild(Notify, Slot);
    }
    In.Children[Slot] = {};
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// The console-out handle carries the graphics output of its first joined output that has one (the boot logo
// draws through it): that output's own interface.
struct SPLIT_GRAPHICS {
  EFI_HANDLE Child;
  void* Interface;
};
SPLIT_GRAPHICS Graphics;

void GraphicsJoin(EFI_HANDLE Handle) {
  void* Interface = nullptr;
  // Only one graphics interface can sit on the handle, so while one is recorded later outputs are
  // not asked for theirs.
  if (Graphics.Child || Bs->HandleProtocol(Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Interface) != EFI_SUCCESS ||
      !Interface) {
    return;
  }
  if (Bs->InstallProtocolInterface(&Out.Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, Interface) ==
      EFI_SUCCESS) {
    // Recorded only after the install succeeded, so GraphicsLeave uninstalls exactly what was put
    // there.
    Graphics = {Handle, Interface};
  }
}

void GraphicsLeave(EFI_HANDLE Handle) {
  // Handles other than the recorded one change nothing, which lets ConSplitterOutputRemove call
  // this for any output.
  if (!Graphics.Child || Graphics.Child != Handle) return;
  Bs->UninstallProtocolInterface(Out.Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, Graphics.Interface);
  Graphics = {};
}

EFI_STATUS ConSplitterOutputAdd(EFI_HANDLE Handle) {
  if (!Bs || !Handle) return EFI_INVALID_PARAMETER;
  // Graphics follow only when the text output has joined; an output that is turned away lends the
  // handle nothing.
  TRY(OutputAdd(Out, Handle));
  GraphicsJoin(Handle);
  return EFI_SUCCESS;
}
EFI_STATUS ConSplitterErrorAdd(EFI_HANDLE Handle) {
  // The error output takes text alone; graphics are joined to the console-out handle only.
  return Bs && Handle ? OutputAdd(Err, Handle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS ConSplitterOutputRemove(EFI_HANDLE Handle) {
  if (!Bs) return EFI_NOT_FOUND;
  GraphicsLeave(Handle);
  return OutputRemove(Out, Handle);
}
EFI_STATUS ConSplitterErrorRemove(EFI_HANDLE Handle) { return Bs ? OutputRemove(Err, Handle) : EFI_NOT_FOUND; }

EFI_STATUS ConSplitterInstall(EFI_BOOT_SERVICES* Services, CONSOLE_SPLITTER_DEVICES* Devices) {
  if (!Services || !Devices) return EFI_INVALID_PARAMETER;
  // A fresh core (the process board starts one per test) gets a fresh splitter.
  Bs = Services;
  // The handles become null again here, so the installs below create new ones instead of adding to
  // those of an earlier core.
  In = {};
  Out = {};
  Err = {};
  Graphics = {};
  In.Simple = {.Reset = SimpleReset, .ReadKeyStroke = SimpleRead, .WaitForKey = nullptr};
  In.Ex = {.Reset = ExReset,
           .ReadKeyStrokeEx = ExRead,
           .WaitForKeyEx = nullptr,
           .SetState = ExSetState,
           .RegisterKeyNotify = ExRegister,
           .UnregisterKeyNotify = ExUnregister};
  // Both wait events share WaitNotify and the one key buffer, so a key from any child wakes a wait
  // on either. They are created before the protocols are installed, since the protocol structures
  // carry them.
  TRY(Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, WaitNotify, nullptr, &In.Simple.WaitForKey));
  TRY(Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, WaitNotify, nullptr, &In.Ex.WaitForKeyEx));
  TRY(Bs->InstallMultipleProtocolInterfaces(&In.Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &In.Simple,
                                            &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &In.Ex, nullptr));
  OutputInit(Out);
  OutputInit(Err);
  TRY(Bs->InstallMultipleProtocolInterfaces(&Out.Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Out.Protocol,
                                            nullptr));
  TRY(Bs->InstallMultipleProtocolInterfaces(&Err.Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Err.Protocol,
                                            nullptr));
  // This comes last because it may add children at once, which needs the virtual handles and the
  // initial mode lists in place.
  TRY(WatchesStart());
  *Devices = {.InputHandle = In.Handle,
              .Input = &In.Simple,
              .OutputHandle = Out.Handle,
              .Output = &Out.Protocol,
              .ErrorHandle = Err.Handle,
              .Error = &Err.Protocol};
  return EFI_SUCCESS;
}
