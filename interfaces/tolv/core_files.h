// The names of the firmware core's own files in the firmware volumes.
#pragma once

#include "uefi/base.h"

// DxeCore.efi: the DXE volume's DXE-core file (type 5), which the early phase loads and enters with the HOB list.
inline constexpr EFI_GUID DXE_CORE_FILE_GUID = {
    0x131a3a9c, 0x3395, 0x42b5, {0x83, 0x7d, 0x7c, 0x16, 0x37, 0xdf, 0x17, 0x81}};

// StorageDxe.efi: disk I/O, partitions and FAT, a driver-model driver file of the DXE volume.
inline constexpr EFI_GUID STORAGE_DXE_FILE_GUID = {
    0xe6f91217, 0x42ec, 0x4eee, {0xbf, 0x57, 0x1c, 0x27, 0x71, 0x8c, 0x80, 0x75}};

// DiskControllers.efi: the virtio-blk, AHCI and IDE drivers, a driver-model driver file of the DXE volume.
inline constexpr EFI_GUID DISK_CONTROLLERS_FILE_GUID = {
    0xbeb1edad, 0xf9d5, 0x4075, {0xb4, 0x2e, 0x3c, 0xe4, 0x86, 0x65, 0x58, 0xf9}};

// NetworkDxe.efi: deferred procedure calls, the managed network with VLANs, ARP, DHCP4, UDP4 and MTFTP4.
inline constexpr EFI_GUID NETWORK_DXE_FILE_GUID = {
    0x6a0942b6, 0x9a09, 0x4a69, {0xaa, 0x8a, 0x8c, 0x3a, 0x44, 0xa7, 0x46, 0xef}};

// NetworkCards.efi: the virtio-net driver, a driver-model driver file of the DXE volume.
inline constexpr EFI_GUID NETWORK_CARDS_FILE_GUID = {
    0x39bd038a, 0x381e, 0x4e19, {0xb0, 0x82, 0x2f, 0x2d, 0xc4, 0xc6, 0xfd, 0x06}};
