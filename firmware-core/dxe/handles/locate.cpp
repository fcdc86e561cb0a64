// Finding handles and interfaces: all handles in creation order, by protocol (also in creation order), by
// registered notification, and by the longest device-path prefix.
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/handles/handles_private.h"

namespace {
// Sorts handles by creation order: the protocol's list holds them in installation order.
void SortByKey(IHANDLE** Handles, UINTN Count) {
  // Shell sort: no recursion, no allocation, quick enough for thousands.
  for (UINTN Gap = Count / 2; Gap > 0; Gap /= 2) {
    for (UINTN Index = Gap; Index < Count; ++Index) {
      IHANDLE* Moving = Handles[Index];
      UINTN Hole = Index;
      for (; Hole >= Gap && Handles[Hole - Gap]->Key > Moving->Key; Hole -= Gap) Handles[Hole] = Handles[Hole - Gap];
      Handles[Hole] = Moving;
    }
  }
}

// The next interface after a notification's position, moving the position on when Advance.
PROTOCOL_INTERFACE* NextNotified(PROTOCOL_NOTIFY* Notify, bool Advance) {
  LIST_LINK* Next = Notify->Position->Next;
  if (Next == &Notify->Protocol->Interfaces) return nullptr;
  if (Advance) Notify->Position = Next;
  return BASE_CR(Next, PROTOCOL_INTERFACE, ByProtocolLink);
}

// Counts (Buffer NULL) or lists the handles of a search. Runs under the lock.
EFI_STATUS Search(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, void* SearchKey, UINTN* Count,
                  IHANDLE** Buffer) {
  UINTN Found = 0;
  switch (SearchType) {
    case AllHandles: {
      LIST_LINK* Handles = HandleList();
      for (LIST_LINK* Link = Handles->Next; Link != Handles; Link = Link->Next) {
        if (Buffer) Buffer[Found] = BASE_CR(Link, IHANDLE, AllLink);
        ++Found;
      }
      break;
    }
    case ByProtocol: {
      if (!Protocol) return EFI_INVALID_PARAMETER;
      PROTOCOL_ENTRY* Entry = ProtocolFind(*Protocol);
      if (!Entry) break;
      for (LIST_LINK* Link = Entry->Interfaces.Next; Link != &Entry->Interfaces; Link = Link->Next) {
        if (Buffer) Buffer[Found] = BASE_CR(Link, PROTOCOL_INTERFACE, ByProtocolLink)->Handle;
        ++Found;
      }
      if (Buffer) SortByKey(Buffer, Found);
      break;
    }
    case ByRegisterNotify: {
      PROTOCOL_NOTIFY* Notify = NotifyFrom(SearchKey);
      if (!Notify) return EFI_INVALID_PARAMETER;
      if (PROTOCOL_INTERFACE* Next = NextNotified(Notify, Buffer != nullptr)) {
        if (Buffer) Buffer[0] = Next->Handle;
        Found = 1;
      }
      break;
    }
    default: return EFI_INVALID_PARAMETER;
  }
  *Count = Found;
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Bytes of the first instance of Path before its end node.
UINTN InstanceBytes(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  UINTN Bytes = 0;
  for (const auto* Node = Path; !CoreDevicePathIsEnd(Node) && Node->Type != END_DEVICE_PATH_TYPE;
       Node = CoreDevicePathNext(Node))
    Bytes += CoreDevicePathNodeLength(Node);
  return Bytes;
}
}  // namespace

EFI_STATUS EFIAPI CoreLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, void* SearchKey,
                                   UINTN* BufferSize, EFI_HANDLE* Buffer) {
  if (!BufferSize) return EFI_INVALID_PARAMETER;
  DB_LOCK Lock;
  UINTN Count = 0;
  EFI_STATUS Status = Search(SearchType, Protocol, SearchKey, &Count, nullptr);
  if (EFI_ERROR(Status)) return Status;
  const UINTN Needed = Count * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!Buffer) return EFI_INVALID_PARAMETER;
  Status = Search(SearchType, Protocol, SearchKey, &Count, reinterpret_cast<IHANDLE**>(Buffer));
  *BufferSize = Count * sizeof(EFI_HANDLE);
  return Status;
}

EFI_STATUS EFIAPI CoreLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, void* SearchKey,
                                         UINTN* NoHandles, EFI_HANDLE** Buffer) {
  if (!NoHandles || !Buffer) return EFI_INVALID_PARAMETER;
  *NoHandles = 0;
  *Buffer = nullptr;
  DB_LOCK Lock;
  UINTN Count = 0;
  EFI_STATUS Status = Search(SearchType, Protocol, SearchKey, &Count, nullptr);
  if (EFI_ERROR(Status)) return Status;
  auto** Handles = static_cast<IHANDLE**>(CoreAllocForCaller(Count * sizeof(EFI_HANDLE)));
  if (!Handles) return EFI_OUT_OF_RESOURCES;
  Search(SearchType, Protocol, SearchKey, &Count, Handles);
  *NoHandles = Count;
  *Buffer = reinterpret_cast<EFI_HANDLE*>(Handles);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreLocateProtocol(const EFI_GUID* Protocol, void* Registration, void** Interface) {
  if (!Interface) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  if (!Protocol) return EFI_INVALID_PARAMETER;
  DB_LOCK Lock;
  if (Registration) {
    PROTOCOL_NOTIFY* Notify = NotifyFrom(Registration);
    if (!Notify) return EFI_INVALID_PARAMETER;
    PROTOCOL_INTERFACE* Next = NextNotified(Notify, true);
    if (!Next) return EFI_NOT_FOUND;
    *Interface = Next->Interface;
    return EFI_SUCCESS;
  }
  PROTOCOL_ENTRY* Entry = ProtocolFind(*Protocol);
  if (!Entry || ListIsEmpty(&Entry->Interfaces)) return EFI_NOT_FOUND;
  *Interface = BASE_CR(Entry->Interfaces.Next, PROTOCOL_INTERFACE, ByProtocolLink)->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreLocateDevicePath(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                       EFI_HANDLE* Device) {
  if (!Protocol || !DevicePath || !*DevicePath || !Device) return EFI_INVALID_PARAMETER;
  if (CoreDevicePathSize(*DevicePath) == 0) return EFI_INVALID_PARAMETER;
  const UINTN SourceBytes = InstanceBytes(*DevicePath);
  DB_LOCK Lock;
  PROTOCOL_ENTRY* Entry = ProtocolFind(*Protocol);
  if (!Entry) return EFI_NOT_FOUND;
  PROTOCOL_ENTRY* Paths = ProtocolFind(EFI_DEVICE_PATH_PROTOCOL_GUID);
  if (!Paths) return EFI_NOT_FOUND;
  IHANDLE* Best = nullptr;
  UINTN BestBytes = 0;
  for (LIST_LINK* Link = Entry->Interfaces.Next; Link != &Entry->Interfaces; Link = Link->Next) {
    IHANDLE* Handle = BASE_CR(Link, PROTOCOL_INTERFACE, ByProtocolLink)->Handle;
    PROTOCOL_INTERFACE* PathInterface = InterfaceFind(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID);
    if (!PathInterface || !PathInterface->Interface) continue;
    const auto* HandlePath = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(PathInterface->Interface);
    if (CoreDevicePathSize(HandlePath) == 0) continue;
    const UINTN Bytes = InstanceBytes(HandlePath);
    if (Bytes > SourceBytes || (Best && Bytes <= BestBytes)) continue;
    if (__builtin_memcmp(HandlePath, *DevicePath, Bytes) != 0) continue;
    // The match must end on a node boundary of the source.
    UINTN Offset = 0;
    for (const auto* Node = *DevicePath; Offset < Bytes; Node = CoreDevicePathNext(Node))
      Offset += CoreDevicePathNodeLength(Node);
    if (Offset != Bytes) continue;
    Best = Handle;
    BestBytes = Bytes;
  }
  if (!Best) return EFI_NOT_FOUND;
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(*DevicePath) + BestBytes);
  return EFI_SUCCESS;
}
