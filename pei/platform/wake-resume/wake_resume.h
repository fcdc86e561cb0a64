// WakeResume: wakes the machine from S3. It restores what the previous boot kept in the lock box, lets an SMM
// resume handler run when SMRAM is present, runs the boot-script executor, checks the FACS and enters the
// operating system's waking vector.
#pragma once

#include "pi/pei_services.h"
#include "pi/ppis.h"
#include "tolv/wake.h"

// Build settings; the QEMU build uses the values given. What a setting switches off is still built and tested.
struct WAKE_SETTINGS {
  UINT64 LockBoxBase;
  UINT64 LockBoxSize;
  BOOLEAN LongModeWake;  // off: no page tables are rebuilt and nothing wakes in 64-bit mode (see the README)
  BOOLEAN CopyIdt;       // off: the executor gets no copy of the IDT (see the README)
  UINT8 Performance;     // non-zero: store the resume's measurements in the boot performance table
};
extern const WAKE_SETTINGS WAKE_BUILD_SETTINGS;

// Status codes of the resume (EFI_SOFTWARE_PEI_MODULE class).
constexpr UINT32 WAKE_BOOT_SCRIPT_STARTS = 0x03031005;
constexpr UINT32 WAKE_BOOT_SCRIPT_FAILED = 0x03031003;
constexpr UINT32 WAKE_OS_WAKE_FAILED = 0x03031004;
constexpr UINT32 WAKE_OS_WAKES = 0x03031006;

// Selectors of WakeResume's descriptor table.
constexpr UINT16 WAKE_CODE32_SELECTOR = 0x10;
constexpr UINT16 WAKE_DATA_SELECTOR = 0x18;
constexpr UINT16 WAKE_CODE16_SELECTOR = 0x28;
constexpr UINT16 WAKE_DATA16_SELECTOR = 0x30;
constexpr UINT16 WAKE_CODE64_SELECTOR = 0x38;
constexpr UINTN WAKE_GDT_ENTRIES = 9;
extern const UINT64 WAKE_GDT[WAKE_GDT_ENTRIES];

EFI_STATUS EFIAPI WakeEmptyConstructor(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
EFI_STATUS EFIAPI WakeAcpiTimerConstructor(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
EFI_STATUS EFIAPI WakeLockBoxConstructor(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
EFI_STATUS EFIAPI S3WakeEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);

EFI_STATUS EFIAPI S3WakeRestoreConfig2(EFI_PEI_S3_RESUME2_PPI* This);
[[noreturn]] void EFIAPI S3WakeExecuteBootScript(void* AcpiS3Context, void* BootScriptExecutorVariable);
[[noreturn]] void EFIAPI S3WakeBootOs(void* AcpiS3Context, void* ResumeState);

// The lock box at the settings' address. Init records the entry range and writes the signature when it is not
// there; EFI_UNSUPPORTED for an area smaller than its header.
EFI_STATUS LockBoxInit();
EFI_STATUS LockBoxRestore(const EFI_GUID* Guid, void* Buffer, UINTN* Length);
EFI_STATUS LockBoxRestoreAllInPlace();

// Stores the resume's measurements when the settings ask for them and the table is there.
void WakeBootPerformanceRecord();
