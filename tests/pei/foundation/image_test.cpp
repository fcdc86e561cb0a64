// Loading PE32+ images of PEIMs: in place before memory, copied into memory after it, and a table of damaged or
// foreign images that each end in a status.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "pi/te_image.h"
#include "support/pei_machine.h"
#include "uefi/images/pe_image.h"

namespace {
using pei_test::Outcome;
using pei_test::PeiMachine;
using pei_test::TestGuid;

const EFI_GUID ImageFile = TestGuid(0x1E), Loader = TestGuid(0x1F), Second = TestGuid(0x20);
const EFI_GUID FixturePpi = {0x1f5e1f5e, 0x0201, 0x0403, {5, 6, 7, 8, 9, 10, 11, 12}};

fv::Bytes FixtureImage() {
  std::ifstream File(EARLY_CORE_FIXTURE_PEIM, std::ios::binary);
  return fv::Bytes(std::istreambuf_iterator<char>(File), {});
}

// An image file whose PE32 data starts on a page of the volume, as the ROM lays PEIMs out: a pad file first,
// then the file with an empty raw section ahead of the image.
std::vector<fv::File> PageAligned(const EFI_GUID& Name, UINT8 Type, fv::Bytes Image) {
  fv::File Pad{TestGuid(0xFAD), EFI_FV_FILETYPE_FFS_PAD, {fv::Leaf(EFI_SECTION_RAW, fv::Bytes(4064 - 72 - 24 - 4))}};
  fv::File File{Name, Type, {fv::Leaf(EFI_SECTION_RAW, {}), fv::Leaf(EFI_SECTION_PE32, std::move(Image))}};
  return {Pad, File};
}

EFI_IMAGE_NT_HEADERS64* Headers(fv::Bytes& Image) {
  UINT32 Offset;
  std::memcpy(&Offset, Image.data() + offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew), 4);
  return reinterpret_cast<EFI_IMAGE_NT_HEADERS64*>(Image.data() + Offset);
}
EFI_IMAGE_SECTION_HEADER* FirstSection(fv::Bytes& Image) {
  auto* Nt = Headers(Image);
  return reinterpret_cast<EFI_IMAGE_SECTION_HEADER*>(reinterpret_cast<UINT8*>(&Nt->OptionalHeader) +
                                                     Nt->FileHeader.SizeOfOptionalHeader);
}

struct Images : ::testing::Test {
  PeiMachine Machine;
  void* Located() {
    void* Ppi = nullptr;
    return EFI_ERROR(PeiSvcLocatePpi(&FixturePpi, 0, nullptr, &Ppi)) ? nullptr : Ppi;
  }
};

TEST_F(Images, APeimRunsInPlaceBeforeMemoryRelocatedToWhereItLies) {
  void* Ppi = nullptr;
  auto Files = PageAligned(ImageFile, EFI_FV_FILETYPE_PEIM, FixtureImage());
  Files.push_back(Machine.Peim(Loader, [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
    Ppi = Located();
    Machine.InstallDxeIpl(S);
  }));
  ASSERT_EQ(Machine.Run(fv::Volume(Files)), Outcome::DxeIpl);
  ASSERT_NE(Ppi, nullptr);
  EXPECT_STREQ(static_cast<const char*>(Ppi), "relocated");
  const auto* At = static_cast<const UINT8*>(Ppi);
  EXPECT_GT(At, Machine.Boot.Data);
  EXPECT_LT(At, Machine.Boot.Data + Machine.Boot.Size);
}

TEST_F(Images, AfterMemoryAPeimIsCopiedIntoPages) {
  void* Ppi = nullptr;
  auto Files = PageAligned(ImageFile, EFI_FV_FILETYPE_PEIM, FixtureImage());
  // The memory installer runs first (a priori), the image next, the reader last.
  Files.push_back(Machine.Peim(Loader, [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
    Ppi = Located();
    Machine.InstallDxeIpl(S);
  }));
  Files.push_back(
      Machine.Peim(Second, [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) { Machine.InstallMemory(S); }));
  Files.push_back(PeiMachine::AprioriFile({Second, ImageFile, Loader}));
  ASSERT_EQ(Machine.Run(fv::Volume(Files)), Outcome::DxeIpl);
  ASSERT_NE(Ppi, nullptr);
  EXPECT_STREQ(static_cast<const char*>(Ppi), "relocated");
  const auto* At = static_cast<const UINT8*>(Ppi);
  EXPECT_GT(At, Machine.Permanent.Data);
  EXPECT_LT(At, Machine.Permanent.Data + Machine.Permanent.Size);
}

// Each image is loaded through EarlyCore's load-file PPI from a PEIM; none of them runs.
TEST_F(Images, DamagedOrForeignImagesEndInAStatus) {
  const struct {
    const char* What;
    std::function<void(fv::Bytes&)> Change;
    EFI_STATUS Status;
  } Cases[] = {
      {"file layout differs from memory layout", [](fv::Bytes& I) { FirstSection(I)->PointerToRawData += 0x10; },
       EFI_LOAD_ERROR},
      {"image larger than its section", [](fv::Bytes& I) { Headers(I)->OptionalHeader.SizeOfImage += 0x10000; },
       EFI_LOAD_ERROR},
      {"cut short", [](fv::Bytes& I) { I.resize(0x1100); }, EFI_UNSUPPORTED},
      {"AArch64", [](fv::Bytes& I) { Headers(I)->FileHeader.Machine = EFI_IMAGE_MACHINE_AARCH64; }, EFI_UNSUPPORTED},
      {"unknown machine", [](fv::Bytes& I) { Headers(I)->FileHeader.Machine = 0x01C2; }, EFI_UNSUPPORTED},
      {"no PE signature", [](fv::Bytes& I) { Headers(I)->Signature = 0; }, EFI_UNSUPPORTED},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    PeiMachine Run;
    fv::Bytes Image = FixtureImage();
    Case.Change(Image);
    auto Files = PageAligned(ImageFile, EFI_FV_FILETYPE_DRIVER, Image);
    EFI_STATUS Status = EFI_SUCCESS;
    Files.push_back(Run.Peim(Loader, [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
      EFI_PEI_FILE_HANDLE File;
      ASSERT_EQ((*S)->FfsFindFileByName(&ImageFile, Run.Boot.Data, &File), EFI_SUCCESS);
      EFI_PEI_LOAD_FILE_PPI* LoadFile;
      ASSERT_EQ(PeiSvcLocatePpi(&EFI_PEI_LOAD_FILE_PPI_GUID, 0, nullptr, reinterpret_cast<void**>(&LoadFile)),
                EFI_SUCCESS);
      EFI_PHYSICAL_ADDRESS Address, Entry;
      UINT64 Size;
      UINT32 Authentication;
      Status = LoadFile->LoadFile(LoadFile, File, &Address, &Size, &Entry, &Authentication);
      Run.InstallDxeIpl(S);
    }));
    ASSERT_EQ(Run.Run(fv::Volume(Files)), Outcome::DxeIpl);
    EXPECT_EQ(Status, Case.Status);
  }
}

// A PEIM must be x64 code: EBC and IA32 images load but are not run.
TEST_F(Images, OnlyX64PeimsAreDispatched) {
  const UINT16 Machines[] = {EFI_IMAGE_MACHINE_EBC, EFI_IMAGE_MACHINE_IA32};
  for (const UINT16 Machine : Machines) {
    PeiMachine Run;
    fv::Bytes Image = FixtureImage();
    Headers(Image)->FileHeader.Machine = Machine;
    void* Ppi = &Run;
    auto Files = PageAligned(ImageFile, EFI_FV_FILETYPE_PEIM, Image);
    Files.push_back(Run.Peim(Loader, [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
      Ppi = Located();
      Run.InstallDxeIpl(S);
    }));
    ASSERT_EQ(Run.Run(fv::Volume(Files)), Outcome::DxeIpl);
    EXPECT_EQ(Ppi, nullptr) << Machine;
  }
}
}  // namespace

namespace {
// Both sections hold an image; the TE section comes first on the page, the PE32 section behind it.
TEST_F(Images, TheTeSectionIsSearchedBeforeThePe32Section) {
  for (const UINT8 TeFirst : {UINT8(1), UINT8(0)}) {
    PeiMachine Run;
    PeiSettings.TeBeforePe32 = TeFirst;
    auto Files = PageAligned(ImageFile, EFI_FV_FILETYPE_DRIVER, FixtureImage());
    Files[1].Sections[1].Type = EFI_SECTION_TE;
    Files[1].Sections.push_back(fv::Leaf(EFI_SECTION_PE32, FixtureImage()));
    EFI_STATUS Status = EFI_SUCCESS;
    EFI_PHYSICAL_ADDRESS Address = 0;
    Files.push_back(Run.Peim(Loader, [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
      EFI_PEI_FILE_HANDLE File;
      ASSERT_EQ((*S)->FfsFindFileByName(&ImageFile, Run.Boot.Data, &File), EFI_SUCCESS);
      EFI_PHYSICAL_ADDRESS Entry;
      UINT64 Size;
      UINT32 Authentication;
      Status = PeiFndLoadFileImage(S, File, &Address, &Size, &Entry, &Authentication);
      Run.InstallDxeIpl(S);
    }));
    ASSERT_EQ(Run.Run(fv::Volume(Files)), Outcome::DxeIpl);
    if (TeFirst != 0) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Address, reinterpret_cast<UINT64>(Run.Boot.Data) + 0x1000);
    } else {
      // The PE32 copy lies off its page, so it cannot run in place.
      EXPECT_TRUE(EFI_ERROR(Status));
    }
  }
}
}  // namespace

namespace {
TEST_F(Images, WithFixedAddressesAPeimGoesWhereTheBuildPlacedIt) {
  PeiSettings.FixedAddressLoading = ~UINT64(0);  // the highest free memory; images name offsets from its top
  PeiSettings.FixedPeiCodePages = 16;
  fv::Bytes Image = FixtureImage();
  EFI_IMAGE_SECTION_HEADER* Section = FirstSection(Image);
  while ((Section->Characteristics & EFI_IMAGE_SCN_CNT_CODE) != 0) Section++;
  const INT64 Offset = -INT64(16 * EFI_PAGE_SIZE);
  Section->PointerToRelocations = UINT32(UINT64(Offset));
  Section->PointerToLinenumbers = UINT32(UINT64(Offset) >> 32);

  void* Ppi = nullptr;
  const UINT64 PermanentEnd = reinterpret_cast<UINT64>(Machine.Permanent.Data) + Machine.Permanent.Size;
  auto Files = PageAligned(ImageFile, EFI_FV_FILETYPE_PEIM, Image);
  Files.push_back(Machine.Peim(Second, [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
    PeiHobBuildResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, reinterpret_cast<UINT64>(Machine.Permanent.Data),
                        Machine.Permanent.Size);
    Machine.InstallMemory(S, Machine.Permanent.Size / 2);
  }));
  Files.push_back(Machine.Peim(Loader, [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
    Ppi = Located();
    Machine.InstallDxeIpl(S);
  }));
  Files.push_back(PeiMachine::AprioriFile({Second, ImageFile, Loader}));
  ASSERT_EQ(Machine.Run(fv::Volume(Files)), Outcome::DxeIpl);
  ASSERT_NE(Ppi, nullptr);
  EXPECT_STREQ(static_cast<const char*>(Ppi), "relocated");
  // PEI memory ends 64 KiB below the top of the arena; the image lies in its top 16 pages.
  const UINT64 FixedTop = PermanentEnd - 0x10000;
  EXPECT_GE(reinterpret_cast<UINT64>(Ppi), FixedTop - 16 * EFI_PAGE_SIZE);
  EXPECT_LT(reinterpret_cast<UINT64>(Ppi), FixedTop);
  EXPECT_EQ(Machine.HandOffHobs->EfiMemoryBottom, PermanentEnd - 0x10000 - Machine.Permanent.Size / 2);
}
}  // namespace

namespace {
// The fixture as a TE image: the DOS, PE and optional headers give way to the 40-byte TE header.
fv::Bytes TeImage() {
  fv::Bytes Pe = FixtureImage();
  const auto* Nt = Headers(Pe);
  const UINT32 Stripped = UINT32(reinterpret_cast<const UINT8*>(FirstSection(Pe)) - Pe.data());
  EFI_TE_IMAGE_HEADER Te = {};
  Te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  Te.Machine = Nt->FileHeader.Machine;
  Te.NumberOfSections = UINT8(Nt->FileHeader.NumberOfSections);
  Te.Subsystem = UINT8(Nt->OptionalHeader.Subsystem);
  Te.StrippedSize = UINT16(Stripped);
  Te.AddressOfEntryPoint = Nt->OptionalHeader.AddressOfEntryPoint;
  Te.BaseOfCode = Nt->OptionalHeader.BaseOfCode;
  Te.ImageBase = Nt->OptionalHeader.ImageBase;
  Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC] =
      Nt->OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  fv::Bytes Out(sizeof(Te));
  std::memcpy(Out.data(), &Te, sizeof(Te));
  Out.insert(Out.end(), Pe.begin() + Stripped, Pe.end());
  return Out;
}

TEST_F(Images, ATeImageRunsInPlace) {
  const fv::Bytes Te = TeImage();
  UINT16 Stripped;
  std::memcpy(&Stripped, Te.data() + offsetof(EFI_TE_IMAGE_HEADER, StrippedSize), 2);
  // The TE header lies where the stripped headers ended: the sections stay on their pages.
  fv::File Pad{TestGuid(0xFAD), EFI_FV_FILETYPE_FFS_PAD, {fv::Leaf(EFI_SECTION_RAW, {})}};
  const UINTN DataAt = 0x1000 + Stripped - sizeof(EFI_TE_IMAGE_HEADER);  // in the volume
  Pad.Sections[0].Data.resize(DataAt - 72 - 24 - 4 - 24 - 4 - 4);
  fv::File File{ImageFile, EFI_FV_FILETYPE_PEIM, {fv::Leaf(EFI_SECTION_RAW, {}), fv::Leaf(EFI_SECTION_TE, Te)}};
  void* Ppi = nullptr;
  const fv::Bytes Volume =
      fv::Volume({Pad, File, Machine.Peim(Loader, [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
                    Ppi = Located();
                    Machine.InstallDxeIpl(S);
                  })});
  ASSERT_EQ(Volume[DataAt - 1], EFI_SECTION_TE) << "the fixture's layout moved";
  ASSERT_EQ(Machine.Run(Volume), Outcome::DxeIpl);
  ASSERT_NE(Ppi, nullptr);
  EXPECT_STREQ(static_cast<const char*>(Ppi), "relocated");
  EXPECT_GT(static_cast<UINT8*>(Ppi), Machine.Boot.Data);
  EXPECT_LT(static_cast<UINT8*>(Ppi), Machine.Boot.Data + Machine.Boot.Size);
}
}  // namespace
