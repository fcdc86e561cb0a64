// The stand-in shell over a FAT volume for the tests of the shell's pseudo-files, logger and redirection.
#include "tests/shell/core/files_fixture.h"

#include <vterm.h>

#include <cstring>

#include "foundation/collections/lists.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/services/file_handle.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/core/files/shell_files.h"
#include "shell/core/library/shell_lib.h"
#include "shell/shell_status.h"
#include "shell_strings.h"
#include "uefi/console/simple_text.h"

namespace {
constexpr EFI_GUID CORE_STRINGS_LIST = {0x2f6b1c47, 0x93d0, 0x4e5a, {0xb8, 0x1e, 0x6c, 0x42, 0x0d, 0x9a, 0x73, 0xe5}};
ShellFilesTest* Running;

// A name on the volume: "fs0:" and a leading '\' are the root.
std::u16string OnVolume(const CHAR16* Name) {
  std::u16string Path = Name;
  if (Path.size() >= 4 && (Path[0] == u'f' || Path[0] == u'F') && (Path[1] == u's' || Path[1] == u'S') &&
      Path[2] == u'0' && Path[3] == u':') {
    Path.erase(0, 4);
  }
  while (!Path.empty() && Path[0] == u'\\') Path.erase(0, 1);
  return Path;
}

EFI_STATUS EFIAPI OpenFileByName(const CHAR16* Name, SHELL_FILE_HANDLE* File, UINT64 Mode) {
  if (!Name || !File) return EFI_INVALID_PARAMETER;
  if (StrCompare(Name, u"NUL") == 0) {
    *File = &ShellConsoleNul;
    return EFI_SUCCESS;
  }
  const std::u16string Path = OnVolume(Name);
  if (Path.empty()) return Running->Root->Open(Running->Root, File, u".", EFI_FILE_MODE_READ, 0);
  return Running->Root->Open(Running->Root, File, Path.c_str(), Mode, 0);
}

EFI_STATUS EFIAPI CreateFile(const CHAR16* Name, UINT64 Attributes, SHELL_FILE_HANDLE* File) {
  const std::u16string Path = OnVolume(Name);
  if (Path.empty()) return EFI_ACCESS_DENIED;
  return Running->Root->Open(Running->Root, File, Path.c_str(),
                             EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, Attributes);
}

EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE File) { return File->Close(File); }
EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE File) { return File->Delete(File); }

EFI_STATUS EFIAPI DeleteFileByName(const CHAR16* Name) {
  SHELL_FILE_HANDLE File;
  if (EFI_ERROR(OpenFileByName(Name, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) return EFI_SUCCESS;
  return File->Delete(File);
}

EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer) { return File->Read(File, Size, Buffer); }
EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer) {
  return File->Write(File, Size, Buffer);
}
EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE File, UINT64* Position) {
  return File->GetPosition(File, Position);
}
EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE File, UINT64 Position) { return File->SetPosition(File, Position); }
EFI_STATUS EFIAPI FlushFile(SHELL_FILE_HANDLE File) { return File->Flush(File); }
EFI_FILE_INFO* EFIAPI GetFileInfo(SHELL_FILE_HANDLE File) { return FileHandleQueryInfo(File); }
EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE File, const EFI_FILE_INFO* Info) {
  return FileHandleApplyInfo(File, Info);
}
EFI_STATUS EFIAPI GetFileSize(SHELL_FILE_HANDLE File, UINT64* Size) {
  PoolPtr<EFI_FILE_INFO> Info(FileHandleQueryInfo(File));
  if (!Info) return EFI_UNSUPPORTED;
  *Size = Info->FileSize;
  return EFI_SUCCESS;
}

const CHAR16* EFIAPI GetCurDir(const CHAR16*) { return u"FS0:\\"; }

bool MatchesPrefix(const CHAR16* Name, const std::u16string& Prefix) {
  for (size_t Index = 0; Index < Prefix.size(); ++Index) {
    if (!Name[Index] || StrCharUpcase(Name[Index]) != StrCharUpcase(Prefix[Index])) return false;
  }
  return true;
}

// Patterns of the form "FS0:\dir\prefix*": the directory's entries that begin with the prefix.
EFI_STATUS EFIAPI FindFiles(const CHAR16* Pattern, EFI_SHELL_FILE_INFO** List) {
  std::u16string Path = OnVolume(Pattern);
  if (Path.empty() || Path.back() != u'*') return EFI_NOT_FOUND;
  Path.pop_back();
  const size_t Slash = Path.rfind(u'\\');
  const std::u16string Directory = Slash == std::u16string::npos ? u"." : Path.substr(0, Slash);
  const std::u16string Prefix = Slash == std::u16string::npos ? Path : Path.substr(Slash + 1);
  EFI_FILE_PROTOCOL* Dir;
  TRY(Running->Root->Open(Running->Root, &Dir, Directory.c_str(), EFI_FILE_MODE_READ, 0));
  auto* Head = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  ListInit(reinterpret_cast<LIST_LINK*>(&Head->Link));
  EFI_FILE_INFO* Info;
  BOOLEAN NoFile = FALSE;
  for (EFI_STATUS Status = FileHandleDirFirst(Dir, &Info); !EFI_ERROR(Status) && !NoFile;
       Status = FileHandleDirNext(Dir, Info, &NoFile)) {
    if (!MatchesPrefix(Info->FileName, Prefix)) continue;
    auto* Entry = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
    const std::u16string Full =
        u"FS0:\\" + (Slash == std::u16string::npos ? u"" : Directory + u"\\") + std::u16string(Info->FileName);
    Entry->FullName = static_cast<CHAR16*>(PoolAllocCopy((Full.size() + 1) * 2, Full.c_str()));
    Entry->FileName = static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Info->FileName), Info->FileName));
    Entry->Info = static_cast<EFI_FILE_INFO*>(PoolAllocCopy(UINTN(Info->Size), Info));
    ListInsertTail(reinterpret_cast<LIST_LINK*>(&Head->Link), reinterpret_cast<LIST_LINK*>(&Entry->Link));
  }
  if (!NoFile) PoolFree(Info);
  Dir->Close(Dir);
  *List = Head;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO** List) {
  if (!List || !*List) return EFI_INVALID_PARAMETER;
  auto* Head = reinterpret_cast<LIST_LINK*>(&(*List)->Link);
  while (!ListIsEmpty(Head)) {
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(ListFirst(Head));
    ListRemove(ListFirst(Head));
    if (Entry->Handle) Entry->Handle->Close(Entry->Handle);
    PoolFree(const_cast<CHAR16*>(Entry->FullName));
    PoolFree(const_cast<CHAR16*>(Entry->FileName));
    PoolFree(Entry->Info);
    PoolFree(Entry);
  }
  PoolFree(*List);
  *List = nullptr;
  return EFI_SUCCESS;
}

void FreeHistory() {
  LIST_LINK* Head = &ShellCore.History.Link;
  while (Head->Next && !ListIsEmpty(Head)) {
    auto* Node = reinterpret_cast<POOL_BUFFER_NODE*>(ListFirst(Head));
    ListRemove(&Node->Link);
    PoolFree(Node->Buffer);
    PoolFree(Node);
  }
}
}  // namespace

ShellFilesTest* CurrentFilesTest() { return Running; }

void ShellFilesTest::SetUp() {
  ImagePath = ScratchPath("shell-volume.img");
  std::remove(ImagePath.c_str());
  ASSERT_EQ(RunTool("mkfs.fat -C -n SHELLDISK " + ImagePath + " 2048 >/dev/null"), 0) << "mkfs.fat is needed";
  std::string Commands = Fill();
  for (size_t At; (At = Commands.find("IMAGE")) != std::string::npos;) Commands.replace(At, 5, ImagePath);
  if (!Commands.empty()) ASSERT_EQ(RunTool("export MTOOLS_SKIP_CHECK=1; " + Commands), 0) << Commands;

  CoreTest::SetUp();
  if (HasFatalFailure()) return;
  Running = this;
  Shell.OpenFileByName = OpenFileByName;
  Shell.CreateFile = CreateFile;
  Shell.CloseFile = CloseFile;
  Shell.DeleteFile = DeleteFile;
  Shell.DeleteFileByName = DeleteFileByName;
  Shell.ReadFile = ReadFile;
  Shell.WriteFile = WriteFile;
  Shell.GetFilePosition = GetFilePosition;
  Shell.SetFilePosition = SetFilePosition;
  Shell.FlushFile = FlushFile;
  Shell.GetFileInfo = GetFileInfo;
  Shell.SetFileInfo = SetFileInfo;
  Shell.GetFileSize = GetFileSize;
  Shell.GetCurDir = GetCurDir;
  Shell.FindFiles = FindFiles;
  Shell.FreeFileList = FreeFileList;
  ASSERT_EQ(Bs()->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Shell.ExecutionBreak), EFI_SUCCESS);
  Parameters.StdIn = &ShellConsoleStdIn;
  Parameters.StdOut = &ShellConsoleStdOut;
  Parameters.StdErr = &ShellConsoleStdErr;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Image, &EFI_SHELL_PROTOCOL_GUID, &Shell,
                                                    &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Parameters, nullptr),
            EFI_SUCCESS);
  BootServicesTableInit(Image, St());
  RuntimeServicesTableInit(Image, St());
  HiiProtocolsInit(Image, St());
  ShellLibConstruct(Image, St());
  ASSERT_EQ(ShellLibInit(), EFI_SUCCESS);

  ShellCore = {};
  ShellCore.InsertMode = TRUE;
  ListInit(&ShellCore.History.Link);
  ListInit(&ShellCore.SplitStack.Link);
  ListInit(&ShellCore.FreeOnNextPrompt.Link);
  ShellCore.OwnShell = &Shell;
  ShellCore.OwnParameters = &Parameters;
  Strings_ = HiiPackageListAdd(&CORE_STRINGS_LIST, Image, ShellStrings, nullptr);
  ASSERT_NE(Strings_, nullptr);
  ShellCore.HiiHandle = Strings_;
  Mount();
}

void ShellFilesTest::TearDown() {
  if (Running == this) {
    Unmount();
    EXPECT_TRUE(FsckClean()) << Mtools("fsck.fat -n IMAGE");
    FreeHistory();
    HiiPackageListRemove(Strings_);
    ShellLibDestruct(Image, St());
    EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Image, &EFI_SHELL_PROTOCOL_GUID, &Shell,
                                                        &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Parameters, nullptr),
              EFI_SUCCESS);
    Bs()->CloseEvent(Shell.ExecutionBreak);
    LibHiiDatabase = nullptr;
    LibHiiString = nullptr;
    ShellCore = {};
    Running = nullptr;
  }
  CoreTest::TearDown();
  ScratchRemoveAll();
}

void ShellFilesTest::Mount() {
  Disk_ = std::make_unique<MemoryDisk>(ReadFileBytes(ImagePath));
  DiskIoInstanceInit(&DiskIo_, Disk_->BlockIo());
  Fat_ = {};
  ASSERT_EQ(FatInstanceInit(&Fat_, Disk_->BlockIo(), &DiskIo_.DiskIo), EFI_SUCCESS);
  ASSERT_EQ(Fat_.FileSystem.OpenVolume(&Fat_.FileSystem, &Root), EFI_SUCCESS);
}

void ShellFilesTest::Unmount() {
  if (!Root) return;
  Root->Close(Root);
  Root = nullptr;
  EXPECT_EQ(FatInstanceRelease(&Fat_), EFI_SUCCESS);
  WriteFileBytes(ImagePath, Disk_->Bytes());
  Disk_.reset();
}

std::string ShellFilesTest::Mtools(const std::string& Command) {
  std::string Line = Command;
  for (size_t At; (At = Line.find("IMAGE")) != std::string::npos;) Line.replace(At, 5, ImagePath);
  const bool Mounted = Root != nullptr;
  if (Mounted) Unmount();
  const std::string Out = ToolOutput("MTOOLS_SKIP_CHECK=1 " + Line + " 2>&1");
  if (Mounted) Mount();
  return Out;
}

std::vector<UINT8> ShellFilesTest::VolumeFile(const std::string& Name) {
  const std::string Out = Mtools("mcopy -n -i IMAGE ::" + Name + " -");
  return {Out.begin(), Out.end()};
}

bool ShellFilesTest::FsckClean() { return RunTool("fsck.fat -n " + ImagePath + " >/dev/null") == 0; }

void ShellFilesTest::PutFile(const std::u16string& Name, const std::vector<UINT8>& Bytes) {
  EFI_FILE_PROTOCOL* File;
  ASSERT_EQ(Root->Open(Root, &File, Name.c_str(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
            EFI_SUCCESS);
  UINTN Size = Bytes.size();
  EXPECT_EQ(File->Write(File, &Size, Bytes.data()), EFI_SUCCESS);
  File->Close(File);
}

std::vector<UINT8> ShellFilesTest::Variable(const std::u16string& Name, EFI_STATUS* Status) {
  UINTN Size = 0;
  EFI_STATUS Result = LibRuntimeServices->GetVariable(Name.c_str(), &SHELL_ENV_VARIABLE_GUID, nullptr, &Size, nullptr);
  std::vector<UINT8> Value(Size);
  if (Result == EFI_BUFFER_TOO_SMALL) {
    Result = LibRuntimeServices->GetVariable(Name.c_str(), &SHELL_ENV_VARIABLE_GUID, nullptr, &Size, Value.data());
  }
  if (Status) *Status = Result;
  return EFI_ERROR(Result) ? std::vector<UINT8>() : Value;
}

void ShellFilesTest::SetVariableText(const std::u16string& Name, const std::u16string& Text, UINT32 Attributes) {
  ASSERT_EQ(LibRuntimeServices->SetVariable(Name.c_str(), &SHELL_ENV_VARIABLE_GUID, Attributes, (Text.size() + 1) * 2,
                                            Text.c_str()),
            EFI_SUCCESS);
}

bool ShellFilesTest::TableCrcHolds() {
  const UINT32 Stored = St()->Hdr.CRC32;
  St()->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  Bs()->CalculateCrc32(St(), St()->Hdr.HeaderSize, &Crc);
  St()->Hdr.CRC32 = Stored;
  return Crc == Stored;
}

std::vector<std::u16string> ShellFilesTest::ScreenRows() {
  UINTN Columns = 80, Rows = 25;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = St()->ConOut;
  Out->QueryMode(Out, UINTN(Out->Mode->Mode), &Columns, &Rows);
  VTerm* Terminal = vterm_new(int(Rows), int(Columns));
  vterm_set_utf8(Terminal, 1);
  VTermScreen* Screen = vterm_obtain_screen(Terminal);
  vterm_screen_reset(Screen, 1);
  const std::string Output = ConsoleOutput();
  vterm_input_write(Terminal, Output.data(), Output.size());
  std::vector<std::u16string> Lines;
  for (int Row = 0; Row < int(Rows); ++Row) {
    std::u16string Line;
    for (int Column = 0; Column < int(Columns); ++Column) {
      VTermScreenCell Cell;
      vterm_screen_get_cell(Screen, {Row, Column}, &Cell);
      Line += Cell.chars[0] ? CHAR16(Cell.chars[0]) : u' ';
    }
    while (!Line.empty() && Line.back() == u' ') Line.pop_back();
    Lines.push_back(Line);
  }
  vterm_free(Terminal);
  return Lines;
}

std::vector<UINT8> Ucs2Bytes(const std::u16string& Text) {
  std::vector<UINT8> Out;
  for (CHAR16 Char : Text) {
    Out.push_back(UINT8(Char));
    Out.push_back(UINT8(Char >> 8));
  }
  return Out;
}

std::u16string Ucs2Text(const std::vector<UINT8>& Bytes) {
  std::u16string Out;
  for (size_t At = 0; At + 1 < Bytes.size(); At += 2) Out += CHAR16(Bytes[At] | Bytes[At + 1] << 8);
  return Out;
}

std::vector<UINT8> Bytes(const std::string& Text) { return {Text.begin(), Text.end()}; }
