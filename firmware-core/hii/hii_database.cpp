// EFI_HII_DATABASE_PROTOCOL: package lists added, updated by package type, listed, exported and removed; package
// notifications; keyboard layouts.
#include "firmware-core/hii/hii_records.h"
#include "firmware-core/hii/hii_services.h"
#include "foundation/memory/pool.h"

HII_DATABASE HiiDatabase;

namespace {

bool PackageMatches(const HII_PACKAGE* Package, UINT8 Type, const EFI_GUID* Guid) {
  if (Type == EFI_HII_PACKAGE_TYPE_ALL) return true;
  if (Package->Type != Type) return false;
  if (Type != EFI_HII_PACKAGE_TYPE_GUID) return true;
  EFI_GUID Own;
  __builtin_memcpy(&Own, Package->Bytes + sizeof(EFI_HII_PACKAGE_HEADER), sizeof(Own));
  return Own == *Guid;
}

UINTN ListSize(const HII_PACKAGE_LIST* List) {
  UINTN Size = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER);
  for (const HII_PACKAGE* Package = List->First; Package; Package = Package->Next) Size += HiiPackageSize(Package);
  return Size;
}

void WriteList(HII_PACKAGE_LIST* List, UINT8* Out) {
  const UINT32 Size = UINT32(ListSize(List));
  __builtin_memcpy(Out, &List->Guid, sizeof(EFI_GUID));
  __builtin_memcpy(Out + sizeof(EFI_GUID), &Size, sizeof(Size));
  UINT8* Cursor = Out + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  for (HII_PACKAGE* Package = List->First; Package; Package = Package->Next) {
    HiiPackageWrite(Package, Cursor);
    Cursor += HiiPackageSize(Package);
  }
  const UINT32 End = sizeof(EFI_HII_PACKAGE_HEADER) | UINT32(EFI_HII_PACKAGE_END) << 24;
  __builtin_memcpy(Cursor, &End, sizeof(End));
}

// Unlinks and frees every package for which Remove holds, telling the notifications first.
template <typename Predicate>
void RemovePackages(HII_PACKAGE_LIST* List, Predicate Remove) {
  HII_PACKAGE* Package = List->First;
  List->First = List->Last = nullptr;
  while (Package) {
    HII_PACKAGE* Next = Package->Next;
    if (Remove(Package)) {
      HiiNotify(Package, List, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
      HiiPackageFree(Package);
    } else {
      HiiListAppend(List, Package);
    }
    Package = Next;
  }
}

void Unlink(HII_PACKAGE_LIST* List) {
  for (HII_PACKAGE_LIST** Link = &HiiDatabase.Lists; *Link; Link = &(*Link)->Next) {
    if (*Link == List) {
      *Link = List->Next;
      return;
    }
  }
}

HII_PACKAGE_LIST* NewList() {
  auto* List = static_cast<HII_PACKAGE_LIST*>(PoolAllocZeroed(sizeof(HII_PACKAGE_LIST)));
  if (List) List->Signature = HII_PACKAGE_LIST_SIGNATURE;
  return List;
}

// Walks every keyboard layout of the database until Visit returns true; returns that layout or NULL.
template <typename Visitor>
const UINT8* FindLayout(Visitor Visit) {
  for (HII_PACKAGE_LIST* List = HiiDatabase.Lists; List; List = List->Next) {
    for (HII_PACKAGE* Package = List->First; Package; Package = Package->Next) {
      if (Package->Type != EFI_HII_PACKAGE_KEYBOARD_LAYOUT) continue;
      ByteReader Layouts(Package->Bytes, HiiPackageSize(Package));
      Layouts.Skip(sizeof(EFI_HII_PACKAGE_HEADER));
      const UINT16 Count = Layouts.Take<UINT16>();
      for (UINTN Index = 0; Index < Count; Index++) {
        const UINT8* Layout = Layouts.Here();
        ByteReader Probe = Layouts;
        const UINT16 Length = Probe.Take<UINT16>();
        EFI_GUID Guid = Probe.Take<EFI_GUID>();
        Layouts.Skip(Length);
        if (Layouts.Overran()) break;
        if (Visit(Guid, Layout, Length)) return Layout;
      }
    }
  }
  return nullptr;
}

void EFIAPI IgnoreSignal(EFI_EVENT, void*) {}

EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL*, const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
                                 EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle) {
  if (!PackageList || !Handle) return EFI_INVALID_PARAMETER;
  EFI_GUID Guid;
  __builtin_memcpy(&Guid, &PackageList->PackageListGuid, sizeof(Guid));
  // One GUID may be registered again, but only under another driver handle.
  for (HII_PACKAGE_LIST* List = HiiDatabase.Lists; List; List = List->Next) {
    if (List->Guid == Guid && List->DriverHandle == DriverHandle) return EFI_INVALID_PARAMETER;
  }
  HII_PACKAGE_LIST* List = NewList();
  if (!List) return EFI_OUT_OF_RESOURCES;
  List->DriverHandle = DriverHandle;
  const EFI_STATUS Status = HiiParsePackageList(PackageList, List);
  if (EFI_ERROR(Status)) {
    HiiListFree(List);
    return Status;
  }
  HiiAddDevicePathPackage(List);

  HII_PACKAGE_LIST** Tail = &HiiDatabase.Lists;
  while (*Tail) Tail = &(*Tail)->Next;
  *Tail = List;
  for (HII_PACKAGE* Package = List->First; Package; Package = Package->Next) {
    HiiNotify(Package, List, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
  }
  *Handle = List;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE Handle) {
  HII_PACKAGE_LIST* List = HiiFindList(Handle);
  if (!List) return EFI_NOT_FOUND;
  RemovePackages(List, [](const HII_PACKAGE*) { return true; });
  Unlink(List);
  HiiListFree(List);
  return EFI_SUCCESS;
}

// The packages of the types that the new list holds replace all packages of those types; the others stay.
EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE Handle,
                                    const EFI_HII_PACKAGE_LIST_HEADER* PackageList) {
  if (!PackageList) return EFI_INVALID_PARAMETER;
  HII_PACKAGE_LIST* List = HiiFindList(Handle);
  if (!List) return EFI_NOT_FOUND;
  HII_PACKAGE_LIST* Incoming = NewList();
  if (!Incoming) return EFI_OUT_OF_RESOURCES;
  const EFI_STATUS Status = HiiParsePackageList(PackageList, Incoming);
  if (EFI_ERROR(Status)) {
    HiiListFree(Incoming);
    return Status;
  }
  bool Replaced[256] = {};
  for (HII_PACKAGE* Package = Incoming->First; Package; Package = Package->Next) Replaced[Package->Type] = true;
  RemovePackages(List, [&](const HII_PACKAGE* Package) { return Replaced[Package->Type]; });
  for (HII_PACKAGE* Package = Incoming->First; Package;) {
    HII_PACKAGE* Next = Package->Next;
    HiiListAppend(List, Package);
    HiiNotify(Package, List, EFI_HII_DATABASE_NOTIFY_ADD_PACK);
    Package = Next;
  }
  Incoming->First = Incoming->Last = nullptr;
  HiiListFree(Incoming);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL*, UINT8 PackageType, const EFI_GUID* PackageGuid,
                                   UINTN* HandleBufferLength, EFI_HII_HANDLE* Handle) {
  if (!HandleBufferLength || (*HandleBufferLength > 0 && !Handle)) return EFI_INVALID_PARAMETER;
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) return EFI_INVALID_PARAMETER;
  UINTN Count = 0;
  for (HII_PACKAGE_LIST* List = HiiDatabase.Lists; List; List = List->Next) {
    bool Holds = PackageType == EFI_HII_PACKAGE_TYPE_ALL;
    for (HII_PACKAGE* Package = List->First; Package && !Holds; Package = Package->Next) {
      Holds = PackageMatches(Package, PackageType, PackageGuid);
    }
    if (!Holds) continue;
    if ((Count + 1) * sizeof(EFI_HII_HANDLE) <= *HandleBufferLength) Handle[Count] = List;
    Count++;
  }
  if (Count == 0) return EFI_NOT_FOUND;
  const UINTN Needed = Count * sizeof(EFI_HII_HANDLE);
  const bool Fits = Needed <= *HandleBufferLength;
  *HandleBufferLength = Needed;
  return Fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE Handle, UINTN* BufferSize,
                                     EFI_HII_PACKAGE_LIST_HEADER* Buffer) {
  if (!BufferSize || (*BufferSize > 0 && !Buffer)) return EFI_INVALID_PARAMETER;
  HII_PACKAGE_LIST* Only = nullptr;
  if (Handle) {
    Only = HiiFindList(Handle);
    if (!Only) return EFI_NOT_FOUND;
  }
  auto Measure = [&] {
    UINTN Needed = 0;
    for (HII_PACKAGE_LIST* List = HiiDatabase.Lists; List; List = List->Next) {
      if (!Only || List == Only) Needed += ListSize(List);
    }
    return Needed;
  };
  UINTN Needed = Measure();
  if (Needed <= *BufferSize) {
    // The notifications run before anything is written: one that changes a package changes the size too.
    for (HII_PACKAGE_LIST* List = HiiDatabase.Lists; List; List = List->Next) {
      if (Only && List != Only) continue;
      for (HII_PACKAGE* Package = List->First; Package; Package = Package->Next) {
        HiiNotify(Package, List, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK);
      }
    }
    if (Only && !HiiFindList(Only)) return EFI_NOT_FOUND;
    Needed = Measure();
  }
  if (Needed > *BufferSize) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto* Cursor = reinterpret_cast<UINT8*>(Buffer);
  for (HII_PACKAGE_LIST* List = HiiDatabase.Lists; List; List = List->Next) {
    if (Only && List != Only) continue;
    WriteList(List, Cursor);
    Cursor += ListSize(List);
  }
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL*, UINT8 PackageType,
                                        const EFI_GUID* PackageGuid, EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                        EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE* NotifyHandle) {
  constexpr EFI_HII_DATABASE_NOTIFY_TYPE KNOWN_TYPES =
      EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK | EFI_HII_DATABASE_NOTIFY_EXPORT_PACK |
      EFI_HII_DATABASE_NOTIFY_ADD_PACK;
  if (!PackageNotifyFn || !NotifyHandle || NotifyType == 0 || (NotifyType & ~KNOWN_TYPES) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) return EFI_INVALID_PARAMETER;
  auto* Notify = static_cast<HII_NOTIFY*>(PoolAllocZeroed(sizeof(HII_NOTIFY)));
  if (!Notify) return EFI_OUT_OF_RESOURCES;
  Notify->PackageType = PackageType;
  if (PackageGuid) Notify->PackageGuid = *PackageGuid;
  Notify->Function = PackageNotifyFn;
  Notify->NotifyType = NotifyType;
  HII_NOTIFY** Tail = &HiiDatabase.Notifies;
  while (*Tail) Tail = &(*Tail)->Next;
  *Tail = Notify;
  *NotifyHandle = Notify;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL*, EFI_HANDLE NotificationHandle) {
  for (HII_NOTIFY** Link = &HiiDatabase.Notifies; *Link; Link = &(*Link)->Next) {
    if (*Link == NotificationHandle) {
      HII_NOTIFY* Notify = *Link;
      *Link = Notify->Next;
      PoolFree(Notify);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL*, UINT16* KeyGuidBufferLength,
                                      EFI_GUID* KeyGuidBuffer) {
  if (!KeyGuidBufferLength || (*KeyGuidBufferLength > 0 && !KeyGuidBuffer)) return EFI_INVALID_PARAMETER;
  UINTN Count = 0;
  FindLayout([&](const EFI_GUID& Guid, const UINT8*, UINT16) {
    if ((Count + 1) * sizeof(EFI_GUID) <= *KeyGuidBufferLength) KeyGuidBuffer[Count] = Guid;
    Count++;
    return false;
  });
  if (Count == 0) return EFI_NOT_FOUND;
  const UINTN Needed = Count * sizeof(EFI_GUID);
  if (Needed > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  const bool Fits = Needed <= *KeyGuidBufferLength;
  *KeyGuidBufferLength = UINT16(Needed);
  return Fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS EFIAPI GetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL*, const EFI_GUID* KeyGuid,
                                    UINT16* KeyboardLayoutLength, EFI_HII_KEYBOARD_LAYOUT* KeyboardLayout) {
  if (!KeyboardLayoutLength || (*KeyboardLayoutLength > 0 && !KeyboardLayout)) return EFI_INVALID_PARAMETER;
  if (!KeyGuid) {
    if (!HiiDatabase.HasKeyboardLayout) return EFI_NOT_FOUND;
    KeyGuid = &HiiDatabase.CurrentKeyboardLayout;
  }
  UINT16 Length = 0;
  const UINT8* Layout = FindLayout([&](const EFI_GUID& Guid, const UINT8*, UINT16 Size) {
    Length = Size;
    return Guid == *KeyGuid;
  });
  if (!Layout) return EFI_NOT_FOUND;
  const bool Fits = Length <= *KeyboardLayoutLength;
  *KeyboardLayoutLength = Length;
  if (!Fits) return EFI_BUFFER_TOO_SMALL;
  __builtin_memcpy(KeyboardLayout, Layout, Length);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL*, const EFI_GUID* KeyGuid) {
  if (!KeyGuid) return EFI_INVALID_PARAMETER;
  if (!FindLayout([&](const EFI_GUID& Guid, const UINT8*, UINT16) { return Guid == *KeyGuid; })) {
    return EFI_NOT_FOUND;
  }
  if (HiiDatabase.HasKeyboardLayout && HiiDatabase.CurrentKeyboardLayout == *KeyGuid) return EFI_SUCCESS;
  HiiDatabase.CurrentKeyboardLayout = *KeyGuid;
  HiiDatabase.HasKeyboardLayout = TRUE;
  EFI_EVENT Event;
  if (!EFI_ERROR(HiiDatabase.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, IgnoreSignal, nullptr,
                                                         &EFI_HII_SET_KEYBOARD_LAYOUT_EVENT_GUID, &Event))) {
    HiiDatabase.BootServices->SignalEvent(Event);
    HiiDatabase.BootServices->CloseEvent(Event);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE PackageListHandle,
                                       EFI_HANDLE* DriverHandle) {
  if (!DriverHandle) return EFI_INVALID_PARAMETER;
  HII_PACKAGE_LIST* List = HiiFindList(PackageListHandle);
  if (!List) return EFI_NOT_FOUND;
  *DriverHandle = List->DriverHandle;
  return EFI_SUCCESS;
}

}  // namespace

EFI_HII_DATABASE_PROTOCOL HiiDatabaseProtocol = {
    NewPackageList,     RemovePackageList,     UpdatePackageList,       ListPackageLists,
    ExportPackageLists, RegisterPackageNotify, UnregisterPackageNotify, FindKeyboardLayouts,
    GetKeyboardLayout,  SetKeyboardLayout,     GetPackageListHandle,
};

HII_PACKAGE_LIST* HiiFindList(EFI_HII_HANDLE Handle) {
  for (HII_PACKAGE_LIST* List = HiiDatabase.Lists; List; List = List->Next) {
    if (List == Handle) return List;
  }
  return nullptr;
}

void HiiNotify(const HII_PACKAGE* Package, EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE Type) {
  if (!HiiDatabase.Notifies) return;
  // A string package is handed to the notification in its exported form.
  PoolPtr<UINT8> Written;
  const UINT8* Bytes = Package->Bytes;
  if (Package->String) {
    Written.Reset(static_cast<UINT8*>(PoolAlloc(HiiPackageSize(Package))));
    if (!Written) return;
    HiiPackageWrite(Package, Written.Get());
    Bytes = Written.Get();
  }
  const auto* Header = reinterpret_cast<const EFI_HII_PACKAGE_HEADER*>(Bytes);
  for (HII_NOTIFY* Notify = HiiDatabase.Notifies; Notify;) {
    HII_NOTIFY* Next = Notify->Next;  // the function may unregister itself
    if ((Notify->NotifyType & Type) && Notify->PackageType == Package->Type) {
      const bool IsGuid = Package->Type == EFI_HII_PACKAGE_TYPE_GUID;
      EFI_GUID Guid = {};
      if (IsGuid) __builtin_memcpy(&Guid, Bytes + sizeof(EFI_HII_PACKAGE_HEADER), sizeof(Guid));
      if (!IsGuid || Guid == Notify->PackageGuid) {
        Notify->Function(Package->Type, IsGuid ? &Notify->PackageGuid : nullptr, Header, Handle, Type);
      }
    }
    Notify = Next;
  }
}

void HiiDatabaseClear() {
  while (HiiDatabase.Lists) RemovePackageList(&HiiDatabaseProtocol, HiiDatabase.Lists);
  while (HiiDatabase.Notifies) UnregisterPackageNotify(&HiiDatabaseProtocol, HiiDatabase.Notifies);
  HiiDatabase.HasKeyboardLayout = FALSE;
}
