// The local APIC of the running processor, in xAPIC (memory-mapped) or x2APIC (model-specific registers) mode,
// and the system-management interrupts that the S3 resume sends through it.
#pragma once

#include "uefi/base.h"

constexpr UINT32 LOCAL_APIC_BASE_MSR = 0x1B;
constexpr UINT64 LOCAL_APIC_DEFAULT_BASE = 0xFEE00000;
constexpr UINTN LOCAL_APIC_MODE_XAPIC = 1;
constexpr UINTN LOCAL_APIC_MODE_X2APIC = 2;

// Register offsets from the base.
constexpr UINTN LOCAL_APIC_ID = 0x20;
constexpr UINTN LOCAL_APIC_ICR_LOW = 0x300;
constexpr UINTN LOCAL_APIC_ICR_HIGH = 0x310;
constexpr UINT32 LOCAL_APIC_X2APIC_MSR_BASE = 0x800;
constexpr UINT32 LOCAL_APIC_X2APIC_ICR_MSR = 0x830;

// ICR low words: delivery mode SMI with level assert, to one processor or to all but this one.
constexpr UINT32 LOCAL_APIC_ICR_SMI = 0x00004200;
constexpr UINT32 LOCAL_APIC_ICR_SMI_ALL_EXCLUDING_SELF = 0x000C4200;

// FALSE on processor families 4 and 5, which have no APIC base register.
BOOLEAN LocalApicBaseUsable();
UINT64 LocalApicBaseAddress();
UINTN LocalApicMode();
UINT32 LocalApicRead(UINTN Offset);
void LocalApicSendIpi(UINT32 IcrLow, UINT32 ApicId);
UINT32 LocalApicInitialId();
UINT32 LocalApicGetId();
void LocalApicSendSmi(UINT32 ApicId);
void LocalApicSendSmiAllExcludingSelf();
// Called before the resume enters system-management mode; there is no debug timer to save. Returns FALSE.
BOOLEAN DebugTimerInterruptSave(BOOLEAN EnableStatus);
