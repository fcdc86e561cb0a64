// The boot-services stand-in of the core services' tests.
#include "firmware-core/fake_boot_services.h"

#include <cstdlib>
#include <cstring>

#include "foundation/services/services.h"

// Implements the services as static functions that reach the one live instance through Current_,
// so a test keeps a single fake at a time. The constructor fills the tables with these functions
// and points the service globals at them. Protocols are held twice: Protocols_ answers lookups by
// GUID alone, while Handles_ keeps them per handle together with their opens, and installing and
// uninstalling have to keep both in step. Nothing is queued or delayed: a signal runs the notify
// functions before it returns, and task priority is only recorded.
FakeBootServices* FakeBootServices::Current_;

// Only the services assigned here can be called; the other entries stay null from the members'
// initialisers.
FakeBootServices::FakeBootServices() {
  Current_ = this;
  Boot_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Boot_.AllocatePool = AllocatePool;
  Boot_.FreePool = FreePool;
  Boot_.RaiseTPL = RaiseTpl;
  Boot_.RestoreTPL = RestoreTpl;
  Boot_.CreateEvent = CreateEvent;
  Boot_.CreateEventEx = CreateEventEx;
  Boot_.SignalEvent = SignalEvent;
  Boot_.CloseEvent = CloseEvent;
  Boot_.InstallProtocolInterface = InstallProtocolInterface;
  Boot_.LocateProtocol = LocateProtocol;
  Boot_.CalculateCrc32 = CalculateCrc32;
  Boot_.InstallMultipleProtocolInterfaces = InstallMultiple;
  Boot_.UninstallMultipleProtocolInterfaces = UninstallMultiple;
  Boot_.UninstallProtocolInterface = UninstallProtocolInterface;
  Boot_.HandleProtocol = HandleProtocol;
  Boot_.OpenProtocol = OpenProtocol;
  Boot_.CloseProtocol = CloseProtocol;
  Boot_.OpenProtocolInformation = OpenProtocolInformation;
  Runtime_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Runtime_.Hdr.HeaderSize = sizeof(Runtime_);
  Runtime_.ConvertPointer = ConvertPointer;
  System_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  System_.BootServices = &Boot_;
  System_.RuntimeServices = &Runtime_;
  // These come last, when System_ already points at both filled tables.
  BootServicesTableInit(nullptr, &System_);
  RuntimeServicesTableInit(nullptr, &System_);
}

// Releases whatever the test left behind, so LiveBlocks() has to be read before this point. Blocks
// came from malloc and go back through free; events and handle records came from new.
FakeBootServices::~FakeBootServices() {
  for (void* Block : Blocks_) std::free(Block);
  for (EVENT* Event : Events_) delete Event;
  for (HANDLE_RECORD* Handle : Handles_) delete Handle;
  Current_ = nullptr;
}

void FakeBootServices::SignalGroup(const EFI_GUID& Group) {
  // Noted even when no event listens, so SignalledCount() counts signals and not notifications.
  Signalled_.push_back(Group);
  // Walks a copy, because a notify function may create events and so reallocate Events_. Events
  // added that way wait for the next signal.
  const std::vector<EVENT*> Events = Events_;
  for (EVENT* Event : Events) {
    if (Event->InGroup && Event->Group == Group && Event->Notify) Event->Notify(Event, Event->Context);
  }
}

UINTN FakeBootServices::SignalledCount(const EFI_GUID& Group) const {
  UINTN Count = 0;
  for (const auto& Guid : Signalled_) Count += Guid == Group;
  return Count;
}

// The earliest installed match wins. Null stands for a missing protocol, and equally for one
// installed with a null interface.
void* FakeBootServices::Protocol(const EFI_GUID& Guid) const {
  for (const auto& [Key, Interface] : Protocols_) {
    if (Key == Guid) return Interface;
  }
  return nullptr;
}

// The memory type is ignored. A size of 0 still takes one byte, so success comes with a real
// pointer; the contents are not cleared.
EFI_STATUS EFIAPI FakeBootServices::AllocatePool(EFI_MEMORY_TYPE, UINTN Size, void** Buffer) {
  *Buffer = std::malloc(Size ? Size : 1);
  if (!*Buffer) return EFI_OUT_OF_RESOURCES;
  Current_->Blocks_.insert(*Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::FreePool(void* Buffer) {
  // Only a block that AllocatePool handed out and that is still live gets freed. Null, a foreign
  // pointer or a second free is refused without touching the heap.
  if (Current_->Blocks_.erase(Buffer) == 0) return EFI_INVALID_PARAMETER;
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_TPL EFIAPI FakeBootServices::RaiseTpl(EFI_TPL Tpl) {
  const EFI_TPL Old = Current_->Tpl_;
  Current_->Tpl_ = Tpl;
  // Keeps the peak, so a test can tell that a lock was taken after the priority has been restored.
  if (Tpl > Current_->HighestTpl_) Current_->HighestTpl_ = Tpl;
  return Old;
}

void EFIAPI FakeBootServices::RestoreTpl(EFI_TPL Tpl) { Current_->Tpl_ = Tpl; }

EFI_STATUS EFIAPI FakeBootServices::CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, void* Context,
                                                EFI_EVENT* Event) {
  // Such an event belongs to no group, whatever its Type, so SignalGroup() passes it by and only
  // SignalEvent runs it. Type and Tpl are stored but steer nothing.
  auto* Created = new EVENT{Type, Tpl, Notify, Context, {}, false};
  Current_->Events_.push_back(Created);
  *Event = Created;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::CreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                                                  const void* Context, const EFI_GUID* Group, EFI_EVENT* Event) {
  auto* Created =
      new EVENT{Type, Tpl, Notify, const_cast<void*>(Context), Group ? *Group : EFI_GUID{}, Group != nullptr};
  Current_->Events_.push_back(Created);
  *Event = Created;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::SignalEvent(EFI_EVENT Event) {
  auto* Signalled = static_cast<EVENT*>(Event);
  if (Signalled->InGroup) {
    // Signalling one member signals the group: every event in it is notified, this one included.
    Current_->SignalGroup(Signalled->Group);
  } else if (Signalled->Notify) {
    Signalled->Notify(Event, Signalled->Context);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::CloseEvent(EFI_EVENT Event) {
  auto& Events = Current_->Events_;
  for (auto It = Events.begin(); It != Events.end(); ++It) {
    // Compares addresses only, so an unknown event is refused without being read.
    if (*It == Event) {
      delete *It;
      Events.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// A null *Handle makes a new handle and returns it. An unknown handle is not refused: its
// interface goes into Protocols_ alone, where LocateProtocol finds it but HandleProtocol does not.
EFI_STATUS EFIAPI FakeBootServices::InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Guid,
                                                             EFI_INTERFACE_TYPE, void* Interface) {
  FakeBootServices& Fake = *Current_;
  HANDLE_RECORD* Record = *Handle ? Fake.Record(*Handle) : nullptr;
  if (!*Handle) {
    Record = new HANDLE_RECORD;
    Fake.Handles_.push_back(Record);
    *Handle = Record;
  }
  if (Record) {
    // A handle holds a GUID once, though other handles may hold the same one. The check comes
    // before either list changes, so a refused install leaves no trace.
    if (Fake.Find(*Handle, *Guid)) return EFI_INVALID_PARAMETER;
    Record->Protocols.push_back({*Guid, Interface, {}});
  }
  Fake.Protocols_.push_back({*Guid, Interface});
  return EFI_SUCCESS;
}

// Matches by address without reading through Handle, so a stale or foreign handle gives null.
FakeBootServices::HANDLE_RECORD* FakeBootServices::Record(EFI_HANDLE Handle) const {
  for (HANDLE_RECORD* Record : Handles_)
    if (Record == Handle) return Record;
  return nullptr;
}

// The result points into the handle's vector; installing or uninstalling on that handle can
// invalidate it.
FakeBootServices::ON_HANDLE* FakeBootServices::Find(EFI_HANDLE Handle, const EFI_GUID& Guid) const {
  HANDLE_RECORD* Found = Record(Handle);
  if (!Found) return nullptr;
  for (auto& Protocol : Found->Protocols)
    if (Protocol.Guid == Guid) return &Protocol;
  return nullptr;
}

std::vector<EFI_HANDLE> FakeBootServices::HandlesWith(const EFI_GUID& Guid) const {
  std::vector<EFI_HANDLE> Found;
  for (HANDLE_RECORD* Record : Handles_)
    if (this->Find(Record, Guid)) Found.push_back(Record);
  return Found;
}

size_t FakeBootServices::ProtocolCount(EFI_HANDLE Handle) const {
  HANDLE_RECORD* Found = Record(Handle);
  return Found ? Found->Protocols.size() : 0;
}

EFI_STATUS EFIAPI FakeBootServices::InstallMultiple(EFI_HANDLE* Handle, ...) {
  VA_LIST Args;
  VA_START(Args, Handle);
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    // The GUID is read alone first, because the closing null has no interface after it.
    const auto* Guid = VA_ARG(Args, const EFI_GUID*);
    if (!Guid) break;
    void* Interface = VA_ARG(Args, void*);
    // If *Handle starts as null, the first pair creates the handle and the later pairs join it.
    Status = InstallProtocolInterface(Handle, Guid, EFI_NATIVE_INTERFACE, Interface);
    if (EFI_ERROR(Status)) break;
  }
  VA_END(Args);
  return Status;
}

EFI_STATUS EFIAPI FakeBootServices::UninstallMultiple(EFI_HANDLE Handle, ...) {
  // All or nothing: every interface must be there and free of driver opens before any goes.
  std::vector<std::pair<const EFI_GUID*, void*>> Pairs;
  VA_LIST Args;
  VA_START(Args, Handle);
  for (;;) {
    const auto* Guid = VA_ARG(Args, const EFI_GUID*);
    if (!Guid) break;
    Pairs.push_back({Guid, VA_ARG(Args, void*)});
  }
  VA_END(Args);
  for (const auto& [Guid, Interface] : Pairs) {
    ON_HANDLE* Protocol = Current_->Find(Handle, *Guid);
    // A missing or different interface gives EFI_INVALID_PARAMETER here, where the single
    // uninstall answers EFI_NOT_FOUND.
    if (!Protocol || Protocol->Interface != Interface) return EFI_INVALID_PARAMETER;
    for (const auto& Open : Protocol->Opens)
      if (Open.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER))
        return EFI_ACCESS_DENIED;
  }
  // The statuses are dropped because the loop above has applied the same checks. Removing the last
  // protocol deletes the handle, so Handle must not be used after this.
  for (const auto& [Guid, Interface] : Pairs) UninstallProtocolInterface(Handle, Guid, Interface);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Guid,
                                                               void* Interface) {
  FakeBootServices& Fake = *Current_;
  HANDLE_RECORD* Record = Fake.Record(Handle);
  ON_HANDLE* Protocol = Fake.Find(Handle, *Guid);
  // A protocol found means that the record exists too, so Record needs no check of its own.
  if (!Protocol || Protocol->Interface != Interface) return EFI_NOT_FOUND;
  for (const auto& Open : Protocol->Opens)
    if (Open.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER))
      return EFI_ACCESS_DENIED;
  // The pointer's distance from the start of the vector is the index: the third protocol gives 2.
  // After the erase Protocol no longer points at this entry, so the code below uses only the
  // arguments.
  Record->Protocols.erase(Record->Protocols.begin() + (Protocol - Record->Protocols.data()));
  for (auto It = Fake.Protocols_.begin(); It != Fake.Protocols_.end(); ++It) {
    if (It->first == *Guid && It->second == Interface) {
      Fake.Protocols_.erase(It);
      // Stops after one entry: another handle may hold the same GUID and interface, and that one
      // must stay locatable.
      break;
    }
  }
  // A handle lives only as long as it has a protocol. From here on Record() no longer knows it.
  if (Record->Protocols.empty()) {
    for (auto It = Fake.Handles_.begin(); It != Fake.Handles_.end(); ++It) {
      if (*It == Record) {
        Fake.Handles_.erase(It);
        break;
      }
    }
    delete Record;
  }
  return EFI_SUCCESS;
}

// Leaves no entry in Opens, unlike OpenProtocol.
EFI_STATUS EFIAPI FakeBootServices::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface) {
  ON_HANDLE* Protocol = Current_->Find(Handle, *Guid);
  if (!Protocol) return EFI_UNSUPPORTED;
  *Interface = Protocol->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface,
                                                 EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  ON_HANDLE* Protocol = Current_->Find(Handle, *Guid);
  if (!Protocol) return EFI_UNSUPPORTED;
  if (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
    for (const auto& Open : Protocol->Opens) {
      if (!(Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)) continue;
      if (Interface) *Interface = Protocol->Interface;
      // At most one driver open can exist, as another is never added beside it. The same agent
      // hears that it has already started, any other is denied, and both still receive the
      // interface.
      return Open.AgentHandle == Agent ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
    }
  }
  if (Interface) *Interface = Protocol->Interface;
  // A mere test for presence leaves no record. Other opens each append an entry with a count of 1,
  // so opening twice gives two entries and not one with a count of 2.
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) Protocol->Opens.push_back({Agent, Controller, Attributes, 1});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, EFI_HANDLE Agent,
                                                  EFI_HANDLE Controller) {
  ON_HANDLE* Protocol = Current_->Find(Handle, *Guid);
  if (!Protocol) return EFI_NOT_FOUND;
  bool Closed = false;
  // Removes every open of this agent and controller, whatever its attributes. With opens (A, X),
  // (A, X) and (A, Y), closing (A, X) leaves only (A, Y). Since erase returns the next element,
  // the iterator advances only when nothing was removed.
  for (auto It = Protocol->Opens.begin(); It != Protocol->Opens.end();) {
    if (It->AgentHandle == Agent && It->ControllerHandle == Controller) {
      It = Protocol->Opens.erase(It);
      Closed = true;
    } else {
      ++It;
    }
  }
  return Closed ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakeBootServices::OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID* Guid,
                                                            EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Entries,
                                                            UINTN* Count) {
  ON_HANDLE* Protocol = Current_->Find(Handle, *Guid);
  if (!Protocol) return EFI_NOT_FOUND;
  *Count = Protocol->Opens.size();
  void* Buffer = nullptr;
  // The extra entry keeps the size above zero when there are no opens. The caller owns the buffer
  // and returns it through FreePool; it is a copy that later opens and closes don't change.
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) * (*Count + 1), &Buffer)))
    return EFI_OUT_OF_RESOURCES;
  *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(Buffer);
  for (UINTN Index = 0; Index < *Count; ++Index) (*Entries)[Index] = Protocol->Opens[Index];
  return EFI_SUCCESS;
}

// The registration argument is ignored, and on failure *Interface is set to null.
EFI_STATUS EFIAPI FakeBootServices::LocateProtocol(const EFI_GUID* Guid, void*, void** Interface) {
  *Interface = Current_->Protocol(*Guid);
  return *Interface ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Bitwise CRC-32, low bit first, starting from all ones and inverted at the end. Zero bytes are
// accepted and give 0.
EFI_STATUS EFIAPI FakeBootServices::CalculateCrc32(const void* Data, UINTN Size, UINT32* Crc) {
  UINT32 Value = 0xFFFFFFFF;
  const auto* Bytes = static_cast<const UINT8*>(Data);
  for (UINTN Index = 0; Index < Size; Index++) {
    Value ^= Bytes[Index];
    // The subtraction makes a mask of all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch: 2 becomes 1, while 1 becomes 0xEDB88320.
    for (int Bit = 0; Bit < 8; Bit++) Value = (Value >> 1) ^ (0xEDB88320 & (0 - (Value & 1)));
  }
  *Crc = ~Value;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::ConvertPointer(UINTN, void** Address) {
  if (!Address) return EFI_INVALID_PARAMETER;
  // Records the value before any change and moves nothing. A null pointer held in *Address is
  // accepted and recorded too.
  Current_->Converted_.push_back(*Address);
  return EFI_SUCCESS;
}

// A const at namespace scope is local to its file by default; extern makes it visible to the code
// that links against it.
extern const UINT8 DEBUG_FEATURE_BYTE = 0;
