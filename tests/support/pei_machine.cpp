// The process machine for EarlyCore, and the seam it stops through.
#include "support/pei_machine.h"

#include <sys/mman.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/machine/seam.h"
#include "support/fake_machine.h"

namespace pei_test {

// The callbacks below are plain function pointers with no argument for the machine, so they find
// it here. The constructor sets the pointer and the destructor clears it, so one PeiMachine at a
// time can be in use.
PeiMachine* Current = nullptr;
namespace {
// Where a halt jumps to; null while no run or guarded call is going on.
std::jmp_buf* HaltExit = nullptr;
PEI_FOUNDATION_SETTINGS DefaultSettings;
bool DefaultsSaved = false;

// The first call keeps a copy of PeiSettings and later calls put that copy back, so a setting
// changed by one test does not reach the next.
void SaveDefaults() {
  if (!DefaultsSaved) DefaultSettings = PeiSettings;
  DefaultsSaved = true;
  PeiSettings = DefaultSettings;
}

// An entry point is a bare address and cannot carry a std::function, so each body index gets its
// own instance: PeimTrampoline<2> runs Bodies[2]. The call is recorded first, because a body may
// end the run by longjmp and not come back.
template <UINTN N>
EFI_STATUS EFIAPI PeimTrampoline(EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES** PeiServices) {
  Current->Calls.push_back(int(N));
  Current->Bodies[N](File, PeiServices);
  return EFI_SUCCESS;
}

template <UINTN... N>
constexpr std::array<EFI_PEIM_ENTRY_POINT2, sizeof...(N)> Trampolines(std::index_sequence<N...>) {
  return {PeimTrampoline<N>...};
}
const auto TRAMPOLINES = Trampolines(std::make_index_sequence<MAX_FAKE_PEIMS>());

// A PE header that says x64, as the loaded image of every fake PEIM.
struct FAKE_IMAGE {
  UINT8 Dos[64];
  UINT32 Signature;
  UINT16 Machine;
  UINT8 Rest[18];
};
FAKE_IMAGE FakeImage = [] {
  FAKE_IMAGE Image = {};
  Image.Dos[0] = 'M';
  Image.Dos[1] = 'Z';
  // Offset 60 of the DOS header holds the offset of the PE header. Here it is 64, the size of Dos,
  // which lands on Signature.
  Image.Dos[60] = 64;
  Image.Signature = 0x00004550;
  Image.Machine = 0x8664;
  return Image;
}();

// Loads fake PEIMs: their raw section names the body; files without one are not ours.
EFI_STATUS EFIAPI FakeLoadFile(const EFI_PEI_LOAD_FILE_PPI*, EFI_PEI_FILE_HANDLE File, EFI_PHYSICAL_ADDRESS* Address,
                               UINT64* Size, EFI_PHYSICAL_ADDRESS* EntryPoint, UINT32* Authentication) {
  const EFI_PEI_SERVICES** PeiServices = PeiSvcTableGet();
  void* Data;
  TRY((*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_RAW, File, &Data));
  // The one byte that Peim wrote into the section: 2 for the third PEIM made.
  const UINT8 Index = *static_cast<UINT8*>(Data);
  if (Index >= Current->Bodies.size()) return EFI_NOT_FOUND;
  *Address = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(&FakeImage);
  *Size = sizeof(FakeImage);
  *EntryPoint = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(TRAMPOLINES[Index]);
  *Authentication = 0;
  return EFI_SUCCESS;
}
const EFI_PEI_LOAD_FILE_PPI FAKE_LOAD_FILE = {FakeLoadFile};

EFI_STATUS EFIAPI RecordStatusCode(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32, const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  Current->Codes.push_back({Type, Value});
  return EFI_SUCCESS;
}
const EFI_PEI_PROGRESS_CODE_PPI STATUS_CODE = {RecordStatusCode};

EFI_STATUS EFIAPI EndRun(const EFI_DXE_IPL_PPI*, EFI_PEI_SERVICES**, EFI_PEI_HOB_POINTERS HobList) {
  Current->HandOffHobs = HobList.HandoffInformationTable;
  // Does not return to the core; Run resumes at its setjmp with 1.
  std::longjmp(Current->Exit, 1);
}
const EFI_DXE_IPL_PPI DXE_IPL = {EndRun};
EFI_PEI_PPI_DESCRIPTOR DXE_IPL_DESCRIPTOR = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                             const_cast<EFI_GUID*>(&EFI_DXE_IPL_PPI_GUID),
                                             const_cast<EFI_DXE_IPL_PPI*>(&DXE_IPL)};

// Stands for SEC's migration: records the call and ends the run, since the frames above cannot move here.
EFI_STATUS EFIAPI FakeMigration(const EFI_PEI_SERVICES**, EFI_PHYSICAL_ADDRESS, EFI_PHYSICAL_ADDRESS Target, UINTN) {
  Current->MigrationCalled = true;
  Current->MigrationTarget = Target;
  // Run reports this as DxeIpl too, so MigrationCalled is what tells a migration from a hand-off.
  std::longjmp(Current->Exit, 2);
}
const EFI_TEMPORARY_RAM_SUPPORT_PPI TEMPORARY_RAM_SUPPORT = {FakeMigration};

EFI_PEI_PPI_DESCRIPTOR SEC_PPIS[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID*>(&EFI_PEI_LOAD_FILE_PPI_GUID),
     const_cast<EFI_PEI_LOAD_FILE_PPI*>(&FAKE_LOAD_FILE)},
    {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID*>(&EFI_PEI_STATUS_CODE_PPI_GUID),
     const_cast<EFI_PEI_PROGRESS_CODE_PPI*>(&STATUS_CODE)},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     const_cast<EFI_GUID*>(&EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID),
     const_cast<EFI_TEMPORARY_RAM_SUPPORT_PPI*>(&TEMPORARY_RAM_SUPPORT)},
};

// The machine's halts end the run that is going on; a halt with none going on is a fault of the test.
void RouteHalts() {
  FakeMachine::Get().OnHalt = [] {
    if (!HaltRun()) std::abort();
  };
}

void LoadIdt(UINT8* Idt) {
  // The limit is the last valid offset, so 255 covers a table of 256 bytes. The base lies 8 bytes
  // into the buffer, which leaves room for the services pointer just below it.
  IA32_DESCRIPTOR Idtr = {255, reinterpret_cast<UINTN>(Idt + 8)};
  CpuWriteIdtr(&Idtr);
}
}  // namespace

Arena::Arena(UINTN Bytes) : Size(Bytes) {
  void* Memory = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Memory == MAP_FAILED) std::abort();
  Data = static_cast<UINT8*>(Memory);
}
Arena::~Arena() { munmap(Data, Size); }

PeiMachine::PeiMachine() {
  RouteHalts();
  SaveDefaults();
  Current = this;
  HandOff.DataSize = sizeof(HandOff);
  // The heap takes the first 0x10000 bytes and the stack runs from there to 0x14000, inside the
  // 0x18000 declared and the arena's 0x20000.
  HandOff.TemporaryRamBase = Temporary.Data;
  HandOff.TemporaryRamSize = 0x18000;
  HandOff.PeiTemporaryRamBase = Temporary.Data;
  HandOff.PeiTemporaryRamSize = 0x10000;
  HandOff.StackBase = Temporary.Data + 0x10000;
  HandOff.StackSize = 0x4000;
}

PeiMachine::~PeiMachine() {
  Current = nullptr;
  HaltExit = nullptr;
}

fv::File PeiMachine::Peim(const EFI_GUID& Name, PeimBody Body, const fv::Bytes* Depex) {
  // The body goes in first, so its index is the new size less one. The file holds only that index
  // and works only with the machine that made it.
  Bodies.push_back(std::move(Body));
  fv::File File{Name, EFI_FV_FILETYPE_PEIM, {fv::Leaf(EFI_SECTION_RAW, {UINT8(Bodies.size() - 1)})}};
  if (Depex != nullptr) File.Sections.insert(File.Sections.begin(), fv::Leaf(EFI_SECTION_PEI_DEPEX, *Depex));
  return File;
}

fv::File PeiMachine::AprioriFile(const std::vector<EFI_GUID>& Names) {
  fv::Bytes Data(Names.size() * sizeof(EFI_GUID));
  std::memcpy(Data.data(), Names.data(), Data.size());
  return {PEI_APRIORI_FILE_NAME_GUID, EFI_FV_FILETYPE_FREEFORM, {fv::Leaf(EFI_SECTION_RAW, Data)}};
}

Outcome PeiMachine::Run(const fv::Bytes& BootVolume, bool TemporaryRamSupport) {
  std::memcpy(Boot.Data, BootVolume.data(), BootVolume.size());
  HandOff.BootFirmwareVolumeBase = Boot.Data;
  HandOff.BootFirmwareVolumeSize = BootVolume.size();
  LoadIdt(Idt);
  // Without support the list ends at the status code PPI, which hides the migration entry after
  // it. The flags are written on every run because an earlier one may have left the other choice.
  SEC_PPIS[1].Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | (TemporaryRamSupport ? 0 : EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
  HaltExit = &Exit;
  // Gives 0 at first, then 1 from EndRun, 2 from FakeMigration or 3 from HaltRun; only 3 becomes
  // Halted.
  const int How = setjmp(Exit);
  if (How == 0) PeiFoundationEntry(&HandOff, SEC_PPIS);
  // Exit is stale once this function returns, so a later halt must not find it.
  HaltExit = nullptr;
  return How == 3 ? Outcome::Halted : Outcome::DxeIpl;
}

void PeiMachine::InstallMemory(const EFI_PEI_SERVICES** PeiServices, UINT64 Length) {
  (*PeiServices)
      ->InstallPeiMemory(PeiServices, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Permanent.Data),
                         Length != 0 ? Length : Permanent.Size);
}

void PeiMachine::InstallDxeIpl(const EFI_PEI_SERVICES** PeiServices) {
  (*PeiServices)->InstallPpi(PeiServices, &DXE_IPL_DESCRIPTOR);
}

CoreFixture::CoreFixture() {
  RouteHalts();
  SaveDefaults();
  // Taken after SaveDefaults, so the destructor puts the defaults back.
  SavedSettings = PeiSettings;
  HandOff.TemporaryRamBase = Temporary.Data;
  HandOff.TemporaryRamSize = 0x18000;
  HandOff.PeiTemporaryRamBase = Temporary.Data;
  HandOff.PeiTemporaryRamSize = 0x10000;
  HandOff.StackBase = Temporary.Data + 0x10000;
  HandOff.StackSize = 0x4000;
  // Must precede PeiSvcTableSet, since the services slot lies below this IDT. No halt is caught
  // here: a test that expects one calls CatchHalts first, or the process aborts.
  LoadIdt(Idt);
  std::memset(&Private, 0, sizeof(Private));
  Private.Signature = PEI_FOUNDATION_SIGNATURE;
  Private.ServicesTable = PEI_SERVICES_TEMPLATE;
  Private.Services = &Private.ServicesTable;
  PeiSvcTableSet(Services());
  PeiFoundationInitMemory(&Private, &HandOff, nullptr);
  PeiAllocateStartTables(&Private);
  PeiPpiDbInit(&Private, nullptr);
}
CoreFixture::~CoreFixture() { PeiSettings = SavedSettings; }

// Returns only when there is nothing to end. HaltExit stays set after the jump, so whoever caught
// it clears it.
bool HaltRun() {
  if (HaltExit == nullptr) return false;
  std::longjmp(*HaltExit, 3);
}

// The function that called setjmp on Exit must still be active when a halt comes. PeiMachine::Run
// replaces this target and leaves null behind.
void CatchHalts(std::jmp_buf* Exit) { HaltExit = Exit; }

}  // namespace pei_test
