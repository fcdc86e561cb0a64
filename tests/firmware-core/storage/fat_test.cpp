// The FAT driver through the file protocol, on volumes made by mkfs.fat and mtools; fsck.fat and mtools judge
// what it writes.
#include "firmware-core/storage/fat/fat.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "firmware-core/storage/disk-io/disk_io.h"
#include "firmware-core/storage/disk_fixture.h"
#include "foundation/services/services.h"
#include "support/fake_boot_services.h"

namespace {
struct FAT_KIND {
  const char* Name;
  const char* Format;  // mkfs.fat options
  UINTN KiB;
};
// Tests that need one kind pick it by index (0 is FAT12, 1 is FAT16, 2 is FAT32), so the order
// matters. The cluster count decides the type: 40 MiB in 512-byte clusters gives about 80000,
// above the 65525 where FAT32 begins, while 4 MiB gives about 8000, inside the FAT16 range.
constexpr FAT_KIND KINDS[] = {
    {"Fat12", "-F 12", 1440},
    {"Fat16", "-F 16 -s 1", 4 * 1024},
    {"Fat32", "-F 32 -s 1", 40 * 1024},
};

// Widens byte by byte, which is right for ASCII alone. A name with other letters has to be given
// as a u"" literal, since each of its UTF-8 bytes would become a character of its own here.
std::u16string Wide(const std::string& Text) { return {Text.begin(), Text.end()}; }

std::string Narrow(const CHAR16* Text) {
  std::string Out;
  for (; *Text; ++Text) Out += char(*Text);
  return Out;
}

// Stacks the FAT driver on Disk I/O on a memory disk loaded from the image file. The drivers
// change the copy in memory, so the tools see their work only after Unmount has written it back. A
// non-null Root means that a volume is mounted, and TearDown relies on this.
class FatVolumeTest : public ::testing::Test {
 protected:
  // Makes the image with mkfs.fat, lets Fill run mtools on it, and mounts it.
  void Make(const FAT_KIND& Kind, const std::string& Fill = "") {
    // The Fill commands are built by the caller before this line runs, so they cannot use Image.
    // They repeat the same ScratchPath name, and the two must stay equal.
    Image = ScratchPath("volume.img");
    // With -C, mkfs.fat creates the file itself and refuses one that exists.
    std::remove(Image.c_str());
    ASSERT_EQ(
        RunTool("mkfs.fat -C " + std::string(Kind.Format) + " -n TOLVDISK " + Image + " " + std::to_string(Kind.KiB)),
        0)
        << "mkfs.fat is needed";
    if (!Fill.empty()) ASSERT_EQ(RunTool(Fill), 0) << Fill;
    Mount();
  }
  // Expects that no volume is mounted, because replacing Disk destroys the one an earlier instance
  // worked on. Each layer is set up from the one below it, so the order is fixed, and Instance is
  // cleared so that a second mount starts from zeroes.
  void Mount() {
    Disk = std::make_unique<MemoryDisk>(ReadFileBytes(Image));
    DiskIoInstanceInit(&DiskIo, Disk->BlockIo());
    Instance = {};
    ASSERT_EQ(FatInstanceInit(&Instance, Disk->BlockIo(), &DiskIo.DiskIo), EFI_SUCCESS);
    ASSERT_EQ(Instance.FileSystem.OpenVolume(&Instance.FileSystem, &Root), EFI_SUCCESS);
  }
  // Closes everything and writes the image back for the tools.
  void Unmount() {
    // The root handle goes first, then the instance, and the bytes are saved last, so that
    // anything written while closing or releasing reaches the image. Clearing Root keeps TearDown
    // from unmounting a second time.
    if (Root) Root->Close(Root);
    Root = nullptr;
    EXPECT_EQ(FatInstanceRelease(&Instance), EFI_SUCCESS);
    WriteFileBytes(Image, Disk->Bytes());
  }
  // A test may leave its volume mounted, but must close the other handles it opened. The pool is
  // counted after the release, when nothing may be left, and the scratch files go last because
  // Unmount writes the image among them.
  void TearDown() override {
    if (Root) Unmount();
    EXPECT_EQ(Fake.LiveBlocks(), 0u) << "pool blocks left behind";
    ScratchRemoveAll();
  }
  // The image option is put after the command's own arguments, so Command has to be a single
  // mtools call without a pipe. Error output is merged in, so a comparison that fails shows the
  // tool's message.
  std::string Mtools(const std::string& Command) {
    return ToolOutput("MTOOLS_SKIP_CHECK=1 " + Command + " -i " + Image + " 2>&1");
  }
  // With -n, fsck.fat repairs nothing and just reports; exit status 0 means it found no errors.
  bool FsckClean() { return RunTool("fsck.fat -n " + Image) == 0; }

  // Gives null on an error, so that tests can assert on the handle; Status, when given, receives
  // the exact code. A handle that is returned belongs to the caller, who must close or delete it.
  EFI_FILE_PROTOCOL* Open(EFI_FILE_PROTOCOL* From, const std::string& Path, UINT64 Mode, UINT64 Attributes = 0,
                          EFI_STATUS* Status = nullptr) {
    EFI_FILE_PROTOCOL* File = nullptr;
    const std::u16string Name = Wide(Path);
    const EFI_STATUS Result = From->Open(From, &File, Name.c_str(), Mode, Attributes);
    if (Status) *Status = Result;
    return EFI_ERROR(Result) ? nullptr : File;
  }
  static constexpr UINT64 READ = EFI_FILE_MODE_READ;
  static constexpr UINT64 WRITE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  static constexpr UINT64 CREATE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

  void WriteText(EFI_FILE_PROTOCOL* File, const std::string& Text) {
    UINTN Size = Text.size();
    ASSERT_EQ(File->Write(File, &Size, Text.data()), EFI_SUCCESS);
    ASSERT_EQ(Size, Text.size());
  }
  // Reads on from the handle's current position to the end and leaves it there. The pieces of 1000
  // bytes do not line up with 512-byte sectors, so reads begin and end inside them. An error ends
  // the loop like the end of the file, and shows up as a text that is too short.
  std::string ReadAll(EFI_FILE_PROTOCOL* File) {
    std::string Out;
    char Buffer[1000];
    for (;;) {
      UINTN Size = sizeof(Buffer);
      if (File->Read(File, &Size, Buffer) != EFI_SUCCESS || Size == 0) return Out;
      Out.append(Buffer, Size);
    }
  }
  // Asks twice, as callers of GetInfo do: a size of 0 must be refused and replaced by the size
  // needed, and a buffer of exactly that size must then be enough.
  std::vector<UINT8> Info(EFI_FILE_PROTOCOL* File, const EFI_GUID& Type) {
    UINTN Size = 0;
    EXPECT_EQ(File->GetInfo(File, &Type, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Bytes(Size);
    EXPECT_EQ(File->GetInfo(File, &Type, &Size, Bytes.data()), EFI_SUCCESS);
    return Bytes;
  }
  std::string NameOf(EFI_FILE_PROTOCOL* File) {
    auto Bytes = Info(File, EFI_FILE_INFO_ID);
    return Narrow(reinterpret_cast<EFI_FILE_INFO*>(Bytes.data())->FileName);
  }
  std::vector<std::string> List(EFI_FILE_PROTOCOL* Directory) {
    std::vector<std::string> Names;
    // Each read of a directory yields one entry and moves on, so the position is set back first;
    // otherwise a second listing from the same handle would start where the last one stopped.
    EXPECT_EQ(Directory->SetPosition(Directory, 0), EFI_SUCCESS);
    for (;;) {
      // Room for the longest long name: 255 characters and a terminator, at two bytes each, are
      // 512 bytes. The alignment suits the 64-bit fields of the record laid over the buffer.
      alignas(8) UINT8 Buffer[SIZE_OF_EFI_FILE_INFO + 512];
      UINTN Size = sizeof(Buffer);
      EXPECT_EQ(Directory->Read(Directory, &Size, Buffer), EFI_SUCCESS);
      if (Size == 0) return Names;
      Names.push_back(Narrow(reinterpret_cast<EFI_FILE_INFO*>(Buffer)->FileName));
    }
  }
  // Starts from the file's current record so that the name is the one field to change, then fits
  // the buffer and the Size field to it: "third.TXT" takes (9 + 1) * 2 = 20 bytes after the fixed
  // part. A name with a leading backslash is a path from the root, and so moves the file.
  EFI_STATUS Rename(EFI_FILE_PROTOCOL* File, const std::string& Name) {
    auto Bytes = Info(File, EFI_FILE_INFO_ID);
    const std::u16string New = Wide(Name);
    Bytes.resize(SIZE_OF_EFI_FILE_INFO + (New.size() + 1) * 2);
    auto* Record = reinterpret_cast<EFI_FILE_INFO*>(Bytes.data());
    Record->Size = Bytes.size();
    std::memcpy(Record->FileName, New.c_str(), (New.size() + 1) * 2);
    return File->SetInfo(File, &EFI_FILE_INFO_ID, Bytes.size(), Bytes.data());
  }

  // Declared first, so it is constructed before the disk and the driver instances and destroyed
  // after them.
  FakeBootServices Fake;
  std::string Image;
  std::unique_ptr<MemoryDisk> Disk;
  DISK_IO_INSTANCE DiskIo{};
  FAT_INSTANCE Instance{};
  EFI_FILE_PROTOCOL* Root = nullptr;
};

// Tests on this fixture run once for each entry of KINDS; those on the plain FatVolumeTest choose
// a kind themselves.
class FatKindTest : public FatVolumeTest, public ::testing::WithParamInterface<FAT_KIND> {};

// The kind's name becomes the end of the test's name, which Google Test limits to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllKinds, FatKindTest, ::testing::ValuesIn(KINDS),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_P(FatKindTest, ReadsWhatMtoolsWrote) {
  const std::string Source = ScratchPath("source.txt");
  std::string Text;
  // The text comes to 28890 bytes, or 57 clusters of 512 bytes, so reading it back means following
  // a real chain. The running line numbers reveal a cluster that is skipped or out of order.
  for (int Line = 0; Line < 3000; ++Line) Text += "line " + std::to_string(Line) + "\n";
  WriteFileBytes(Source, std::vector<UINT8>(Text.begin(), Text.end()));
  Make(GetParam(), "MTOOLS_SKIP_CHECK=1 mmd -i " + ScratchPath("volume.img") + " ::EFI ::EFI/Boot && " +
                       "MTOOLS_SKIP_CHECK=1 mcopy -i " + ScratchPath("volume.img") + " " + Source +
                       " '::EFI/Boot/A Long File Name.text'");
  // The path differs in case from the names on disk at every level; the name reported further down
  // must be the stored one, not the one asked for.
  EFI_FILE_PROTOCOL* File = Open(Root, "\\efi\\BOOT\\a long file name.TEXT", READ);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(ReadAll(File), Text);
  EXPECT_EQ(NameOf(File), "A Long File Name.text");
  File->Close(File);
  EFI_FILE_PROTOCOL* Boot = Open(Root, "EFI\\Boot", READ);
  ASSERT_NE(Boot, nullptr);
  // A subdirectory lists its two dot entries as well, in the order in which they lie on disk.
  EXPECT_EQ(List(Boot), (std::vector<std::string>{".", "..", "A Long File Name.text"}));
  Boot->Close(Boot);
  auto Bytes = Info(Root, EFI_FILE_SYSTEM_INFO_ID);
  EXPECT_EQ(Narrow(reinterpret_cast<EFI_FILE_SYSTEM_INFO*>(Bytes.data())->VolumeLabel), "TOLVDISK");
}

TEST_P(FatKindTest, WritesWhatFsckAndMtoolsAccept) {
  Make(GetParam());
  EFI_FILE_PROTOCOL* Directory = Open(Root, "\\Projects", CREATE, EFI_FILE_DIRECTORY);
  ASSERT_NE(Directory, nullptr);
  EFI_FILE_PROTOCOL* Nested = Open(Directory, "Deeper Still", CREATE, EFI_FILE_DIRECTORY);
  ASSERT_NE(Nested, nullptr);
  std::string Big(70000, 'x');
  // The letters repeat after 182 bytes, the least common multiple of 7 and 26. As 512 is no
  // multiple of that, neighbouring sectors differ, and swapping them would change the text.
  for (size_t Index = 0; Index < Big.size(); Index += 7) Big[Index] = char('a' + Index % 26);
  EFI_FILE_PROTOCOL* File = Open(Nested, "notes with a long name.txt", CREATE);
  ASSERT_NE(File, nullptr);
  WriteText(File, Big);
  File->Close(File);
  EFI_FILE_PROTOCOL* Short = Open(Root, "README.TXT", CREATE);
  ASSERT_NE(Short, nullptr);
  WriteText(Short, "hello\n");
  Short->Close(Short);
  // Left empty, so a file without any data has to pass fsck too. The mdir check below also needs
  // the lower-case spelling to have been kept.
  EFI_FILE_PROTOCOL* Lower = Open(Root, "lower.txt", CREATE);
  ASSERT_NE(Lower, nullptr);
  Lower->Close(Lower);
  // Many entries, so that the directory grows past its first cluster.
  for (int Index = 0; Index < 40; ++Index) {
    // A name such as "entry number 0" has 14 characters and takes two long-name entries of up to
    // 13 characters plus the short one. Forty of them fill 120 entries, or 3840 bytes, where a
    // 512-byte cluster holds 16 entries.
    EFI_FILE_PROTOCOL* Many = Open(Directory, "entry number " + std::to_string(Index), CREATE);
    ASSERT_NE(Many, nullptr) << Index;
    WriteText(Many, std::to_string(Index));
    Many->Close(Many);
  }
  Nested->Close(Nested);
  Directory->Close(Directory);
  Unmount();

  EXPECT_TRUE(FsckClean()) << ToolOutput("fsck.fat -n " + Image);
  EXPECT_EQ(Mtools("mtype '::Projects/Deeper Still/notes with a long name.txt'"), Big);
  EXPECT_EQ(Mtools("mtype ::README.TXT"), "hello\n");
  // One of the last entries made, so mtools has to follow the directory's chain to reach it.
  EXPECT_EQ(Mtools("mtype '::Projects/entry number 39'"), "39");
  EXPECT_NE(Mtools("mdir -b ::").find("lower.txt"), std::string::npos) << Mtools("mdir -b ::");
}

TEST_P(FatKindTest, MovesRenamesAndDeletesLeaveAConsistentVolume) {
  Make(GetParam());
  EFI_FILE_PROTOCOL* A = Open(Root, "a", CREATE, EFI_FILE_DIRECTORY);
  EFI_FILE_PROTOCOL* B = Open(Root, "b", CREATE, EFI_FILE_DIRECTORY);
  ASSERT_TRUE(A && B);
  EFI_FILE_PROTOCOL* File = Open(A, "first name.txt", CREATE);
  ASSERT_NE(File, nullptr);
  WriteText(File, "moved");
  EFI_FILE_PROTOCOL* Other = Open(B, "taken.txt", CREATE);
  ASSERT_NE(Other, nullptr);
  // A rename does not replace a file that is already there.
  EXPECT_EQ(Rename(File, "\\b\\taken.txt"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Rename(File, "\\b\\Second Name.txt"), EFI_SUCCESS);
  EXPECT_EQ(NameOf(File), "Second Name.txt");
  // Without a backslash the new name stays in the file's present directory, which is b since the
  // move; mtype looks for it there at the end.
  EXPECT_EQ(Rename(File, "third.TXT"), EFI_SUCCESS);
  File->Close(File);
  // Delete also closes the handle, whatever its result, so neither Other nor B is closed
  // afterwards.
  EXPECT_EQ(Other->Delete(Other), EFI_SUCCESS);
  // A directory moves with its contents, and its ".." follows it.
  EXPECT_EQ(Rename(A, "\\b\\a moved"), EFI_SUCCESS);
  // A directory cannot move into its own subtree: b would then hang below itself and be out of
  // reach from the root.
  EXPECT_EQ(Rename(B, "\\b\\a moved\\inside"), EFI_ACCESS_DENIED);
  // b still holds the moved directory and the renamed file, so it is not deleted.
  EXPECT_EQ(B->Delete(B), EFI_WARN_DELETE_FAILURE);
  A->Close(A);
  // The path resolves if the ".." of the moved directory leads to b. Before the move it led to the
  // root, where there is no third.txt.
  EFI_FILE_PROTOCOL* Up = Open(Root, "b\\a moved\\..\\third.txt", READ);
  ASSERT_NE(Up, nullptr);
  EXPECT_EQ(ReadAll(Up), "moved");
  Up->Close(Up);
  Unmount();
  EXPECT_TRUE(FsckClean()) << ToolOutput("fsck.fat -n " + Image);
  EXPECT_EQ(Mtools("mtype ::b/third.TXT"), "moved");
  const std::string Listing = Mtools("mdir -b ::b");
  EXPECT_NE(Listing.find("a moved"), std::string::npos) << Listing;
  EXPECT_EQ(Listing.find("taken"), std::string::npos) << Listing;
}

TEST_P(FatKindTest, FindsEveryNameInAnyOrderWhileTheDirectoryChanges) {
  Make(GetParam());
  EFI_FILE_PROTOCOL* Directory = Open(Root, "many", CREATE, EFI_FILE_DIRECTORY);
  ASSERT_NE(Directory, nullptr);
  std::vector<std::string> Names;
  for (int Index = 0; Index < 40; ++Index) {
    // Every third name, such as F0 or F3, fits a short entry by itself. The others have 27 or 28
    // characters and take three long-name entries and a short one, so the directory mixes entry
    // sets of different lengths.
    Names.push_back(Index % 3 ? "file " + std::to_string(Index) + " with a long name.txt"
                              : "F" + std::to_string(Index));
    EFI_FILE_PROTOCOL* File = Open(Directory, Names.back(), CREATE);
    ASSERT_NE(File, nullptr) << Names.back();
    File->Close(File);
  }
  const auto OpensAll = [&](const std::vector<std::string>& Order) {
    for (const auto& Name : Order) {
      EFI_FILE_PROTOCOL* File = Open(Directory, Name, READ);
      EXPECT_NE(File, nullptr) << Name;
      if (File) File->Close(File);
    }
  };
  OpensAll(Names);
  // In reverse order each name lies before the one found last, so a search that merely continued
  // from there would miss it.
  OpensAll({Names.rbegin(), Names.rend()});
  // Freed slots before the last name found are taken by a new long name; both orders still find everything.
  EFI_FILE_PROTOCOL* Gone = Open(Directory, Names[1], WRITE);
  ASSERT_NE(Gone, nullptr);
  EXPECT_EQ(Gone->Delete(Gone), EFI_SUCCESS);
  // Names mirrors what the directory should hold, so it follows each deletion and creation;
  // OpensAll would otherwise ask for a file that is gone.
  Names.erase(Names.begin() + 1);
  // Looks up the last five names just before the create, so that the new name is added right after
  // searches that ended near the directory's end.
  OpensAll({Names.end() - 5, Names.end()});
  EFI_FILE_PROTOCOL* Added = Open(Directory, "a new name long enough for several entries.txt", CREATE);
  ASSERT_NE(Added, nullptr);
  Added->Close(Added);
  Names.push_back("a new name long enough for several entries.txt");
  OpensAll(Names);
  OpensAll({Names.rbegin(), Names.rend()});
  EXPECT_EQ(Open(Directory, "missing", READ), nullptr);
  Directory->Close(Directory);
  Unmount();
  EXPECT_TRUE(FsckClean());
}

// Thousands of names, made, found, renamed and deleted in mixed order, some sharing one alias basis; the
// directory is closed and opened again on the way. mtools must list exactly the names that should remain.
TEST_P(FatKindTest, KeepsAThousandsNameDirectoryTrueThroughMixedChanges) {
  Make(GetParam());
  EFI_FILE_PROTOCOL* Directory = Open(Root, "big", CREATE, EFI_FILE_DIRECTORY);
  ASSERT_NE(Directory, nullptr);
  std::set<std::string> Expected;
  const auto Create = [&](const std::string& Name) {
    EFI_FILE_PROTOCOL* File = Open(Directory, Name, CREATE);
    ASSERT_NE(File, nullptr) << Name;
    File->Close(File);
    Expected.insert(Name);
  };
  // The name depends on the index alone, so later loops can work it out again. Indexes 0, 3, 6
  // give names that fit a short entry; the other two forms are long names that begin alike, 800 of
  // each, whose short aliases must still be made unique.
  const auto NameOfIndex = [](int Index) {
    return Index % 3 == 0   ? "N" + std::to_string(Index)
           : Index % 3 == 1 ? "Shared basis " + std::to_string(Index) + ".txt"
                            : "mixed Case name " + std::to_string(Index) + ".data";
  };
  constexpr int COUNT = 2400;
  for (int Index = 0; Index < COUNT; ++Index) Create(NameOfIndex(Index));
  // Deletes from the end down, renames from the start up, and fills the freed slots with new names.
  for (int Index = COUNT - 1; Index >= 0; Index -= 4) {
    EFI_FILE_PROTOCOL* File = Open(Directory, NameOfIndex(Index), WRITE);
    ASSERT_NE(File, nullptr) << NameOfIndex(Index);
    ASSERT_EQ(File->Delete(File), EFI_SUCCESS);
    Expected.erase(NameOfIndex(Index));
  }
  for (int Index = 0; Index < COUNT; Index += 5) {
    // Some multiples of 5 were deleted above, 15 and 35 among them, and cannot be renamed. Of the
    // 480 indexes visited, 360 remain.
    if (!Expected.count(NameOfIndex(Index))) continue;
    EFI_FILE_PROTOCOL* File = Open(Directory, NameOfIndex(Index), WRITE);
    ASSERT_NE(File, nullptr) << NameOfIndex(Index);
    const std::string New = "renamed " + std::to_string(Index);
    EXPECT_EQ(Rename(File, New), EFI_SUCCESS);
    File->Close(File);
    Expected.erase(NameOfIndex(Index));
    Expected.insert(New);
  }
  for (int Index = 0; Index < 300; ++Index)
    Create(Index % 2 ? "late " + std::to_string(Index) : "L" + std::to_string(Index));
  // A name already there is refused as a new name for another file, in any case.
  EFI_FILE_PROTOCOL* Taken = Open(Directory, "L0", WRITE);
  ASSERT_NE(Taken, nullptr);
  // Index 5 was not deleted and became "renamed 5", so the upper-case spelling clashes with it.
  EXPECT_EQ(Rename(Taken, "RENAMED 5"), EFI_ACCESS_DENIED);
  Taken->Close(Taken);
  // The directory again, from a fresh handle.
  Directory->Close(Directory);
  Directory = Open(Root, "big", WRITE);
  ASSERT_NE(Directory, nullptr);
  Create("after reopening.txt");
  // Deleted and renamed names must not be found any more, and the ten indexes past COUNT were not
  // created at all.
  for (int Index = 0; Index < COUNT + 10; ++Index) {
    const bool Present = Expected.count(NameOfIndex(Index)) > 0;
    EFI_FILE_PROTOCOL* File = Open(Directory, NameOfIndex(Index), READ);
    EXPECT_EQ(File != nullptr, Present) << NameOfIndex(Index);
    if (File) File->Close(File);
  }
  // Looks up each remaining name in upper case: 1800 survivors of the first batch, some renamed,
  // 300 late ones and the one made after reopening, 2101 in all.
  for (const auto& Name : Expected) {
    std::string Upper = Name;
    for (char& Char : Upper) Char = char(std::toupper(Char));
    EFI_FILE_PROTOCOL* File = Open(Directory, Upper, READ);
    EXPECT_NE(File, nullptr) << Upper;
    if (File) File->Close(File);
  }
  Directory->Close(Directory);
  Unmount();
  EXPECT_TRUE(FsckClean()) << ToolOutput("fsck.fat -n " + Image);
  std::set<std::string> Listed;
  std::istringstream Lines(Mtools("mdir -b ::big"));
  // The bare listing gives full paths; dropping the seven characters of "::/big/" leaves the name.
  // Comparing sets finds both a name that is lost and one that came back.
  for (std::string Line; std::getline(Lines, Line);)
    if (Line.rfind("::/big/", 0) == 0) Listed.insert(Line.substr(7));
  EXPECT_EQ(Listed, Expected);
}

TEST_P(FatKindTest, KeepsTheFreeCountAndLabelTrue) {
  Make(GetParam());
  const auto FreeSpace = [&] {
    auto Bytes = Info(Root, EFI_FILE_SYSTEM_INFO_ID);
    return reinterpret_cast<EFI_FILE_SYSTEM_INFO*>(Bytes.data())->FreeSpace;
  };
  // Measured before the file exists, so the exact difference below also requires that its
  // directory entry takes no cluster.
  const UINT64 Before = FreeSpace();
  EFI_FILE_PROTOCOL* File = Open(Root, "space", CREATE);
  ASSERT_NE(File, nullptr);
  // One byte more than three clusters, so a fourth must be counted.
  WriteText(File, std::string(Instance.Volume.ClusterSize * 3 + 1, 'q'));
  EXPECT_EQ(FreeSpace(), Before - 4 * Instance.Volume.ClusterSize);
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  EXPECT_EQ(FreeSpace(), Before);

  const std::u16string Label = u"NEW LABEL";
  // The fixed part of the record stays zero apart from Size, and the label with its terminator
  // follows it: (9 + 1) * 2 = 20 bytes.
  std::vector<UINT8> Record(SIZE_OF_EFI_FILE_SYSTEM_INFO + (Label.size() + 1) * 2);
  std::memcpy(Record.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, Label.c_str(), (Label.size() + 1) * 2);
  reinterpret_cast<EFI_FILE_SYSTEM_INFO*>(Record.data())->Size = Record.size();
  EXPECT_EQ(Root->SetInfo(Root, &EFI_FILE_SYSTEM_INFO_ID, Record.size(), Record.data()), EFI_SUCCESS);
  // Reads the label back through the other information type, whose buffer is just the string
  // without a record around it.
  auto Bytes = Info(Root, EFI_FILE_SYSTEM_VOLUME_LABEL_ID);
  EXPECT_EQ(Narrow(reinterpret_cast<CHAR16*>(Bytes.data())), "NEW LABEL");
  Unmount();
  EXPECT_TRUE(FsckClean()) << ToolOutput("fsck.fat -n " + Image);
  EXPECT_NE(Mtools("mlabel -s ::").find("NEW LABEL"), std::string::npos) << Mtools("mlabel -s ::");
}

TEST_F(FatVolumeTest, OpensPathsInEveryForm) {
  Make(KINDS[1], "MTOOLS_SKIP_CHECK=1 mmd -i " + ScratchPath("volume.img") + " ::Dir ::Dir/Sub && echo hi | " +
                     "MTOOLS_SKIP_CHECK=1 mcopy -i " + ScratchPath("volume.img") + " - ::Dir/Sub/File.txt");
  // Covers dots, doubled and trailing separators, and the empty path. The root's own name is
  // empty, there is nothing above it, and a file in the middle of a path counts as not found.
  const struct {
    const char* Path;
    EFI_STATUS Expected;
    const char* Name;
  } Cases[] = {
      {"\\Dir\\Sub\\File.txt", EFI_SUCCESS, "File.txt"},
      {"dir\\SUB\\file.TXT", EFI_SUCCESS, "File.txt"},
      {"\\dir\\.\\sub\\..\\sub\\file.txt", EFI_SUCCESS, "File.txt"},
      {"Dir\\Sub\\", EFI_SUCCESS, "Sub"},
      {"\\\\Dir\\\\Sub", EFI_SUCCESS, "Sub"},
      {"", EFI_SUCCESS, ""},
      {"\\", EFI_SUCCESS, ""},
      {"Dir\\..", EFI_SUCCESS, ""},
      {"..", EFI_NOT_FOUND, nullptr},
      {"Dir\\Sub\\File.txt\\More", EFI_NOT_FOUND, nullptr},
      {"Dir\\Missing", EFI_NOT_FOUND, nullptr},
  };
  for (const auto& Case : Cases) {
    EFI_STATUS Status;
    EFI_FILE_PROTOCOL* File = Open(Root, Case.Path, READ, 0, &Status);
    EXPECT_EQ(Status, Case.Expected) << Case.Path;
    if (!File) continue;
    EXPECT_EQ(NameOf(File), Case.Name) << Case.Path;
    File->Close(File);
  }
  // Letters beyond ASCII match without case too.
  EFI_FILE_PROTOCOL* Accented;
  // Calls the protocol directly with UTF-16 literals because the fixture's Open widens single
  // bytes.
  ASSERT_EQ(Root->Open(Root, &Accented, u"Café Menu.txt", CREATE, 0), EFI_SUCCESS);
  Accented->Close(Accented);
  ASSERT_EQ(Root->Open(Root, &Accented, u"\\CAFÉ MENU.TXT", READ, 0), EFI_SUCCESS);
  Accented->Close(Accented);
  // From a file handle, "." is the file and ".." its directory.
  EFI_FILE_PROTOCOL* File = Open(Root, "Dir\\Sub\\File.txt", READ);
  ASSERT_NE(File, nullptr);
  // Both handles are opened relative to a file instead of a directory, and are used below after
  // that file's handle is closed.
  EFI_FILE_PROTOCOL* Self = Open(File, ".", READ);
  EFI_FILE_PROTOCOL* Parent = Open(File, "..", READ);
  ASSERT_TRUE(Self && Parent);
  EXPECT_EQ(NameOf(Self), "File.txt");
  EXPECT_EQ(NameOf(Parent), "Sub");
  // A child outlives its parent, and one file may be open twice.
  File->Close(File);
  EXPECT_EQ(ReadAll(Self), "hi\n");
  EFI_FILE_PROTOCOL* Again = Open(Parent, "file.txt", READ);
  ASSERT_NE(Again, nullptr);
  EXPECT_EQ(ReadAll(Again), "hi\n");
  Again->Close(Again);
  Self->Close(Self);
  Parent->Close(Parent);
}

TEST_F(FatVolumeTest, HonoursModesAttributesAndReadOnlyHandles) {
  Make(KINDS[0]);
  EFI_FILE_PROTOCOL* File = Open(Root, "guarded.txt", CREATE);
  ASSERT_NE(File, nullptr);
  WriteText(File, "data");
  File->Close(File);
  EFI_STATUS Status;
  // Write without read is no valid combination of modes. The colon in the next name is refused
  // because FAT does not allow it.
  EXPECT_EQ(Open(Root, "x", EFI_FILE_MODE_WRITE, 0, &Status), nullptr);
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Open(Root, "bad:name", CREATE, 0, &Status), nullptr);
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);

  // Only the attribute may change through a read-only handle.
  File = Open(Root, "guarded.txt", READ);
  ASSERT_NE(File, nullptr);
  UINTN Size = 1;
  EXPECT_EQ(File->Write(File, &Size, "x"), EFI_ACCESS_DENIED);
  auto Bytes = Info(File, EFI_FILE_INFO_ID);
  auto* Record = reinterpret_cast<EFI_FILE_INFO*>(Bytes.data());
  Record->Attribute = EFI_FILE_READ_ONLY;
  EXPECT_EQ(File->SetInfo(File, &EFI_FILE_INFO_ID, Bytes.size(), Bytes.data()), EFI_SUCCESS);
  // The record still matches the file except for its size, 0 instead of 4, so the refusal is due
  // to that one change.
  Record->FileSize = 0;
  EXPECT_EQ(File->SetInfo(File, &EFI_FILE_INFO_ID, Bytes.size(), Bytes.data()), EFI_ACCESS_DENIED);
  // A handle opened for reading cannot delete, yet the call closes it all the same. The file is
  // therefore opened again further down.
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
  // The handle that set the attribute is gone, so the attribute itself now keeps out writers.
  // Asking to create the existing file is no way around it, while reading is still allowed.
  EXPECT_EQ(Open(Root, "guarded.txt", WRITE, 0, &Status), nullptr);
  EXPECT_EQ(Status, EFI_ACCESS_DENIED);
  EXPECT_EQ(Open(Root, "guarded.txt", CREATE, 0, &Status), nullptr);
  EXPECT_EQ(Status, EFI_ACCESS_DENIED);
  // Created read-only, a file is still written through the handle that created it.
  EFI_FILE_PROTOCOL* Fresh = Open(Root, "fresh.txt", CREATE, EFI_FILE_READ_ONLY);
  ASSERT_NE(Fresh, nullptr);
  WriteText(Fresh, "first and last");
  Fresh->Close(Fresh);
  // A record whose name runs past its size is refused.
  File = Open(Root, "guarded.txt", READ);
  ASSERT_NE(File, nullptr);
  Bytes = Info(File, EFI_FILE_INFO_ID);
  Record = reinterpret_cast<EFI_FILE_INFO*>(Bytes.data());
  // Leaves 4 bytes for the name, one character and a terminator, while "guarded.txt" needs 24. The
  // buffer is as long as before, so the driver has to hold the name against the record's own Size.
  Record->Size = SIZE_OF_EFI_FILE_INFO + 4;
  EXPECT_EQ(File->SetInfo(File, &EFI_FILE_INFO_ID, Bytes.size(), Bytes.data()), EFI_BAD_BUFFER_SIZE);
  File->Close(File);
  Unmount();
  EXPECT_TRUE(FsckClean()) << ToolOutput("fsck.fat -n " + Image);
  EXPECT_NE(Mtools("mattrib ::guarded.txt").find('R'), std::string::npos);
}

TEST_F(FatVolumeTest, SharesOneFileBetweenItsHandlesAtCallbackLevel) {
  Make(KINDS[0]);
  // The driver may raise the task priority while it works, but must return to the level it was
  // called at; the check near the end expects TPL_CALLBACK again, not a lower level.
  const EFI_TPL Old = LibBootServices->RaiseTPL(TPL_CALLBACK);
  EFI_FILE_PROTOCOL* Writer = Open(Root, "shared.log", CREATE);
  EFI_FILE_PROTOCOL* Reader = Open(Root, "SHARED.LOG", READ);
  ASSERT_TRUE(Writer && Reader);
  WriteText(Writer, std::string(3000, 'w'));
  // The reader was opened while the file was empty. It sees the 3000 bytes because size and
  // contents belong to the file and not to the handle.
  EXPECT_EQ(ReadAll(Reader).size(), 3000u);
  auto Bytes = Info(Reader, EFI_FILE_INFO_ID);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_INFO*>(Bytes.data())->FileSize, 3000u);
  // A directory entry that does not fit is asked for again, from the same place.
  UINTN Size = 4;
  alignas(8) UINT8 Small[4];
  ASSERT_EQ(Root->SetPosition(Root, 0), EFI_SUCCESS);
  EXPECT_EQ(Root->Read(Root, &Size, Small), EFI_BUFFER_TOO_SMALL);
  // The size reported back is the one needed: the fixed part and 22 bytes for ten characters and a
  // terminator.
  EXPECT_EQ(Size, SIZE_OF_EFI_FILE_INFO + sizeof(u"shared.log"));
  EXPECT_EQ(List(Root), (std::vector<std::string>{"shared.log"}));
  // A directory can be rewound to 0 but not set to another position.
  EXPECT_EQ(Root->SetPosition(Root, 5), EFI_UNSUPPORTED);
  Writer->Close(Writer);
  Reader->Close(Reader);
  EXPECT_EQ(Fake.Tpl, TPL_CALLBACK);
  LibBootServices->RestoreTPL(Old);
}

TEST_F(FatVolumeTest, AFullVolumeRefusesMoreAndHarmsNoOtherFile) {
  Make(KINDS[0], "echo keep me | MTOOLS_SKIP_CHECK=1 mcopy -i " + ScratchPath("volume.img") + " - ::keep.txt");
  EFI_FILE_PROTOCOL* File = Open(Root, "filler.bin", CREATE);
  ASSERT_NE(File, nullptr);
  const std::string Chunk(64 * 1024, 'f');
  EFI_STATUS Status = EFI_SUCCESS;
  // Forty rounds would write 2560 KiB to a 1440 KiB volume, so a write has to fail by the 23rd;
  // the limit keeps the loop finite if the driver keeps reporting success.
  for (int Round = 0; Round < 40 && Status == EFI_SUCCESS; ++Round) {
    UINTN Size = Chunk.size();
    Status = File->Write(File, &Size, Chunk.data());
  }
  EXPECT_EQ(Status, EFI_VOLUME_FULL);
  EFI_FILE_PROTOCOL* More = Open(Root, "one more with a long name", CREATE);
  // Either outcome is accepted for the new name, but a file that was created must not get any
  // data.
  if (More) {
    UINTN Size = Chunk.size();
    EXPECT_EQ(More->Write(More, &Size, Chunk.data()), EFI_VOLUME_FULL);
    More->Close(More);
  }
  File->Close(File);
  Unmount();
  EXPECT_TRUE(FsckClean()) << ToolOutput("fsck.fat -n " + Image);
  EXPECT_EQ(Mtools("mtype ::keep.txt"), "keep me\n");
}

TEST_F(FatVolumeTest, SetsTimesAndEmptiesTheLabel) {
  Make(KINDS[1]);
  EFI_FILE_PROTOCOL* File = Open(Root, "dated.txt", CREATE);
  ASSERT_NE(File, nullptr);
  auto Bytes = Info(File, EFI_FILE_INFO_ID);
  auto* Record = reinterpret_cast<EFI_FILE_INFO*>(Bytes.data());
  // The even number of seconds can be stored exactly, as FAT keeps write times in steps of two
  // seconds.
  Record->ModificationTime = {2023, 4, 5, 12, 34, 56, 0, 0, 0, 0, 0};
  ASSERT_EQ(File->SetInfo(File, &EFI_FILE_INFO_ID, Bytes.size(), Bytes.data()), EFI_SUCCESS);
  // The assignment replaces the buffer, so Record must be pointed into the new one before it is
  // used again.
  Bytes = Info(File, EFI_FILE_INFO_ID);
  Record = reinterpret_cast<EFI_FILE_INFO*>(Bytes.data());
  EXPECT_EQ(Record->ModificationTime.Year, 2023);
  EXPECT_EQ(Record->ModificationTime.Minute, 34);
  File->Close(File);
  const CHAR16 Empty[1] = {0};
  // An empty label is still a string: the two bytes sent are its terminator.
  EXPECT_EQ(Root->SetInfo(Root, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, sizeof(Empty), Empty), EFI_SUCCESS);
  Bytes = Info(Root, EFI_FILE_SYSTEM_INFO_ID);
  EXPECT_EQ(Narrow(reinterpret_cast<EFI_FILE_SYSTEM_INFO*>(Bytes.data())->VolumeLabel), "");
  Unmount();
  EXPECT_TRUE(FsckClean()) << ToolOutput("fsck.fat -n " + Image);
  EXPECT_NE(Mtools("mdir ::dated.txt").find("2023-04-05"), std::string::npos) << Mtools("mdir ::dated.txt");
  EXPECT_EQ(Mtools("mlabel -s ::").find("TOLVDISK"), std::string::npos) << Mtools("mlabel -s ::");
}

TEST_F(FatVolumeTest, ReadsTheActiveTableWhenFat32StopsMirroring) {
  Make(KINDS[2],
       "echo only in the second table | MTOOLS_SKIP_CHECK=1 mcopy -i " + ScratchPath("volume.img") + " - ::second.txt");
  // Releases the driver and saves the image before it is patched; the volume is mounted afresh
  // afterwards.
  Unmount();
  auto Bytes = ReadFileBytes(Image);
  // Fields of the boot sector are little-endian: 11 holds the sector size, 14 the number of
  // reserved sectors before the first table, and 36 the sectors in one FAT32 table. The top byte
  // of that last field is left out, as a volume this small does not need it.
  const size_t SectorSize = Bytes[11] | Bytes[12] << 8;
  const size_t FatStart = size_t(Bytes[14] | Bytes[15] << 8) * SectorSize;
  const size_t FatSize = size_t(Bytes[36] | Bytes[37] << 8 | Bytes[38] << 16) * SectorSize;
  // Table 1 alone is in use; table 0 says every cluster is free.
  Bytes[40] = 0x81;
  // The first 12 bytes are the entries of clusters 0, 1 and 2, four bytes each, and stay as they
  // are. With the rest at zero, the file can be read only by following table 1.
  std::memset(Bytes.data() + FatStart + 12, 0, FatSize - 12);
  WriteFileBytes(Image, Bytes);
  Mount();
  EFI_FILE_PROTOCOL* File = Open(Root, "second.txt", READ);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(ReadAll(File), "only in the second table\n");
  File->Close(File);
}

TEST_F(FatVolumeTest, ServesSmallReadsFromTheCacheAndWritesInFewRequests) {
  Make(KINDS[1],
       "echo 'a short script line' | MTOOLS_SKIP_CHECK=1 mcopy -i " + ScratchPath("volume.img") + " - ::startup.nsh");
  EFI_FILE_PROTOCOL* File = Open(Root, "startup.nsh", READ);
  ASSERT_NE(File, nullptr);
  // Counted after the open, so the limit applies to the reads of the file alone: twenty requests
  // of one byte may cost two disk reads.
  const UINTN Before = Disk->Reads();
  std::string Text;
  for (char Byte; Text.size() < 20; Text += Byte) {
    UINTN Size = 1;
    ASSERT_EQ(File->Read(File, &Size, &Byte), EFI_SUCCESS);
  }
  EXPECT_EQ(Text, "a short script line\n");
  EXPECT_LE(Disk->Reads() - Before, 2u);
  // A large write goes out in a few requests: the data in runs, the table once per sector it changes.
  EFI_FILE_PROTOCOL* Large = Open(Root, "large.bin", CREATE);
  ASSERT_NE(Large, nullptr);
  const UINTN WritesBefore = Disk->Writes();
  WriteText(Large, std::string(256 * 1024, 'L'));
  // The data fills 512 clusters of 512 bytes, and their 2-byte table entries take 1024 bytes, or
  // two to three sectors in each table copy. One request per cluster would be far over the limit.
  EXPECT_LE(Disk->Writes() - WritesBefore, 16u);
  Large->Close(Large);
  // A new medium is not read through the old one's cache.
  ++Disk->Media().MediaId;
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  char Byte;
  UINTN Size = 1;
  EXPECT_EQ(File->Read(File, &Size, &Byte), EFI_MEDIA_CHANGED);
  // Puts the old identifier back, so that the close and the unmount in TearDown work on the medium
  // that was mounted.
  --Disk->Media().MediaId;
  File->Close(File);
}

// Patches the image that mkfs.fat made, then mounts it.
class FatDamageTest : public FatVolumeTest {
 protected:
  // Builds the image, lets Patch change its bytes and prepares the disk, but leaves mounting to
  // the caller, since some patches are meant to make it fail. The file is copied in before the
  // patch because mtools needs an intact volume. Tests call this in a loop, so a mounted instance
  // must be released before the next call replaces Disk.
  void Damaged(const std::function<void(std::vector<UINT8>&)>& Patch) {
    Image = ScratchPath("volume.img");
    std::remove(Image.c_str());
    ASSERT_EQ(RunTool("mkfs.fat -C -F 16 -s 1 " + Image + " 4096"), 0);
    ASSERT_EQ(RunTool("echo contents | MTOOLS_SKIP_CHECK=1 mcopy -i " + Image + " - ::victim.txt"), 0);
    auto Bytes = ReadFileBytes(Image);
    Patch(Bytes);
    WriteFileBytes(Image, Bytes);
    Disk = std::make_unique<MemoryDisk>(ReadFileBytes(Image));
    DiskIoInstanceInit(&DiskIo, Disk->BlockIo());
  }
  // Little-endian, as FAT stores its numbers: the bytes 0x00 0x02 give 512.
  UINT16 Word(const std::vector<UINT8>& Bytes, size_t At) { return UINT16(Bytes[At] | Bytes[At + 1] << 8); }
  void SetWord(std::vector<UINT8>& Bytes, size_t At, UINT16 Value) {
    Bytes[At] = UINT8(Value);
    Bytes[At + 1] = UINT8(Value >> 8);
  }
  size_t FatStart(const std::vector<UINT8>& Bytes) { return size_t(Word(Bytes, 14)) * Word(Bytes, 11); }
  // The fixed root directory of FAT12 and FAT16 follows the last table. With one reserved sector
  // and two tables of 32 sectors it starts at (1 + 2 * 32) * 512 = 33280. FAT32 keeps its root in
  // clusters, so this does not apply there.
  size_t RootStart(const std::vector<UINT8>& Bytes) {
    return FatStart(Bytes) + size_t(Bytes[16]) * Word(Bytes, 22) * Word(Bytes, 11);
  }
};

TEST_F(FatDamageTest, RefusesBootSectorsThatLie) {
  // The expected status separates two answers: EFI_UNSUPPORTED for a disk that is not FAT, which
  // another driver may claim, and EFI_VOLUME_CORRUPTED for one that is FAT but has impossible
  // numbers. A table of 0xFFFF sectors, for instance, is larger than the whole volume of 8192.
  const struct {
    const char* What;
    size_t At;
    UINT16 Value;
    EFI_STATUS Expected;
  } Cases[] = {
      {"sector size 0", 11, 0, EFI_VOLUME_CORRUPTED},
      {"sector size 3000", 11, 3000, EFI_VOLUME_CORRUPTED},
      {"no reserved sectors", 14, 0, EFI_VOLUME_CORRUPTED},
      {"tables past the end", 22, 0xFFFF, EFI_VOLUME_CORRUPTED},
      {"no root entries", 17, 0, EFI_VOLUME_CORRUPTED},
      {"no signature: no FAT at all", 510, 0, EFI_UNSUPPORTED},
      {"another file system", 3, 0x544E /* "NT" of "NTFS    " */, EFI_UNSUPPORTED},
  };
  for (const auto& Case : Cases) {
    Damaged([&](std::vector<UINT8>& Bytes) {
      SetWord(Bytes, Case.At, Case.Value);
      // A word covers just "NT", so the full eight-byte name is written over it.
      if (Case.At == 3) std::memcpy(Bytes.data() + 3, "NTFS    ", 8);
    });
    // A separate instance for each case. Root stays null, so TearDown unmounts nothing, but it
    // still checks that the refused mounts left no pool blocks.
    FAT_INSTANCE Broken{};
    EXPECT_EQ(FatInstanceInit(&Broken, Disk->BlockIo(), &DiskIo.DiskIo), Case.Expected) << Case.What;
  }
}

TEST_F(FatDamageTest, ReportsChainsThatLoopOrLeaveTheVolume) {
  // Next holds a literal table value only for 0xFFF0; 0 and 1 stand for cases worked out below,
  // once the file's first cluster is known.
  const struct {
    const char* What;
    UINT16 Next;
  } Cases[] = {{"loops on itself", 0}, {"points past the volume", 0xFFF0}, {"points at a free cluster", 1}};
  for (const auto& Case : Cases) {
    Damaged([&](std::vector<UINT8>& Bytes) {
      // Directory entries are 32 bytes long and hold the short name as eight and three characters
      // padded with spaces. Stepping by entry also passes over the long-name entries in front.
      size_t Entry = RootStart(Bytes);
      while (std::memcmp(Bytes.data() + Entry, "VICTIM  TXT", 11) != 0) Entry += 32;
      const UINT16 First = Word(Bytes, Entry + 26);
      // The file claims more than its one cluster, and its cluster's entry goes where the case says.
      Bytes[Entry + 28] = 0;
      Bytes[Entry + 29] = 0;
      Bytes[Entry + 30] = 1;
      // First + 100 is free because the volume holds nothing but this one small file.
      const UINT16 Next = Case.Next == 0 ? First : Case.Next == 1 ? UINT16(First + 100) : Case.Next;
      SetWord(Bytes, FatStart(Bytes) + First * 2, Next);
    });
    Mount();
    EFI_STATUS Status;
    // The bad chain is reported by the open itself, before anything is read.
    EXPECT_EQ(Open(Root, "victim.txt", READ, 0, &Status), nullptr) << Case.What;
    EXPECT_EQ(Status, EFI_VOLUME_CORRUPTED) << Case.What;
    // Released by hand, without saving the image, because the next round builds a new one; the
    // null Root tells TearDown that nothing is mounted.
    Root->Close(Root);
    Root = nullptr;
    EXPECT_EQ(FatInstanceRelease(&Instance), EFI_SUCCESS);
  }
}
// A directory that fills its clusters to the last slot, its chain looping back: a look-up or a create (which
// builds the directory's index) ends in EFI_VOLUME_CORRUPTED, never in a hang or in "not found".
TEST_F(FatDamageTest, ADirectoryWhoseChainLoopsEndsInVolumeCorrupted) {
  Image = ScratchPath("volume.img");
  std::remove(Image.c_str());
  ASSERT_EQ(RunTool("mkfs.fat -C -F 16 -s 1 " + Image + " 4096"), 0);
  const std::string Tree = ScratchPath("tree");
  // Each name has 22 or 23 characters and takes three entries. With the two dot entries that makes
  // 58 * 3 + 2 = 176, exactly eleven clusters of 16. No unused entry is left to mark the end, so a
  // search runs on into the chain.
  ASSERT_EQ(
      RunTool(
          "mkdir -p " + Tree + "/d && cd " + Tree +
          "/d && for i in $(seq 1 58); do : > \"a long file name $i.txt\"; done && MTOOLS_SKIP_CHECK=1 mcopy -s -i " +
          Image + " " + Tree + "/d ::"),
      0);
  auto Bytes = ReadFileBytes(Image);
  size_t Entry = RootStart(Bytes);
  while (std::memcmp(Bytes.data() + Entry, "D          ", 11) != 0) Entry += 32;
  const UINT16 First = Word(Bytes, Entry + 26);
  // Follows the chain in the first table to its last cluster, whose entry is an end mark of 0xFFF8
  // or above, and then points that entry back at the first cluster.
  UINT16 Last = First;
  while (Word(Bytes, FatStart(Bytes) + Last * 2) < 0xFFF8) Last = Word(Bytes, FatStart(Bytes) + Last * 2);
  ASSERT_NE(Last, First) << "the directory must span clusters";
  SetWord(Bytes, FatStart(Bytes) + Last * 2, First);
  WriteFileBytes(Image, Bytes);
  Mount();
  // Opening the directory succeeds; the loop comes to light when a search has to pass its last
  // entry.
  EFI_FILE_PROTOCOL* Directory = Open(Root, "d", READ);
  ASSERT_NE(Directory, nullptr);
  // The third case repeats the first after a failed create, which must not leave behind a partial
  // index that would answer "not found".
  const struct {
    const char* What;
    const char* Name;
    UINT64 Mode;
  } Cases[] = {
      {"a name not there", "missing", READ},
      {"a new name", "new file.txt", CREATE},
      {"a name not there, again", "missing too", READ},
  };
  for (const auto& Case : Cases) {
    EFI_STATUS Status;
    EXPECT_EQ(Open(Directory, Case.Name, Case.Mode, 0, &Status), nullptr) << Case.What;
    EXPECT_EQ(Status, EFI_VOLUME_CORRUPTED) << Case.What;
  }
  Directory->Close(Directory);
}

TEST_F(FatDamageTest, RefusesEntriesThatPointOutsideTheVolume) {
  // Data clusters are numbered from 2, so 1 is invalid. Cluster 0 is proper for an empty file but
  // not for a directory, which needs at least its dot entries.
  const struct {
    const char* What;
    UINT16 Cluster;
    UINT8 Attributes;
  } Cases[] = {{"a file past the last cluster", 0xFFF0, 0x20},
               {"a file at cluster 1", 1, 0x20},
               {"a directory without a cluster", 0, 0x10}};
  for (const auto& Case : Cases) {
    Damaged([&](std::vector<UINT8>& Bytes) {
      size_t Entry = RootStart(Bytes);
      while (std::memcmp(Bytes.data() + Entry, "VICTIM  TXT", 11) != 0) Entry += 32;
      // Offset 11 of the entry holds the attributes, 0x20 for an ordinary archived file and 0x10
      // for a directory; offset 26 holds the first cluster.
      Bytes[Entry + 11] = Case.Attributes;
      SetWord(Bytes, Entry + 26, Case.Cluster);
    });
    Mount();
    EFI_STATUS Status;
    // Going through the entry as a directory must fail too. Its status is not compared, and the
    // next open overwrites it.
    EXPECT_EQ(Open(Root, "victim.txt\\x", READ, 0, &Status), nullptr) << Case.What;
    EXPECT_EQ(Open(Root, "victim.txt", READ, 0, &Status), nullptr) << Case.What;
    EXPECT_EQ(Status, EFI_VOLUME_CORRUPTED) << Case.What;
    // The listing still shows the entry: only its contents are out of reach.
    EXPECT_EQ(List(Root).size(), 1u) << Case.What;
    Root->Close(Root);
    Root = nullptr;
    EXPECT_EQ(FatInstanceRelease(&Instance), EFI_SUCCESS);
  }
}
}  // namespace
