// The stand-in shell's file members over two FAT volumes.
#include "tests/shell/commands/standard/level2/level2_fixture.h"

#include <algorithm>

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/file_handle.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/commands/standard/level2/level2.h"
#include "shell/core/registry/command_registry.h"
#include "uefi/device-path/device_path.h"
#include "uefi/unicode_collation.h"

namespace {
// The shell's members are plain function pointers without a context argument, so they reach the
// test through this. SetUp sets it and TearDown clears it, which allows one live test at a time.
Level2Test* Running;

std::u16string Upper(std::u16string Text) {
  for (auto& Char : Text) Char = StrCharUpcase(Char);
  return Text;
}

// The copy includes the terminator and comes from the pool, because FreeEntry gives the names of
// an entry back with PoolFree.
CHAR16* PoolCopy(const std::u16string& Text) {
  return static_cast<CHAR16*>(PoolAllocCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str()));
}

// Splits "FS0:\a\b" into the volume and the path inside it ("\a\b"); relative names start at the current
// directory.
bool Locate(const CHAR16* Name, LEVEL2_VOLUME** Volume, std::u16string* Map, std::u16string* Path) {
  std::u16string Full = Name;
  // A name with a leading backslash takes only the map from Cwd: "\efi" in FS0:\d becomes
  // FS0:\efi. Any other name without a map goes below the whole of Cwd, so x.txt becomes
  // FS0:\d\x.txt.
  if (Full.find(u':') == std::u16string::npos) {
    Full = (Full.rfind(u'\\', 0) == 0) ? Running->Cwd.substr(0, Running->Cwd.find(u':') + 1) + Full
                                       : Running->Cwd + u"\\" + Full;
  }
  // With an empty Cwd there may be no colon at all. npos + 1 then wraps to 0, the map comes out
  // empty, VolumeOf finds nothing and the caller gets false.
  const size_t Colon = Full.find(u':');
  *Map = Upper(Full.substr(0, Colon + 1));
  *Path = Full.substr(Colon + 1);
  // A bare map such as "FS0:" means the root of its volume.
  if (Path->empty()) *Path = u"\\";
  *Volume = Running->VolumeOf(*Map);
  return *Volume != nullptr;
}

EFI_STATUS EFIAPI OpenFileByName(const CHAR16* Name, SHELL_FILE_HANDLE* File, UINT64 Mode) {
  LEVEL2_VOLUME* Volume;
  std::u16string Map, Path;
  if (!Locate(Name, &Volume, &Map, &Path)) return EFI_NOT_FOUND;
  // Path is absolute within the volume, so the root is the right handle to open from, whatever the
  // current directory is.
  return Volume->Root->Open(Volume->Root, File, Path.c_str(), Mode, 0);
}

EFI_STATUS EFIAPI CreateFile(const CHAR16* Name, UINT64 Attributes, SHELL_FILE_HANDLE* File) {
  LEVEL2_VOLUME* Volume;
  std::u16string Map, Path;
  if (!Locate(Name, &Volume, &Map, &Path)) return EFI_NOT_FOUND;
  // UEFI accepts the create flag only together with both read and write.
  return Volume->Root->Open(Volume->Root, File, Path.c_str(),
                            EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, Attributes);
}

EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE File) { return File->Close(File); }
// In UEFI, Delete closes the handle as well, even when it fails, so the caller must not close or
// use File afterwards.
EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE File) { return File->Delete(File); }
EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer) { return File->Read(File, Size, Buffer); }
EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer) {
  // Text for the console is collected in Shown instead of being written. Size counts bytes, two
  // for each CHAR16. Returning here also keeps output from counting towards BreakAfterWrites.
  if (File == Running->Parameters.StdOut) {
    Running->Shown.append(static_cast<const CHAR16*>(Buffer), *Size / 2);
    return EFI_SUCCESS;
  }
  // Zero means no break is planned. With 1 the signal comes on the first file write, with 2 on the
  // second; the write itself is still carried out, so the command meets the break at its next
  // check.
  if (Running->BreakAfterWrites && --Running->BreakAfterWrites == 0) {
    LibBootServices->SignalEvent(Running->Shell.ExecutionBreak);
  }
  return File->Write(File, Size, Buffer);
}
EFI_FILE_INFO* EFIAPI GetFileInfo(SHELL_FILE_HANDLE File) { return FileHandleQueryInfo(File); }
EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE File, const EFI_FILE_INFO* Info) {
  return FileHandleApplyInfo(File, Info);
}
EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE File, UINT64* Position) {
  return File->GetPosition(File, Position);
}
EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE File, UINT64 Position) { return File->SetPosition(File, Position); }
EFI_STATUS EFIAPI GetFileSize(SHELL_FILE_HANDLE File, UINT64* Size) { return FileHandleQuerySize(File, Size); }
EFI_STATUS EFIAPI FlushFile(SHELL_FILE_HANDLE File) { return File->Flush(File); }
BOOLEAN EFIAPI BatchIsActive() { return FALSE; }

// A null map asks for the current directory, and an empty Cwd then gives null. The result points
// into the test's own strings: the caller must not free it, and it lasts only until the directory
// changes.
const CHAR16* EFIAPI GetCurDir(const CHAR16* Map) {
  if (!Map) return Running->Cwd.empty() ? nullptr : Running->Cwd.c_str();
  if (Upper(Map) == u"FS1:") return Running->Fs1Cwd.c_str();
  return Upper(Map) == u"FS0:" ? Running->Cwd.c_str() : nullptr;
}

// Without a map, Directory has to carry one itself, since the text becomes Cwd as it is after
// cleaning. Whether the directory exists is not checked here; cd has to find that out before it
// calls.
EFI_STATUS EFIAPI SetCurDir(const CHAR16* Map, const CHAR16* Directory) {
  std::u16string Full = Directory;
  if (Map) {
    if (!Running->VolumeOf(Upper(Map))) return EFI_NOT_FOUND;
    Full = Upper(Map) + u"\\" + Full;
  }
  // StrPathClean works in place, so it needs a writable, terminated buffer.
  std::vector<CHAR16> Cleaned(Full.begin(), Full.end());
  Cleaned.push_back(0);
  StrPathClean(Cleaned.data());
  std::u16string Result = Cleaned.data();
  // Cleaning can leave a bare "FS0:"; the root is kept as "FS0:\", the form the tests compare
  // with.
  if (Result.back() == u':') Result += u"\\";
  if (Map && Upper(Map) == u"FS1:") {
    Running->Fs1Cwd = Result;
  } else {
    Running->Cwd = Result;
  }
  return EFI_SUCCESS;
}

// Both names of the first volume lead to the same bytes, by which a caller can tell that they are
// one volume. The pointer belongs to the test and must not be freed.
const EFI_DEVICE_PATH_PROTOCOL* EFIAPI GetDevicePathFromMap(const CHAR16* Map) {
  LEVEL2_VOLUME* Volume = Running->VolumeOf(Upper(Map));
  return Volume ? reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Volume->DevicePath.data()) : nullptr;
}

const CHAR16* EFIAPI GetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL** Path) {
  for (UINTN Index = 0; Index < 2; ++Index) {
    const auto& Bytes = Running->Volumes[Index].DevicePath;
    // The comparison covers the end node too, so only the path of the volume itself matches, not
    // that of a file on it. The answer holds all names of the volume, as in "FS0:;HD0A1:".
    if (MemCompare(*Path, Bytes.data(), Bytes.size()) == 0) return Running->Volumes[Index].Names.c_str();
  }
  return nullptr;
}

// Adds a name to the volume of the path, or removes it from every volume.
EFI_STATUS EFIAPI SetMap(const EFI_DEVICE_PATH_PROTOCOL* Path, const CHAR16* Name) {
  // Each call is logged, with true for an added name and false for a removal, whether or not a
  // volume matches below.
  Running->MapChanges.emplace_back(Name, Path != nullptr);
  for (auto& Volume : Running->Volumes) {
    if (Path && MemCompare(Path, Volume.DevicePath.data(), Volume.DevicePath.size()) == 0) {
      Volume.Names += std::u16string(u";") + Name;
    } else if (!Path) {
      const size_t At = Volume.Names.find(Name);
      // One separator goes with the name. In "FS0:;HD0A1:", removing HD0A1: starts one character
      // early and takes seven, leaving "FS0:"; removing FS0: starts at 0 and takes five, leaving
      // "HD0A1:".
      if (At != std::u16string::npos) Volume.Names.erase(At == 0 ? 0 : At - 1, StrLength(Name) + 1);
    }
  }
  return EFI_SUCCESS;
}

// A volume's device path with a file-path node for the name after its map.
EFI_DEVICE_PATH_PROTOCOL* EFIAPI GetDevicePathFromFilePath(const CHAR16* Name) {
  LEVEL2_VOLUME* Volume;
  std::u16string Map, Path;
  if (!Locate(Name, &Volume, &Map, &Path)) return nullptr;
  // Leaves out the four bytes of the end node, which has to come after the file-path node.
  std::vector<UINT8> Bytes(Volume->DevicePath.begin(), Volume->DevicePath.end() - 4);
  // Four header bytes plus the path in UTF-16 with its terminator: "\a.txt" has six characters, so
  // the node takes 4 + 7 * 2 = 18 bytes. The length is stored low byte first.
  const UINTN NodeSize = 4 + (Path.size() + 1) * 2;
  Bytes.insert(Bytes.end(), {4, 4, UINT8(NodeSize), UINT8(NodeSize >> 8)});
  for (CHAR16 Char : Path) Bytes.insert(Bytes.end(), {UINT8(Char), UINT8(Char >> 8)});
  // The first two zeros terminate the path text and are already counted in NodeSize; the last four
  // bytes are the new end node.
  Bytes.insert(Bytes.end(), {0, 0, 0x7F, 0xFF, 4, 0});
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAllocCopy(Bytes.size(), Bytes.data()));
}

// A null name asks for the list of all names, each closed by a null character and the list by one
// more: A and B give "A", null, "B", null, null. The list is kept in the test so that the pointer
// outlives this call; the next such call rebuilds it.
const CHAR16* EFIAPI GetEnvOrNames(const CHAR16* Name) {
  if (Name) {
    auto Found = Running->Environment.find(Name);
    return Found == Running->Environment.end() ? nullptr : Found->second.c_str();
  }
  Running->EnvironmentNames.clear();
  for (const auto& [Key, Value] : Running->Environment) Running->EnvironmentNames += Key + u'\0';
  Running->EnvironmentNames += u'\0';
  return Running->EnvironmentNames.c_str();
}

EFI_SHELL_FILE_INFO* NewHead() {
  auto* Head = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  // An empty list is a head linked to itself. The loops over a list end when they come back to the
  // head, so null links would break them.
  Head->Link.ForwardLink = Head->Link.BackLink = &Head->Link;
  return Head;
}

// Copies both names and the info, so the caller may reuse or free Info at once. The entry goes in
// before the head, that is at the tail, which keeps directory order. Handle stays null until
// somebody opens the entry.
void Append(EFI_SHELL_FILE_INFO* Head, const std::u16string& FullName, const EFI_FILE_INFO* Info) {
  auto* Entry = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
  Entry->FullName = PoolCopy(FullName);
  Entry->FileName = PoolCopy(Info->FileName);
  Entry->Info = static_cast<EFI_FILE_INFO*>(PoolAllocCopy(Info->Size, Info));
  Entry->Link.ForwardLink = &Head->Link;
  Entry->Link.BackLink = Head->Link.BackLink;
  Head->Link.BackLink->ForwardLink = &Entry->Link;
  Head->Link.BackLink = &Entry->Link;
}

// Lists an open directory the way the shell does for a handle it has no path for: full names without the
// map, which only a caller that names children itself can use safely.
EFI_STATUS EFIAPI FindFilesInDir(SHELL_FILE_HANDLE Directory, EFI_SHELL_FILE_INFO** List) {
  *List = nullptr;
  EFI_FILE_INFO* Info;
  if (EFI_ERROR(FileHandleDirFirst(Directory, &Info))) return EFI_NOT_FOUND;
  BOOLEAN NoFile = FALSE;
  while (!NoFile) {
    if (!*List) *List = NewHead();
    // For x.txt in fs1:\d this gives "\x.txt", which Locate would look up in the root of the
    // current volume.
    Append(*List, std::u16string(u"\\") + Info->FileName, Info);
    if (EFI_ERROR(FileHandleDirNext(Directory, Info, &NoFile))) break;
  }
  // Info is freed here only when an error broke off the walk; once NoFile is set it must not be
  // freed again.
  if (!NoFile) PoolFree(Info);
  return EFI_SUCCESS;
}

void FreeEntry(EFI_SHELL_FILE_INFO* Entry) {
  // An entry owns its handle. A command that closes or deletes the file itself has to set Handle
  // to null, or it would be closed a second time here.
  if (Entry->Handle) Entry->Handle->Close(Entry->Handle);
  PoolFree(const_cast<CHAR16*>(Entry->FullName));
  PoolFree(const_cast<CHAR16*>(Entry->FileName));
  PoolFree(Entry->Info);
  PoolFree(Entry);
}

EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO** List) {
  if (!List || !*List) return EFI_INVALID_PARAMETER;
  auto* Head = *List;
  for (auto* Link = Head->Link.ForwardLink; Link != &Head->Link;) {
    // The cast holds because Link is the first member of EFI_SHELL_FILE_INFO.
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
    // Steps on before the entry, and the link inside it, is freed.
    Link = Link->ForwardLink;
    FreeEntry(Entry);
  }
  // The head has no names, info or handle, so FreeEntry is not used for it. Clearing the caller's
  // pointer afterwards makes a second call return an error instead of freeing twice.
  PoolFree(Head);
  *List = nullptr;
  return EFI_SUCCESS;
}

// Leaves the list as it is: a file matched by two patterns stays in it twice.
EFI_STATUS EFIAPI RemoveDupInFileList(EFI_SHELL_FILE_INFO** List) { return EFI_SUCCESS; }

// A pattern whose wildcards are in its last item only; the entries matched are opened with Mode.
EFI_STATUS EFIAPI OpenFileList(CHAR16* Pattern, UINT64 Mode, EFI_SHELL_FILE_INFO** List) {
  // Matches are appended to the caller's list, so *List must already point to a head, unlike in
  // FindFilesInDir, which makes its own.
  LEVEL2_VOLUME* Volume;
  std::u16string Map, Path;
  if (!Locate(Pattern, &Volume, &Map, &Path)) return EFI_NOT_FOUND;
  std::vector<CHAR16> Cleaned(Path.begin(), Path.end());
  Cleaned.push_back(0);
  StrPathClean(Cleaned.data());
  Path = Cleaned.data();
  if (Path.empty() || Path[0] != u'\\') Path = u"\\" + Path;
  const size_t Slash = Path.rfind(u'\\');
  // "\d\*.txt" splits into "\d" and "*.txt". For "\a.txt" the only backslash is the first
  // character and has to stay, as the directory is then the root. "\" alone leaves an empty item.
  const std::u16string Directory = Path.substr(0, Slash == 0 ? 1 : Slash), Item = Path.substr(Slash + 1);
  EFI_FILE_PROTOCOL* Opened;
  if (EFI_ERROR(Volume->Root->Open(Volume->Root, &Opened, Directory.c_str(), EFI_FILE_MODE_READ, 0))) {
    return EFI_NOT_FOUND;
  }
  // The number of entries from earlier patterns; it tells below which entries are new and whether
  // this pattern found any.
  const UINTN Before = [&] {
    UINTN Count = 0;
    for (auto* Link = (*List)->Link.ForwardLink; Link != &(*List)->Link; Link = Link->ForwardLink) ++Count;
    return Count;
  }();
  // No last item means that the directory itself is wanted, as for "fs0:\". It gets an empty file
  // name and a full name such as "FS0:\".
  if (Item.empty()) {
    EFI_FILE_INFO* Info = FileHandleQueryInfo(Opened);
    Info->FileName[0] = 0;
    Append(*List, Map + Directory, Info);
    PoolFree(Info);
  } else {
    EFI_FILE_INFO* Info;
    BOOLEAN NoFile = FALSE;
    if (!EFI_ERROR(FileHandleDirFirst(Opened, &Info))) {
      while (!NoFile) {
        // Plain names pass through the same match, which ignores case and knows wildcards. The
        // pattern a?1? finds a[1], while a[1] used as a pattern would match a1.
        if (CmdRegCollation->MetaiMatch(CmdRegCollation, Info->FileName, const_cast<CHAR16*>(Item.c_str()))) {
          // The root adds nothing between map and name, which avoids a doubled backslash.
          Append(*List, Map + (Directory == u"\\" ? u"" : Directory) + u"\\" + Info->FileName, Info);
        }
        if (EFI_ERROR(FileHandleDirNext(Opened, Info, &NoFile))) break;
      }
      if (!NoFile) PoolFree(Info);
    }
  }
  Opened->Close(Opened);
  UINTN Index = 0;
  for (auto* Link = (*List)->Link.ForwardLink; Link != &(*List)->Link; Link = Link->ForwardLink, ++Index) {
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
    // Entries that were there before this call keep their handle and status.
    if (Index < Before || Entry->Handle) continue;
    // A failed open does not drop the entry. It stays in the list with its status and no handle,
    // so the command can name the file it could not open.
    Entry->Status = OpenFileByName(Entry->FullName, &Entry->Handle, Mode);
    if (EFI_ERROR(Entry->Status)) Entry->Handle = nullptr;
  }
  // After the loop Index is the length of the whole list, so it exceeds Before only if something
  // was added.
  return Index > Before ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The node length of 24 is 4 header bytes, 16 for the GUID and 4 for the data; the end node makes
// it 28 in all. Tag is the one byte in which the two volumes differ.
std::vector<UINT8> VendorPath(UINT8 Tag) {
  // Hardware vendor node (type 1, subtype 4) with a GUID and four bytes, then the end node.
  std::vector<UINT8> Path = {1, 4, 24, 0};
  for (int Index = 0; Index < 16; ++Index) Path.push_back(UINT8(0x40 + Index));
  for (UINT8 Byte : {Tag, UINT8(0), UINT8(0), UINT8(0)}) Path.push_back(Byte);
  for (UINT8 Byte : {0x7F, 0xFF, 0x04, 0x00}) Path.push_back(Byte);
  return Path;
}

}  // namespace

Level2Test* CurrentLevel2Test() { return Running; }

// The first volume answers to two names, which lets tests reach one file by two paths. The colon
// is part of the name, and anything else, an empty map included, gives null.
LEVEL2_VOLUME* Level2Test::VolumeOf(const std::u16string& Map) {
  const std::u16string Name = Upper(Map);
  if (Name == u"FS0:" || Name == u"HD0A1:") return &Volumes[0];
  if (Name == u"FS1:") return &Volumes[1];
  return nullptr;
}

void Level2Test::SetUp() {
  ShellTest::SetUp();
  // A failed assertion leaves only the function it is in, so the base setup has to be asked
  // whether it got through.
  if (HasFatalFailure()) return;
  Running = this;
  const auto FillsGiven = Fills();
  for (UINTN Index = 0; Index < 2; ++Index) {
    auto& Volume = Volumes[Index];
    Volume.Image = ScratchPath("volume" + std::to_string(Index) + ".img");
    // mkfs.fat -C creates the image and refuses if the file is already there.
    std::remove(Volume.Image.c_str());
    ASSERT_EQ(RunTool("mkfs.fat -C -n VOLUME" + std::to_string(Index) + " " + Volume.Image + " " +
                      std::to_string(VolumeKiB(Index)) + " >/dev/null"),
              0)
        << "mkfs.fat is needed";
    std::string Fill = FillsGiven[Index];
    // Searches from the start each time until no IMAGE is left, so the image path itself must not
    // contain that word.
    for (size_t At; (At = Fill.find("IMAGE")) != std::string::npos;) Fill.replace(At, 5, Volume.Image);
    // The variable is exported because the fill is a chain of several mtools calls, which would
    // otherwise check the image more strictly.
    if (!Fill.empty()) ASSERT_EQ(RunTool("export MTOOLS_SKIP_CHECK=1; " + Fill), 0) << Fill;
    // From here on the driver works on a copy in memory and the image file goes stale; the mtools
    // and fsck checks write the copy back first. The layers build on each other: disk, disk I/O,
    // FAT instance, open root.
    Volume.Disk = std::make_unique<MemoryDisk>(ReadFileBytes(Volume.Image));
    DiskIoInstanceInit(&Volume.DiskIo, Volume.Disk->BlockIo());
    Volume.Fat = {};
    ASSERT_EQ(FatInstanceInit(&Volume.Fat, Volume.Disk->BlockIo(), &Volume.DiskIo.DiskIo), EFI_SUCCESS);
    ASSERT_EQ(Volume.Fat.FileSystem.OpenVolume(&Volume.Fat.FileSystem, &Volume.Root), EFI_SUCCESS);
    Volume.DevicePath = VendorPath(UINT8(Index));
    Volume.Names = Index == 0 ? u"FS0:;HD0A1:" : u"FS1:";
  }
  Shell.OpenFileByName = OpenFileByName;
  Shell.CreateFile = CreateFile;
  Shell.CloseFile = CloseFile;
  Shell.DeleteFile = DeleteFile;
  Shell.ReadFile = ReadFile;
  Shell.WriteFile = WriteFile;
  Shell.GetFileInfo = GetFileInfo;
  Shell.SetFileInfo = SetFileInfo;
  Shell.GetFilePosition = GetFilePosition;
  Shell.SetFilePosition = SetFilePosition;
  Shell.GetFileSize = GetFileSize;
  Shell.FlushFile = FlushFile;
  Shell.BatchIsActive = BatchIsActive;
  Shell.GetCurDir = GetCurDir;
  Shell.SetCurDir = SetCurDir;
  Shell.GetDevicePathFromMap = GetDevicePathFromMap;
  Shell.FindFilesInDir = FindFilesInDir;
  Shell.FreeFileList = FreeFileList;
  Shell.RemoveDupInFileList = RemoveDupInFileList;
  Shell.OpenFileList = OpenFileList;
  Shell.GetMapFromDevicePath = GetMapFromDevicePath;
  Shell.SetMap = SetMap;
  Shell.GetDevicePathFromFilePath = GetDevicePathFromFilePath;
  Shell.GetEnv = GetEnvOrNames;
  for (auto& Volume : Volumes) {
    // Puts device path and file system on one handle, so the library can get from one to the
    // other.
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Volume.Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                      Volume.DevicePath.data(), &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                      &Volume.Fat.FileSystem, nullptr),
              EFI_SUCCESS);
  }
  // The library is built anew now that the member table and the volume handles are in place, so it
  // starts with them. The registry follows, then the collation OpenFileList matches with, and last
  // the commands.
  ShellLibDestruct(Image, St());
  ShellLibConstruct(Image, St());
  ASSERT_EQ(ShellLibInit(), EFI_SUCCESS);
  ASSERT_EQ(CmdRegConstruct(Image, St()), EFI_SUCCESS);
  ASSERT_EQ(CmdRegLocateCollation(), EFI_SUCCESS);
  ASSERT_EQ(Level2ProfileRegister(Image, St()), EFI_SUCCESS);
}

void Level2Test::TearDown() {
  // Only a setup that got past the base setup has anything of this class to undo. It may still
  // have stopped halfway, hence the checks on each volume.
  if (Running == this) {
    Level2ProfileUnregister(Image, St());
    CmdRegDestruct(Image, St());
    for (auto& Volume : Volumes) {
      if (Volume.Handle) {
        EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(
                      Volume.Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Volume.DevicePath.data(),
                      &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Volume.Fat.FileSystem, nullptr),
                  EFI_SUCCESS);
      }
      Volume.Handle = nullptr;
      // The root counts as an open file, so it is closed before the release. What still keeps the
      // release from succeeding is a handle some command forgot, which turns this into a leak
      // check for each test.
      if (Volume.Root) Volume.Root->Close(Volume.Root);
      Volume.Root = nullptr;
      if (Volume.Disk) EXPECT_EQ(FatInstanceRelease(&Volume.Fat), EFI_SUCCESS) << "a file was left open";
    }
  }
  ShellTest::TearDown();
  // Cleared after the base teardown, so that shell members called during it still find their test.
  Running = nullptr;
  ScratchRemoveAll();
}

// Calls the handler directly, with the command's own name as the first word. Shown then holds the
// output of this command alone.
SHELL_STATUS Level2Test::Run(SHELL_COMMAND_HANDLER Handler, const std::vector<std::u16string>& Words) {
  Shown.clear();
  SetArguments(Words);
  return Handler(nullptr, St());
}

bool Level2Test::FsckClean(UINTN Index) {
  auto& Volume = Volumes[Index];
  // Flushing moves what the driver still holds into the memory disk, whose bytes then replace the
  // image file. Without it fsck.fat would judge an older state. With -n it only reads.
  Volume.Root->Flush(Volume.Root);
  WriteFileBytes(Volume.Image, Volume.Disk->Bytes());
  return RunTool("fsck.fat -n " + Volume.Image + " >/dev/null") == 0;
}

// A missing file gives an empty string, since the error text is discarded, and so fails a
// comparison with expected content. The quotes keep the host shell from expanding the path, but
// mtools still takes wildcards in it.
std::string Level2Test::Mtype(UINTN Index, const std::string& Path) {
  auto& Volume = Volumes[Index];
  Volume.Root->Flush(Volume.Root);
  WriteFileBytes(Volume.Image, Volume.Disk->Bytes());
  return ToolOutput("MTOOLS_SKIP_CHECK=1 mtype -i " + Volume.Image + " '::" + Path + "' 2>/dev/null");
}

// Goes by the exit status of mdir, so it answers for files and directories alike.
bool Level2Test::MtoolsSees(UINTN Index, const std::string& Path) {
  auto& Volume = Volumes[Index];
  Volume.Root->Flush(Volume.Root);
  WriteFileBytes(Volume.Image, Volume.Disk->Bytes());
  return RunTool("MTOOLS_SKIP_CHECK=1 mdir -i " + Volume.Image + " '::" + Path + "' >/dev/null 2>&1") == 0;
}
