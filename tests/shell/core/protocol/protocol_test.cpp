// The shell protocol against a real FAT volume, real variables and the core's collation: opens by name and by
// device path, mappings and path conversions, the environment and aliases, the current directory, break keys,
// nested installation, file lists with wildcards, and the execution of an image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "foundation/device_path.h"
#include "foundation/pool.h"
#include "foundation/services.h"
#include "shell/core/environment/environment_store.h"
#include "shell/core/files/shell_files.h"
#include "shell/core/mapping/map_names.h"
#include "tests/shell/core/protocol/protocol_fixture.h"
#include "uefi/loaded_image.h"
#include "uefi/simple_text.h"

namespace {

constexpr EFI_GUID SEEN_GUID = {0x7d1c44a2, 0x3f0e, 0x4b6a, {0x9c, 0x51, 0x0e, 0x8d, 0x27, 0xb4, 0x6a, 0x13}};

std::u16string Taken(CHAR16* Text) {
  if (!Text) return u"(null)";
  std::u16string Copy = Text;
  PoolFree(Text);
  return Copy;
}
std::u16string Or(const CHAR16* Text) { return Text ? Text : u"(null)"; }

// The shell path of a shell path after it went to a device path and back.
std::u16string RoundTrip(const CHAR16* Path) {
  EFI_DEVICE_PATH_PROTOCOL* DevicePath = ShellProtoGetDevicePathFromFilePath(Path);
  if (!DevicePath) return u"(null)";
  std::u16string Back = Taken(ShellProtoGetFilePathFromDevicePath(DevicePath));
  PoolFree(DevicePath);
  return Back;
}

std::vector<std::u16string> FullNames(EFI_SHELL_FILE_INFO* List) {
  std::vector<std::u16string> Names;
  if (!List) return Names;
  for (auto* Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink)
    Names.push_back(reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link)->FullName);
  return Names;
}

std::vector<std::u16string> Found(const CHAR16* Pattern, EFI_STATUS Expected = EFI_SUCCESS) {
  EFI_SHELL_FILE_INFO* List = nullptr;
  EXPECT_EQ(ShellProtoFindFiles(Pattern, &List), Expected)
      << std::string(Pattern, Pattern + std::u16string(Pattern).size());
  auto Names = FullNames(List);
  if (List) ShellProtoFreeFileList(&List);
  return Names;
}

std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

EFI_STATUS ReadAll(SHELL_FILE_HANDLE File, std::string* Text) {
  char Buffer[256];
  UINTN Size = sizeof(Buffer);
  const EFI_STATUS Status = File->Read(File, &Size, Buffer);
  *Text = std::string(Buffer, Size);
  return Status;
}

class ShellProtocol : public ShellProtocolTest {};

TEST_F(ShellProtocol, InitialMappingsNameTheVolume) {
  EXPECT_NE(MapNames().find(u"FS0:"), std::u16string::npos) << Narrow(MapNames());
}

TEST_F(ShellProtocol, SpecialNamesOpenTheShellsOwnFilesInTheirModes) {
  ASSERT_EQ(ShellProtoSetCurDir(nullptr, u"fs0:"), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvSetWorker(u"kept", u"on disk", FALSE), EFI_SUCCESS);
  const struct {
    const CHAR16* Name;
    UINT64 Mode;
    EFI_STATUS Expected;
    EFI_FILE_PROTOCOL* Handle;  // the shell's own file, when it is one
  } Cases[] = {
      {u">i", EFI_FILE_MODE_READ, EFI_SUCCESS, nullptr},
      {u">i", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER, nullptr},
      {u">o", EFI_FILE_MODE_WRITE, EFI_SUCCESS, &ShellConsoleStdOut},
      {u">o", EFI_FILE_MODE_READ, EFI_INVALID_PARAMETER, nullptr},
      {u">e", EFI_FILE_MODE_WRITE, EFI_SUCCESS, &ShellConsoleStdErr},
      {u">e", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER, nullptr},
      {u"NUL", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_SUCCESS, &ShellConsoleNul},
      {u">vfresh", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_SUCCESS, nullptr},
      {u">vkept", EFI_FILE_MODE_READ, EFI_SUCCESS, nullptr},
      {u">vkept", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER, nullptr},
      // In another letter case they are file names, and no such files exist.
      {u">I", EFI_FILE_MODE_READ, EFI_NOT_FOUND, nullptr},
      {u"nul", EFI_FILE_MODE_READ, EFI_NOT_FOUND, nullptr},
  };
  for (const auto& Case : Cases) {
    SHELL_FILE_HANDLE File = reinterpret_cast<SHELL_FILE_HANDLE>(1);
    EXPECT_EQ(ShellProtoOpenFileByName(Case.Name, &File, Case.Mode), Case.Expected) << Narrow(Case.Name);
    if (EFI_ERROR(Case.Expected)) {
      EXPECT_EQ(File, nullptr);
      continue;
    }
    ASSERT_NE(File, nullptr);
    if (Case.Handle) EXPECT_EQ(File, Case.Handle) << Narrow(Case.Name);
    EXPECT_EQ(ShellProtoCloseFile(File), EFI_SUCCESS);
  }
  EXPECT_EQ(StandIns().VariableFiles, (std::vector<std::u16string>{u"fresh", u"kept"}));
  SHELL_FILE_HANDLE File;
  EXPECT_EQ(ShellProtoCreateFile(u">vkept", 0, &File), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocol, StandardInputOpenedByNameReadsThroughAndClosingLeavesItOpen) {
  SHELL_FILE_HANDLE In;
  ASSERT_EQ(ShellProtoOpenFileByName(u">i", &In, EFI_FILE_MODE_READ), EFI_SUCCESS);
  EXPECT_NE(In, &StdIn);
  std::string Text;
  EXPECT_EQ(ReadAll(In, &Text), EFI_SUCCESS);
  EXPECT_EQ(StandIns().StdInReads, 1u);
  EXPECT_EQ(ShellProtoCloseFile(In), EFI_SUCCESS);
  ASSERT_EQ(ShellProtoOpenFileByName(u">i", &In, EFI_FILE_MODE_READ), EFI_SUCCESS);
  EXPECT_EQ(In->Delete(In), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(StandIns().StdInCloses, 0u);
}

TEST_F(ShellProtocol, FilesAreCreatedWrittenReadAndDeletedByName) {
  SHELL_FILE_HANDLE File;
  ASSERT_EQ(ShellProtoCreateFile(u"fs0:\\DOCS\\New Notes.txt", 0, &File), EFI_SUCCESS);
  UINTN Size = 5;
  ASSERT_EQ(ShellProtocolInstance.WriteFile(File, &Size, const_cast<char*>("saved")), EFI_SUCCESS);
  EXPECT_EQ(ShellProtoCloseFile(File), EFI_SUCCESS);

  // Creating an existing file opens it, and its contents stay.
  ASSERT_EQ(ShellProtoCreateFile(u"FS0:\\docs\\new notes.TXT", 0, &File), EFI_SUCCESS);
  std::string Text;
  EXPECT_EQ(ReadAll(File, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, "saved");
  EXPECT_EQ(ShellProtoCloseFile(File), EFI_SUCCESS);

  EXPECT_EQ(ShellProtoOpenFileByName(u"fs0:\\nothing.txt", &File, EFI_FILE_MODE_READ), EFI_NOT_FOUND);
  EXPECT_EQ(ShellProtoOpenFileByName(u"nomap:\\A.TXT", &File, EFI_FILE_MODE_READ), EFI_NOT_FOUND);
  // A name is one file-path node: the file system does not create the folders on its way.
  EXPECT_TRUE(EFI_ERROR(ShellProtoCreateFile(u"fs0:\\NEW\\DEEPER\\F.TXT", 0, &File)));

  EXPECT_EQ(ShellProtoDeleteFileByName(u"fs0:\\B.TXT"), EFI_SUCCESS);
  EXPECT_EQ(ShellProtoDeleteFileByName(u"fs0:\\NEVER.TXT"), EFI_SUCCESS);

  const std::string Disk = ReleaseDisk();
  EXPECT_EQ(Tool("fsck.fat -n " + Disk + " >/dev/null; echo $?"), "0\n");
  EXPECT_EQ(Tool("mtype -i " + Disk + " '::DOCS/New Notes.txt'"), "saved");
  const std::string Listing = Tool("mdir -b -i " + Disk + " ::");
  EXPECT_EQ(Listing.find("B.TXT"), std::string::npos) << Listing;
  EXPECT_EQ(Listing.find("NEVER"), std::string::npos) << Listing;
  EXPECT_EQ(Listing.find("NEW"), std::string::npos) << Listing;
}

TEST_F(ShellProtocol, DevicePathWithFileNodesCreatesTheFoldersOnItsWay) {
  EFI_DEVICE_PATH_PROTOCOL* Path = DevPathForFile(Volume(), u"MADE");
  for (const CHAR16* Name : {u"INNER", u"LEAF.TXT"}) {
    EFI_DEVICE_PATH_PROTOCOL* Node = DevPathForFile(nullptr, Name);
    EFI_DEVICE_PATH_PROTOCOL* Longer = DevPathAppend(Path, Node);
    PoolFree(Node);
    PoolFree(Path);
    Path = Longer;
  }
  SHELL_FILE_HANDLE File;
  EXPECT_EQ(ShellFileOpenByDevPath(Path, &File, EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  ASSERT_EQ(ShellFileOpenByDevPath(Path, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
            EFI_SUCCESS);
  EXPECT_EQ(ShellProtoCloseFile(File), EFI_SUCCESS);
  PoolFree(Path);
  const std::string Disk = ReleaseDisk();
  EXPECT_EQ(Tool("fsck.fat -n " + Disk + " >/dev/null; echo $?"), "0\n");
  EXPECT_NE(Tool("mdir -b -i " + Disk + " ::MADE/INNER").find("LEAF.TXT"), std::string::npos);
}

TEST_F(ShellProtocol, RootsAreOpenedByHandleAndRememberTheirMapNames) {
  SHELL_FILE_HANDLE Root;
  EXPECT_EQ(ShellProtoOpenRootByHandle(Image, &Root), EFI_NOT_FOUND);
  ASSERT_EQ(ShellProtoOpenRootByHandle(Volume(), &Root), EFI_SUCCESS);
  const std::u16string Remembered = Or(CmdRegGetFileHandlePath(Root));
  EXPECT_EQ(Remembered.substr(0, 4), u"FS0:") << Narrow(Remembered);
  EXPECT_EQ(ShellProtoCloseFile(Root), EFI_SUCCESS);
  EXPECT_EQ(CmdRegGetFileHandlePath(Root), nullptr);
  EXPECT_EQ(ShellProtoOpenRoot(DevPathOfHandle(Image), &Root), EFI_NOT_FOUND);
}

}  // namespace
