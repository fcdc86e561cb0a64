// The boot-services stand-in of the tests that run without a core.
#include "support/fake_boot_services.h"

#include <cstdlib>
#include <cstring>

#include "foundation/services/services.h"
#include "uefi/device-path/device_path.h"

namespace {
// The services are static functions without a context, so they find the object through this
// pointer. One instance at a time: a second would take over the calls of the first.
FakeBootServices* Installed = nullptr;

// Only a non-null token: no object lies at this address, so it must not be dereferenced.
const EFI_HANDLE FAKE_IMAGE_HANDLE = reinterpret_cast<EFI_HANDLE>(0x1000);

// The size of a device path without its end node. The paths are the test's own and well formed.
UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const auto* Bytes = reinterpret_cast<const UINT8*>(Path);
  UINTN Size = 0;
  // Each node holds its length in bytes 2 and 3, low byte first, header included. Nodes of 12 and
  // 6 bytes before the end node give 18. Type and subtype are both compared, so a node that ends
  // just one instance of a path is stepped over like any other.
  while (!(Bytes[Size] == END_DEVICE_PATH_TYPE && Bytes[Size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE))
    Size += Bytes[Size + 2] | Bytes[Size + 3] << 8;
  return Size;
}

// Only opens by a driver or for a child controller keep an interface from being uninstalled; other
// recorded opens do not.
bool DriverOpened(const std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY>& Opens) {
  for (const auto& Open : Opens)
    if (Open.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) return true;
  return false;
}
}  // namespace

bool FakeBootServices::GuidLess::operator()(const EFI_GUID& A, const EFI_GUID& B) const {
  // A byte order with no meaning beyond being consistent, which is all that a map key needs.
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) < 0;
}

bool FakeBootServices::VariableLess::operator()(const std::pair<std::u16string, EFI_GUID>& A,
                                                const std::pair<std::u16string, EFI_GUID>& B) const {
  if (A.first != B.first) return A.first < B.first;
  return GuidLess()(A.second, B.second);
}

FakeBootServices::FakeBootServices() {
  Installed = this;
  BootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  BootServices.AllocatePool = AllocatePool;
  BootServices.FreePool = FreePool;
  BootServices.RaiseTPL = RaiseTpl;
  BootServices.RestoreTPL = RestoreTpl;
  BootServices.CreateEvent = CreateEvent;
  BootServices.CreateEventEx = CreateEventEx;
  BootServices.SignalEvent = SignalEvent;
  BootServices.CloseEvent = CloseEvent;
  BootServices.InstallProtocolInterface = InstallProtocolInterface;
  BootServices.UninstallProtocolInterface = UninstallProtocolInterface;
  BootServices.InstallMultipleProtocolInterfaces = InstallMultiple;
  BootServices.UninstallMultipleProtocolInterfaces = UninstallMultiple;
  BootServices.HandleProtocol = HandleProtocol;
  BootServices.OpenProtocol = OpenProtocol;
  BootServices.CloseProtocol = CloseProtocol;
  BootServices.OpenProtocolInformation = OpenProtocolInformation;
  BootServices.LocateProtocol = LocateProtocol;
  BootServices.LocateDevicePath = LocateDevicePath;
  BootServices.CalculateCrc32 = CalculateCrc32;
  RuntimeServices.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  RuntimeServices.Hdr.HeaderSize = sizeof(RuntimeServices);
  RuntimeServices.ConvertPointer = ConvertPointer;
  RuntimeServices.GetVariable = GetVariable;
  SystemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  // The major number sits in the upper 16 bits and the minor in the lower, giving 0x00020046.
  SystemTable.Hdr.Revision = (2 << 16) | 70;
  SystemTable.BootServices = &BootServices;
  SystemTable.RuntimeServices = &RuntimeServices;
  // Binds the library globals to the tables inside this object, once their members are filled in.
  BootServicesTableInit(FAKE_IMAGE_HANDLE, &SystemTable);
  RuntimeServicesTableInit(FAKE_IMAGE_HANDLE, &SystemTable);
}

FakeBootServices::~FakeBootServices() {
  // Frees what the test left allocated, so leaks must be checked through Blocks while the object
  // is alive.
  for (void* Block : Blocks) std::free(Block);
  for (EVENT* Event : Events_) delete Event;
  Installed = nullptr;
  // The tables are members and die with the object, so the globals must not keep pointing at them.
  LibBootServices = nullptr;
  LibRuntimeServices = nullptr;
  LibSystemTable = nullptr;
}

FakeBootServices& FakeBootServices::Current() { return *Installed; }

void FakeBootServices::SignalGroup(const EFI_GUID& Group) {
  // Recorded even when no event belongs to the group, so SignalledCount tells how often a group
  // was signalled, not how many callbacks ran.
  Signalled_.push_back(Group);
  // The loop runs over a copy because a callback may create an event or close its own, which
  // changes Events_ and would invalidate its iterators.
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

void* FakeBootServices::Protocol(const EFI_GUID& Guid) const {
  // An entry in Protocols wins over the handles, even when its pointer is null; LocateProtocol
  // then reports the protocol as not found. Otherwise the oldest handle that carries the GUID
  // supplies it.
  if (const auto Found = Protocols.find(Guid); Found != Protocols.end()) return Found->second;
  const EFI_HANDLE First = HandleOf(Guid);
  return First ? Find(First, Guid) : nullptr;
}

EFI_HANDLE FakeBootServices::NewHandle() {
  // The address of the new element is the handle's value, so the container must keep its elements
  // in place as it grows.
  EFI_HANDLE Handle = &HandleTokens_.emplace_back(0);
  RecordFor(Handle);
  return Handle;
}

FakeBootServices::HANDLE_RECORD& FakeBootServices::RecordFor(EFI_HANDLE Handle) {
  // The order list gets a handle only when its record is new, so each handle is in it once. The
  // map sorts by address; the separate list is what lets searches go by age.
  const auto [Found, Made] = Handles_.try_emplace(Handle);
  if (Made) HandleOrder_.push_back(Handle);
  return Found->second;
}

FakeBootServices::ON_HANDLE* FakeBootServices::Entry(EFI_HANDLE Handle, const EFI_GUID& Guid) const {
  const auto Found = Handles_.find(Handle);
  if (Found == Handles_.end()) return nullptr;
  // The result points into the handle's vector and is good only until a protocol is added to or
  // removed from that handle.
  for (const auto& Protocol : Found->second)
    if (Protocol.Guid == Guid) return const_cast<ON_HANDLE*>(&Protocol);
  return nullptr;
}

// A handle goes with its last protocol.
void FakeBootServices::Forget(EFI_HANDLE Handle) {
  Handles_.erase(Handle);
  for (auto It = HandleOrder_.begin(); It != HandleOrder_.end(); ++It) {
    if (*It == Handle) {
      HandleOrder_.erase(It);
      break;
    }
  }
}

void FakeBootServices::AddHandleProtocol(EFI_HANDLE Handle, const EFI_GUID& Guid, void* Interface) {
  // An interface already present is swapped in place and keeps its recorded opens, whereas
  // InstallProtocolInterface refuses the duplicate.
  if (ON_HANDLE* Present = Entry(Handle, Guid)) {
    Present->Interface = Interface;
    return;
  }
  RecordFor(Handle).push_back({Guid, Interface, {}});
}

void* FakeBootServices::Find(EFI_HANDLE Handle, const EFI_GUID& Guid) const {
  const ON_HANDLE* Found = Entry(Handle, Guid);
  return Found ? Found->Interface : nullptr;
}

std::vector<EFI_HANDLE> FakeBootServices::HandlesWith(const EFI_GUID& Guid) const {
  std::vector<EFI_HANDLE> Found;
  for (EFI_HANDLE Handle : HandleOrder_)
    if (Entry(Handle, Guid)) Found.push_back(Handle);
  return Found;
}

EFI_HANDLE FakeBootServices::HandleOf(const EFI_GUID& Guid) const {
  for (EFI_HANDLE Handle : HandleOrder_)
    if (Entry(Handle, Guid)) return Handle;
  return nullptr;
}

size_t FakeBootServices::ProtocolCount(EFI_HANDLE Handle) const {
  const auto Found = Handles_.find(Handle);
  return Found == Handles_.end() ? 0 : Found->second.size();
}

EFI_STATUS EFIAPI FakeBootServices::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void** Buffer) {
  FakeBootServices& Fake = Current();
  // Zero fails the call, a positive number counts down and a negative one sets no limit. With 2,
  // two allocations succeed and the third fails.
  if (Fake.AllocationsLeft == 0) return EFI_OUT_OF_RESOURCES;
  if (Fake.AllocationsLeft > 0) Fake.AllocationsLeft--;
  *Buffer = std::malloc(Size ? Size : 1);
  if (!*Buffer) return EFI_OUT_OF_RESOURCES;
  // Membership in Blocks is what makes a pointer valid for FreePool. A request for 0 bytes still
  // allocates 1, so it too has an address of its own.
  Fake.Blocks.insert(*Buffer);
  Fake.PoolTypes.push_back(Type);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::FreePool(void* Buffer) {
  // Removing the pointer from the set first means that a second free, or one of a foreign pointer,
  // returns an error and never reaches free().
  if (Current().Blocks.erase(Buffer) == 0) return EFI_INVALID_PARAMETER;
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_TPL EFIAPI FakeBootServices::RaiseTpl(EFI_TPL Tpl) {
  FakeBootServices& Fake = Current();
  const EFI_TPL Old = Fake.Tpl;
  Fake.Tpl = Tpl;
  Fake.Raises++;
  // Keeps the peak level, so a test can check it after the code has restored the old one.
  if (Tpl > Fake.HighestTpl) Fake.HighestTpl = Tpl;
  return Old;
}

// Just sets the level. Nothing is queued at a raised level, since SignalEvent runs callbacks at
// once.
void EFIAPI FakeBootServices::RestoreTpl(EFI_TPL Tpl) { Current().Tpl = Tpl; }

EFI_STATUS EFIAPI FakeBootServices::CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, void* Context,
                                                EFI_EVENT* Event) {
  auto* Created = new EVENT{Type, Tpl, Notify, Context, {}, false};
  Current().Events_.push_back(Created);
  *Event = Created;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::CreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                                                  const void* Context, const EFI_GUID* Group, EFI_EVENT* Event) {
  // InGroup, not the GUID's value, tells whether the event has a group. With a null Group the
  // event acts like one from CreateEvent.
  auto* Created =
      new EVENT{Type, Tpl, Notify, const_cast<void*>(Context), Group ? *Group : EFI_GUID{}, Group != nullptr};
  Current().Events_.push_back(Created);
  *Event = Created;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::SignalEvent(EFI_EVENT Event) {
  auto* Signalled = static_cast<EVENT*>(Event);
  // Signalling one member of a group notifies all its members, this event among them, so its own
  // callback is not called a second time here. Callbacks run inside this call, whatever their Tpl.
  if (Signalled->InGroup) {
    Current().SignalGroup(Signalled->Group);
  } else if (Signalled->Notify) {
    Signalled->Notify(Event, Signalled->Context);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::CloseEvent(EFI_EVENT Event) {
  auto& Events = Current().Events_;
  for (auto It = Events.begin(); It != Events.end(); ++It) {
    if (*It == Event) {
      // The event is freed here, so its handle is dead afterwards. A handle that is not in the
      // list is only compared and never dereferenced.
      delete *It;
      Events.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI FakeBootServices::InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Guid,
                                                             EFI_INTERFACE_TYPE, void* Interface) {
  FakeBootServices& Fake = Current();
  // The duplicate check comes before anything changes, so a refused call leaves the handle as it
  // was. A null *Handle asks for a new handle, which cannot hold a duplicate.
  if (*Handle && Fake.Entry(*Handle, *Guid)) return EFI_INVALID_PARAMETER;
  if (!*Handle) *Handle = Fake.NewHandle();
  Fake.RecordFor(*Handle).push_back({*Guid, Interface, {}});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Guid,
                                                               void* Interface) {
  FakeBootServices& Fake = Current();
  ON_HANDLE* Protocol = Fake.Entry(Handle, *Guid);
  // The interface pointer must match as well as the GUID, so a caller cannot remove an interface
  // that someone else has put in its place.
  if (!Protocol || Protocol->Interface != Interface) return EFI_NOT_FOUND;
  if (DriverOpened(Protocol->Opens)) return EFI_ACCESS_DENIED;
  HANDLE_RECORD& Record = Fake.RecordFor(Handle);
  // Protocol points into this vector, so the difference from its start is the index to erase. The
  // pointer is not valid after this line.
  Record.erase(Record.begin() + (Protocol - Record.data()));
  if (Record.empty()) Fake.Forget(Handle);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::InstallMultiple(EFI_HANDLE* Handle, ...) {
  VA_LIST Args;
  VA_START(Args, Handle);
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    // The arguments are pairs of GUID and interface, ended by a null GUID. When *Handle starts as
    // null, the first pair creates the handle and the following pairs land on it.
    const auto* Guid = VA_ARG(Args, const EFI_GUID*);
    if (!Guid) break;
    void* Interface = VA_ARG(Args, void*);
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
    // The interface is read only after the GUID has proved not to be null, because no interface
    // follows the terminator.
    Pairs.push_back({Guid, VA_ARG(Args, void*)});
  }
  VA_END(Args);
  // This pass only looks. A mismatch in the last pair therefore returns with the earlier ones
  // still installed.
  for (const auto& [Guid, Interface] : Pairs) {
    const ON_HANDLE* Protocol = Current().Entry(Handle, *Guid);
    if (!Protocol || Protocol->Interface != Interface) return EFI_INVALID_PARAMETER;
    if (DriverOpened(Protocol->Opens)) return EFI_ACCESS_DENIED;
  }
  for (const auto& [Guid, Interface] : Pairs) UninstallProtocolInterface(Handle, Guid, Interface);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface) {
  const ON_HANDLE* Protocol = Current().Entry(Handle, *Guid);
  if (!Protocol) return EFI_UNSUPPORTED;
  *Interface = Protocol->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface,
                                                 EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  ON_HANDLE* Protocol = Current().Entry(Handle, *Guid);
  if (!Protocol) return EFI_UNSUPPORTED;
  if (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
    for (const auto& Open : Protocol->Opens) {
      // Only an earlier open by a driver conflicts. The same agent gets EFI_ALREADY_STARTED and
      // another agent EFI_ACCESS_DENIED; both still receive the interface, and no new open is
      // recorded.
      if (!(Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)) continue;
      if (Interface) *Interface = Protocol->Interface;
      return Open.AgentHandle == Agent ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
    }
  }
  if (Interface) *Interface = Protocol->Interface;
  // A mere test for the protocol leaves no trace. Any other open appends its own entry with a
  // count of 1, so opening twice gives two entries, not one with a count of 2.
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) Protocol->Opens.push_back({Agent, Controller, Attributes, 1});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, EFI_HANDLE Agent,
                                                  EFI_HANDLE Controller) {
  ON_HANDLE* Protocol = Current().Entry(Handle, *Guid);
  if (!Protocol) return EFI_NOT_FOUND;
  bool Closed = false;
  for (auto It = Protocol->Opens.begin(); It != Protocol->Opens.end();) {
    if (It->AgentHandle == Agent && It->ControllerHandle == Controller) {
      // The loop goes on after a match, so one close removes all the opens of this agent and
      // controller. erase returns the next element, hence the increment only in the other branch.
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
  const ON_HANDLE* Protocol = Current().Entry(Handle, *Guid);
  if (!Protocol) return EFI_NOT_FOUND;
  *Count = Protocol->Opens.size();
  void* Buffer = nullptr;
  // One entry more than needed, so the size is not zero when there are no opens; 2 opens ask for
  // room for 3. The buffer comes from AllocatePool, so it uses up AllocationsLeft and the caller
  // must release it with FreePool.
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) * (*Count + 1), &Buffer)))
    return EFI_OUT_OF_RESOURCES;
  *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(Buffer);
  for (UINTN Index = 0; Index < *Count; ++Index) (*Entries)[Index] = Protocol->Opens[Index];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::LocateProtocol(const EFI_GUID* Guid, void*, void** Interface) {
  FakeBootServices& Fake = Current();
  // Counted before the lookup, so failed searches are included.
  Fake.LocateCalls++;
  *Interface = Fake.Protocol(*Guid);
  return *Interface ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The handle with Guid whose device path is the longest prefix of *Path; *Path moves past that prefix.
EFI_STATUS EFIAPI FakeBootServices::LocateDevicePath(const EFI_GUID* Guid, EFI_DEVICE_PATH_PROTOCOL** Path,
                                                     EFI_HANDLE* Device) {
  FakeBootServices& Fake = Current();
  const UINTN Wanted = PathSize(*Path);
  UINTN Best = 0;
  EFI_HANDLE Found = nullptr;
  for (EFI_HANDLE Handle : Fake.HandlesWith(*Guid)) {
    const auto* Own = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Fake.Find(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID));
    if (!Own) continue;
    const UINTN Size = PathSize(Own);
    // Sizes leave out the end node, so a path can match the beginning of a longer one. If *Path
    // has 18 bytes and two handles have matching paths of 12 and 18, the second wins. Testing
    // Found as well as Best lets a path that is only an end node, size 0, match when nothing
    // longer does. Equal sizes keep the older handle.
    if (Size <= Wanted && std::memcmp(Own, *Path, Size) == 0 && (!Found || Size > Best)) {
      Found = Handle;
      Best = Size;
    }
  }
  // Both outputs are untouched on failure. On success *Path moves on by Best bytes, so after a
  // full match it points at the end node.
  if (!Found) return EFI_NOT_FOUND;
  *Device = Found;
  *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(*Path) + Best);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::CalculateCrc32(const void* Data, UINTN Size, UINT32* Crc) {
  // Starts with all bits set and is inverted at the end, so an input of 0 bytes gives 0.
  UINT32 Value = 0xFFFFFFFF;
  const auto* Bytes = static_cast<const UINT8*>(Data);
  for (UINTN Index = 0; Index < Size; Index++) {
    Value ^= Bytes[Index];
    // 0 - (Value & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int Bit = 0; Bit < 8; Bit++) Value = (Value >> 1) ^ (0xEDB88320 & (0 - (Value & 1)));
  }
  *Crc = ~Value;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::ConvertPointer(UINTN, void** Address) {
  if (!Address) return EFI_INVALID_PARAMETER;
  // The address is noted but left as it is, so pointers stay usable after a simulated conversion.
  Current().Converted_.push_back(*Address);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::GetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes,
                                                UINTN* DataSize, void* Data) {
  FakeBootServices& Fake = Current();
  // Noted before the lookup, so reads of variables that do not exist are listed too.
  Fake.VariableReads.emplace_back(Name);
  const auto Found = Fake.Variables.find({Name, *Guid});
  if (Found == Fake.Variables.end()) return EFI_NOT_FOUND;
  if (Attributes) *Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  const auto& Value = Found->second;
  // For a value of 4 bytes, a call with *DataSize 0 gets 4 back with EFI_BUFFER_TOO_SMALL, and a
  // second call with 4 gets the data. Attributes are filled in on both calls.
  if (*DataSize < Value.size()) {
    *DataSize = Value.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = Value.size();
  // An empty vector may give a null data pointer, which memcpy must not receive even for 0 bytes.
  if (!Value.empty()) std::memcpy(Data, Value.data(), Value.size());
  return EFI_SUCCESS;
}
