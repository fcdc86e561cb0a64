// Text input and output made of shell files.
#include <gmock/gmock.h>

#include "shell/core/files/shell_files.h"
#include "tests/shell/core/files_fixture.h"

namespace {
using ConsoleAdapters = ShellFilesTest;

// The keys an adapter gives until it has none.
std::u16string Keys(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Input) {
  std::u16string Typed;
  EFI_INPUT_KEY Key;
  // The limit turns an adapter that never reports its end into a failure instead of an endless
  // loop.
  for (int Guard = 0; Guard < 100; ++Guard) {
    const EFI_STATUS Status = Input->ReadKeyStroke(Input, &Key);
    // A file that has run out answers like a keyboard on which nothing was pressed, so this status
    // marks the end.
    if (Status == EFI_NOT_READY) return Typed;
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Key.ScanCode, 0);
    Typed += Key.UnicodeChar;
  }
  ADD_FAILURE() << "no end of input";
  return Typed;
}

TEST_F(ConsoleAdapters, KeysComeFromUcs2AndAsciiFilesOneCharacterEach) {
  PutFile(u"wide.txt", Ucs2Bytes(u"dir\r"));
  PutFile(u"narrow.txt", Bytes("ls\r"));
  EFI_FILE_PROTOCOL *Wide, *NarrowInner;
  ASSERT_EQ(Root->Open(Root, &Wide, u"wide.txt", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  ASSERT_EQ(Root->Open(Root, &NarrowInner, u"narrow.txt", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  // The wrapper takes over NarrowInner and closes it in its own Close, so the test closes Narrow
  // and not the file inside.
  EFI_FILE_PROTOCOL* Narrow = WrapFileCreate(NarrowInner, FALSE);

  // The ASCII adapter keeps its encoding although a later one reads UCS-2.
  EFI_HANDLE NarrowHandle = nullptr, WideHandle = nullptr;
  CONIN_FILE* NarrowInput = ConInFileCreate(Narrow, &NarrowHandle, TRUE);
  CONIN_FILE* WideInput = ConInFileCreate(Wide, &WideHandle, FALSE);
  ASSERT_NE(NarrowInput, nullptr);
  ASSERT_NE(WideInput, nullptr);
  EXPECT_NE(NarrowHandle, WideHandle);
  // Read only now, after the second adapter exists; an encoding kept in one shared place would
  // already have been overwritten.
  EXPECT_EQ(Keys(ConInFileProtocol(NarrowInput)), u"ls\r");
  EXPECT_EQ(Keys(ConInFileProtocol(WideInput)), u"dir\r");

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Found;
  EXPECT_EQ(Bs()->HandleProtocol(WideHandle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, reinterpret_cast<void**>(&Found)),
            EFI_SUCCESS);
  EXPECT_EQ(Found, ConInFileProtocol(WideInput));
  // Both files are read to their end by now and the event is still signalled. A waiter wakes at
  // once and learns from ReadKeyStroke that nothing is left.
  EXPECT_EQ(Bs()->CheckEvent(Found->WaitForKey), EFI_SUCCESS) << "input from a file is always ready";
  UINTN Index;
  EXPECT_EQ(Bs()->WaitForEvent(1, &Found->WaitForKey, &Index), EFI_SUCCESS);

  // Closing an adapter leaves its file open. The adapter goes first because it still refers to the
  // file, then the caller closes the file.
  EXPECT_EQ(ConInFileClose(NarrowInput), EFI_SUCCESS);
  EXPECT_EQ(ConInFileClose(WideInput), EFI_SUCCESS);
  Narrow->Close(Narrow);
  Wide->Close(Wide);
}

TEST_F(ConsoleAdapters, NulAndVariablesGiveTheirWholeContent) {
  SetVariableText(u"keys", u"cls\r");
  EFI_FILE_PROTOCOL* Variable = VarFileCreate(u"keys");
  // NUL reads as zero bytes, so its very first key already reports the end. The variable gives its
  // text as four keys, the carriage return included.
  const struct {
    EFI_FILE_PROTOCOL* File;
    std::u16string Typed;
  } Cases[] = {{&ShellConsoleNul, u""}, {Variable, u"cls\r"}};
  for (const auto& [File, Typed] : Cases) {
    EFI_HANDLE Handle;
    CONIN_FILE* Input = ConInFileCreate(File, &Handle, FALSE);
    ASSERT_NE(Input, nullptr);
    EXPECT_EQ(Keys(ConInFileProtocol(Input)), Typed);
    EXPECT_EQ(ConInFileClose(Input), EFI_SUCCESS);
  }
  Variable->Close(Variable);
  EFI_HANDLE Handle;
  EXPECT_EQ(ConInFileCreate(nullptr, &Handle, FALSE), nullptr);
  EXPECT_EQ(ConInFileClose(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ConsoleAdapters, OutputGoesIntoTheFileWithoutColoursOrCursorMoves) {
  EFI_FILE_PROTOCOL* File = MemFileCreate(TRUE);
  EFI_HANDLE Handle = nullptr;
  CONOUT_FILE* Adapter = ConOutFileCreate(File, &Handle, St()->ConOut);
  ASSERT_NE(Adapter, nullptr);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = ConOutFileProtocol(Adapter);
  // The lookup tells the adapter's own protocol from any other: the real console's output gives
  // null.
  EXPECT_EQ(ConOutFileFromProtocol(Out), Adapter);
  EXPECT_EQ(ConOutFileFromProtocol(St()->ConOut), nullptr);
  // These three calls succeed so that programs written for a screen keep running, but they must
  // leave no bytes behind; the comparison of the file's content below proves it.
  EXPECT_EQ(Out->SetAttribute(Out, 0x1F), EFI_SUCCESS);
  EXPECT_EQ(Out->SetCursorPosition(Out, 5, 5), EFI_SUCCESS);
  EXPECT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  EXPECT_EQ(Out->OutputString(Out, u"redirected\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Out->SetMode(Out, 0), EFI_UNSUPPORTED);
  // The pairs start with different values, so a query that filled in neither could not pass as
  // equal.
  UINTN Columns = 0, Rows = 0, RealColumns = 1, RealRows = 1;
  EXPECT_EQ(Out->QueryMode(Out, 0, &Columns, &Rows), EFI_SUCCESS);
  St()->ConOut->QueryMode(St()->ConOut, 0, &RealColumns, &RealRows);
  EXPECT_EQ(std::make_pair(Columns, Rows), std::make_pair(RealColumns, RealRows));
  EXPECT_EQ(Out->Mode->Attribute, St()->ConOut->Mode->Attribute) << "a copy of the replaced output's mode";

  // Writing left the position at the end, so without this step the read would return nothing.
  File->SetPosition(File, 0);
  // The expected text has 12 characters, or 24 bytes. The larger buffer leaves room for stray
  // bytes to show.
  std::vector<UINT8> Written(64);
  UINTN Size = Written.size();
  File->Read(File, &Size, Written.data());
  Written.resize(Size);
  EXPECT_EQ(Written, Ucs2Bytes(u"redirected\r\n"));
  // The adapter gives up its protocol here but not the file, which is closed separately.
  EXPECT_EQ(ConOutFileClose(Adapter), EFI_SUCCESS);
  File->Close(File);
}
}  // namespace
