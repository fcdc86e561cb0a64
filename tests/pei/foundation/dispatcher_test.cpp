// EarlyCore from SEC's entry to the hand-off: dispatch order, dependency expressions, the a priori file, the move
// to permanent memory, shadowing, and the fatal ends.
#include <gtest/gtest.h>

#include <cstring>

#include "support/pei_machine.h"

namespace {
using pei_test::Outcome;
using pei_test::PeiMachine;
using pei_test::TestGuid;

const EFI_GUID P1 = TestGuid(0x101), P2 = TestGuid(0x102), P3 = TestGuid(0x103), P4 = TestGuid(0x104);
const EFI_GUID Signal = TestGuid(0x5A);
int SignalPpi;
EFI_PEI_PPI_DESCRIPTOR SIGNAL = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                 const_cast<EFI_GUID*>(&Signal), &SignalPpi};

void Nothing(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {}

struct Dispatcher : ::testing::Test {
  PeiMachine Machine;
  pei_test::PeimBody EndsPei() {
    return [this](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) { Machine.InstallDxeIpl(S); };
  }
  pei_test::PeimBody Signals() {
    return [](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) { (*S)->InstallPpi(S, &SIGNAL); };
  }
  bool Reported(UINT32 Type, UINT32 Value) {
    for (const auto& Code : Machine.Codes) {
      if (Code.Type == Type && Code.Value == Value) return true;
    }
    return false;
  }
};

const fv::Bytes NEEDS_SIGNAL = fv::Depex({{EFI_DEP_PUSH, &Signal}, {EFI_DEP_END, nullptr}});

TEST_F(Dispatcher, RunsPeimsWhoseDependenciesHoldInLaterPasses) {
  // P1 waits for the signal that P2 installs; P3 ends the phase.
  const fv::Bytes Volume =
      fv::Volume({Machine.Peim(P1, Nothing, &NEEDS_SIGNAL), Machine.Peim(P2, Signals()), Machine.Peim(P3, EndsPei())});
  ASSERT_EQ(Machine.Run(Volume), Outcome::DxeIpl);
  EXPECT_EQ(Machine.Calls, (std::vector<int>{1, 2, 0}));
  EXPECT_TRUE(Reported(EFI_PROGRESS_CODE, PEI_CODE_PEIM_ENTRY_BEGIN));
  ASSERT_NE(Machine.HandOffHobs, nullptr);
  EXPECT_EQ(Machine.HandOffHobs->Header.HobType, EFI_HOB_TYPE_HANDOFF);
}

TEST_F(Dispatcher, DependencyExpressions) {
  const EFI_GUID Missing = TestGuid(0x99);
  const struct {
    const char* What;
    fv::Bytes Expression;
    bool Runs;
  } Cases[] = {
      {"signal and missing",
       fv::Depex({{EFI_DEP_PUSH, &Signal}, {EFI_DEP_PUSH, &Missing}, {EFI_DEP_AND, nullptr}, {EFI_DEP_END, nullptr}}),
       false},
      {"signal or missing",
       fv::Depex({{EFI_DEP_PUSH, &Signal}, {EFI_DEP_PUSH, &Missing}, {EFI_DEP_OR, nullptr}, {EFI_DEP_END, nullptr}}),
       true},
      {"not missing", fv::Depex({{EFI_DEP_PUSH, &Missing}, {EFI_DEP_NOT, nullptr}, {EFI_DEP_END, nullptr}}), true},
      {"true", fv::Depex({{EFI_DEP_TRUE, nullptr}, {EFI_DEP_END, nullptr}}), true},
      {"end alone", fv::Depex({{EFI_DEP_END, nullptr}}), false},
      {"two results", fv::Depex({{EFI_DEP_TRUE, nullptr}, {EFI_DEP_TRUE, nullptr}, {EFI_DEP_END, nullptr}}), false},
      {"before", fv::Depex({{EFI_DEP_BEFORE, &Signal}, {EFI_DEP_END, nullptr}}), false},
      {"unknown opcode", fv::Depex({{0x42, nullptr}, {EFI_DEP_END, nullptr}}), false},
      {"no END", fv::Depex({{EFI_DEP_TRUE, nullptr}}), false},
      {"cut inside a GUID", fv::Bytes{EFI_DEP_PUSH, 1, 2, 3}, false},
      {"and of one", fv::Depex({{EFI_DEP_TRUE, nullptr}, {EFI_DEP_AND, nullptr}, {EFI_DEP_END, nullptr}}), false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    PeiMachine Run;
    const fv::Bytes Volume =
        fv::Volume({Run.Peim(P1, Signals()), Run.Peim(P2, Nothing, &Case.Expression),
                    Run.Peim(P3, [&Run](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) { Run.InstallDxeIpl(S); })});
    ASSERT_EQ(Run.Run(Volume), Outcome::DxeIpl);
    EXPECT_EQ(std::count(Run.Calls.begin(), Run.Calls.end(), 1), Case.Runs ? 1 : 0);
  }
}

TEST_F(Dispatcher, SixtyFivePushesOverflowTheStack) {
  fv::Bytes Expression;
  for (int Index = 0; Index < 65; Index++) {
    fv::Bytes Push = fv::Depex({{EFI_DEP_PUSH, &Signal}});
    Expression.insert(Expression.end(), Push.begin(), Push.end());
  }
  for (int Index = 0; Index < 64; Index++) Expression.push_back(EFI_DEP_AND);
  Expression.push_back(EFI_DEP_END);
  const fv::Bytes Volume =
      fv::Volume({Machine.Peim(P1, Signals()), Machine.Peim(P2, Nothing, &Expression), Machine.Peim(P3, EndsPei())});
  ASSERT_EQ(Machine.Run(Volume), Outcome::DxeIpl);
  EXPECT_EQ(Machine.Calls, (std::vector<int>{0, 2}));
}

TEST_F(Dispatcher, AprioriFilesRunFirstInTheirOrderWhateverTheirDependencies) {
  // The a priori list names P3 twice and a file the volume lacks; P2 waits on a signal nobody installs.
  const EFI_GUID Absent = TestGuid(0x404);
  const EFI_GUID Never = TestGuid(0x405);
  const fv::Bytes NeverDepex = fv::Depex({{EFI_DEP_PUSH, &Never}, {EFI_DEP_END, nullptr}});
  const fv::Bytes Volume =
      fv::Volume({Machine.Peim(P1, EndsPei()), Machine.Peim(P2, Nothing, &NeverDepex),
                  Machine.Peim(P3, Nothing, &NeverDepex), PeiMachine::AprioriFile({P3, Absent, P2, P3})});
  ASSERT_EQ(Machine.Run(Volume), Outcome::DxeIpl);
  EXPECT_EQ(Machine.Calls, (std::vector<int>{2, 1, 0}));
}

TEST_F(Dispatcher, WithoutADxeIplTheFoundationReportsAndHalts) {
  const fv::Bytes Volume = fv::Volume({Machine.Peim(P1, Nothing)});
  ASSERT_EQ(Machine.Run(Volume), Outcome::Halted);
  EXPECT_TRUE(Reported(EFI_ERROR_CODE | EFI_ERROR_MAJOR, PEI_CODE_DXE_IPL_NOT_FOUND));
}

TEST_F(Dispatcher, ABootVolumeOfNoKnownFormatHaltsTheStart) {
  fv::Bytes Volume = fv::Volume({Machine.Peim(P1, EndsPei())});
  reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(Volume.data())->FileSystemGuid = TestGuid(0xBAD);
  ASSERT_EQ(Machine.Run(Volume), Outcome::Halted);
  EXPECT_EQ(Machine.Calls, std::vector<int>{});
}

TEST_F(Dispatcher, MovesToPermanentMemoryAndContinuesThePass) {
  // P1 installs memory; P2, behind it, and P3 after the move run from the re-entered foundation.
  void* HeapBefore = nullptr;
  const fv::Bytes Volume = fv::Volume({Machine.Peim(P1,
                                                    [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
                                                      (*S)->GetHobList(S, &HeapBefore);
                                                      Machine.InstallMemory(S);
                                                    }),
                                       Machine.Peim(P2, Signals()), Machine.Peim(P3, EndsPei(), &NEEDS_SIGNAL)});
  ASSERT_EQ(Machine.Run(Volume), Outcome::DxeIpl);
  EXPECT_EQ(Machine.Calls, (std::vector<int>{0, 1, 2}));
  auto* Phit = Machine.HandOffHobs;
  const UINT64 Base = reinterpret_cast<UINT64>(Machine.Permanent.Data);
  EXPECT_NE(static_cast<void*>(Phit), HeapBefore);
  EXPECT_EQ(Phit->EfiMemoryBottom, Base);
  EXPECT_EQ(Phit->EfiMemoryTop, Base + Machine.Permanent.Size);
  // Stack (at most 128 KiB), then the 32 KiB hole of temporary RAM above the stack, then the heap.
  EXPECT_EQ(reinterpret_cast<UINT64>(Phit), Base + 0x20000 + 0x4000);
  auto* Stack = static_cast<EFI_HOB_MEMORY_ALLOCATION*>(PeiHobNextOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, Phit));
  bool Found = false;
  for (; Stack != nullptr; Stack = static_cast<EFI_HOB_MEMORY_ALLOCATION*>(PeiHobNextOfType(
                               EFI_HOB_TYPE_MEMORY_ALLOCATION, reinterpret_cast<UINT8*>(Stack) + 48))) {
    if (Stack->AllocDescriptor.Name == EFI_HOB_MEMORY_ALLOC_STACK_GUID) {
      Found = true;
      EXPECT_EQ(Stack->AllocDescriptor.MemoryBaseAddress, Base);
      EXPECT_EQ(Stack->AllocDescriptor.MemoryLength, 0x20000u);
    }
  }
  EXPECT_TRUE(Found);
}

TEST_F(Dispatcher, NewStackIsHalfOfSmallPermanentMemory) {
  const fv::Bytes Volume = fv::Volume(
      {Machine.Peim(P1, [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) { Machine.InstallMemory(S, 0x30000); }),
       Machine.Peim(P2, EndsPei())});
  ASSERT_EQ(Machine.Run(Volume), Outcome::DxeIpl);
  const UINT64 Base = reinterpret_cast<UINT64>(Machine.Permanent.Data);
  EXPECT_EQ(reinterpret_cast<UINT64>(Machine.HandOffHobs), Base + 0x18000 + 0x4000);
}

TEST_F(Dispatcher, PermanentMemoryTooSmallForStackOrHeapHalts) {
  const struct {
    const char* What;
    UINT64 Length;
  } Cases[] = {
      {"old stack larger than the new one", 0x6000},  // a 12 KiB stack for a 16 KiB one
      {"heap does not fit below the pages", 0x9000},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    PeiMachine Run;
    const UINT64 Length = Case.Length;
    const fv::Bytes Volume =
        fv::Volume({Run.Peim(P1, [&Run, Length](EFI_PEI_FILE_HANDLE,
                                                const EFI_PEI_SERVICES** S) { Run.InstallMemory(S, Length); }),
                    Run.Peim(P2, [&Run](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) { Run.InstallDxeIpl(S); })});
    ASSERT_EQ(Run.Run(Volume), Outcome::Halted);
    bool Reported = false;
    for (const auto& Code : Run.Codes) Reported = Reported || Code.Value == PEI_CODE_MIGRATION_TOO_SMALL;
    EXPECT_TRUE(Reported);
    EXPECT_EQ(Run.Calls, std::vector<int>{0});
  }
}

TEST_F(Dispatcher, SecMigrationGetsTheWholeTemporaryRamBelowTheNewStackTop) {
  const fv::Bytes Volume = fv::Volume(
      {Machine.Peim(P1, [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) { Machine.InstallMemory(S); })});
  Machine.Run(Volume, /*TemporaryRamSupport=*/true);
  ASSERT_TRUE(Machine.MigrationCalled);
  EXPECT_EQ(Machine.MigrationTarget, reinterpret_cast<UINT64>(Machine.Permanent.Data) + 0x20000 - 0x4000);
}

TEST_F(Dispatcher, ShadowRegistrationCallsThePeimAgainFromMemory) {
  std::vector<EFI_STATUS> Answers;
  const auto Registers = [&](EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES** S) {
    Answers.push_back((*S)->RegisterForShadow(File));
  };
  const fv::Bytes Volume = fv::Volume(
      {Machine.Peim(P1, Registers),
       Machine.Peim(P2,
                    [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
                      EXPECT_EQ((*S)->RegisterForShadow(reinterpret_cast<EFI_PEI_FILE_HANDLE>(0x1234)), EFI_NOT_FOUND);
                      Machine.InstallMemory(S);
                    }),
       Machine.Peim(P3, Registers), Machine.Peim(P4, EndsPei())});
  ASSERT_EQ(Machine.Run(Volume), Outcome::DxeIpl);
  // P1 registers before memory and is called again by the shadow pass; P3 registers after it and is called again
  // at once.
  EXPECT_EQ(Machine.Calls, (std::vector<int>{0, 1, 0, 2, 2, 3}));
  EXPECT_EQ(Answers, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_ALREADY_STARTED, EFI_SUCCESS, EFI_ALREADY_STARTED}));
}

TEST_F(Dispatcher, S3ResumeDoesNotShadowPeims) {
  std::vector<EFI_STATUS> Answers;
  const fv::Bytes Volume = fv::Volume({Machine.Peim(P1,
                                                    [&](EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES** S) {
                                                      (*S)->SetBootMode(S, BOOT_ON_S3_RESUME);
                                                      Answers.push_back((*S)->RegisterForShadow(File));
                                                      Machine.InstallMemory(S);
                                                    }),
                                       Machine.Peim(P2, EndsPei())});
  ASSERT_EQ(Machine.Run(Volume), Outcome::DxeIpl);
  EXPECT_EQ(Machine.Calls, (std::vector<int>{0, 1}));
  EXPECT_EQ(Machine.HandOffHobs->BootMode, BOOT_ON_S3_RESUME);
}

TEST_F(Dispatcher, PlaceholderAccessorsTouchNothingAndAReplacementSurvivesTheMove) {
  EFI_PEI_CPU_IO_PPI Replacement = {};
  const EFI_PEI_SERVICES* Before = nullptr;
  const fv::Bytes Volume =
      fv::Volume({Machine.Peim(P1,
                               [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
                                 EXPECT_EQ((*S)->CpuIo->IoRead32(S, (*S)->CpuIo, 0xCF8), 0u);
                                 (*S)->CpuIo->IoWrite8(S, (*S)->CpuIo, 0x80, 1);
                                 UINT32 Value;
                                 EXPECT_EQ((*S)->PciCfg->Read(S, (*S)->PciCfg, EfiPeiPciCfgWidthUint32, 0, &Value),
                                           EFI_NOT_AVAILABLE_YET);
                                 const_cast<EFI_PEI_SERVICES*>(*S)->CpuIo = &Replacement;
                                 Before = *S;
                                 Machine.InstallMemory(S);
                               }),
                  Machine.Peim(P2, [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
                    EXPECT_NE(*S, Before);  // the table of the run in permanent memory
                    EXPECT_EQ((*S)->CpuIo, &Replacement);
                    EXPECT_EQ((*S)->PciCfg, Before->PciCfg);
                    Machine.InstallDxeIpl(S);
                  })});
  ASSERT_EQ(Machine.Run(Volume), Outcome::DxeIpl);
  EXPECT_EQ(Machine.Calls, (std::vector<int>{0, 1}));
}

TEST_F(Dispatcher, ASeventhVolumeIsRefused) {
  // Each volume announces the next; the registry holds six.
  std::vector<pei_test::Arena*> Inner;
  std::vector<std::unique_ptr<pei_test::Arena>> Spaces;
  std::vector<EFI_STATUS> Installs;
  for (int Index = 0; Index < 7; Index++) Spaces.push_back(std::make_unique<pei_test::Arena>(0x2000));
  for (int Index = 0; Index < 7; Index++) {
    const fv::Bytes V = fv::Volume({}, {.Length = 0x2000});
    std::memcpy(Spaces[Index]->Data, V.data(), V.size());
  }
  const fv::Bytes Volume = fv::Volume({Machine.Peim(P1, [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
    for (auto& Space : Spaces)
      Installs.push_back(PeiSvcInstallFvInfoPpi(nullptr, Space->Data, 0x2000, nullptr, nullptr));
    EFI_PEI_FV_HANDLE Handle;
    EXPECT_EQ((*S)->FfsFindNextVolume(S, 5, &Handle), EFI_SUCCESS);
    EXPECT_EQ((*S)->FfsFindNextVolume(S, 6, &Handle), EFI_NOT_FOUND);
    Machine.InstallDxeIpl(S);
  })});
  ASSERT_EQ(Machine.Run(Volume), Outcome::DxeIpl);
  EXPECT_EQ(Installs.size(), 7u);
}
}  // namespace

namespace {
const EFI_GUID P5 = TestGuid(0x105), Never = TestGuid(0x406);

TEST_F(Dispatcher, EachVolumeKeepsItsOwnAprioriCount) {
  // The second volume lists two files a priori; when a later pass returns to the boot volume, its first PEIM,
  // whose dependency never holds, must not be taken for an a priori one.
  const fv::Bytes NeverDepex = fv::Depex({{EFI_DEP_PUSH, &Never}, {EFI_DEP_END, nullptr}});
  pei_test::Arena Other(0x10000);
  const fv::Bytes Second =
      fv::Volume({Machine.Peim(P4, Signals()), Machine.Peim(P2, Nothing), PeiMachine::AprioriFile({P4, P2})});
  std::memcpy(Other.Data, Second.data(), Second.size());
  const fv::Bytes Boot =
      fv::Volume({Machine.Peim(P5, Nothing, &NeverDepex),
                  Machine.Peim(P1,
                               [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
                                 PeiSvcInstallFvInfoPpi(nullptr, Other.Data, UINT32(Second.size()), nullptr, nullptr);
                               }),
                  Machine.Peim(P3, EndsPei(), &NEEDS_SIGNAL)});
  ASSERT_EQ(Machine.Run(Boot), Outcome::DxeIpl);
  // Bodies: P4 0, P2 1, P5 2, P1 3, P3 4.
  EXPECT_EQ(Machine.Calls, (std::vector<int>{3, 0, 1, 4}));
}

TEST_F(Dispatcher, AVolumeInsideAFileIsPublishedAndDispatched) {
  fv::Bytes Inner = fv::Volume({Machine.Peim(P2, EndsPei())}, {.Length = 0x2000});
  const fv::File Holder{P1,
                        EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                        {fv::Leaf(EFI_SECTION_RAW, {}), fv::Leaf(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)}};
  ASSERT_EQ(Machine.Run(fv::Volume({Holder})), Outcome::DxeIpl);
  EXPECT_EQ(Machine.Calls, std::vector<int>{0});
  auto* Fv2 = static_cast<EFI_HOB_FIRMWARE_VOLUME2*>(PeiHobNextOfType(EFI_HOB_TYPE_FV2, Machine.HandOffHobs));
  ASSERT_NE(Fv2, nullptr);
  EXPECT_EQ(Fv2->FileName, P1);
  EXPECT_EQ(Fv2->Length, 0x2000u);
  EXPECT_NE(PeiHobNextOfType(EFI_HOB_TYPE_FV, Machine.HandOffHobs), nullptr);
}

TEST_F(Dispatcher, AVolumeFileWhoseImageOutgrowsItsSectionIsNotPublished) {
  fv::Bytes Inner = fv::Volume({Machine.Peim(P2, Nothing)}, {.Length = 0x2000});
  reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(Inner.data())->FvLength = 0x100000;
  const fv::File Holder{P1,
                        EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                        {fv::Leaf(EFI_SECTION_RAW, {}), fv::Leaf(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)}};
  ASSERT_EQ(Machine.Run(fv::Volume({Holder, Machine.Peim(P3, EndsPei())})), Outcome::DxeIpl);
  EXPECT_EQ(Machine.Calls, std::vector<int>{1});
  EXPECT_EQ(PeiHobNextOfType(EFI_HOB_TYPE_FV2, Machine.HandOffHobs), nullptr);
}
}  // namespace

namespace {
TEST_F(Dispatcher, TemporaryRamTooSmallForTheStartTablesHalts) {
  Machine.HandOff.PeiTemporaryRamSize = 0x400;
  const fv::Bytes Volume = fv::Volume({Machine.Peim(P1, EndsPei())});
  ASSERT_EQ(Machine.Run(Volume), Outcome::Halted);
  EXPECT_EQ(Machine.Calls, std::vector<int>{});
}
}  // namespace

namespace {
TEST_F(Dispatcher, HolesOfTemporaryRamMoveBetweenTheStackAndTheHeap) {
  // SEC's layout: the stack at the bottom of temporary RAM, the heap above a gap, more RAM on top.
  UINT8* Ram = Machine.Temporary.Data;
  Machine.HandOff.StackBase = Ram;
  Machine.HandOff.StackSize = 0x4000;
  Machine.HandOff.PeiTemporaryRamBase = Ram + 0x8000;
  Machine.HandOff.PeiTemporaryRamSize = 0x8000;
  Machine.HandOff.TemporaryRamSize = 0x18000;
  // A PPI whose descriptor lies in the gap above the stack, installed by SEC's kind of code before memory.
  auto* InGap = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR*>(Ram + 0x5000);
  *InGap = SIGNAL;
  void* Seen = nullptr;
  const fv::Bytes Volume = fv::Volume({Machine.Peim(P1,
                                                    [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
                                                      (*S)->InstallPpi(S, InGap);
                                                      Machine.InstallMemory(S);
                                                    }),
                                       Machine.Peim(P2, [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** S) {
                                         EFI_PEI_PPI_DESCRIPTOR* Descriptor;
                                         (*S)->LocatePpi(S, &Signal, 0, &Descriptor, nullptr);
                                         Seen = Descriptor;
                                         Machine.InstallDxeIpl(S);
                                       })});
  ASSERT_EQ(Machine.Run(Volume), Outcome::DxeIpl);
  const UINT64 Base = reinterpret_cast<UINT64>(Machine.Permanent.Data);
  // Stack 0x20000, then the holes [0x4000, 0x8000) and [0x10000, 0x18000), then the heap.
  EXPECT_EQ(reinterpret_cast<UINT64>(Machine.HandOffHobs), Base + 0x20000 + 0xC000);
  EXPECT_EQ(reinterpret_cast<UINT64>(Seen), Base + 0x20000 + 0x1000);
}
}  // namespace
