// Building and publishing the iSCSI boot firmware table. Structures are placed from the front, their strings in
// a heap that grows down from the table's end; every IPv4 address is stored IPv4-mapped.
#include "network/iscsi/driver/boot_table.h"

#include "foundation/machine/seam.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "libraries/base-additions/ascii_strings.h"
#include "libraries/base-additions/bytes.h"
#include "libraries/net/nic_identity.h"
#include "tolv/iscsi_setup.h"
#include "uefi/buses/pci_io.h"
#include "uefi/device-path/device_path.h"
#include "uefi/tables/acpi_table.h"
#include "uefi/tables/configuration_tables.h"

namespace {

using IBFT_HEADER = EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_HEADER;
using IBFT_CONTROL = EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_CONTROL_STRUCTURE;
using IBFT_INITIATOR = EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_INITIATOR_STRUCTURE;
using IBFT_NIC = EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE;
using IBFT_TARGET = EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE;

constexpr UINTN CONTROL_OFFSET = sizeof(IBFT_HEADER);
constexpr UINTN CONTROL_BASE_LENGTH = sizeof(IBFT_CONTROL);
constexpr UINTN INITIATOR_TO_NIC = 80;
constexpr UINTN NIC_TO_TARGET = 104;
constexpr UINTN TARGET_TO_NEXT_NIC = 56;
constexpr UINT8 BLOCK_VALID_BOOT_SELECTED = 3;
constexpr UINT8 NIC_FLAGS = 7;  // block valid, boot selected, global address
constexpr UINT8 ORIGIN_MANUAL = 1;
constexpr UINT8 ORIGIN_DHCP = 3;
constexpr UINT8 CHAP_TYPE_ONE_WAY = 1;
constexpr UINT8 CHAP_TYPE_MUTUAL = 2;

// Table keeps its state across publications: the key of the installed table.
BOOLEAN TableInstalled = FALSE;
UINTN TableKey = 0;

struct LAYOUT {
  UINTN ControlLength;
  UINTN Initiator;
  UINTN StructuresEnd;
};

UINTN RoundUp8(UINTN Value) { return (Value + 7) & ~UINTN(7); }

UINTN NicOffset(const LAYOUT& Layout, UINTN Index) {
  return Layout.Initiator + INITIATOR_TO_NIC + Index * (NIC_TO_TARGET + TARGET_TO_NEXT_NIC);
}

LAYOUT LayoutFor(UINTN NicCount) {
  LAYOUT Layout{};
  Layout.ControlLength = CONTROL_BASE_LENGTH + (NicCount > 2 ? 4 * (NicCount - 2) : 0);
  Layout.Initiator = CONTROL_OFFSET + RoundUp8(Layout.ControlLength);
  Layout.StructuresEnd = NicCount == 0 ? Layout.Initiator + sizeof(IBFT_INITIATOR)
                                       : NicOffset(Layout, NicCount - 1) + NIC_TO_TARGET + sizeof(IBFT_TARGET);
  return Layout;
}

template <UINTN N>
UINTN TextLength(const CHAR8 (&Text)[N]) {
  return AsciiStrLenBounded(Text, N - 1);
}

UINTN InitiatorNameLength(const ISCSI_SESSION_STATE& Session) {
  return AsciiStrLenBounded(Session.InitiatorName, sizeof(Session.InitiatorName) - 1);
}

// The heap bytes a controller's strings take, NULs included.
UINTN ControllerHeapSize(const ISCSI_NIC_CONTEXT& Context) {
  const ISCSI_SESSION_STATE& Session = Context.Session;
  const ISCSI_CHAP_SETTINGS& Chap = Session.Chap.Settings;
  UINTN Size = TextLength(Session.Config.TargetName) + 1;
  if (Chap.ChapType >= CHAP_TYPE_ONE_WAY) Size += TextLength(Chap.ChapName) + 1 + TextLength(Chap.ChapSecret) + 1;
  if (Chap.ChapType == CHAP_TYPE_MUTUAL)
    Size += TextLength(Chap.ReverseChapName) + 1 + TextLength(Chap.ReverseChapSecret) + 1;
  return Size;
}

// The heap grows down from the table's end; Top is the lowest byte it holds so far.
struct HEAP {
  UINT8* Table;
  UINTN Top;
};

// The string's offset; its length is recorded by the caller.
UINT16 IbftHeapPut(HEAP& Heap, const CHAR8* Text, UINTN Length) {
  Heap.Top -= Length + 1;
  MemCopy(Heap.Table + Heap.Top, Text, Length);
  Heap.Table[Heap.Top + Length] = 0;
  return UINT16(Heap.Top);
}

template <UINTN N>
void HeapPutField(HEAP& Heap, const CHAR8 (&Text)[N], UINT16* Length, UINT16* Offset) {
  *Length = UINT16(TextLength(Text));
  *Offset = IbftHeapPut(Heap, Text, *Length);
}

void StructureHeader(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_HEADER* Header, UINT8 Id, UINTN Length, UINT8 Index,
                     UINT8 Flags) {
  Header->StructureId = Id;
  Header->Version = EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_VERSION;
  Header->Length = UINT16(Length);
  Header->Index = Index;
  Header->Flags = Flags;
}

void IbftIpv4Mapped(const EFI_IPv4_ADDRESS& Ipv4, EFI_IPv6_ADDRESS* Address) {
  MemZero(Address, sizeof(*Address));
  Address->Addr[10] = 0xFF;
  Address->Addr[11] = 0xFF;
  MemCopy(&Address->Addr[12], Ipv4.Addr, 4);
}

void IbftInitHeader(UINT8* Table, const UINT8 (&OemId)[6], UINT64 OemTableId) {
  auto* Header = reinterpret_cast<IBFT_HEADER*>(Table);
  MemZero(Header, sizeof(*Header));
  Header->Header.Signature = EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_SIGNATURE;
  Header->Header.Length = IBFT_TABLE_LENGTH;
  Header->Header.Revision = EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_REVISION;
  MemCopy(Header->Header.OemId, OemId, sizeof(OemId));
  Header->Header.OemTableId = OemTableId;
}

void IbftInitControl(UINT8* Table, const LAYOUT& Layout) {
  auto* Control = reinterpret_cast<IBFT_CONTROL*>(Table + CONTROL_OFFSET);
  MemZero(Control, CONTROL_BASE_LENGTH);
  StructureHeader(&Control->Header, EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_CONTROL_STRUCTURE_ID, Layout.ControlLength, 0,
                  0);
}

// The control structure's offset slots: the initiator's, then a NIC and a target offset per controller.
UINT16* ControlSlot(UINT8* Table, UINTN Slot) {
  return reinterpret_cast<UINT16*>(Table + CONTROL_OFFSET + offsetof(IBFT_CONTROL, InitiatorOffset) + 2 * Slot);
}

void IbftFillInitiator(UINT8* Table, HEAP& Heap, const LAYOUT& Layout, const ISCSI_SESSION_STATE& Session) {
  auto* Initiator = reinterpret_cast<IBFT_INITIATOR*>(Table + Layout.Initiator);
  StructureHeader(&Initiator->Header, EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_INITIATOR_STRUCTURE_ID, sizeof(*Initiator), 0,
                  BLOCK_VALID_BOOT_SELECTED);
  *ControlSlot(Table, 0) = UINT16(Layout.Initiator);
  Initiator->IScsiNameLength = UINT16(InitiatorNameLength(Session));
  Initiator->IScsiNameOffset = IbftHeapPut(Heap, Session.InitiatorName, Initiator->IScsiNameLength);
}

// Bus, device and function of the PCI device beneath the controller; 0 when it has none.
UINT16 IbftNicPciLocation(EFI_HANDLE Controller) {
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  if (EFI_ERROR(
          LibBootServices->HandleProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path))))
    return 0;
  EFI_HANDLE PciHandle = nullptr;
  if (EFI_ERROR(LibBootServices->LocateDevicePath(&EFI_PCI_IO_PROTOCOL_GUID, &Path, &PciHandle))) return 0;
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  if (EFI_ERROR(
          LibBootServices->HandleProtocol(PciHandle, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&PciIo))))
    return 0;
  UINTN Segment, Bus, Device, Function;
  if (EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function))) return 0;
  return UINT16((Bus << 8) | (Device << 3) | Function);
}

void FillNic(UINT8* Table, UINTN Offset, UINT8 Index, const ISCSI_NIC_CONTEXT& Context) {
  const ISCSI_SESSION_STATE& Session = Context.Session;
  const ISCSI_PORT_CONFIG& Config = Session.Config;
  auto* Nic = reinterpret_cast<IBFT_NIC*>(Table + Offset);
  StructureHeader(&Nic->Header, EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE_ID, sizeof(*Nic), Index, NIC_FLAGS);
  IbftIpv4Mapped(Config.InitiatorAddress, &Nic->Ip);
  Nic->SubnetMaskPrefixLength = IscsiMaskPrefixLength(&Config.SubnetMask);
  Nic->Origin = Config.InitiatorFromDhcp ? ORIGIN_DHCP : ORIGIN_MANUAL;
  IbftIpv4Mapped(Config.Gateway, &Nic->Gateway);
  IbftIpv4Mapped(Session.PrimaryDns, &Nic->PrimaryDns);
  IbftIpv4Mapped(Session.SecondaryDns, &Nic->SecondaryDns);
  IbftIpv4Mapped(Session.DhcpServer, &Nic->DhcpServer);
  Nic->VLanTag = NetVlanIdFromPath(Context.ControllerHandle);
  EFI_MAC_ADDRESS Mac{};
  UINTN MacSize = 0;
  if (!EFI_ERROR(NetQueryMacAddress(Context.ControllerHandle, &Mac, &MacSize)))
    MemCopy(Nic->Mac, Mac.Addr, MacSize < sizeof(Nic->Mac) ? MacSize : sizeof(Nic->Mac));
  Nic->PciLocation = IbftNicPciLocation(Context.ControllerHandle);
}

void FillTarget(UINT8* Table, HEAP& Heap, UINTN Offset, UINT8 Index, const ISCSI_NIC_CONTEXT& Context) {
  const ISCSI_SESSION_STATE& Session = Context.Session;
  const ISCSI_PORT_CONFIG& Config = Session.Config;
  const ISCSI_CHAP_SETTINGS& Chap = Session.Chap.Settings;
  auto* Target = reinterpret_cast<IBFT_TARGET*>(Table + Offset);
  StructureHeader(&Target->Header, EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE_ID, sizeof(*Target), Index,
                  BLOCK_VALID_BOOT_SELECTED);
  IbftIpv4Mapped(Config.TargetAddress, &Target->Ip);
  Target->Port = Config.TargetPort;
  MemCopy(Target->BootLun, Config.BootLun, sizeof(Target->BootLun));
  Target->CHAPType = Chap.ChapType;
  Target->NicIndex = Index;
  HeapPutField(Heap, Config.TargetName, &Target->IScsiTargetNameLength, &Target->IScsiTargetNameOffset);
  if (Chap.ChapType >= CHAP_TYPE_ONE_WAY) {
    HeapPutField(Heap, Chap.ChapName, &Target->CHAPNameLength, &Target->CHAPNameOffset);
    HeapPutField(Heap, Chap.ChapSecret, &Target->CHAPSecretLength, &Target->CHAPSecretOffset);
  }
  if (Chap.ChapType == CHAP_TYPE_MUTUAL) {
    HeapPutField(Heap, Chap.ReverseChapName, &Target->ReverseCHAPNameLength, &Target->ReverseCHAPNameOffset);
    HeapPutField(Heap, Chap.ReverseChapSecret, &Target->ReverseCHAPSecretLength, &Target->ReverseCHAPSecretOffset);
  }
}

// A NIC and a target structure per controller, their offsets in the control structure's slots.
void IbftFillNicsAndTargets(UINT8* Table, HEAP& Heap, const LAYOUT& Layout, ISCSI_NIC_CONTEXT* const* Contexts,
                            UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINTN Nic = NicOffset(Layout, Index);
    FillNic(Table, Nic, UINT8(Index), *Contexts[Index]);
    *ControlSlot(Table, 1 + 2 * Index) = UINT16(Nic);
    FillTarget(Table, Heap, Nic + NIC_TO_TARGET, UINT8(Index), *Contexts[Index]);
    *ControlSlot(Table, 2 + 2 * Index) = UINT16(Nic + NIC_TO_TARGET);
  }
}

// How many of the controllers fit: the structures of that many and all their strings below the table's end.
UINTN ControllersThatFit(ISCSI_NIC_CONTEXT* const* Contexts, UINTN Count) {
  UINTN Heap = InitiatorNameLength(Contexts[0]->Session) + 1;
  UINTN Fitting = 0;
  for (; Fitting < Count; ++Fitting) {
    Heap += ControllerHeapSize(*Contexts[Fitting]);
    if (LayoutFor(Fitting + 1).StructuresEnd + Heap > IBFT_TABLE_LENGTH) break;
  }
  return Fitting;
}

// The OEM ids of the root table: the RSDT's, or the XSDT's on a platform that has only that one.
const EFI_ACPI_DESCRIPTION_HEADER* RootTable() {
  const EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp = nullptr;
  for (UINTN Index = 0; Index < LibSystemTable->NumberOfTableEntries && !Rsdp; ++Index) {
    const EFI_CONFIGURATION_TABLE& Entry = LibSystemTable->ConfigurationTable[Index];
    if (MemCompare(&Entry.VendorGuid, &EFI_ACPI_20_TABLE_GUID, sizeof(EFI_GUID)) == 0 ||
        MemCompare(&Entry.VendorGuid, &ACPI_10_TABLE_GUID, sizeof(EFI_GUID)) == 0)
      Rsdp = static_cast<const EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(Entry.VendorTable);
  }
  if (!Rsdp) return nullptr;
  UINT64 Address = Rsdp->RsdtAddress;
  if (Address == 0 && Rsdp->Revision >= EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER_REVISION)
    Address = Rsdp->XsdtAddress;
  if (Address == 0) return nullptr;
  return static_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(SeamPhysical(Address, sizeof(EFI_ACPI_DESCRIPTION_HEADER)));
}

// The served controllers whose start succeeded, in handle order; the caller frees the array.
ISCSI_NIC_CONTEXT** StartedControllers(UINTN* Count) {
  *Count = 0;
  EFI_HANDLE* Handles = nullptr;
  UINTN HandleCount = 0;
  if (EFI_ERROR(
          LibBootServices->LocateHandleBuffer(ByProtocol, &ISCSI_PRIVATE_TAG_GUID, nullptr, &HandleCount, &Handles)))
    return nullptr;
  PoolPtr<EFI_HANDLE> Owned(Handles);
  auto* Contexts = static_cast<ISCSI_NIC_CONTEXT**>(PoolAllocZeroed(HandleCount * sizeof(ISCSI_NIC_CONTEXT*)));
  if (!Contexts) return nullptr;
  for (UINTN Index = 0; Index < HandleCount; ++Index) {
    void* Marker = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &ISCSI_PRIVATE_TAG_GUID, &Marker))) break;
    ISCSI_NIC_CONTEXT* Context = ISCSI_NIC_CONTEXT_FROM_MARKER(Marker);
    if (Context->Started) Contexts[(*Count)++] = Context;
  }
  return Contexts;
}

}  // namespace

UINTN IbftBuild(UINT8* Table, const UINT8 (&OemId)[6], UINT64 OemTableId, ISCSI_NIC_CONTEXT* const* Contexts,
                UINTN Count) {
  if (Count == 0) return 0;
  Count = ControllersThatFit(Contexts, Count);
  if (Count == 0) return 0;
  const LAYOUT Layout = LayoutFor(Count);
  HEAP Heap{Table, IBFT_TABLE_LENGTH};
  IbftInitHeader(Table, OemId, OemTableId);
  IbftInitControl(Table, Layout);
  IbftFillInitiator(Table, Heap, Layout, Contexts[0]->Session);
  IbftFillNicsAndTargets(Table, Heap, Layout, Contexts, Count);
  reinterpret_cast<IBFT_HEADER*>(Table)->Header.Checksum = MemChecksum8(Table, IBFT_TABLE_LENGTH);
  return Count;
}

void IbftPublish() {
  EFI_ACPI_TABLE_PROTOCOL* Acpi = nullptr;
  if (EFI_ERROR(
          LibBootServices->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Acpi))))
    return;
  const EFI_ACPI_DESCRIPTION_HEADER* Root = RootTable();
  if (!Root) return;
  if (TableInstalled) {
    if (EFI_ERROR(Acpi->UninstallAcpiTable(Acpi, TableKey))) return;
    TableInstalled = FALSE;
  }
  UINTN Count = 0;
  PoolPtr<ISCSI_NIC_CONTEXT*> Contexts(StartedControllers(&Count));
  if (Count == 0) return;
  PoolPtr<UINT8> Table(static_cast<UINT8*>(PoolAllocZeroed(IBFT_TABLE_LENGTH)));
  if (!Table) return;
  if (IbftBuild(Table.Get(), Root->OemId, Root->OemTableId, Contexts.Get(), Count) == 0) return;
  if (!EFI_ERROR(Acpi->InstallAcpiTable(Acpi, Table.Get(), IBFT_TABLE_LENGTH, &TableKey))) TableInstalled = TRUE;
}
