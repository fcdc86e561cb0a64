// Firmware volumes, files and sections: what the walks find, and a table of damaged volumes, files and sections
// that each end in a status.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/pei_machine.h"

namespace {
using pei_test::Arena;
using pei_test::CoreFixture;
using pei_test::TestGuid;

const EFI_GUID A = TestGuid(0xA), B = TestGuid(0xB), C = TestGuid(0xC);

struct Volumes : ::testing::Test, CoreFixture {
  Arena Space{0x40000};
  UINT8* Load(const fv::Bytes& Volume) {
    std::memcpy(Space.Data, Volume.data(), Volume.size());
    HandOff.BootFirmwareVolumeBase = Space.Data;
    HandOff.BootFirmwareVolumeSize = Volume.size();
    return Space.Data;
  }
  EFI_STATUS Register(const fv::Bytes& Volume) {
    Load(Volume);
    return PeiFvInitCore(&Private, &HandOff);
  }
  EFI_STATUS NextFile(UINT8 Type, EFI_PEI_FILE_HANDLE* File) {
    return (*Services())->FfsFindNextFile(Services(), Type, Space.Data, File);
  }
  std::vector<EFI_GUID> Names(UINT8 Type = EFI_FV_FILETYPE_ALL) {
    std::vector<EFI_GUID> Found;
    for (EFI_PEI_FILE_HANDLE File = nullptr; !EFI_ERROR(NextFile(Type, &File));) {
      Found.push_back(static_cast<EFI_FFS_FILE_HEADER*>(File)->Name);
    }
    return Found;
  }
  EFI_STATUS Section(EFI_PEI_FILE_HANDLE File, UINT8 Type, UINTN Instance, void** Data, UINT32* Auth) {
    return (*Services())->FindSectionData3(Services(), Type, Instance, File, Data, Auth);
  }
};

fv::File Raw(const EFI_GUID& Name, UINT8 Type, fv::Bytes Data) {
  return {Name, Type, {fv::Leaf(EFI_SECTION_RAW, std::move(Data))}};
}

TEST_F(Volumes, WalksFilesInOrderSkippingPadsAndLargeFilesOfFfs2) {
  fv::File Large = Raw(C, EFI_FV_FILETYPE_PEIM, {1});
  Large.Large = true;
  const fv::Bytes Volume =
      fv::Volume({Raw(A, EFI_FV_FILETYPE_PEIM, {1}), Raw(TestGuid(0xF0), EFI_FV_FILETYPE_FFS_PAD, {0}), Large,
                  Raw(B, EFI_FV_FILETYPE_FREEFORM, {2})},
                 {.ExtHeader = true});
  ASSERT_EQ(Register(Volume), EFI_SUCCESS);
  EXPECT_EQ(Names(), (std::vector<EFI_GUID>{A, B}));
  EXPECT_EQ(Names(EFI_FV_FILETYPE_PEIM), (std::vector<EFI_GUID>{A}));
  EFI_PEI_FILE_HANDLE First = nullptr;
  ASSERT_EQ(NextFile(EFI_FV_FILETYPE_ALL, &First), EFI_SUCCESS);
  EXPECT_EQ(static_cast<UINT8*>(First), Space.Data + fv::FirstFile({.ExtHeader = true}));
}

TEST_F(Volumes, Ffs3ReturnsLargeFilesAndPolarityZeroIsRead) {
  fv::File Large = Raw(C, EFI_FV_FILETYPE_PEIM, {1, 2, 3});
  Large.Large = true;
  ASSERT_EQ(Register(fv::Volume({Large, Raw(A, EFI_FV_FILETYPE_PEIM, {1})}, {.Ffs3 = true, .ErasePolarity = false})),
            EFI_SUCCESS);
  EXPECT_EQ(Names(), (std::vector<EFI_GUID>{C, A}));
  EFI_PEI_FILE_HANDLE File = nullptr;
  ASSERT_EQ(NextFile(EFI_FV_FILETYPE_ALL, &File), EFI_SUCCESS);
  EFI_FV_FILE_INFO Info;
  ASSERT_EQ((*Services())->FfsGetFileInfo(File, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.BufferSize, 4u + 3u);
  EXPECT_EQ(static_cast<UINT8*>(Info.Buffer), static_cast<UINT8*>(File) + 32);
}

TEST_F(Volumes, StatesDecideWhichFilesCount) {
  const fv::Bytes Built = fv::Volume({Raw(A, EFI_FV_FILETYPE_PEIM, {1}), Raw(B, EFI_FV_FILETYPE_PEIM, {2})});
  const struct {
    UINT8 State;  // as stored with erase polarity 1
    std::vector<EFI_GUID> Found;
  } Cases[] = {
      {UINT8(~0x07), {A, B}},  // data valid, with the lower bits
      {UINT8(~0x0F), {A, B}},  // marked for update
      {UINT8(~0x1F), {B}},     // deleted: stepped over whole
      {UINT8(~0x03), {}},      // header valid only: the search ends
  };
  for (const auto& Case : Cases) {
    fv::Bytes Volume = Built;
    Volume[fv::FirstFile() + offsetof(EFI_FFS_FILE_HEADER, State)] = Case.State;
    ASSERT_EQ(Register(Volume), EFI_SUCCESS);
    EXPECT_EQ(Names(), Case.Found) << int(Case.State);
  }
}

// Each damage ends the search with EFI_NOT_FOUND: no loop, no read outside the volume.
TEST_F(Volumes, DamagedFilesEndTheSearch) {
  const fv::Bytes Built = fv::Volume({Raw(A, EFI_FV_FILETYPE_PEIM, {1, 2, 3, 4})}, {.Length = 0x2000});
  const UINTN At = fv::FirstFile();
  const struct {
    const char* What;
    std::function<void(UINT8*)> Damage;
  } Cases[] = {
      {"size 0", [](UINT8* F) { fv::Put24(F + 20, 0); }},
      {"size below the header", [](UINT8* F) { fv::Put24(F + 20, 23); }},
      {"size past the volume", [](UINT8* F) { fv::Put24(F + 20, 0x2000); }},
      {"large size past the volume",
       [](UINT8* F) {
         F[19] |= FFS_ATTRIB_LARGE_FILE;
         const UINT64 Huge = ~UINT64(0) - 8;
         std::memcpy(F + 24, &Huge, 8);
       }},
      {"header checksum", [](UINT8* F) { F[16] ^= 1; }},
      {"data checksum", [](UINT8* F) { F[17] = 0x55; }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    fv::Bytes Volume = Built;
    Case.Damage(Volume.data() + At);
    if (std::string(Case.What) != "header checksum" && std::string(Case.What) != "data checksum") {
      fv::Reseal(Volume.data() + At, true);
    }
    ASSERT_EQ(Register(Volume), EFI_SUCCESS);
    EFI_PEI_FILE_HANDLE File = nullptr;
    EXPECT_EQ(NextFile(EFI_FV_FILETYPE_ALL, &File), EFI_NOT_FOUND);
    EXPECT_EQ(File, nullptr);
  }
}

TEST_F(Volumes, DamagedVolumeHeadersAreRefused) {
  const fv::Bytes Built = fv::Volume({Raw(A, EFI_FV_FILETYPE_PEIM, {1})}, {.ExtHeader = true, .Length = 0x2000});
  const struct {
    const char* What;
    std::function<void(EFI_FIRMWARE_VOLUME_HEADER*)> Damage;
  } Cases[] = {
      {"length past the buffer", [](EFI_FIRMWARE_VOLUME_HEADER* H) { H->FvLength = 0x100000; }},
      {"header longer than the volume", [](EFI_FIRMWARE_VOLUME_HEADER* H) { H->HeaderLength = 0xFFFF; }},
      {"extended header outside", [](EFI_FIRMWARE_VOLUME_HEADER* H) { H->ExtHeaderOffset = 0x1FF0; }},
      {"signature", [](EFI_FIRMWARE_VOLUME_HEADER* H) { H->Signature = 0; }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    fv::Bytes Volume = Built;
    Case.Damage(reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(Volume.data()));
    EXPECT_EQ(Register(Volume), EFI_VOLUME_CORRUPTED);
  }
}

TEST_F(Volumes, SectionInstancesCountThroughEncapsulations) {
  const EFI_GUID Wrapper = TestGuid(0x77);
  fv::File File{A,
                EFI_FV_FILETYPE_PEIM,
                {fv::Leaf(EFI_SECTION_RAW, {1}),
                 fv::Guided(Wrapper, EFI_GUIDED_SECTION_AUTH_STATUS_VALID, {fv::Leaf(EFI_SECTION_RAW, {2})}),
                 fv::Leaf(EFI_SECTION_RAW, {3})}};
  ASSERT_EQ(Register(fv::Volume({File})), EFI_SUCCESS);
  EFI_PEI_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(NextFile(EFI_FV_FILETYPE_ALL, &Handle), EFI_SUCCESS);
  const struct {
    UINTN Instance;
    UINT8 Value;
    UINT32 Auth;
  } Cases[] = {{0, 1, 0}, {1, 2, EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED}, {2, 3, 0}};
  for (const auto& Case : Cases) {
    void* Data;
    UINT32 Auth = 0xFF;
    ASSERT_EQ(Section(Handle, EFI_SECTION_RAW, Case.Instance, &Data, &Auth), EFI_SUCCESS);
    EXPECT_EQ(*static_cast<UINT8*>(Data), Case.Value);
    EXPECT_EQ(Auth, Case.Auth);
  }
  void* Data;
  UINT32 Auth;
  EXPECT_EQ(Section(Handle, EFI_SECTION_RAW, 3, &Data, &Auth), EFI_NOT_FOUND);
  EXPECT_EQ(Private.SectionCache.Count, 1u);  // the GUIDed section was opened once
}

TEST_F(Volumes, DamagedSectionsAreNotFound) {
  const EFI_GUID Wrapper = TestGuid(0x77);
  const auto Build = [&](std::vector<fv::Section> Sections) {
    return fv::Volume({{A, EFI_FV_FILETYPE_PEIM, Sections}});
  };
  std::vector<fv::Section> Deep = {fv::Leaf(EFI_SECTION_RAW, {9})};
  for (int Level = 0; Level < 20; Level++) Deep = {fv::Guided(Wrapper, 0, Deep)};
  const UINTN Body = fv::FirstFile() + 24;  // the first section header
  const struct {
    const char* What;
    fv::Bytes Volume;
    std::function<void(UINT8*)> Damage;
  } Cases[] = {
      {"size 0", Build({fv::Leaf(EFI_SECTION_PE32, {1, 2, 3, 4}), fv::Leaf(EFI_SECTION_RAW, {1})}),
       [](UINT8* S) { fv::Put24(S, 0); }},
      {"size below its header", Build({fv::Leaf(EFI_SECTION_PE32, {1}), fv::Leaf(EFI_SECTION_RAW, {1})}),
       [](UINT8* S) { fv::Put24(S, 3); }},
      {"size past the file", Build({fv::Leaf(EFI_SECTION_PE32, {1}), fv::Leaf(EFI_SECTION_RAW, {1})}),
       [](UINT8* S) { fv::Put24(S, 0x100); }},
      {"extended size past the file", Build({{EFI_SECTION_PE32, {1, 2, 3, 4}, true}, fv::Leaf(EFI_SECTION_RAW, {1})}),
       [](UINT8* S) { std::memset(S + 4, 0xFF, 4); }},
      {"GUIDed data offset past the section", Build({fv::Guided(Wrapper, 0, {fv::Leaf(EFI_SECTION_RAW, {1})})}),
       [](UINT8* S) { S[20] = 0xF0; }},
      {"GUIDed data offset inside its header", Build({fv::Guided(Wrapper, 0, {fv::Leaf(EFI_SECTION_RAW, {1})})}),
       [](UINT8* S) { S[20] = 4; }},
      {"GUIDed sections nested too deep", Build(Deep), [](UINT8*) {}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    fv::Bytes Volume = Case.Volume;
    Case.Damage(Volume.data() + Body);
    // The file's data checksum is the fixed one, so the file stays valid.
    ASSERT_EQ(Register(Volume), EFI_SUCCESS);
    EFI_PEI_FILE_HANDLE Handle = nullptr;
    ASSERT_EQ(NextFile(EFI_FV_FILETYPE_ALL, &Handle), EFI_SUCCESS);
    void* Data;
    UINT32 Auth;
    EXPECT_EQ(Section(Handle, EFI_SECTION_RAW, 0, &Data, &Auth), EFI_NOT_FOUND);
  }
}

TEST_F(Volumes, VolumeInfoNamesTheVolume) {
  ASSERT_EQ(Register(fv::Volume({Raw(A, EFI_FV_FILETYPE_PEIM, {1})}, {.ExtHeader = true})), EFI_SUCCESS);
  EFI_FV_INFO Info;
  ASSERT_EQ((*Services())->FfsGetVolumeInfo(Space.Data, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.FvName, fv::VolumeOptions{}.Name);
  EXPECT_EQ(Info.FvSize, 0x10000u);
  EXPECT_EQ((*Services())->FfsGetVolumeInfo(Space.Data + 8, &Info), EFI_INVALID_PARAMETER);
  EFI_PEI_FV_HANDLE Handle;
  EXPECT_EQ((*Services())->FfsFindNextVolume(Services(), 0, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, Space.Data);
  EXPECT_EQ((*Services())->FfsFindNextVolume(Services(), 1, &Handle), EFI_NOT_FOUND);
}
}  // namespace

namespace {
const EFI_GUID OtherFormat = TestGuid(0xF0F);
std::vector<EFI_PEI_FV_HANDLE> Processed;
EFI_STATUS EFIAPI ProcessOtherVolume(const EFI_PEI_FIRMWARE_VOLUME_PPI*, void* Buffer, UINTN,
                                     EFI_PEI_FV_HANDLE* Handle) {
  Processed.push_back(Buffer);
  *Handle = Buffer;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI NoFiles(const EFI_PEI_FIRMWARE_VOLUME_PPI*, EFI_FV_FILETYPE, EFI_PEI_FV_HANDLE,
                          EFI_PEI_FILE_HANDLE*) {
  return EFI_NOT_FOUND;
}

TEST_F(Volumes, VolumesOfAnUnknownFormatWaitForTheirPpi) {
  ASSERT_EQ(Register(fv::Volume({})), EFI_SUCCESS);
  UINT8 Volumes[6][16];
  for (auto& Volume : Volumes) {
    EFI_PEI_FIRMWARE_VOLUME_INFO_PPI Info = {OtherFormat, Volume, sizeof(Volume), nullptr, nullptr};
    EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                         const_cast<EFI_GUID*>(&EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID), &Info};
    // The notification copies the announcement; the descriptor may go.
    ASSERT_EQ(PeiSvcInstallPpi(&Descriptor), EFI_SUCCESS);
  }
  EXPECT_EQ(Private.UnknownVolumeCount, 5u);  // the sixth does not fit the queue
  Processed.clear();
  EFI_PEI_FIRMWARE_VOLUME_PPI Other = {};
  Other.ProcessVolume = ProcessOtherVolume;
  Other.FindFileByType = NoFiles;
  EFI_PEI_PPI_DESCRIPTOR OtherDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            const_cast<EFI_GUID*>(&OtherFormat), &Other};
  ASSERT_EQ(PeiSvcInstallPpi(&OtherDescriptor), EFI_SUCCESS);
  // Five queued volumes, each taken once, in order; the registry then holds the boot volume and five more.
  ASSERT_EQ(Processed.size(), 5u);
  for (UINTN Index = 0; Index < 5; Index++) EXPECT_EQ(Processed[Index], Volumes[Index]);
  EXPECT_EQ(Private.VolumeCount, 6u);
  for (UINTN Index = 0; Index < 5; Index++) EXPECT_TRUE(Private.UnknownVolumes[Index].Used);
}

TEST_F(Volumes, AnAnnouncementThatCannotBeMadeInstallsNothing) {
  ASSERT_EQ(Register(fv::Volume({})), EFI_SUCCESS);
  const INTN Before = Private.Ppis.NextPpi;
  Private.Phit->EfiFreeMemoryTop = Private.Phit->EfiFreeMemoryBottom + 40;  // room for the PPI, not its names
  UINT8 Volume[16];
  EXPECT_EQ(PeiSvcInstallFvInfoPpi(nullptr, Volume, sizeof(Volume), &A, &B), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Private.Ppis.NextPpi, Before);
}
}  // namespace

namespace {
TEST_F(Volumes, WithTheSettingOnVolumesKnownOnlyFromHobsAreAnnouncedWhenAskedFor) {
  ASSERT_EQ(Register(fv::Volume({})), EFI_SUCCESS);
  Arena Hidden(0x2000);
  const fv::Bytes Volume = fv::Volume({Raw(A, EFI_FV_FILETYPE_PEIM, {1})}, {.Length = 0x2000});
  std::memcpy(Hidden.Data, Volume.data(), Volume.size());
  PeiHobBuildFv(reinterpret_cast<UINT64>(Hidden.Data), 0x2000);
  EFI_PEI_FV_HANDLE Handle;
  EXPECT_EQ((*Services())->FfsFindNextVolume(Services(), 1, &Handle), EFI_NOT_FOUND);
  EFI_PEI_FILE_HANDLE File = nullptr;
  EXPECT_EQ((*Services())->FfsFindNextFile(Services(), EFI_FV_FILETYPE_ALL, Hidden.Data, &File), EFI_NOT_FOUND);
  PeiSettings.SearchUnregisteredVolumes = 1;
  EXPECT_EQ((*Services())->FfsFindNextFile(Services(), EFI_FV_FILETYPE_ALL, Hidden.Data, &File), EFI_SUCCESS);
  ASSERT_EQ((*Services())->FfsFindNextVolume(Services(), 1, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, Hidden.Data);
}
}  // namespace

namespace {
int Decompressions = 0;
UINT8 Expanded[8] = {4, 0, 0, EFI_SECTION_RAW, 0x42};  // one raw section holding nothing but itself
EFI_STATUS EFIAPI CountingDecompress(const EFI_PEI_DECOMPRESS_PPI*, const EFI_COMPRESSION_SECTION*, void** Output,
                                     UINTN* Size) {
  Decompressions++;
  *Output = Expanded;
  *Size = 4;
  return EFI_SUCCESS;
}
const EFI_PEI_DECOMPRESS_PPI DECOMPRESS = {CountingDecompress};

int Extractions = 0;
UINT8 Extracted[8] = {5, 0, 0, EFI_SECTION_RAW, 0x77};
EFI_STATUS EFIAPI CountingExtract(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI*, const void*, void** Output, UINTN* Size,
                                  UINT32* Authentication) {
  Extractions++;
  *Output = Extracted;
  *Size = 5;
  *Authentication = EFI_AUTH_STATUS_IMAGE_SIGNED;
  return EFI_SUCCESS;
}
const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI EXTRACTION = {CountingExtract};

TEST_F(Volumes, OpenedEncapsulationsAreCachedSixteenAtATime) {
  std::vector<fv::File> Files;
  for (UINT32 Index = 0; Index < 17; Index++) {
    Files.push_back(
        {TestGuid(0x300 + Index), EFI_FV_FILETYPE_FREEFORM, {fv::Leaf(EFI_SECTION_COMPRESSION, {0, 0, 0, 0, 1})}});
  }
  ASSERT_EQ(Register(fv::Volume(Files)), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                       const_cast<EFI_GUID*>(&EFI_PEI_DECOMPRESS_PPI_GUID),
                                       const_cast<EFI_PEI_DECOMPRESS_PPI*>(&DECOMPRESS)};
  ASSERT_EQ(PeiSvcInstallPpi(&Descriptor), EFI_SUCCESS);
  std::vector<EFI_PEI_FILE_HANDLE> Handles;
  for (EFI_PEI_FILE_HANDLE File = nullptr; !EFI_ERROR(NextFile(EFI_FV_FILETYPE_FREEFORM, &File));)
    Handles.push_back(File);
  ASSERT_EQ(Handles.size(), 17u);
  Decompressions = 0;
  void* Data;
  UINT32 Auth;
  ASSERT_EQ(Section(Handles[0], EFI_SECTION_RAW, 0, &Data, &Auth), EFI_SUCCESS);
  EXPECT_EQ(Data, Expanded + 4);
  ASSERT_EQ(Section(Handles[0], EFI_SECTION_RAW, 0, &Data, &Auth), EFI_SUCCESS);
  EXPECT_EQ(Decompressions, 1);  // the cache answered
  for (UINTN Index = 1; Index < 17; Index++)
    ASSERT_EQ(Section(Handles[Index], EFI_SECTION_RAW, 0, &Data, &Auth), EFI_SUCCESS);
  EXPECT_EQ(Decompressions, 17);
  ASSERT_EQ(Section(Handles[0], EFI_SECTION_RAW, 0, &Data, &Auth), EFI_SUCCESS);
  EXPECT_EQ(Decompressions, 18);  // the 17th replaced the oldest
}

TEST_F(Volumes, GuidedSectionsGoToTheirPpiOnlyWhenTheBoardNamedIt) {
  const EFI_GUID Method = TestGuid(0x6E7);
  fv::File File{A,
                EFI_FV_FILETYPE_FREEFORM,
                {fv::Guided(Method, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, {fv::Leaf(EFI_SECTION_RAW, {1})})}};
  ASSERT_EQ(Register(fv::Volume({File})), EFI_SUCCESS);
  EFI_PEI_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(NextFile(EFI_FV_FILETYPE_ALL, &Handle), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                       const_cast<EFI_GUID*>(&Method),
                                       const_cast<EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI*>(&EXTRACTION)};
  ASSERT_EQ(PeiSvcInstallPpi(&Descriptor), EFI_SUCCESS);
  void* Data;
  UINT32 Auth;
  Extractions = 0;
  // Processing is required and no HOB names the method: the section cannot be opened.
  EXPECT_EQ(Section(Handle, EFI_SECTION_RAW, 0, &Data, &Auth), EFI_NOT_FOUND);
  auto* Named = static_cast<EFI_HOB_GUID_TYPE*>(PeiHobCreate(EFI_HOB_TYPE_GUID_EXTENSION, 24 + 16));
  Named->Name = Method;
  std::memcpy(Named + 1, &Method, sizeof(Method));
  ASSERT_EQ(Section(Handle, EFI_SECTION_RAW, 0, &Data, &Auth), EFI_SUCCESS);
  EXPECT_EQ(Data, Extracted + 4);
  EXPECT_EQ(Auth, EFI_AUTH_STATUS_IMAGE_SIGNED);
  EXPECT_EQ(Extractions, 1);
}

TEST_F(Volumes, AVolumeAnnouncedTwiceIsRegisteredOnceWithTheStatusOfInfo2) {
  ASSERT_EQ(Register(fv::Volume({})), EFI_SUCCESS);
  Arena Other(0x2000);
  const fv::Bytes Volume = fv::Volume({}, {.Length = 0x2000});
  std::memcpy(Other.Data, Volume.data(), Volume.size());
  ASSERT_EQ(PeiSvcInstallFvInfoPpi(nullptr, Other.Data, 0x2000, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(PeiSvcInstallFvInfo2Ppi(nullptr, Other.Data, 0x2000, nullptr, nullptr, 0x02), EFI_SUCCESS);
  ASSERT_EQ(PeiSvcInstallFvInfoPpi(nullptr, Other.Data, 0x2000, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Private.VolumeCount, 2u);
  EXPECT_EQ(Private.Volumes[1].AuthenticationStatus, 0x02u);
}
}  // namespace

namespace {
// Damage at random places of a volume with files of every kind: every walk ends, and no read leaves the volume
// (it lies in heap memory here, so the address sanitizer sees any byte read past it).
TEST_F(Volumes, RandomDamageNeverLeadsAWalkOutOfTheVolume) {
  const EFI_GUID Wrapper = TestGuid(0x77);
  fv::File Large = Raw(C, EFI_FV_FILETYPE_PEIM, {1, 2});
  Large.Large = true;
  const fv::Bytes Depex = fv::Depex({{EFI_DEP_PUSH, &A}, {EFI_DEP_NOT, nullptr}, {EFI_DEP_END, nullptr}});
  const fv::Bytes Built = fv::Volume(
      {{A, EFI_FV_FILETYPE_PEIM, {fv::Leaf(EFI_SECTION_PEI_DEPEX, Depex), fv::Leaf(EFI_SECTION_RAW, {1, 2, 3})}},
       {B,
        EFI_FV_FILETYPE_FREEFORM,
        {fv::Guided(Wrapper, EFI_GUIDED_SECTION_AUTH_STATUS_VALID,
                    {fv::Leaf(EFI_SECTION_RAW, {4}), fv::Guided(Wrapper, 0, {fv::Leaf(EFI_SECTION_RAW, {5})})})}},
       Large,
       Raw(TestGuid(0xD), EFI_FV_FILETYPE_PEIM, {6})},
      {.Ffs3 = true, .ExtHeader = true, .Length = 0x400});
  UINT32 Seed = 12345;
  const auto Next = [&Seed] { return Seed = Seed * 1103515245 + 12345, Seed >> 8; };
  for (int Round = 0; Round < 2000; Round++) {
    std::vector<UINT8> Volume(Built);
    for (int Flip = 0, Count = 1 + Next() % 4; Flip < Count; Flip++) {
      Volume[Next() % 0x180] ^= UINT8(1 + Next() % 255);
    }
    HandOff.BootFirmwareVolumeBase = Volume.data();
    HandOff.BootFirmwareVolumeSize = Volume.size();
    std::memset(&Private.SectionCache, 0, sizeof(Private.SectionCache));
    if (EFI_ERROR(PeiFvInitCore(&Private, &HandOff))) continue;
    int Files = 0;
    for (EFI_PEI_FILE_HANDLE File = nullptr;
         !EFI_ERROR((*Services())->FfsFindNextFile(Services(), EFI_FV_FILETYPE_ALL, Volume.data(), &File));) {
      ASSERT_LT(++Files, 64) << "round " << Round;
      for (const UINT8 Type : {EFI_SECTION_RAW, EFI_SECTION_PEI_DEPEX, EFI_SECTION_PE32}) {
        for (UINTN Instance = 0; Instance < 3; Instance++) {
          void* Data;
          UINT32 Auth;
          if (EFI_ERROR(Section(File, Type, Instance, &Data, &Auth))) break;
          if (Type == EFI_SECTION_PEI_DEPEX) PeiDepexEvaluate(Services(), Data, PeiSectionDataSize(Data, Type));
        }
      }
      EFI_FV_FILE_INFO Info;
      (*Services())->FfsGetFileInfo(File, &Info);
    }
    // Each round registers its volume again from scratch.
    Private.VolumeCount = 0;
    Private.Ppis.NextPpi = 0;
    Private.Ppis.NotifyEnd = Private.Ppis.DispatchNotifyEnd = Private.Ppis.LastDispatchedNotify = 63;
  }
}
}  // namespace
