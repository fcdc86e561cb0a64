// The records of the handle database, shared by its files.
#pragma once

#include "firmware-core/dxe/support/list.h"
#include "uefi/system_table.h"

// One per protocol GUID ever installed; never freed, so GUID pointers handed out stay valid.
struct PROTOCOL_ENTRY {
  EFI_GUID Guid;
  CORE_LINK Interfaces;  // PROTOCOL_INTERFACE.ByProtocolLink, in installation order
  CORE_LINK Notifies;    // PROTOCOL_NOTIFY.ByProtocolLink
};

struct IHANDLE {
  UINT64 Key;  // creation order
  CORE_LINK AllLink;
  CORE_LINK Protocols;  // PROTOCOL_INTERFACE.HandleLink
  UINTN ProtocolCount;
};

struct PROTOCOL_INTERFACE {
  IHANDLE* Handle;
  CORE_LINK HandleLink;
  PROTOCOL_ENTRY* Protocol;
  CORE_LINK ByProtocolLink;
  void* Interface;
  CORE_LINK Opens;  // OPEN_RECORD.Link
  UINTN OpenRecords;
};

struct OPEN_RECORD {
  CORE_LINK Link;
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 OpenCount;
};

struct PROTOCOL_NOTIFY {
  PROTOCOL_ENTRY* Protocol;
  CORE_LINK ByProtocolLink;
  CORE_LINK AllLink;
  EFI_EVENT Event;
  CORE_LINK* Position;  // the last interface reported; new ones follow it
};

// Raised to TPL_NOTIFY while the database changes. Never held while a driver or a notify function runs.
struct DB_LOCK {
  EFI_TPL OldTpl;
  DB_LOCK();
  ~DB_LOCK();
};

IHANDLE* HandleFrom(EFI_HANDLE Handle);
PROTOCOL_ENTRY* ProtocolFind(const EFI_GUID& Guid);
PROTOCOL_INTERFACE* InterfaceFind(IHANDLE* Handle, const EFI_GUID& Guid);
PROTOCOL_NOTIFY* NotifyFrom(void* Registration);
CORE_LINK* HandleList();
// Removes an interface's open records of BY_HANDLE, GET and TEST kind.
void OpensDropPassive(PROTOCOL_INTERFACE* Interface);
void OpenRecordRemove(PROTOCOL_INTERFACE* Interface, OPEN_RECORD* Record);
// Asks every driver that opened Interface BY_DRIVER to let go. EFI_ACCESS_DENIED when one refused.
EFI_STATUS DisconnectOpeners(EFI_HANDLE Handle, const EFI_GUID& Guid, void* Interface);
