// WakeResume on EarlyCore's services and the fake machine: the lock box it reads (written by the boot's own
// lock-box writer), the flow through SMRAM, the executor and the FACS to the waking vector, and the halts
// where a wake cannot go on.
#include "pei/platform/wake-resume/wake_resume.h"

#include <cstring>
#include <vector>

#include "firmware-core/resume/resume_services.h"
#include "libraries/pei-platform/pei_platform.h"
#include "libraries/processor/local_apic.h"
#include "platform_machine.h"
#include "tolv/fixed_memory.h"

namespace {
using platform_test::PlatformMachine;
using Bytes = std::vector<UINT8>;

// Tests fill fake physical memory, run the resume and check what it did from the recorded codes
// and from what the fakes saw. SaveRecords puts four records into the lock box and Facs writes the
// table that holds the waking vector. The resume restores the records, goes through the SMM
// handler where SMRAM is described, runs the fake executor and ends at the vector. The fakes
// return where a real operating system would not, so these resumes end in a halt, which the
// fixture catches. Codes and Seen are shared globals that the fixture clears.
constexpr UINT64 RECORDS = 0x7000000;  // homes and copies
constexpr UINT64 FACS = 0x7100000;
constexpr UINT64 STACK = 0x7200000;
constexpr UINT64 SMRAM = 0x7300000;
constexpr UINT32 X2APIC_ICR = 0x830;
constexpr UINT32 MAJOR = 0x80000000;  // how the recorder marks an error code

std::vector<UINT32> Codes;
// An error keeps its value and gains the top bit, so a failed wake is recorded as MAJOR |
// WAKE_OS_WAKE_FAILED and differs from a progress code of the same value.
EFI_STATUS EFIAPI RecordCode(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32,
                             const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  Codes.push_back(Value | ((Type & EFI_ERROR_CODE) ? MAJOR : 0));
  return EFI_SUCCESS;
}
const EFI_PEI_PROGRESS_CODE_PPI STATUS_CODES = {RecordCode};
EFI_PEI_PPI_DESCRIPTOR CodesDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                          const_cast<EFI_GUID*>(&EFI_PEI_STATUS_CODE_PPI_GUID),
                                          const_cast<EFI_PEI_PROGRESS_CODE_PPI*>(&STATUS_CODES)};

// What the fake executor, waking vectors and SMM handler saw.
struct {
  void* Context = nullptr;
  S3_RESUME_STATE* State = nullptr;
  UINT64 ScriptStatus = 0;
  std::vector<UINT64> Transfers;
  int SmmEntries = 0;
  std::vector<UINTN> SmmCalls;  // 10 + index for Open, 20 + for Close, 30 + for Lock
} Seen;

// Unlike a real jump to the vector this returns, which the resume takes as a failed wake: it
// reports the error and halts.
void EFIAPI FakeTransfer(UINT64 Vector, UINT64) { Seen.Transfers.push_back(Vector); }

// The script status and the transfer routine must be in the state before the return entry is
// called, because the rest of the wake works from that state. The entry gets the same two pointers
// that came in.
void EFIAPI FakeExecutor(void* Context, void* ResumeState) {
  Seen.Context = Context;
  Seen.State = static_cast<S3_RESUME_STATE*>(ResumeState);
  Seen.State->ReturnStatus = Seen.ScriptStatus;
  Seen.State->Transfer = reinterpret_cast<UINT64>(&FakeTransfer);
  reinterpret_cast<S3_RETURN_ENTRY>(Seen.State->ReturnEntry)(Context, ResumeState);
}

// There are two regions; index 2 answers EFI_NOT_FOUND, which tells a caller that counts upwards
// where to stop. Base tells the three operations apart in the log: opening region 1 records 11,
// closing it 21.
template <UINTN Base>
EFI_STATUS EFIAPI SmmRegion(EFI_PEI_SERVICES**, SMM_ACCESS_PPI*, UINTN Index) {
  if (Index >= 2) return EFI_NOT_FOUND;
  Seen.SmmCalls.push_back(Base + Index);
  return EFI_SUCCESS;
}
SMM_ACCESS_PPI SmmAccess = {SmmRegion<10>, SmmRegion<20>, SmmRegion<30>};
EFI_PEI_PPI_DESCRIPTOR SmmAccessDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              const_cast<EFI_GUID*>(&SMM_ACCESS_PPI_GUID), &SmmAccess};

// A 32-bit SMM handler: it runs on its own stack and comes back through the record's return entry.
void EFIAPI FakeSmmHandler(void* Context, void*) {
  Seen.SmmEntries++;
  // SMRAM is a number in the fake machine's address space, so it must be turned into a host
  // pointer before the record can be read.
  auto* Record = static_cast<S3_SMM_RESUME_RECORD*>(SeamPhysical(SMRAM, sizeof(S3_SMM_RESUME_RECORD)));
  // The handler is entered with the same context that the record keeps for the way back.
  EXPECT_EQ(UINT64(Record->ReturnContext1), reinterpret_cast<UINT64>(Context));
  reinterpret_cast<S3_RETURN_ENTRY>(Record->ReturnEntry)(reinterpret_cast<void*>(Record->ReturnContext1),
                                                         reinterpret_cast<void*>(Record->ReturnContext2));
}

// Each record has a home, which the operating system may change, and a copy that the lock box
// restores from. The two address fields are records of their own: they say where the context and
// the executor lie.
struct RECORD_PAGE {
  S3_WAKE_CONTEXT Context, ContextCopy;
  BOOT_SCRIPT_EXECUTOR_VARIABLE Executor, ExecutorCopy;
  UINT64 ContextAddress, ContextAddressCopy, ExecutorAddress, ExecutorAddressCopy;
};

struct Wake : PlatformMachine {
  Wake() {
    Codes.clear();
    Seen = {};
    // The memory must exist before LockBoxInit below, which signs the still zeroed lock box area.
    Machine.Memory[LOCK_BOX_BASE] = Bytes(LOCK_BOX_SIZE);
    Machine.Memory[RECORDS] = Bytes(0x1000);
    Machine.Memory[FACS] = Bytes(64);
    Machine.Memory[STACK] = Bytes(0x2000);
    EXPECT_EQ(PeiSvcInstallPpi(&CodesDescriptor), EFI_SUCCESS);
    EXPECT_EQ(LockBoxInit(), EFI_SUCCESS);
  }
  RECORD_PAGE& Page() { return *reinterpret_cast<RECORD_PAGE*>(Machine.Memory[RECORDS].data()); }
  // Turns a host pointer into the page into the address the fake machine knows it by: a field 0x40
  // bytes into the page becomes 0x7000040. The lock box keeps such addresses, not host pointers.
  static UINT64 At(const void* Field) {
    return RECORDS + (static_cast<const UINT8*>(Field) - FakeMachine::Get().Memory[RECORDS].data());
  }
  // The four records as the boot writes them, through the boot's own writer.
  void SaveRecords() {
    // The saves fill entries 0 to 3 in the order below, and the tests that edit entries by number
    // rely on it. The 8-byte address records carry no in-place flag, so they can be read into a
    // buffer but not put back home.
    RECORD_PAGE& P = Page();
    P.Context = {.Facs = FACS, .BootScriptStackBase = STACK, .BootScriptStackSize = 0x2000};
    P.Executor.Entry = reinterpret_cast<UINT64>(&FakeExecutor);
    P.ContextAddress = At(&P.Context);
    P.ExecutorAddress = At(&P.Executor);
    ASSERT_EQ(LockBoxWriterInit(Machine.Memory[LOCK_BOX_BASE].data(), LOCK_BOX_SIZE), EFI_SUCCESS);
    ASSERT_EQ(LockBoxWriterSave(&ACPI_VARIABLE_GUID, At(&P.ContextAddress), At(&P.ContextAddressCopy), 8, 0),
              EFI_SUCCESS);
    ASSERT_EQ(LockBoxWriterSave(&S3_WAKE_CONTEXT_GUID, At(&P.Context), At(&P.ContextCopy), sizeof(P.Context),
                                LOCK_BOX_RESTORE_IN_PLACE),
              EFI_SUCCESS);
    ASSERT_EQ(LockBoxWriterSave(&BOOT_SCRIPT_EXECUTOR_VARIABLE_GUID, At(&P.ExecutorAddress), At(&P.ExecutorAddressCopy),
                                8, 0),
              EFI_SUCCESS);
    ASSERT_EQ(LockBoxWriterSave(&BOOT_SCRIPT_EXECUTOR_CONTEXT_GUID, At(&P.Executor), At(&P.ExecutorCopy),
                                sizeof(P.Executor), LOCK_BOX_RESTORE_IN_PLACE),
              EFI_SUCCESS);
  }
  void Facs(UINT32 Vector, UINT64 XVector = 0, UINT8 Version = 1, UINT32 Flags = 0, UINT32 OspmFlags = 0) {
    // The offsets are those of the ACPI table: waking vector at 12, flags at 20, 64-bit X vector
    // at 24, version at 32 and the operating system's flags at 36. The bytes between them are not
    // touched.
    UINT8* F = Machine.Memory[FACS].data();
    std::memcpy(F, "FACS", 4);
    std::memcpy(F + 12, &Vector, 4);
    std::memcpy(F + 20, &Flags, 4);
    std::memcpy(F + 24, &XVector, 8);
    F[32] = Version;
    std::memcpy(F + 36, &OspmFlags, 4);
  }
  // Runs the resume as HandoffLoader starts it; true when it halted, as every wake in the process does.
  bool Resume() {
    return Halts([] { S3WakeRestoreConfig2(nullptr); });
  }
  bool Reported(UINT32 Code) const { return std::find(Codes.begin(), Codes.end(), Code) != Codes.end(); }
  bool Installed(const EFI_GUID& Guid) {
    void* Ppi = nullptr;
    return PeiSvcLocatePpi(&Guid, 0, nullptr, &Ppi) == EFI_SUCCESS;
  }
};

TEST_F(Wake, LockBoxRestoresByNameIntoBuffersOrHomes) {
  SaveRecords();
  UINT64 Address = 0;
  // Four bytes are too few for the 8-byte record. The failed call raises Length to 8, so the
  // second call succeeds with the same variables.
  UINTN Length = 4;
  EXPECT_EQ(LockBoxRestore(&ACPI_VARIABLE_GUID, &Address, &Length), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Length, 8u);
  EXPECT_EQ(LockBoxRestore(&ACPI_VARIABLE_GUID, &Address, &Length), EFI_SUCCESS);
  EXPECT_EQ(Address, At(&Page().Context));
  // Without buffer and length the call means a restore to the record's home, which this entry does
  // not allow. Giving just one of the two is an invalid parameter, as the calls below show.
  EXPECT_EQ(LockBoxRestore(&ACPI_VARIABLE_GUID, nullptr, nullptr), EFI_WRITE_PROTECTED) << "not to be put back";
  EXPECT_EQ(LockBoxRestore(nullptr, &Address, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LockBoxRestore(&ACPI_VARIABLE_GUID, &Address, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LockBoxRestore(&ACPI_VARIABLE_GUID, nullptr, &Length), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LockBoxRestore(&POST_SCRIPT_TABLE_PPI_GUID, &Address, &Length), EFI_NOT_FOUND);

  // What the operating system changed in the homes comes back from the copies, in-place entries only.
  Page().Context.Facs = 0xBAD;
  // This home belongs to an entry without the in-place flag, so it must still hold 0xBAD after
  // everything else has been put back.
  Page().ContextAddress = 0xBAD;
  EXPECT_EQ(LockBoxRestore(&S3_WAKE_CONTEXT_GUID, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Page().Context.Facs, FACS);
  Page().Context.Facs = 0xBAD;
  Page().Executor.Entry = 0xBAD;
  EXPECT_EQ(LockBoxRestoreAllInPlace(), EFI_SUCCESS);
  EXPECT_EQ(Page().Context.Facs, FACS);
  EXPECT_EQ(Page().Executor.Entry, reinterpret_cast<UINT64>(&FakeExecutor));
  EXPECT_EQ(Page().ContextAddress, 0xBADu);
}

TEST_F(Wake, AnEntryOfSizeZeroEndsTheLockBoxAndTheWriterReusesANamesEntry) {
  SaveRecords();
  auto* Storage = reinterpret_cast<LOCK_BOX_STORAGE*>(Machine.Memory[LOCK_BOX_BASE].data());
  EXPECT_EQ(Storage->Signature, LOCK_BOX_SIGNATURE);
  // Four saves use entries 0 to 3, so entry 4 is the end mark.
  EXPECT_EQ(Storage->Entries[4].Size, 0u);
  Page().Context.Facs = FACS + 0x40;
  ASSERT_EQ(LockBoxWriterSave(&S3_WAKE_CONTEXT_GUID, At(&Page().Context), At(&Page().ContextCopy),
                              sizeof(S3_WAKE_CONTEXT), LOCK_BOX_RESTORE_IN_PLACE),
            EFI_SUCCESS);
  EXPECT_EQ(Storage->Entries[4].Size, 0u) << "saved again in its own entry";
  EXPECT_EQ(Page().ContextCopy.Facs, FACS + 0x40);

  // With its size gone, entry 0 is the new end. The search stops there, so entries 1 to 3 are no
  // longer found although their contents are intact.
  Storage->Entries[0].Size = 0;
  Page().Context.Facs = 0xBAD;
  UINT64 Address = 0;
  UINTN Length = 8;
  for (const EFI_GUID* Name : {&ACPI_VARIABLE_GUID, &S3_WAKE_CONTEXT_GUID, &BOOT_SCRIPT_EXECUTOR_VARIABLE_GUID}) {
    EXPECT_EQ(LockBoxRestore(Name, &Address, &Length), EFI_NOT_FOUND);
  }
  // Having nothing to restore counts as success, not as an error.
  EXPECT_EQ(LockBoxRestoreAllInPlace(), EFI_SUCCESS);
  EXPECT_EQ(Page().Context.Facs, 0xBADu) << "nothing behind the end is restored";
}

TEST_F(Wake, InitSignsAnUnsignedAreaAndTheEntryInstallsTheResumePpi) {
  // The fixture's LockBoxInit found zeroes here and wrote the signature.
  EXPECT_EQ(*reinterpret_cast<UINT32*>(Machine.Memory[LOCK_BOX_BASE].data()), LOCK_BOX_SIGNATURE);
  EXPECT_EQ(S3WakeEntry(nullptr, Services()), EFI_SUCCESS);
  EFI_PEI_S3_RESUME2_PPI* Ppi = nullptr;
  ASSERT_EQ(PeiSvcLocatePpi(&EFI_PEI_S3_RESUME2_PPI_GUID, 0, nullptr, reinterpret_cast<void**>(&Ppi)), EFI_SUCCESS);
  EXPECT_EQ(Ppi->S3RestoreConfig2, &S3WakeRestoreConfig2);
}

TEST_F(Wake, AnEmptyLockBoxReportsTheWakeErrorAndHaltsBeforeAnyExecutor) {
  // The lock box is signed but holds no records, so the resume finds neither context nor executor.
  EXPECT_TRUE(Resume());
  EXPECT_EQ(Seen.State, nullptr);
  ASSERT_FALSE(Codes.empty());
  EXPECT_EQ(Codes.back(), MAJOR | WAKE_OS_WAKE_FAILED);
  EXPECT_FALSE(Reported(WAKE_BOOT_SCRIPT_STARTS));
}

TEST_F(Wake, TheExecutorRunsOnItsStackAndTheTransferGetsTheRealModeVector) {
  SaveRecords();
  Facs(0x9A000);
  Page().Context.Facs = 0;  // the operating system's change, undone by the restore
  EXPECT_TRUE(Resume());
  ASSERT_NE(Seen.State, nullptr);
  // The executor gets the context at its home in the page, not the copy.
  EXPECT_EQ(Seen.Context, &Page().Context);
  EXPECT_EQ(UINT16(Seen.State->ReturnCs), WAKE_CODE32_SELECTOR);
  EXPECT_EQ(UINT64(Seen.State->ReturnEntry), reinterpret_cast<UINT64>(&S3WakeBootOs));
  EXPECT_EQ(UINT64(Seen.State->ReturnStack % 16), 0u);
  IA32_DESCRIPTOR Idt;
  CpuReadIdtr(&Idt);
  EXPECT_EQ(UINT64(Seen.State->Idt.Base), UINT64(Idt.Base));
  EXPECT_EQ(UINT64(FakeMachine::Get().Gdtr.Base), reinterpret_cast<UINT64>(WAKE_GDT));
  // A GDT limit is the size less one: nine descriptors of eight bytes are 72 bytes, so 71 or 0x47.
  EXPECT_EQ(FakeMachine::Get().Gdtr.Limit, 0x47);
  EXPECT_EQ(FakeMachine::Get().DataSelector, WAKE_DATA_SELECTOR);
  EXPECT_EQ(Seen.Transfers, std::vector<UINT64>{0x9A000});
  EXPECT_TRUE(Installed(POST_SCRIPT_TABLE_PPI_GUID));
  EXPECT_TRUE(Installed(EFI_PEI_END_OF_PEI_PHASE_PPI_GUID));
  // The comparison covers order and number, so an additional report, such as a failed script,
  // would fail it too.
  const std::vector<UINT32> Expected = {WAKE_BOOT_SCRIPT_STARTS, WAKE_OS_WAKES, MAJOR | WAKE_OS_WAKE_FAILED};
  EXPECT_EQ(Codes, Expected) << "the transfer came back, so the wake failed";
  EXPECT_TRUE(Machine.MsrWrites.empty()) << "no SMI without SMRAM";
}

TEST_F(Wake, AFailedScriptIsReportedAndTheWakeGoesOn) {
  SaveRecords();
  Facs(0x9A000);
  // The fake executor passes this status back in the resume state; it adds an error code but must
  // not stop the transfer.
  Seen.ScriptStatus = EFI_UNSUPPORTED;
  EXPECT_TRUE(Resume());
  EXPECT_TRUE(Reported(MAJOR | WAKE_BOOT_SCRIPT_FAILED));
  EXPECT_EQ(Seen.Transfers.size(), 1u);
}

TEST_F(Wake, TheFacsDecidesWhetherAndWhereTheSystemWakes) {
  // Flags bit 1 (2) says that the firmware supports a 64-bit wake and Ospm bit 0 (1) that the
  // operating system wants one. With both set the wake is refused. With one of them missing the X
  // vector is entered in 32-bit mode, and it goes before the real-mode vector: the fourth row has
  // both vectors and still makes no transfer.
  const struct {
    const char* What;
    bool Signed;
    UINT32 Vector;
    UINT64 XVector;
    UINT8 Version;
    UINT32 Flags, Ospm;
    size_t Transfers;
    int XEntries;
  } Cases[] = {
      {"no signature", false, 0x9A000, 0, 1, 0, 0, 0, 0},
      {"no vector at all", true, 0, 0, 1, 0, 0, 0, 0},
      {"a 64-bit wake asked for", true, 0, 0x9B000, 2, 2, 1, 0, 0},
      {"an X vector without a 64-bit request", true, 0x9A000, 0x9B000, 2, 2, 0, 0, 1},
      {"an X vector without the 64-bit flag", true, 0, 0x9B000, 2, 0, 1, 0, 1},
  };
  for (const auto& [What, Signed, Vector, XVector, Version, Flags, Ospm, Transfers, XEntries] : Cases) {
    Codes.clear();
    Seen = {};
    // The machine is shared by all rows, so an entry left by one would pass for an entry made by
    // the next.
    FakeMachine::Get().ProtectedModeEntry = 0;
    SaveRecords();
    Facs(Vector, XVector, Version, Flags, Ospm);
    // One wrong letter is enough to make the table unusable, even with a valid vector in it.
    if (!Signed) Machine.Memory[FACS][0] = 'X';
    EXPECT_TRUE(Resume()) << What;
    EXPECT_EQ(Seen.Transfers.size(), Transfers) << What;
    // In 32-bit protected mode: the model records the entry and returns, and the wake then halts as failed.
    EXPECT_EQ(FakeMachine::Get().ProtectedModeEntry, XEntries ? XVector : 0u) << What;
    if (XEntries) EXPECT_NE(FakeMachine::Get().ProtectedModeStack, 0u) << What;
    ASSERT_FALSE(Codes.empty()) << What;
    EXPECT_EQ(Codes.back(), MAJOR | WAKE_OS_WAKE_FAILED) << What;
    if (XEntries) EXPECT_TRUE(Reported(WAKE_OS_WAKES)) << What;
  }
}

TEST_F(Wake, WithSmramTheHandlerRunsBetweenOpenAndCloseAndEveryProcessorGetsAnSmi) {
  const struct {
    UINT64 Signature;
    int HandlerEntries;
  } Cases[] = {{SMM_S3_SIGNATURE_32, 1}, {SMM_S3_SIGNATURE_64, 0}};
  // 0x900 is the APIC enable (bit 11) with the boot processor mark (bit 8), and 0x400 selects
  // x2APIC mode, in which the APIC's registers are MSRs. That is why the interrupts can be read
  // from the MSR log.
  Machine.Msrs[LOCAL_APIC_BASE_MSR] = 0xFEE00000 | 0x900 | 0x400;  // enabled, x2APIC
  Machine.Msrs[0x802] = 3;                                         // this processor's id
  Machine.Memory[SMRAM] = Bytes(0x1000);
  Machine.Memory[SMRAM + 0x10000] = Bytes(0x1000);  // the handler's stack
  const SMRAM_DESCRIPTOR Smram = {.PhysicalStart = SMRAM, .CpuStart = SMRAM, .PhysicalSize = 0x100000};
  // This HOB is how the resume learns of SMRAM; it shares its GUID with a lock box record, but the
  // two are kept in different places.
  ASSERT_NE(PeiHobBuildGuidData(&ACPI_VARIABLE_GUID, &Smram, sizeof(Smram)), nullptr);
  ASSERT_EQ(PeiSvcInstallPpi(&SmmAccessDescriptor), EFI_SUCCESS);
  for (const auto& [Signature, HandlerEntries] : Cases) {
    Seen = {};
    Machine.MsrWrites.clear();
    SaveRecords();
    Facs(0x9A000);
    auto* Record = reinterpret_cast<S3_SMM_RESUME_RECORD*>(Machine.Memory[SMRAM].data());
    *Record = {.Signature = Signature,
               .Entry = reinterpret_cast<UINT64>(&FakeSmmHandler),
               .StackBase = SMRAM + 0x10000,
               .StackSize = 0x1000,
               .Cr3 = 0x5000};
    // The machine keeps its registers between the rounds, so CR3 is cleared to make a later 0x5000
    // the work of this resume.
    Machine.ControlRegisters[3] = 0;
    EXPECT_TRUE(Resume());
    EXPECT_EQ(Seen.SmmEntries, HandlerEntries);
    // The resume fills in the return fields itself, since the record set above leaves them zero.
    // They lead from the handler on to the boot script, with the context and the executor as
    // arguments.
    EXPECT_EQ(UINT64(Record->ReturnEntry), reinterpret_cast<UINT64>(&S3WakeExecuteBootScript));
    EXPECT_EQ(UINT64(Record->ReturnContext1), reinterpret_cast<UINT64>(&Page().Context));
    EXPECT_EQ(UINT64(Record->ReturnContext2), reinterpret_cast<UINT64>(&Page().Executor));
    // With the 64-bit signature the record's page tables are loaded and the fake 32-bit handler is
    // not entered; with the 32-bit one CR3 stays as it was.
    EXPECT_EQ(Machine.ControlRegisters[3], Signature == SMM_S3_SIGNATURE_64 ? 0x5000u : 0u);
    // Both regions are closed before the first is locked, so the calls run operation by operation,
    // not region by region.
    const std::vector<UINTN> Calls = {10, 11, 20, 21, 30, 31};
    EXPECT_EQ(Seen.SmmCalls, Calls) << "opened, then closed and locked once the handler is done";
    std::vector<std::pair<UINT32, UINT64>> Smis;
    for (const auto& Write : Machine.MsrWrites)
      if (Write.first == X2APIC_ICR) Smis.push_back(Write);
    // 0x4200 is an asserted interrupt (0x4000) with SMI delivery (0x200), and 0xC0000 addresses
    // all processors but the sender. The second write names its target in the upper half, the id 3
    // set above.
    const std::vector<std::pair<UINT32, UINT64>> Expected = {{X2APIC_ICR, 0xC4200}, {X2APIC_ICR, 3ULL << 32 | 0x4200}};
    EXPECT_EQ(Smis, Expected) << "all others, then this processor";
    EXPECT_EQ(Seen.Transfers.size(), 1u) << "the executor ran after SMM and the wake went on";
  }
}
}  // namespace
