// What the configuration form keeps: its handles and protocols, the ports it knows and the one being edited.
#pragma once

#include "config_form_forms.h"
#include "foundation/collections/lists.h"
#include "network/iscsi/config-form/config_form.h"
#include "uefi/hii/hii_config_access.h"
#include "uefi/hii/hii_config_routing.h"
#include "uefi/hii/hii_database.h"

using ISCSI_CONFIG_IFR_NVDATA = ISCSI_CONFIG_IFR_NVDATA_STORE;
constexpr UINT32 ISCSI_FORM_SIGNATURE = SIGNATURE_32('I', 'f', 'c', 'i');
// The links to the ports on form 1 carry these question ids, in the order of the list.
constexpr EFI_QUESTION_ID ISCSI_PORT_QUESTION_BASE = 0x1000;

struct ISCSI_FORM_STATE {
  UINT32 Signature;
  EFI_HANDLE DriverHandle;  // carries the form's device path and access protocol
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_HII_DATABASE_PROTOCOL* HiiDatabase;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* HiiConfigRouting;
  EFI_HII_HANDLE HiiHandle;
  struct ISCSI_FORM_PORT_ENTRY* Current;  // NULL until a port is chosen, and again when it goes
  LIST_LINK Ports;
  UINT32 PortCount;
  // Entries of ports that went, kept for their link strings: the string package cannot give a string back,
  // so a port that comes again reuses these ids instead of adding two strings each time.
  LIST_LINK Spares;
  BOOLEAN DeviceListRefreshed;
};

struct ISCSI_FORM_PORT_ENTRY {
  LIST_LINK Link;
  EFI_HANDLE Controller;
  CHAR16 MacText[ISCSI_MAC_TEXT_MAX];
  EFI_STRING_ID PromptId;  // "Port %s"
  EFI_STRING_ID HelpId;    // "Set the iSCSI parameters on port %s"
  ISCSI_PORT_CONFIG Config;
  ISCSI_CHAP_SETTINGS Chap;
};

extern ISCSI_FORM_STATE* IscsiFormState;

ISCSI_FORM_PORT_ENTRY* IscsiCfgPortEntryAt(UINTN Index);
// Removes every port and frees the kept entries of those that went.
void IscsiCfgRemoveAllPorts(ISCSI_FORM_STATE* State);
// Keeps "iSCSIDeviceList" in step with the controllers present, deleting the settings of those that went.
void IscsiCfgRefreshDeviceList();
