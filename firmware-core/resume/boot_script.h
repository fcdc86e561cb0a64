// The boot script as this firmware keeps it: a table in NVS memory that the S3 save-state protocol appends to
// and the executor replays on a wake from S3, and the executor's context, which is the first thing in the
// executor's own image.
#pragma once

#include "pi/s3_save_state.h"
#include "tolv/wake.h"

constexpr UINT32 BOOT_SCRIPT_SIGNATURE = SIGNATURE_32('B', 'S', 'c', 'r');

// Used counts the bytes of entries behind the header; Capacity the room for them.
struct BOOT_SCRIPT_TABLE {
  UINT32 Signature;
  UINT32 Used;
  UINT32 Capacity;
  UINT32 Reserved;
};
static_assert(sizeof(BOOT_SCRIPT_TABLE) == 16);

// One replayed step. Writes carry Count values of Width behind the entry; read-write entries keep
// (old AND Mask) OR Data; a stall waits Data microseconds. Length covers the whole entry, 8-byte aligned.
struct BOOT_SCRIPT_ENTRY {
  UINT16 OpCode;
  UINT16 Length;
  UINT32 Width;
  UINT64 Address;
  UINT64 Count;
  UINT64 Data;
  UINT64 Mask;
};
static_assert(sizeof(BOOT_SCRIPT_ENTRY) == 40);

// The home of the BOOT_SCRIPT_EXECUTOR_CONTEXT_GUID lock-box entry. Entry comes first, as the resume module
// reads it.
struct BOOT_SCRIPT_EXECUTOR_CONTEXT {
  UINT64 Entry;
  UINT64 Script;       // a BOOT_SCRIPT_TABLE
  UINT64 EntryOffset;  // of the entry from the image's start, which the boot turns into Entry
};
static_assert(offsetof(BOOT_SCRIPT_EXECUTOR_CONTEXT, Entry) == 0);

// PCI addresses in script entries: bus << 24 | device << 16 | function << 8 | register.
constexpr UINT64 BOOT_SCRIPT_PCI_ADDRESS(UINT64 Bus, UINT64 Device, UINT64 Function, UINT64 Register) {
  return Bus << 24 | Device << 16 | Function << 8 | Register;
}

// Replays every entry in order. EFI_VOLUME_CORRUPTED for a table whose header or entries do not fit,
// EFI_UNSUPPORTED for an entry of an opcode or width that it does not know; replay stops there.
EFI_STATUS BootScriptReplay(const BOOT_SCRIPT_TABLE* Table);

// The executor: Executor(AcpiS3Context, S3ResumeState), as the resume module calls it.
extern "C" void EFIAPI BootScriptExecutorEntry(void* AcpiS3Context, void* ResumeState);
// Transfer(WakingVector, 0): leaves long mode for real mode at WakingVector >> 4 : WakingVector & 15.
extern "C" void EFIAPI BootScriptRealModeTransfer(UINT64 WakingVector, UINT64 Reserved);
// Switches to Stack and calls Entry(Context1, Context2); the firmware's does not return.
extern "C" void EFIAPI BootScriptReturn(UINT64 Entry, void* Context1, void* Context2, UINT64 Stack);

// The executor's context in its own image.
extern BOOT_SCRIPT_EXECUTOR_CONTEXT BootScriptExecutorContext;
