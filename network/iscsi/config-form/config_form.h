// The iSCSI configuration form: the initiator name and one page per controller that the driver has seen.
#pragma once

#include "network/iscsi/session/iscsi_session.h"

// Registers the form set and its access protocol on a handle of their own.
EFI_STATUS IscsiCfgFormInstall();
// Removes every port, the packages and the handle.
EFI_STATUS IscsiCfgFormUninstall(EFI_HANDLE DriverHandle);
// Adds the controller's port (reading its stored settings) or removes it, and rebuilds the list of port links.
EFI_STATUS IscsiCfgUpdatePortList(EFI_HANDLE DriverHandle, EFI_HANDLE Controller, BOOLEAN Add);
