// The iSCSI root path of DHCP option 17, and the DHCP exchange that brings it and the initiator's lease.
#pragma once

#include "network/iscsi/session/iscsi_session.h"
#include "uefi/network/dhcp4.h"

// "iscsi:" server ":" protocol ":" port ":" LUN ":" target name, the name keeping any ':' it holds. Overwrites
// the target fields of Config one by one: those converted before a failure stay. EFI_NOT_FOUND when the text is
// no iSCSI root path, EFI_INVALID_PARAMETER when a field is wrong.
EFI_STATUS IscsiParseRootPathOption(ISCSI_PORT_CONFIG* Config, UINTN Length, const UINT8* Data);
