// The handle database: handles in creation order, protocol entries indexed by GUID, the interfaces that join them,
// and installation, reinstallation and removal of interfaces with their notifications.
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/handles/handles_private.h"
#include "firmware-core/dxe/support/index.h"
#include "foundation/status.h"
#include "uefi/driver-model/driver_model.h"

namespace {
struct DATABASE {
  LIST_LINK Handles;
  POINTER_SET LiveHandles;
  GUID_INDEX Protocols;
  LIST_LINK Notifies;
  POINTER_SET LiveNotifies;
  UINT64 NextKey;
};

constinit DATABASE Db{};

const EFI_GUID* EntryGuid(const void* Record) { return &static_cast<const PROTOCOL_ENTRY*>(Record)->Guid; }

PROTOCOL_ENTRY* ProtocolFindOrAdd(const EFI_GUID& Guid) {
  if (auto* Entry = ProtocolFind(Guid)) return Entry;
  auto* Entry = static_cast<PROTOCOL_ENTRY*>(CoreAlloc(sizeof(PROTOCOL_ENTRY)));
  if (!Entry) return nullptr;
  Entry->Guid = Guid;
  ListInit(&Entry->Interfaces);
  ListInit(&Entry->Notifies);
  if (EFI_ERROR(Db.Protocols.Insert(Entry))) {
    CoreFree(Entry);
    return nullptr;
  }
  return Entry;
}

void SignalNotifies(PROTOCOL_ENTRY* Entry) {
  for (LIST_LINK* Link = Entry->Notifies.Next; Link != &Entry->Notifies; Link = Link->Next) {
    CoreSignalEvent(BASE_CR(Link, PROTOCOL_NOTIFY, ByProtocolLink)->Event);
  }
}

// Takes an interface out of its protocol's list, stepping back notify positions that point at it.
void UnlinkFromProtocol(PROTOCOL_INTERFACE* Interface) {
  PROTOCOL_ENTRY* Entry = Interface->Protocol;
  for (LIST_LINK* Link = Entry->Notifies.Next; Link != &Entry->Notifies; Link = Link->Next) {
    auto* Notify = BASE_CR(Link, PROTOCOL_NOTIFY, ByProtocolLink);
    if (Notify->Position == &Interface->ByProtocolLink) Notify->Position = Interface->ByProtocolLink.Prev;
  }
  ListRemove(&Interface->ByProtocolLink);
}

void HandleDestroyIfEmpty(IHANDLE* Handle) {
  if (Handle->ProtocolCount != 0) return;
  ListRemove(&Handle->AllLink);
  Db.LiveHandles.Remove(Handle);
  CoreFree(Handle);
}

EFI_STATUS InstallLocked(EFI_HANDLE* UserHandle, const EFI_GUID& Guid, void* Interface) {
  IHANDLE* Handle = nullptr;
  if (*UserHandle) {
    Handle = HandleFrom(*UserHandle);
    if (!Handle) return EFI_INVALID_PARAMETER;
    if (InterfaceFind(Handle, Guid)) return EFI_INVALID_PARAMETER;
  }
  PROTOCOL_ENTRY* Entry = ProtocolFindOrAdd(Guid);
  auto* Record = static_cast<PROTOCOL_INTERFACE*>(CoreAlloc(sizeof(PROTOCOL_INTERFACE)));
  if (!Entry || !Record) {
    CoreFree(Record);
    return EFI_OUT_OF_RESOURCES;
  }
  if (!Handle) {
    Handle = static_cast<IHANDLE*>(CoreAlloc(sizeof(IHANDLE)));
    if (!Handle || EFI_ERROR(Db.LiveHandles.Insert(Handle))) {
      CoreFree(Handle);
      CoreFree(Record);
      return EFI_OUT_OF_RESOURCES;
    }
    Handle->Key = ++Db.NextKey;
    ListInit(&Handle->Protocols);
    ListInsertTail(&Db.Handles, &Handle->AllLink);
  }
  Record->Handle = Handle;
  Record->Protocol = Entry;
  Record->Interface = Interface;
  ListInit(&Record->Opens);
  ListInsertTail(&Handle->Protocols, &Record->HandleLink);
  ListInsertTail(&Entry->Interfaces, &Record->ByProtocolLink);
  ++Handle->ProtocolCount;
  *UserHandle = Handle;
  SignalNotifies(Entry);
  return EFI_SUCCESS;
}

void RemoveInterface(PROTOCOL_INTERFACE* Record) {
  IHANDLE* Handle = Record->Handle;
  while (!ListIsEmpty(&Record->Opens)) OpenRecordRemove(Record, BASE_CR(Record->Opens.Next, OPEN_RECORD, Link));
  UnlinkFromProtocol(Record);
  ListRemove(&Record->HandleLink);
  --Handle->ProtocolCount;
  CoreFree(Record);
  HandleDestroyIfEmpty(Handle);
}

// The interface of Guid on Handle whose pointer is Interface, or NULL.
PROTOCOL_INTERFACE* InterfaceMatching(EFI_HANDLE Handle, const EFI_GUID& Guid, void* Interface) {
  IHANDLE* Record = HandleFrom(Handle);
  if (!Record) return nullptr;
  PROTOCOL_INTERFACE* Found = InterfaceFind(Record, Guid);
  return Found && Found->Interface == Interface ? Found : nullptr;
}
}  // namespace

DB_LOCK::DB_LOCK() {
  OldTpl = CoreCurrentTpl();
  if (OldTpl < TPL_NOTIFY) CoreRaiseTpl(TPL_NOTIFY);
}
DB_LOCK::~DB_LOCK() {
  if (OldTpl < TPL_NOTIFY) CoreRestoreTpl(OldTpl);
}

void CoreHandlesInit() {
  ListInit(&Db.Handles);
  ListInit(&Db.Notifies);
  Db.LiveHandles.Reset();
  Db.LiveNotifies.Reset();
  Db.Protocols.Reset(EntryGuid);
  Db.NextKey = 0;
}

IHANDLE* HandleFrom(EFI_HANDLE Handle) {
  return Handle && Db.LiveHandles.Contains(Handle) ? static_cast<IHANDLE*>(Handle) : nullptr;
}
bool CoreHandleIsValid(EFI_HANDLE Handle) { return HandleFrom(Handle) != nullptr; }
LIST_LINK* HandleList() { return &Db.Handles; }

PROTOCOL_ENTRY* ProtocolFind(const EFI_GUID& Guid) { return static_cast<PROTOCOL_ENTRY*>(Db.Protocols.Find(Guid)); }

PROTOCOL_INTERFACE* InterfaceFind(IHANDLE* Handle, const EFI_GUID& Guid) {
  for (LIST_LINK* Link = Handle->Protocols.Next; Link != &Handle->Protocols; Link = Link->Next) {
    auto* Record = BASE_CR(Link, PROTOCOL_INTERFACE, HandleLink);
    if (Record->Protocol->Guid == Guid) return Record;
  }
  return nullptr;
}

void* CoreFindInterface(EFI_HANDLE Handle, const EFI_GUID& Protocol) {
  DB_LOCK Lock;
  IHANDLE* Record = HandleFrom(Handle);
  PROTOCOL_INTERFACE* Found = Record ? InterfaceFind(Record, Protocol) : nullptr;
  return Found ? Found->Interface : nullptr;
}

PROTOCOL_NOTIFY* NotifyFrom(void* Registration) {
  return Registration && Db.LiveNotifies.Contains(Registration) ? static_cast<PROTOCOL_NOTIFY*>(Registration) : nullptr;
}

EFI_STATUS EFIAPI CoreInstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                               EFI_INTERFACE_TYPE InterfaceType, void* Interface) {
  if (!Handle || !Protocol || InterfaceType != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  DB_LOCK Lock;
  return InstallLocked(Handle, *Protocol, Interface);
}

EFI_STATUS DisconnectOpeners(EFI_HANDLE Handle, const EFI_GUID& Guid, void* Interface) {
  for (;;) {
    EFI_HANDLE Agent = nullptr;
    {
      DB_LOCK Lock;
      PROTOCOL_INTERFACE* Record = InterfaceMatching(Handle, Guid, Interface);
      if (!Record) return EFI_SUCCESS;
      for (LIST_LINK* Link = Record->Opens.Next; Link != &Record->Opens; Link = Link->Next) {
        auto* Open = BASE_CR(Link, OPEN_RECORD, Link);
        if (Open->Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
          Agent = Open->Agent;
          break;
        }
      }
    }
    if (!Agent) return EFI_SUCCESS;
    if (EFI_ERROR(CoreDisconnectController(Handle, Agent, nullptr))) return EFI_ACCESS_DENIED;
    // A driver that stopped but kept its open would be asked for ever.
    DB_LOCK Lock;
    PROTOCOL_INTERFACE* Record = InterfaceMatching(Handle, Guid, Interface);
    if (!Record) return EFI_SUCCESS;
    for (LIST_LINK* Link = Record->Opens.Next; Link != &Record->Opens; Link = Link->Next) {
      auto* Open = BASE_CR(Link, OPEN_RECORD, Link);
      if (Open->Agent == Agent && (Open->Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)) return EFI_ACCESS_DENIED;
    }
  }
}

EFI_STATUS EFIAPI CoreUninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol, void* Interface) {
  if (!Protocol) return EFI_INVALID_PARAMETER;
  {
    DB_LOCK Lock;
    if (!HandleFrom(Handle)) return EFI_INVALID_PARAMETER;
    if (!InterfaceMatching(Handle, *Protocol, Interface)) return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = DisconnectOpeners(Handle, *Protocol, Interface);
  {
    DB_LOCK Lock;
    PROTOCOL_INTERFACE* Record = InterfaceMatching(Handle, *Protocol, Interface);
    // A driver's Stop may have taken the interface away itself.
    if (!Record) return EFI_SUCCESS;
    if (!EFI_ERROR(Status)) {
      OpensDropPassive(Record);
      if (Record->OpenRecords == 0) {
        RemoveInterface(Record);
        return EFI_SUCCESS;
      }
    }
  }
  CoreConnectController(Handle, nullptr, nullptr, TRUE);
  return EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI CoreReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol, void* OldInterface,
                                                 void* NewInterface) {
  if (!Protocol) return EFI_INVALID_PARAMETER;
  {
    DB_LOCK Lock;
    if (!HandleFrom(Handle)) return EFI_INVALID_PARAMETER;
    if (!InterfaceMatching(Handle, *Protocol, OldInterface)) return EFI_NOT_FOUND;
  }
  const EFI_STATUS Status = DisconnectOpeners(Handle, *Protocol, OldInterface);
  {
    DB_LOCK Lock;
    PROTOCOL_INTERFACE* Record = InterfaceMatching(Handle, *Protocol, OldInterface);
    if (!Record) return EFI_NOT_FOUND;
    if (!EFI_ERROR(Status)) {
      // The interface moves to the end of its protocol's list, so that notifications report it as new.
      Record->Interface = NewInterface;
      UnlinkFromProtocol(Record);
      ListInsertTail(&Record->Protocol->Interfaces, &Record->ByProtocolLink);
      SignalNotifies(Record->Protocol);
    }
  }
  CoreConnectController(Handle, nullptr, nullptr, TRUE);
  return EFI_ERROR(Status) ? EFI_ACCESS_DENIED : EFI_SUCCESS;
}

namespace {
struct PROTOCOL_PAIR {
  const EFI_GUID* Guid;
  void* Interface;
};

// The next Count protocol-interface pairs of a variable argument list, copied into pool memory; NULL without
// memory.
PROTOCOL_PAIR* TakePairs(VA_LIST& Args, UINTN Count) {
  auto* Pairs = static_cast<PROTOCOL_PAIR*>(CoreAlloc((Count + 1) * sizeof(PROTOCOL_PAIR)));
  if (!Pairs) return nullptr;
  for (UINTN Index = 0; Index < Count; ++Index) {
    Pairs[Index].Guid = VA_ARG(Args, const EFI_GUID*);
    Pairs[Index].Interface = VA_ARG(Args, void*);
  }
  return Pairs;
}

EFI_STATUS EFIAPI InstallMultiple(EFI_HANDLE* Handle, ...) {
  if (!Handle) return EFI_INVALID_PARAMETER;
  VA_LIST Args;
  VA_START(Args, Handle);
  // Two passes over the arguments: check and count, then install.
  UINTN Count = 0;
  VA_LIST Scan;
  VA_COPY(Scan, Args);
  for (;;) {
    const auto* Guid = VA_ARG(Scan, const EFI_GUID*);
    if (!Guid) break;
    auto* Interface = VA_ARG(Scan, void*);
    if (*Guid == EFI_DEVICE_PATH_PROTOCOL_GUID && Interface) {
      // No two handles carry the same device path.
      auto* Path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Interface);
      EFI_HANDLE Existing = nullptr;
      if (CoreDevicePathSize(Path) != 0 &&
          !EFI_ERROR(CoreLocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Path, &Existing)) &&
          CoreDevicePathIsEnd(Path)) {
        VA_END(Scan);
        VA_END(Args);
        return EFI_ALREADY_STARTED;
      }
    }
    ++Count;
  }
  VA_END(Scan);
  PROTOCOL_PAIR* Pairs = TakePairs(Args, Count);
  VA_END(Args);
  if (!Pairs) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_HANDLE Target = *Handle;
  UINTN Installed = 0;
  {
    DB_LOCK Lock;
    for (; Installed < Count; ++Installed) {
      Status = InstallLocked(&Target, *Pairs[Installed].Guid, Pairs[Installed].Interface);
      if (EFI_ERROR(Status)) break;
    }
    if (EFI_ERROR(Status)) {
      while (Installed-- > 0) {
        if (PROTOCOL_INTERFACE* Record = InterfaceMatching(Target, *Pairs[Installed].Guid, Pairs[Installed].Interface))
          RemoveInterface(Record);
      }
    }
  }
  CoreFree(Pairs);
  if (!EFI_ERROR(Status)) *Handle = Target;
  return Status;
}

EFI_STATUS EFIAPI UninstallMultiple(EFI_HANDLE Handle, ...) {
  VA_LIST Args;
  VA_START(Args, Handle);
  UINTN Count = 0;
  VA_LIST Scan;
  VA_COPY(Scan, Args);
  while (VA_ARG(Scan, const EFI_GUID*)) {
    VA_ARG(Scan, void*);
    ++Count;
  }
  VA_END(Scan);
  PROTOCOL_PAIR* Pairs = TakePairs(Args, Count);
  VA_END(Args);
  if (!Pairs) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Removed = 0;
  for (; Removed < Count; ++Removed) {
    Status = CoreUninstallProtocolInterface(Handle, Pairs[Removed].Guid, Pairs[Removed].Interface);
    if (EFI_ERROR(Status)) break;
  }
  if (EFI_ERROR(Status)) {
    // What was taken away goes back; the handle may be gone, and then it comes back as a new one.
    EFI_HANDLE Target = Handle;
    while (Removed-- > 0) {
      if (!CoreHandleIsValid(Target)) Target = nullptr;
      CoreInstallProtocolInterface(&Target, Pairs[Removed].Guid, EFI_NATIVE_INTERFACE, Pairs[Removed].Interface);
    }
    Status = EFI_INVALID_PARAMETER;
  }
  CoreFree(Pairs);
  return Status;
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event, void** Registration) {
  if (!Protocol || !Registration) return EFI_INVALID_PARAMETER;
  DB_LOCK Lock;
  if (!Event) {
    // Unregistration, as newer revisions of the standard allow.
    PROTOCOL_NOTIFY* Notify = NotifyFrom(*Registration);
    if (!Notify) return EFI_INVALID_PARAMETER;
    ListRemove(&Notify->ByProtocolLink);
    ListRemove(&Notify->AllLink);
    Db.LiveNotifies.Remove(Notify);
    CoreFree(Notify);
    return EFI_SUCCESS;
  }
  if (!CoreEventIsValid(Event)) return EFI_INVALID_PARAMETER;
  PROTOCOL_ENTRY* Entry = ProtocolFindOrAdd(*Protocol);
  auto* Notify = static_cast<PROTOCOL_NOTIFY*>(CoreAlloc(sizeof(PROTOCOL_NOTIFY)));
  if (!Entry || !Notify || EFI_ERROR(Db.LiveNotifies.Insert(Notify))) {
    CoreFree(Notify);
    return EFI_OUT_OF_RESOURCES;
  }
  Notify->Protocol = Entry;
  Notify->Event = Event;
  Notify->Position = Entry->Interfaces.Prev;
  ListInsertTail(&Entry->Notifies, &Notify->ByProtocolLink);
  ListInsertTail(&Db.Notifies, &Notify->AllLink);
  *Registration = Notify;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer, UINTN* ProtocolBufferCount) {
  if (!ProtocolBuffer || !ProtocolBufferCount) return EFI_INVALID_PARAMETER;
  DB_LOCK Lock;
  IHANDLE* Record = HandleFrom(Handle);
  if (!Record) return EFI_INVALID_PARAMETER;
  auto** Buffer = static_cast<EFI_GUID**>(CoreAllocForCaller(Record->ProtocolCount * sizeof(EFI_GUID*)));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  UINTN Count = 0;
  for (LIST_LINK* Link = Record->Protocols.Next; Link != &Record->Protocols; Link = Link->Next) {
    Buffer[Count++] = &BASE_CR(Link, PROTOCOL_INTERFACE, HandleLink)->Protocol->Guid;
  }
  *ProtocolBuffer = Buffer;
  *ProtocolBufferCount = Count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface) {
  return CoreOpenProtocol(Handle, Protocol, Interface, CoreImageHandle(), nullptr,
                          EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}
}  // namespace

void CoreProtocolNotifyEventClosed(EFI_EVENT Event) {
  DB_LOCK Lock;
  LIST_FOR_EACH_SAFE(Link, &Db.Notifies) {
    auto* Notify = BASE_CR(Link, PROTOCOL_NOTIFY, AllLink);
    if (Notify->Event != Event) continue;
    ListRemove(&Notify->ByProtocolLink);
    ListRemove(&Notify->AllLink);
    Db.LiveNotifies.Remove(Notify);
    CoreFree(Notify);
  }
}

void CoreHandleServicesInstall(EFI_BOOT_SERVICES* Services) {
  Services->InstallProtocolInterface = CoreInstallProtocolInterface;
  Services->ReinstallProtocolInterface = CoreReinstallProtocolInterface;
  Services->UninstallProtocolInterface = CoreUninstallProtocolInterface;
  Services->HandleProtocol = HandleProtocol;
  Services->RegisterProtocolNotify = RegisterProtocolNotify;
  Services->LocateHandle = CoreLocateHandle;
  Services->LocateDevicePath = CoreLocateDevicePath;
  Services->ConnectController = CoreConnectController;
  Services->DisconnectController = CoreDisconnectController;
  Services->OpenProtocol = CoreOpenProtocol;
  Services->CloseProtocol = CoreCloseProtocol;
  Services->OpenProtocolInformation = CoreOpenProtocolInformation;
  Services->ProtocolsPerHandle = ProtocolsPerHandle;
  Services->LocateHandleBuffer = CoreLocateHandleBuffer;
  Services->LocateProtocol = CoreLocateProtocol;
  Services->InstallMultipleProtocolInterfaces = InstallMultiple;
  Services->UninstallMultipleProtocolInterfaces = UninstallMultiple;
}
