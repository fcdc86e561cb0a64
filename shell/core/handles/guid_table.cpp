// The display names of the protocol and data GUIDs that the shell knows, in table order. Rows whose GUID
// no definition of ours gives yet carry none: a lookup by name finds them, a lookup by GUID never does.
#include "handle_info_strings.h"
#include "pi/arch_protocols.h"
#include "pi/cpu_io2.h"
#include "pi/firmware_volume2.h"
#include "pi/firmware_volume_block.h"
#include "pi/pcd.h"
#include "pi/s3_save_state.h"
#include "shell/core/handles/guid_names.h"
#include "shell/shell_dynamic_command.h"
#include "shell/shell_parameters.h"
#include "shell/shell_protocol.h"
#include "tolv/pcd.h"
#include "uefi/buses/pci_io.h"
#include "uefi/buses/pci_root_bridge_io.h"
#include "uefi/buses/usb_io.h"
#include "uefi/console/absolute_pointer.h"
#include "uefi/console/edid.h"
#include "uefi/console/graphics_output.h"
#include "uefi/console/serial_io.h"
#include "uefi/console/simple_pointer.h"
#include "uefi/console/simple_text.h"
#include "uefi/console/uga_draw.h"
#include "uefi/debug_support.h"
#include "uefi/device-path/device_path.h"
#include "uefi/device-path/device_path_from_text.h"
#include "uefi/device-path/device_path_to_text.h"
#include "uefi/device-path/device_path_utilities.h"
#include "uefi/driver-model/driver_configuration.h"
#include "uefi/driver-model/driver_diagnostics.h"
#include "uefi/driver-model/driver_health.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/driver-model/driver_supported_efi_version.h"
#include "uefi/global_variable.h"
#include "uefi/hii/form_browser2.h"
#include "uefi/hii/hii_config_access.h"
#include "uefi/hii/hii_config_keyword.h"
#include "uefi/hii/hii_config_routing.h"
#include "uefi/hii/hii_database.h"
#include "uefi/hii/hii_font.h"
#include "uefi/hii/hii_image.h"
#include "uefi/hii/hii_string.h"
#include "uefi/images/decompress.h"
#include "uefi/images/load_file.h"
#include "uefi/images/loaded_image.h"
#include "uefi/network/adapter_information.h"
#include "uefi/network/arp.h"
#include "uefi/network/dhcp4.h"
#include "uefi/network/ip4.h"
#include "uefi/network/ip4_config2.h"
#include "uefi/network/ip6.h"
#include "uefi/network/ip6_config.h"
#include "uefi/network/ipsec.h"
#include "uefi/network/iscsi_initiator_name.h"
#include "uefi/network/managed_network.h"
#include "uefi/network/mtftp4.h"
#include "uefi/network/simple_network.h"
#include "uefi/network/tcp4.h"
#include "uefi/network/udp4.h"
#include "uefi/network/vlan_config.h"
#include "uefi/storage/block_io.h"
#include "uefi/storage/disk_io.h"
#include "uefi/storage/ext_scsi_pass_thru.h"
#include "uefi/storage/partition.h"
#include "uefi/storage/scsi_io.h"
#include "uefi/storage/simple_file_system.h"
#include "uefi/tables/acpi_table.h"
#include "uefi/tables/smbios.h"
#include "uefi/timestamp.h"
#include "uefi/unicode_collation.h"

// Eight rows describe their protocol on a handle through a dumper.
const GUID_NAME_ENTRY HANDLE_INFO_MAIN_TABLE[] = {
    {STR_GUID_LOADEDIMAGE, &EFI_LOADED_IMAGE_PROTOCOL_GUID, HandleInfoDumpLoadedImage},
    {STR_GUID_DEVICEPATH, &EFI_DEVICE_PATH_PROTOCOL_GUID, HandleInfoDumpDevicePath},
    {STR_GUID_IMAGEDEVICEPATH, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, HandleInfoDumpDevicePath},
    {STR_GUID_DEVICEPATHUTILITIES, &EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID, nullptr},
    {STR_GUID_DEVICEPATHTOTEXT, &EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, nullptr},
    {STR_GUID_DEVICEPATHFROMTEXT, &EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr},
    {STR_GUID_DEVICEPATHPCANSI, &EFI_PC_ANSI_GUID, nullptr},
    {STR_GUID_DEVICEPATHVT100, &EFI_VT_100_GUID, nullptr},
    {STR_GUID_DEVICEPATHVT100_PLUS, &EFI_VT_100_PLUS_GUID, nullptr},
    {STR_GUID_DEVICEPATHVTUTF8, &EFI_VT_UTF8_GUID, nullptr},
    {STR_GUID_DRIVERBINDING, &EFI_DRIVER_BINDING_PROTOCOL_GUID, nullptr},
    {STR_GUID_PLATFORMOVERRIDE, &EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL_GUID, nullptr},
    {STR_GUID_BUSSPECIFICDRIVEROVERRIDE, &EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID, nullptr},
    {STR_GUID_DRIVERDIAGNOSTICS, &EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID, nullptr},
    {STR_GUID_DRIVERDIAGNOSTICS2, &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID, nullptr},
    {STR_GUID_COMPONENTNAME, &EFI_COMPONENT_NAME_PROTOCOL_GUID, nullptr},
    {STR_GUID_COMPONENTNAME2, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, nullptr},
    {STR_GUID_PLATFORMTODRIVERCONFIGURATION, &EFI_PLATFORM_TO_DRIVER_CONFIGURATION_PROTOCOL_GUID, nullptr},
    {STR_GUID_DRIVERVERSION, &EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID, HandleInfoDumpSupportedEfiVersion},
    {STR_GUID_SIMPLETEXTIN, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, nullptr},
    {STR_GUID_SIMPLETEXTINEX, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, nullptr},
    {STR_GUID_SIMPLETEXTOUT, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, HandleInfoDumpTextOut},
    {STR_GUID_SIMPLEPOINTER, &EFI_SIMPLE_POINTER_PROTOCOL_GUID, nullptr},
    {STR_GUID_ABSOLUTEPOINTER, &EFI_ABSOLUTE_POINTER_PROTOCOL_GUID, nullptr},
    {STR_GUID_SERIALIO, &EFI_SERIAL_IO_PROTOCOL_GUID, nullptr},
    {STR_GUID_GRAPHICSOUTPUT, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, HandleInfoDumpGraphicsOutput},
    {STR_GUID_EDIDDISCOVERED, &EFI_EDID_DISCOVERED_PROTOCOL_GUID, nullptr},
    {STR_GUID_EDIDACTIVE, &EFI_EDID_ACTIVE_PROTOCOL_GUID, nullptr},
    {STR_GUID_EDIDOVERRIDE, &EFI_EDID_OVERRIDE_PROTOCOL_GUID, nullptr},
    {STR_GUID_CONSOLEIN, nullptr, nullptr},
    {STR_GUID_CONSOLEOUT, nullptr, nullptr},
    {STR_GUID_STDERR, nullptr, nullptr},
    {STR_GUID_LOADFILE, &EFI_LOAD_FILE_PROTOCOL_GUID, nullptr},
    {STR_GUID_LOADFILE2, &EFI_LOAD_FILE2_PROTOCOL_GUID, nullptr},
    {STR_GUID_SIMPLEFILESYSTEM, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr},
    {STR_GUID_TAPEIO, nullptr, nullptr},
    {STR_GUID_DISKIO, &EFI_DISK_IO_PROTOCOL_GUID, nullptr},
    {STR_GUID_BLOCKIO, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr},
    {STR_GUID_UNICODECOLLATION, &EFI_UNICODE_COLLATION_PROTOCOL_GUID, nullptr},
    {STR_GUID_UNICODECOLLATION2, &EFI_UNICODE_COLLATION_PROTOCOL2_GUID, nullptr},
    {STR_GUID_PCIROOTBRIDGEIO, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, HandleInfoDumpPciRootBridgeIo},
    {STR_GUID_PCIIO, &EFI_PCI_IO_PROTOCOL_GUID, nullptr},
    {STR_GUID_SCSIPASSTHRU, nullptr, nullptr},
    {STR_GUID_SCSIIO, &EFI_SCSI_IO_PROTOCOL_GUID, nullptr},
    {STR_GUID_EXTENDEDSCSIPASSTHRU, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID, nullptr},
    {STR_GUID_ISCSIINITIATORNAME, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, nullptr},
    {STR_GUID_USBIO, &EFI_USB_IO_PROTOCOL_GUID, nullptr},
    {STR_GUID_USBHOSTCONTROLER, nullptr, nullptr},
    {STR_GUID_USBHOSTCONTROLLER2, nullptr, nullptr},
    {STR_GUID_DEBUGSUPPORT, &EFI_DEBUG_SUPPORT_PROTOCOL_GUID, nullptr},
    {STR_GUID_DEBUGPORT, nullptr, nullptr},
    {STR_GUID_DECOMPRESS, &EFI_DECOMPRESS_PROTOCOL_GUID, nullptr},
    {STR_GUID_ACPITABLE, &EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr},
    {STR_GUID_EBCINTERPRETER, nullptr, nullptr},
    {STR_GUID_SIMPLENETWORK, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, nullptr},
    {STR_GUID_NETWORKINTERFACEIDENTIFIER, nullptr, nullptr},
    {STR_GUID_NETWORKINTERFACEIDENTIFIER31, nullptr, nullptr},
    {STR_GUID_PXEBASECODE, nullptr, nullptr},
    {STR_GUID_PXECALLBACK, nullptr, nullptr},
    {STR_GUID_BIS, nullptr, nullptr},
    {STR_GUID_MANAGEDNETWORKSERVICEBINDING, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, nullptr},
    {STR_GUID_MANAGEDNETWORK, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, nullptr},
    {STR_GUID_ARPSERVICEBINDING, &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, nullptr},
    {STR_GUID_ARP, &EFI_ARP_PROTOCOL_GUID, nullptr},
    {STR_GUID_DHCPV4SERVICEBINDING, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr},
    {STR_GUID_DHCPV4, &EFI_DHCP4_PROTOCOL_GUID, nullptr},
    {STR_GUID_TCPV4SERVICEBINDING, &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr},
    {STR_GUID_TCPV4, &EFI_TCP4_PROTOCOL_GUID, nullptr},
    {STR_GUID_IPV4SERVICEBINDING, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr},
    {STR_GUID_IPV4, &EFI_IP4_PROTOCOL_GUID, nullptr},
    {STR_GUID_IPV4CONFIG, nullptr, nullptr},
    {STR_GUID_IPV4CONFIG2, &EFI_IP4_CONFIG2_PROTOCOL_GUID, nullptr},
    {STR_GUID_UDPV4SERVICEBINDING, &EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr},
    {STR_GUID_UDPV4, &EFI_UDP4_PROTOCOL_GUID, nullptr},
    {STR_GUID_MTFTPV4SERVICEBINDING, &EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr},
    {STR_GUID_MTFTPV4, &EFI_MTFTP4_PROTOCOL_GUID, nullptr},
    {STR_GUID_AUTHENTICATIONINFO, nullptr, nullptr},
    {STR_GUID_HASHSERVICEBINDING, nullptr, nullptr},
    {STR_GUID_HASH, nullptr, nullptr},
    {STR_GUID_HIIFONT, &EFI_HII_FONT_PROTOCOL_GUID, nullptr},
    {STR_GUID_HIISTRING, &EFI_HII_STRING_PROTOCOL_GUID, nullptr},
    {STR_GUID_HIIIMAGE, &EFI_HII_IMAGE_PROTOCOL_GUID, nullptr},
    {STR_GUID_HIIDATABASE, &EFI_HII_DATABASE_PROTOCOL_GUID, nullptr},
    {STR_GUID_HIICONFIGROUTING, &EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, nullptr},
    {STR_GUID_HIICONFIGACCESS, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, nullptr},
    {STR_GUID_HIIFORMBROWSER2, &EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr},
    {STR_GUID_DRIVERFAMILYOVERRIDE, &EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL_GUID, nullptr},
    {STR_GUID_PCD, &PCD_TOKEN_PROTOCOL_GUID, nullptr},
    {STR_GUID_TCG, nullptr, nullptr},
    {STR_GUID_HIIPACKAGELIST, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID, nullptr},
    {STR_GUID_SHELLINTERFACE, nullptr, nullptr},
    {STR_GUID_SHELLENVIRONMENT2, nullptr, nullptr},
    {STR_GUID_SHELLENVIRONMENT, nullptr, nullptr},
    {STR_GUID_DEVICEIO, nullptr, nullptr},
    {STR_GUID_UGADRAW, &EFI_UGA_DRAW_PROTOCOL_GUID, nullptr},
    {STR_GUID_UGAIO, nullptr, nullptr},
    {STR_GUID_EFISYSTEMPARTITION, &EFI_PART_TYPE_EFI_SYSTEM_PART_GUID, nullptr},
    {STR_GUID_LEGACYMBR, &EFI_PART_TYPE_LEGACY_MBR_GUID, nullptr},
    {STR_GUID_DRIVERCONFIGURATION, &EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID, nullptr},
    {STR_GUID_DRIVERCONFIGURATION2, &EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID, nullptr},
    {STR_GUID_ISAIO, nullptr, nullptr},
    {STR_GUID_ISAACPI, nullptr, nullptr},
    {STR_GUID_FILEINFO, &EFI_FILE_INFO_ID, nullptr},
    {STR_GUID_FILESYSTEMINFO, &EFI_FILE_SYSTEM_INFO_ID, nullptr},
    {STR_GUID_EFIGLOBALVARIABLE, &EFI_GLOBAL_VARIABLE, nullptr},
    {STR_GUID_IP6SERVICEBINDING, &EFI_IP6_SERVICE_BINDING_PROTOCOL_GUID, nullptr},
    {STR_GUID_IP6, &EFI_IP6_PROTOCOL_GUID, nullptr},
    {STR_GUID_IP6CONFIG, &EFI_IP6_CONFIG_PROTOCOL_GUID, nullptr},
    {STR_GUID_MTFTP6SERVICEBINDING, nullptr, nullptr},
    {STR_GUID_MTFTP6, nullptr, nullptr},
    {STR_GUID_DHCP6SERVICEBINDING, nullptr, nullptr},
    {STR_GUID_DHCP6, nullptr, nullptr},
    {STR_GUID_UDP6SERVICEBINDING, nullptr, nullptr},
    {STR_GUID_UDP6, nullptr, nullptr},
    {STR_GUID_TCP6SERVICEBINDING, nullptr, nullptr},
    {STR_GUID_TCP6, nullptr, nullptr},
    {STR_GUID_VLANCONFIG, &EFI_VLAN_CONFIG_PROTOCOL_GUID, nullptr},
    {STR_GUID_EAP, nullptr, nullptr},
    {STR_GUID_EAPMANAGEMENT, nullptr, nullptr},
    {STR_GUID_FTP4SERVICEBINDING, nullptr, nullptr},
    {STR_GUID_FTP4, nullptr, nullptr},
    {STR_GUID_IPSECCONFIG, &EFI_IPSEC_CONFIG_PROTOCOL_GUID, nullptr},
    {STR_GUID_DRIVERHEALTH, &EFI_DRIVER_HEALTH_PROTOCOL_GUID, nullptr},
    {STR_GUID_DEFERREDIMAGELOAD, nullptr, nullptr},
    {STR_GUID_USERCREDENTIAL, nullptr, nullptr},
    {STR_GUID_USERMANAGER, nullptr, nullptr},
    {STR_GUID_ATAPASSTHRU, nullptr, nullptr},
    {STR_GUID_FIRMWAREMANAGEMENT, nullptr, nullptr},
    {STR_GUID_IPSEC, &EFI_IPSEC_PROTOCOL_GUID, nullptr},
    {STR_GUID_IPSEC2, &EFI_IPSEC2_PROTOCOL_GUID, nullptr},
    {STR_GUID_KMS, nullptr, nullptr},
    {STR_GUID_BLOCKIO2, &EFI_BLOCK_IO2_PROTOCOL_GUID, nullptr},
    {STR_GUID_STORAGESECURITYCOMMAND, nullptr, nullptr},
    {STR_GUID_USERCREDENTIAL2, nullptr, nullptr},
    {STR_GUID_DISKIO2, &EFI_DISK_IO2_PROTOCOL_GUID, nullptr},
    {STR_GUID_ADAPTERINFO, &EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, HandleInfoDumpAdapterInfo},
    {STR_GUID_IDECONTROLLERINIT, nullptr, nullptr},
    {STR_GUID_DISKINFO, nullptr, nullptr},
    {STR_GUID_BDSARCH, &EFI_BDS_ARCH_PROTOCOL_GUID, nullptr},
    {STR_GUID_CPUARCH, &EFI_CPU_ARCH_PROTOCOL_GUID, nullptr},
    {STR_GUID_METRONOMEARCH, &EFI_METRONOME_ARCH_PROTOCOL_GUID, nullptr},
    {STR_GUID_MONOTONICCOUNTERARCH, &EFI_MONOTONIC_COUNTER_ARCH_PROTOCOL_GUID, nullptr},
    {STR_GUID_REALTIMECLOCKARCH, &EFI_REAL_TIME_CLOCK_ARCH_PROTOCOL_GUID, nullptr},
    {STR_GUID_RESETARCH, &EFI_RESET_ARCH_PROTOCOL_GUID, nullptr},
    {STR_GUID_RUNTIMEARCH, &EFI_RUNTIME_ARCH_PROTOCOL_GUID, nullptr},
    {STR_GUID_SECURITYARCH, &EFI_SECURITY_ARCH_PROTOCOL_GUID, nullptr},
    {STR_GUID_TIMERARCH, &EFI_TIMER_ARCH_PROTOCOL_GUID, nullptr},
    {STR_GUID_VARIABLEWRITEARCH, &EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID, nullptr},
    {STR_GUID_VARIABLEARCH, &EFI_VARIABLE_ARCH_PROTOCOL_GUID, nullptr},
    {STR_GUID_SECURITYPOLICY, nullptr, nullptr},
    {STR_GUID_WATCHDOGTIMERARCH, &EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID, nullptr},
    {STR_GUID_SMARTCARDREADER, nullptr, nullptr},
    {STR_GUID_SMBUSHC, nullptr, nullptr},
    {STR_GUID_FIRMWAREVOLUME2, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr},
    {STR_GUID_FIRMWAREVOLUMEBLOCK, &EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL_GUID, nullptr},
    {STR_GUID_CAPSULEARCH, &EFI_CAPSULE_ARCH_PROTOCOL_GUID, nullptr},
    {STR_GUID_MPSERVICE, nullptr, nullptr},
    {STR_GUID_PCIHOSTBRIDGERESOURCEALLOCATION, nullptr, nullptr},
    {STR_GUID_PCIPLATFORM, nullptr, nullptr},
    {STR_GUID_PCIOVERRIDE, nullptr, nullptr},
    {STR_GUID_PCIENUMERATIONCOMPLETE, nullptr, nullptr},
    {STR_GUID_INCOMPATIBLEPCIDEVICESUPPORT, nullptr, nullptr},
    {STR_GUID_PCIHOTPLUGINIT, nullptr, nullptr},
    {STR_GUID_PCIHOTPLUGREQUEST, nullptr, nullptr},
    {STR_GUID_SMBIOS, &EFI_SMBIOS_PROTOCOL_GUID, nullptr},
    {STR_GUID_S3SAVESTATE, &EFI_S3_SAVE_STATE_PROTOCOL_GUID, nullptr},
    {STR_GUID_S3SMMSAVESTATE, nullptr, nullptr},
    {STR_GUID_RSCHANDLER, &EFI_RSC_HANDLER_PROTOCOL_GUID, nullptr},
    {STR_GUID_SMMRSCHANDLER, nullptr, nullptr},
    {STR_GUID_ACPISDT, nullptr, nullptr},
    {STR_GUID_SIO, nullptr, nullptr},
    {STR_GUID_SMMCPUIO2, nullptr, nullptr},
    {STR_GUID_SMMBASE2, nullptr, nullptr},
    {STR_GUID_SMMACCESS2, nullptr, nullptr},
    {STR_GUID_SMMCONTROL2, nullptr, nullptr},
    {STR_GUID_SMMCONFIG, nullptr, nullptr},
    {STR_GUID_SMMREADYTOLOCK, nullptr, nullptr},
    {STR_GUID_DXESMMREADYTOLOCK, &EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr},
    {STR_GUID_SMMCOMMUNICATION, nullptr, nullptr},
    {STR_GUID_SMMSTATUSCODE, nullptr, nullptr},
    {STR_GUID_SMMCPU, nullptr, nullptr},
    {STR_GUID_SMMPCIROOTBRIDGEIO, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr},
    {STR_GUID_SMMSWDISPATCH2, nullptr, nullptr},
    {STR_GUID_SMMSXDISPATCH2, nullptr, nullptr},
    {STR_GUID_SMMPERIODICTIMERDISPATCH2, nullptr, nullptr},
    {STR_GUID_SMMUSBDISPATCH2, nullptr, nullptr},
    {STR_GUID_SMMGPIDISPATCH2, nullptr, nullptr},
    {STR_GUID_SMMSTANDBYBUTTONDISPATCH2, nullptr, nullptr},
    {STR_GUID_SMMPOWERBUTTONDISPATCH2, nullptr, nullptr},
    {STR_GUID_SMMIOTRAPDISPATCH2, nullptr, nullptr},
    {STR_GUID_PCD_2, &EFI_PCD_PROTOCOL_GUID, nullptr},
    {STR_GUID_FIRMWAREVOLUMEBLOCK2, &EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, nullptr},
    {STR_GUID_CPUIO2, &EFI_CPU_IO2_PROTOCOL_GUID, nullptr},
    {STR_GUID_LEGACYREGION2, nullptr, nullptr},
    {STR_GUID_SALMCAINITPMI, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALBOOTSERVICE, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALBASEIOSERVICES, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALSTALLSERVICES, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALRTCSERVICES, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALVARIABLESERVICES, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALMTCSERVICES, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALRESETSERVICES, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALSTATUSCODESERVICES, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALFVBLOCKSERVICES, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALMPSERVICES, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALPALSERVICES, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALBASESERVICES, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALMCASERVICES, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALPCISERVICES, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALCACHESERVICES, nullptr, nullptr},
    {STR_GUID_EXTENDEDSALMCALOGSERVICES, nullptr, nullptr},
    {STR_GUID_SECURITY2ARCH, &EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr},
    {STR_GUID_SMMENDOFDXE, nullptr, nullptr},
    {STR_GUID_ISAHC, nullptr, nullptr},
    {STR_GUID_ISAHCSERVICEBINDING, nullptr, nullptr},
    {STR_GUID_SIOCONTROL, nullptr, nullptr},
    {STR_GUID_GETPCDINFO, &EFI_GET_PCD_INFO_PROTOCOL_GUID, nullptr},
    {STR_GUID_I2CMASTER, nullptr, nullptr},
    {STR_GUID_I2CIO, nullptr, nullptr},
    {STR_GUID_I2CENUMERATE, nullptr, nullptr},
    {STR_GUID_I2CHOST, nullptr, nullptr},
    {STR_GUID_I2CBUSCONFIGURATIONMANAGEMENT, nullptr, nullptr},
    {STR_GUID_TREE, nullptr, nullptr},
    {STR_GUID_TCG2, nullptr, nullptr},
    {STR_GUID_TIMESTAMP, &EFI_TIMESTAMP_PROTOCOL_GUID, nullptr},
    {STR_GUID_RNG, nullptr, nullptr},
    {STR_GUID_NVMEXPRESSPASSTHRU, nullptr, nullptr},
    {STR_GUID_HASH2SERVICEBINDING, nullptr, nullptr},
    {STR_GUID_HASH2, nullptr, nullptr},
    {STR_GUID_BLOCKIOCRYPTO, nullptr, nullptr},
    {STR_GUID_SMARTCARDREADER_2, nullptr, nullptr},
    {STR_GUID_SMARTCARDEDGE, nullptr, nullptr},
    {STR_GUID_USBFUNCTIONIO, nullptr, nullptr},
    {STR_GUID_BLUETOOTHHC, nullptr, nullptr},
    {STR_GUID_BLUETOOTHIOSERVICEBINDING, nullptr, nullptr},
    {STR_GUID_BLUETOOTHIO, nullptr, nullptr},
    {STR_GUID_BLUETOOTHCONFIG, nullptr, nullptr},
    {STR_GUID_REGULAREXPRESSION, nullptr, nullptr},
    {STR_GUID_BOOTMANAGERPOLICY, nullptr, nullptr},
    {STR_GUID_CONFIGKEYWORDHANDLER, &EFI_CONFIG_KEYWORD_HANDLER_PROTOCOL_GUID, nullptr},
    {STR_GUID_WIFI, nullptr, nullptr},
    {STR_GUID_EAPMANAGEMENT2, nullptr, nullptr},
    {STR_GUID_EAPCONFIGURATION, nullptr, nullptr},
    {STR_GUID_PKCS7VERIFY, nullptr, nullptr},
    {STR_GUID_DNS4SERVICEBINDING, nullptr, nullptr},
    {STR_GUID_DNS4, nullptr, nullptr},
    {STR_GUID_DNS6SERVICEBINDING, nullptr, nullptr},
    {STR_GUID_DNS6, nullptr, nullptr},
    {STR_GUID_HTTPSERVICEBINDING, nullptr, nullptr},
    {STR_GUID_HTTP, nullptr, nullptr},
    {STR_GUID_HTTPUTILITIES, nullptr, nullptr},
    {STR_GUID_REST, nullptr, nullptr},
    {STR_GUID_SHELLPARAMETERS, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, nullptr},
    {STR_GUID_SHELL, &EFI_SHELL_PROTOCOL_GUID, nullptr},
    {STR_GUID_SHELLDYNAMICCOMMAND, &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID, nullptr},
    {STR_GUID_GETPCDINFOPROTOCOL, &PCD_TOKEN_INFO_PROTOCOL_GUID, nullptr},
    {STR_GUID_UNKNOWN_DEVICE, nullptr, nullptr},
};
const UINTN HANDLE_INFO_MAIN_TABLE_ROWS = sizeof(HANDLE_INFO_MAIN_TABLE) / sizeof(HANDLE_INFO_MAIN_TABLE[0]) - 1;
