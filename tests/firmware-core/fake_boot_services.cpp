// The boot-services stand-in of the core services' tests.
#include "firmware-core/fake_boot_services.h"

#include <cstdlib>
#include <cstring>

#include "foundation/services.h"

FakeBootServices* FakeBootServices::Current_;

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
  Runtime_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Runtime_.Hdr.HeaderSize = sizeof(Runtime_);
  Runtime_.ConvertPointer = ConvertPointer;
  System_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  System_.BootServices = &Boot_;
  System_.RuntimeServices = &Runtime_;
  BootServicesTableInit(nullptr, &System_);
  RuntimeServicesTableInit(nullptr, &System_);
}

FakeBootServices::~FakeBootServices() {
  for (void* Block : Blocks_) std::free(Block);
  for (EVENT* Event : Events_) delete Event;
  Current_ = nullptr;
}

void FakeBootServices::SignalGroup(const EFI_GUID& Group) {
  Signalled_.push_back(Group);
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
  for (const auto& [Key, Interface] : Protocols_) {
    if (Key == Guid) return Interface;
  }
  return nullptr;
}

EFI_STATUS EFIAPI FakeBootServices::AllocatePool(EFI_MEMORY_TYPE, UINTN Size, void** Buffer) {
  *Buffer = std::malloc(Size ? Size : 1);
  if (!*Buffer) return EFI_OUT_OF_RESOURCES;
  Current_->Blocks_.insert(*Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::FreePool(void* Buffer) {
  if (Current_->Blocks_.erase(Buffer) == 0) return EFI_INVALID_PARAMETER;
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_TPL EFIAPI FakeBootServices::RaiseTpl(EFI_TPL Tpl) {
  const EFI_TPL Old = Current_->Tpl_;
  Current_->Tpl_ = Tpl;
  if (Tpl > Current_->HighestTpl_) Current_->HighestTpl_ = Tpl;
  return Old;
}

void EFIAPI FakeBootServices::RestoreTpl(EFI_TPL Tpl) { Current_->Tpl_ = Tpl; }

EFI_STATUS EFIAPI FakeBootServices::CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, void* Context,
                                                EFI_EVENT* Event) {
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
    Current_->SignalGroup(Signalled->Group);
  } else if (Signalled->Notify) {
    Signalled->Notify(Event, Signalled->Context);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::CloseEvent(EFI_EVENT Event) {
  auto& Events = Current_->Events_;
  for (auto It = Events.begin(); It != Events.end(); ++It) {
    if (*It == Event) {
      delete *It;
      Events.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI FakeBootServices::InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Guid,
                                                             EFI_INTERFACE_TYPE, void* Interface) {
  if (!*Handle) *Handle = &Current_->HandleTag_;
  Current_->Protocols_.push_back({*Guid, Interface});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::LocateProtocol(const EFI_GUID* Guid, void*, void** Interface) {
  *Interface = Current_->Protocol(*Guid);
  return *Interface ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakeBootServices::CalculateCrc32(const void* Data, UINTN Size, UINT32* Crc) {
  UINT32 Value = 0xFFFFFFFF;
  const auto* Bytes = static_cast<const UINT8*>(Data);
  for (UINTN Index = 0; Index < Size; Index++) {
    Value ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) Value = (Value >> 1) ^ (0xEDB88320 & (0 - (Value & 1)));
  }
  *Crc = ~Value;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::ConvertPointer(UINTN, void** Address) {
  if (!Address) return EFI_INVALID_PARAMETER;
  Current_->Converted_.push_back(*Address);
  return EFI_SUCCESS;
}

extern const UINT8 DEBUG_FEATURE_BYTE = 0;
