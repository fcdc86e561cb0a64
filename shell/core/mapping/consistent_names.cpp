// Consistent mapping names: a device's hardware prefix picks its index in the table of prefixes, and every
// node of its path adds letters or digits to the serial text, alternately.
#include "foundation/collections/sort.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "shell/core/mapping/map_names.h"
#include "uefi/buses/usb_io.h"
#include "uefi/storage/block_io.h"
#include "uefi/storage/simple_file_system.h"

namespace {

constexpr UINTN WORK_BUFFER_SIZE = 4096;
// Build switches: vendor-node data bytes named, iSCSI nodes named, USB interface descriptors consulted.
constexpr UINTN VENDOR_DATA_BYTES = 0;
constexpr BOOLEAN NAME_ISCSI_NODES = FALSE;
constexpr BOOLEAN CHECK_USB_MEDIA = TRUE;

// The name's prefix by media type; a row's type is its index.
struct CONSIST_MAP_MEDIA_ROW {
  CONSIST_MAP_MEDIA Type;
  const CHAR16* Prefix;
};
constexpr CONSIST_MAP_MEDIA_ROW MEDIA_ROWS[] = {
    {CONSIST_MAP_UNKNOWN, u"F"}, {CONSIST_MAP_FLOPPY, u"FP"}, {CONSIST_MAP_HARD_DISK, u"HD"}, {CONSIST_MAP_CD, u"CD"}};
static_assert(MEDIA_ROWS[CONSIST_MAP_CD].Type == CONSIST_MAP_CD);

// A node's fields, copied out of a possibly short or unaligned node; what the node lacks reads as zero.
template <typename T>
T NodeAs(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  T Copy{};
  const UINTN Length = DevPathNodeLength(Node);
  MemCopy(&Copy, Node, Length < sizeof(T) ? Length : sizeof(T));
  return Copy;
}

using SERIALIZER = void (*)(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info,
                            const EFI_DEVICE_PATH_PROTOCOL* Path);

void MapNameSerialNone(const EFI_DEVICE_PATH_PROTOCOL*, CONSIST_MAP_INFO*, const EFI_DEVICE_PATH_PROTOCOL*) {}

void MapNameSerialAcpi(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL*) {
  const auto Acpi = NodeAs<ACPI_HID_DEVICE_PATH>(Node);
  if ((Acpi.HID & PNP_EISA_ID_MASK) == PNP_EISA_ID_CONST && EISA_ID_TO_NUM(Acpi.HID) == 0x0604) {
    Info->MediaType = CONSIST_MAP_FLOPPY;
    MapNameAppendNumber(Info, Acpi.UID);
  }
}

void MapNameSerialAtapi(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL*) {
  const auto Atapi = NodeAs<ATAPI_DEVICE_PATH>(Node);
  MapNameAppendNumber(Info, UINT64(Atapi.PrimarySecondary) * 2 + Atapi.SlaveMaster);
}

void MapNameSerialScsi(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL*) {
  const auto Scsi = NodeAs<SCSI_DEVICE_PATH>(Node);
  MapNameAppendNumber(Info, Scsi.Pun);
  MapNameAppendNumber(Info, Scsi.Lun);
}

void MapNameSerialFibre(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL*) {
  const auto Fibre = NodeAs<FIBRECHANNEL_DEVICE_PATH>(Node);
  MapNameAppendNumber(Info, Fibre.WWN);
  MapNameAppendNumber(Info, Fibre.Lun);
}

void MapNameSerial1394(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL*) {
  CHAR16 Text[24];
  FormatSPrint(Text, sizeof(Text), u"%lx", NodeAs<F1394_DEVICE_PATH>(Node).Guid);
  MapNameAppendHexString(Info, Text);
}

// A USB mass-storage interface tells the media by its subclass, when nothing has told it yet.
void CheckUsbMedia(CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL* Path) {
  EFI_DEVICE_PATH_PROTOCOL* Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
  EFI_HANDLE Handle;
  if (EFI_ERROR(LibBootServices->LocateDevicePath(&EFI_USB_IO_PROTOCOL_GUID, &Remaining, &Handle))) return;
  void* Interface;
  if (EFI_ERROR(LibBootServices->OpenProtocol(Handle, &EFI_USB_IO_PROTOCOL_GUID, &Interface, LibImageHandle, nullptr,
                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return;
  }
  auto* Usb = static_cast<EFI_USB_IO_PROTOCOL*>(Interface);
  EFI_USB_INTERFACE_DESCRIPTOR Descriptor;
  if (EFI_ERROR(Usb->UsbGetInterfaceDescriptor(Usb, &Descriptor))) return;
  if (Descriptor.InterfaceClass != 8 || Info->MediaType != CONSIST_MAP_UNKNOWN) return;
  switch (Descriptor.InterfaceSubClass) {
    case 2: Info->MediaType = CONSIST_MAP_CD; break;
    case 4:
    case 5: Info->MediaType = CONSIST_MAP_FLOPPY; break;
    case 6: Info->MediaType = CONSIST_MAP_HARD_DISK; break;
    default: break;
  }
}

void MapNameSerialUsb(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info,
                      const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const auto Usb = NodeAs<USB_DEVICE_PATH>(Node);
  MapNameAppendNumber(Info, Usb.ParentPortNumber);
  MapNameAppendNumber(Info, Usb.InterfaceNumber);
  if (CHECK_USB_MEDIA) CheckUsbMedia(Info, Path);
}

void MapNameSerialI2o(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL*) {
  MapNameAppendNumber(Info, NodeAs<I2O_DEVICE_PATH>(Node).Tid);
}

void MapNameSerialMac(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL*) {
  const auto Mac = NodeAs<MAC_ADDR_DEVICE_PATH>(Node);
  MapNameAppendHexBytes(Info, &Mac.MacAddress, Mac.IfType == 0 || Mac.IfType == 1 ? 6 : sizeof(Mac.MacAddress));
}

void MapNameSerialIpv4(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL*) {
  const auto Ip = NodeAs<IPv4_DEVICE_PATH>(Node);
  MapNameAppendHexBytes(Info, &Ip.LocalIpAddress, 4);
  MapNameAppendNumber(Info, Ip.LocalPort);
  MapNameAppendHexBytes(Info, &Ip.RemoteIpAddress, 4);
  MapNameAppendNumber(Info, Ip.RemotePort);
}

void MapNameSerialIpv6(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL*) {
  const auto Ip = NodeAs<IPv6_DEVICE_PATH>(Node);
  MapNameAppendHexBytes(Info, &Ip.LocalIpAddress, 16);
  MapNameAppendNumber(Info, Ip.LocalPort);
  MapNameAppendHexBytes(Info, &Ip.RemoteIpAddress, 16);
  MapNameAppendNumber(Info, Ip.RemotePort);
}

void MapNameSerialInfiniBand(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info,
                             const EFI_DEVICE_PATH_PROTOCOL*) {
  const auto Ib = NodeAs<INFINIBAND_DEVICE_PATH>(Node);
  MapNameAppendHexBytes(Info, Ib.PortGid, 16);
  MapNameAppendNumber(Info, Ib.ServiceId);
  MapNameAppendNumber(Info, Ib.TargetPortId);
  MapNameAppendNumber(Info, Ib.DeviceId);
}

void MapNameSerialUart(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL*) {
  const auto Uart = NodeAs<UART_DEVICE_PATH>(Node);
  MapNameAppendNumber(Info, Uart.BaudRate);
  MapNameAppendNumber(Info, Uart.DataBits);
  MapNameAppendNumber(Info, Uart.Parity);
  MapNameAppendNumber(Info, Uart.StopBits);
}

void MapNameSerialVendor(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info,
                         const EFI_DEVICE_PATH_PROTOCOL*) {
  const auto Vendor = NodeAs<VENDOR_DEVICE_PATH>(Node);
  MapNameAppendGuid(Info, &Vendor.Guid);
  if (Vendor.Guid == EFI_SAS_DEVICE_PATH_GUID) {
    const auto Sas = NodeAs<SAS_DEVICE_PATH>(Node);
    MapNameAppendNumber(Info, Sas.SasAddress);
    MapNameAppendNumber(Info, Sas.Lun);
    MapNameAppendNumber(Info, Sas.DeviceTopology);
    MapNameAppendNumber(Info, Sas.RelativeTargetPort);
    return;
  }
  const UINTN Length = DevPathNodeLength(Node);
  const UINTN Data = Length > sizeof(VENDOR_DEVICE_PATH) ? Length - sizeof(VENDOR_DEVICE_PATH) : 0;
  const UINTN Count = Data < VENDOR_DATA_BYTES ? Data : VENDOR_DATA_BYTES;
  if (Count) MapNameAppendHexBytes(Info, reinterpret_cast<const UINT8*>(Node) + sizeof(VENDOR_DEVICE_PATH), Count);
}

void MapNameSerialLun(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL*) {
  MapNameAppendNumber(Info, NodeAs<DEVICE_LOGICAL_UNIT_DEVICE_PATH>(Node).Lun);
}

void MapNameSerialSata(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL*) {
  const auto Sata = NodeAs<SATA_DEVICE_PATH>(Node);
  MapNameAppendNumber(Info, Sata.HBAPortNumber);
  MapNameAppendNumber(Info, Sata.PortMultiplierPortNumber);
  MapNameAppendNumber(Info, Sata.Lun);
}

void MapNameSerialIscsi(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL*) {
  if (!NAME_ISCSI_NODES) return;
  const auto Iscsi = NodeAs<ISCSI_DEVICE_PATH>(Node);
  MapNameAppendNumber(Info, Iscsi.NetworkProtocol);
  MapNameAppendNumber(Info, Iscsi.LoginOption);
  MapNameAppendNumber(Info, Iscsi.Lun);
  MapNameAppendNumber(Info, Iscsi.TargetPortalGroupTag);
  constexpr UINTN HEAD = 18;
  const UINTN Length = DevPathNodeLength(Node);
  const UINTN NameLength = Length > HEAD ? Length - HEAD : 0;
  PoolPtr<CHAR16> Name(static_cast<CHAR16*>(PoolAllocZeroed((NameLength + 1) * sizeof(CHAR16))));
  if (!Name) return;
  for (UINTN Index = 0; Index < NameLength; ++Index) Name[Index] = reinterpret_cast<const UINT8*>(Node)[HEAD + Index];
  MapNameAppendHexString(Info, Name.Get());
}

void MapNameSerialHardDrive(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info,
                            const EFI_DEVICE_PATH_PROTOCOL*) {
  if (Info->MediaType == CONSIST_MAP_UNKNOWN) Info->MediaType = CONSIST_MAP_HARD_DISK;
  MapNameAppendNumber(Info, NodeAs<HARDDRIVE_DEVICE_PATH>(Node).PartitionNumber);
}

void MapNameSerialCdRom(const EFI_DEVICE_PATH_PROTOCOL* Node, CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL*) {
  Info->MediaType = CONSIST_MAP_CD;
  MapNameAppendNumber(Info, NodeAs<CDROM_DEVICE_PATH>(Node).BootEntry);
}

struct CONSIST_MAP_NODE_ROW {
  UINT8 Type;
  UINT8 SubType;
  SERIALIZER Serializer;
};

constexpr CONSIST_MAP_NODE_ROW NODE_ROWS[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, MapNameSerialNone},
    {ACPI_DEVICE_PATH, ACPI_DP, MapNameSerialAcpi},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, MapNameSerialAtapi},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, MapNameSerialScsi},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, MapNameSerialFibre},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, MapNameSerial1394},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, MapNameSerialUsb},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, MapNameSerialI2o},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, MapNameSerialMac},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, MapNameSerialIpv4},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, MapNameSerialIpv6},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, MapNameSerialInfiniBand},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, MapNameSerialUart},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, MapNameSerialVendor},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, MapNameSerialLun},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, MapNameSerialSata},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, MapNameSerialIscsi},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, MapNameSerialHardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, MapNameSerialCdRom},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, MapNameSerialVendor},
};

SERIALIZER SerializerOf(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  for (const CONSIST_MAP_NODE_ROW& Row : NODE_ROWS) {
    if (Row.Type == DevPathNodeType(Node) && Row.SubType == DevPathNodeSubType(Node)) return Row.Serializer;
  }
  return MapNameSerialNone;
}

EFI_STATUS AppendText(MAP_NAME_STRING* String, const CHAR16* Text) {
  const UINTN Old = String->Str ? UINTN(String->Len) : 0;
  const UINTN Added = StrLength(Text) * sizeof(CHAR16);
  const UINTN New = (Old ? Old : sizeof(CHAR16)) + Added;
  auto* Grown = static_cast<CHAR16*>(PoolRealloc(Old, New, String->Str));
  if (!Grown) return EFI_OUT_OF_RESOURCES;
  if (!Old) Grown[0] = 0;
  StrAppendSafe(Grown, New / sizeof(CHAR16), Text);
  String->Str = Grown;
  String->Len = New;
  return EFI_SUCCESS;
}

CHAR16 HexDigit(UINT8 Value) { return CHAR16(Value < 10 ? u'0' + Value : u'A' + Value - 10); }

BOOLEAN SameText(const EFI_DEVICE_PATH_PROTOCOL* First, const EFI_DEVICE_PATH_PROTOCOL* Second) {
  return SortCompareDevPathText(&First, &Second) == 0;
}

}  // namespace

MAP_NAME_STRING* EFIAPI MapNameCatPrint(MAP_NAME_STRING* String, const CHAR16* Format, ...) {
  PoolPtr<CHAR16> Work(static_cast<CHAR16*>(PoolAllocZeroed(WORK_BUFFER_SIZE)));
  if (!String || !Work) return String;
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  FormatVSPrint(Work.Get(), WORK_BUFFER_SIZE, Format, Arguments);
  VA_END(Arguments);
  AppendText(String, Work.Get());
  return String;
}

EFI_STATUS MapNameAppendLetters(MAP_NAME_STRING* String, UINT64 Value) {
  if (!String) return EFI_INVALID_PARAMETER;
  CHAR16 Digits[16] = {};
  UINTN At = 14;
  do {
    Digits[At--] = CHAR16(u'a' + Value % 25);
    Value /= 25;
  } while (Value);
  return AppendText(String, Digits + At + 1);
}

EFI_STATUS MapNameAppendNumber(CONSIST_MAP_INFO* Info, UINT64 Value) {
  if (!Info) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  if (Info->DigitMode) {
    CHAR16 Text[24];
    FormatSPrint(Text, sizeof(Text), u"%ld", Value);
    Status = AppendText(&Info->Serial, Text);
  } else {
    Status = MapNameAppendLetters(&Info->Serial, Value);
  }
  Info->DigitMode = !Info->DigitMode;
  return Status;
}

EFI_STATUS MapNameAppendHexString(CONSIST_MAP_INFO* Info, const CHAR16* Text) {
  if (!Info || !Text) return EFI_INVALID_PARAMETER;
  for (const CHAR16* At = Text; *At; ++At) {
    const CHAR16 Upper = *At >= u'a' && *At <= u'f' ? CHAR16(*At - 32) : *At;
    UINTN Value;
    if (Upper >= u'0' && Upper <= u'9') {
      Value = Upper - u'0';
    } else if (Upper >= u'A' && Upper <= u'F') {
      Value = Upper - u'A' + 10;
    } else {
      continue;
    }
    CHAR16 Piece[3] = {};
    if (Info->DigitMode) {
      // A '1' is written as "16", so that "1" followed by "0" cannot be read as ten.
      if (Value == 1 || Value >= 10) {
        Piece[0] = u'1';
        Piece[1] = CHAR16(u'0' + (Value == 1 ? 6 : Value - 10));
      } else {
        Piece[0] = CHAR16(u'0' + Value);
      }
    } else {
      Piece[0] = CHAR16(u'a' + Value);
    }
    TRY(AppendText(&Info->Serial, Piece));
  }
  Info->DigitMode = !Info->DigitMode;
  return EFI_SUCCESS;
}

EFI_STATUS MapNameAppendHexBytes(CONSIST_MAP_INFO* Info, const void* Bytes, UINTN Count) {
  if (!Info || !Bytes) return EFI_INVALID_PARAMETER;
  PoolPtr<CHAR16> Text(static_cast<CHAR16*>(PoolAllocZeroed((2 * Count + 1) * sizeof(CHAR16))));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINT8 Byte = static_cast<const UINT8*>(Bytes)[Index];
    Text[2 * Index] = HexDigit(Byte >> 4);
    Text[2 * Index + 1] = HexDigit(Byte & 15);
  }
  return MapNameAppendHexString(Info, Text.Get());
}

EFI_STATUS MapNameAppendGuid(CONSIST_MAP_INFO* Info, const EFI_GUID* Guid) {
  if (!Info || !Guid) return EFI_INVALID_PARAMETER;
  CHAR16 Text[40];
  FormatSPrint(Text, sizeof(Text), u"%g", Guid);
  return MapNameAppendHexString(Info, Text);
}

BOOLEAN MapNameIsHardwareNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  if (DevPathNodeType(Node) == HARDWARE_DEVICE_PATH) return TRUE;
  if (DevPathNodeType(Node) != ACPI_DEVICE_PATH) return FALSE;
  const UINT32 Kind = EISA_ID_TO_NUM(NodeAs<ACPI_HID_DEVICE_PATH>(Node).HID);
  return Kind != 0x0301 && Kind != 0x0401 && Kind != 0x0501 && Kind != 0x0604;
}

EFI_DEVICE_PATH_PROTOCOL* MapNameGetHardwarePrefix(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  static constexpr EFI_DEVICE_PATH_PROTOCOL END_INSTANCE = {
      END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {4, 0}};
  static constexpr EFI_DEVICE_PATH_PROTOCOL END_ENTIRE = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  if (!Path) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Prefix = DevPathDuplicate(&END_ENTIRE);
  UINTN NonHardware = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path; Prefix && !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    if (!MapNameIsHardwareNode(Node)) {
      ++NonHardware;
      continue;
    }
    for (UINTN Index = 0; Prefix && Index < NonHardware; ++Index) {
      EFI_DEVICE_PATH_PROTOCOL* Longer = DevPathAppendNode(Prefix, &END_INSTANCE);
      PoolFree(Prefix);
      Prefix = Longer;
    }
    if (!Prefix) break;
    EFI_DEVICE_PATH_PROTOCOL* Longer = DevPathAppendNode(Prefix, Node);
    PoolFree(Prefix);
    Prefix = Longer;
  }
  return Prefix;
}

EFI_STATUS MapNameSerializePath(CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL* Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    SerializerOf(Node)(Node, Info, Path);
  }
  return EFI_SUCCESS;
}

EFI_STATUS MapNameInitTable(MAP_NAME_TABLE* Table) {
  if (!Table) return EFI_INVALID_PARAMETER;
  *Table = nullptr;
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr, &Count, &Handles);
  PoolPtr<EFI_HANDLE> OwnedHandles(Handles);
  auto* Prefixes = static_cast<EFI_DEVICE_PATH_PROTOCOL**>(PoolAllocZeroed((Count + 1) * sizeof(void*)));
  if (!Prefixes) return EFI_OUT_OF_RESOURCES;
  UINTN Used = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    void* Interface;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &EFI_BLOCK_IO_PROTOCOL_GUID, &Interface)) &&
        EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface))) {
      continue;
    }
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Prefix(MapNameGetHardwarePrefix(DevPathOfHandle(Handles[Index])));
    if (!Prefix) continue;
    BOOLEAN Known = FALSE;
    for (UINTN Seen = 0; Seen < Used && !Known; ++Seen) Known = SameText(Prefixes[Seen], Prefix.Get());
    if (!Known) Prefixes[Used++] = Prefix.Release();
  }
  SortQuick(Prefixes, Used, sizeof(void*), SortCompareDevPathText);
  *Table = Prefixes;
  return EFI_SUCCESS;
}

EFI_STATUS MapNameFreeTable(MAP_NAME_TABLE Table) {
  if (!Table) return EFI_SUCCESS;
  for (MAP_NAME_TABLE At = Table; *At; ++At) PoolFree(*At);
  PoolFree(Table);
  return EFI_SUCCESS;
}

CHAR16* MapNameGetConsistentName(const EFI_DEVICE_PATH_PROTOCOL* Path, MAP_NAME_TABLE Table) {
  if (!Path || !Table) return nullptr;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Prefix(MapNameGetHardwarePrefix(Path));
  if (!Prefix) return nullptr;
  UINTN Index = 0;
  while (Table[Index] && !SameText(Table[Index], Prefix.Get())) ++Index;
  if (!Table[Index]) return nullptr;

  CONSIST_MAP_INFO Info{.HardwareIndex = Index, .MediaType = CONSIST_MAP_UNKNOWN, .Serial = {}, .DigitMode = FALSE};
  MapNameSerializePath(&Info, Path);
  MAP_NAME_STRING Name{};
  MapNameCatPrint(&Name, u"%s%d%s:", MEDIA_ROWS[Info.MediaType].Prefix, UINT32(Info.HardwareIndex),
                  Info.Serial.Str ? Info.Serial.Str : u"");
  PoolFree(Info.Serial.Str);
  return Name.Str;
}
