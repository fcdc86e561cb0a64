// A PCI root bridge made of configuration spaces in memory.
#include "tests/shell/commands/debug/pci/fake_root_bridge.h"

#include <string.h>

#include "uefi/buses/acpi_resource.h"

namespace {

FAKE_ROOT_BRIDGE* Installed[4];

FAKE_ROOT_BRIDGE* Of(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This) {
  for (FAKE_ROOT_BRIDGE* Bridge : Installed) {
    if (Bridge && &Bridge->Protocol == This) return Bridge;
  }
  return nullptr;
}

UINTN WidthBytes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width) { return UINTN(1) << (Width & 3); }

EFI_STATUS Access(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                  UINTN Count, void* Buffer, bool Write) {
  FAKE_ROOT_BRIDGE* Bridge = Of(This);
  if (Width > EfiPciWidthUint64 || !Buffer) return EFI_INVALID_PARAMETER;
  const UINTN Size = WidthBytes(Width);
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_PCI_ADDRESS Location;
  memcpy(&Location, &Address, sizeof(Location));
  const UINT32 Register = Location.ExtendedRegister ? Location.ExtendedRegister : Location.Register;
  const UINT32 Limit = Bridge->ExtendedSpace ? 4096 : 256;
  if (Register % Size || Register >= Limit || Size * Count > Limit - Register) return EFI_INVALID_PARAMETER;
  auto* Bytes = static_cast<UINT8*>(Buffer);
  const auto Found = Bridge->Functions.find({Location.Bus, Location.Device, Location.Function});
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINT32 At = UINT32(Register + Index * Size);
    UINT8* Element = Bytes + Index * Size;
    if (!Write) {
      ++Bridge->Reads;
      if (Found == Bridge->Functions.end())
        memset(Element, 0xFF, Size);
      else
        memcpy(Element, Found->second.Space.data() + At, Size);
      continue;
    }
    if (Found == Bridge->Functions.end()) continue;
    FAKE_PCI_FUNCTION& Function = Found->second;
    for (UINTN Part = 0; Part < Size; Part += 4) {
      const UINT32 Dword = At + UINT32(Part);
      UINT32 Value = 0;
      memcpy(&Value, Element + Part, Size < 4 ? Size : 4);
      const EFI_TPL Tpl = Bridge->Bs->RaiseTPL(TPL_HIGH_LEVEL);
      Bridge->Bs->RestoreTPL(Tpl);
      Bridge->Writes.push_back({Dword, Value, Tpl});
      const auto Mask = Function.BarMasks.find(Dword);
      if (Mask != Function.BarMasks.end()) {
        Value = (Value & Mask->second) | (Function.Get32(Dword) & ~Mask->second);
        Function.Put32(Dword, Value);
      } else {
        memcpy(Function.Space.data() + Dword, &Value, Size < 4 ? Size : 4);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 Address, UINTN Count, void* Buffer) {
  return Access(This, Width, Address, Count, Buffer, false);
}

EFI_STATUS EFIAPI PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                           UINT64 Address, UINTN Count, void* Buffer) {
  return Access(This, Width, Address, Count, Buffer, true);
}

EFI_STATUS EFIAPI Configuration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, void** Resources) {
  FAKE_ROOT_BRIDGE* Bridge = Of(This);
  if (Bridge->DescriptorsUnsupported) return EFI_UNSUPPORTED;
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Memory{}, Buses{};
  Memory.Desc = Buses.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
  Memory.Len = Buses.Len = sizeof(Memory) - 3;
  Memory.ResType = ACPI_ADDRESS_SPACE_TYPE_MEM;
  Memory.AddrRangeMin = 0x80000000, Memory.AddrRangeMax = 0xFEBFFFFF;
  Buses.ResType = ACPI_ADDRESS_SPACE_TYPE_BUS;
  Buses.AddrRangeMin = Bridge->BusMinimum, Buses.AddrRangeMax = Bridge->BusMaximum;
  Bridge->Descriptors.assign(2 * sizeof(Memory) + 2, 0);
  memcpy(Bridge->Descriptors.data(), &Memory, sizeof(Memory));
  memcpy(Bridge->Descriptors.data() + sizeof(Memory), &Buses, sizeof(Buses));
  Bridge->Descriptors[2 * sizeof(Memory)] = ACPI_END_TAG_DESCRIPTOR;
  *Resources = Bridge->Descriptors.data();
  return EFI_SUCCESS;
}

}  // namespace

FAKE_ROOT_BRIDGE::FAKE_ROOT_BRIDGE() {
  Protocol.Pci.Read = PciRead;
  Protocol.Pci.Write = PciWrite;
  Protocol.Configuration = Configuration;
}

FAKE_PCI_FUNCTION& FAKE_ROOT_BRIDGE::Add(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Vendor, UINT16 DeviceId,
                                         UINT32 ClassCode, UINT8 HeaderType) {
  FAKE_PCI_FUNCTION& Added = Functions[{Bus, Device, Function}];
  Added.Put16(0x00, Vendor);
  Added.Put16(0x02, DeviceId);
  Added.Put32(0x08, ClassCode << 8 | 0x01);
  Added.Put8(0x0E, HeaderType);
  return Added;
}

EFI_HANDLE FAKE_ROOT_BRIDGE::Install(EFI_BOOT_SERVICES* Services) {
  Bs = Services;
  for (FAKE_ROOT_BRIDGE*& Slot : Installed) {
    if (!Slot) {
      Slot = this;
      break;
    }
  }
  Bs->InstallProtocolInterface(&Handle_, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Protocol);
  return Handle_;
}

void FAKE_ROOT_BRIDGE::Uninstall() {
  if (Handle_) Bs->UninstallProtocolInterface(Handle_, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, &Protocol);
  Handle_ = nullptr;
  for (FAKE_ROOT_BRIDGE*& Slot : Installed) {
    if (Slot == this) Slot = nullptr;
  }
}
