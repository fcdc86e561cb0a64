// The driver's name and the names of its channels: "iSCSI IPv4 (MacString=...)" after the controller's MAC text.
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/net/driver_support.h"
#include "libraries/net/name_table.h"
#include "libraries/net/nic_identity.h"
#include "network/iscsi/driver/iscsi_driver.h"
#include "tolv/iscsi_setup.h"

namespace {

constexpr NAME_TABLE_ENTRY DRIVER_NAME_TABLE[] = {
    {const_cast<CHAR8*>("eng;en"), const_cast<CHAR16*>(u"iSCSI Driver")},
    {nullptr, nullptr},
};
constexpr UINTN CONTROLLER_NAME_SIZE = 300;  // bytes

// Rebuilt by every name look-up with a child; NULL until the first one.
NAME_TABLE_ENTRY* ControllerNameTable = nullptr;

EFI_STATUS EFIAPI IscsiNameGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                         CHAR16** DriverName) {
  return UefiNameTableLookup(Language, This->SupportedLanguages, DRIVER_NAME_TABLE, DriverName,
                             This == &IscsiComponentName);
}

EFI_STATUS EFIAPI IscsiNameGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller,
                                             EFI_HANDLE Child, const CHAR8* Language, CHAR16** Name) {
  if (!Controller) return EFI_UNSUPPORTED;
  EFI_HANDLE Nic = NetFindNicHandle(Controller, &EFI_TCP4_PROTOCOL_GUID);
  if (!Nic) Nic = Controller;
  void* Marker = nullptr;
  TRY(LibBootServices->HandleProtocol(Nic, &ISCSI_PRIVATE_TAG_GUID, &Marker));
  if (Child) {
    TRY(UefiIsChildHandle(Controller, Child, &EFI_TCP4_PROTOCOL_GUID));
    EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru = nullptr;
    TRY(LibBootServices->HandleProtocol(Child, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID,
                                        reinterpret_cast<void**>(&PassThru)));
    TRY(IscsiNameBuildControllerName(PassThru));
  }
  return UefiNameTableLookup(Language, This->SupportedLanguages, ControllerNameTable, Name,
                             This == &IscsiComponentName);
}

}  // namespace

EFI_COMPONENT_NAME_PROTOCOL IscsiComponentName = {IscsiNameGetDriverName, IscsiNameGetControllerName, "eng"};
EFI_COMPONENT_NAME2_PROTOCOL IscsiComponentName2 = {IscsiNameGetDriverName, IscsiNameGetControllerName, "en"};

EFI_STATUS IscsiNameBuildControllerName(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru) {
  if (!PassThru) return EFI_INVALID_PARAMETER;
  const ISCSI_NIC_CONTEXT* Context = ISCSI_NIC_CONTEXT_FROM_PASS_THRU(PassThru);
  CHAR16 MacText[ISCSI_MAC_TEXT_MAX];
  TRY(IscsiControllerVariableName(Context->ControllerHandle, MacText));
  CHAR16 Name[CONTROLLER_NAME_SIZE / sizeof(CHAR16)];
  FormatSPrint(Name, sizeof(Name), u"iSCSI IPv4 (MacString=%s)", MacText);
  IscsiNameFreeControllerNames();
  UefiNameTableAdd("eng", IscsiComponentName.SupportedLanguages, &ControllerNameTable, Name, TRUE);
  return UefiNameTableAdd("en", IscsiComponentName2.SupportedLanguages, &ControllerNameTable, Name, FALSE);
}

void IscsiNameFreeControllerNames() {
  UefiNameTableFree(ControllerNameTable);
  ControllerNameTable = nullptr;
}
