// Configuration tables, event helpers and the current TPL.
#include "libraries/dxe-services/tables_events.h"

#include "foundation/services/services.h"

DXE_SERVICES* LibDxeServices = nullptr;

namespace {
constexpr UINT32 UEFI_2_0 = 0x00020000;

EFI_STATUS CreateGroupEvent(const EFI_GUID* Group, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, void* NotifyContext,
                            EFI_EVENT* Event) {
  if (LibSystemTable->Hdr.Revision < UEFI_2_0) return EFI_UNSUPPORTED;
  return LibBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, NotifyTpl, Notify != nullptr ? Notify : EventEmptyNotify,
                                        NotifyContext, Group, Event);
}
}  // namespace

EFI_STATUS SysConfigTableLookup(const EFI_GUID* TableGuid, void** Table) {
  *Table = nullptr;
  for (UINTN Index = 0; Index < LibSystemTable->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE& Entry = LibSystemTable->ConfigurationTable[Index];
    if (Entry.VendorGuid == *TableGuid) {
      *Table = Entry.VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DxeServicesTableInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  void* Table = nullptr;
  SysConfigTableLookup(&EFI_DXE_SERVICES_TABLE_GUID, &Table);
  LibDxeServices = static_cast<DXE_SERVICES*>(Table);
  return EFI_SUCCESS;
}

void EFIAPI EventEmptyNotify(EFI_EVENT Event, void* Context) {}

EFI_EVENT EventCreateProtocolNotify(const EFI_GUID* Protocol, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                    void* NotifyContext, void** Registration) {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, Notify, NotifyContext, &Event))) {
    return nullptr;
  }
  LibBootServices->RegisterProtocolNotify(Protocol, Event, Registration);
  LibBootServices->SignalEvent(Event);
  return Event;
}

EFI_STATUS EventCreateReadyToBoot(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, void* NotifyContext, EFI_EVENT* Event) {
  return CreateGroupEvent(&EFI_EVENT_GROUP_READY_TO_BOOT, NotifyTpl, Notify, NotifyContext, Event);
}

EFI_STATUS EventCreateLegacyBoot(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, void* NotifyContext, EFI_EVENT* Event) {
  return CreateGroupEvent(&EFI_EVENT_LEGACY_BOOT_GUID, NotifyTpl, Notify, NotifyContext, Event);
}

EFI_STATUS EventCreateReadyToBootDefault(EFI_EVENT* Event) {
  return EventCreateReadyToBoot(TPL_CALLBACK, nullptr, nullptr, Event);
}

void EventSignalReadyToBoot() {
  EFI_EVENT Event;
  if (EFI_ERROR(EventCreateReadyToBootDefault(&Event))) return;
  LibBootServices->SignalEvent(Event);
  LibBootServices->CloseEvent(Event);
}

EFI_TPL CurrentTpl() {
  const EFI_TPL Tpl = LibBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  LibBootServices->RestoreTPL(Tpl);
  return Tpl;
}
