// HandoffLoader as the build sets it (page tables on, 1 GiB pages and standard decompression off): its page
// tables, the stack's no-execute pages, the hand-off to the DXE core, the memory-type table and the decompress PPI.
#include "pei/platform/handoff-loader/handoff_loader.h"

#include <cstring>
#include <vector>

#include "libraries/pei-platform/pei_platform.h"
#include "pi/boot_mode.h"
#include "platform_machine.h"
#include "tolv/guids.h"

namespace {
using platform_test::PlatformMachine;
using platform_test::Tokens;

constexpr UINT64 PRESENT_WRITABLE = 0x3;
constexpr UINT64 LEAF_2M = 0x83;
constexpr UINT64 NO_EXECUTE = 1ULL << 63;
constexpr UINT64 ADDRESS_BITS = 0x000FFFFFFFFFF000ULL;
constexpr UINT32 EFER = 0xC0000080;

UINT64* Table(UINT64 Entry) { return reinterpret_cast<UINT64*>(Entry & ADDRESS_BITS); }

struct Handoff : PlatformMachine {
  Handoff() { InstallTokens(); }
  void GiveNx(bool Has) { Machine.Cpuid[{0x80000001, 0}].Edx = Has ? 1U << 20 : 0; }
  // 4 KiB leaves with bit 63 under the given top-level table.
  static UINTN NoExecutePages(const UINT64* Pml4) {
    UINTN Count = 0;
    for (UINTN Top = 0; Top < 512; ++Top) {
      if (!Pml4[Top]) continue;
      for (UINTN P = 0; P < 512; ++P) {
        const UINT64* Pdpt = Table(Pml4[Top]);
        if (!Pdpt[P]) continue;
        const UINT64* Directory = Table(Pdpt[P]);
        for (UINTN D = 0; D < 512; ++D) {
          if (Directory[D] & 0x80) continue;
          const UINT64* Pages = Table(Directory[D]);
          for (UINTN Page = 0; Page < 512; ++Page) Count += (Pages[Page] & NO_EXECUTE) != 0;
        }
      }
    }
    return Count;
  }
};

TEST_F(Handoff, PageTablesMapTheWholeWidthIdentically) {
  const struct {
    UINT8 Width;
    UINTN Pml4Entries, PdptEntries;
  } Cases[] = {{36, 1, 64}, {39, 1, 512}, {40, 2, 512}};
  PeiHobBuildCpu(36, 16);
  auto* Cpu = static_cast<EFI_HOB_CPU*>(PeiHobFirstOfType(EFI_HOB_TYPE_CPU));
  ASSERT_NE(Cpu, nullptr);
  for (const auto& [Width, Pml4Entries, PdptEntries] : Cases) {
    Cpu->SizeOfMemorySpace = Width;
    const UINT64 Before = Private.PermanentFreeTop;
    const auto* Pml4 = reinterpret_cast<const UINT64*>(HandoffCreatePageTables(0x7FF00000, 0x20000));
    ASSERT_NE(Pml4, nullptr);
    EXPECT_EQ(Before - Private.PermanentFreeTop, ((PdptEntries + 1) * Pml4Entries + 1) * 4096) << int(Width);
    UINT64 Address = 0;
    for (UINTN Top = 0; Top < 512; ++Top) {
      if (Top >= Pml4Entries) {
        EXPECT_EQ(Pml4[Top], 0u);
        continue;
      }
      EXPECT_EQ(Pml4[Top] & 0xFFF, PRESENT_WRITABLE);
      const UINT64* Pdpt = Table(Pml4[Top]);
      for (UINTN P = 0; P < 512; ++P) {
        if (P >= PdptEntries) {
          EXPECT_EQ(Pdpt[P], 0u);
          continue;
        }
        const UINT64* Directory = Table(Pdpt[P]);
        for (UINTN D = 0; D < 512; ++D, Address += 0x200000) {
          if (Directory[D] != (Address | LEAF_2M)) {
            ADD_FAILURE() << "width " << int(Width) << " leaf at " << std::hex << Address;
            return;
          }
        }
      }
    }
    EXPECT_EQ(Address, UINT64(Pml4Entries * PdptEntries) << 30);
    EXPECT_EQ(NoExecutePages(Pml4), 0u);
  }
  EXPECT_EQ(Machine.Msrs[EFER], 0u) << "no-execute was never asked for";
}

TEST_F(Handoff, TheWidthComesFromTheCpuHobOrTheProcessorAndStopsAt48) {
  EXPECT_EQ(HandoffAddressWidth(), 36) << "no HOB, no extended leaf";
  Machine.Cpuid[{0x80000000, 0}].Eax = 0x80000008;
  Machine.Cpuid[{0x80000008, 0}].Eax = 0x3028;
  EXPECT_EQ(HandoffAddressWidth(), 40);
  Machine.Cpuid[{0x80000008, 0}].Eax = 0x34;
  EXPECT_EQ(HandoffAddressWidth(), 48);
  PeiHobBuildCpu(52, 16);
  EXPECT_EQ(HandoffAddressWidth(), 48) << "the CPU HOB's 52 is capped";
}

TEST_F(Handoff, OnlyTheStackIsNonExecutableAndOnlyWhereTheProcessorHasNx) {
  const struct {
    bool Asked, Nx;
    UINT64 StackBase;
    UINTN Pages;
  } Cases[] = {
      {false, true, 0x7FF00000, 0},
      {true, false, 0x7FF00000, 0},
      {true, true, 0x7FF00000, 32},
      {true, true, 0x1FF000, 32},  // across a 2 MiB boundary: two directories split
  };
  for (const auto& [Asked, Nx, StackBase, Pages] : Cases) {
    Tokens[1] = Asked;
    GiveNx(Nx);
    Machine.Msrs[EFER] = 0x500;
    PeiHobBuildCpu(36, 16);
    const auto* Pml4 = reinterpret_cast<const UINT64*>(HandoffCreatePageTables(StackBase, 0x20000));
    ASSERT_NE(Pml4, nullptr);
    EXPECT_EQ(NoExecutePages(Pml4), Pages) << Asked << Nx << std::hex << StackBase;
    EXPECT_EQ(Machine.Msrs[EFER], Pages ? 0xD00u : 0x500u) << Asked << Nx;
    const UINT64* Directory = Table(Table(Pml4[0])[StackBase >> 30]);
    const UINT64 Split = Directory[(StackBase >> 21) & 511];
    if (Pages) {
      ASSERT_EQ(Split & 0x80, 0u);
      const UINT64* Leaves = Table(Split);
      const UINTN First = (StackBase >> 12) & 511;
      EXPECT_EQ(Leaves[First], StackBase | NO_EXECUTE | PRESENT_WRITABLE);
      if (First > 0) EXPECT_EQ(Leaves[First - 1], (StackBase - 0x1000) | PRESENT_WRITABLE);
    }
  }
}

TEST_F(Handoff, WithoutPagesForStackOrTablesTheHandOffReportsAndHalts) {
  ExhaustMemory();
  EXPECT_EQ(HandoffCreatePageTables(0x7FF00000, 0x20000), 0u);
  EXPECT_TRUE(Halts([] { HandoffStartDxeCore(0x1234, nullptr); }));
  EXPECT_EQ(Machine.ControlRegisters[3], 0u) << "no tables were switched to";
}

struct Entered {
  void* HobList = nullptr;
  bool EndOfPei = false;
  std::vector<EFI_HOB_MEMORY_ALLOCATION> Allocations;
  std::vector<EFI_VECTOR_HANDOFF_INFO> Vectors;
} Seen;

void EFIAPI FakeDxeCore(void* HobList, void*) {
  Seen.HobList = HobList;
  void* Ppi = nullptr;
  Seen.EndOfPei = PeiSvcLocatePpi(&EFI_PEI_END_OF_PEI_PHASE_PPI_GUID, 0, nullptr, &Ppi) == EFI_SUCCESS;
  for (void* Hob = PeiHobFirstOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION); Hob;
       Hob = PeiHobNextOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION,
                              static_cast<UINT8*>(Hob) + static_cast<EFI_HOB_GENERIC_HEADER*>(Hob)->HobLength)) {
    Seen.Allocations.push_back(*static_cast<EFI_HOB_MEMORY_ALLOCATION*>(Hob));
  }
  if (const EFI_HOB_GUID_TYPE* Hob = PeiHobFirstGuid(&EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID)) {
    const auto* Info = reinterpret_cast<const EFI_VECTOR_HANDOFF_INFO*>(Hob + 1);
    Seen.Vectors.assign(Info, Info + (Hob->Header.HobLength - sizeof(*Hob)) / sizeof(*Info));
  }
  pei_test::HaltRun();
}

TEST_F(Handoff, TheDxeCoreStartsOnANewStackThatTheStackHobNames) {
  Seen = {};
  PeiHobBuildMemoryAllocation(0x810000, 0x4000, EfiBootServicesData);
  auto Stack = Hobs<EFI_HOB_MEMORY_ALLOCATION>(EFI_HOB_TYPE_MEMORY_ALLOCATION).back();
  Stack->AllocDescriptor.Name = EFI_HOB_MEMORY_ALLOC_STACK_GUID;
  EFI_VECTOR_HANDOFF_INFO Vectors[] = {{0x0D, 0, {}}, {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}}, {0x99, 0x99, {}}};
  EFI_PEI_VECTOR_HANDOFF_INFO_PPI VectorPpi = {Vectors};
  EFI_PEI_PPI_DESCRIPTOR VectorDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                             const_cast<EFI_GUID*>(&EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID), &VectorPpi};
  ASSERT_EQ(PeiSvcInstallPpi(&VectorDescriptor), EFI_SUCCESS);
  int HobList = 0;
  PeiHobBuildCpu(36, 16);
  ASSERT_TRUE(Halts([&] { HandoffStartDxeCore(reinterpret_cast<UINT64>(FakeDxeCore), &HobList); }));

  EXPECT_EQ(Seen.HobList, &HobList);
  EXPECT_TRUE(Seen.EndOfPei);
  EXPECT_NE(Machine.ControlRegisters[3], 0u);
  EXPECT_EQ(Seen.Vectors.size(), 2u) << "up to and including the last-entry marker";
  const EFI_HOB_MEMORY_ALLOCATION* NewStack = nullptr;
  bool OldStackKept = false;
  for (const auto& Hob : Seen.Allocations) {
    if (Hob.AllocDescriptor.Name == EFI_HOB_MEMORY_ALLOC_STACK_GUID) NewStack = &Hob;
    OldStackKept |= Hob.AllocDescriptor.MemoryBaseAddress == 0x810000 && Hob.AllocDescriptor.MemoryLength == 0x4000 &&
                    Hob.AllocDescriptor.MemoryType == EfiBootServicesData &&
                    !(Hob.AllocDescriptor.Name == EFI_HOB_MEMORY_ALLOC_STACK_GUID);
  }
  ASSERT_NE(NewStack, nullptr);
  EXPECT_EQ(NewStack->AllocDescriptor.MemoryLength, 0x20000u);
  EXPECT_GE(NewStack->AllocDescriptor.MemoryBaseAddress, Private.PermanentBase);
  EXPECT_TRUE(OldStackKept);
}

TEST(HandoffMemoryTypes, TheTableEndsInType15AndHoldsNoOtherAbove14) {
  const struct {
    std::vector<UINT32> Words;
    UINTN Size;
    bool Valid;
  } Cases[] = {
      {{4, 100, 3, 50, 15, 0}, 24, true},
      {{4, 100, 15, 0, 6, 8}, 24, false},
      {{4, 100, 3, 50, 15, 0}, 20, false},
      {{15, 0, 4, 1, 15, 0}, 24, false},
      {{16, 0, 15, 0}, 16, false},
      {{15, 0}, 8, true},
      {{}, 0, false},
  };
  for (const auto& [Words, Size, Valid] : Cases) {
    EXPECT_EQ(HandoffValidateMemoryTypeInfo(Words.data(), Size), Valid) << Size;
  }
  EXPECT_FALSE(HandoffValidateMemoryTypeInfo(nullptr, 8));
}

std::vector<UINT32> Variable;
UINTN VariableReads = 0;
EFI_STATUS EFIAPI ReadVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, const CHAR16* Name, const EFI_GUID* Guid,
                               UINT32*, UINTN* Size, void* Data) {
  ++VariableReads;
  if (std::u16string(Name) != u"MemoryTypeInformation" || !(*Guid == MEMORY_TYPE_INFORMATION_GUID)) {
    return EFI_NOT_FOUND;
  }
  const UINTN Bytes = Variable.size() * 4;
  if (*Size < Bytes) {
    *Size = Bytes;
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Bytes;
  std::memcpy(Data, Variable.data(), Bytes);
  return EFI_SUCCESS;
}
const EFI_PEI_READ_ONLY_VARIABLE2_PPI VARIABLES = {ReadVariable, nullptr};

TEST_F(Handoff, TheMemoryTypeVariableIsTakenOnlyWhenValidAndNoHobExists) {
  EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                       const_cast<EFI_GUID*>(&EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID),
                                       const_cast<EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(&VARIABLES)};
  ASSERT_EQ(PeiSvcInstallPpi(&Descriptor), EFI_SUCCESS);
  VariableReads = 0;
  Variable = {4, 100, 15, 0, 6, 8};
  HandoffBuildMemoryTypeInfo();
  EXPECT_EQ(PeiHobFirstGuid(&MEMORY_TYPE_INFORMATION_GUID), nullptr) << "malformed";
  Variable = std::vector<UINT32>(34, 0);
  HandoffBuildMemoryTypeInfo();
  EXPECT_EQ(PeiHobFirstGuid(&MEMORY_TYPE_INFORMATION_GUID), nullptr) << "larger than 128 bytes";
  Variable = {4, 100, 3, 50, 15, 0};
  HandoffBuildMemoryTypeInfo();
  const EFI_HOB_GUID_TYPE* Hob = PeiHobFirstGuid(&MEMORY_TYPE_INFORMATION_GUID);
  ASSERT_NE(Hob, nullptr);
  EXPECT_EQ(Hob->Header.HobLength - sizeof(*Hob), 24u);
  const UINTN Reads = VariableReads;
  HandoffBuildMemoryTypeInfo();
  EXPECT_EQ(VariableReads, Reads) << "with the HOB present the variable is not read";
}

std::vector<UINT8> CompressionSection(UINT32 Length, UINT8 Type, UINTN Data, UINT8 SectionType = 1) {
  std::vector<UINT8> Section(9 + Data, 0x5A);
  const UINT32 Size = UINT32(Section.size());
  Section[0] = UINT8(Size);
  Section[1] = UINT8(Size >> 8);
  Section[2] = UINT8(Size >> 16);
  Section[3] = SectionType;
  std::memcpy(&Section[4], &Length, 4);
  Section[8] = Type;
  return Section;
}

TEST_F(Handoff, DecompressServesStoredSectionsWithinTheirData) {
  const struct {
    UINT32 Length;
    UINT8 Type;
    UINTN Data;
    UINT8 SectionType;
    EFI_STATUS Expected;
  } Cases[] = {
      {0x1000, 0, 0x1000, 1, EFI_SUCCESS},
      {0x1001, 0, 0x1000, 1, EFI_INVALID_PARAMETER},  // more than the section holds
      {0xFFFFFFFF, 0, 16, 1, EFI_INVALID_PARAMETER},
      {16, 0, 16, 0x19, EFI_INVALID_PARAMETER},  // not a compression section
      {16, 1, 16, 1, EFI_NOT_FOUND},             // standard compression is off in this build
      {16, 2, 16, 1, EFI_NOT_FOUND},
  };
  for (const auto& [Length, Type, Data, SectionType, Expected] : Cases) {
    auto Section = CompressionSection(Length, Type, Data, SectionType);
    const UINT64 Before = Private.PermanentFreeTop;
    void* Output = nullptr;
    UINTN OutputSize = 0;
    EXPECT_EQ(HandoffDecompress(nullptr, reinterpret_cast<const EFI_COMPRESSION_SECTION*>(Section.data()), &Output,
                                &OutputSize),
              Expected)
        << Length << " " << int(Type);
    if (Expected != EFI_SUCCESS) continue;
    EXPECT_EQ(Before - Private.PermanentFreeTop, 0x2000u);
    EXPECT_EQ(reinterpret_cast<UINT64>(Output), Private.PermanentFreeTop + 0xFFC);
    EXPECT_EQ(OutputSize, Length);
    EXPECT_EQ(std::memcmp(Output, Section.data() + 9, Length), 0);
  }
}
}  // namespace

namespace {
std::vector<UINT32> Codes;
EFI_STATUS EFIAPI RecordCode(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32,
                             const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  Codes.push_back(Value | ((Type & EFI_ERROR_CODE) ? 0x80000000 : 0));
  return EFI_SUCCESS;
}
const EFI_PEI_PROGRESS_CODE_PPI STATUS_CODES = {RecordCode};

UINT64 LoadedSize = 0x12345;
EFI_STATUS EFIAPI LoadDxeCore(const EFI_PEI_LOAD_FILE_PPI*, EFI_PEI_FILE_HANDLE, EFI_PHYSICAL_ADDRESS* Address,
                              UINT64* Size, EFI_PHYSICAL_ADDRESS* EntryPoint, UINT32* Authentication) {
  *Address = 0x4000000;
  *Size = LoadedSize;
  *EntryPoint = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(FakeDxeCore);
  *Authentication = 0;
  return EFI_SUCCESS;
}
const EFI_PEI_LOAD_FILE_PPI LOADER = {LoadDxeCore};

const EFI_GUID DXE_CORE_FILE = pei_test::TestGuid(0xDC);

struct Ipl : Handoff {
  Ipl() {
    Codes.clear();
    Seen = {};
    EXPECT_EQ(PeiSvcInstallPpi(&CodesDescriptor), EFI_SUCCESS);
    PeiHobBuildCpu(36, 16);
  }
  // A boot volume holding the DXE core's file, or none.
  void GiveVolume(bool WithDxeCore) {
    std::vector<fv::File> Files = {{pei_test::TestGuid(7), EFI_FV_FILETYPE_FREEFORM, {fv::Leaf(EFI_SECTION_RAW, {1})}}};
    if (WithDxeCore) Files.push_back({DXE_CORE_FILE, EFI_FV_FILETYPE_DXE_CORE, {fv::Leaf(EFI_SECTION_RAW, {1})}});
    Volume = fv::Volume(Files);
    std::memcpy(Boot.Data, Volume.data(), Volume.size());
    HandOff.BootFirmwareVolumeBase = Boot.Data;
    HandOff.BootFirmwareVolumeSize = Volume.size();
    ASSERT_EQ(PeiFvInitCore(&Private, &HandOff), EFI_SUCCESS);
  }
  bool Enter() {
    return Halts([] {
      EFI_PEI_HOB_POINTERS Hobs;
      PeiSvcGetHobList(reinterpret_cast<void**>(&Hobs.Raw));
      HandoffIplEntry(nullptr, nullptr, Hobs);
    });
  }
  EFI_PEI_PPI_DESCRIPTOR CodesDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            const_cast<EFI_GUID*>(&EFI_PEI_STATUS_CODE_PPI_GUID),
                                            const_cast<EFI_PEI_PROGRESS_CODE_PPI*>(&STATUS_CODES)};
  EFI_PEI_PPI_DESCRIPTOR LoaderDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                             const_cast<EFI_GUID*>(&EFI_PEI_LOAD_FILE_PPI_GUID),
                                             const_cast<EFI_PEI_LOAD_FILE_PPI*>(&LOADER)};
  pei_test::Arena Boot{0x10000};
  fv::Bytes Volume;
};

TEST_F(Ipl, TheDxeCoreIsRecordedInAModuleHobOfWholePagesAndEntered) {
  GiveVolume(true);
  ASSERT_EQ(PeiSvcInstallPpi(&LoaderDescriptor), EFI_SUCCESS);
  ASSERT_TRUE(Enter());
  EXPECT_NE(Seen.HobList, nullptr) << "the DXE core was entered";
  const EFI_HOB_MEMORY_ALLOCATION_MODULE* Module = nullptr;
  for (auto* Hob : Hobs<EFI_HOB_MEMORY_ALLOCATION_MODULE>(EFI_HOB_TYPE_MEMORY_ALLOCATION)) {
    if (Hob->MemoryAllocationHeader.Name == EFI_HOB_MEMORY_ALLOC_MODULE_GUID) Module = Hob;
  }
  ASSERT_NE(Module, nullptr);
  EXPECT_EQ(Module->Header.HobLength, 72);
  EXPECT_EQ(Module->MemoryAllocationHeader.MemoryBaseAddress, 0x4000000u);
  EXPECT_EQ(Module->MemoryAllocationHeader.MemoryLength, 0x13000u);
  EXPECT_EQ(Module->MemoryAllocationHeader.MemoryType, EfiBootServicesCode);
  EXPECT_TRUE(Module->ModuleName == DXE_CORE_FILE);
  EXPECT_EQ(Module->EntryPoint, reinterpret_cast<UINT64>(FakeDxeCore));
  ASSERT_FALSE(Codes.empty());
  EXPECT_EQ(Codes.back(), 0x03021001u);
}

TEST_F(Ipl, WhatTheEarlyPhaseCannotGoOnWithoutEndsInAReportAndAHalt) {
  const struct {
    const char* What;
    EFI_BOOT_MODE Mode;
    bool DxeCore, Loader;
    UINT32 LastCode;
  } Cases[] = {
      // PPIs stay installed from one case to the next: the case without a loader comes first.
      {"no loader takes the DXE core", BOOT_WITH_FULL_CONFIGURATION, true, false, 0},
      {"S3 resume without the resume PPI", BOOT_ON_S3_RESUME, true, true, 0x83031002},
      {"recovery without its PPI", BOOT_IN_RECOVERY_MODE, true, true, 0x83031006},
      {"no DXE core in any volume", BOOT_WITH_FULL_CONFIGURATION, false, true, 0x03031000},
  };
  for (const auto& [What, Mode, DxeCore, Loader, LastCode] : Cases) {
    Codes.clear();
    GiveVolume(DxeCore);
    if (Loader) PeiSvcInstallPpi(&LoaderDescriptor);
    PeiSvcSetBootMode(Mode);
    EXPECT_TRUE(Enter()) << What;
    EXPECT_EQ(Seen.HobList, nullptr) << What;
    ASSERT_FALSE(Codes.empty()) << What;
    if (LastCode) EXPECT_EQ(Codes.back(), LastCode) << What;
    if (!LastCode) EXPECT_NE(Codes.back() & 0x80000000, 0u) << What << ": an error code";
  }
}

TEST_F(Ipl, WithoutExtractionHandlersInitInstallsTheIplAndDecompressPpisOnly) {
  PeiSvcSetBootMode(BOOT_ON_S3_RESUME);  // not shadowed: the module stays where it is
  ASSERT_EQ(HandoffInit(nullptr, Services()), EFI_SUCCESS);
  void* Ppi = nullptr;
  EXPECT_EQ(PeiSvcLocatePpi(&EFI_DXE_IPL_PPI_GUID, 0, nullptr, &Ppi), EFI_SUCCESS);
  EXPECT_EQ(PeiSvcLocatePpi(&EFI_PEI_DECOMPRESS_PPI_GUID, 0, nullptr, &Ppi), EFI_SUCCESS);
  EFI_GUID* Guids = nullptr;
  EXPECT_EQ(ExtractHandlerGuids(&Guids), 0u);
  const EFI_HOB_GUID_TYPE* Table = PeiHobFirstGuid(&HANDOFF_LOADER_CALLER_ID_GUID);
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Table->Header.HobLength - sizeof(*Table), 544u);
  EXPECT_EQ(*reinterpret_cast<const UINT32*>(Table + 1), 0x49484550u);
}
}  // namespace

namespace {
constexpr EFI_GUID TOY_FORMAT = {0x70790000, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
UINT32 ToyOutputSize = 0x1800;
UINT16 ToyAttributes = EFI_GUIDED_SECTION_PROCESSING_REQUIRED;
void* ToyOutput = nullptr;
EFI_STATUS EFIAPI ToyGetInfo(const void*, UINT32* OutputSize, UINT32* ScratchSize, UINT16* Attributes) {
  *OutputSize = ToyOutputSize;
  *ScratchSize = 0x2000;
  *Attributes = ToyAttributes;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ToyDecode(const void*, void** Output, void* Scratch, UINT32* Authentication) {
  ToyOutput = *Output;
  if (Scratch) std::memset(Scratch, 0, 0x2000);
  *Authentication = 0;
  return EFI_SUCCESS;
}

TEST_F(Handoff, RegisteredExtractionHandlersGetAPpiAndPagesForTheirOutput) {
  ASSERT_EQ(ExtractHandlerRegister(&TOY_FORMAT, ToyGetInfo, ToyDecode), EFI_SUCCESS);
  PeiSvcSetBootMode(BOOT_ON_S3_RESUME);
  ASSERT_EQ(HandoffInit(nullptr, Services()), EFI_SUCCESS);
  EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI* Extraction = nullptr;
  ASSERT_EQ(PeiSvcLocatePpi(&TOY_FORMAT, 0, nullptr, reinterpret_cast<void**>(&Extraction)), EFI_SUCCESS);

  UINT8 Section[4 + 16 + 4] = {24, 0, 0, EFI_SECTION_GUID_DEFINED};
  std::memcpy(Section + 4, &TOY_FORMAT, 16);
  const UINT64 Before = Private.PermanentFreeTop;
  void* Output = nullptr;
  UINTN OutputSize = 0;
  UINT32 Authentication = 9;
  ASSERT_EQ(Extraction->ExtractSection(Extraction, Section, &Output, &OutputSize, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(OutputSize, 0x1800u);
  EXPECT_EQ(Before - Private.PermanentFreeTop, (2u + 3u) * 4096) << "scratch, then output pages + 1";
  EXPECT_EQ(reinterpret_cast<UINT64>(ToyOutput) % 4096, 0xFFCu);
  EXPECT_EQ(Output, ToyOutput);

  std::memcpy(Section + 4, &EFI_DXE_IPL_PPI_GUID, 16);
  EXPECT_EQ(HandoffExtractSection(Extraction, Section, &Output, &OutputSize, &Authentication), EFI_UNSUPPORTED)
      << "no handler for that GUID";
  ExhaustMemory();
  std::memcpy(Section + 4, &TOY_FORMAT, 16);
  EXPECT_EQ(HandoffExtractSection(Extraction, Section, &Output, &OutputSize, &Authentication), EFI_OUT_OF_RESOURCES);
}
}  // namespace
