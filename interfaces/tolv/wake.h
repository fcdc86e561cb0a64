// What the previous boot leaves for a wake from S3: the lock box at its fixed address, the ACPI S3 context,
// the boot-script executor's records, the state the resume module hands the executor, and the SMM records
// that the resume path reads when SMRAM is present.
#pragma once

#include "pi/pei_services.h"
#include "tolv/boot_manager.h"
#include "uefi/base.h"

inline constexpr EFI_GUID WAKE_RESUME_CALLER_ID_GUID = {
    0x3e1d315e, 0x7619, 0x4cee, {0x96, 0x63, 0x5f, 0x33, 0xf2, 0x9a, 0xd6, 0x56}};

// Lock-box entries, by name. Also the GUID HOB that announces SMRAM (ACPI_VARIABLE_GUID).
inline constexpr EFI_GUID ACPI_VARIABLE_GUID = {
    0x015593f1, 0xa1b4, 0x4f08, {0x9e, 0x8e, 0x6c, 0xc0, 0xa1, 0x6d, 0x66, 0x5b}};
inline constexpr EFI_GUID S3_WAKE_CONTEXT_GUID = {
    0x6577b3e6, 0xf2be, 0x4cf0, {0xbc, 0xc9, 0x9b, 0xa0, 0x2f, 0x89, 0x22, 0x9a}};
inline constexpr EFI_GUID BOOT_SCRIPT_EXECUTOR_VARIABLE_GUID = {
    0x9ac3ef48, 0x6317, 0x49fa, {0xab, 0xe8, 0x6b, 0x36, 0x4d, 0x31, 0x9d, 0x46}};
inline constexpr EFI_GUID BOOT_SCRIPT_EXECUTOR_CONTEXT_GUID = {
    0xcd17cc22, 0x1913, 0x4987, {0x90, 0xdb, 0xaf, 0x31, 0x15, 0xaf, 0xeb, 0xa6}};
// Installed (no interface) once the boot script has run.
inline constexpr EFI_GUID POST_SCRIPT_TABLE_PPI_GUID = {
    0x5014a432, 0x692c, 0x4638, {0x97, 0x33, 0x4b, 0xd2, 0xbb, 0x8b, 0xcf, 0x3d}};

constexpr UINT32 LOCK_BOX_SIGNATURE = SIGNATURE_32('L', 'B', 'G', 'S');
constexpr UINT64 LOCK_BOX_RESTORE_IN_PLACE = 1;

#pragma pack(push, 1)
struct LOCK_BOX_ENTRY {
  EFI_GUID Name;
  UINT64 Home;  // where the data lives while the system runs
  UINT64 Copy;  // the saved copy
  UINT32 Size;  // 0 ends the list
  UINT64 Attributes;
};
struct LOCK_BOX_STORAGE {
  UINT32 Signature;
  UINT8 WriterPrivate[8];
  LOCK_BOX_ENTRY Entries[1];  // as many as the area holds
};
#pragma pack(pop)
static_assert(sizeof(LOCK_BOX_ENTRY) == 44);
static_assert(offsetof(LOCK_BOX_ENTRY, Size) == 32 && offsetof(LOCK_BOX_ENTRY, Attributes) == 36);
static_assert(offsetof(LOCK_BOX_STORAGE, Entries) == 12);

// The ACPI S3 context, restored in place before the executor runs.
struct S3_WAKE_CONTEXT {
  UINT64 Facs;
  UINT64 IdtDescriptor;
  UINT64 PageTables;
  UINT64 BootScriptStackBase;
  UINT64 BootScriptStackSize;
};
static_assert(offsetof(S3_WAKE_CONTEXT, BootScriptStackBase) == 24 && sizeof(S3_WAKE_CONTEXT) == 40);

// The executor's context: its first field is its entry point, Executor(S3_WAKE_CONTEXT*, S3_RESUME_STATE*).
struct BOOT_SCRIPT_EXECUTOR_VARIABLE {
  UINT64 Entry;
};

// Transfer(WakingVector, 0): the executor's routine that enters the operating system's 32-bit waking vector.
using S3_TRANSFER_ROUTINE = void(EFIAPI*)(UINT64 WakingVector, UINT64 Reserved);
using S3_RETURN_ENTRY = void(EFIAPI*)(void* AcpiS3Context, void* ResumeState);

#pragma pack(push, 1)
struct IDT_DESCRIPTOR_IMAGE {
  UINT16 Limit;
  UINT64 Base;
};
// Handed by the resume module to the executor, which fills ReturnStatus and Transfer, switches to ReturnStack
// and calls ReturnEntry(context, this).
struct S3_RESUME_STATE {
  UINT16 ReturnCs;
  UINT64 ReturnStatus;
  UINT64 ReturnEntry;
  UINT64 ReturnStack;
  UINT64 Transfer;
  IDT_DESCRIPTOR_IMAGE Idt;
};
// Found at the CPU-start address of SMRAM; the resume module writes the return fields.
struct S3_SMM_RESUME_RECORD {
  UINT64 Signature;
  UINT64 Entry;
  UINT64 StackBase;
  UINT64 StackSize;
  UINT64 Reserved1;
  UINT64 Cr3;
  UINT64 Reserved2;
  UINT16 ReturnCs;
  UINT64 ReturnEntry;
  UINT64 ReturnContext1;
  UINT64 ReturnContext2;
  UINT64 ReturnStack;
};
#pragma pack(pop)
static_assert(sizeof(S3_RESUME_STATE) == 44);
static_assert(offsetof(S3_RESUME_STATE, ReturnStack) == 18 && offsetof(S3_RESUME_STATE, Transfer) == 26);
static_assert(offsetof(S3_SMM_RESUME_RECORD, Cr3) == 40 && offsetof(S3_SMM_RESUME_RECORD, ReturnCs) == 56);
static_assert(offsetof(S3_SMM_RESUME_RECORD, ReturnStack) == 82);

constexpr UINT64 SMM_S3_SIGNATURE_32 = SIGNATURE_64('S', 'M', 'M', 'S', '3', '_', '3', '2');
constexpr UINT64 SMM_S3_SIGNATURE_64 = SIGNATURE_64('S', 'M', 'M', 'S', '3', '_', '6', '4');

// The SMRAM descriptors of the ACPI_VARIABLE_GUID HOB: the first one's CPU-start address holds the record.
struct SMRAM_DESCRIPTOR {
  UINT64 PhysicalStart;
  UINT64 CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};

// Opens, closes and locks the SMRAM regions by index; a call on an index past the last one fails.
struct SMM_ACCESS_PPI;
inline constexpr EFI_GUID SMM_ACCESS_PPI_GUID = {
    0xa6d9c76f, 0x7ef2, 0x4979, {0x82, 0xc9, 0xc2, 0x36, 0xc2, 0x20, 0x5e, 0xa0}};
using SMM_ACCESS_OPERATION = EFI_STATUS(EFIAPI*)(EFI_PEI_SERVICES** PeiServices, SMM_ACCESS_PPI* This,
                                                 UINTN DescriptorIndex);
struct SMM_ACCESS_PPI {
  SMM_ACCESS_OPERATION Open;
  SMM_ACCESS_OPERATION Close;
  SMM_ACCESS_OPERATION Lock;
};

// The boot performance table that "PerfDataMemAddr" points at (PERF_DATA_VARIABLE_GUID) is the boot manager's:
// tolv/boot_manager.h.
