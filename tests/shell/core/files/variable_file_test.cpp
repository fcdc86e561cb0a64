// Variable files over the real variable store.
#include <gmock/gmock.h>

#include "shell/core/files/shell_files.h"
#include "shell/shell_status.h"
#include "tests/shell/core/files_fixture.h"

namespace {
using VariableFiles = ShellFilesTest;

EFI_STATUS Write(EFI_FILE_PROTOCOL* File, const std::u16string& Text) {
  UINTN Size = Text.size() * 2;
  return File->Write(File, &Size, Text.data());
}

std::vector<UINT8> Terminated(const std::u16string& Text) { return Ucs2Bytes(Text + u'\0'); }

TEST_F(VariableFiles, WritesAppendTerminatedTextAndCloseDropsTheLastLineEnd) {
  const struct {
    std::vector<std::u16string> Writes;
    std::u16string AfterWrites, AfterClose;
  } Cases[] = {
      {{u"text\r\n"}, u"text\r\n", u"text"}, {{u"one\r\n", u"two\r\n"}, u"one\r\ntwo\r\n", u"one\r\ntwo"},
      {{u"x\r\n"}, u"x\r\n", u"x"},          {{u"\r\n"}, u"\r\n", u"\r\n"},
      {{u"no end"}, u"no end", u"no end"},
  };
  for (const auto& [Writes, AfterWrites, AfterClose] : Cases) {
    EFI_FILE_PROTOCOL* File = VarFileCreate(u"out");
    ASSERT_NE(File, nullptr);
    for (const auto& Text : Writes) EXPECT_EQ(Write(File, Text), EFI_SUCCESS);
    EXPECT_EQ(Variable(u"out"), Terminated(AfterWrites)) << "stored with its terminator after every write";
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    EXPECT_EQ(Variable(u"out"), Terminated(AfterClose));
    ASSERT_EQ(LibRuntimeServices->SetVariable(u"out", &SHELL_ENV_VARIABLE_GUID, 0, 0, nullptr), EFI_SUCCESS);
  }
}

TEST_F(VariableFiles, WritingAppendsToAnExistingValueAfterItsText) {
  SetVariableText(u"old", u"before ");
  EFI_FILE_PROTOCOL* File = VarFileCreate(u"old");
  EXPECT_EQ(Write(File, u"after"), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"old"), Terminated(u"before after"));
  File->Close(File);
}

TEST_F(VariableFiles, ReadGivesTheWholeValueEveryTime) {
  SetVariableText(u"in", u"value");
  EFI_FILE_PROTOCOL* File = VarFileCreate(u"in");
  CHAR16 Buffer[16];
  UINTN Size = 4;
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 12u);
  for (int Round = 0; Round < 2; ++Round) {
    Size = sizeof(Buffer);
    ASSERT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), u"value");
  }
  UINT64 Position;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_UNSUPPORTED);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(VariableFiles, DeleteRemovesTheVariableAndSaysSo) {
  SetVariableText(u"gone", u"x");
  EFI_FILE_PROTOCOL* File = VarFileCreate(u"gone");
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  EFI_STATUS Status;
  Variable(u"gone", &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(VarFileCreate(nullptr), nullptr);
}

EFI_STATUS EFIAPI FailingGetVariable(const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, void*) {
  return EFI_DEVICE_ERROR;
}

TEST_F(VariableFiles, AValueThatCannotBeReadIsNotOverwritten) {
  SetVariableText(u"kept", u"precious");
  EFI_FILE_PROTOCOL* File = VarFileCreate(u"kept");
  EFI_RUNTIME_SERVICES* Real = LibRuntimeServices;
  EFI_RUNTIME_SERVICES Failing = *Real;
  Failing.GetVariable = FailingGetVariable;
  LibRuntimeServices = &Failing;
  EXPECT_EQ(Write(File, u"new"), EFI_DEVICE_ERROR);
  LibRuntimeServices = Real;
  EXPECT_EQ(Variable(u"kept"), Terminated(u"precious"));
  File->Close(File);
}
}  // namespace
