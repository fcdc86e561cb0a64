/*
 * Takes the PE/COFF loader through its three steps: reading the image's size, loading it and
 * relocating it. TestImage builds a good file field by field, also in TE form, and a test then
 * spoils a field or adds data. Loader feeds the bytes in through PeCoffReadBuffer and owns the
 * aligned memory they are loaded to. The steps run in that order on one shared context, as each
 * needs what the one before left there. Refusals are judged by status and ImageError together, and
 * damaged files must end in a status without a stray memory access.
 */
#include "libraries/pe-coff/pe_coff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pi/te_image.h"

namespace {

using Bytes = std::vector<UINT8>;

// The address the image is linked for. The words to relocate are built on it, so relocation must
// add the load address minus this value.
constexpr UINT64 IMAGE_BASE = 0x10000000;
constexpr UINT32 PE_OFFSET = 0x80;
// Holds for an optional header with its full set of directories; File works out the table's place
// from SizeOfOptionalHeader instead.
constexpr UINT32 SECTION_TABLE = PE_OFFSET + sizeof(EFI_IMAGE_NT_HEADERS64);
constexpr UINT32 DATA_RVA = 0x2000;
constexpr UINT64 POINTED_RVA = 0x2010;  // what the relocated words point at
// Operands of the two 16-bit fix-ups, which add the upper and the lower half of a 32-bit
// adjustment.
constexpr UINT16 HIGH_WORD = 0x1234, LOW_WORD = 0x5678;
// All four lie within the 0x800 raw bytes of the data section, 0x2000-0x27FF, far enough apart for
// their contents not to overlap.
constexpr UINT32 DEBUG_RVA = 0x2100, CODEVIEW_RVA = 0x2200, RESOURCE_RVA = 0x2400, HII_DATA_RVA = 0x2600;
constexpr char PDB_NAME[] = "fixture.pdb";

// Writes the value's bytes at Offset, growing the buffer with zeros if it is too short. The copy
// goes through memcpy because Offset need not be aligned for T.
template <typename T>
void Put(Bytes& Into, UINTN Offset, const T& Value) {
  if (Into.size() < Offset + sizeof(T)) Into.resize(Offset + sizeof(T));
  std::memcpy(Into.data() + Offset, &Value, sizeof(T));
}

// A PE32+ image made field by field, so that each test spoils exactly one of them. File offsets equal RVAs, as
// in the images the build links, so that it converts to TE as well.
struct TestImage {
  EFI_IMAGE_NT_HEADERS64 Nt{};
  std::vector<EFI_IMAGE_SECTION_HEADER> Sections;
  // Raw[n] holds the file bytes of Sections[n]; AddSection appends to both and keeps them in step.
  std::vector<Bytes> Raw;
  std::vector<std::pair<UINT32, Bytes>> Extra;  // more file bytes past the sections

  EFI_IMAGE_OPTIONAL_HEADER64& Optional() { return Nt.OptionalHeader; }
  EFI_IMAGE_DATA_DIRECTORY& Dir(UINT32 Index) { return Nt.OptionalHeader.DataDirectory[Index]; }
  // This index and the next rest on the order in which Standard adds the sections: .text, .data,
  // .reloc.
  Bytes& Data() { return Raw[1]; }
  Bytes& Relocations() { return Raw[2]; }

  // The RVA doubles as the file offset, and the raw size follows the contents. Name may fill the
  // header's 8 bytes but not exceed them; a shorter one is padded with zeros.
  void AddSection(const char* Name, UINT32 Rva, UINT32 VirtualSize, Bytes Contents) {
    EFI_IMAGE_SECTION_HEADER Section{};
    std::memcpy(Section.Name, Name, std::strlen(Name));
    Section.VirtualAddress = Rva;
    Section.Misc.VirtualSize = VirtualSize;
    Section.SizeOfRawData = UINT32(Contents.size());
    Section.PointerToRawData = Rva;
    Sections.push_back(Section);
    Raw.push_back(std::move(Contents));
  }

  // One relocation block over the data page; SizeOfBlock follows the entries unless given.
  void SetRelocations(std::vector<UINT16> Entries, std::optional<UINT32> SizeOfBlock = {}) {
    Bytes Block;
    Put(Block, 0, DATA_RVA);
    // Counts 8 bytes of block header and 2 for each entry, so four entries make 16. A size given
    // by the caller is written as it is, while the directory below keeps the true length, and the
    // two can be made to disagree.
    Put(Block, 4, SizeOfBlock.value_or(UINT32(8 + 2 * Entries.size())));
    for (UINTN Index = 0; Index < Entries.size(); Index++) Put(Block, 8 + 2 * Index, Entries[Index]);
    Relocations() = Block;
    // Only the raw data is padded. The virtual size and the directory stay at the block's real
    // length, so the zeros behind it are not taken for another block.
    Relocations().resize(0x200);
    Sections[2].SizeOfRawData = 0x200;
    Sections[2].Misc.VirtualSize = UINT32(Block.size());
    Dir(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) = {0x3000, UINT32(Block.size())};
  }

  // Headers take the first 0x400 bytes, and the sections start at 0x1000, 0x2000 and 0x3000, one
  // alignment unit each, up to SizeOfImage at 0x4000.
  static TestImage Standard() {
    TestImage Image;
    Image.Nt.Signature = EFI_IMAGE_NT_SIGNATURE;
    Image.Nt.FileHeader = {.Machine = EFI_IMAGE_MACHINE_X64,
                           .NumberOfSections = 3,
                           .SizeOfOptionalHeader = sizeof(EFI_IMAGE_OPTIONAL_HEADER64),
                           .Characteristics = EFI_IMAGE_FILE_EXECUTABLE_IMAGE};
    auto& Optional = Image.Optional();
    Optional.Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    Optional.AddressOfEntryPoint = 0x1000;
    Optional.BaseOfCode = 0x1000;
    Optional.ImageBase = IMAGE_BASE;
    Optional.SectionAlignment = 0x1000;
    Optional.FileAlignment = 0x1000;
    Optional.SizeOfImage = 0x4000;
    Optional.SizeOfHeaders = 0x400;
    Optional.Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
    Optional.NumberOfRvaAndSizes = EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES;

    Bytes Code(0x200, 0xC3);
    // Half of the section's virtual size of 0x1000, which leaves the other half for the loader to
    // zero.
    Bytes Data(0x800, 0);
    // One operand for each fix-up width: 8 bytes at 0, 4 at 8, and 2 each at 0xC and 0xE. The
    // relocation entries set below name these same offsets.
    Put(Data, 0x0, IMAGE_BASE + POINTED_RVA);
    Put(Data, 0x8, UINT32(IMAGE_BASE + POINTED_RVA));
    Put(Data, 0xC, HIGH_WORD);
    Put(Data, 0xE, LOW_WORD);
    Image.AddSection(".text", 0x1000, 0x200, Code);
    Image.AddSection(".data", DATA_RVA, 0x1000, Data);
    // Added empty, because SetRelocations fills in section 2 and needs it to exist.
    Image.AddSection(".reloc", 0x3000, 0, {});
    // An entry holds the fix-up type in its top 4 bits and the offset within the page in the lower
    // 12.
    Image.SetRelocations({EFI_IMAGE_REL_BASED_DIR64 << 12 | 0x0, EFI_IMAGE_REL_BASED_HIGHLOW << 12 | 0x8,
                          EFI_IMAGE_REL_BASED_HIGH << 12 | 0xC, EFI_IMAGE_REL_BASED_LOW << 12 | 0xE});
    return Image;
  }

  // A CodeView record in the data section, named by the debug directory.
  void AddCodeView() {
    // The record is a 24-byte fixed part followed by the name with its terminating zero.
    EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry{.Type = EFI_IMAGE_DEBUG_TYPE_CODEVIEW,
                                          .SizeOfData = UINT32(24 + sizeof(PDB_NAME)),
                                          .RVA = CODEVIEW_RVA,
                                          .FileOffset = CODEVIEW_RVA};
    // Data() starts at DATA_RVA, so that is taken off each RVA to get an index into it.
    Put(Data(), DEBUG_RVA - DATA_RVA, Entry);
    Put(Data(), CODEVIEW_RVA - DATA_RVA, CODEVIEW_SIGNATURE_RSDS);
    std::memcpy(Data().data() + CODEVIEW_RVA - DATA_RVA + 24, PDB_NAME, sizeof(PDB_NAME));
    Dir(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) = {DEBUG_RVA, sizeof(Entry)};
  }

  // A resource directory: root -> named entry "HII" -> one sub-directory -> the data entry.
  void AddHiiResource(UINT16 RootIdEntries = 0) {
    Bytes Tree;
    // The tree has the root at 0, its entry at 16, the sub-directory at 0x20, that one's entry at
    // 0x30, the name at 0x40 and the data entry at 0x50. Links between them are offsets from the
    // start of the tree, but the data entry holds an RVA. RootIdEntries is only claimed, with no
    // entries added: 100 makes the root reach far beyond the tree's 0x60 bytes.
    Put(Tree, 0, EFI_IMAGE_RESOURCE_DIRECTORY{.NumberOfNamedEntries = 1, .NumberOfIdEntries = RootIdEntries});
    Put(Tree, 16,
        EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY{EFI_IMAGE_RESOURCE_NAME_IS_STRING | 0x40,
                                           EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY | 0x20});
    Put(Tree, 0x20, EFI_IMAGE_RESOURCE_DIRECTORY{.NumberOfIdEntries = 1});
    Put(Tree, 0x30, EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY{1, 0x50});
    // The name is stored as a character count and then UTF-16 characters, with no terminator.
    Put(Tree, 0x40, UINT16(3));
    Put(Tree, 0x42, u'H');
    Put(Tree, 0x44, u'I');
    Put(Tree, 0x46, u'I');
    Put(Tree, 0x50, EFI_IMAGE_RESOURCE_DATA_ENTRY{HII_DATA_RVA, 4, 0, 0});
    std::memcpy(Data().data() + RESOURCE_RVA - DATA_RVA, Tree.data(), Tree.size());
    Dir(EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE) = {RESOURCE_RVA, UINT32(Tree.size())};
  }

  // Writes the headers as they stand, without checking or correcting them, so that a spoiled field
  // reaches the loader unchanged.
  Bytes File() const {
    Bytes Out(0x400, 0);
    EFI_IMAGE_DOS_HEADER Dos{};
    Dos.e_magic = EFI_IMAGE_DOS_SIGNATURE;
    Dos.e_lfanew = PE_OFFSET;
    Put(Out, 0, Dos);
    Put(Out, PE_OFFSET, Nt);
    // 24 is the 4-byte signature plus the 20-byte file header. The table goes where the optional
    // header claims to end, so a test that changes SizeOfOptionalHeader moves the table with it.
    const UINTN Table = PE_OFFSET + 24 + Nt.FileHeader.SizeOfOptionalHeader;
    for (UINTN Index = 0; Index < Sections.size(); Index++) {
      Put(Out, Table + Index * sizeof(EFI_IMAGE_SECTION_HEADER), Sections[Index]);
    }
    for (UINTN Index = 0; Index < Sections.size(); Index++) {
      const auto At = Sections[Index].PointerToRawData;
      if (Raw[Index].empty()) continue;
      if (Out.size() < At + Raw[Index].size()) Out.resize(At + Raw[Index].size());
      std::memcpy(Out.data() + At, Raw[Index].data(), Raw[Index].size());
    }
    // Copied last; a piece beyond the sections lengthens the file, with zeros filling the gap.
    for (const auto& [At, Contents] : Extra) {
      if (Out.size() < At + Contents.size()) Out.resize(At + Contents.size());
      std::memcpy(Out.data() + At, Contents.data(), Contents.size());
    }
    return Out;
  }

  // The same image in TE form: everything before the section table gives way to the TE header.
  Bytes TeFile(UINT16 StrippedSize = SECTION_TABLE) const {
    EFI_TE_IMAGE_HEADER Te{};
    Te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
    Te.Machine = Nt.FileHeader.Machine;
    Te.NumberOfSections = UINT8(Nt.FileHeader.NumberOfSections);
    Te.Subsystem = UINT8(Nt.OptionalHeader.Subsystem);
    Te.StrippedSize = StrippedSize;
    Te.AddressOfEntryPoint = Nt.OptionalHeader.AddressOfEntryPoint;
    Te.BaseOfCode = Nt.OptionalHeader.BaseOfCode;
    Te.ImageBase = Nt.OptionalHeader.ImageBase;
    // A TE header has room for just these two directories, relocations first.
    Te.DataDirectory[0] = Nt.OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC];
    Te.DataDirectory[1] = Nt.OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
    const Bytes Pe = File();
    Bytes Out(sizeof(Te));
    std::memcpy(Out.data(), &Te, sizeof(Te));
    // The cut is made at SECTION_TABLE whatever the parameter says; StrippedSize changes only the
    // header field. RVAs are kept, so they no longer equal file offsets.
    Out.insert(Out.end(), Pe.begin() + SECTION_TABLE, Pe.end());
    return Out;
  }
};

constexpr UINT64 MAX_TEST_IMAGE = 16 << 20;

// Memory from aligned_alloc must go back through free, not delete.
struct FreeAligned {
  void operator()(void* Block) const { std::free(Block); }
};

// An image file with the memory it is loaded into.
struct Loader {
  // Source points into these bytes, and Image.ReadHandle points at Source, so a Loader has to stay
  // where it was constructed.
  Bytes File;
  PECOFF_BUFFER_SOURCE Source{};
  PECOFF_IMAGE_CONTEXT Image{};
  std::unique_ptr<UINT8, FreeAligned> Memory;

  explicit Loader(Bytes Contents) : File(std::move(Contents)) {
    Source = {File.data(), File.size()};
    Image.ReadImage = PeCoffReadBuffer;
    Image.ReadHandle = &Source;
  }

  EFI_STATUS Info() { return PeCoffGetImageInfo(&Image); }

  // Sizes the image, gives it fresh memory and loads it there; Extra bytes of memory follow the image.
  EFI_STATUS Load(UINT64 Extra = 0) {
    // Comes first because it supplies ImageSize, and a file it refuses gets no memory at all.
    const EFI_STATUS Status = Info();
    if (EFI_ERROR(Status)) return Status;
    // Rounds up to whole 0x1000 units, as aligned_alloc wants a multiple of the alignment: 0x4000
    // stays, 0x4001 becomes 0x5000.
    const UINT64 Size = (Image.ImageSize + Extra + 0xFFF) & ~UINT64(0xFFF);
    if (Size > MAX_TEST_IMAGE) return EFI_OUT_OF_RESOURCES;  // damaged sizes ask for anything
    Memory.reset(static_cast<UINT8*>(std::aligned_alloc(0x1000, Size)));
    // A non-zero fill, so that memory the loader ought to zero but leaves alone can be told apart.
    std::memset(Memory.get(), 0xAA, Size);
    Image.ImageAddress = reinterpret_cast<UINT64>(Memory.get());
    // From here on ImageSize states the room available instead of the size needed.
    Image.ImageSize = Size;
    return PeCoffLoadImage(&Image);
  }

  EFI_STATUS LoadAndRelocate() {
    const EFI_STATUS Status = Load();
    // Stops at the first step that fails, so the status and ImageError are those of the step that
    // refused.
    return EFI_ERROR(Status) ? Status : PeCoffRelocateImage(&Image);
  }

  // Offset counts from the start of the memory. That is the RVA for a PE image, but for a TE image
  // the RVA less the bytes by which it was shortened.
  template <typename T>
  T At(UINT64 Offset) const {
    T Value;
    std::memcpy(&Value, Memory.get() + Offset, sizeof(T));
    return Value;
  }
};

struct Outcome {
  EFI_STATUS Status;
  UINT32 Error;
};

TEST(PeCoffLoader, RelocatesEveryWordWidthForTheLoadAddress) {
  Loader Pe(TestImage::Standard().File());
  ASSERT_EQ(Pe.LoadAndRelocate(), EFI_SUCCESS);
  const UINT64 Base = Pe.Image.ImageAddress;
  // Unsigned, so a load address below IMAGE_BASE wraps around and the sums below still come out
  // right.
  const UINT64 Adjust = Base - IMAGE_BASE;
  EXPECT_EQ(Pe.At<UINT64>(DATA_RVA), Base + POINTED_RVA);
  EXPECT_EQ(Pe.At<UINT32>(DATA_RVA + 8), UINT32(Base + POINTED_RVA));
  // Each 16-bit fix-up adds its own half of the adjustment and wraps at 16 bits, with no carry
  // from the low word into the high one.
  EXPECT_EQ(Pe.At<UINT16>(DATA_RVA + 0xC), UINT16(HIGH_WORD + UINT16(Adjust >> 16)));
  EXPECT_EQ(Pe.At<UINT16>(DATA_RVA + 0xE), UINT16(LOW_WORD + UINT16(Adjust)));
  EXPECT_EQ(Pe.At<UINT64>(PE_OFFSET + 24 + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase)), Base)
      << "the loaded header records where the image now is";
  EXPECT_EQ(Pe.Image.EntryPoint, Base + 0x1000);
  EXPECT_EQ(Pe.At<UINT8>(0x1000), 0xC3);
  EXPECT_EQ(Pe.At<UINT8>(DATA_RVA + 0x800), 0) << "the section's memory beyond its raw data is zeroed";
  // The last byte of the data section, to show that the zeroing goes right to its end.
  EXPECT_EQ(Pe.At<UINT8>(0x2FFF), 0);
  EXPECT_EQ(PeCoffGetMachine(Pe.Memory.get()), EFI_IMAGE_MACHINE_X64);
}

TEST(PeCoffLoader, RelocatesForADestinationOtherThanWhereItLies) {
  Loader Pe(TestImage::Standard().File());
  ASSERT_EQ(Pe.Load(), EFI_SUCCESS);
  constexpr UINT64 DESTINATION = 0x7F000000;
  // The image stays in Memory while its addresses are worked out for DESTINATION, so they can be
  // compared here but not followed.
  Pe.Image.DestinationAddress = DESTINATION;
  // Sized only after Load, when the context holds the log size.
  std::vector<UINT8> Log(Pe.Image.FixupLogSize);
  Pe.Image.FixupLog = Log.data();
  ASSERT_EQ(PeCoffRelocateImage(&Pe.Image), EFI_SUCCESS);
  EXPECT_EQ(Pe.At<UINT64>(DATA_RVA), DESTINATION + POINTED_RVA);
  EXPECT_EQ(Pe.Image.EntryPoint, DESTINATION + 0x1000);
  // The log holds each patched value at its natural alignment: 8, 4, 2 and 2 bytes.
  UINT64 Wide;
  UINT32 Middle;
  std::memcpy(&Wide, Log.data(), 8);
  std::memcpy(&Middle, Log.data() + 8, 4);
  EXPECT_EQ(Wide, DESTINATION + POINTED_RVA);
  EXPECT_EQ(Middle, UINT32(DESTINATION + POINTED_RVA));
  // The log stores the result, not the adjustment: 0x7F000000 - 0x10000000 has the upper half
  // 0x6F00, and 0x1234 + 0x6F00 gives 0x8134.
  EXPECT_EQ(Log[12] | Log[13] << 8, Pe.At<UINT16>(DATA_RVA + 0xC));
}

TEST(PeCoffLoader, LoadsAndRelocatesTheSameImageInTeForm) {
  Loader Te(TestImage::Standard().TeFile());
  ASSERT_EQ(Te.Info(), EFI_SUCCESS);
  // SECTION_TABLE bytes went and the 40-byte TE header came in their place, so the content moved
  // down by 392 - 40 = 352 bytes, and what has RVA x lies at x - ADJUST.
  constexpr UINT32 ADJUST = SECTION_TABLE - sizeof(EFI_TE_IMAGE_HEADER);
  EXPECT_TRUE(Te.Image.IsTe);
  EXPECT_EQ(Te.Image.ImageAddress, IMAGE_BASE + ADJUST);
  // 0x3000 + 16 is the address of .reloc plus its virtual size, one block with four entries.
  EXPECT_EQ(Te.Image.ImageSize, 0x3000 + 16 - ADJUST) << "a TE image ends with its last section";
  ASSERT_EQ(Te.LoadAndRelocate(), EFI_SUCCESS);
  // RVAs count from a base that lies ADJUST bytes below the start of the memory.
  const UINT64 OriginalBase = Te.Image.ImageAddress - ADJUST;
  EXPECT_EQ(Te.At<UINT64>(DATA_RVA - ADJUST), OriginalBase + POINTED_RVA);
  EXPECT_EQ(Te.Image.EntryPoint, OriginalBase + 0x1000);
  EXPECT_EQ(Te.At<UINT64>(offsetof(EFI_TE_IMAGE_HEADER, ImageBase)), OriginalBase);
  EXPECT_EQ(PeCoffGetMachine(Te.Memory.get()), EFI_IMAGE_MACHINE_X64);
}

TEST(PeCoffLoader, RefusesMalformedTeHeaders) {
  const auto Image = TestImage::Standard();
  // A stripped size of 40 equals the TE header's own length, so the content would not have moved
  // at all. Each Spoil changes a copy of the header, which is then written back over the file's
  // first bytes.
  const struct {
    const char* Name;
    std::function<void(EFI_TE_IMAGE_HEADER&)> Spoil;
  } Cases[] = {
      {"stripped size of 40", [](auto& Te) { Te.StrippedSize = 40; }},
      {"base of code not above the stripped size", [](auto& Te) { Te.BaseOfCode = Te.StrippedSize; }},
      {"relocations with a size but no address", [](auto& Te) { Te.DataDirectory[0].VirtualAddress = 0; }},
  };
  for (const auto& Case : Cases) {
    auto File = Image.TeFile();
    EFI_TE_IMAGE_HEADER Te;
    std::memcpy(&Te, File.data(), sizeof(Te));
    Case.Spoil(Te);
    std::memcpy(File.data(), &Te, sizeof(Te));
    Loader Loaded(File);
    EXPECT_EQ(Loaded.Info(), EFI_UNSUPPORTED) << Case.Name;
    EXPECT_EQ(Loaded.Image.ImageError, PECOFF_ERROR_MALFORMED) << Case.Name;
  }
}

// Each case spoils one field of an otherwise good image; the loader must refuse it at the step that depends on
// it, with the status and image error given.
TEST(PeCoffLoader, RefusesImagesThatWouldBeLoadedUnsafely) {
  // Some rows rest on sums. SizeOfHeaders at SECTION_TABLE + 80 has room for two 40-byte section
  // headers where the image has three. Raw data of 0x2000 bytes at 0x2000 ends at 0x4000, but the
  // file at 0x3200. The security directory's end, 0xFFFFFF00 + 0x200, wraps to 0x100. A virtual
  // size of 0x3000 at 0x2000 reaches 0x5000, and a 16-byte relocation directory at 0x3FF8 reaches
  // 0x4008, both past SizeOfImage.
  const struct {
    const char* Name;
    std::function<void(TestImage&)> Spoil;
    Outcome Expected;
  } Cases[] = {
      {"machine without support",
       [](auto& I) { I.Nt.FileHeader.Machine = EFI_IMAGE_MACHINE_ARMTHUMB_MIXED; },
       {EFI_UNSUPPORTED, PECOFF_ERROR_MALFORMED}},
      {"unknown optional-header magic",
       [](auto& I) { I.Optional().Magic = 0x30B; },
       {EFI_UNSUPPORTED, PECOFF_ERROR_SIGNATURE}},
      {"bad PE signature", [](auto& I) { I.Nt.Signature = 0x4551; }, {EFI_UNSUPPORTED, PECOFF_ERROR_SIGNATURE}},
      {"17 data directories",
       [](auto& I) {
         I.Optional().NumberOfRvaAndSizes = 17;
         // Grows by the one extra 8-byte directory, so the two fields agree and the count itself
         // is what gets refused.
         I.Nt.FileHeader.SizeOfOptionalHeader += 8;
       },
       {EFI_UNSUPPORTED, PECOFF_ERROR_MALFORMED}},
      {"optional header size disagreeing with the directory count",
       [](auto& I) { I.Nt.FileHeader.SizeOfOptionalHeader -= 8; },
       {EFI_UNSUPPORTED, PECOFF_ERROR_MALFORMED}},
      {"headers larger than the image",
       [](auto& I) { I.Optional().SizeOfHeaders = 0x4000; },
       {EFI_UNSUPPORTED, PECOFF_ERROR_MALFORMED}},
      {"section table beyond the headers",
       [](auto& I) { I.Optional().SizeOfHeaders = SECTION_TABLE + 80; },
       {EFI_UNSUPPORTED, PECOFF_ERROR_MALFORMED}},
      {"raw data starting inside the headers",
       [](auto& I) { I.Sections[0].PointerToRawData = 0x200; },
       {EFI_UNSUPPORTED, PECOFF_ERROR_MALFORMED}},
      {"raw data past the end of the file",
       [](auto& I) { I.Sections[1].SizeOfRawData = 0x2000; },
       {EFI_UNSUPPORTED, PECOFF_ERROR_READ}},
      {"security directory that wraps around",
       [](auto& I) { I.Dir(EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) = {0xFFFFFF00, 0x200}; },
       {EFI_UNSUPPORTED, PECOFF_ERROR_MALFORMED}},
      {"runtime driver without relocations",
       [](auto& I) {
         I.Nt.FileHeader.Characteristics |= EFI_IMAGE_FILE_RELOCS_STRIPPED;
         // The subsystem sets this case apart from the next, where the same flag on a boot-service
         // driver is refused over the address.
         I.Optional().Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER;
       },
       {EFI_LOAD_ERROR, PECOFF_ERROR_SUBSYSTEM}},
      {"image without relocations away from its base",
       [](auto& I) { I.Nt.FileHeader.Characteristics |= EFI_IMAGE_FILE_RELOCS_STRIPPED; },
       {EFI_INVALID_PARAMETER, PECOFF_ERROR_ADDRESS}},
      {"section alignment 0",
       [](auto& I) { I.Optional().SectionAlignment = 0; },
       {EFI_LOAD_ERROR, PECOFF_ERROR_ALIGNMENT}},
      {"section with virtual size 0 whose raw data runs past the image",
       [](auto& I) {
         // With no virtual size the raw size counts: 0x3C00 + 0x800 is 0x4400, past the end at
         // 0x4000.
         I.Sections[1].Misc.VirtualSize = 0;
         I.Sections[1].VirtualAddress = 0x3C00;
       },
       {EFI_LOAD_ERROR, PECOFF_ERROR_SECTION}},
      {"section ending past the image",
       [](auto& I) { I.Sections[1].Misc.VirtualSize = 0x3000; },
       {EFI_LOAD_ERROR, PECOFF_ERROR_SECTION}},
      {"entry point outside the image",
       [](auto& I) { I.Optional().AddressOfEntryPoint = 0x4000; },
       {EFI_LOAD_ERROR, PECOFF_ERROR_ADDRESS}},
      {"relocation directory outside the image",
       [](auto& I) { I.Dir(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC).VirtualAddress = 0x3FF8; },
       {EFI_LOAD_ERROR, PECOFF_ERROR_RELOCATION}},
      {"relocation block of size 0",
       [](auto& I) { I.SetRelocations({0xA000}, 0); },
       {EFI_LOAD_ERROR, PECOFF_ERROR_RELOCATION}},
      {"relocation block of 4 bytes",
       [](auto& I) { I.SetRelocations({0xA000}, 4); },
       {EFI_LOAD_ERROR, PECOFF_ERROR_RELOCATION}},
      {"relocation block that ends past its directory",
       [](auto& I) { I.SetRelocations({0xA000}, 12); },
       {EFI_LOAD_ERROR, PECOFF_ERROR_RELOCATION}},
      {"directory ending in a 7-byte block",
       [](auto& I) {
         I.SetRelocations({0xA000, 0});
         // The block itself is 12 bytes, so the directory now covers 19 and leaves 7, too few for
         // another 8-byte block header.
         I.Dir(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC).Size += 7;
       },
       {EFI_LOAD_ERROR, PECOFF_ERROR_RELOCATION}},
      {"relocation block for a page outside the image",
       [](auto& I) {
         I.SetRelocations({0xA000});
         // The block begins with its page address in little-endian order, so byte 2 adds 0x10000
         // to the 0x2000 there.
         I.Relocations()[2] = 0x01;  // page 0x12000
       },
       {EFI_LOAD_ERROR, PECOFF_ERROR_RELOCATION}},
      {"64-bit fix-up whose last byte is past the image",
       [](auto& I) {
         // Type 0xA is the 64-bit fix-up, placed here at 0xFFC, 4 bytes before the page ends.
         I.SetRelocations({0xAFFC});
         I.Relocations()[1] = 0x30;  // page 0x3000: the word spans 0x3FFC-0x4003
       },
       {EFI_LOAD_ERROR, PECOFF_ERROR_RELOCATION}},
      {"fix-up type 4", [](auto& I) { I.SetRelocations({0x4000}); }, {EFI_UNSUPPORTED, PECOFF_ERROR_RELOCATION}},
      {"CodeView record of 20 bytes with the RSDS signature",
       [](auto& I) {
         I.AddCodeView();
         // The record's fixed part alone takes 24 bytes before the name.
         Put(I.Data(), DEBUG_RVA - DATA_RVA + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, SizeOfData), UINT32(20));
       },
       {EFI_UNSUPPORTED, PECOFF_ERROR_MALFORMED}},
      {"CodeView record running past the image",
       [](auto& I) {
         I.AddCodeView();
         // 0x2200 + 0x2000 is 0x4200, beyond the image's 0x4000.
         Put(I.Data(), DEBUG_RVA - DATA_RVA + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, SizeOfData), UINT32(0x2000));
       },
       {EFI_LOAD_ERROR, PECOFF_ERROR_RELOCATION}},
      {"resource directory with more entries than it holds",
       [](auto& I) { I.AddHiiResource(100); },
       {EFI_UNSUPPORTED, PECOFF_ERROR_MALFORMED}},
  };
  for (const auto& Case : Cases) {
    // Built afresh for each case, so the damage does not add up.
    auto Image = TestImage::Standard();
    Case.Spoil(Image);
    Loader Pe(Image.File());
    const EFI_STATUS Status = Pe.LoadAndRelocate();
    EXPECT_EQ(Status, Case.Expected.Status) << Case.Name;
    EXPECT_EQ(Pe.Image.ImageError, Case.Expected.Error) << Case.Name;
  }
}

TEST(PeCoffLoader, AcceptsOtherSupportedMachinesAndFewerDirectories) {
  auto Arm = TestImage::Standard();
  Arm.Nt.FileHeader.Machine = EFI_IMAGE_MACHINE_AARCH64;
  EXPECT_EQ(Loader(Arm.File()).Info(), EFI_SUCCESS);

  // With five directories there is no relocation directory: nothing is patched, and nothing needs a log.
  auto Five = TestImage::Standard();
  Five.Optional().NumberOfRvaAndSizes = 5;
  // Changes together with the count, as the two must agree. File then puts the section table right
  // behind the fifth directory.
  Five.Nt.FileHeader.SizeOfOptionalHeader = offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) + 5 * 8;
  Loader Pe(Five.File());
  ASSERT_EQ(Pe.LoadAndRelocate(), EFI_SUCCESS) << Pe.Image.ImageError;
  EXPECT_EQ(Pe.Image.FixupLogSize, 0u);
  // The word still holds its link-time address, although the image was loaded elsewhere.
  EXPECT_EQ(Pe.At<UINT64>(DATA_RVA), IMAGE_BASE + POINTED_RVA);
}

TEST(PeCoffLoader, RefusesEveryTruncationOfAGoodFile) {
  auto Image = TestImage::Standard();
  Image.AddCodeView();
  const Bytes Whole = Image.File();
  // Goes byte by byte through the headers and then in steps of 0x40. The whole file ends with the
  // raw data of .reloc, so each shorter length cuts off at least part of a section.
  for (UINTN Length = 0; Length < Whole.size(); Length += Length < 0x500 ? 1 : 0x40) {
    Loader Pe(Bytes(Whole.begin(), Whole.begin() + Length));
    EXPECT_TRUE(EFI_ERROR(Pe.LoadAndRelocate())) << Length;
  }
  EXPECT_EQ(Loader(Whole).LoadAndRelocate(), EFI_SUCCESS);
}

// Damage anywhere in the headers, the relocations or the debug and resource data must end in a status; the
// sanitizers catch any read or write outside the file or the image memory.
TEST(PeCoffLoader, SurvivesRandomDamageToEveryStructureItReads) {
  auto Image = TestImage::Standard();
  Image.AddCodeView();
  Image.AddHiiResource();
  const Bytes Whole = Image.File();
  const Bytes Te = Image.TeFile();
  // The fixed seed makes the same damage on each run, so a failing round can be repeated.
  std::mt19937 Random(1234);
  const UINTN Regions[][2] = {
      {0, 0x400}, {DEBUG_RVA, 0x40}, {CODEVIEW_RVA, 0x30}, {RESOURCE_RVA, 0x60}, {0x3000, 0x10}};
  UINTN Refused = 0;
  for (int Round = 0; Round < 3000; Round++) {
    // One round in four damages the TE form. Those rounds change four bytes, the others one to
    // three.
    Bytes File = Round % 4 == 3 ? Te : Whole;
    for (int Flip = 0; Flip < 1 + Round % 4; Flip++) {
      const auto& Region = Regions[Random() % std::size(Regions)];
      // The last modulo keeps the index within the file, which is shorter in TE form.
      const UINTN At = (Region[0] + Random() % Region[1]) % File.size();
      File[At] = UINT8(Random());
    }
    Loader Damaged(File);
    // Success is allowed, since a changed byte may not matter to the loader; the count only shows
    // that enough files were refused.
    if (EFI_ERROR(Damaged.LoadAndRelocate())) Refused++;
  }
  EXPECT_GT(Refused, 300u) << "the damage reached the checks";
}

TEST(PeCoffLoader, FindsThePdbNameWhetherTheDebugDataIsMappedOrNot) {
  auto Mapped = TestImage::Standard();
  Mapped.AddCodeView();
  Loader Pe(Mapped.File());
  ASSERT_EQ(Pe.LoadAndRelocate(), EFI_SUCCESS);
  ASSERT_NE(Pe.Image.PdbName, nullptr);
  EXPECT_STREQ(Pe.Image.PdbName, PDB_NAME);
  EXPECT_EQ(Pe.Image.PdbName, reinterpret_cast<CHAR8*>(Pe.Memory.get() + CODEVIEW_RVA + 24));
  // Finds the name again from the loaded memory alone, without the context.
  EXPECT_EQ(PeCoffGetPdbPointer(Pe.Memory.get()), Pe.Image.PdbName);

  // Debug data that no section maps is read from the file and placed after the last section.
  auto Unmapped = TestImage::Standard();
  Unmapped.AddCodeView();
  Bytes Record(24 + sizeof(PDB_NAME), 0);
  Put(Record, 0, CODEVIEW_SIGNATURE_RSDS);
  std::memcpy(Record.data() + 24, PDB_NAME, sizeof(PDB_NAME));
  // 0x5000 is past the raw data of .reloc, which ends at 0x3200, so no section covers the record.
  Unmapped.Extra.push_back({0x5000, Record});
  // An RVA of 0 says that the data is not mapped, which leaves FileOffset as the only way to find
  // it.
  Put(Unmapped.Data(), DEBUG_RVA - DATA_RVA + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA), UINT32(0));
  Put(Unmapped.Data(), DEBUG_RVA - DATA_RVA + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset), UINT32(0x5000));
  Loader Moved(Unmapped.File());
  ASSERT_EQ(Moved.Info(), EFI_SUCCESS);
  EXPECT_EQ(Moved.Image.ImageSize, 0x4000 + Record.size()) << "the image grows by the debug data";
  ASSERT_EQ(Moved.LoadAndRelocate(), EFI_SUCCESS);
  const UINT32 Place = 0x3000 + 0x200;  // the last section's address plus its larger size
  // The file had 0 in this field; the loader writes the new place into the loaded copy, so later
  // readers find the record there.
  EXPECT_EQ(Moved.At<UINT32>(DEBUG_RVA + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA)), Place);
  EXPECT_STREQ(Moved.Image.PdbName, PDB_NAME);
  EXPECT_EQ(Moved.Image.PdbName, reinterpret_cast<CHAR8*>(Moved.Memory.get() + Place + 24));
}

TEST(PeCoffLoader, FindsTheHiiResourceData) {
  auto Image = TestImage::Standard();
  Image.AddHiiResource();
  Loader Pe(Image.File());
  ASSERT_EQ(Pe.LoadAndRelocate(), EFI_SUCCESS);
  // The address comes from the RVA in the data entry at the end of the tree, not from the resource
  // directory's own.
  EXPECT_EQ(Pe.Image.HiiResourceAddress, Pe.Image.ImageAddress + HII_DATA_RVA);

  Loader Plain(TestImage::Standard().File());
  ASSERT_EQ(Plain.LoadAndRelocate(), EFI_SUCCESS);
  EXPECT_EQ(Plain.Image.HiiResourceAddress, 0u);
}

TEST(PeCoffLoader, RefusesMemoryThatIsTooSmallOrMissing) {
  Loader Pe(TestImage::Standard().File());
  ASSERT_EQ(Pe.Load(), EFI_SUCCESS);
  // One byte less than the image's SizeOfImage of 0x4000.
  Pe.Image.ImageSize = 0x3FFF;
  EXPECT_EQ(PeCoffLoadImage(&Pe.Image), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Pe.Image.ImageError, PECOFF_ERROR_TOO_SMALL);
  Pe.Image.ImageSize = 0x4000;  // refused before anything is written
  // The memory starts on a 0x1000 boundary, so adding half of that breaks the section alignment.
  Pe.Image.ImageAddress += 0x800;
  EXPECT_EQ(PeCoffLoadImage(&Pe.Image), EFI_INVALID_PARAMETER) << "not on a section boundary";
  EXPECT_EQ(Pe.Image.ImageError, PECOFF_ERROR_ALIGNMENT);
  Pe.Image.ImageSize = 0x4000;
  Pe.Image.ImageAddress = 0;
  EXPECT_EQ(PeCoffLoadImage(&Pe.Image), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pe.Image.ImageError, PECOFF_ERROR_ADDRESS);
  EXPECT_EQ(PeCoffGetImageInfo(nullptr), EFI_INVALID_PARAMETER);
}

// An image that GNU ld linked from C, the way the firmware build links every image.
TEST(PeCoffLoader, RelocatesAnImageTheLinkerMade) {
  std::ifstream Stream(PE_COFF_FIXTURE_IMAGE, std::ios::binary);
  ASSERT_TRUE(Stream) << PE_COFF_FIXTURE_IMAGE;
  // The empty braces make an end-of-stream iterator, so the whole file is read.
  Loader Pe(Bytes(std::istreambuf_iterator<char>(Stream), {}));
  ASSERT_EQ(Pe.LoadAndRelocate(), EFI_SUCCESS) << Pe.Image.ImageError;
  EXPECT_EQ(Pe.Image.ImageType, EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);

  // Mirrors MARKER in the fixture with its pointers as plain 64-bit addresses; the order and sizes
  // of the fields must match.
  struct MARKER {
    UINT64 Magic;
    UINT64 Self, Entry, Text, Zeroed;
  };
  const UINT8* Start = Pe.Memory.get();
  const MARKER* Found = nullptr;
  // The linker chooses where the marker goes, so it has to be searched for. Its first field is
  // 8-byte aligned, hence the step, and the bound keeps the whole structure inside the image.
  for (UINT64 Offset = 0; Offset + sizeof(MARKER) <= Pe.Image.ImageSize; Offset += 8) {
    if (Pe.At<UINT64>(Offset) == 0x5E1F5E1F0BADCAFEull) Found = reinterpret_cast<const MARKER*>(Start + Offset);
  }
  ASSERT_NE(Found, nullptr);
  // The field holds the marker's own address, which matches its place in memory only if the fix-up
  // was applied correctly.
  EXPECT_EQ(Found->Self, reinterpret_cast<UINT64>(Found));
  EXPECT_EQ(Found->Entry, Pe.Image.EntryPoint);
  // The bounds are asserted before the string is read, so a badly relocated pointer ends the test
  // instead of being followed.
  ASSERT_GT(Found->Text, Pe.Image.ImageAddress);
  ASSERT_LT(Found->Text, Pe.Image.ImageAddress + Pe.Image.ImageSize);
  EXPECT_STREQ(reinterpret_cast<const char*>(Found->Text), "relocated");

  // The uninitialised data takes no room in the file, and the loader zeroes its memory.
  ASSERT_GE(Found->Zeroed, Pe.Image.ImageAddress);
  // 512 has to match the length of Counters in the fixture.
  ASSERT_LE(Found->Zeroed + 512 * sizeof(UINT64), Pe.Image.ImageAddress + Pe.Image.ImageSize);
  const auto* Zeroed = reinterpret_cast<const UINT64*>(Found->Zeroed);
  // Load filled the memory with 0xAA, so zeros here can only come from the loader.
  EXPECT_TRUE(std::all_of(Zeroed, Zeroed + 512, [](UINT64 Value) { return Value == 0; }));
  // The array alone takes 4096 bytes, so a smaller file cannot contain it.
  EXPECT_LT(Pe.File.size(), 512 * sizeof(UINT64)) << "the file stores the uninitialised data";
}

}  // namespace
