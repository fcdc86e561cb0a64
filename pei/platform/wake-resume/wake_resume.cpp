// The wake from S3: the lock box gives back the ACPI S3 context and the executor's records, SMRAM (when there
// is any) gets its resume handler, the executor replays the boot script and comes back to S3WakeBootOs, which
// enters the operating system's waking vector. None of these routines returns.
#include "pei/platform/wake-resume/wake_resume.h"

#include "foundation/machine/seam.h"
#include "libraries/pei-platform/pei_platform.h"
#include "libraries/pei-services/pei_library.h"
#include "libraries/processor/acpi_timer.h"
#include "libraries/processor/cpu.h"
#include "libraries/processor/local_apic.h"
#include "pi/status_code.h"
#include "uefi/tables/acpi_table.h"

namespace {
constexpr UINT32 MAJOR_ERROR = EFI_ERROR_CODE | EFI_ERROR_MAJOR;
constexpr UINT32 MINOR_ERROR = EFI_ERROR_CODE | EFI_ERROR_MINOR;
constexpr UINTN FLAGS_64BIT_WAKE_SUPPORTED = 1U << 1;
constexpr UINTN OSPM_64BIT_WAKE = 1U << 0;
constexpr UINTN TEMPORARY_STACK_BYTES = 128;

const EFI_PEI_S3_RESUME2_PPI ResumePpi = {S3WakeRestoreConfig2};
const EFI_PEI_PPI_DESCRIPTOR ResumePpiList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              const_cast<EFI_GUID*>(&EFI_PEI_S3_RESUME2_PPI_GUID),
                                              const_cast<EFI_PEI_S3_RESUME2_PPI*>(&ResumePpi)};
const EFI_PEI_PPI_DESCRIPTOR PostScriptPpiList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                  const_cast<EFI_GUID*>(&POST_SCRIPT_TABLE_PPI_GUID), nullptr};
const EFI_PEI_PPI_DESCRIPTOR EndOfPeiPpiList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                const_cast<EFI_GUID*>(&EFI_PEI_END_OF_PEI_PHASE_PPI_GUID), nullptr};

[[noreturn]] void WakeFails() {
  StatusCodeReport(MAJOR_ERROR, WAKE_OS_WAKE_FAILED);
  CpuHaltLoop();
}

// The 8-byte address kept under Guid; 0 when it is missing or of another size.
UINT64 RestoreAddress(const EFI_GUID* Guid) {
  UINT64 Address = 0;
  UINTN Length = sizeof(Address);
  if (EFI_ERROR(LockBoxRestore(Guid, &Address, &Length)) || Length != sizeof(Address)) return 0;
  return Address;
}

const SMRAM_DESCRIPTOR* SmramDescriptor() {
  const EFI_HOB_GUID_TYPE* Hob = PeiHobFirstGuid(&ACPI_VARIABLE_GUID);
  if (Hob == nullptr || Hob->Header.HobLength < sizeof(EFI_HOB_GUID_TYPE) + sizeof(SMRAM_DESCRIPTOR)) return nullptr;
  return reinterpret_cast<const SMRAM_DESCRIPTOR*>(Hob + 1);
}

SMM_ACCESS_PPI* SmmAccess() {
  void* Ppi = nullptr;
  if (EFI_ERROR(PeiSvcLocatePpi(&SMM_ACCESS_PPI_GUID, 0, nullptr, &Ppi))) return nullptr;
  return static_cast<SMM_ACCESS_PPI*>(Ppi);
}

// Calls Operation on region 0, 1, ... until one fails.
void SmramEachRegion(SMM_ACCESS_PPI* Access, SMM_ACCESS_OPERATION Operation) {
  auto** Services = const_cast<EFI_PEI_SERVICES**>(PeiSvcTableGet());
  for (UINTN Index = 0; !EFI_ERROR(Operation(Services, Access, Index)); ++Index) {
  }
}

void WakeDescriptorsLoad() {
  const BOOLEAN Interrupts = CpuSaveAndDisableInterrupts();
  const IA32_DESCRIPTOR Gdt = {UINT16(sizeof(WAKE_GDT) - 1), reinterpret_cast<UINTN>(WAKE_GDT)};
  CpuWriteGdtr(&Gdt);
  S3WakeSetDataSelectors(WAKE_DATA_SELECTOR);
  CpuSetInterruptState(Interrupts);
}

// SMRAM is open while its handler runs; a 32-bit handler comes back through S3WakeExecuteBootScript.
void SmmResume(const SMRAM_DESCRIPTOR& Smram, void* AcpiS3Context, void* ExecutorVariable) {
  if (SMM_ACCESS_PPI* Access = SmmAccess()) SmramEachRegion(Access, Access->Open);
  auto* Record = static_cast<S3_SMM_RESUME_RECORD*>(SeamPhysical(Smram.CpuStart, sizeof(S3_SMM_RESUME_RECORD)));
  if (Record == nullptr) return;
  Record->ReturnCs = CpuReadCs();
  Record->ReturnEntry = reinterpret_cast<UINT64>(&S3WakeExecuteBootScript);
  Record->ReturnContext1 = reinterpret_cast<UINT64>(AcpiS3Context);
  Record->ReturnContext2 = reinterpret_cast<UINT64>(ExecutorVariable);
  Record->ReturnStack = CpuReadStackPointer() & ~UINT64(15);
  if (Record->Signature == SMM_S3_SIGNATURE_32) {
    CpuSwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(Record->Entry), AcpiS3Context, nullptr,
                   reinterpret_cast<void*>(Record->StackBase + Record->StackSize));
  }
  if (Record->Signature == SMM_S3_SIGNATURE_64) {
    // This firmware hands no control to a 64-bit handler: it takes on the handler's tables and goes on.
    WakeDescriptorsLoad();
    CpuWriteCr3(Record->Cr3);
  }
}

const UINT8* FacsOf(const S3_WAKE_CONTEXT* Context) {
  if (Context->Facs == 0) return nullptr;
  const auto* Facs = static_cast<const UINT8*>(SeamPhysical(Context->Facs, EFI_ACPI_FACS_FIELDS_SIZE));
  if (Facs == nullptr || *reinterpret_cast<const UINT32*>(Facs) != EFI_ACPI_FACS_SIGNATURE) return nullptr;
  return Facs;
}

template <typename T>
T FacsField(const UINT8* Facs, UINTN Offset) {
  T Value;
  __builtin_memcpy(&Value, Facs + Offset, sizeof(T));
  return Value;
}
}  // namespace

// Descriptors 0x10 and 0x18 are flat 32-bit code and data, 0x28 and 0x30 flat 16-bit code and data, 0x38
// 64-bit code; SEC already runs on 0x38, so loading this table leaves CS valid.
const UINT64 WAKE_GDT[WAKE_GDT_ENTRIES] = {
    0, 0, 0x00CF9B000000FFFF, 0x00CF93000000FFFF, 0, 0x008F9B000000FFFF, 0x008F93000000FFFF, 0x00AF9B000000FFFF, 0,
};
static_assert(WAKE_GDT_ENTRIES * 8 - 1 == 0x47);

EFI_STATUS EFIAPI WakeEmptyConstructor(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI WakeAcpiTimerConstructor(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  return AcpiTimerInitEarly();
}
EFI_STATUS EFIAPI WakeLockBoxConstructor(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) { return LockBoxInit(); }

EFI_STATUS EFIAPI S3WakeEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  PeiSvcInstallPpi(&ResumePpiList);
  return EFI_SUCCESS;
}

// A lock box without the four records (a resume after a boot that saved none) cannot wake anything: the
// restores are checked, and a failure is reported and halts rather than run whatever lies at address 0.
EFI_STATUS EFIAPI S3WakeRestoreConfig2(EFI_PEI_S3_RESUME2_PPI*) {
  const UINT64 AcpiS3Context = RestoreAddress(&ACPI_VARIABLE_GUID);
  const EFI_STATUS ContextStatus = LockBoxRestore(&S3_WAKE_CONTEXT_GUID, nullptr, nullptr);
  const UINT64 ExecutorVariable = RestoreAddress(&BOOT_SCRIPT_EXECUTOR_VARIABLE_GUID);
  const EFI_STATUS ExecutorStatus = LockBoxRestore(&BOOT_SCRIPT_EXECUTOR_CONTEXT_GUID, nullptr, nullptr);
  if (AcpiS3Context == 0 || ExecutorVariable == 0 || EFI_ERROR(ContextStatus) || EFI_ERROR(ExecutorStatus)) {
    WakeFails();
  }
  if (EFI_ERROR(LockBoxRestoreAllInPlace())) CpuHaltLoop();

  void* Context = SeamPhysical(AcpiS3Context, sizeof(S3_WAKE_CONTEXT));
  void* Executor = SeamPhysical(ExecutorVariable, sizeof(BOOT_SCRIPT_EXECUTOR_VARIABLE));
  if (Context == nullptr || Executor == nullptr) WakeFails();
  if (const SMRAM_DESCRIPTOR* Smram = SmramDescriptor()) SmmResume(*Smram, Context, Executor);
  S3WakeExecuteBootScript(Context, Executor);
}

void EFIAPI S3WakeExecuteBootScript(void* AcpiS3Context, void* BootScriptExecutorVariable) {
  if (SmramDescriptor() != nullptr) {
    LocalApicSendSmiAllExcludingSelf();
    LocalApicSendSmi(LocalApicGetId());
    if (SMM_ACCESS_PPI* Access = SmmAccess()) {
      SmramEachRegion(Access, Access->Close);
      SmramEachRegion(Access, Access->Lock);
    }
  }
  WakeDescriptorsLoad();

  const auto* Context = static_cast<const S3_WAKE_CONTEXT*>(AcpiS3Context);
  const auto* Executor = static_cast<const BOOT_SCRIPT_EXECUTOR_VARIABLE*>(BootScriptExecutorVariable);
  auto* State = static_cast<S3_RESUME_STATE*>(PeiAllocZeroPool(sizeof(S3_RESUME_STATE)));
  if (Context == nullptr || Executor == nullptr || Executor->Entry == 0 || State == nullptr) WakeFails();
  IA32_DESCRIPTOR Idt;
  CpuReadIdtr(&Idt);
  State->ReturnCs = WAKE_CODE32_SELECTOR;
  State->ReturnEntry = reinterpret_cast<UINT64>(&S3WakeBootOs);
  State->ReturnStack = CpuReadStackPointer() & ~UINT64(15);
  State->Idt = {Idt.Limit, Idt.Base};

  StatusCodeReport(EFI_PROGRESS_CODE, WAKE_BOOT_SCRIPT_STARTS);
  CpuSwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(Executor->Entry), AcpiS3Context, State,
                 reinterpret_cast<void*>(Context->BootScriptStackBase + Context->BootScriptStackSize));
}

void EFIAPI S3WakeBootOs(void* AcpiS3Context, void* ResumeState) {
  const auto* State = static_cast<const S3_RESUME_STATE*>(ResumeState);
  const auto* Context = static_cast<const S3_WAKE_CONTEXT*>(AcpiS3Context);
  const IA32_DESCRIPTOR Idt = {State->Idt.Limit, UINTN(State->Idt.Base)};
  CpuWriteIdtr(&Idt);
  if (State->ReturnStatus != 0) StatusCodeReport(MINOR_ERROR, WAKE_BOOT_SCRIPT_FAILED);
  PeiSvcInstallPpi(&PostScriptPpiList);

  const UINT8* Facs = FacsOf(Context);
  if (Facs == nullptr) WakeFails();
  const UINT32 WakingVector = FacsField<UINT32>(Facs, EFI_ACPI_FACS_WAKING_VECTOR);
  const UINT64 XWakingVector = FacsField<UINT64>(Facs, EFI_ACPI_FACS_X_WAKING_VECTOR);
  if (WakingVector == 0 && XWakingVector == 0) WakeFails();

  PeiSvcInstallPpi(&EndOfPeiPpiList);
  WakeBootPerformanceRecord();
  StatusCodeReport(EFI_PROGRESS_CODE, WAKE_OS_WAKES);

  // The X vector is entered as ACPI asks when the OS wants no 64-bit wake: 32-bit protected mode, flat
  // selectors, no paging. Entering it in long mode would run the OS's 32-bit code as 64-bit code. This frame
  // lies in the resume's permanent memory, below 4 GiB.
  alignas(16) UINT8 TemporaryStack[TEMPORARY_STACK_BYTES];
  if (XWakingVector != 0) {
    const bool Wants64Bit = FacsField<UINT8>(Facs, EFI_ACPI_FACS_VERSION) == 2 &&
                            (FacsField<UINT32>(Facs, EFI_ACPI_FACS_FLAGS) & FLAGS_64BIT_WAKE_SUPPORTED) != 0 &&
                            (FacsField<UINT32>(Facs, EFI_ACPI_FACS_OSPM_FLAGS) & OSPM_64BIT_WAKE) != 0;
    const UINT64 StackTop = reinterpret_cast<UINT64>(TemporaryStack + sizeof(TemporaryStack));
    if (Wants64Bit || XWakingVector > 0xFFFFFFFF) WakeFails();
    CpuEnterProtectedMode32(WAKE_CODE32_SELECTOR, WAKE_DATA_SELECTOR, UINT32(XWakingVector), UINT32(StackTop));
  } else if (State->Transfer != 0) {
    reinterpret_cast<S3_TRANSFER_ROUTINE>(State->Transfer)(WakingVector, 0);
  }
  WakeFails();
}

// The table's "Perf" signature says that the previous boot keeps measurements there. This phase takes none
// of its own steps' times, so the table gets the resume's entry time and no step records.
void WakeBootPerformanceRecord() {
  if (WAKE_BUILD_SETTINGS.Performance == 0) return;
  EFI_PEI_READ_ONLY_VARIABLE2_PPI* Variables = nullptr;
  if (EFI_ERROR(
          PeiSvcLocatePpi(&EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, 0, nullptr, reinterpret_cast<void**>(&Variables)))) {
    return;
  }
  UINT64 TableAddress = 0;
  UINTN Size = sizeof(TableAddress);
  if (EFI_ERROR(Variables->GetVariable(Variables, u"PerfDataMemAddr", &PERF_DATA_VARIABLE_GUID, nullptr, &Size,
                                       &TableAddress)) ||
      Size != sizeof(TableAddress)) {
    return;
  }
  auto* Table = static_cast<BOOT_PERF_TABLE*>(SeamPhysical(TableAddress, sizeof(BOOT_PERF_TABLE)));
  if (Table == nullptr || Table->Signature != BOOT_PERF_SIGNATURE) return;
  UINT64 Start = 0;
  AcpiTimerProperties(&Start, nullptr);
  Table->S3ResumeTicks = (AcpiTimerRead() - UINT32(Start)) & UINT32(ACPI_TIMER_END);
  Table->S3Records = 0;
}
