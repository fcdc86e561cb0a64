// Configuration tables, the DXE services table, event helpers and the current task priority level.
#pragma once

#include "pi/dxe_services.h"
#include "uefi/system_table.h"

extern DXE_SERVICES* LibDxeServices;

// The first configuration table with that GUID; else *Table is NULL and the result EFI_NOT_FOUND.
EFI_STATUS SysConfigTableLookup(const EFI_GUID* TableGuid, void** Table);
// Constructor: finds the DXE services table.
EFI_STATUS EFIAPI DxeServicesTableInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

void EFIAPI EventEmptyNotify(EFI_EVENT Event, void* Context);
// A notify-signal event registered for installations of Protocol and signalled once at once, so that Notify
// also sees the instances installed before; failures are not reported.
EFI_EVENT EventCreateProtocolNotify(const EFI_GUID* Protocol, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                    void* NotifyContext, void** Registration);
// Events of the ready-to-boot and legacy-boot groups (the empty notify when Notify is NULL); EFI_UNSUPPORTED on
// a system table older than 2.0.
EFI_STATUS EventCreateReadyToBoot(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, void* NotifyContext, EFI_EVENT* Event);
EFI_STATUS EventCreateLegacyBoot(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, void* NotifyContext, EFI_EVENT* Event);
EFI_STATUS EventCreateReadyToBootDefault(EFI_EVENT* Event);
// Signals the ready-to-boot group once.
void EventSignalReadyToBoot();

// The TPL the caller runs at.
EFI_TPL CurrentTpl();
