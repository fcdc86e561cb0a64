// The iSCSI initiator name protocol: the node's iSCSI name, as ASCII with its terminator.
#pragma once

#include "uefi/base.h"

struct EFI_ISCSI_INITIATOR_NAME_PROTOCOL;
inline constexpr EFI_GUID EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID = {
    0x59324945, 0xec44, 0x4c0d, {0xb1, 0xcd, 0x9d, 0xb1, 0x39, 0xdf, 0x07, 0x0c}};

// Sizes are in bytes, the terminator included.
struct EFI_ISCSI_INITIATOR_NAME_PROTOCOL {
  EFI_STATUS(EFIAPI* Get)(EFI_ISCSI_INITIATOR_NAME_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* Set)(EFI_ISCSI_INITIATOR_NAME_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
};
