// The table of node text forms. Shortcut forms (PciRoot, VenPcAnsi, UsbHID ...) come before the general form
// of their node, so that the printer picks them and the parser knows both.
#include "firmware-core/device-path/text_forms.h"

#include "uefi/device-path/device_path.h"

namespace {
constexpr FIELD Hex(UINT8 Offset, UINT8 Width) { return {FIELD_KIND::Hex, Offset, Width, 0, 0, 0, {}, nullptr}; }
constexpr FIELD Dec(UINT8 Offset, UINT8 Width) { return {FIELD_KIND::Decimal, Offset, Width, 0, 0, 0, {}, nullptr}; }
constexpr FIELD Const(UINT8 Offset, UINT8 Width, UINT64 Value) {
  return {FIELD_KIND::Constant, Offset, Width, 0, 0, Value, {}, nullptr};
}
constexpr FIELD ConstGuid(const EFI_GUID& Guid) { return {FIELD_KIND::ConstantGuid, 4, 16, 0, 0, 0, {}, &Guid}; }
constexpr FIELD Kind(FIELD_KIND What, UINT8 Offset, UINT8 Width = 0, UINT8 Shift = 0) {
  return {What, Offset, Width, Shift, 0, 0, {}, nullptr};
}
constexpr FIELD Enum(UINT8 Offset, UINT8 Width, std::span<const NAME_VALUE> Names, UINT8 Shift = 0,
                     UINT32 Mask = 0xFFFFFFFF) {
  return {FIELD_KIND::Enum, Offset, Width, Shift, Mask, 0, Names, nullptr};
}

constexpr UINT32 PNP(UINT32 Product) { return EISA_PNP_ID(Product); }

constexpr NAME_VALUE ATA_CHANNELS[] = {{"Primary", 0}, {"Secondary", 1}};
constexpr NAME_VALUE ATA_DRIVES[] = {{"Master", 0}, {"Slave", 1}};
constexpr NAME_VALUE PARITIES[] = {{"D", 0}, {"N", 1}, {"E", 2}, {"O", 3}, {"M", 4}, {"S", 5}};
constexpr NAME_VALUE STOP_BITS[] = {{"D", 0}, {"1", 1}, {"1.5", 2}, {"2", 3}};
constexpr NAME_VALUE IP_PROTOCOLS[] = {{"UDP", 17}, {"TCP", 6}};
constexpr NAME_VALUE IP4_ORIGINS[] = {{"DHCP", 0}, {"Static", 1}};
constexpr NAME_VALUE IP6_ORIGINS[] = {{"Static", 0}, {"StatelessAutoConfigure", 1}, {"StatefulAutoConfigure", 2}};
constexpr NAME_VALUE DIGESTS[] = {{"None", 0}, {"CRC32C", 1}};
constexpr NAME_VALUE AUTHENTICATIONS[] = {{"CHAP_BI", 0}, {"None", 1}, {"CHAP_UNI", 2}};
constexpr NAME_VALUE ISCSI_PROTOCOLS[] = {{"TCP", 0}};
constexpr NAME_VALUE FLOW_CONTROLS[] = {{"None", 0}, {"Hardware", 1}, {"XonXoff", 2}};
constexpr NAME_VALUE BBS_TYPES[] = {{"Floppy", 1}, {"HD", 2}, {"CDROM", 3}, {"PCMCIA", 4}, {"USB", 5}, {"Network", 6}};

constexpr EFI_GUID PC_ANSI = {0xe0c14753, 0xf9be, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
constexpr EFI_GUID VT_100 = {0xdfa66065, 0xb419, 0x11d3, {0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
constexpr EFI_GUID VT_100_PLUS = {0x7baec70b, 0x57e0, 0x4c76, {0x8e, 0x87, 0x2f, 0x9e, 0x28, 0x08, 0x83, 0x43}};
constexpr EFI_GUID VT_UTF8 = {0xad15a0d6, 0x8bec, 0x4acf, {0xa0, 0x73, 0xd0, 0x1d, 0xe7, 0x7e, 0x2d, 0x88}};
constexpr EFI_GUID UART_FLOW_CONTROL = {0x37499a9d, 0x542f, 0x4c89, {0xa0, 0x26, 0x35, 0xda, 0x14, 0x20, 0x94, 0xe4}};
constexpr EFI_GUID SAS = {0xd487ddb4, 0x008b, 0x11d9, {0xaf, 0xdc, 0x00, 0x10, 0x83, 0xff, 0xca, 0x4d}};
constexpr EFI_GUID DEBUG_PORT = {0xeba4e8d2, 0x3858, 0x41ec, {0xa2, 0x81, 0x26, 0x47, 0xba, 0x96, 0x60, 0xd0}};
constexpr EFI_GUID VIRTUAL_DISK = {0x77ab535a, 0x45fc, 0x624b, {0x55, 0x60, 0xf7, 0xb2, 0x81, 0xd1, 0xf9, 0x6e}};
constexpr EFI_GUID VIRTUAL_CD = {0x3d5abd30, 0x4175, 0x87ce, {0x6d, 0x64, 0xd2, 0xad, 0xe5, 0x23, 0xc4, 0xbb}};
constexpr EFI_GUID PERSISTENT_VIRTUAL_DISK = {
    0x5cea02c9, 0x4d07, 0x69d3, {0x26, 0x9f, 0x44, 0x96, 0xfb, 0xe0, 0x96, 0xf9}};
constexpr EFI_GUID PERSISTENT_VIRTUAL_CD = {
    0x08018188, 0x42cd, 0xbb48, {0x10, 0x0f, 0x53, 0x87, 0xd5, 0x3d, 0xed, 0x3d}};

constexpr FIELD RamDiskGuid(const EFI_GUID& Guid) { return {FIELD_KIND::ConstantGuid, 20, 16, 0, 0, 0, {}, &Guid}; }

// A USB class shortcut: the class is fixed, vendor, product, subclass and protocol are shown.
constexpr NODE_FORM UsbClassForm(const char* Name, UINT8 Class) {
  return {Name,
          MESSAGING_DEVICE_PATH,
          MSG_USB_CLASS_DP,
          11,
          false,
          0,
          {Hex(4, 2), Hex(6, 2), Const(8, 1, Class), Hex(9, 1), Hex(10, 1)}};
}
// An application-specific USB class shortcut: class 0xFE and the subclass are fixed.
constexpr NODE_FORM UsbApplicationForm(const char* Name, UINT8 SubClass) {
  return {Name,
          MESSAGING_DEVICE_PATH,
          MSG_USB_CLASS_DP,
          11,
          false,
          0,
          {Hex(4, 2), Hex(6, 2), Const(8, 1, 0xFE), Const(9, 1, SubClass), Hex(10, 1)}};
}
constexpr NODE_FORM RamDiskForm(const char* Name, const EFI_GUID& Type) {
  return {
      Name, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, 38, false, 0, {Hex(4, 8), Hex(12, 8), Dec(36, 2), RamDiskGuid(Type)}};
}
constexpr NODE_FORM AcpiForm(const char* Name, UINT32 Hid) {
  return {Name, ACPI_DEVICE_PATH, ACPI_DP, 12, false, 0, {Const(4, 4, Hid), Hex(8, 4)}};
}
constexpr NODE_FORM VendorMessagingForm(const char* Name, const EFI_GUID& Guid) {
  return {Name, MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 20, false, 0, {ConstGuid(Guid)}};
}

constexpr NODE_FORM FORMS[] = {
    // Hardware
    {"Pci", HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, false, 0, {Hex(5, 1), Hex(4, 1)}},
    {"PcCard", HARDWARE_DEVICE_PATH, HW_PCCARD_DP, 5, false, 0, {Hex(4, 1)}},
    {"MemoryMapped", HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, 24, false, 0, {Hex(4, 4), Hex(8, 8), Hex(16, 8)}},
    {"VenHw",
     HARDWARE_DEVICE_PATH,
     HW_VENDOR_DP,
     20,
     true,
     0,
     {Kind(FIELD_KIND::Guid, 4), Kind(FIELD_KIND::OptionalBytesRest, 20)}},
    {"Ctrl", HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, false, 0, {Hex(4, 4)}},
    {"BMC", HARDWARE_DEVICE_PATH, HW_BMC_DP, 13, false, 0, {Hex(4, 1), Hex(5, 8)}},
    // ACPI
    AcpiForm("PciRoot", PNP(0x0A03)),
    AcpiForm("PcieRoot", PNP(0x0A08)),
    AcpiForm("Floppy", PNP(0x0604)),
    AcpiForm("Keyboard", PNP(0x0301)),
    AcpiForm("Serial", PNP(0x0501)),
    AcpiForm("ParallelPort", PNP(0x0401)),
    {"Acpi", ACPI_DEVICE_PATH, ACPI_DP, 12, false, 0, {Kind(FIELD_KIND::Eisa, 4), Hex(8, 4)}},
    {"AcpiExp",
     ACPI_DEVICE_PATH,
     ACPI_EXTENDED_DP,
     16,
     true,
     0,
     {Kind(FIELD_KIND::Eisa, 4), Kind(FIELD_KIND::Eisa, 12), Kind(FIELD_KIND::AcpiExString, 16, 0, 1), Const(8, 4, 0),
      Kind(FIELD_KIND::AcpiExEmpty, 16, 0, 0), Kind(FIELD_KIND::AcpiExEmpty, 16, 0, 2)}},
    {"AcpiEx",
     ACPI_DEVICE_PATH,
     ACPI_EXTENDED_DP,
     16,
     true,
     0,
     {Kind(FIELD_KIND::Eisa, 4), Kind(FIELD_KIND::Eisa, 12), Hex(8, 4), Kind(FIELD_KIND::AcpiExString, 16, 0, 0),
      Kind(FIELD_KIND::AcpiExString, 16, 0, 2), Kind(FIELD_KIND::AcpiExString, 16, 0, 1)}},
    {"AcpiAdr", ACPI_DEVICE_PATH, ACPI_ADR_DP, 8, true, 0, {Kind(FIELD_KIND::AdrList, 4)}},
    // Messaging
    {"Ata",
     MESSAGING_DEVICE_PATH,
     MSG_ATAPI_DP,
     8,
     false,
     0,
     {Enum(4, 1, ATA_CHANNELS), Enum(5, 1, ATA_DRIVES), Hex(6, 2)}},
    {"Scsi", MESSAGING_DEVICE_PATH, MSG_SCSI_DP, 8, false, 0, {Hex(4, 2), Hex(6, 2)}},
    {"Fibre", MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, 24, false, 0, {Hex(8, 8), Hex(16, 8)}},
    {"FibreEx",
     MESSAGING_DEVICE_PATH,
     MSG_FIBRECHANNELEX_DP,
     24,
     false,
     0,
     {Kind(FIELD_KIND::BigEndianBytes, 8, 8), Kind(FIELD_KIND::BigEndianBytes, 16, 8)}},
    {"I1394", MESSAGING_DEVICE_PATH, MSG_1394_DP, 16, false, 0, {Hex(8, 8)}},
    {"USB", MESSAGING_DEVICE_PATH, MSG_USB_DP, 6, false, 0, {Hex(4, 1), Hex(5, 1)}},
    {"I2O", MESSAGING_DEVICE_PATH, MSG_I2O_DP, 8, false, 0, {Hex(4, 4)}},
    {"Infiniband",
     MESSAGING_DEVICE_PATH,
     MSG_INFINIBAND_DP,
     48,
     false,
     0,
     {Hex(4, 4), Kind(FIELD_KIND::Guid, 8), Hex(24, 8), Hex(32, 8), Hex(40, 8)}},
    VendorMessagingForm("VenPcAnsi", PC_ANSI),
    VendorMessagingForm("VenVt100", VT_100),
    VendorMessagingForm("VenVt100Plus", VT_100_PLUS),
    VendorMessagingForm("VenUtf8", VT_UTF8),
    VendorMessagingForm("DebugPort", DEBUG_PORT),
    {"UartFlowCtrl",
     MESSAGING_DEVICE_PATH,
     MSG_VENDOR_DP,
     24,
     false,
     0,
     {ConstGuid(UART_FLOW_CONTROL), Enum(20, 4, FLOW_CONTROLS)}},
    {"SAS",
     MESSAGING_DEVICE_PATH,
     MSG_VENDOR_DP,
     44,
     false,
     0,
     {ConstGuid(SAS), Hex(24, 8), Hex(32, 8), Hex(42, 2), Hex(40, 2)}},
    {"VenMsg",
     MESSAGING_DEVICE_PATH,
     MSG_VENDOR_DP,
     20,
     true,
     0,
     {Kind(FIELD_KIND::Guid, 4), Kind(FIELD_KIND::OptionalBytesRest, 20)}},
    {"MAC", MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, 37, false, 0, {Kind(FIELD_KIND::Mac, 4), Hex(36, 1)}},
    {"IPv4",
     MESSAGING_DEVICE_PATH,
     MSG_IPv4_DP,
     27,
     false,
     1,
     {Kind(FIELD_KIND::Ip4, 8, 14), Enum(16, 2, IP_PROTOCOLS), Enum(18, 1, IP4_ORIGINS), Kind(FIELD_KIND::Ip4, 4, 12),
      Kind(FIELD_KIND::Ip4, 19), Kind(FIELD_KIND::Ip4, 23)}},
    {"IPv6",
     MESSAGING_DEVICE_PATH,
     MSG_IPv6_DP,
     60,
     false,
     1,
     {Kind(FIELD_KIND::Ip6, 20, 38), Enum(40, 2, IP_PROTOCOLS), Enum(42, 1, IP6_ORIGINS), Kind(FIELD_KIND::Ip6, 4, 36),
      Dec(43, 1), Kind(FIELD_KIND::Ip6, 44)}},
    {"Uart",
     MESSAGING_DEVICE_PATH,
     MSG_UART_DP,
     19,
     false,
     0,
     {Dec(8, 8), Dec(16, 1), Enum(17, 1, PARITIES), Enum(18, 1, STOP_BITS)}},
    UsbClassForm("UsbAudio", 0x01),
    UsbClassForm("UsbCDCControl", 0x02),
    UsbClassForm("UsbHID", 0x03),
    UsbClassForm("UsbImage", 0x06),
    UsbClassForm("UsbPrinter", 0x07),
    UsbClassForm("UsbMassStorage", 0x08),
    UsbClassForm("UsbHub", 0x09),
    UsbClassForm("UsbCDCData", 0x0A),
    UsbClassForm("UsbSmartCard", 0x0B),
    UsbClassForm("UsbVideo", 0x0E),
    UsbClassForm("UsbDiagnostic", 0xDC),
    UsbClassForm("UsbWireless", 0xE0),
    UsbApplicationForm("UsbDeviceFirmwareUpdate", 0x01),
    UsbApplicationForm("UsbIrdaBridge", 0x02),
    UsbApplicationForm("UsbTestAndMeasurement", 0x03),
    {"UsbClass",
     MESSAGING_DEVICE_PATH,
     MSG_USB_CLASS_DP,
     11,
     false,
     0,
     {Hex(4, 2), Hex(6, 2), Hex(8, 1), Hex(9, 1), Hex(10, 1)}},
    {"UsbWwid",
     MESSAGING_DEVICE_PATH,
     MSG_USB_WWID_DP,
     10,
     true,
     0,
     {Hex(6, 2), Hex(8, 2), Hex(4, 2), Kind(FIELD_KIND::Ucs2Rest, 10)}},
    {"Unit", MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, 5, false, 0, {Hex(4, 1)}},
    {"Sata", MESSAGING_DEVICE_PATH, MSG_SATA_DP, 10, false, 0, {Hex(4, 2), Hex(6, 2), Hex(8, 2)}},
    {"iSCSI",
     MESSAGING_DEVICE_PATH,
     MSG_ISCSI_DP,
     18,
     true,
     0,
     {Kind(FIELD_KIND::AsciiRest, 18), Hex(16, 2), Kind(FIELD_KIND::BigEndianBytes, 8, 8), Enum(6, 2, DIGESTS, 1, 1),
      Enum(6, 2, DIGESTS, 3, 1), Enum(6, 2, AUTHENTICATIONS, 11, 3), Enum(4, 2, ISCSI_PROTOCOLS)}},
    {"Vlan", MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 6, false, 0, {Dec(4, 2)}},
    {"SasEx",
     MESSAGING_DEVICE_PATH,
     MSG_SASEX_DP,
     24,
     false,
     0,
     {Kind(FIELD_KIND::BigEndianBytes, 4, 8), Kind(FIELD_KIND::BigEndianBytes, 12, 8), Hex(22, 2), Hex(20, 2)}},
    {"NVMe", MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, 16, false, 0, {Hex(4, 4), Kind(FIELD_KIND::Eui, 8)}},
    {"Uri", MESSAGING_DEVICE_PATH, MSG_URI_DP, 4, true, 0, {Kind(FIELD_KIND::AsciiRest, 4)}},
    {"UFS", MESSAGING_DEVICE_PATH, MSG_UFS_DP, 6, false, 0, {Hex(4, 1), Hex(5, 1)}},
    {"SD", MESSAGING_DEVICE_PATH, MSG_SD_DP, 5, false, 0, {Hex(4, 1)}},
    {"Bluetooth", MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, 10, false, 0, {Kind(FIELD_KIND::Bytes, 4, 6)}},
    {"Wi-Fi", MESSAGING_DEVICE_PATH, MSG_WIFI_DP, 36, false, 0, {Kind(FIELD_KIND::AsciiFixed, 4, 32)}},
    {"eMMC", MESSAGING_DEVICE_PATH, MSG_EMMC_DP, 5, false, 0, {Hex(4, 1)}},
    {"BluetoothLE",
     MESSAGING_DEVICE_PATH,
     MSG_BLUETOOTH_LE_DP,
     11,
     false,
     0,
     {Kind(FIELD_KIND::Bytes, 4, 6), Hex(10, 1)}},
    {"Dns", MESSAGING_DEVICE_PATH, MSG_DNS_DP, 5, true, 0, {Kind(FIELD_KIND::DnsList, 4)}},
    // Media
    {"HD",
     MEDIA_DEVICE_PATH,
     MEDIA_HARDDRIVE_DP,
     42,
     false,
     0,
     {Dec(4, 4), Kind(FIELD_KIND::HdType, 41), Kind(FIELD_KIND::HdSignature, 24), Hex(8, 8), Hex(16, 8)}},
    {"CDROM", MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, 24, false, 0, {Hex(4, 4), Hex(8, 8), Hex(16, 8)}},
    {"VenMedia",
     MEDIA_DEVICE_PATH,
     MEDIA_VENDOR_DP,
     20,
     true,
     0,
     {Kind(FIELD_KIND::Guid, 4), Kind(FIELD_KIND::OptionalBytesRest, 20)}},
    {"Media", MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, 20, false, 0, {Kind(FIELD_KIND::Guid, 4)}},
    {"FvFile", MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, false, 0, {Kind(FIELD_KIND::Guid, 4)}},
    {"Fv", MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 20, false, 0, {Kind(FIELD_KIND::Guid, 4)}},
    {"Offset", MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, 24, false, 0, {Hex(8, 8), Hex(16, 8)}},
    RamDiskForm("VirtualDisk", VIRTUAL_DISK),
    RamDiskForm("VirtualCD", VIRTUAL_CD),
    RamDiskForm("PersistentVirtualDisk", PERSISTENT_VIRTUAL_DISK),
    RamDiskForm("PersistentVirtualCD", PERSISTENT_VIRTUAL_CD),
    {"RamDisk",
     MEDIA_DEVICE_PATH,
     MEDIA_RAM_DISK_DP,
     38,
     false,
     0,
     {Hex(4, 8), Hex(12, 8), Dec(36, 2), Kind(FIELD_KIND::Guid, 20)}},
    // BIOS boot specification
    {"BBS",
     BBS_DEVICE_PATH,
     BBS_BBS_DP,
     8,
     true,
     2,
     {Enum(4, 2, BBS_TYPES), Kind(FIELD_KIND::AsciiZRest, 8), Hex(6, 2)}},
};
}  // namespace

std::span<const NODE_FORM> NodeForms() { return FORMS; }
