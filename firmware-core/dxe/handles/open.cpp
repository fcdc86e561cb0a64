// Opening and closing protocols with the driver model's rules of who may hold an interface, and the open records
// that tell drivers, controllers and children apart.
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/handles/handles_private.h"

namespace {
constexpr UINT32 PASSIVE_OPENS =
    EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL | EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 BY_DRIVER_EXCLUSIVE = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;

bool AttributesValid(UINT32 Attributes, EFI_HANDLE Handle, EFI_HANDLE Agent, EFI_HANDLE Controller) {
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      return CoreHandleIsValid(Agent) && CoreHandleIsValid(Controller) && Handle != Controller;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case BY_DRIVER_EXCLUSIVE: return CoreHandleIsValid(Agent) && CoreHandleIsValid(Controller);
    case EFI_OPEN_PROTOCOL_EXCLUSIVE: return CoreHandleIsValid(Agent);
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL: return true;
    default: return false;
  }
}

enum class VERDICT { OPEN, ALREADY_STARTED, DENIED, DISCONNECT_OTHERS };

// What the present opens of Interface say about a new open with Attributes by Agent.
VERDICT Judge(PROTOCOL_INTERFACE* Interface, UINT32 Attributes, EFI_HANDLE Agent, EFI_HANDLE* Other) {
  const bool WantsDriver = Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER;
  const bool WantsExclusive = Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE;
  if (!WantsDriver && !WantsExclusive) return VERDICT::OPEN;
  for (LIST_LINK* Link = Interface->Opens.Next; Link != &Interface->Opens; Link = Link->Next) {
    auto* Open = BASE_CR(Link, OPEN_RECORD, Link);
    const bool HeldExclusive = Open->Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE;
    const bool HeldByDriver = Open->Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER;
    if (HeldExclusive) {
      if (Open->Agent == Agent && Open->Attributes == Attributes) return VERDICT::ALREADY_STARTED;
      return VERDICT::DENIED;
    }
    if (HeldByDriver) {
      if (!WantsExclusive) return Open->Agent == Agent ? VERDICT::ALREADY_STARTED : VERDICT::DENIED;
      *Other = Open->Agent;
      return VERDICT::DISCONNECT_OTHERS;
    }
  }
  return VERDICT::OPEN;
}
}  // namespace

void OpenRecordRemove(PROTOCOL_INTERFACE* Interface, OPEN_RECORD* Record) {
  ListRemove(&Record->Link);
  --Interface->OpenRecords;
  CoreFree(Record);
}

void OpensDropPassive(PROTOCOL_INTERFACE* Interface) {
  LIST_FOR_EACH_SAFE(Link, &Interface->Opens) {
    auto* Open = BASE_CR(Link, OPEN_RECORD, Link);
    if (Open->Attributes & PASSIVE_OPENS) OpenRecordRemove(Interface, Open);
  }
}

EFI_STATUS EFIAPI CoreOpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface,
                                   EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  if (!Protocol) return EFI_INVALID_PARAMETER;
  if (!Interface && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_INVALID_PARAMETER;
  for (;;) {
    EFI_HANDLE Other = nullptr;
    {
      DB_LOCK Lock;
      IHANDLE* Record = HandleFrom(Handle);
      if (!Record) return EFI_INVALID_PARAMETER;
      if (!AttributesValid(Attributes, Handle, AgentHandle, ControllerHandle)) return EFI_INVALID_PARAMETER;
      PROTOCOL_INTERFACE* Found = InterfaceFind(Record, *Protocol);
      if (!Found) {
        if (Interface && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *Interface = nullptr;
        return EFI_UNSUPPORTED;
      }
      if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_SUCCESS;
      switch (Judge(Found, Attributes, AgentHandle, &Other)) {
        case VERDICT::ALREADY_STARTED: *Interface = Found->Interface; return EFI_ALREADY_STARTED;
        case VERDICT::DENIED: return EFI_ACCESS_DENIED;
        case VERDICT::DISCONNECT_OTHERS: break;
        case VERDICT::OPEN: {
          for (LIST_LINK* Link = Found->Opens.Next; Link != &Found->Opens; Link = Link->Next) {
            auto* Open = BASE_CR(Link, OPEN_RECORD, Link);
            if (Open->Agent == AgentHandle && Open->Controller == ControllerHandle && Open->Attributes == Attributes) {
              ++Open->OpenCount;
              *Interface = Found->Interface;
              return EFI_SUCCESS;
            }
          }
          auto* Open = static_cast<OPEN_RECORD*>(CoreAlloc(sizeof(OPEN_RECORD)));
          if (!Open) return EFI_OUT_OF_RESOURCES;
          Open->Agent = AgentHandle;
          Open->Controller = ControllerHandle;
          Open->Attributes = Attributes;
          Open->OpenCount = 1;
          ListInsertTail(&Found->Opens, &Open->Link);
          ++Found->OpenRecords;
          *Interface = Found->Interface;
          return EFI_SUCCESS;
        }
      }
    }
    // An exclusive open takes the interface from the drivers that hold it, if they let go.
    if (EFI_ERROR(CoreDisconnectController(Handle, Other, nullptr))) return EFI_ACCESS_DENIED;
    DB_LOCK Lock;
    IHANDLE* Record = HandleFrom(Handle);
    PROTOCOL_INTERFACE* Found = Record ? InterfaceFind(Record, *Protocol) : nullptr;
    if (!Found) return EFI_UNSUPPORTED;
    for (LIST_LINK* Link = Found->Opens.Next; Link != &Found->Opens; Link = Link->Next) {
      auto* Open = BASE_CR(Link, OPEN_RECORD, Link);
      if (Open->Agent == Other && (Open->Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)) return EFI_ACCESS_DENIED;
    }
  }
}

EFI_STATUS EFIAPI CoreCloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_HANDLE AgentHandle,
                                    EFI_HANDLE ControllerHandle) {
  if (!Protocol) return EFI_INVALID_PARAMETER;
  DB_LOCK Lock;
  IHANDLE* Record = HandleFrom(Handle);
  if (!Record || !HandleFrom(AgentHandle)) return EFI_INVALID_PARAMETER;
  PROTOCOL_INTERFACE* Found = InterfaceFind(Record, *Protocol);
  if (!Found) return EFI_NOT_FOUND;
  bool Closed = false;
  LIST_FOR_EACH_SAFE(Link, &Found->Opens) {
    auto* Open = BASE_CR(Link, OPEN_RECORD, Link);
    if (Open->Agent == AgentHandle && Open->Controller == ControllerHandle) {
      OpenRecordRemove(Found, Open);
      Closed = true;
    }
  }
  if (Closed) return EFI_SUCCESS;
  // A controller that is neither live nor named in a record is a wrong argument, not a missing open.
  if (ControllerHandle && !HandleFrom(ControllerHandle)) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI CoreOpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                              EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer, UINTN* EntryCount) {
  if (!Protocol || !EntryBuffer || !EntryCount) return EFI_INVALID_PARAMETER;
  DB_LOCK Lock;
  IHANDLE* Record = HandleFrom(Handle);
  if (!Record) return EFI_NOT_FOUND;
  PROTOCOL_INTERFACE* Found = InterfaceFind(Record, *Protocol);
  if (!Found) return EFI_NOT_FOUND;
  const UINTN Count = Found->OpenRecords;
  auto* Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(
      CoreAllocForCaller((Count ? Count : 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY)));
  if (!Entries) return EFI_OUT_OF_RESOURCES;
  UINTN Index = 0;
  for (LIST_LINK* Link = Found->Opens.Next; Link != &Found->Opens; Link = Link->Next, ++Index) {
    auto* Open = BASE_CR(Link, OPEN_RECORD, Link);
    Entries[Index] = {Open->Agent, Open->Controller, Open->Attributes, Open->OpenCount};
  }
  *EntryBuffer = Entries;
  *EntryCount = Count;
  return EFI_SUCCESS;
}

void CoreCloseOpensByAgent(EFI_HANDLE Agent) {
  DB_LOCK Lock;
  LIST_LINK* Handles = HandleList();
  for (LIST_LINK* HandleLink = Handles->Next; HandleLink != Handles; HandleLink = HandleLink->Next) {
    auto* Handle = BASE_CR(HandleLink, IHANDLE, AllLink);
    for (LIST_LINK* Link = Handle->Protocols.Next; Link != &Handle->Protocols; Link = Link->Next) {
      auto* Interface = BASE_CR(Link, PROTOCOL_INTERFACE, HandleLink);
      LIST_FOR_EACH_SAFE(OpenLink, &Interface->Opens) {
        auto* Open = BASE_CR(OpenLink, OPEN_RECORD, Link);
        if (Open->Agent == Agent) OpenRecordRemove(Interface, Open);
      }
    }
  }
}
