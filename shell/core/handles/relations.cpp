// The driver, controller and child relationships of the handle database, read from its open records.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "shell/core/handles/guid_names.h"
#include "uefi/device-path/device_path.h"
#include "uefi/driver-model/driver_configuration.h"
#include "uefi/driver-model/driver_diagnostics.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/images/loaded_image.h"

namespace {

struct PROTOCOL_FLAG {
  const EFI_GUID* Guid;
  HANDLE_RELATION_FLAGS Flag;
};
constexpr PROTOCOL_FLAG PROTOCOL_FLAGS[] = {
    {&EFI_LOADED_IMAGE_PROTOCOL_GUID, HR_IMAGE_HANDLE},
    {&EFI_DRIVER_BINDING_PROTOCOL_GUID, HR_DRIVER_BINDING_HANDLE},
    {&EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID, HR_DRIVER_CONFIGURATION_HANDLE},
    {&EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID, HR_DRIVER_CONFIGURATION_HANDLE},
    {&EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID, HR_DRIVER_DIAGNOSTICS_HANDLE},
    {&EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID, HR_DRIVER_DIAGNOSTICS_HANDLE},
    {&EFI_COMPONENT_NAME2_PROTOCOL_GUID, HR_COMPONENT_NAME_HANDLE},
    {&EFI_COMPONENT_NAME_PROTOCOL_GUID, HR_COMPONENT_NAME_HANDLE},
    {&EFI_DEVICE_PATH_PROTOCOL_GUID, HR_DEVICE_HANDLE},
};

constexpr HANDLE_RELATION_FLAGS MANAGED = HR_DEVICE_HANDLE | HR_CONTROLLER_HANDLE;  // 0x500
constexpr HANDLE_RELATION_FLAGS CHILD = HR_DEVICE_HANDLE | HR_CHILD_HANDLE;         // 0x900
constexpr HANDLE_RELATION_FLAGS PARENT = HR_DEVICE_HANDLE | HR_PARENT_HANDLE;       // 0x300
constexpr HANDLE_RELATION_FLAGS BUS = HR_DEVICE_DRIVER | HR_BUS_DRIVER;             // 0x18

// Every handle equal to Handle gets Flag.
void Mark(EFI_HANDLE* Handles, HANDLE_RELATION_FLAGS* Flags, UINTN Count, EFI_HANDLE Handle,
          HANDLE_RELATION_FLAGS Flag) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Handles[Index] == Handle) Flags[Index] |= Flag;
  }
}

void ApplyRecord(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY& Record, UINTN I, EFI_HANDLE Driver, EFI_HANDLE Controller,
                 EFI_HANDLE* Handles, HANDLE_RELATION_FLAGS* Flags, UINTN Count) {
  const BOOLEAN ByDriver = (Record.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  const BOOLEAN ByChild = (Record.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
  if (!Controller) {
    if (Record.AgentHandle != Driver) return;
    if (ByDriver) {
      Flags[I] |= MANAGED;
      Mark(Handles, Flags, Count, Driver, HR_DEVICE_DRIVER);
    }
    if (ByChild) {
      Flags[I] |= MANAGED;
      Mark(Handles, Flags, Count, Driver, BUS);
      Mark(Handles, Flags, Count, Record.ControllerHandle, CHILD);
    }
    return;
  }
  if (Handles[I] == Controller) {
    Flags[I] |= MANAGED;
    const BOOLEAN OfDriver = !Driver || Record.AgentHandle == Driver;
    if (ByDriver && OfDriver) Mark(Handles, Flags, Count, Record.AgentHandle, HR_DEVICE_DRIVER);
    if (ByChild) {
      Mark(Handles, Flags, Count, Record.AgentHandle, BUS);
      if (OfDriver) Mark(Handles, Flags, Count, Record.ControllerHandle, CHILD);
    }
    return;
  }
  if (ByChild && Record.ControllerHandle == Controller) Flags[I] |= PARENT;
}

}  // namespace

EFI_STATUS HandleInfoGetRelationships(EFI_HANDLE Driver, EFI_HANDLE Controller, UINT64* Count, EFI_HANDLE** Handles,
                                      HANDLE_RELATION_FLAGS** Flags) {
  if (!Count || !Handles || !Flags) return EFI_INVALID_PARAMETER;
  UINTN HandleCount = 0;
  EFI_HANDLE* All = nullptr;
  TRY(LibBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &All));
  PoolPtr<EFI_HANDLE> OwnedHandles(All);
  PoolPtr<HANDLE_RELATION_FLAGS> Bits(
      static_cast<HANDLE_RELATION_FLAGS*>(PoolAllocZeroed(HandleCount * sizeof(HANDLE_RELATION_FLAGS) + 1)));
  if (!Bits) return EFI_OUT_OF_RESOURCES;

  for (UINTN I = 0; I < HandleCount; ++I) {
    EFI_GUID** Protocols = nullptr;
    UINTN ProtocolCount = 0;
    if (EFI_ERROR(LibBootServices->ProtocolsPerHandle(All[I], &Protocols, &ProtocolCount))) continue;
    PoolPtr<EFI_GUID*> OwnedProtocols(Protocols);
    for (UINTN P = 0; P < ProtocolCount; ++P) {
      for (const PROTOCOL_FLAG& Row : PROTOCOL_FLAGS) {
        if (*Row.Guid == *Protocols[P]) Bits[I] |= Row.Flag;
      }
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Records = nullptr;
      UINTN RecordCount = 0;
      if (EFI_ERROR(LibBootServices->OpenProtocolInformation(All[I], Protocols[P], &Records, &RecordCount))) continue;
      PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> OwnedRecords(Records);
      for (UINTN R = 0; R < RecordCount; ++R)
        ApplyRecord(Records[R], I, Driver, Controller, All, Bits.Get(), HandleCount);
    }
  }
  *Count = HandleCount;
  *Handles = OwnedHandles.Release();
  *Flags = Bits.Release();
  return EFI_SUCCESS;
}

EFI_STATUS HandleInfoGetHandlesByRelation(EFI_HANDLE Driver, EFI_HANDLE Controller, HANDLE_RELATION_FLAGS Mask,
                                          UINT64* Count, EFI_HANDLE** Buffer) {
  if (!Count || (Mask & ~HR_VALID_MASK) || ((Mask & HR_CHILD_HANDLE) && !Driver)) return EFI_INVALID_PARAMETER;
  *Count = 0;
  if (Buffer) *Buffer = nullptr;
  UINT64 HandleCount = 0;
  EFI_HANDLE* Handles = nullptr;
  HANDLE_RELATION_FLAGS* Flags = nullptr;
  TRY(HandleInfoGetRelationships(Driver, Controller, &HandleCount, &Handles, &Flags));
  PoolPtr<EFI_HANDLE> OwnedHandles(Handles);
  PoolPtr<HANDLE_RELATION_FLAGS> OwnedFlags(Flags);
  UINT64 Matching = 0;
  for (UINT64 Index = 0; Index < HandleCount; ++Index) Matching += (Flags[Index] & Mask) == Mask;
  if (Matching == 0) return EFI_NOT_FOUND;
  if (Buffer) {
    auto* Result = static_cast<EFI_HANDLE*>(PoolAllocZeroed(UINTN(Matching + 1) * sizeof(EFI_HANDLE)));
    if (!Result) return EFI_OUT_OF_RESOURCES;
    UINTN Used = 0;
    for (UINT64 Index = 0; Index < HandleCount; ++Index) {
      if ((Flags[Index] & Mask) == Mask) Result[Used++] = Handles[Index];
    }
    *Buffer = Result;
  }
  *Count = Matching;
  return EFI_SUCCESS;
}

EFI_STATUS HandleInfoGetChildHandles(EFI_HANDLE Controller, UINT64* Count, EFI_HANDLE** Buffer) {
  if (!Count) return EFI_INVALID_PARAMETER;
  *Count = 0;
  if (Buffer) *Buffer = nullptr;
  UINT64 DriverCount = 0;
  EFI_HANDLE* Drivers = nullptr;
  TRY(HandleInfoGetHandlesByRelation(nullptr, Controller, HR_DEVICE_DRIVER | HR_DRIVER_BINDING_HANDLE, &DriverCount,
                                     &Drivers));
  PoolPtr<EFI_HANDLE> OwnedDrivers(Drivers);
  PoolPtr<EFI_HANDLE> Children(HandleInfoGetHandleBuffer(nullptr));
  if (!Children) return EFI_NOT_FOUND;
  UINT64 Found = 0;
  for (UINT64 D = 0; D < DriverCount; ++D) {
    UINT64 ChildCount = 0;
    EFI_HANDLE* Of = nullptr;
    if (EFI_ERROR(HandleInfoGetHandlesByRelation(Drivers[D], Controller, CHILD, &ChildCount, &Of))) continue;
    PoolPtr<EFI_HANDLE> OwnedOf(Of);
    for (UINT64 C = 0; C < ChildCount; ++C) {
      BOOLEAN Seen = FALSE;
      for (UINT64 Earlier = 0; Earlier < Found && !Seen; ++Earlier) Seen = Children[Earlier] == Of[C];
      if (!Seen) Children[Found++] = Of[C];
    }
  }
  *Count = Found;
  if (Buffer) *Buffer = Children.Release();
  return EFI_SUCCESS;
}

// A controller without children is skipped: the children of the later ones still count.
EFI_STATUS HandleInfoGetDriverChildren(EFI_HANDLE Driver, UINT64* Count, EFI_HANDLE** Buffer) {
  if (!Count) return EFI_INVALID_PARAMETER;
  *Count = 0;
  if (Buffer) *Buffer = nullptr;
  UINT64 ControllerCount = 0;
  EFI_HANDLE* Controllers = nullptr;
  TRY(HandleInfoGetHandlesByRelation(Driver, nullptr, MANAGED, &ControllerCount, &Controllers));
  PoolPtr<EFI_HANDLE> OwnedControllers(Controllers);
  UINT64 Size = 0;
  void* Collected = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT64 Index = 0; Index < ControllerCount; ++Index) {
    UINT64 ChildCount = 0;
    EFI_HANDLE* Children = nullptr;
    const EFI_STATUS Listed =
        HandleInfoGetHandlesByRelation(Driver, Controllers[Index], CHILD, &ChildCount, Buffer ? &Children : nullptr);
    if (Listed == EFI_NOT_FOUND) continue;
    if (EFI_ERROR(Listed)) {
      Status = Listed;
      break;
    }
    PoolPtr<EFI_HANDLE> OwnedChildren(Children);
    *Count += ChildCount;
    if (Buffer && !HandleInfoAppendBuffer(&Collected, &Size, Children, ChildCount * sizeof(EFI_HANDLE))) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
  }
  if (Buffer) {
    *Buffer = static_cast<EFI_HANDLE*>(Collected);
  } else {
    PoolFree(Collected);
  }
  return Status;
}
