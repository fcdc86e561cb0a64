// The pop-up box.
#include "libraries/net/popup.h"

#include <algorithm>

#include "foundation/memory/pool.h"
#include "foundation/services/services.h"

namespace {

constexpr CHAR16 BOX_HORIZONTAL = 0x2500, BOX_VERTICAL = 0x2502;
constexpr CHAR16 BOX_DOWN_RIGHT = 0x250C, BOX_DOWN_LEFT = 0x2510, BOX_UP_RIGHT = 0x2514, BOX_UP_LEFT = 0x2518;

UINTN Columns(const CHAR16* Text) { return UefiStringDisplayWidth(Text, FALSE, 0, nullptr) / 2; }

// One row of the box: Left, Width copies of Fill, Right.
void DrawRow(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out, CHAR16* Line, UINTN Width, UINTN Column, UINTN Row, CHAR16 Left,
             CHAR16 Fill, CHAR16 Right) {
  Line[0] = Left;
  std::fill(Line + 1, Line + 1 + Width, Fill);
  Line[Width + 1] = Right;
  Line[Width + 2] = 0;
  Out->SetCursorPosition(Out, Column, Row);
  Out->OutputString(Out, Line);
}

void DrawText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out, const CHAR16* Text, UINTN Width, UINTN Left, UINTN Row) {
  const UINTN TextColumns = Columns(Text);
  if (TextColumns <= Width) {
    Out->SetCursorPosition(Out, Left + 1 + (Width - TextColumns) / 2, Row);
    Out->OutputString(Out, Text);
    return;
  }
  // The characters that fit, less three for the dots.
  UINTN Fits = 0;
  UefiStringDisplayWidth(Text, TRUE, Width, &Fits);
  const UINTN Kept = Fits >= 3 ? Fits - 3 : 0;
  PoolPtr<CHAR16> Cut(static_cast<CHAR16*>(PoolAlloc((Kept + 4) * sizeof(CHAR16))));
  if (!Cut) return;
  std::copy(Text, Text + Kept, Cut.Get());
  std::fill(Cut.Get() + Kept, Cut.Get() + Kept + 3, u'.');
  Cut[Kept + 3] = 0;
  Out->SetCursorPosition(Out, Left + 1, Row);
  Out->OutputString(Out, Cut.Get());
}

void WaitForKey(EFI_INPUT_KEY* Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = LibSystemTable->ConIn;
  for (;;) {
    const EFI_STATUS Status = In->ReadKeyStroke(In, Key);
    if (!EFI_ERROR(Status)) return;
    if (Status == EFI_NOT_READY) {
      UINTN Index;
      LibBootServices->WaitForEvent(1, &In->WaitForKey, &Index);
    }
  }
}

}  // namespace

UINTN UefiStringDisplayWidth(const CHAR16* String, BOOLEAN LimitLength, UINTN Limit, UINTN* Index) {
  if (String == nullptr) return 0;
  UINTN Count = 0, Step = 1;
  for (UINTN Position = 0; String[Position] != 0; Position++) {
    if (String[Position] == DISPLAY_NARROW_CHAR) {
      Step = 1;
    } else if (String[Position] == DISPLAY_WIDE_CHAR) {
      Step = 2;
    } else {
      Count += Step;
      if (LimitLength && Count > Limit) {
        if (Index != nullptr) *Index = Position;
        break;
      }
    }
  }
  return Count * 2;
}

void EFIAPI UefiShowPopUp(UINTN Attribute, EFI_INPUT_KEY* Key, ...) {
  // Once to measure the lines, once more to draw them.
  VA_LIST Arguments, Drawing;
  VA_START(Arguments, Key);
  VA_COPY(Drawing, Arguments);
  UINTN LineCount = 0, Width = 0;
  for (const CHAR16* Text = VA_ARG(Arguments, const CHAR16*); Text != nullptr;
       Text = VA_ARG(Arguments, const CHAR16*)) {
    LineCount++;
    Width = std::max(Width, Columns(Text));
  }
  VA_END(Arguments);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = LibSystemTable->ConOut;
  const SIMPLE_TEXT_OUTPUT_MODE Saved = *Out->Mode;
  UINTN ScreenColumns = 80, ScreenRows = 25;
  Out->QueryMode(Out, UINTN(Saved.Mode), &ScreenColumns, &ScreenRows);
  Out->EnableCursor(Out, FALSE);
  Out->SetAttribute(Out, Attribute);

  LineCount = std::min(LineCount, ScreenRows >= 3 ? ScreenRows - 3 : 0);
  Width = std::min(Width, ScreenColumns >= 2 ? ScreenColumns - 2 : 0);
  const UINTN Top = ScreenRows >= LineCount + 3 ? (ScreenRows - (LineCount + 3)) / 2 : 0;
  const UINTN Left = ScreenColumns >= Width + 2 ? (ScreenColumns - (Width + 2)) / 2 : 0;

  PoolPtr<CHAR16> Line(static_cast<CHAR16*>(PoolAlloc((Width + 3) * sizeof(CHAR16))));
  if (Line) {
    UINTN Row = Top;
    DrawRow(Out, Line.Get(), Width, Left, Row++, BOX_DOWN_RIGHT, BOX_HORIZONTAL, BOX_DOWN_LEFT);
    for (UINTN Index = 0; Index < LineCount; Index++, Row++) {
      DrawRow(Out, Line.Get(), Width, Left, Row, BOX_VERTICAL, u' ', BOX_VERTICAL);
      DrawText(Out, VA_ARG(Drawing, const CHAR16*), Width, Left, Row);
    }
    DrawRow(Out, Line.Get(), Width, Left, Row, BOX_UP_RIGHT, BOX_HORIZONTAL, BOX_UP_LEFT);
  }
  VA_END(Drawing);

  Out->EnableCursor(Out, Saved.CursorVisible);
  Out->SetCursorPosition(Out, UINTN(Saved.CursorColumn), UINTN(Saved.CursorRow));
  Out->SetAttribute(Out, UINTN(Saved.Attribute));
  if (Key != nullptr) WaitForKey(Key);
}
