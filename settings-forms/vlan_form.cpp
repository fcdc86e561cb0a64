// TagNetSetup: a "VLAN Configuration" form for every controller that carries the VLAN configuration protocol,
// on a child handle of its own. The form talks to the protocol directly; nothing is stored here.
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "libraries/hii-forms/config_string.h"
#include "libraries/hii-forms/ifr_builder.h"
#include "libraries/net/driver_support.h"
#include "libraries/net/name_table.h"
#include "libraries/net/nic_identity.h"
#include "tolv/network_setup.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/hii/hii_config_access.h"
#include "uefi/hii/hii_config_routing.h"
#include "uefi/network/vlan_config.h"
#include "vlan_form_forms.h"
#include "vlan_form_strings.h"

namespace {

constexpr UINT32 VLAN_FORM_SIGNATURE = SIGNATURE_32('V', 'C', 'P', 'D');
constexpr UINTN MAX_LISTED_VLANS = 100;
constexpr CHAR16 VARSTORE_NAME[] = u"VlanNvData";

using VLAN_NV_DATA = VLAN_NV_DATA_STORE;
static_assert(sizeof(VLAN_NV_DATA) == 104);
static_assert(offsetof(VLAN_NV_DATA, VlanList) == 3);

struct VLAN_FORM_PRIVATE {
  UINT32 Signature;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_DEVICE_PATH_PROTOCOL* ChildDevicePath;
  EFI_HANDLE ControllerHandle;
  EFI_HANDLE ImageHandle;
  EFI_DEVICE_PATH_PROTOCOL* ParentDevicePath;
  EFI_VLAN_CONFIG_PROTOCOL* VlanConfig;
  CHAR16* MacString;
  UINT16 NumberOfVlan;
  UINT16 VlanId[MAX_LISTED_VLANS];
};

#define VLAN_FORM_FROM_ACCESS(A) BASE_CR(A, VLAN_FORM_PRIVATE, ConfigAccess)

#pragma pack(push, 1)
struct VENDOR_NODE {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

EFI_STATUS EFIAPI VlanFormExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                        CHAR16** Progress, CHAR16** Results);
EFI_STATUS EFIAPI VlanFormRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                      CHAR16** Progress);
EFI_STATUS EFIAPI VlanFormCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                   EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                   EFI_BROWSER_ACTION_REQUEST* ActionRequest);

constexpr VLAN_FORM_PRIVATE VLAN_FORM_TEMPLATE = {VLAN_FORM_SIGNATURE,
                                                  {VlanFormExtractConfig, VlanFormRouteConfig, VlanFormCallback},
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  0,
                                                  {}};

EFI_DRIVER_BINDING_PROTOCOL VlanFormBinding;
EFI_COMPONENT_NAME_PROTOCOL VlanFormName;
EFI_COMPONENT_NAME2_PROTOCOL VlanFormName2;

constexpr NAME_TABLE_ENTRY DRIVER_NAME_TABLE[] = {
    {const_cast<CHAR8*>("eng;en"), const_cast<CHAR16*>(u"VLAN Configuration Driver")},
    {nullptr, nullptr},
};

// The list between the two labels of the configuration form, rebuilt from what the VLAN layer holds. Without an
// answer from it the list is empty.
void VlanFormUpdateList(VLAN_FORM_PRIVATE* Private) {
  UINT16 Count = 0;
  EFI_VLAN_FIND_DATA* Entries = nullptr;
  if (EFI_ERROR(Private->VlanConfig->Find(Private->VlanConfig, nullptr, &Count, &Entries))) {
    Count = 0;
    Entries = nullptr;
  }
  PoolPtr<EFI_VLAN_FIND_DATA> Owned(Entries);
  if (Count > MAX_LISTED_VLANS) Count = MAX_LISTED_VLANS;
  Private->NumberOfVlan = Count;
  IFR_OPCODE_BUFFER* Start = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* End = IfrOpBufferCreate();
  Defer Free([&] {
    if (Start) IfrOpBufferFree(Start);
    if (End) IfrOpBufferFree(End);
  });
  if (!Start || !End || !IfrOpAddLabel(Start, LABEL_LIST_START) || !IfrOpAddLabel(End, LABEL_LIST_END)) return;
  for (UINT16 Index = 0; Index < Count; ++Index) {
    CHAR16 Prompt[40];
    FormatSPrint(Prompt, sizeof(Prompt), u"  VLAN ID:%4d, Priority:%d", UINTN(Entries[Index].VlanId),
                 UINTN(Entries[Index].Priority));
    const EFI_STRING_ID Id = HiiStringSetAllLangs(Private->HiiHandle, 0, Prompt, nullptr);
    const UINT16 Question = UINT16(offsetof(VLAN_NV_DATA, VlanList) + Index);
    IfrOpAddCheckBox(Start, Question, VARSTORE_ID_VLAN_NV_DATA, Question, Id, STR_VLAN_SELECT_FOR_REMOVE, 0, 0,
                     nullptr);
    Private->VlanId[Index] = Entries[Index].VlanId;
  }
  IfrOpUpdateForm(Private->HiiHandle, &VLAN_FORMSET_GUID, FORM_ID_CONFIG, Start, End);
}

EFI_STATUS EFIAPI VlanFormExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                        CHAR16** Progress, CHAR16** Results) {
  if (!Progress || !Results) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Request);
  if (Request && !HiiCfgHeaderMatches(Request, &VLAN_FORMSET_GUID, VARSTORE_NAME)) return EFI_NOT_FOUND;
  VLAN_FORM_PRIVATE* Private = VLAN_FORM_FROM_ACCESS(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(This));
  // The id and priority fields start empty on every visit: the VLAN layer's list is the only state.
  const VLAN_NV_DATA Data{};
  return HiiCfgExtractBlock(Request, &VLAN_FORMSET_GUID, VARSTORE_NAME, Private->DriverHandle,
                            reinterpret_cast<const UINT8*>(&Data), sizeof(Data), Progress, Results);
}

EFI_STATUS EFIAPI VlanFormRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                      CHAR16** Progress) {
  if (!This || !Configuration || !Progress) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Configuration);
  if (!HiiCfgHeaderMatches(Configuration, &VLAN_FORMSET_GUID, VARSTORE_NAME)) return EFI_NOT_FOUND;
  *Progress = const_cast<CHAR16*>(Configuration) + StrLength(Configuration);
  return EFI_SUCCESS;
}

void ConnectRecursively(EFI_HANDLE Handle) { LibBootServices->ConnectController(Handle, nullptr, nullptr, TRUE); }

EFI_STATUS EFIAPI VlanFormCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                   EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE*,
                                   EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN || Action == EFI_BROWSER_ACTION_FORM_CLOSE) return EFI_SUCCESS;
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  VLAN_FORM_PRIVATE* Private = VLAN_FORM_FROM_ACCESS(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(This));
  VLAN_NV_DATA Data{};
  HiiCfgReadBrowserBuffer(&VLAN_FORMSET_GUID, VARSTORE_NAME, sizeof(Data), reinterpret_cast<UINT8*>(&Data));
  EFI_VLAN_CONFIG_PROTOCOL* Vlan = Private->VlanConfig;
  if (Action == EFI_BROWSER_ACTION_CHANGED && QuestionId == QUESTION_ID_ADD_VLAN) {
    Vlan->Set(Vlan, Data.VlanId, Data.Priority);
    VlanFormUpdateList(Private);
    EFI_HANDLE Child = NetFindVlanChild(Private->ControllerHandle, Data.VlanId);
    ConnectRecursively(Child ? Child : Private->ControllerHandle);
    if (ActionRequest) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
    Data.VlanId = 0;
    Data.Priority = 0;
  } else if (Action == EFI_BROWSER_ACTION_CHANGED && QuestionId == QUESTION_ID_REMOVE_VLAN) {
    for (UINTN Index = 0; Index < Private->NumberOfVlan; ++Index)
      if (Data.VlanList[Index] != 0) Vlan->Remove(Vlan, Private->VlanId[Index]);
    VlanFormUpdateList(Private);
    if (Private->NumberOfVlan == 0) ConnectRecursively(Private->ControllerHandle);
    if (ActionRequest) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
    MemZero(Data.VlanList, sizeof(Data.VlanList));
  } else if (Action == EFI_BROWSER_ACTION_CHANGING && QuestionId == QUESTION_ID_ENTER_MENU) {
    VlanFormUpdateList(Private);
  }
  HiiCfgWriteBrowserBuffer(&VLAN_FORMSET_GUID, VARSTORE_NAME, sizeof(Data), reinterpret_cast<const UINT8*>(&Data),
                           nullptr);
  return EFI_SUCCESS;
}

// Each step that succeeded leaves its mark in the record, so that VlanFormUninstall undoes exactly those.
struct INSTALL_STEPS {
  BOOLEAN ChildOpen;
};

EFI_STATUS VlanFormInstall(VLAN_FORM_PRIVATE* Private, INSTALL_STEPS* Steps) {
  VENDOR_NODE Node = {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, VLAN_FORMSET_GUID},
                      {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};
  Private->ChildDevicePath = DevPathAppendNode(Private->ParentDevicePath, &Node.Vendor.Header);
  if (!Private->ChildDevicePath) return EFI_OUT_OF_RESOURCES;
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(&Private->DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                         Private->ChildDevicePath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                         &Private->ConfigAccess, nullptr));
  void* Vlan;
  TRY(LibBootServices->OpenProtocol(Private->ControllerHandle, &EFI_VLAN_CONFIG_PROTOCOL_GUID, &Vlan,
                                    Private->ImageHandle, Private->DriverHandle,
                                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  Steps->ChildOpen = TRUE;
  Private->HiiHandle = HiiPackageListAdd(&VLAN_FORMSET_GUID, Private->DriverHandle, VlanStrings, VlanForms, nullptr);
  if (!Private->HiiHandle) return EFI_OUT_OF_RESOURCES;
  TRY(NetFormatMacString(Private->ControllerHandle, Private->ImageHandle, &Private->MacString));
  CHAR16 Title[91];
  FormatSPrint(Title, sizeof(Title), u"VLAN Configuration (MAC:%s)", Private->MacString);
  HiiStringSetAllLangs(Private->HiiHandle, STR_VLAN_FORM_SET_HELP, Title, nullptr);
  HiiStringSetAllLangs(Private->HiiHandle, STR_VLAN_FORM_HELP, Title, nullptr);
  return EFI_SUCCESS;
}

EFI_STATUS VlanFormUninstall(VLAN_FORM_PRIVATE* Private, BOOLEAN ChildOpen) {
  if (ChildOpen)
    TRY(LibBootServices->CloseProtocol(Private->ControllerHandle, &EFI_VLAN_CONFIG_PROTOCOL_GUID, Private->ImageHandle,
                                       Private->DriverHandle));
  if (Private->DriverHandle) {
    const EFI_STATUS Status = LibBootServices->UninstallMultipleProtocolInterfaces(
        Private->DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Private->ChildDevicePath,
        &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Private->ConfigAccess, nullptr);
    if (EFI_ERROR(Status)) {
      void* Vlan;
      if (ChildOpen)
        LibBootServices->OpenProtocol(Private->ControllerHandle, &EFI_VLAN_CONFIG_PROTOCOL_GUID, &Vlan,
                                      Private->ImageHandle, Private->DriverHandle,
                                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      return Status;
    }
    Private->DriverHandle = nullptr;
  }
  if (Private->ChildDevicePath) {
    PoolFree(Private->ChildDevicePath);
    Private->ChildDevicePath = nullptr;
  }
  if (Private->MacString) {
    PoolFree(Private->MacString);
    Private->MacString = nullptr;
  }
  if (Private->HiiHandle) {
    HiiPackageListRemove(Private->HiiHandle);
    Private->HiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VlanFormSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                    EFI_DEVICE_PATH_PROTOCOL*) {
  void* Vlan;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_VLAN_CONFIG_PROTOCOL_GUID, &Vlan, This->DriverBindingHandle,
                                    Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  LibBootServices->CloseProtocol(Controller, &EFI_VLAN_CONFIG_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VlanFormStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  void* Existing;
  if (!EFI_ERROR(LibBootServices->OpenProtocol(Controller, &VLAN_FORM_PRIVATE_GUID, &Existing,
                                               This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_ALREADY_STARTED;
  EFI_VLAN_CONFIG_PROTOCOL* Vlan;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_VLAN_CONFIG_PROTOCOL_GUID, reinterpret_cast<void**>(&Vlan),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  INSTALL_STEPS Steps{};
  VLAN_FORM_PRIVATE* Private = nullptr;
  auto Undo = [&](EFI_STATUS Status) {
    if (Private) {
      VlanFormUninstall(Private, Steps.ChildOpen);
      PoolFree(Private);
    }
    LibBootServices->CloseProtocol(Controller, &EFI_VLAN_CONFIG_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
    return Status;
  };
  EFI_DEVICE_PATH_PROTOCOL* Path;
  EFI_STATUS Status =
      LibBootServices->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) return Undo(Status);
  Private = static_cast<VLAN_FORM_PRIVATE*>(PoolAllocCopy(sizeof(VLAN_FORM_TEMPLATE), &VLAN_FORM_TEMPLATE));
  if (!Private) return Undo(EFI_OUT_OF_RESOURCES);
  Private->ImageHandle = This->DriverBindingHandle;
  Private->ControllerHandle = Controller;
  Private->ParentDevicePath = Path;
  Private->VlanConfig = Vlan;
  Status = VlanFormInstall(Private, &Steps);
  if (!EFI_ERROR(Status)) {
    EFI_HANDLE Handle = Controller;
    Status = LibBootServices->InstallMultipleProtocolInterfaces(&Handle, &VLAN_FORM_PRIVATE_GUID, Private, nullptr);
  }
  if (EFI_ERROR(Status)) return Undo(Status);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VlanFormStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                               EFI_HANDLE* ChildHandleBuffer) {
  VLAN_FORM_PRIVATE* Private;
  TRY(LibBootServices->OpenProtocol(Controller, &VLAN_FORM_PRIVATE_GUID, reinterpret_cast<void**>(&Private),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  if (NumberOfChildren == 0) {
    TRY(LibBootServices->UninstallMultipleProtocolInterfaces(Controller, &VLAN_FORM_PRIVATE_GUID, Private, nullptr));
    LibBootServices->CloseProtocol(Controller, &EFI_VLAN_CONFIG_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
    // The form goes first when the driver model stops its child; a direct stop takes it here.
    if (Private->DriverHandle) VlanFormUninstall(Private, TRUE);
    PoolFree(Private);
    return EFI_SUCCESS;
  }
  if (NumberOfChildren == 1 && ChildHandleBuffer[0] == Private->DriverHandle) return VlanFormUninstall(Private, TRUE);
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI VlanNameGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                        CHAR16** DriverName) {
  return UefiNameTableLookup(Language, This->SupportedLanguages, DRIVER_NAME_TABLE, DriverName, This == &VlanFormName);
}

EFI_STATUS EFIAPI VlanNameGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL*, EFI_HANDLE, EFI_HANDLE, const CHAR8*,
                                            CHAR16**) {
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS EFIAPI VlanFormDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  VlanFormBinding = {VlanFormSupported, VlanFormStart, VlanFormStop, 0xA, nullptr, nullptr};
  VlanFormName = {VlanNameGetDriverName, VlanNameGetControllerName, "eng"};
  VlanFormName2 = {VlanNameGetDriverName, VlanNameGetControllerName, "en"};
  return UefiInstallDriverBindingNames(ImageHandle, SystemTable, &VlanFormBinding, ImageHandle, &VlanFormName,
                                       &VlanFormName2);
}
