// The records of the handle database, shared by its files.
#pragma once

#include "foundation/collections/lists.h"
#include "uefi/system_table.h"

// One per protocol GUID ever installed; never freed, so GUID pointers handed out stay valid.
struct PROTOCOL_ENTRY {
  EFI_GUID Guid;
  LIST_LINK Interfaces;  // PROTOCOL_INTERFACE.ByProtocolLink, in installation order
  LIST_LINK Notifies;    // PROTOCOL_NOTIFY.ByProtocolLink
};

struct IHANDLE {
  UINT64 Key;  // creation order
  LIST_LINK AllLink;
  LIST_LINK Protocols;  // PROTOCOL_INTERFACE.HandleLink
  UINTN ProtocolCount;
};

struct PROTOCOL_INTERFACE {
  IHANDLE* Handle;
  LIST_LINK HandleLink;
  PROTOCOL_ENTRY* Protocol;
  LIST_LINK ByProtocolLink;
  void* Interface;
  LIST_LINK Opens;  // OPEN_RECORD.Link
  UINTN OpenRecords;
};

struct OPEN_RECORD {
  LIST_LINK Link;
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 OpenCount;
};

struct PROTOCOL_NOTIFY {
  PROTOCOL_ENTRY* Protocol;
  LIST_LINK ByProtocolLink;
  LIST_LINK AllLink;
  EFI_EVENT Event;
  LIST_LINK* Position;  // the last interface reported; new ones follow it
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
LIST_LINK* HandleList();
// Removes an interface's open records of BY_HANDLE, GET and TEST kind.
void OpensDropPassive(PROTOCOL_INTERFACE* Interface);
void OpenRecordRemove(PROTOCOL_INTERFACE* Interface, OPEN_RECORD* Record);
// Asks every driver that opened Interface BY_DRIVER to let go. EFI_ACCESS_DENIED when one refused.
EFI_STATUS DisconnectOpeners(EFI_HANDLE Handle, const EFI_GUID& Guid, void* Interface);
