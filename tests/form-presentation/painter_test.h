// The form painter's test fixture: a fresh core with HII, a console made of a cell grid whose size the test
// chooses, typed keys, and forms built from statement records with real IFR opcodes.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "tolv/form_presentation.h"
#include "uefi/console/simple_text.h"
#include "uefi/hii/hii_ifr.h"

// The cell grid behind the fake console.
struct FAKE_SCREEN {
  UINTN Columns = 80, Rows = 25;
  std::vector<char16_t> Chars;
  std::vector<UINT8> Attributes;
  void Reset(UINTN NewColumns, UINTN NewRows);
  // A row as UTF-8, trailing blanks removed.
  std::string Row(UINTN Row) const;
  std::string All() const;  // every row, one line each
  UINT8 AttributeAt(UINTN Column, UINTN Row) const { return Attributes[Row * Columns + Column]; }
  // Column and row of the first occurrence of Text (UTF-8), or {-1, -1}.
  std::pair<int, int> Find(const std::string& Text) const;
  bool Shows(const std::string& Text) const { return Find(Text).first >= 0; }
};

class PainterTest : public CoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Console size; call before the first PresentForm.
  void UseScreen(UINTN Columns, UINTN Rows);
  // Keys: text characters, and the named scan codes below.
  void Type(const std::u16string& Text);
  void Press(UINT16 ScanCode);
  size_t KeysLeft() const { return Keys_.size(); }
  // Keeps the screen as it stands when the painter reads the next key typed after this call (a popup that the
  // form's redraw would cover later).
  void SnapshotAtNextKey() { SnapshotAt_ = KeysRead_ + Keys_.size(); }
  FAKE_SCREEN Snapshot;
  INT32 SnapshotCursorColumn = -1;

  // A string of the test form's package list.
  EFI_STRING_ID Text(const std::u16string& Value);

  // Opcodes: bytes in the standard layout.
  using Bytes = std::vector<UINT8>;
  static Bytes Header(UINT8 OpCode, Bytes Fields);
  static Bytes Question(UINT8 OpCode, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT16 QuestionId, UINT8 Flags,
                        Bytes Tail);
  static Bytes NumericOp(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT16 QuestionId, UINT8 NumericFlags, UINT64 Min,
                         UINT64 Max, UINT64 Step);
  static Bytes OptionOp(EFI_STRING_ID Text, UINT8 Type, UINT64 Value);

  PAINTER_STATEMENT* AddStatement(Bytes OpCode, PAINTER_STATEMENT* Parent = nullptr);
  void AddOption(PAINTER_STATEMENT* Statement, Bytes OptionOpCode);
  void AddHotKey(UINT16 ScanCode, UINT32 Action, const std::u16string& Help, UINT16 DefaultId = 0);
  // Sets the value of a statement: numbers in the value field; buffers are kept by the fixture.
  void SetNumber(PAINTER_STATEMENT* Statement, UINT8 Type, UINT64 Value);
  void SetBuffer(PAINTER_STATEMENT* Statement, UINT8 Type, Bytes Value);
  void SetString(PAINTER_STATEMENT* Statement, const std::u16string& Value, UINTN BufferChars);

  // A new, empty form (the old records are kept until TearDown).
  void NewForm(UINT16 FormId = 1);
  EFI_STATUS Present();
  std::u16string InputString() const;

  FORM_PRESENTATION_PROTOCOL* Painter = nullptr;
  PAINTER_FORM Form{};
  PAINTER_USER_INPUT Input{};
  FAKE_SCREEN Screen;
  EFI_HII_HANDLE Strings = nullptr;
  EFI_SCREEN_DESCRIPTOR Area{};
  bool ExpectRefresh = false;

  struct CONSOLE;
  static CONSOLE* Console;

 private:
  std::deque<EFI_INPUT_KEY> Keys_;
  std::deque<std::unique_ptr<PAINTER_STATEMENT>> Statements_;
  std::deque<std::unique_ptr<PAINTER_OPTION>> Options_;
  std::deque<std::unique_ptr<PAINTER_HOT_KEY>> HotKeys_;
  std::deque<std::unique_ptr<EFI_INPUT_KEY>> HotKeyKeys_;
  std::deque<std::u16string> HelpTexts_;
  std::deque<Bytes> OpCodes_;
  std::deque<Bytes> Buffers_;
  bool Installed_ = false;
  size_t KeysRead_ = 0;
  size_t SnapshotAt_ = SIZE_MAX;
  CORE_CENSUS Start_{};
  friend struct CONSOLE;
};
