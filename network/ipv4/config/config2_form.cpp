// The IPv4 configuration form of one NIC: its packages and access protocol on a child handle of its own, and the
// conversions between the browser's varstore and the NIC's configuration protocol, which alone holds the
// settings. Runs at TPL_CALLBACK or below, as the browser calls.
#include "config2_form_forms.h"
#include "config2_form_strings.h"
#include "foundation/device-path/device_path.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "libraries/hii-forms/config_string.h"
#include "libraries/net/ip4_address.h"
#include "libraries/net/ip4_text.h"
#include "libraries/net/nic_identity.h"
#include "libraries/net/popup.h"
#include "network/ipv4/driver/ip4_driver.h"
#include "tolv/network_setup.h"
#include "uefi/hii/hii_config_routing.h"

namespace {

using IP4_CONFIG2_IFR_NVDATA = IP4_CONFIG2_IFR_NVDATA_STORE;
constexpr UINTN NVDATA_SIZE = sizeof(IP4_CONFIG2_IFR_NVDATA);
constexpr CHAR16 VARSTORE_NAME[] = u"IP4_CONFIG2_IFR_NVDATA";
constexpr UINTN POPUP_ATTRIBUTE = 0x17;  // light grey on blue

#pragma pack(push, 1)
struct FORM_PATH_NODE {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

// A text field of the varstore with its NUL guaranteed.
template <UINTN N>
struct FIELD_TEXT {
  explicit FIELD_TEXT(const CHAR16 (&Field)[N]) {
    MemCopy(Text, Field, sizeof(Field));
    Text[N] = 0;
  }
  CHAR16 Text[N + 1];
};

void ShowMessage(IP4_CONFIG2_STATE* State, EFI_STRING_ID Id) {
  PoolPtr<CHAR16> Text(HiiStringGetBestLang(State->Form.HiiHandle, Id, nullptr));
  EFI_INPUT_KEY Key;
  UefiShowPopUp(POPUP_ATTRIBUTE, &Key, Text ? Text.Get() : u"", nullptr);
}

BOOLEAN IsUnicast(const EFI_IPv4_ADDRESS& Address) { return NetAddrIsUnicast(Ip4NtoHl(Address), 0); }

BOOLEAN MaskAcceptable(const EFI_IPv4_ADDRESS& Mask) {
  return Ip4NtoHl(Mask) == 0 || Ip4Cfg2MaskPrefixLength(&Mask) != 0;
}

template <UINTN N>
EFI_STATUS ParseField(const CHAR16 (&Field)[N], EFI_IPv4_ADDRESS* Address) {
  FIELD_TEXT<N> Text(Field);
  return Ip4Cfg2ParseDotted(Text.Text, Address);
}

EFI_STATUS ParseDns(const IP4_CONFIG2_IFR_NVDATA& Data, EFI_IPv4_ADDRESS** Addresses, UINTN* Count) {
  FIELD_TEXT<255> Text(Data.DnsAddress);
  return Ip4Cfg2ParseDottedList(Text.Text, Addresses, Count);
}

// The DNS list parses and holds only usable hosts; else the message, and nothing is applied.
EFI_STATUS CheckDns(IP4_CONFIG2_STATE* State, const IP4_CONFIG2_IFR_NVDATA& Data, EFI_IPv4_ADDRESS** Addresses,
                    UINTN* Count) {
  const EFI_STATUS Status = ParseDns(Data, Addresses, Count);
  BOOLEAN Usable = !EFI_ERROR(Status);
  for (UINTN Index = 0; Usable && Index < *Count; ++Index) Usable = IsUnicast((*Addresses)[Index]);
  if (Usable) return EFI_SUCCESS;
  if (*Addresses) PoolFree(*Addresses);
  *Addresses = nullptr;
  *Count = 0;
  ShowMessage(State, STR_IP4_CONFIG2_INVALID_DNS);
  return EFI_INVALID_PARAMETER;
}

// Reads an item into a new pool buffer; EFI_NOT_FOUND for an empty item.
EFI_STATUS ReadItem(EFI_IP4_CONFIG2_PROTOCOL* Config, EFI_IP4_CONFIG2_DATA_TYPE Type, PoolPtr<UINT8>& Data,
                    UINTN* Size) {
  *Size = 0;
  EFI_STATUS Status = Config->GetData(Config, Type, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  Data.Reset(static_cast<UINT8*>(PoolAllocZeroed(*Size)));
  if (!Data) return EFI_OUT_OF_RESOURCES;
  return Config->GetData(Config, Type, Size, Data.Get());
}

EFI_STATUS Ip4Cfg2FormFromConfig(IP4_CONFIG2_STATE* State, IP4_CONFIG2_IFR_NVDATA* Data) {
  IP4_SERVICE_DATA* Service = IP4_SERVICE_FROM_CONFIG2(State);
  if (!Service->DefaultInterface || !Service->DefaultInterface->Configured) {
    Data->Configured = 0;
    return EFI_SUCCESS;
  }
  Data->Configured = 1;
  if (State->Policy == Ip4Config2PolicyDhcp) {
    Data->DhcpEnable = 1;
    return EFI_SUCCESS;
  }
  Data->DhcpEnable = 0;
  EFI_IP4_CONFIG2_PROTOCOL* Config = &State->Ip4Config2;
  PoolPtr<UINT8> Info, Gateways, Dns;
  UINTN InfoSize, GatewaySize, DnsSize;
  TRY(ReadItem(Config, Ip4Config2DataTypeInterfaceInfo, Info, &InfoSize));
  EFI_STATUS Status = ReadItem(Config, Ip4Config2DataTypeGateway, Gateways, &GatewaySize);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  Status = ReadItem(Config, Ip4Config2DataTypeDnsServer, Dns, &DnsSize);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;

  auto* Interface = reinterpret_cast<const EFI_IP4_CONFIG2_INTERFACE_INFO*>(Info.Get());
  Ip4Cfg2PrintDotted(&Interface->StationAddress, Data->StationAddress);
  Ip4Cfg2PrintDotted(&Interface->SubnetMask, Data->SubnetMask);
  // The first gateway; without one the field reads 0.0.0.0, which saving skips.
  EFI_IPv4_ADDRESS Gateway{};
  if (Gateways && GatewaySize >= sizeof(Gateway)) MemCopy(&Gateway, Gateways.Get(), sizeof(Gateway));
  Ip4Cfg2PrintDotted(&Gateway, Data->GatewayAddress);
  if (Dns)
    Ip4Cfg2PrintDottedList(reinterpret_cast<const EFI_IPv4_ADDRESS*>(Dns.Get()), DnsSize / sizeof(EFI_IPv4_ADDRESS),
                           Data->DnsAddress, 255);
  return EFI_SUCCESS;
}

void ReplaceArray(void** Slot, void* Fresh) {
  if (*Slot) PoolFree(*Slot);
  *Slot = Fresh;
}

// Sets the manual address and waits, at most five seconds, while the protocol reports it is still applying it.
EFI_STATUS ApplyManualAddress(EFI_IP4_CONFIG2_PROTOCOL* Config, IP4_CONFIG2_FORM_VALUES* Values) {
  EFI_EVENT Timer = nullptr;
  EFI_EVENT Notify = nullptr;
  BOOLEAN Done = FALSE;
  TRY(LibBootServices->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer));
  Defer CloseTimer([&] { LibBootServices->CloseEvent(Timer); });
  TRY(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlagEventNotify, &Done, &Notify));
  Defer CloseNotify([&] { LibBootServices->CloseEvent(Notify); });
  TRY(Config->RegisterDataNotify(Config, Ip4Config2DataTypeManualAddress, Notify));
  EFI_STATUS Status =
      Config->SetData(Config, Ip4Config2DataTypeManualAddress,
                      sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) * Values->ManualAddressCount, Values->ManualAddress);
  if (Status == EFI_NOT_READY) {
    LibBootServices->SetTimer(Timer, TimerRelative, 50000000);
    while (!Done && EFI_ERROR(LibBootServices->CheckEvent(Timer))) {
    }
    if (Done) Status = EFI_SUCCESS;
  }
  Config->UnregisterDataNotify(Config, Ip4Config2DataTypeManualAddress, Notify);
  return Status;
}

EFI_STATUS Ip4Cfg2FormToConfig(IP4_CONFIG2_STATE* State, const IP4_CONFIG2_IFR_NVDATA& Data) {
  if (Data.Configured != 1) return EFI_SUCCESS;
  EFI_IP4_CONFIG2_PROTOCOL* Config = &State->Ip4Config2;
  IP4_CONFIG2_FORM_VALUES* Values = &State->FormValues;
  if (Data.DhcpEnable == 1) {
    UINT32 Policy = Ip4Config2PolicyDhcp;
    return Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
  }
  EFI_IPv4_ADDRESS Address, Mask, Gateway;
  if (EFI_ERROR(ParseField(Data.StationAddress, &Address)) || !IsUnicast(Address)) {
    ShowMessage(State, STR_IP4_CONFIG2_INVALID_ADDRESS);
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(ParseField(Data.SubnetMask, &Mask)) || !MaskAcceptable(Mask)) {
    ShowMessage(State, STR_IP4_CONFIG2_INVALID_MASK);
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(ParseField(Data.GatewayAddress, &Gateway)) || (Ip4NtoHl(Gateway) != 0 && !IsUnicast(Gateway))) {
    ShowMessage(State, STR_IP4_CONFIG2_INVALID_GATEWAY);
    return EFI_INVALID_PARAMETER;
  }
  EFI_IPv4_ADDRESS* Dns = nullptr;
  UINTN DnsCount = 0;
  TRY(CheckDns(State, Data, &Dns, &DnsCount));

  auto* Manual = static_cast<EFI_IP4_CONFIG2_MANUAL_ADDRESS*>(PoolAlloc(sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS)));
  auto* Gateways = static_cast<EFI_IPv4_ADDRESS*>(PoolAlloc(sizeof(EFI_IPv4_ADDRESS)));
  if (!Manual || !Gateways) {
    if (Manual) PoolFree(Manual);
    if (Gateways) PoolFree(Gateways);
    if (Dns) PoolFree(Dns);
    return EFI_OUT_OF_RESOURCES;
  }
  *Manual = {Address, Mask};
  *Gateways = Gateway;
  Values->Policy = Ip4Config2PolicyStatic;
  ReplaceArray(reinterpret_cast<void**>(&Values->ManualAddress), Manual);
  Values->ManualAddressCount = 1;
  ReplaceArray(reinterpret_cast<void**>(&Values->GatewayAddress), Gateways);
  // A gateway of 0.0.0.0 means none: it is not handed to the protocol, which refuses it.
  Values->GatewayAddressCount = Ip4NtoHl(Gateway) != 0 ? 1 : 0;
  ReplaceArray(reinterpret_cast<void**>(&Values->DnsAddress), Dns);
  Values->DnsAddressCount = UINT32(DnsCount);

  UINT32 Policy = Ip4Config2PolicyStatic;
  TRY(Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy));
  EFI_STATUS Status = ApplyManualAddress(Config, Values);
  if (!EFI_ERROR(Status) && Values->GatewayAddressCount != 0)
    Status = Config->SetData(Config, Ip4Config2DataTypeGateway, sizeof(EFI_IPv4_ADDRESS) * Values->GatewayAddressCount,
                             Values->GatewayAddress);
  if (!EFI_ERROR(Status) && Values->DnsAddressCount != 0)
    Status = Config->SetData(Config, Ip4Config2DataTypeDnsServer, sizeof(EFI_IPv4_ADDRESS) * Values->DnsAddressCount,
                             Values->DnsAddress);
  return Status;
}

EFI_STATUS EFIAPI Ip4Cfg2FormExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                           CHAR16** Progress, CHAR16** Results) {
  if (!This || !Progress || !Results) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Request);
  if (Request && !HiiCfgHeaderMatches(Request, &IP4_CONFIG2_FORMSET_GUID, VARSTORE_NAME)) return EFI_NOT_FOUND;
  IP4_CONFIG2_STATE* State = IP4_CONFIG2_STATE_FROM_ACCESS(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(This));
  IP4_CONFIG2_IFR_NVDATA Data{};
  Ip4Cfg2FormFromConfig(State, &Data);
  return HiiCfgExtractBlock(Request, &IP4_CONFIG2_FORMSET_GUID, VARSTORE_NAME, State->Form.ChildHandle,
                            reinterpret_cast<const UINT8*>(&Data), NVDATA_SIZE, Progress, Results);
}

EFI_STATUS EFIAPI Ip4Cfg2FormRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                         CHAR16** Progress) {
  if (!This || !Configuration || !Progress) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Configuration);
  if (!HiiCfgHeaderMatches(Configuration, &IP4_CONFIG2_FORMSET_GUID, VARSTORE_NAME)) return EFI_NOT_FOUND;
  IP4_CONFIG2_STATE* State = IP4_CONFIG2_STATE_FROM_ACCESS(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(This));
  IP4_CONFIG2_IFR_NVDATA Data{};
  // The block is always the varstore's full size, whatever the configuration string claims.
  UINTN Size = NVDATA_SIZE;
  TRY(LibHiiConfigRouting->ConfigToBlock(LibHiiConfigRouting, Configuration, reinterpret_cast<UINT8*>(&Data), &Size,
                                         Progress));
  return Ip4Cfg2FormToConfig(State, Data);
}

EFI_STATUS EFIAPI Ip4Cfg2FormCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                      EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE*,
                                      EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  IP4_CONFIG2_STATE* State = IP4_CONFIG2_STATE_FROM_ACCESS(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(This));
  IP4_CONFIG2_IFR_NVDATA Data{};
  if (!HiiCfgReadBrowserBuffer(&IP4_CONFIG2_FORMSET_GUID, VARSTORE_NAME, NVDATA_SIZE, reinterpret_cast<UINT8*>(&Data)))
    return EFI_NOT_FOUND;
  EFI_IPv4_ADDRESS Address;
  switch (QuestionId) {
    case QUESTION_ID_STATION_ADDRESS:
      if (!EFI_ERROR(ParseField(Data.StationAddress, &Address)) && IsUnicast(Address)) return EFI_SUCCESS;
      ShowMessage(State, STR_IP4_CONFIG2_INVALID_ADDRESS);
      return EFI_INVALID_PARAMETER;
    case QUESTION_ID_SUBNET_MASK:
      if (!EFI_ERROR(ParseField(Data.SubnetMask, &Address)) && MaskAcceptable(Address)) return EFI_SUCCESS;
      ShowMessage(State, STR_IP4_CONFIG2_INVALID_MASK);
      return EFI_INVALID_PARAMETER;
    case QUESTION_ID_GATEWAY_ADDRESS:
      if (!EFI_ERROR(ParseField(Data.GatewayAddress, &Address)) && (Ip4NtoHl(Address) == 0 || IsUnicast(Address)))
        return EFI_SUCCESS;
      ShowMessage(State, STR_IP4_CONFIG2_INVALID_GATEWAY);
      return EFI_INVALID_PARAMETER;
    case QUESTION_ID_DNS_ADDRESS: {
      EFI_IPv4_ADDRESS* Dns = nullptr;
      UINTN Count = 0;
      TRY(CheckDns(State, Data, &Dns, &Count));
      if (Dns) PoolFree(Dns);
      return EFI_SUCCESS;
    }
    case QUESTION_ID_SAVE: {
      const EFI_STATUS Status = Ip4Cfg2FormToConfig(State, Data);
      if (ActionRequest) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
      return Status;
    }
    default: return EFI_SUCCESS;
  }
}

// Strings 3 and 5 name the NIC by its MAC text.
void NameTheForm(IP4_CONFIG2_STATE* State, const CHAR16* MacString) {
  CHAR16 Text[64];
  PoolPtr<CHAR16> Help(HiiStringGetBestLang(State->Form.HiiHandle, STR_IP4_CONFIG2_FORM_SET_HELP, nullptr));
  FormatSPrint(Text, sizeof(Text), u"%s (MAC:%s)", Help ? Help.Get() : u"", MacString);
  HiiStringSetAllLangs(State->Form.HiiHandle, STR_IP4_CONFIG2_FORM_SET_HELP, Text, nullptr);
  FormatSPrint(Text, sizeof(Text), u"MAC:%s", MacString);
  HiiStringSetAllLangs(State->Form.HiiHandle, STR_IP4_CONFIG2_MAC, Text, nullptr);
}

EFI_STATUS InstallForm(IP4_CONFIG2_STATE* State) {
  IP4_SERVICE_DATA* Service = IP4_SERVICE_FROM_CONFIG2(State);
  IP4_CONFIG2_FORM_RECORD* Form = &State->Form;
  Form->Signature = IP4_FORM_SIGNATURE;
  EFI_DEVICE_PATH_PROTOCOL* Parent = DevPathOfHandle(Service->Controller);
  if (!Parent) return EFI_NOT_FOUND;
  FORM_PATH_NODE Node = {
      {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, IP4_CONFIG2_FORM_PATH_GUID},
      {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};
  Form->DevicePath = DevPathAppendNode(Parent, &Node.Vendor.Header);
  if (!Form->DevicePath) return EFI_OUT_OF_RESOURCES;
  Form->ConfigAccess = {Ip4Cfg2FormExtractConfig, Ip4Cfg2FormRouteConfig, Ip4Cfg2FormCallback};
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(&Form->ChildHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                         Form->DevicePath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                         &Form->ConfigAccess, nullptr));
  void* Binding;
  TRY(LibBootServices->OpenProtocol(Service->Controller, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Binding,
                                    Service->Image, Form->ChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  Form->HiiHandle =
      HiiPackageListAdd(&IP4_CONFIG2_FORMSET_GUID, Form->ChildHandle, Ip4Config2Strings, Ip4Config2Forms, nullptr);
  if (!Form->HiiHandle) return EFI_OUT_OF_RESOURCES;
  CHAR16* MacString = nullptr;
  TRY(NetFormatMacString(Service->Controller, Service->Image, &MacString));
  NameTheForm(State, MacString);
  PoolFree(MacString);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS Ip4Cfg2FormInstall(IP4_CONFIG2_STATE* State) {
  const EFI_STATUS Status = InstallForm(State);
  if (EFI_ERROR(Status)) Ip4Cfg2FormUninstall(State);
  return Status;
}

void Ip4Cfg2FormUninstall(IP4_CONFIG2_STATE* State) {
  IP4_SERVICE_DATA* Service = IP4_SERVICE_FROM_CONFIG2(State);
  IP4_CONFIG2_FORM_RECORD* Form = &State->Form;
  if (Form->ChildHandle) {
    LibBootServices->CloseProtocol(Service->Controller, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                   Service->Image, Form->ChildHandle);
    LibBootServices->UninstallMultipleProtocolInterfaces(Form->ChildHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                         Form->DevicePath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                         &Form->ConfigAccess, nullptr);
    Form->ChildHandle = nullptr;
  }
  if (Form->DevicePath) {
    PoolFree(Form->DevicePath);
    Form->DevicePath = nullptr;
  }
  if (Form->HiiHandle) {
    HiiPackageListRemove(Form->HiiHandle);
    Form->HiiHandle = nullptr;
  }
  IP4_CONFIG2_FORM_VALUES* Values = &State->FormValues;
  ReplaceArray(reinterpret_cast<void**>(&Values->ManualAddress), nullptr);
  ReplaceArray(reinterpret_cast<void**>(&Values->GatewayAddress), nullptr);
  ReplaceArray(reinterpret_cast<void**>(&Values->DnsAddress), nullptr);
  Values->ManualAddressCount = Values->GatewayAddressCount = Values->DnsAddressCount = 0;
}
