// A controller's VLAN id, MAC address and MAC text; the controller behind a child; a controller's VLAN child;
// and the random seed.
#include "libraries/net/nic_identity.h"

#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/device-path/device_path.h"
#include "uefi/network/managed_network.h"
#include "uefi/network/simple_network.h"

namespace {

constexpr CHAR16 HEX_DIGITS[] = u"0123456789ABCDEF";

CHAR16* PutHex(CHAR16* Text, UINTN Value, UINTN Digits) {
  for (UINTN Digit = Digits; Digit-- > 0;) *Text++ = HEX_DIGITS[(Value >> (4 * Digit)) & 0xF];
  return Text;
}

// The mode from an MNP child made for the purpose; an unconfigured child answers EFI_NOT_STARTED yet fills it.
EFI_STATUS ModeFromMnpChild(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_MODE* Mode) {
  EFI_SERVICE_BINDING_PROTOCOL* Binding;
  TRY(LibBootServices->HandleProtocol(ServiceHandle, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                      reinterpret_cast<void**>(&Binding)));
  EFI_HANDLE Child = nullptr;
  TRY(Binding->CreateChild(Binding, &Child));
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp;
  EFI_STATUS Status =
      LibBootServices->HandleProtocol(Child, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, reinterpret_cast<void**>(&Mnp));
  if (!EFI_ERROR(Status)) {
    Status = Mnp->GetModeData(Mnp, nullptr, Mode);
    if (Status == EFI_NOT_STARTED) Status = EFI_SUCCESS;
  }
  Binding->DestroyChild(Binding, Child);
  return Status;
}

}  // namespace

UINT16 NetVlanIdFromPath(EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL* Node = DevPathOfHandle(Handle);
  if (!Node) return 0;
  for (; !DevPathIsEnd(Node); Node = DevPathNextNode(Node))
    if (DevPathNodeType(Node) == MESSAGING_DEVICE_PATH && DevPathNodeSubType(Node) == MSG_VLAN_DP)
      return reinterpret_cast<const VLAN_DEVICE_PATH*>(Node)->VlanId;
  return 0;
}

EFI_STATUS NetQueryMacAddress(EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS* Mac, UINTN* AddressSize) {
  EFI_SIMPLE_NETWORK_PROTOCOL* Snp = nullptr;
  EFI_SIMPLE_NETWORK_MODE Mode{};
  if (NetFindSnpHandle(ServiceHandle, &Snp) && Snp)
    Mode = *Snp->Mode;
  else
    TRY(ModeFromMnpChild(ServiceHandle, &Mode));
  *AddressSize = Mode.HwAddressSize;
  *Mac = {};
  for (UINTN Index = 0; Index < Mode.HwAddressSize && Index < sizeof(Mac->Addr); ++Index)
    Mac->Addr[Index] = Mode.CurrentAddress.Addr[Index];
  return EFI_SUCCESS;
}

EFI_STATUS NetFormatMacString(EFI_HANDLE ServiceHandle, EFI_HANDLE ImageHandle, CHAR16** MacString) {
  EFI_MAC_ADDRESS Mac;
  UINTN Size;
  TRY(NetQueryMacAddress(ServiceHandle, &Mac, &Size));
  if (Size > sizeof(Mac.Addr)) Size = sizeof(Mac.Addr);
  auto* Text = static_cast<CHAR16*>(PoolAllocZeroed((2 * Size + 6) * sizeof(CHAR16)));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  CHAR16* End = Text;
  for (UINTN Index = 0; Index < Size; ++Index) End = PutHex(End, Mac.Addr[Index], 2);
  if (const UINT16 VlanId = NetVlanIdFromPath(ServiceHandle)) {
    *End++ = u'\\';
    End = PutHex(End, VlanId, 4);
  }
  *End = 0;
  *MacString = Text;
  return EFI_SUCCESS;
}

EFI_HANDLE NetFindNicHandle(EFI_HANDLE ChildHandle, const EFI_GUID* Protocol) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->OpenProtocolInformation(ChildHandle, Protocol, &Entries, &Count))) return nullptr;
  EFI_HANDLE Nic = nullptr;
  for (UINTN Index = 0; Index < Count && !Nic; ++Index)
    if (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) Nic = Entries[Index].ControllerHandle;
  LibBootServices->FreePool(Entries);
  return Nic;
}

EFI_HANDLE NetFindVlanChild(EFI_HANDLE Controller, UINT16 VlanId) {
  const EFI_DEVICE_PATH_PROTOCOL* Parent = DevPathOfHandle(Controller);
  if (!Parent) return nullptr;
  VLAN_DEVICE_PATH Node{};
  Node.Header.Type = MESSAGING_DEVICE_PATH;
  Node.Header.SubType = MSG_VLAN_DP;
  DevPathSetNodeLength(&Node.Header, sizeof(Node));
  Node.VlanId = VlanId;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(DevPathAppendNode(Parent, &Node.Header));
  if (!Path) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Rest = Path.Get();
  EFI_HANDLE Child = nullptr;
  if (EFI_ERROR(LibBootServices->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Rest, &Child))) return nullptr;
  return DevPathIsEnd(Rest) ? Child : nullptr;
}

UINT32 NetMakeRandomSeed() {
  EFI_TIME Time{};
  LibRuntimeServices->GetTime(&Time, nullptr);
  UINT32 Seed = UINT32(UINT8(~Time.Hour)) << 24 | UINT32(Time.Day) << 16 | UINT32(Time.Minute) << 8 | Time.Second;
  Seed ^= Time.Nanosecond;
  Seed ^= UINT32(Time.Year) << 7;
  UINT64 Count = 0;
  LibBootServices->GetNextMonotonicCount(&Count);
  return Seed + UINT32(Count);
}
