// The flash layout tool, judged by reading what it writes: volume and file checksums, erased space, the SEC
// layout record, images based where they lie, dependency expressions, the a priori file, and the refusals
// that name what does not fit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware-core/boards/qemu/volume_walk.h"

namespace {
using BYTES = std::vector<UINT8>;
namespace fs = std::filesystem;

constexpr UINT64 ROM_SIZE = 0x40000;
constexpr UINT64 SEC_SIZE = 0x1000;
constexpr UINT64 TOP = 0x100000000ULL;

// A fixture folder: headers that name GUIDs, a fake SEC blob, a small PE32+ image and raw inputs.
class FlashLayout : public testing::Test {
 protected:
  void SetUp() override {
    Folder =
        fs::path(testing::TempDir()) / ("flash-layout-" + std::to_string(getpid()) + "-" +
                                        std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(Folder);
    fs::create_directories(Folder / "headers");
    Write("headers/names.h",
          "inline constexpr EFI_GUID ALPHA_GUID = {\n    0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, "
          "0x99, 0xaa, 0xbb}};\ninline constexpr EFI_GUID BETA_GUID = {0xbbbbbbbb, 0xcccc, 0xdddd, {1, 2, 3, 4, 5, "
          "6, 7, 8}};\n");
    BYTES Sec(SEC_SIZE, 0x90);
    std::memcpy(&Sec[SEC_SIZE - 0x60], "TolvRom1", 8);
    Write("sec.bin", Sec);
    Write("image.efi", PeImage());
    Write("blob.bin", BYTES(0xC000, 0x5A));
  }

  void Write(const std::string& Name, const std::string& Text) { std::ofstream(Folder / Name) << Text; }
  void Write(const std::string& Name, const BYTES& Bytes) {
    std::ofstream(Folder / Name, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  }

  // Runs the tool on a description; the exit status and what it printed.
  int Run(const std::string& Description, std::string& Printed) {
    Write("rom.toml", Description);
    const std::string Command = std::string(PYTHON3) + " " + TOLV_SOURCE_DIR + "/tools/flash-layout " +
                                (Folder / "rom.toml").string() + " --sec " + (Folder / "sec.bin").string() +
                                " --output " + (Folder / "out.rom").string() + " --guids " +
                                (Folder / "headers").string() + " --image Probe=" + (Folder / "image.efi").string() +
                                " --image Copied=" + (Folder / "image.efi").string() +
                                " --input blob=" + (Folder / "blob.bin").string() + " 2>&1";
    FILE* Pipe = popen(Command.c_str(), "r");
    char Buffer[512];
    while (fgets(Buffer, sizeof(Buffer), Pipe)) Printed += Buffer;
    const int Status = pclose(Pipe);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

  BYTES RomBytes() {
    std::ifstream Source(Folder / "out.rom", std::ios::binary);
    return BYTES(std::istreambuf_iterator<char>(Source), std::istreambuf_iterator<char>());
  }

  // Two sections: .reloc, then .data, whose last 0x800 bytes are not stored; .data holds one pointer that a
  // base relocation names. As a linker writes it, the file aligns its sections to 512 bytes only and ends in a
  // symbol table.
  static BYTES PeImage() {
    BYTES Image(IMAGE_FILE_END + 18 + 4);
    auto Put16 = [&](size_t At, UINT16 V) { std::memcpy(&Image[At], &V, 2); };
    auto Put32 = [&](size_t At, UINT32 V) { std::memcpy(&Image[At], &V, 4); };
    auto Put64 = [&](size_t At, UINT64 V) { std::memcpy(&Image[At], &V, 8); };
    Put16(0, 0x5A4D);
    Put32(0x3C, 0x40);
    Put32(0x40, 0x00004550);
    Put16(0x44, 0x8664);
    Put16(0x46, 2);
    Put16(0x54, 240);
    Put16(0x56, 0x22);
    const size_t Optional = 0x58;
    Put16(Optional, 0x20B);
    Put32(Optional + 16, 0x2008);           // entry
    Put64(Optional + 24, 0);                // image base
    Put32(Optional + 32, 0x1000);           // section alignment
    Put32(Optional + 36, 0x200);            // file alignment
    Put32(Optional + 56, 0x4000);           // size of image
    Put32(Optional + 60, 0x200);            // size of headers
    Put32(Optional + 108, 16);              // directories
    Put32(Optional + 112 + 5 * 8, 0x1000);  // base relocations
    Put32(Optional + 112 + 5 * 8 + 4, 12);
    const size_t Sections = Optional + 240;
    std::memcpy(&Image[Sections], ".reloc", 6);
    Put32(Sections + 8, 12);
    Put32(Sections + 12, 0x1000);
    Put32(Sections + 16, 0x200);
    Put32(Sections + 20, 0x200);
    std::memcpy(&Image[Sections + 40], ".data", 5);
    Put32(Sections + 48, 0x1800);
    Put32(Sections + 52, 0x2000);
    Put32(Sections + 56, 0x1000);
    Put32(Sections + 60, 0x400);
    Put32(0x200, 0x2000);  // relocation block of the .data page
    Put32(0x204, 12);
    Put16(0x208, 10 << 12 | 0);
    Put64(0x400, 0x2010);  // the relocated pointer
    std::memset(&Image[0x408], 0xC3, 8);
    Put32(0x4C, IMAGE_FILE_END);  // one symbol, then a string table of no strings
    Put32(0x50, 1);
    std::memcpy(&Image[IMAGE_FILE_END], "Entry", 5);
    Put32(IMAGE_FILE_END + 18, 4);
    return Image;
  }

  static constexpr UINT32 IMAGE_FILE_END = 0x1400;  // where the last section's raw data ends
  fs::path Folder;
};

const char* const DESCRIPTION = R"TOML(
[rom]
size = 0x40000
[[volume]]
name = "pei"
phase = "pei"
guid = "BETA_GUID"
base = 0x820000
window = 0x20000
apriori = ["Probe", "Blob"]
files = [
  { image = "Probe", type = "pei-core", guid = "aaaaaaaa-0000-0000-0000-000000000001" },
  { name = "Blob", type = "peim", guid = "aaaaaaaa-0000-0000-0000-000000000002", depex = "ALPHA_GUID AND (BETA_GUID OR NOT Probe)", raw = ["blob"] },
]
[[volume]]
name = "dxe"
base = 0x900000
window = 0x20000
guid = "11111111-2222-3333-4455-66778899aabb"
in-place = false
files = [
  { name = "Late", type = "driver", guid = "aaaaaaaa-0000-0000-0000-000000000003", depex = "TRUE" },
  { image = "Copied", type = "driver", guid = "aaaaaaaa-0000-0000-0000-000000000005", depex = "TRUE" },
  { name = "Summed", type = "freeform", guid = "aaaaaaaa-0000-0000-0000-000000000004", raw = ["blob"], checksum = true },
]
)TOML";

struct RECORD {
  UINT32 Flash, Stored, Base, Window;
};

RECORD LayoutRecord(const BYTES& Rom, UINTN Index) {
  RECORD Record;
  std::memcpy(&Record, &Rom[ROM_SIZE - 0x60 + 16 + Index * 16], sizeof(Record));
  return Record;
}

// The RAM window as SEC leaves it: the stored bytes, then erased space.
BYTES Window(const BYTES& Rom, const RECORD& Record) {
  BYTES Ram(Record.Window, 0xFF);
  const UINT64 Offset = Record.Flash - (TOP - ROM_SIZE);
  std::memcpy(Ram.data(), &Rom[Offset], Record.Stored);
  return Ram;
}

std::vector<VOLUME_FILE> Files(const BYTES& Ram) {
  std::vector<VOLUME_FILE> Found;
  VolumeWalk Walk(Ram.data(), Ram.size());
  VOLUME_FILE File;
  while (Walk.Next(File)) Found.push_back(File);
  return Found;
}

const EFI_FFS_FILE_HEADER& HeaderOf(const VOLUME_FILE& File) {
  return *reinterpret_cast<const EFI_FFS_FILE_HEADER*>(File.Data.data() - sizeof(EFI_FFS_FILE_HEADER));
}

BYTES Guid(UINT32 A, UINT16 B, UINT16 C, std::initializer_list<UINT8> D) {
  BYTES Bytes(16);
  std::memcpy(&Bytes[0], &A, 4);
  std::memcpy(&Bytes[4], &B, 2);
  std::memcpy(&Bytes[6], &C, 2);
  std::copy(D.begin(), D.end(), Bytes.begin() + 8);
  return Bytes;
}

TEST_F(FlashLayout, WritesSecAtTheTopAndARecordOfEachVolumesPlace) {
  std::string Printed;
  ASSERT_EQ(Run(DESCRIPTION, Printed), 0) << Printed;
  const BYTES Rom = RomBytes();
  ASSERT_EQ(Rom.size(), ROM_SIZE);
  EXPECT_EQ(Rom[ROM_SIZE - SEC_SIZE], 0x90);
  EXPECT_EQ(std::memcmp(&Rom[ROM_SIZE - 0x60], "TolvRom1", 8), 0);
  EXPECT_EQ(Rom[ROM_SIZE - 0x60 + 8], 2);      // volumes
  EXPECT_EQ(Rom[ROM_SIZE - 0x60 + 12], 0xFF);  // erase value
  const RECORD Pei = LayoutRecord(Rom, 0), Dxe = LayoutRecord(Rom, 1);
  EXPECT_EQ(Pei.Flash, TOP - ROM_SIZE);
  EXPECT_EQ(Pei.Base, 0x820000u);
  EXPECT_EQ(Pei.Window, 0x20000u);
  EXPECT_EQ(Dxe.Base, 0x900000u);
  EXPECT_EQ(Dxe.Flash % 0x1000, 0u);
  EXPECT_GE(Dxe.Flash, Pei.Flash + Pei.Stored);
  EXPECT_LT(Pei.Stored, Pei.Window);
}

TEST_F(FlashLayout, VolumesCarryCorrectChecksumsAndEndInErasedSpace) {
  std::string Printed;
  ASSERT_EQ(Run(DESCRIPTION, Printed), 0) << Printed;
  const BYTES Rom = RomBytes();
  for (UINTN Index : {0, 1}) {
    SCOPED_TRACE(Index);
    const BYTES Ram = Window(Rom, LayoutRecord(Rom, Index));
    const auto* Header = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(Ram.data());
    UINT16 Sum = 0;
    for (UINTN At = 0; At < Header->HeaderLength; At += 2) Sum = UINT16(Sum + (Ram[At] | Ram[At + 1] << 8));
    EXPECT_EQ(Sum, 0);
    EXPECT_EQ(Header->FvLength, Ram.size());
    EXPECT_TRUE(Header->Attributes & EFI_FVB2_ERASE_POLARITY);
    const auto Found = Files(Ram);
    ASSERT_FALSE(Found.empty());
    UINTN Summed = 0;
    for (const auto& File : Found) {
      const auto& FileHeader = HeaderOf(File);
      EXPECT_EQ(FileHeader.State, 0xF8);
      // The fixed data checksum, or with the checksum attribute one that makes the data sum to zero.
      if (FileHeader.Attributes & FFS_ATTRIB_CHECKSUM) {
        UINT8 Sum = FileHeader.IntegrityCheck.Checksum.File;
        for (UINT8 Byte : File.Data) Sum = UINT8(Sum + Byte);
        EXPECT_EQ(Sum, 0);
        EXPECT_NE(FileHeader.IntegrityCheck.Checksum.File, 0xAA);
        ++Summed;
      } else {
        EXPECT_EQ(FileHeader.IntegrityCheck.Checksum.File, 0xAA);
      }
    }
    EXPECT_EQ(Summed, Index == 1 ? 1u : 0u);
    // Past the last file the volume is erased to its end.
    const UINT8* End = Found.back().Data.data() + Found.back().Data.size();
    const UINTN Used = UINTN(End - Ram.data() + 7) & ~UINTN(7);
    for (UINTN At = Used; At < Ram.size(); ++At) ASSERT_EQ(Ram[At], 0xFF) << At;
  }
  // The DXE volume's name is in its extended header.
  const BYTES Dxe = Window(Rom, LayoutRecord(Rom, 1));
  const auto* Header = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(Dxe.data());
  EXPECT_EQ(BYTES(&Dxe[Header->ExtHeaderOffset], &Dxe[Header->ExtHeaderOffset + 16]),
            Guid(0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb}));
}

TEST_F(FlashLayout, BasesEachImageOnAPageOfItsWindowSoThatItRunsWhereItLies) {
  std::string Printed;
  ASSERT_EQ(Run(DESCRIPTION, Printed), 0) << Printed;
  const BYTES Rom = RomBytes();
  const RECORD Pei = LayoutRecord(Rom, 0);
  const BYTES Ram = Window(Rom, Pei);
  const auto Found = Files(Ram);
  const auto Core =
      std::find_if(Found.begin(), Found.end(), [](const auto& F) { return F.Type == EFI_FV_FILETYPE_PEI_CORE; });
  ASSERT_NE(Core, Found.end());
  const auto Image = VolumeFileSection(*Core, EFI_SECTION_PE32);
  ASSERT_GE(Image.size(), 0x4000u);
  const UINT64 Address = Pei.Base + UINT64(Image.data() - Ram.data());
  EXPECT_EQ(Address % 0x1000, 0u);
  UINT64 ImageBase, Pointer;
  std::memcpy(&ImageBase, Image.data() + 0x58 + 24, 8);
  std::memcpy(&Pointer, Image.data() + 0x2000, 8);
  EXPECT_EQ(ImageBase, Address);
  EXPECT_EQ(Pointer, Address + 0x2010);
  EXPECT_EQ(Image[0x2008], 0xC3);
  // Uninitialised data is stored, as zeros, up to the image's size.
  for (UINTN At = 0x3000; At < 0x3800; ++At) ASSERT_EQ(Image[At], 0) << At;
  // The user-interface section names the file.
  const auto Ui = VolumeFileSection(*Core, EFI_SECTION_USER_INTERFACE);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(Ui.data()), 5), u"Probe");
}

TEST_F(FlashLayout, StoresAnImageThatALoaderCopiesAsItsFileWithoutTheSymbolTable) {
  std::string Printed;
  ASSERT_EQ(Run(DESCRIPTION, Printed), 0) << Printed;
  const BYTES Rom = RomBytes();
  const BYTES Ram = Window(Rom, LayoutRecord(Rom, 1));
  const auto Found = Files(Ram);
  const auto Copied = std::find_if(Found.begin(), Found.end(), [](const auto& F) {
    return F.Name == EFI_GUID{0xaaaaaaaa, 0, 0, {0, 0, 0, 0, 0, 0, 0, 5}};
  });
  ASSERT_NE(Copied, Found.end());
  const auto Image = VolumeFileSection(*Copied, EFI_SECTION_PE32);
  BYTES Expected = PeImage();
  Expected.resize(IMAGE_FILE_END);
  std::memset(&Expected[0x4C], 0, 8);  // no symbol table
  EXPECT_EQ(BYTES(Image.begin(), Image.end()), Expected);
  EXPECT_EQ(VolumeFileSection(*Copied, EFI_SECTION_DXE_DEPEX).size(), 2u);
}

TEST_F(FlashLayout, CompilesDependencyExpressionsAndTheAPrioriFile) {
  std::string Printed;
  ASSERT_EQ(Run(DESCRIPTION, Printed), 0) << Printed;
  const BYTES Ram = Window(RomBytes(), LayoutRecord(RomBytes(), 0));
  const auto Found = Files(Ram);
  const BYTES Alpha = Guid(0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb});
  const BYTES Beta = Guid(0xbbbbbbbb, 0xcccc, 0xdddd, {1, 2, 3, 4, 5, 6, 7, 8});
  const BYTES ProbeName = Guid(0xaaaaaaaa, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1});
  const BYTES BlobName = Guid(0xaaaaaaaa, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2});

  BYTES Depex = {0x02};
  Depex.insert(Depex.end(), Alpha.begin(), Alpha.end());
  Depex.push_back(0x02);
  Depex.insert(Depex.end(), Beta.begin(), Beta.end());
  Depex.push_back(0x02);
  Depex.insert(Depex.end(), ProbeName.begin(), ProbeName.end());
  Depex.insert(Depex.end(), {0x05, 0x04, 0x03, 0x08});  // NOT, OR, AND, END

  BYTES Apriori = ProbeName;
  Apriori.insert(Apriori.end(), BlobName.begin(), BlobName.end());

  bool SawDepex = false, SawApriori = false, SawRaw = false;
  for (const auto& File : Found) {
    if (File.Type == EFI_FV_FILETYPE_PEIM) {
      const auto Section = VolumeFileSection(File, EFI_SECTION_PEI_DEPEX);
      SawDepex = BYTES(Section.begin(), Section.end()) == Depex;
      const auto Raw = VolumeFileSection(File, EFI_SECTION_RAW);
      SawRaw = Raw.size() == 0xC000 && Raw[0] == 0x5A && Raw[0xBFFF] == 0x5A;
    }
    if (File.Type == EFI_FV_FILETYPE_FREEFORM && File.Name == PEI_APRIORI_FILE_NAME_GUID) {
      const auto Section = VolumeFileSection(File, EFI_SECTION_RAW);
      SawApriori = BYTES(Section.begin(), Section.end()) == Apriori;
    }
  }
  EXPECT_TRUE(SawDepex);
  EXPECT_TRUE(SawRaw);
  EXPECT_TRUE(SawApriori);
}

TEST_F(FlashLayout, RefusesWhatDoesNotFitAndNamesIt) {
  const struct {
    const char* Name;
    std::string From, To;
    const char* Message;
  } CASES[] = {
      {"volume outgrows its window", "window = 0x20000", "window = 0x4000",
       "volume pei has outgrown its window: it holds 0x"},
      {"ROM outgrows its size", "size = 0x40000", "size = 0x10000", "the ROM has outgrown its size 0x10000"},
      {"unknown operand", "NOT Probe", "NOT Gamma", "Gamma is neither a file of the ROM nor a GUID"},
      {"a priori names a missing file", R"(apriori = ["Probe", "Blob"])", R"(apriori = ["Probe", "Nothing"])",
       "a priori files Nothing are not in the ROM"},
      {"ROM size not a multiple of 64 KiB", "size = 0x40000", "size = 0x41000", "multiple of 64 KiB"},
  };
  for (const auto& Case : CASES) {
    SCOPED_TRACE(Case.Name);
    std::string Description = DESCRIPTION;
    Description.replace(Description.find(Case.From), Case.From.size(), Case.To);
    std::string Printed;
    EXPECT_EQ(Run(Description, Printed), 1);
    EXPECT_NE(Printed.find(Case.Message), std::string::npos) << Printed;
  }
}
}  // namespace
