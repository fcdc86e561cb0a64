// The shell protocol against a real FAT volume, real variables and the core's collation: opens by name and by
// device path, mappings and path conversions, the environment and aliases, the current directory, break keys,
// nested installation, file lists with wildcards, and the execution of an image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/core/environment/environment_store.h"
#include "shell/core/files/shell_files.h"
#include "shell/core/mapping/map_names.h"
#include "tests/shell/core/protocol/protocol_fixture.h"
#include "uefi/console/simple_text.h"
#include "uefi/images/loaded_image.h"

namespace {

// The image under test records what it received as variables under this vendor GUID; the execution
// tests read SeenArgs, SeenOptions and SeenEnv back through it after a run.
constexpr EFI_GUID SEEN_GUID = {0x7d1c44a2, 0x3f0e, 0x4b6a, {0x9c, 0x51, 0x0e, 0x8d, 0x27, 0xb4, 0x6a, 0x13}};

// Takes over pool text: it copies first and then frees, so the argument is dead afterwards. Text
// that the shell keeps, such as the results of ShellProtoGetEnv or ShellProtoGetCurDir, must go
// through Or instead, or it would be freed twice. Null becomes a readable word, so a failed call
// shows up as a mismatch rather than a crash.
std::u16string Taken(CHAR16* Text) {
  if (!Text) return u"(null)";
  std::u16string Copy = Text;
  PoolFree(Text);
  return Copy;
}
// A vendor-defined hardware node that no device has.
const UINT8 NOWHERE[] = {0x01, 0x04, 20,   0,    0x3a, 0x61, 0x0c, 0x92, 0x5e, 0x7b, 0x4d, 0x11,
                         0xa4, 0x20, 0x6f, 0x93, 0x1b, 0x8e, 0x25, 0xd7, 0x7f, 0xff, 4,    0};
// The cast from a byte array is possible because a device path node consists of single bytes, its
// length included, and so has no alignment needs.
const EFI_DEVICE_PATH_PROTOCOL* Path(const UINT8* Bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Bytes);
}

// The counterpart of Taken for borrowed text: it copies and leaves the pointer to its owner.
std::u16string Or(const CHAR16* Text) { return Text ? Text : u"(null)"; }

// The shell path of a shell path after it went to a device path and back.
std::u16string RoundTrip(const CHAR16* Path) {
  // The result is "(null)" both when the name has no device path and when the device path has no
  // shell name, so an expected "(null)" does not tell which half refused. Both intermediate
  // results belong to the caller and are freed here.
  EFI_DEVICE_PATH_PROTOCOL* DevicePath = ShellProtoGetDevicePathFromFilePath(Path);
  if (!DevicePath) return u"(null)";
  std::u16string Back = Taken(ShellProtoGetFilePathFromDevicePath(DevicePath));
  PoolFree(DevicePath);
  return Back;
}

// The list is a ring whose head carries no file, so the walk starts behind the head and ends when
// it comes back to it. Casting a link to an entry works because Link is the first member. A null
// list gives no names.
std::vector<std::u16string> FullNames(EFI_SHELL_FILE_INFO* List) {
  std::vector<std::u16string> Names;
  if (!List) return Names;
  for (auto* Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink)
    Names.push_back(reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link)->FullName);
  return Names;
}

// The status is checked with EXPECT, so that the names are still collected and the list is still
// freed after a mismatch. ShellProtoFreeFileList refuses a null list, hence the check before it.
std::vector<std::u16string> Found(const CHAR16* Pattern, EFI_STATUS Expected = EFI_SUCCESS) {
  EFI_SHELL_FILE_INFO* List = nullptr;
  EXPECT_EQ(ShellProtoFindFiles(Pattern, &List), Expected)
      << std::string(Pattern, Pattern + std::u16string(Pattern).size());
  auto Names = FullNames(List);
  if (List) ShellProtoFreeFileList(&List);
  return Names;
}

// Cuts each character to one byte, so text outside ASCII is garbled. That is enough for failure
// messages and for the ASCII paths compared here.
std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

// Reads once, at most 256 bytes. Size goes in as the room in the buffer and comes back as the
// bytes read, so a longer file would give just its beginning.
EFI_STATUS ReadAll(SHELL_FILE_HANDLE File, std::string* Text) {
  char Buffer[256];
  UINTN Size = sizeof(Buffer);
  const EFI_STATUS Status = File->Read(File, &Size, Buffer);
  *Text = std::string(Buffer, Size);
  return Status;
}

// Adds nothing to the fixture. No current directory is set when a test starts, so a test that uses
// relative names must call ShellProtoSetCurDir first.
class ShellProtocol : public ShellProtocolTest {};

// The mapping comes from the fixture's set-up, not from a call here. The many tests that name fs0:
// rest on it.
TEST_F(ShellProtocol, InitialMappingsNameTheVolume) {
  EXPECT_NE(MapNames().find(u"FS0:"), std::u16string::npos) << Narrow(MapNames());
}

TEST_F(ShellProtocol, SpecialNamesOpenTheShellsOwnFilesInTheirModes) {
  ASSERT_EQ(ShellProtoSetCurDir(nullptr, u"fs0:"), EFI_SUCCESS);
  // FALSE stores the variable as non-volatile. The cases below expect its variable file to open
  // for reading and to refuse writing, while >vfresh, which has no variable yet, opens for both.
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
    // Starts as a pointer that is not null, so the null check after a refused open proves that the
    // call itself cleared it.
    SHELL_FILE_HANDLE File = reinterpret_cast<SHELL_FILE_HANDLE>(1);
    EXPECT_EQ(ShellProtoOpenFileByName(Case.Name, &File, Case.Mode), Case.Expected) << Narrow(Case.Name);
    if (EFI_ERROR(Case.Expected)) {
      EXPECT_EQ(File, nullptr);
      continue;
    }
    ASSERT_NE(File, nullptr);
    // Cases without a Handle are checked for a non-null result alone, because the shell makes
    // those files at the open and there is no known address to compare.
    if (Case.Handle) EXPECT_EQ(File, Case.Handle) << Narrow(Case.Name);
    ShellProtoCloseFile(File);  // a variable file never written has no variable to close on
  }
  // Creating the non-volatile kept is refused with the same status as the read-write open of it
  // above.
  SHELL_FILE_HANDLE File;
  EXPECT_EQ(ShellProtoCreateFile(u">vkept", 0, &File), EFI_INVALID_PARAMETER);

  // A variable file writes the shell variable of its name.
  ASSERT_EQ(ShellProtoCreateFile(u">vfresh", 0, &File), EFI_SUCCESS);
  // Sizes are in bytes: five characters of two bytes make 10, so the terminator is not written.
  // ShellProtoGetEnv still returns terminated text.
  UINTN Size = 10;
  ASSERT_EQ(ShellProtocolInstance.WriteFile(File, &Size, const_cast<CHAR16*>(u"hello")), EFI_SUCCESS);
  EXPECT_EQ(ShellProtoCloseFile(File), EFI_SUCCESS);
  EXPECT_EQ(Or(ShellProtoGetEnv(u"fresh")), u"hello");
  ShellProtoSetEnv(u"fresh", nullptr, TRUE);
  ShellProtoSetEnv(u"kept", nullptr, FALSE);
}

TEST_F(ShellProtocol, StandardInputOpenedByNameReadsThroughAndClosingLeavesItOpen) {
  SHELL_FILE_HANDLE In;
  ASSERT_EQ(ShellProtoOpenFileByName(u">i", &In, EFI_FILE_MODE_READ), EFI_SUCCESS);
  // The opener hands out a file of its own around StdIn. This is what lets a caller close the
  // result without ending the shell's input.
  EXPECT_NE(In, &StdIn);
  std::string Text;
  EXPECT_EQ(ReadAll(In, &Text), EFI_SUCCESS);
  // The count comes from StdIn itself, so one read through the outer file reached it exactly once.
  EXPECT_EQ(StandIns().StdInReads, 1u);
  EXPECT_EQ(ShellProtoCloseFile(In), EFI_SUCCESS);
  ASSERT_EQ(ShellProtoOpenFileByName(u">i", &In, EFI_FILE_MODE_READ), EFI_SUCCESS);
  // Delete on a file handle also closes it, so no close follows. The status is a warning, which
  // EFI_ERROR does not count as a failure.
  EXPECT_EQ(In->Delete(In), EFI_WARN_DELETE_FAILURE);
  // Covers both ways of letting go of the handle, the close and the delete: neither reached StdIn.
  EXPECT_EQ(StandIns().StdInCloses, 0u);
}

TEST_F(ShellProtocol, FilesAreCreatedWrittenReadAndDeletedByName) {
  SHELL_FILE_HANDLE File;
  ASSERT_EQ(ShellProtoCreateFile(u"fs0:\\DOCS\\New Notes.txt", 0, &File), EFI_SUCCESS);
  // Five bytes of 8-bit text without a terminator; the file holds exactly these, as the read below
  // and mtype confirm.
  UINTN Size = 5;
  ASSERT_EQ(ShellProtocolInstance.WriteFile(File, &Size, const_cast<char*>("saved")), EFI_SUCCESS);
  EXPECT_EQ(ShellProtoCloseFile(File), EFI_SUCCESS);

  // Creating an existing file opens it, and its contents stay.
  ASSERT_EQ(ShellProtoCreateFile(u"FS0:\\docs\\new notes.TXT", 0, &File), EFI_SUCCESS);
  std::string Text;
  EXPECT_EQ(ReadAll(File, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, "saved");
  EXPECT_EQ(ShellProtoCloseFile(File), EFI_SUCCESS);

  // A missing file and an unknown map give the same status, so a caller cannot tell the two apart
  // by it.
  EXPECT_EQ(ShellProtoOpenFileByName(u"fs0:\\nothing.txt", &File, EFI_FILE_MODE_READ), EFI_NOT_FOUND);
  EXPECT_EQ(ShellProtoOpenFileByName(u"nomap:\\A.TXT", &File, EFI_FILE_MODE_READ), EFI_NOT_FOUND);
  // A name is one file-path node: the file system does not create the folders on its way.
  EXPECT_TRUE(EFI_ERROR(ShellProtoCreateFile(u"fs0:\\NEW\\DEEPER\\F.TXT", 0, &File)));

  EXPECT_EQ(ShellProtoDeleteFileByName(u"fs0:\\B.TXT"), EFI_SUCCESS);
  // Deleting a file that does not exist counts as success, and the listing below shows that no
  // such file is left behind.
  EXPECT_EQ(ShellProtoDeleteFileByName(u"fs0:\\NEVER.TXT"), EFI_SUCCESS);

  // The files are closed before the drivers let go of the disk. From here on the tools read the
  // disk image from outside, so the result does not depend on the file system driver that wrote
  // it.
  const std::string Disk = ReleaseDisk();
  // The shell command prints the exit code of fsck.fat, and 0 means that it found no errors. With
  // -n it changes nothing, so it cannot hide damage by repairing it.
  EXPECT_EQ(Tool("fsck.fat -n " + Disk + " >/dev/null; echo $?"), "0\n");
  EXPECT_EQ(Tool("mtype -i " + Disk + " '::DOCS/New Notes.txt'"), "saved");
  // Lists the root alone, so New Notes.txt inside DOCS does not appear. A NEW found here would be
  // a folder left over from the refused create.
  const std::string Listing = Tool("mdir -b -i " + Disk + " ::");
  EXPECT_EQ(Listing.find("B.TXT"), std::string::npos) << Listing;
  EXPECT_EQ(Listing.find("NEVER"), std::string::npos) << Listing;
  EXPECT_EQ(Listing.find("NEW"), std::string::npos) << Listing;
}

// MADE, INNER and LEAF.TXT get a node each, whereas fs0:\NEW\DEEPER\F.TXT in the previous test was
// a single node and failed. Given separate nodes and create mode, the opener can make the folders
// one after the other.
TEST_F(ShellProtocol, DevicePathWithFileNodesCreatesTheFoldersOnItsWay) {
  EFI_DEVICE_PATH_PROTOCOL* Path = DevPathForFile(Volume(), u"MADE");
  for (const CHAR16* Name : {u"INNER", u"LEAF.TXT"}) {
    EFI_DEVICE_PATH_PROTOCOL* Node = DevPathForFile(nullptr, Name);
    // DevPathAppend returns a new path and leaves both inputs with the caller. They are freed
    // before Path moves on to the longer one, or each round would leak two allocations.
    EFI_DEVICE_PATH_PROTOCOL* Longer = DevPathAppend(Path, Node);
    PoolFree(Node);
    PoolFree(Path);
    Path = Longer;
  }
  SHELL_FILE_HANDLE File;
  // Without create mode the same path must fail. This also shows that the folders were not on the
  // volume before the next call made them.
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
  // Image has no file system on it, so there is no root to open, neither by its handle here nor by
  // its device path below.
  EXPECT_EQ(ShellProtoOpenRootByHandle(Image, &Root), EFI_NOT_FOUND);
  ASSERT_EQ(ShellProtoOpenRootByHandle(Volume(), &Root), EFI_SUCCESS);
  // Copied at once, because the remembered text goes away when the root is closed, as the null
  // result after the close shows.
  const std::u16string Remembered = Or(CmdRegGetFileHandlePath(Root));
  EXPECT_EQ(Remembered.substr(0, 4), u"FS0:") << Narrow(Remembered);
  EXPECT_EQ(ShellProtoCloseFile(Root), EFI_SUCCESS);
  // The closed handle serves just as a lookup key. If its entry stayed, a later file at the same
  // address would inherit the old name.
  EXPECT_EQ(CmdRegGetFileHandlePath(Root), nullptr);
  EXPECT_EQ(ShellProtoOpenRoot(DevPathOfHandle(Image), &Root), EFI_NOT_FOUND);

  // A path whose node claims no length is refused before anything walks it.
  const UINT8 Broken[] = {0x04, 0x04, 0, 0, 0x7f, 0xff, 4, 0};
  // A walk moves on by the length of the current node, so a length of zero would keep it on the
  // same node for ever. The three calls below must therefore check the path first. The cast drops
  // const because they take plain pointers.
  auto* Path = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Broken));
  EXPECT_EQ(ShellFileOpenByDevPath(Path, &Root, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellProtoGetFilePathFromDevicePath(Path), nullptr);
  EXPECT_EQ(ShellProtoGetMapFromDevicePath(&Path), nullptr);
}

TEST_F(ShellProtocol, ShellPathsBecomeDevicePathsAndBack) {
  // Without a current directory a relative name resolves to nothing.
  EXPECT_EQ(ShellProtoGetDevicePathFromFilePath(u"A.TXT"), nullptr);
  // Two levels deep, so that a relative name and a rooted one give different results: a\b becomes
  // FS0:\EFI\BOOT\a\b, while \a starts at the root of the current map and becomes FS0:\a.
  ASSERT_EQ(ShellProtoSetCurDir(nullptr, u"fs0:\\EFI\\BOOT"), EFI_SUCCESS);
  const struct {
    const CHAR16* Given;
    const CHAR16* Expected;
  } Cases[] = {
      {u"fs0:", u"FS0:\\"},
      {u"FS0:\\", u"FS0:\\"},
      {u"fs0:x", u"FS0:\\x"},  // the root's x, not the map's current directory
      {u"fs0:\\EFI\\X.EFI", u"FS0:\\EFI\\X.EFI"},
      {u"a\\b", u"FS0:\\EFI\\BOOT\\a\\b"},
      {u"\\a", u"FS0:\\a"},
      {u"nomap:\\a", u"(null)"},
  };
  for (const auto& [Given, Expected] : Cases) EXPECT_EQ(RoundTrip(Given), Expected) << Narrow(Given);

  // A volume's own path names its first mapping.
  EXPECT_EQ(Taken(ShellProtoGetFilePathFromDevicePath(DevPathOfHandle(Volume()))), u"FS0:");
  // No map leads to Image's path, so there is no shell name for it, and the result is null rather
  // than the path as text.
  EXPECT_EQ(ShellProtoGetFilePathFromDevicePath(DevPathOfHandle(Image)), nullptr);
}

TEST_F(ShellProtocol, MapNamesResolveWithOrWithoutColonAndInAnyCase) {
  // The pointer is the map's own: the second lookup returns the same address, and the test frees
  // neither result.
  const EFI_DEVICE_PATH_PROTOCOL* Path = ShellProtoGetDevicePathFromMap(u"fs0");
  ASSERT_NE(Path, nullptr);
  EXPECT_EQ(ShellProtoGetDevicePathFromMap(u"FS0:"), Path);
  EXPECT_EQ(ShellProtoGetDevicePathFromMap(u"nomap"), nullptr);
  EXPECT_EQ(ShellProtoGetDevicePathFromMap(u""), nullptr);

  // Every name of the device, in list order; the caller's pointer ends on the end node.
  ASSERT_EQ(ShellProtoSetMap(DevPathOfHandle(Volume()), u"data:"), EFI_SUCCESS);
  // The call below moves the pointer it is given, so the start of the copy is kept separately for
  // PoolFree.
  EFI_DEVICE_PATH_PROTOCOL* Copy = DevPathDuplicate(DevPathOfHandle(Volume()));
  EFI_DEVICE_PATH_PROTOCOL* Walker = Copy;
  // The names come joined by semicolons, with none at the end.
  const std::u16string Names = Or(ShellProtoGetMapFromDevicePath(&Walker));
  EXPECT_EQ(Names.substr(0, 4), u"FS0:") << Narrow(Names);
  // The text ";data:" has six characters, so this compares the end of the list: a map that is
  // added later comes after the initial ones.
  EXPECT_EQ(Names.substr(Names.size() - 6), u";data:") << Narrow(Names);
  EXPECT_TRUE(DevPathIsEnd(Walker));
  PoolFree(Copy);
  Walker = DevPathOfHandle(Image);
  EXPECT_EQ(ShellProtoGetMapFromDevicePath(&Walker), nullptr);
}

TEST_F(ShellProtocol, SetMapRefusesBadNamesAndPathsAndReplacesOrDeletes) {
  // A map name needs its colon and must not be empty. The name is checked for deletes too: a null
  // path with an empty name is INVALID_PARAMETER, while a null path with a well-formed but unknown
  // name is NOT_FOUND.
  EXPECT_EQ(ShellProtoSetMap(DevPathOfHandle(Volume()), u"data"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellProtoSetMap(DevPathOfHandle(Volume()), u""), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellProtoSetMap(nullptr, u""), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellProtoSetMap(nullptr, u"nomap:"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellProtoSetMap(Path(NOWHERE), u"data:"), EFI_INVALID_PARAMETER);

  // The current map replaced by its own path stays current, with its directory.
  ASSERT_EQ(ShellProtoSetCurDir(nullptr, u"fs0:\\DOCS"), EFI_SUCCESS);
  // The path passed in is the one held by the entry being replaced, so it has to be copied before
  // the old entry lets it go.
  ASSERT_EQ(ShellProtoSetMap(ShellProtoGetDevicePathFromMap(u"fs0:"), u"fs0:"), EFI_SUCCESS);
  EXPECT_EQ(Or(ShellProtoGetCurDir(nullptr)), u"FS0:\\DOCS");
  // The two answers differ in case. Asked for the map, the answer starts with the name as just
  // set, fs0:; without a map it still starts with FS0:, as when the directory was set.
  EXPECT_EQ(Or(ShellProtoGetCurDir(u"FS0:")), u"fs0:\\DOCS");
  // The path goes back through the first map of the volume, which is now another one.
  EXPECT_EQ(Narrow(RoundTrip(u"README.TXT")).find(":\\DOCS\\README.TXT"), 2u);

  // Deleting the current map takes the current directory with it.
  ASSERT_EQ(ShellProtoSetMap(nullptr, u"FS0:"), EFI_SUCCESS);
  // This is a pointer to a map entry. It has to be cleared together with the entry, or the lookups
  // below would follow freed memory.
  EXPECT_EQ(CmdRegCurrentMap, nullptr);
  EXPECT_EQ(ShellProtoGetCurDir(nullptr), nullptr);
  EXPECT_EQ(ShellProtoGetDevicePathFromMap(u"fs0:"), nullptr);
  EXPECT_EQ(RoundTrip(u"README.TXT"), u"(null)");
}

TEST_F(ShellProtocol, DeviceNamesComeFromTheManagingDriversOrTheDevicePath) {
  CHAR16* Name = nullptr;
  // With no flag set there is no source to take a name from, and that is an error even for a valid
  // handle.
  EXPECT_EQ(ShellProtoGetDeviceName(Volume(), 0, nullptr, &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellProtoGetDeviceName(nullptr, EFI_DEVICE_NAME_USE_DEVICE_PATH, nullptr, &Name), EFI_INVALID_PARAMETER);
  ASSERT_EQ(ShellProtoGetDeviceName(Volume(), EFI_DEVICE_NAME_USE_DEVICE_PATH, nullptr, &Name), EFI_SUCCESS);
  EXPECT_EQ(Taken(Name), Taken(DevPathToText(DevPathOfHandle(Volume()), TRUE, TRUE)));
  EXPECT_EQ(ShellProtoGetDeviceName(Image, EFI_DEVICE_NAME_USE_COMPONENT_NAME, nullptr, &Name), EFI_NOT_FOUND);
  // Name still held the address that Taken freed above, so null shows that a failing call clears
  // the result and leaves the caller no stale pointer.
  EXPECT_EQ(Name, nullptr);

  // The storage drivers that manage the disk name it.
  CHAR8 English[] = "en";
  ASSERT_EQ(ShellProtoGetDeviceName(Volume(), EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH,
                                    English, &Name),
            EFI_SUCCESS);
  const std::u16string Named = Taken(Name);
  // With both flags set, the name from a driver wins over the text of the device path.
  EXPECT_EQ(Named, u"Disk I/O");
}

// Reserved names are matched in any letter case: CWD is refused here although the shell's own
// variable is called cwd. They are refused to callers of this function, while ShellProtoSetCurDir
// does write cwd.
TEST_F(ShellProtocol, SetEnvRefusesReservedNamesAndDeletesWithAnEmptyValue) {
  for (const CHAR16* Name :
       {u"CWD", u"lasterror", u"Profiles", u"UEFISHELLSUPPORT", u"uefishellversion", u"UefiVersion", u""}) {
    EXPECT_EQ(ShellProtoSetEnv(Name, u"x", TRUE), EFI_INVALID_PARAMETER) << Narrow(Name);
  }
  EXPECT_EQ(ShellProtoSetEnv(nullptr, u"x", TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellProtoSetEnv(u"path", u"fs0:\\efi", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Or(ShellProtoGetEnv(u"path")), u"fs0:\\efi");
  // An empty value deletes, just as a null one does. Unlike with files, deleting a variable that
  // does not exist is an error, as the last check shows.
  EXPECT_EQ(ShellProtoSetEnv(u"path", u"", TRUE), EFI_SUCCESS);
  EXPECT_EQ(ShellProtoGetEnv(u"path"), nullptr);
  EXPECT_EQ(ShellProtoSetEnv(u"never", nullptr, TRUE), EFI_NOT_FOUND);
}

TEST_F(ShellProtocol, VolatilityChangesLeaveOneVariableAndAFailedWriteKeepsTheOldValue) {
  ASSERT_EQ(ShellProtoSetEnv(u"mode", u"kept", FALSE), EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_EQ(Or(ShellProtoGetEnvEx(u"mode", &Attributes)), u"kept");
  EXPECT_EQ(Attributes, SHELL_ENV_NON_VOLATILE);
  // SetVariable does not change the attributes of an existing variable, so going from non-volatile
  // to volatile means removing the old variable and writing a new one. Two variables of one name
  // must not result.
  ASSERT_EQ(ShellProtoSetEnv(u"mode", u"fleeting", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Or(ShellProtoGetEnvEx(u"mode", &Attributes)), u"fleeting");
  EXPECT_EQ(Attributes, SHELL_ENV_VOLATILE);

  // A value larger than any variable may be fails, and the old value and volatility stay.
  std::u16string Huge(200000, u'x');
  ASSERT_EQ(ShellProtoSetEnv(u"mode", u"stays", FALSE), EFI_SUCCESS);
  // The value is 400000 bytes. This write would also change the volatility, which is the harder
  // case because the old variable is in the way of the new one; the second failing write further
  // down keeps the volatility.
  EXPECT_TRUE(EFI_ERROR(ShellProtoSetEnv(u"mode", Huge.c_str(), TRUE)));
  EXPECT_EQ(Or(ShellProtoGetEnvEx(u"mode", &Attributes)), u"stays");
  EXPECT_EQ(Attributes, SHELL_ENV_NON_VOLATILE);
  EXPECT_TRUE(EFI_ERROR(ShellProtoSetEnv(u"mode", Huge.c_str(), FALSE)));
  EXPECT_EQ(Or(ShellProtoGetEnv(u"mode")), u"stays");
  ShellProtoSetEnv(u"mode", nullptr, TRUE);
}

TEST_F(ShellProtocol, StoredValuesWithoutTerminatorOrOfOddSizeReadAsTerminatedText) {
  // Six bytes without a terminator. The value is written through the runtime services, past the
  // shell, as other programs may do.
  const CHAR16 Bare[] = {u'a', u'b', u'c'};
  ASSERT_EQ(St()->RuntimeServices->SetVariable(u"bare", &SHELL_ENV_VARIABLE_GUID, SHELL_ENV_VOLATILE, sizeof(Bare),
                                               const_cast<CHAR16*>(Bare)),
            EFI_SUCCESS);
  EXPECT_EQ(Or(ShellProtoGetEnv(u"bare")), u"abc");
  // Three bytes make one whole character, z, and half of another. The lone last byte is completed
  // with a zero byte, which gives y, so the text reads "zy".
  const char Odd[] = {'z', 0, 'y'};
  ASSERT_EQ(St()->RuntimeServices->SetVariable(u"odd", &SHELL_ALIAS_GUID, SHELL_ENV_VOLATILE, sizeof(Odd),
                                               const_cast<char*>(Odd)),
            EFI_SUCCESS);
  EXPECT_EQ(Or(ShellProtoGetAlias(u"odd", nullptr)), std::u16string(u"z") + char16_t(u'y'));
  // A size of zero deletes the variable. Both go the way they came, past the shell.
  St()->RuntimeServices->SetVariable(u"bare", &SHELL_ENV_VARIABLE_GUID, 0, 0, nullptr);
  St()->RuntimeServices->SetVariable(u"odd", &SHELL_ALIAS_GUID, 0, 0, nullptr);
}

TEST_F(ShellProtocol, GetEnvExWithoutNameListsEveryShellVariable) {
  for (const CHAR16* Name : {u"one", u"two", u"three"}) ASSERT_EQ(ShellProtoSetEnv(Name, u"v", TRUE), EFI_SUCCESS);
  // The result is one block of names, each with its terminator, closed by an empty name. It is
  // borrowed text like the other results of this function.
  const CHAR16* List = ShellProtoGetEnvEx(nullptr, nullptr);
  ASSERT_NE(List, nullptr);
  std::vector<std::u16string> Names;
  // Steps over the characters of a name and its terminator: from "one" the pointer moves by 4. The
  // empty name at the end stops the loop.
  for (const CHAR16* Name = List; *Name; Name += std::u16string(Name).size() + 1) Names.push_back(Name);
  // The order of the variables in the store is not part of the contract, so the names are sorted
  // before they are compared.
  std::sort(Names.begin(), Names.end());
  // The test does not set path; it is there from the fixture's set-up.
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"one", u"path", u"three", u"two"}));
  for (const CHAR16* Name : {u"one", u"two", u"three"}) ShellProtoSetEnv(Name, nullptr, TRUE);
}

TEST_F(ShellProtocol, AliasesAreStoredLowerCaseAndDeletedByAnyCase) {
  // Registers rm and del as a built-in pair, which the refusals further down rely on.
  ASSERT_EQ(CmdRegAddAlias(u"rm", u"del"), EFI_SUCCESS);
  // The command text comes first and the alias second, followed by Replace and Volatile. LB is
  // stored as lb, which the next line checks in the variable itself.
  ASSERT_EQ(ShellProtoSetAlias(u"ls -b", u"LB", FALSE, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"lb", SHELL_ALIAS_GUID), u"ls -b");
  BOOLEAN Volatile = FALSE;
  EXPECT_EQ(Or(ShellProtoGetAlias(u"Lb", &Volatile)), u"ls -b");
  EXPECT_TRUE(Volatile);

  // Defining another alias leaves an alias named like its command text alone.
  ASSERT_EQ(ShellProtoSetAlias(u"echo lb", u"lb2", FALSE, FALSE), EFI_SUCCESS);
  ASSERT_EQ(ShellProtoSetAlias(u"lb", u"again", TRUE, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Or(ShellProtoGetAlias(u"lb", nullptr)), u"ls -b");
  EXPECT_EQ(Or(ShellProtoGetAlias(u"lb2", &Volatile)), u"echo lb");
  EXPECT_FALSE(Volatile);

  // Replace FALSE: refused only when an alias named like the command text exists.
  EXPECT_EQ(ShellProtoSetAlias(u"lb", u"other", FALSE, TRUE), EFI_ACCESS_DENIED);
  // Replace is FALSE and lb2 already exists, yet it changes from "echo lb" to "dir", because the
  // check looks for an alias named dir and there is none. In the call before, an alias named lb
  // did exist.
  EXPECT_EQ(ShellProtoSetAlias(u"dir", u"LB2", FALSE, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Or(ShellProtoGetAlias(u"lb2", nullptr)), u"dir");

  // The built-in aliases, by alias or by command text, are not the caller's to change.
  EXPECT_EQ(ShellProtoSetAlias(u"cp", u"del", TRUE, TRUE), EFI_ACCESS_DENIED);
  // With a null second argument the call is a delete, and the first argument names the alias to
  // remove.
  EXPECT_EQ(ShellProtoSetAlias(u"del", nullptr, TRUE, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ(ShellProtoSetAlias(u"rm", nullptr, TRUE, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ(ShellProtoSetAlias(u"", u"x", TRUE, TRUE), EFI_INVALID_PARAMETER);

  // Each alias in the list is followed by a semicolon. Searching for "lb;" with it keeps lb2 from
  // passing for lb.
  const std::u16string All = Or(ShellProtoGetAlias(nullptr, nullptr));
  for (const CHAR16* Name : {u"lb;", u"lb2;", u"again;"})
    EXPECT_NE(All.find(Name), std::u16string::npos) << Narrow(All);
  for (const CHAR16* Name : {u"LB", u"Lb2", u"AGAIN"})
    EXPECT_EQ(ShellProtoSetAlias(Name, nullptr, TRUE, TRUE), EFI_SUCCESS);
  EXPECT_EQ(ShellProtoGetAlias(u"lb", nullptr), nullptr);
  // The list covers stored aliases and not built-in ones: it is empty although rm is still
  // registered.
  EXPECT_EQ(Or(ShellProtoGetAlias(nullptr, nullptr)), u"");
}

TEST_F(ShellProtocol, CurrentDirectoryMovesOnlyToKnownMapsAndIsStoredWithOneLeadingBackslash) {
  EXPECT_EQ(ShellProtoSetCurDir(nullptr, u"EFI"), EFI_NOT_FOUND);  // no current map yet
  // The rows build on one another: Cwd is the state after the call, and a refused row repeats the
  // one before. Slashes become backslashes and dots are resolved, so \DOCS\.\SUB\.. ends as \DOCS.
  // The root is stored as the bare map name. When FileSystem is given, Dir must not bring a map of
  // its own.
  const struct {
    const CHAR16* FileSystem;
    const CHAR16* Dir;
    EFI_STATUS Expected;
    const CHAR16* Cwd;
  } Cases[] = {
      {nullptr, u"fs0:", EFI_SUCCESS, u"FS0:"},
      {nullptr, u"fs0:\\EFI\\", EFI_SUCCESS, u"FS0:\\EFI"},
      {nullptr, u"EFI/BOOT", EFI_SUCCESS, u"FS0:\\EFI\\BOOT"},
      {nullptr, u"\\DOCS\\.\\SUB\\..", EFI_SUCCESS, u"FS0:\\DOCS"},
      {nullptr, u"nosuch:", EFI_NOT_FOUND, u"FS0:\\DOCS"},
      {nullptr, u"nosuch:\\x", EFI_NOT_FOUND, u"FS0:\\DOCS"},
      {u"fs0:", u"\\EFI", EFI_SUCCESS, u"FS0:\\EFI"},
      {u"fs0:", u"fs0:\\EFI", EFI_INVALID_PARAMETER, u"FS0:\\EFI"},
      {u"nosuch:", u"EFI", EFI_INVALID_PARAMETER, u"FS0:\\EFI"},
      {nullptr, u"FS0:\\", EFI_SUCCESS, u"FS0:"},
      {nullptr, nullptr, EFI_INVALID_PARAMETER, u"FS0:"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(ShellProtoSetCurDir(Case.FileSystem, Case.Dir), Case.Expected) << Narrow(Case.Dir ? Case.Dir : u"-");
    EXPECT_EQ(Or(ShellProtoGetCurDir(nullptr)), Case.Cwd) << Narrow(Case.Dir ? Case.Dir : u"-");
    // The directory is also kept in the shell variable cwd, which must follow each successful move
    // and stay as it was on a refusal.
    EXPECT_EQ(Variable(u"cwd", SHELL_ENV_VARIABLE_GUID), Case.Cwd);
  }
  // A map that is not current keeps its own directory, and a bare map name goes back to it.
  ASSERT_EQ(ShellProtoSetMap(DevPathOfHandle(Volume()), u"data:"), EFI_SUCCESS);
  ASSERT_EQ(ShellProtoSetCurDir(u"data:", u"DOCS\\"), EFI_SUCCESS);
  EXPECT_EQ(Or(ShellProtoGetCurDir(nullptr)), u"FS0:");
  EXPECT_EQ(Or(ShellProtoGetCurDir(u"DATA:")), u"data:\\DOCS");
  ASSERT_EQ(ShellProtoSetCurDir(nullptr, u"DATA:"), EFI_SUCCESS);
  EXPECT_EQ(Or(ShellProtoGetCurDir(nullptr)), u"data:\\DOCS");
  EXPECT_EQ(ShellProtoGetCurDir(u"nosuch:"), nullptr);
}

TEST_F(ShellProtocol, BreakKeysSignalOnlyWithOneControlKeyAndCtrlSHaltsOutput) {
  // The valid bit goes with the key bits, because in UEFI a shift state without it says nothing
  // about the keys held.
  constexpr UINT32 LEFT = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
  constexpr UINT32 RIGHT = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;
  // The letter c needs exactly one control key: both together, or control with shift, do nothing.
  // Character 3 signals in both of its rows, with no shift state at all and even with shift held.
  const struct {
    CHAR16 Char;
    UINT32 ShiftState;
    bool Signals, Halts;
  } Cases[] = {
      {u'c', LEFT, true, false},
      {u'c', RIGHT, true, false},
      {u'c', LEFT | EFI_RIGHT_CONTROL_PRESSED, false, false},
      {u'c', LEFT | EFI_LEFT_SHIFT_PRESSED, false, false},
      {u'c', 0, false, false},
      {3, 0, true, false},
      {3, LEFT | EFI_LEFT_SHIFT_PRESSED, true, false},
      {u's', RIGHT, false, true},
      {0x13, LEFT, false, true},
      {u's', 0, false, false},
      {u'x', LEFT, false, false},
  };
  for (const auto& Case : Cases) {
    ShellCore.HaltOutput = FALSE;
    // CheckEvent clears a signalled event, so a signal from the previous case cannot count for
    // this one.
    Bs()->CheckEvent(ShellProtocolInstance.ExecutionBreak);
    EFI_KEY_DATA Key = {};
    Key.Key.UnicodeChar = Case.Char;
    Key.KeyState.KeyShiftState = Case.ShiftState;
    EXPECT_EQ(ShellBreakKeyNotify(&Key), EFI_SUCCESS);
    EXPECT_EQ(Bs()->CheckEvent(ShellProtocolInstance.ExecutionBreak) == EFI_SUCCESS, Case.Signals)
        << int(Case.Char) << " " << Case.ShiftState;
    EXPECT_EQ(ShellCore.HaltOutput == TRUE, Case.Halts) << int(Case.Char) << " " << Case.ShiftState;
  }
  // The flag is shared shell state, so it is left as the other tests expect it.
  ShellCore.HaltOutput = FALSE;
}

TEST_F(ShellProtocol, BreakKeysAreRegisteredOnTheConsoleAndGoWithTheProtocol) {
  ASSERT_EQ(ShellRegisterBreakKeys(), EFI_SUCCESS);
  for (void* Handle : ShellCore.BreakKeyHandles) EXPECT_NE(Handle, nullptr);
  // Uninstalling must also take the key notifications off the console, since they signal the event
  // that goes away here. Without that event, registering again is refused as unsupported.
  ASSERT_EQ(ShellProtoUninstall(&ShellProtocolInstance), EFI_SUCCESS);
  for (void* Handle : ShellCore.BreakKeyHandles) EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(ShellProtocolInstance.ExecutionBreak, nullptr);
  EXPECT_EQ(ShellRegisterBreakKeys(), EFI_UNSUPPORTED);
  // The protocol goes back in, with the pointer stored where the fixture keeps it, so the test
  // ends in the state it began in.
  ASSERT_EQ(ShellProtoInstall(&ShellCore.OwnShell), EFI_SUCCESS);
}

TEST_F(ShellProtocol, ASecondShellTakesOverEveryInstanceAndGivesThemBack) {
  // The fixture's instance goes; a running shell's stands on two handles of its own.
  ASSERT_EQ(ShellProtoUninstall(&ShellProtocolInstance), EFI_SUCCESS);
  // The other shell is told apart by the address of its interface. Its functions stay null, so
  // nothing may call through it.
  EFI_SHELL_PROTOCOL Running = {.MajorVersion = 2, .MinorVersion = 1};
  EFI_HANDLE Handles[2] = {};
  // A null handle makes InstallProtocolInterface create a new one, so the same interface ends up
  // on two separate handles.
  for (EFI_HANDLE& Handle : Handles)
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &EFI_SHELL_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Running),
              EFI_SUCCESS);
  EFI_SHELL_PROTOCOL* Out = nullptr;
  ASSERT_EQ(ShellProtoInstall(&Out), EFI_SUCCESS);
  EXPECT_EQ(Out, &ShellProtocolInstance);
  // Interface starts as null, so a handle without the protocol answers null.
  auto On = [&](EFI_HANDLE Handle) {
    void* Interface = nullptr;
    Bs()->HandleProtocol(Handle, &EFI_SHELL_PROTOCOL_GUID, &Interface);
    return Interface;
  };
  for (EFI_HANDLE Handle : Handles) EXPECT_EQ(On(Handle), &ShellProtocolInstance);
  // With instances to take over, the new shell replaces those and leaves its image handle alone.
  // Where there are none, as at the end of this test, it installs itself on the image handle.
  EXPECT_EQ(On(Image), nullptr);
  ASSERT_EQ(ShellProtoUninstall(&ShellProtocolInstance), EFI_SUCCESS);
  for (EFI_HANDLE Handle : Handles) {
    EXPECT_EQ(On(Handle), &Running);
    // Running lives on the stack, so its address must leave the handle database before the test
    // returns.
    Bs()->UninstallProtocolInterface(Handle, &EFI_SHELL_PROTOCOL_GUID, &Running);
  }
  ASSERT_EQ(ShellProtoInstall(&ShellCore.OwnShell), EFI_SUCCESS);
  EXPECT_EQ(On(Image), &ShellProtocolInstance);
  EXPECT_EQ(ShellProtoInstall(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocol, StateAnswersFollowTheCore) {
  ShellProtoEnablePageBreak();
  EXPECT_TRUE(ShellProtoGetPageBreak());
  ShellProtoDisablePageBreak();
  EXPECT_FALSE(ShellProtoGetPageBreak());
  EXPECT_TRUE(ShellProtoIsRootShell());
  EXPECT_FALSE(ShellProtoBatchIsActive());
  auto* Script = static_cast<SHELL_SCRIPT_RUN*>(PoolAllocZeroed(sizeof(SHELL_SCRIPT_RUN)));
  // A script that is not null is pushed and returned, and null pops the current one. A batch
  // counts as active as long as a script is on the stack.
  ASSERT_EQ(CmdRegScriptPushPop(Script), Script);
  EXPECT_TRUE(ShellProtoBatchIsActive());
  CmdRegScriptPushPop(nullptr);
  EXPECT_FALSE(ShellProtoBatchIsActive());
  EXPECT_EQ(ShellProtocolInstance.MajorVersion, 2u);
  EXPECT_EQ(ShellProtocolInstance.MinorVersion, 1u);

  constexpr EFI_GUID MINE = {0x0f6f3b1a, 0x2c4d, 0x4e5f, {0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7}};
  const CHAR16* Name = nullptr;
  EXPECT_EQ(ShellProtoGetGuidName(&MINE, &Name), EFI_NOT_FOUND);
  ASSERT_EQ(ShellProtoRegisterGuidName(&MINE, u"MyTestGuid"), EFI_SUCCESS);
  ASSERT_EQ(ShellProtoGetGuidName(&MINE, &Name), EFI_SUCCESS);
  EXPECT_EQ(Or(Name), u"MyTestGuid");
  EFI_GUID Back = {};
  // Names are found in any letter case, but the name handed out above keeps the spelling it was
  // registered with.
  EXPECT_EQ(ShellProtoGetGuidFromName(u"mytestguid", &Back), EFI_SUCCESS);
  EXPECT_EQ(Back, MINE);
  EXPECT_EQ(ShellProtoGetGuidFromName(nullptr, &Back), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellProtoGetGuidName(nullptr, &Name), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocol, FindFilesExpandsWildcardsLevelByLevel) {
  using Names = std::vector<std::u16string>;
  const struct {
    const CHAR16* Pattern;
    Names Expected;
  } Cases[] = {
      // The root remembers its map names: the volume's first one starts the names.
      {u"fs0:\\*.txt", {u"FS0:\\A.TXT", u"FS0:\\B.TXT", u"FS0:\\Long Name.txt"}},
      // A folder opened by name has none: the pattern's own map text does.
      {u"fs0:\\efi\\*.EfI", {u"fs0:\\EFI\\X.EFI", u"fs0:\\EFI\\ARGS.EFI"}},
      {u"fs0:\\efi\\", {u"FS0:\\EFI"}},
      {u"fs0:", {u"fs0:\\"}},
      {u"fs0:\\D?CS\\[QR]*", {u"fs0:\\DOCS\\README.TXT"}},
      // A plain file or an empty folder on the way has nothing to give; the search goes on.
      {u"fs0:\\*\\*.efi", {u"fs0:\\EFI\\X.EFI", u"fs0:\\EFI\\ARGS.EFI"}},
      {u"fs0:\\*\\*\\*.efi", {u"fs0:\\EFI\\BOOT\\BOOTX64.EFI", u"fs0:\\DOCS\\SUB\\DEEP.EFI"}},
      // The last level lists "." and "..".
      {u"fs0:\\EMPTY\\*", {u"fs0:\\EMPTY\\", u"fs0:\\"}},
      {u"fs0:\\*.none", {}},
  };
  // A pattern without matches, such as *.none, is a success with no names here, whereas
  // ShellProtoOpenFileList reports NOT_FOUND for one.
  for (const auto& [Pattern, Expected] : Cases) EXPECT_EQ(Found(Pattern), Expected) << Narrow(Pattern);
  // The pattern has to bring a known map of its own; without a map, or with an unknown one, it is
  // refused outright instead of finding nothing.
  Found(u"*.txt", EFI_INVALID_PARAMETER);
  Found(u"nomap:\\*", EFI_INVALID_PARAMETER);
  EFI_SHELL_FILE_INFO* List = nullptr;
  EXPECT_EQ(ShellProtoFindFiles(nullptr, &List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellProtoFindFiles(u"fs0:\\*", nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocol, FindFilesAppendsToAListAndKeepsEachFilesInformation) {
  // A null list is allowed: the first call makes one, and the second adds to its end.
  EFI_SHELL_FILE_INFO* List = nullptr;
  ASSERT_EQ(ShellProtoFindFiles(u"fs0:\\A.TXT", &List), EFI_SUCCESS);
  ASSERT_EQ(ShellProtoFindFiles(u"fs0:\\DOCS", &List), EFI_SUCCESS);
  ASSERT_EQ(FullNames(List), (std::vector<std::u16string>{u"FS0:\\A.TXT", u"FS0:\\DOCS"}));
  auto* First = reinterpret_cast<EFI_SHELL_FILE_INFO*>(List->Link.ForwardLink);
  auto* Second = reinterpret_cast<EFI_SHELL_FILE_INFO*>(First->Link.ForwardLink);
  EXPECT_EQ(std::u16string(First->FileName), u"A.TXT");
  ASSERT_NE(First->Info, nullptr);
  EXPECT_EQ(First->Info->FileSize, 5u);
  // Finding does not open anything for the caller. ShellProtoOpenFileList is the call that fills
  // in Handle.
  EXPECT_EQ(First->Handle, nullptr);
  ASSERT_NE(Second->Info, nullptr);
  EXPECT_TRUE(Second->Info->Attribute & EFI_FILE_DIRECTORY);
  EXPECT_EQ(ShellProtoFreeFileList(&List), EFI_SUCCESS);
  // The caller's pointer is cleared, so a second free is refused instead of freeing the same
  // memory twice.
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(ShellProtoFreeFileList(&List), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocol, FindFilesInDirListsOneOpenFolder) {
  SHELL_FILE_HANDLE Folder;
  ASSERT_EQ(ShellProtoOpenFileByName(u"fs0:\\DOCS", &Folder, EFI_FILE_MODE_READ), EFI_SUCCESS);
  EFI_SHELL_FILE_INFO* List = nullptr;
  ASSERT_EQ(ShellProtoFindFilesInDir(Folder, &List), EFI_SUCCESS);
  EXPECT_EQ(FullNames(List), (std::vector<std::u16string>{u"\\DOCS\\", u"\\", u"\\DOCS\\SUB", u"\\DOCS\\README.TXT"}));
  ShellProtoFreeFileList(&List);
  // The listing leaves the folder open; it still belongs to the caller.
  EXPECT_EQ(ShellProtoCloseFile(Folder), EFI_SUCCESS);
}

TEST_F(ShellProtocol, OpenFileListResolvesAgainstTheCurrentDirectoryAndOpensWhatItFinds) {
  // Unlike ShellProtoFindFiles, ShellProtoOpenFileList needs a list to add to and refuses a null
  // one. An empty list is a head linked to itself. It comes from the pool because it is released
  // by ShellProtoFreeFileList at the end.
  EFI_SHELL_FILE_INFO* Head = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  Head->Link.ForwardLink = Head->Link.BackLink = &Head->Link;
  EFI_SHELL_FILE_INFO* List = Head;
  CHAR16 Relative[] = u".\\README.TXT";
  // No current directory exists before the first drive change.
  EXPECT_EQ(ShellProtoOpenFileList(Relative, EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  EXPECT_EQ(ShellProtoOpenFileList(nullptr, EFI_FILE_MODE_READ, &List), EFI_INVALID_PARAMETER);
  EFI_SHELL_FILE_INFO* None = nullptr;
  EXPECT_EQ(ShellProtoOpenFileList(Relative, EFI_FILE_MODE_READ, &None), EFI_INVALID_PARAMETER);

  ASSERT_EQ(ShellProtoSetCurDir(nullptr, u"fs0:\\DOCS"), EFI_SUCCESS);
  ASSERT_EQ(ShellProtoOpenFileList(Relative, EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Relative), u".\\README.TXT");  // the caller's text stays as it was
  // A leading backslash means the root of the current map, not the current directory: this finds
  // A.TXT, B.TXT and Long Name.txt in the root, but not README.TXT in DOCS.
  CHAR16 Rooted[] = u"\\*.TXT";
  ASSERT_EQ(ShellProtoOpenFileList(Rooted, EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  CHAR16 Missing[] = u"nothing*";
  // A search without a match fails but leaves the entries from the earlier calls in place, as the
  // four names below show.
  EXPECT_EQ(ShellProtoOpenFileList(Missing, EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  EXPECT_EQ(FullNames(List), (std::vector<std::u16string>{u"FS0:\\DOCS\\README.TXT", u"FS0:\\A.TXT", u"FS0:\\B.TXT",
                                                          u"FS0:\\Long Name.txt"}));
  for (auto* Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
    EXPECT_EQ(Entry->Status, EFI_SUCCESS);
    ASSERT_NE(Entry->Handle, nullptr);
  }
  auto* First = reinterpret_cast<EFI_SHELL_FILE_INFO*>(List->Link.ForwardLink);
  std::string Text;
  EXPECT_EQ(ReadAll(First->Handle, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, "DOCS/README.TXT");
  EXPECT_EQ(ShellProtoFreeFileList(&List), EFI_SUCCESS);
}

TEST_F(ShellProtocol, DuplicatesGoAndTheFirstOfEachNameStays) {
  EFI_SHELL_FILE_INFO* List = nullptr;
  for (const CHAR16* Pattern : {u"FS0:\\A.TXT", u"fs0:\\*.txt", u"fs0:\\a.txt", u"fs0:\\efi\\*.efi"})
    ASSERT_EQ(ShellProtoFindFiles(Pattern, &List), EFI_SUCCESS);
  // The file system answers a lower-case name with the name it has on disk.
  ASSERT_EQ(FullNames(List).size(), 7u);
  // The four patterns gave 1 + 3 + 1 + 2 = 7 entries, with FS0:\A.TXT among them three times. Its
  // first entry stays and two go, which leaves five in their old order.
  ASSERT_EQ(ShellProtoRemoveDupInFileList(&List), EFI_SUCCESS);
  EXPECT_EQ(FullNames(List), (std::vector<std::u16string>{u"FS0:\\A.TXT", u"FS0:\\B.TXT", u"FS0:\\Long Name.txt",
                                                          u"fs0:\\EFI\\X.EFI", u"fs0:\\EFI\\ARGS.EFI"}));
  ShellProtoFreeFileList(&List);
  EFI_SHELL_FILE_INFO* None = nullptr;
  EXPECT_EQ(ShellProtoRemoveDupInFileList(&None), EFI_INVALID_PARAMETER);
}

// Starts the test image through ShellRunImage and looks at what it recorded about its arguments,
// load options and environment.
class ShellExecution : public ShellProtocolTest {
 protected:
  // Returns how the start went, while Started receives the image's own status. A value-returning
  // function cannot use ASSERT, hence EXPECT for the path. The path stays with the caller of
  // ShellRunImage and is freed after the run.
  EFI_STATUS Run(const CHAR16* Line, CHAR16** Environment, EFI_STATUS* Started) {
    EFI_DEVICE_PATH_PROTOCOL* Path = ShellProtoGetDevicePathFromFilePath(u"fs0:\\EFI\\ARGS.EFI");
    EXPECT_NE(Path, nullptr);
    const EFI_STATUS Status = ShellRunImage(&Parent, Path, Line, Environment, Started);
    PoolFree(Path);
    return Status;
  }
  std::u16string Seen(const CHAR16* Name) { return Variable(Name, SEEN_GUID); }
  void SetUp() override {
    ShellProtocolTest::SetUp();
    Parent = CoreImage();
  }
  // The shell's parent: an image that the core loaded.
  EFI_HANDLE Parent = nullptr;
};

TEST_F(ShellExecution, TheImageGetsItsLineAsLoadOptionsAndAsArguments) {
  // Begins with a failure code, so the success below shows that the run really wrote it.
  EFI_STATUS Started = EFI_NOT_STARTED;
  ASSERT_EQ(Run(u"args.efi one \"two words\" ^#three", nullptr, &Started), EFI_SUCCESS);
  EXPECT_EQ(Started, EFI_SUCCESS);
  // The first word of the line is replaced by the full shell path of the image. Quotes are removed
  // from the arguments, and ^# yields a plain # instead of starting a comment.
  EXPECT_EQ(Seen(u"SeenArgs"), u"FS0:\\EFI\\ARGS.EFI|one|two words|#three");
  // The load options are the line as typed, quotes and first word included, with just the escape
  // character taken out.
  EXPECT_EQ(Seen(u"SeenOptions"), u"args.efi one \"two words\" #three");

  // An image's failure is its own status; the start itself succeeded.
  ASSERT_EQ(Run(u"args.efi fail", nullptr, &Started), EFI_SUCCESS);
  EXPECT_EQ(Started, EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(ShellRunImage(nullptr, DevPathOfHandle(Volume()), u"x", nullptr, &Started), EFI_INVALID_PARAMETER);
  // Converting a name does not look for the file, so a missing one still gets a device path. The
  // failure comes when the image is loaded.
  EFI_DEVICE_PATH_PROTOCOL* Missing = ShellProtoGetDevicePathFromFilePath(u"fs0:\\EFI\\NONE.EFI");
  EXPECT_TRUE(EFI_ERROR(ShellRunImage(&Parent, Missing, u"none.efi", nullptr, &Started)));
  PoolFree(Missing);
}

TEST_F(ShellExecution, ADriverThatStaysLoadedKeepsNoPointerToTheFreedLine) {
  EFI_DEVICE_PATH_PROTOCOL* Path = ShellProtoGetDevicePathFromFilePath(u"fs0:\\EFI\\ARGS.DRV");
  ASSERT_NE(Path, nullptr);
  EFI_STATUS Started = EFI_NOT_STARTED;
  EXPECT_EQ(ShellRunImage(&Parent, Path, u"args.drv resident", nullptr, &Started), EFI_SUCCESS);
  PoolFree(Path);
  EXPECT_EQ(Started, EFI_SUCCESS);
  // While it ran, the driver did see its line; the pointer to it has to go when ShellRunImage
  // returns.
  EXPECT_EQ(Seen(u"SeenOptions"), u"args.drv resident");

  UINTN Count = 0;
  EFI_HANDLE* Images = nullptr;
  ASSERT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &Count, &Images),
            EFI_SUCCESS);
  EFI_HANDLE Driver = nullptr;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
    Bs()->HandleProtocol(Images[Index], &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Loaded));
    // Not every loaded image need have a file path, so null is ruled out before the text is made.
    if (Loaded->FilePath &&
        Taken(DevPathToText(Loaded->FilePath, FALSE, FALSE)).find(u"ARGS.DRV") != std::u16string::npos) {
      Driver = Images[Index];
      EXPECT_EQ(Loaded->LoadOptions, nullptr);
      EXPECT_EQ(Loaded->LoadOptionsSize, 0u);
    }
  }
  Bs()->FreePool(Images);
  // Without this check, a driver that was not found would let the two expectations in the loop
  // pass without having run.
  ASSERT_NE(Driver, nullptr);
  // The driver is still resident, so the test has to unload it itself.
  EXPECT_EQ(Bs()->UnloadImage(Driver), EFI_SUCCESS);
}

TEST_F(ShellExecution, AnImageOnAnUnmappedDeviceKeepsTheFirstWordOfItsLine) {
  // Made while fs0: still exists; once the maps are gone, the name could no longer be turned into
  // a path.
  EFI_DEVICE_PATH_PROTOCOL* Path = ShellProtoGetDevicePathFromFilePath(u"fs0:\\EFI\\ARGS.EFI");
  ASSERT_NE(Path, nullptr);
  // Removes the first entry until the list is empty. ASSERT ends the test if a delete fails, as
  // the same entry would otherwise come up for ever.
  while (!ListIsEmpty(&CmdRegMapList))
    ASSERT_EQ(ShellProtoSetMap(nullptr, reinterpret_cast<SHELL_MAP_ENTRY*>(CmdRegMapList.Next)->MapName), EFI_SUCCESS);
  EFI_STATUS Started;
  EXPECT_EQ(ShellRunImage(&Parent, Path, u"args.efi x", nullptr, &Started), EFI_SUCCESS);
  PoolFree(Path);
  // No map leads to the image, so there is no shell path to put in place of the first word, unlike
  // FS0:\EFI\ARGS.EFI in the first test.
  EXPECT_EQ(Seen(u"SeenArgs"), u"args.efi|x");
}

TEST_F(ShellExecution, AnEnvironmentReplacesTheShellVariablesForTheRunOnly) {
  // One volatile and one non-volatile variable, to show that both come back after the run and that
  // disk is still non-volatile.
  ASSERT_EQ(ShellProtoSetEnv(u"mine", u"kept", TRUE), EFI_SUCCESS);
  ASSERT_EQ(ShellProtoSetEnv(u"disk", u"kept too", FALSE), EFI_SUCCESS);
  // An environment is a null-terminated array of name=value strings.
  CHAR16 Only[] = u"only=1";
  CHAR16* One[] = {Only, nullptr};
  EFI_STATUS Started;
  ASSERT_EQ(Run(u"args.efi", One, &Started), EFI_SUCCESS);
  // The image lists each variable name followed by a bar. Neither mine, disk nor path is visible
  // to it.
  EXPECT_EQ(Seen(u"SeenEnv"), u"only|");
  EXPECT_EQ(ShellProtoGetEnv(u"only"), nullptr);
  EXPECT_EQ(Or(ShellProtoGetEnv(u"mine")), u"kept");
  UINT32 Attributes = 0;
  EXPECT_EQ(Or(ShellProtoGetEnvEx(u"disk", &Attributes)), u"kept too");
  EXPECT_EQ(Attributes, SHELL_ENV_NON_VOLATILE);

  // An array without entries is still an environment: the image then sees no shell variables, and
  // the caller's return afterwards.
  CHAR16* None[] = {nullptr};
  ASSERT_EQ(Run(u"args.efi", None, &Started), EFI_SUCCESS);
  EXPECT_EQ(Seen(u"SeenEnv"), u"");
  EXPECT_EQ(Or(ShellProtoGetEnv(u"mine")), u"kept");

  // A shell without variables gets none back: the child's go.
  for (const CHAR16* Name : {u"mine", u"disk", u"path"}) ShellEnvSetWorker(Name, nullptr, TRUE);
  // This holds for disk as well, although it was stored as non-volatile and deleted with the
  // volatile flag.
  ASSERT_EQ(Or(ShellProtoGetEnvEx(nullptr, nullptr)), u"");
  ASSERT_EQ(Run(u"args.efi", One, &Started), EFI_SUCCESS);
  EXPECT_EQ(Seen(u"SeenEnv"), u"only|");
  EXPECT_EQ(ShellProtoGetEnv(u"only"), nullptr);
}

TEST_F(ShellExecution, ExecuteRunsALineHereOrANestedShellWithAnEnvironment) {
  // The status that the running of a line reports from here on, chosen so that it differs from the
  // success of the call itself.
  StandIns().LineStatus = EFI_ABORTED;
  EFI_STATUS Code = EFI_SUCCESS;
  CHAR16 Line[] = u"echo hi";
  EXPECT_EQ(ShellProtoExecute(&Parent, Line, nullptr, &Code), EFI_SUCCESS);
  EXPECT_EQ(Code, EFI_ABORTED);
  // A missing line runs as an empty one, and the caller need not ask for the exit code.
  EXPECT_EQ(ShellProtoExecute(&Parent, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(StandIns().LinesRun, (std::vector<std::u16string>{u"echo hi", u""}));

  // The shell image stands in for itself with the test image, on the same volume.
  ShellCore.ImageDevicePath = DevPathDuplicate(DevPathOfHandle(Volume()));
  ShellCore.ImageFilePath = DevPathForFile(nullptr, u"\\EFI\\ARGS.EFI");
  CHAR16 Assignment[] = u"greeting=hello";
  CHAR16* Environment[] = {Assignment, nullptr};
  // LineStatus is still EFI_ABORTED, so the success expected below can only come from the image,
  // not from running the line here as before.
  Code = EFI_NOT_STARTED;
  EXPECT_EQ(ShellProtoExecute(&Parent, Line, Environment, &Code), EFI_SUCCESS);
  EXPECT_EQ(Code, EFI_SUCCESS);
  // The nested shell gets the caller's line behind a program name and -_exit. In the arguments,
  // the program name gives way to the path of the image that was started.
  EXPECT_EQ(Seen(u"SeenOptions"), u"Shell.efi -_exit echo hi");
  EXPECT_EQ(Seen(u"SeenArgs"), u"FS0:\\EFI\\ARGS.EFI|-_exit|echo|hi");
  EXPECT_EQ(Seen(u"SeenEnv"), u"greeting|");
  EXPECT_EQ(ShellProtoGetEnv(u"greeting"), nullptr);
  PoolFree(ShellCore.ImageDevicePath);
  PoolFree(ShellCore.ImageFilePath);
  // ShellCore is shared by the tests, so the freed paths must not stay in it.
  ShellCore.ImageDevicePath = ShellCore.ImageFilePath = nullptr;
}

}  // namespace
