// What this boot keeps for a wake from S3, when the host offers S3: the executor's image, the boot script, the
// executor's stack and the records that the lock box points at, all in NVS memory below 4 GiB; the S3
// save-state protocol over the script; and the lock box at its fixed address, written once the platform
// announces ready-to-lock (the FACS is in place by then). At ExitBootServices the chipset registers that this
// firmware set are added to the script.
#pragma once

#include "firmware-core/resume/boot_script.h"
#include "uefi/system_table.h"

EFI_STATUS ResumeServicesInstall(EFI_SYSTEM_TABLE* SystemTable);

// The lock box's writing side. Init writes the signature into an area that lacks it. Save copies Size bytes
// of Home to Copy and records them under Name, in the entry of that name or in the first free one;
// EFI_OUT_OF_RESOURCES when the area is full.
EFI_STATUS LockBoxWriterInit(void* Area, UINTN Size);
EFI_STATUS LockBoxWriterSave(const EFI_GUID* Name, UINT64 Home, UINT64 Copy, UINT32 Size, UINT64 Attributes);

void BootScriptTableInit(BOOT_SCRIPT_TABLE* Table, UINT32 Capacity);
// Appends Entry (Length is set here) and ValuesSize bytes of Values behind it. EFI_OUT_OF_RESOURCES when the
// table has no room for them; the table is then unchanged.
EFI_STATUS BootScriptAppend(BOOT_SCRIPT_TABLE* Table, BOOT_SCRIPT_ENTRY Entry, const void* Values, UINTN ValuesSize);

// The save-state protocol over Table.
EFI_S3_SAVE_STATE_PROTOCOL* S3SaveStateOver(BOOT_SCRIPT_TABLE* Table);

// Appends a configuration write for every chipset register that this firmware programs and a woken machine
// has lost: PCI Express window, PAM and SMRAM control, interrupt routing, the power-management block and SCI.
EFI_STATUS ChipsetStateRecord(BOOT_SCRIPT_TABLE* Table);

// The ACPI FACS that the configuration tables lead to, 0 without one.
UINT64 AcpiFacsAddress(const EFI_SYSTEM_TABLE* SystemTable);

// Where the executor runs: its context in a copy of its image placed in Pages (firmware), or the linked
// executor itself (process). ExecutorImagePages is how many pages the copy takes.
UINTN ExecutorImagePages();
BOOT_SCRIPT_EXECUTOR_CONTEXT* ExecutorImagePlace(void* Pages);

// The vector that the process build's transfer was given last (the process build only).
UINT64 BootScriptLastTransferVector();
