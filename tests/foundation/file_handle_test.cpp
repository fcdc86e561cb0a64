#include "foundation/services/file_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/memory/pool.h"
#include "foundation/status.h"
#include "support/fake_boot_services.h"

namespace {
// A volume in memory: directories hold entries, files hold bytes. Handles count so that a test sees every close.
struct NODE {
  std::u16string Name;
  bool Directory = false;
  std::vector<UINT8> Data;
  NODE* Parent = nullptr;
  std::vector<std::unique_ptr<NODE>> Children;

  NODE* Add(std::u16string ChildName, bool IsDirectory, std::vector<UINT8> Bytes = {}) {
    Children.push_back(std::make_unique<NODE>());
    NODE* Child = Children.back().get();
    Child->Name = std::move(ChildName);
    Child->Directory = IsDirectory;
    Child->Data = std::move(Bytes);
    Child->Parent = this;
    return Child;
  }
};

struct HANDLE {
  EFI_FILE_PROTOCOL Protocol;
  NODE* Node;
  UINT64 Position;
};

int OpenHandles = 0;
bool InfoFails = false;
EFI_STATUS DotAnswer = EFI_SUCCESS;

HANDLE* Of(EFI_FILE_PROTOCOL* File) { return reinterpret_cast<HANDLE*>(File); }
EFI_FILE_PROTOCOL* NewHandle(NODE* Node);

EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** New, const CHAR16* Name, UINT64, UINT64) {
  NODE* Node = Of(This)->Node;
  const std::u16string Wanted = Name;
  NODE* Target = nullptr;
  if (Wanted == u".") {
    if (DotAnswer != EFI_SUCCESS) return DotAnswer;
    Target = Node;
  } else if (Wanted == u"..") {
    Target = Node->Parent;
  } else {
    for (auto& Child : Node->Children) {
      if (Child->Name == Wanted) Target = Child.get();
    }
  }
  if (!Target) return EFI_NOT_FOUND;
  *New = NewHandle(Target);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL* This) {
  --OpenHandles;
  delete Of(This);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL* This) {
  NODE* Node = Of(This)->Node;
  Close(This);
  auto& Siblings = Node->Parent->Children;
  for (auto Child = Siblings.begin(); Child != Siblings.end(); ++Child) {
    if (Child->get() == Node) {
      Siblings.erase(Child);
      break;
    }
  }
  return EFI_SUCCESS;
}

std::vector<UINT8> InfoOf(const NODE& Node) {
  const std::u16string Name = Node.Parent ? Node.Name : u"";
  std::vector<UINT8> Bytes(SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * 2);
  auto* Info = reinterpret_cast<EFI_FILE_INFO*>(Bytes.data());
  Info->Size = Bytes.size();
  Info->FileSize = Node.Data.size();
  Info->Attribute = Node.Directory ? EFI_FILE_DIRECTORY : 0;
  std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * 2);
  return Bytes;
}

EFI_STATUS Deliver(const std::vector<UINT8>& Bytes, UINTN* Size, void* Buffer) {
  if (*Size < Bytes.size()) {
    *Size = Bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Bytes.size();
  std::memcpy(Buffer, Bytes.data(), Bytes.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL* This, UINTN* Size, void* Buffer) {
  HANDLE& File = *Of(This);
  if (File.Node->Directory) {
    if (File.Position >= File.Node->Children.size()) {
      *Size = 0;
      return EFI_SUCCESS;
    }
    TRY(Deliver(InfoOf(*File.Node->Children[File.Position]), Size, Buffer));
    ++File.Position;
    return EFI_SUCCESS;
  }
  const UINTN Left = File.Node->Data.size() - File.Position;
  if (*Size > Left) *Size = Left;
  std::memcpy(Buffer, File.Node->Data.data() + File.Position, *Size);
  File.Position += *Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL* This, UINTN* Size, const void* Buffer) {
  HANDLE& File = *Of(This);
  if (File.Node->Data.size() < File.Position + *Size) File.Node->Data.resize(File.Position + *Size);
  std::memcpy(File.Node->Data.data() + File.Position, Buffer, *Size);
  File.Position += *Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
  *Position = Of(This)->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
  Of(This)->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* Size, void* Buffer) {
  if (InfoFails || !(*Type == EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
  return Deliver(InfoOf(*Of(This)->Node), Size, Buffer);
}

EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID*, UINTN Size, const void* Buffer) {
  const auto* Info = static_cast<const EFI_FILE_INFO*>(Buffer);
  if (Size != Info->Size) return EFI_BAD_BUFFER_SIZE;
  Of(This)->Node->Data.resize(Info->FileSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL*) { return EFI_WRITE_PROTECTED; }

EFI_FILE_PROTOCOL* NewHandle(NODE* Node) {
  auto* Handle = new HANDLE{};
  Handle->Protocol = {.Revision = EFI_FILE_PROTOCOL_REVISION,
                      .Open = Open,
                      .Close = Close,
                      .Delete = Delete,
                      .Read = Read,
                      .Write = Write,
                      .GetPosition = GetPosition,
                      .SetPosition = SetPosition,
                      .GetInfo = GetInfo,
                      .SetInfo = SetInfo,
                      .Flush = Flush};
  Handle->Node = Node;
  ++OpenHandles;
  return &Handle->Protocol;
}

struct FileHandles : testing::Test {
  FakeBootServices Fake;
  NODE Root{.Directory = true};
  NODE* Efi = nullptr;
  NODE* Boot = nullptr;
  NODE* Empty = nullptr;

  void SetUp() override {
    OpenHandles = 0;
    InfoFails = false;
    DotAnswer = EFI_SUCCESS;
    Efi = Root.Add(u"efi", true);
    Boot = Efi->Add(u"boot.nsi", false, {'e', 'c', 'h', 'o'});
    Efi->Add(u"second", false, {'2'});
    Empty = Root.Add(u"empty", true);
  }
  void TearDown() override {
    EXPECT_EQ(OpenHandles, 0) << "every handle opened is closed";
    EXPECT_EQ(Fake.LiveBlocks(), 0);
  }

  std::u16string FullPath(NODE* Node) {
    EFI_FILE_PROTOCOL* File = NewHandle(Node);
    CHAR16* Name = nullptr;
    const EFI_STATUS Status = FileHandleFullPath(File, &Name);
    File->Close(File);
    if (EFI_ERROR(Status)) return u"(failed)";
    std::u16string Copy = Name;
    PoolFree(Name);
    return Copy;
  }
};
}  // namespace

TEST_F(FileHandles, NameAHandleFromItsVolumesRoot) {
  EXPECT_EQ(FullPath(&Root), uR"(\)");
  EXPECT_EQ(FullPath(Efi), uR"(\efi\)");
  EXPECT_EQ(FullPath(Boot), uR"(\efi\boot.nsi)");
  DotAnswer = EFI_NOT_FOUND;
  EXPECT_EQ(FullPath(Boot), uR"(\)") << "a handle that cannot open '.' is taken for the root";
  DotAnswer = EFI_ACCESS_DENIED;
  EXPECT_EQ(FullPath(Boot), u"(failed)");
  DotAnswer = EFI_SUCCESS;
  InfoFails = true;
  EXPECT_EQ(FullPath(Boot), u"(failed)");
  CHAR16* Name = reinterpret_cast<CHAR16*>(1);
  EXPECT_EQ(FileHandleFullPath(nullptr, &Name), EFI_INVALID_PARAMETER);
}

TEST_F(FileHandles, WalkADirectoryAndFreeTheEntryAtItsEnd) {
  EFI_FILE_PROTOCOL* Dir = NewHandle(Efi);
  EFI_FILE_INFO* Entry = nullptr;
  ASSERT_EQ(FileHandleDirFirst(Dir, &Entry), EFI_SUCCESS);
  std::vector<std::u16string> Names;
  for (BOOLEAN NoFile = FALSE; !NoFile;) {
    Names.emplace_back(Entry->FileName);
    ASSERT_EQ(FileHandleDirNext(Dir, Entry, &NoFile), EFI_SUCCESS);
  }
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"boot.nsi", u"second"}));
  Dir->Close(Dir);

  EFI_FILE_PROTOCOL* Nothing = NewHandle(Empty);
  Entry = reinterpret_cast<EFI_FILE_INFO*>(1);
  EXPECT_EQ(FileHandleDirFirst(Nothing, &Entry), EFI_NOT_FOUND);
  EXPECT_EQ(Entry, nullptr);
  Nothing->Close(Nothing);

  EFI_FILE_PROTOCOL* Plain = NewHandle(Boot);
  EXPECT_EQ(FileHandleDirFirst(Plain, &Entry), EFI_NOT_FOUND);
  EXPECT_EQ(Fake.LiveBlocks(), 0) << "a plain file allocates nothing";
  Plain->Close(Plain);
}

TEST_F(FileHandles, ReportSizesAndDirectoriesThroughTheFileInformation) {
  EFI_FILE_PROTOCOL* File = NewHandle(Boot);
  UINT64 Size = 0;
  EXPECT_EQ(FileHandleQuerySize(File, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(FileHandleIsDir(File), EFI_NOT_FOUND);
  EXPECT_EQ(FileHandleApplySize(File, 0), EFI_SUCCESS);
  EXPECT_TRUE(Boot->Data.empty()) << "truncated through SetInfo";
  InfoFails = true;
  EXPECT_EQ(FileHandleQuerySize(File, &Size), EFI_DEVICE_ERROR);
  EXPECT_EQ(FileHandleApplySize(File, 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(FileHandleIsDir(File), EFI_INVALID_PARAMETER) << "not EFI_NOT_FOUND";
  EXPECT_EQ(FileHandleQueryInfo(File), nullptr);
  File->Close(File);
  EFI_FILE_PROTOCOL* Dir = NewHandle(Efi);
  InfoFails = false;
  EXPECT_EQ(FileHandleIsDir(Dir), EFI_SUCCESS);
  Dir->Close(Dir);
}

TEST_F(FileHandles, PassDataAndPositionsThroughAndRefuseNullHandles) {
  EFI_FILE_PROTOCOL* File = NewHandle(Boot);
  UINT8 Bytes[8] = {};
  UINTN Size = sizeof(Bytes);
  EXPECT_EQ(FileHandleReadData(File, &Size, Bytes), EFI_SUCCESS);
  EXPECT_EQ(Size, 4u);
  UINT64 Position = 0;
  EXPECT_EQ(FileHandleTell(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 4u);
  EXPECT_EQ(FileHandleSeek(File, 1), EFI_SUCCESS);
  Size = 2;
  EXPECT_EQ(FileHandleWriteData(File, &Size, "XY"), EFI_SUCCESS);
  EXPECT_EQ(std::string(Boot->Data.begin(), Boot->Data.end()), "eXYo");
  EXPECT_EQ(FileHandleFlushChecked(File), EFI_WRITE_PROTECTED) << "the firmware's status passes through";
  EXPECT_EQ(FileHandleDeleteChecked(File), EFI_SUCCESS);
  EXPECT_EQ(Efi->Children.size(), 1u);

  const struct {
    const char* Routine;
    EFI_STATUS Status;
  } Nulls[] = {
      {"ApplyInfo", FileHandleApplyInfo(nullptr, nullptr)},
      {"ReadData", FileHandleReadData(nullptr, &Size, Bytes)},
      {"WriteData", FileHandleWriteData(nullptr, &Size, Bytes)},
      {"Close", FileHandleCloseChecked(nullptr)},
      {"Delete", FileHandleDeleteChecked(nullptr)},
      {"Seek", FileHandleSeek(nullptr, 0)},
      {"Tell", FileHandleTell(nullptr, &Position)},
      {"Flush", FileHandleFlushChecked(nullptr)},
      {"QuerySize", FileHandleQuerySize(nullptr, &Position)},
      {"ApplySize", FileHandleApplySize(nullptr, 0)},
      {"IsDir", FileHandleIsDir(nullptr)},
      {"DirFirst", FileHandleDirFirst(nullptr, nullptr)},
      {"DirNext", FileHandleDirNext(nullptr, nullptr, nullptr)},
  };
  for (const auto& [Routine, Status] : Nulls) EXPECT_EQ(Status, EFI_INVALID_PARAMETER) << Routine;
  EXPECT_EQ(FileHandleQueryInfo(nullptr), nullptr);
}
