// The host's boot order: each OpenFirmware path of "bootorder" becomes the leading text of a UEFI device path,
// the active options whose text begins with it come first in "BootOrder", in the host's order, and options on
// devices that the host describes but did not name are deleted.
#include "boot-manager/platform/host_boot_order.h"

#include "boot-manager/options/boot_extensions.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "libraries/base-additions/format_ascii.h"
#include "libraries/dxe-services/pcd_client.h"
#include "libraries/fw-cfg/fw_cfg.h"
#include "libraries/ordered-collection/rb_tree.h"
#include "tolv/boot_manager.h"
#include "uefi/buses/pci_root_bridge_io.h"
#include "uefi/global_variable.h"

namespace {

constexpr UINTN MAX_KEPT_NODES = 6;
constexpr UINTN MAX_NAME_LENGTH = 31;
constexpr UINTN PREFIX_CHARS = 256;
constexpr UINTN BRIDGE_CHARS = 64;
constexpr UINT32 PCI_ROOT_HID = 0x0A0341D0;  // PNP0A03
constexpr UINTN ACPI_HID_NODE_LENGTH = 12;
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr CHAR16 HARD_DRIVE_TAIL[] = u"/HD(";
// Which host paths become device paths: PCI ones, not virtio-mmio ones.
constexpr BOOLEAN TRANSLATE_PCI = TRUE;
constexpr BOOLEAN TRANSLATE_VIRTIO_MMIO = FALSE;

struct HOST_PATH_NODE {
  const CHAR8* Name;
  UINTN NameLength;
  const CHAR8* Unit;
  UINTN UnitLength;
  const CHAR8* Arguments;
  UINTN ArgumentsLength;
};

struct HOST_ROOT_BUS_MAP {
  UINT32* Uids;
  UINTN Count;
};

struct HOST_ACTIVE_OPTION {
  BOOT_OPTION_RECORD* Record;
  BOOLEAN Placed;
};

BOOLEAN HostBootOrderIsNamePunct(CHAR8 C) { return C == ',' || C == '.' || C == '_' || C == '+' || C == '-'; }
BOOLEAN HostBootOrderIsNameChar(CHAR8 C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || HostBootOrderIsNamePunct(C);
}
BOOLEAN HostBootOrderIsUnitChar(CHAR8 C) { return C >= 0x20 && C <= 0x7E && C != '/' && C != '@' && C != ':'; }
BOOLEAN HostBootOrderSubstrEq(const CHAR8* Text, UINTN Length, const CHAR8* Word) {
  return Length == AsciiStrLength(Word) && MemCompare(Text, Word, Length) == 0;
}

EFI_STATUS HostBootOrderParseNode(const CHAR8** Cursor, HOST_PATH_NODE* Node, BOOLEAN* Last) {
  const CHAR8* Walk = *Cursor;
  if (*Walk == 0) return EFI_NOT_FOUND;
  if (*Walk++ != '/') return EFI_INVALID_PARAMETER;
  Node->Name = Walk;
  while (HostBootOrderIsNameChar(*Walk)) {
    if (UINTN(++Walk - Node->Name) > MAX_NAME_LENGTH) return EFI_INVALID_PARAMETER;
  }
  Node->NameLength = UINTN(Walk - Node->Name);
  if (Node->NameLength == 0 || *Walk++ != '@') return EFI_INVALID_PARAMETER;
  Node->Unit = Walk;
  while (HostBootOrderIsUnitChar(*Walk)) Walk++;
  Node->UnitLength = UINTN(Walk - Node->Unit);
  if (Node->UnitLength == 0) return EFI_INVALID_PARAMETER;
  Node->Arguments = nullptr;
  Node->ArgumentsLength = 0;
  if (*Walk == ':') {
    Node->Arguments = ++Walk;
    while (HostBootOrderIsUnitChar(*Walk)) Walk++;
    Node->ArgumentsLength = UINTN(Walk - Node->Arguments);
    if (Node->ArgumentsLength == 0) return EFI_INVALID_PARAMETER;
  }
  if (*Walk == '/') {
    *Last = FALSE;
  } else if (*Walk == '\n' || *Walk == 0) {
    *Last = TRUE;
    if (*Walk == '\n') Walk++;
  } else {
    return EFI_INVALID_PARAMETER;
  }
  *Cursor = Walk;
  return EFI_SUCCESS;
}

// Comma-separated hexadecimal numbers; *Count is the capacity in and the parts found out.
EFI_STATUS HostBootOrderParseUnit(const CHAR8* Text, UINTN Length, UINT64* Numbers, UINTN* Count) {
  const UINTN Capacity = *Count;
  UINTN Found = 0;
  UINTN Index = 0;
  for (;;) {
    UINT64 Value = 0;
    const UINTN Start = Index;
    for (; Index < Length && AsciiCharIsHex(Text[Index]); Index++) {
      if (Value > 0x0FFFFFFFFFFFFFFFULL) return EFI_INVALID_PARAMETER;
      Value = Value << 4 | AsciiCharHexValue(Text[Index]);
    }
    if (Index == Start) return EFI_INVALID_PARAMETER;
    if (Found < Capacity) Numbers[Found] = Value;
    Found++;
    if (Index == Length) break;
    if (Text[Index++] != ',' || Index == Length) return EFI_INVALID_PARAMETER;
  }
  *Count = Found;
  return Found > Capacity ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

// Device and function from a unit address; a missing function is 0.
EFI_STATUS ParseDeviceFunction(const HOST_PATH_NODE& Node, UINT64* Device, UINT64* Function) {
  UINT64 Numbers[2] = {0, 0};
  UINTN Count = 2;
  if (EFI_ERROR(HostBootOrderParseUnit(Node.Unit, Node.UnitLength, Numbers, &Count))) return EFI_UNSUPPORTED;
  *Device = Numbers[0];
  *Function = Numbers[1];
  return EFI_SUCCESS;
}

EFI_STATUS ParseOne(const HOST_PATH_NODE& Node, UINT64* Value) {
  UINTN Count = 1;
  if (EFI_ERROR(HostBootOrderParseUnit(Node.Unit, Node.UnitLength, Value, &Count))) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

EFI_STATUS HostRootBusLookup(const HOST_ROOT_BUS_MAP* Map, UINT64 Number, UINT32* Uid) {
  if (Number == 0) return EFI_INVALID_PARAMETER;
  if (Map == nullptr || Number > Map->Count) return EFI_NOT_FOUND;
  *Uid = Map->Uids[Number - 1];
  return EFI_SUCCESS;
}

BOOLEAN NamedAt(const HOST_PATH_NODE* Nodes, UINTN Count, UINTN Index, std::initializer_list<const CHAR8*> Names) {
  if (Index + Names.size() > Count) return FALSE;
  for (const CHAR8* Name : Names) {
    if (!HostBootOrderSubstrEq(Nodes[Index].Name, Nodes[Index].NameLength, Name)) return FALSE;
    Index++;
  }
  return TRUE;
}

EFI_STATUS Emit(CHAR16* Output, UINTN* Size, const CHAR8* Format, UINT32 Root, const CHAR16* Bridges, UINT64 Device,
                UINT64 Function, UINT64 First = 0, UINT64 Second = 0, const CHAR8* Word1 = nullptr,
                const CHAR8* Word2 = nullptr) {
  CHAR16 Text[PREFIX_CHARS * 2];
  UINTN Length;
  if (Word1) {
    Length = FormatSPrintAsciiFmt(Text, sizeof(Text), Format, Root, Bridges, Device, Function, Word1, Word2);
  } else {
    Length = FormatSPrintAsciiFmt(Text, sizeof(Text), Format, Root, Bridges, Device, Function, First, Second);
  }
  if (Length + 1 > *Size) return EFI_BUFFER_TOO_SMALL;
  MemCopy(Output, Text, (Length + 1) * sizeof(CHAR16));
  *Size = Length;
  return EFI_SUCCESS;
}

EFI_STATUS HostBootOrderTranslatePci(const HOST_PATH_NODE* Nodes, UINTN Count, const HOST_ROOT_BUS_MAP* Map,
                                     CHAR16* Output, UINTN* Size) {
  if (Count < 2 || !HostBootOrderSubstrEq(Nodes[0].Name, Nodes[0].NameLength, "pci")) return EFI_UNSUPPORTED;
  UINT32 Root = 0;
  for (UINTN Index = 0; Index < Nodes[0].UnitLength; Index++) {
    if (Nodes[0].Unit[Index] != ',') continue;
    UINT64 Number = 0;
    UINTN One = 1;
    if (EFI_ERROR(HostBootOrderParseUnit(Nodes[0].Unit + Index + 1, Nodes[0].UnitLength - Index - 1, &Number, &One))) {
      return EFI_UNSUPPORTED;
    }
    if (EFI_ERROR(HostRootBusLookup(Map, Number, &Root))) return EFI_PROTOCOL_ERROR;
    break;
  }

  CHAR16 Bridges[BRIDGE_CHARS] = {};
  UINTN BridgeLength = 0;
  UINTN Index = 1;
  for (; Index < Count && HostBootOrderSubstrEq(Nodes[Index].Name, Nodes[Index].NameLength, "pci-bridge"); Index++) {
    UINT64 Device, Function;
    TRY(ParseDeviceFunction(Nodes[Index], &Device, &Function));
    BridgeLength += FormatSPrintAsciiFmt(Bridges + BridgeLength, (BRIDGE_CHARS - BridgeLength) * sizeof(CHAR16),
                                         "/Pci(0x%Lx,0x%Lx)", Device, Function);
    if (BridgeLength >= BRIDGE_CHARS - 1) return EFI_UNSUPPORTED;
  }
  if (Index >= Count) return EFI_UNSUPPORTED;
  UINT64 Device, Function;
  TRY(ParseDeviceFunction(Nodes[Index], &Device, &Function));

  if (NamedAt(Nodes, Count, Index, {"ide", "drive", "disk"})) {
    UINT64 Channel, Drive;
    TRY(ParseOne(Nodes[Index + 1], &Channel));
    TRY(ParseOne(Nodes[Index + 2], &Drive));
    if (Channel > 1 || Drive > 1) return EFI_UNSUPPORTED;
    return Emit(Output, Size, "PciRoot(0x%x)%s/Pci(0x%Lx,0x%Lx)/Ata(%a,%a,0x0)", Root, Bridges, Device, Function, 0, 0,
                Channel ? "Secondary" : "Primary", Drive ? "Slave" : "Master");
  }
  if (NamedAt(Nodes, Count, Index, {"pci8086,2922", "drive", "disk"})) {
    UINT64 Port;
    TRY(ParseOne(Nodes[Index + 1], &Port));
    return Emit(Output, Size, "PciRoot(0x%x)%s/Pci(0x%Lx,0x%Lx)/Sata(0x%Lx,0x0,0x0)", Root, Bridges, Device, Function,
                Port);
  }
  if (NamedAt(Nodes, Count, Index, {"isa", "fdc", "floppy"})) {
    UINT64 Drive;
    TRY(ParseOne(Nodes[Index + 2], &Drive));
    if (Drive > 1) return EFI_UNSUPPORTED;
    return Emit(Output, Size, "PciRoot(0x%x)%s/Pci(0x%Lx,0x%Lx)/Floppy(0x%Lx)", Root, Bridges, Device, Function, Drive);
  }
  if (NamedAt(Nodes, Count, Index, {"scsi", "disk"}) && !NamedAt(Nodes, Count, Index, {"scsi", "channel", "disk"})) {
    return Emit(Output, Size, "PciRoot(0x%x)%s/Pci(0x%Lx,0x%Lx)/HD(", Root, Bridges, Device, Function);
  }
  if (NamedAt(Nodes, Count, Index, {"scsi", "channel", "disk"})) {
    UINT64 Numbers[2] = {0, 0};
    UINTN Parts = 2;
    if (EFI_ERROR(HostBootOrderParseUnit(Nodes[Index + 2].Unit, Nodes[Index + 2].UnitLength, Numbers, &Parts))) {
      return EFI_UNSUPPORTED;
    }
    return Emit(Output, Size, "PciRoot(0x%x)%s/Pci(0x%Lx,0x%Lx)/Scsi(0x%Lx,0x%Lx)", Root, Bridges, Device, Function,
                Numbers[0], Numbers[1]);
  }
  return Emit(Output, Size, "PciRoot(0x%x)%s/Pci(0x%Lx,0x%Lx)", Root, Bridges, Device, Function);
}

INTN HostRootBusCompare(const void* First, const void* Second) {
  const UINT32 A = *static_cast<const UINT32*>(First), B = *static_cast<const UINT32*>(Second);
  return A < B ? -1 : A > B ? 1 : 0;
}

INTN HostRootBusKeyCompare(const void* Key, const void* Node) { return HostRootBusCompare(Key, Node); }

// The UIDs of the root bridges other than UID 0, ascending. Each UID sits at offset 8 of its ACPI node.
EFI_STATUS HostRootBusMapBuild(HOST_ROOT_BUS_MAP* Map) {
  Map->Uids = nullptr;
  Map->Count = 0;
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  TRY(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr, &Count,
                                          Handles.Out()));
  RB_TREE* Tree = RbTreeInit(HostRootBusCompare, HostRootBusKeyCompare);
  if (Tree == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Inserted = 0;
  for (UINTN Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
    const auto* Node = reinterpret_cast<const UINT8*>(DevPathOfHandle(Handles[Index]));
    if (Node == nullptr) {
      Status = EFI_NOT_FOUND;
      break;
    }
    if (Node[0] != ACPI_DEVICE_PATH || Node[1] != ACPI_DP || DevPathNodeLength(Node) < ACPI_HID_NODE_LENGTH) continue;
    if (MemReadUnaligned32(Node + 4) != PCI_ROOT_HID || MemReadUnaligned32(Node + 8) == 0) continue;
    Status = RbTreeInsert(Tree, nullptr, const_cast<UINT8*>(Node + 8));
    if (!EFI_ERROR(Status)) Inserted++;
  }
  if (!EFI_ERROR(Status) && Inserted) {
    Map->Uids = static_cast<UINT32*>(PoolAlloc(Inserted * sizeof(UINT32)));
    if (Map->Uids == nullptr) Status = EFI_OUT_OF_RESOURCES;
    for (RB_TREE_NODE* Node = RbTreeMin(Tree); Node && Map->Uids; Node = RbTreeNext(Node)) {
      Map->Uids[Map->Count++] = MemReadUnaligned32(RbTreeUserStruct(Node));
    }
  }
  while (RB_TREE_NODE* Node = RbTreeMin(Tree)) RbTreeDelete(Tree, Node, nullptr);
  RbTreeUninit(Tree);
  return Status;
}

// The translators that are switched on; a virtio-mmio path is never translated here.
EFI_STATUS HostBootOrderTranslateNodes(const HOST_PATH_NODE* Nodes, UINTN Count, const HOST_ROOT_BUS_MAP* Map,
                                       CHAR16* Output, UINTN* Size) {
  if (TRANSLATE_PCI) return HostBootOrderTranslatePci(Nodes, Count, Map, Output, Size);
  return EFI_UNSUPPORTED;
}

EFI_STATUS TranslateWithMap(const CHAR8** Cursor, const HOST_ROOT_BUS_MAP* Map, CHAR16* Output, UINTN* Size) {
  if (AsciiStrCompareN(*Cursor, "HALT", 5) == 0) {
    *Cursor += 4;
    return EFI_NOT_FOUND;
  }
  // An option ROM the host loads (for -kernel) is no device: the line is skipped.
  if (AsciiStrCompareN(*Cursor, "/rom@", 5) == 0) {
    while (**Cursor && **Cursor != '\n') (*Cursor)++;
    if (**Cursor == '\n') (*Cursor)++;
    return EFI_UNSUPPORTED;
  }
  HOST_PATH_NODE Nodes[MAX_KEPT_NODES];
  UINTN Count = 0;
  for (BOOLEAN Last = FALSE; !Last;) {
    HOST_PATH_NODE Scratch;
    TRY(HostBootOrderParseNode(Cursor, Count < MAX_KEPT_NODES ? &Nodes[Count] : &Scratch, &Last));
    if (Count < MAX_KEPT_NODES) Count++;
  }
  return HostBootOrderTranslateNodes(Nodes, Count, Map, Output, Size);
}

BOOLEAN HostBootOrderMatch(const CHAR16* Prefix, UINTN Length, const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN Whole) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Expanded;
  if (DevPathNodeType(Path) == MEDIA_DEVICE_PATH && DevPathNodeSubType(Path) == MEDIA_HARDDRIVE_DP) {
    Expanded.Reset(BootOptExpandHardDrivePath(Path));
    if (!Expanded) return FALSE;
    Path = Expanded.Get();
  }
  PoolPtr<CHAR16> Text(DevPathToText(Path, FALSE, FALSE));
  if (!Text) return FALSE;
  if (Whole && StrLength(Text.Get()) != Length) return FALSE;
  return StrCompareN(Text.Get(), Prefix, Length) == 0;
}

class NEW_ORDER {
 public:
  EFI_STATUS Append(UINT16 Number) {
    if (Count_ == Capacity_) {
      const UINTN Larger = Capacity_ ? Capacity_ * 2 : 1;
      auto* Grown =
          static_cast<UINT16*>(PoolRealloc(Capacity_ * sizeof(UINT16), Larger * sizeof(UINT16), Numbers_.Get()));
      if (Grown == nullptr) return EFI_OUT_OF_RESOURCES;
      Numbers_.Release();
      Numbers_.Reset(Grown);
      Capacity_ = Larger;
    }
    Numbers_[Count_++] = Number;
    return EFI_SUCCESS;
  }
  const UINT16* Numbers() const { return Numbers_.Get(); }
  UINTN Count() const { return Count_; }

 private:
  PoolPtr<UINT16> Numbers_;
  UINTN Capacity_ = 0;
  UINTN Count_ = 0;
};

// An option on a device the host describes: an HD() short form, a PciRoot path while PCI paths are translated, or
// a virtio-mmio path while those are.
BOOLEAN HostDescribes(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const auto* Node = reinterpret_cast<const UINT8*>(Path);
  if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_HARDDRIVE_DP) return TRUE;
  if (TRANSLATE_PCI && Node[0] == ACPI_DEVICE_PATH && Node[1] == ACPI_DP &&
      DevPathNodeLength(Node) >= ACPI_HID_NODE_LENGTH && MemReadUnaligned32(Node + 4) == PCI_ROOT_HID) {
    return TRUE;
  }
  return TRANSLATE_VIRTIO_MMIO && Node[0] == HARDWARE_DEVICE_PATH && Node[1] == HW_VENDOR_DP &&
         DevPathNodeLength(Node) >= 4 + sizeof(EFI_GUID) &&
         MemGuidEqual(reinterpret_cast<const EFI_GUID*>(Node + 4), &VIRTIO_MMIO_DEVICE_PATH_GUID);
}

// The active options of the list, in list order. EFI_NOT_FOUND when there is none.
EFI_STATUS HostBootOrderCollectActive(LIST_LINK* BootList, PoolPtr<HOST_ACTIVE_OPTION>* Active, UINTN* Count) {
  *Count = 0;
  for (LIST_LINK* Link = ListFirst(BootList); !ListIsHead(BootList, Link); Link = ListNext(BootList, Link)) {
    if (BootOptFromLink(Link)->Attribute & LOAD_OPTION_ACTIVE) ++*Count;
  }
  if (*Count == 0) return EFI_NOT_FOUND;
  Active->Reset(static_cast<HOST_ACTIVE_OPTION*>(PoolAllocZeroed(*Count * sizeof(HOST_ACTIVE_OPTION))));
  if (!*Active) return EFI_OUT_OF_RESOURCES;
  UINTN Filled = 0;
  for (LIST_LINK* Link = ListFirst(BootList); !ListIsHead(BootList, Link); Link = ListNext(BootList, Link)) {
    if (BootOptFromLink(Link)->Attribute & LOAD_OPTION_ACTIVE) (*Active)[Filled++].Record = BootOptFromLink(Link);
  }
  return EFI_SUCCESS;
}

// The first active option that the prefix names. A disk without partitions has only its whole-disk option: its
// text is a "/HD(" prefix without that tail.
HOST_ACTIVE_OPTION* HostBootOrderFind(HOST_ACTIVE_OPTION* Active, UINTN Count, const CHAR16* Prefix, UINTN Length) {
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL* Path = Active[Index].Record->DevicePath;
    if (Path && HostBootOrderMatch(Prefix, Length, Path, FALSE)) return &Active[Index];
  }
  const UINTN TailLength = sizeof(HARD_DRIVE_TAIL) / sizeof(CHAR16) - 1;
  if (Length < TailLength || StrCompare(Prefix + Length - TailLength, HARD_DRIVE_TAIL) != 0) return nullptr;
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL* Path = Active[Index].Record->DevicePath;
    if (Path && HostBootOrderMatch(Prefix, Length - TailLength, Path, TRUE)) return &Active[Index];
  }
  return nullptr;
}

// Places an option in the new order.
EFI_STATUS HostBootOrderAppend(NEW_ORDER* Order, HOST_ACTIVE_OPTION* Option) {
  TRY(Order->Append(Option->Record->BootCurrent));
  Option->Placed = TRUE;
  return EFI_SUCCESS;
}

// After the host's entries: every active option that is not yet placed, unless it lies on a device the host
// describes.
EFI_STATUS HostBootOrderKeepUnmatched(NEW_ORDER* Order, HOST_ACTIVE_OPTION* Active, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL* Path = Active[Index].Record->DevicePath;
    if (Active[Index].Placed || Path == nullptr || HostDescribes(Path)) continue;
    TRY(HostBootOrderAppend(Order, &Active[Index]));
  }
  return EFI_SUCCESS;
}

// Deletes the Boot#### of every active option that was neither placed nor kept.
void HostBootOrderDeleteUnused(const HOST_ACTIVE_OPTION* Active, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Active[Index].Placed) continue;
    CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
    BootOptFormatName(Name, u"BootOrder", Active[Index].Record->BootCurrent);
    LibRuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE, NV_BS_RT, 0, nullptr);
  }
}

void HostRootBusMapFree(HOST_ROOT_BUS_MAP* Map) {
  PoolFree(Map->Uids);
  *Map = {};
}

}  // namespace

EFI_STATUS HostBootOrderTranslateNext(const CHAR8** Cursor, CHAR16* Output, UINTN* Size) {
  return TranslateWithMap(Cursor, nullptr, Output, Size);
}

EFI_STATUS HostBootOrderApply(LIST_LINK* BootList) {
  UINT32 Item = 0;
  UINTN FileSize = 0;
  TRY(FwCfgLookupFile("bootorder", &Item, &FileSize));
  if (FileSize == 0) return EFI_NOT_FOUND;
  PoolPtr<CHAR8> Text(static_cast<CHAR8*>(PoolAlloc(FileSize)));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  FwCfgSelect(Item);
  FwCfgRead(FileSize, Text.Get());
  if (Text[FileSize - 1] != 0) return EFI_INVALID_PARAMETER;

  UINTN ActiveCount = 0;
  PoolPtr<HOST_ACTIVE_OPTION> Active;
  TRY(HostBootOrderCollectActive(BootList, &Active, &ActiveCount));
  HOST_ROOT_BUS_MAP Map{};
  TRY(HostRootBusMapBuild(&Map));
  Defer FreeMap([&] { HostRootBusMapFree(&Map); });

  NEW_ORDER Order;
  BOOLEAN AnyPlaced = FALSE;
  EFI_STATUS Status;
  const CHAR8* Cursor = Text.Get();
  for (;;) {
    CHAR16 Prefix[PREFIX_CHARS];
    UINTN Length = PREFIX_CHARS;
    Status = TranslateWithMap(&Cursor, &Map, Prefix, &Length);
    if (Status == EFI_UNSUPPORTED || Status == EFI_PROTOCOL_ERROR || Status == EFI_BUFFER_TOO_SMALL) continue;
    if (EFI_ERROR(Status)) break;
    if (HOST_ACTIVE_OPTION* Found = HostBootOrderFind(Active.Get(), ActiveCount, Prefix, Length)) {
      TRY(HostBootOrderAppend(&Order, Found));
      AnyPlaced = TRUE;
    }
  }
  if (Status != EFI_NOT_FOUND || !AnyPlaced) return Status;

  TRY(HostBootOrderKeepUnmatched(&Order, Active.Get(), ActiveCount));
  TRY(LibRuntimeServices->SetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, NV_BS_RT, Order.Count() * sizeof(UINT16),
                                      const_cast<UINT16*>(Order.Numbers())));
  HostBootOrderDeleteUnused(Active.Get(), ActiveCount);
  return EFI_SUCCESS;
}

UINT16 HostBootMenuTimeout() {
  const UINT16 Default = PcdClientGetU16(DEFAULT_TIMEOUT_PCD_TOKEN);
  FwCfgSelect(FW_CFG_ITEM_BOOT_MENU);
  if (FwCfgReadU16() == 0) return Default;
  UINT32 Item = 0;
  UINTN Size = 0;
  if (EFI_ERROR(FwCfgLookupFile("etc/boot-menu-wait", &Item, &Size)) || Size != 2) return Default ? Default : 3;
  FwCfgSelect(Item);
  const UINT32 Milliseconds = FwCfgReadU16();
  return UINT16((Milliseconds + 999) / 1000);
}
