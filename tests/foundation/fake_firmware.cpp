// The fake firmware's services.
#include "fake_firmware.h"

#include <cstdlib>
#include <cstring>

#include "foundation/services/services.h"
#include "uefi/device-path/device_path.h"

FakeFirmware* FakeFirmware::Current;

namespace {
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN Size, void** Buffer) {
  auto& Fake = *FakeFirmware::Current;
  if (Fake.AllocationsLeft == 0) return EFI_OUT_OF_RESOURCES;
  if (Fake.AllocationsLeft > 0) --Fake.AllocationsLeft;
  *Buffer = std::malloc(Size ? Size : 1);
  ++Fake.LiveAllocations;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(void* Buffer) {
  --FakeFirmware::Current->LiveAllocations;
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Guid, void*, void** Interface) {
  auto& Fake = *FakeFirmware::Current;
  ++Fake.LocateCalls;
  const auto Found = Fake.Protocols.find(FakeFirmware::Key(*Guid));
  *Interface = Found == Fake.Protocols.end() ? nullptr : Found->second;
  return *Interface ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Installed interfaces are found both on their handle and by LocateProtocol.
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Guid, EFI_INTERFACE_TYPE,
                                           void* Interface) {
  auto& Fake = *FakeFirmware::Current;
  if (!*Handle) *Handle = &Fake.InstalledHandles.emplace_back(0);
  Fake.AddHandleProtocol(*Handle, *Guid, Interface);
  Fake.AddProtocol(*Guid, Interface);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Guid, void*) {
  auto& Fake = *FakeFirmware::Current;
  if (!Fake.HandleProtocols.erase({Handle, FakeFirmware::Key(*Guid)})) return EFI_NOT_FOUND;
  Fake.Protocols.erase(FakeFirmware::Key(*Guid));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface) {
  auto& Fake = *FakeFirmware::Current;
  const auto Found = Fake.HandleProtocols.find({Handle, FakeFirmware::Key(*Guid)});
  if (Found == Fake.HandleProtocols.end()) return EFI_UNSUPPORTED;
  *Interface = Found->second;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface, EFI_HANDLE, EFI_HANDLE,
                               UINT32) {
  return HandleProtocol(Handle, Guid, Interface);
}

// The handle whose device path is the longest prefix of *Path and that carries the protocol.
EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* Guid, EFI_DEVICE_PATH_PROTOCOL** Path, EFI_HANDLE* Device) {
  auto& Fake = *FakeFirmware::Current;
  const auto* Wanted = reinterpret_cast<const UINT8*>(*Path);
  UINTN Best = 0;
  for (const auto& [Key, Interface] : Fake.HandleProtocols) {
    if (Key.second != FakeFirmware::Key(*Guid)) continue;
    const auto Found = Fake.HandleProtocols.find({Key.first, FakeFirmware::Key(EFI_DEVICE_PATH_PROTOCOL_GUID)});
    if (Found == Fake.HandleProtocols.end()) continue;
    const auto* Own = static_cast<const UINT8*>(Found->second);
    UINTN Length = 0;
    while (!(Own[Length] == 0x7F && Own[Length + 1] == 0xFF)) Length += Own[Length + 2] | Own[Length + 3] << 8;
    if (Length >= Best && std::memcmp(Own, Wanted, Length) == 0) {
      Best = Length;
      *Device = Key.first;
    }
  }
  if (!Best) return EFI_NOT_FOUND;
  *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<UINT8*>(Wanted) + Best);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                              void* Data) {
  auto& Fake = *FakeFirmware::Current;
  Fake.VariableReads.emplace_back(Name);
  const auto Found = Fake.Variables.find({Name, FakeFirmware::Key(*Guid)});
  if (Found == Fake.Variables.end()) return EFI_NOT_FOUND;
  if (Attributes) *Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  const auto& Value = Found->second;
  if (*DataSize < Value.size()) {
    *DataSize = Value.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = Value.size();
  if (!Value.empty()) std::memcpy(Data, Value.data(), Value.size());
  return EFI_SUCCESS;
}
}  // namespace

FakeFirmware::FakeFirmware() {
  Current = this;
  BootServices.AllocatePool = AllocatePool;
  BootServices.FreePool = FreePool;
  BootServices.LocateProtocol = LocateProtocol;
  BootServices.HandleProtocol = HandleProtocol;
  BootServices.InstallProtocolInterface = InstallProtocolInterface;
  BootServices.UninstallProtocolInterface = UninstallProtocolInterface;
  BootServices.OpenProtocol = OpenProtocol;
  BootServices.LocateDevicePath = LocateDevicePath;
  RuntimeServices.GetVariable = GetVariable;
  SystemTable.BootServices = &BootServices;
  SystemTable.RuntimeServices = &RuntimeServices;
  BootServicesTableInit(reinterpret_cast<EFI_HANDLE>(0x1000), &SystemTable);
  RuntimeServicesTableInit(nullptr, &SystemTable);
}

FakeFirmware::~FakeFirmware() { Current = nullptr; }
