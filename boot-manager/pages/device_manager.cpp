// The device manager: links to every setup form set that a driver registered, network controllers gathered
// under a list of their MAC addresses, and the way to the driver health page.
#include "bds_strings.h"
#include "boot-manager/bds/bds.h"
#include "boot-manager/options/boot_options.h"
#include "boot-manager/pages/setup_pages.h"
#include "device_manager_forms.h"
#include "foundation/byte_reader.h"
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
#include "tolv/setup_pages.h"
#include "uefi/buses/pci_io.h"
#include "uefi/device-path/device_path.h"
#include "uefi/driver-model/driver_health.h"
#include "uefi/hii/hii_database.h"
#include "uefi/hii/hii_ifr.h"

namespace {

constexpr EFI_FORM_ID DEVICE_LIST_FORM = FORM_ID_DEVICES;
constexpr EFI_FORM_ID NETWORK_LIST_FORM = FORM_ID_NETWORK_DEVICES;
constexpr EFI_FORM_ID NETWORK_DEVICE_FORM = FORM_ID_NETWORK_DEVICE;
constexpr EFI_FORM_ID DRIVER_HEALTH_FORM = 0x1003;
constexpr EFI_FORM_ID NO_SUCH_FORM = 0x0FFF;
constexpr EFI_QUESTION_ID FORM_SET_LINK_BASE = 0x4000;
constexpr EFI_QUESTION_ID NETWORK_LIST_LINK = 0x3FFF;
constexpr EFI_QUESTION_ID MAC_LINK_BASE = 0x2000;
constexpr EFI_QUESTION_ID MAC_LINK_LAST = 0x2FFF;
constexpr EFI_QUESTION_ID DRIVER_HEALTH_LINK = 0x1111;
constexpr UINTN MAC_LIST_STEP = 10;
constexpr UINTN FORM_SET_MIN_LENGTH = 22;  // without the class GUIDs
constexpr UINTN VLAN_ID_OFFSET = 4;

using DEVICE_MANAGER_VENDOR_DEVICE_PATH = SETUP_PAGE_VENDOR_DEVICE_PATH;
using DRIVER_HEALTH_VENDOR_DEVICE_PATH = SETUP_PAGE_VENDOR_DEVICE_PATH;
constinit DEVICE_MANAGER_VENDOR_DEVICE_PATH DeviceManagerPath = SetupPageVendorPath(DEVICE_MANAGER_FORMS_GUID);
constinit DRIVER_HEALTH_VENDOR_DEVICE_PATH DriverHealthPath = SetupPageVendorPath(DRIVER_HEALTH_PAGE_FORMSET_GUID);

EFI_STATUS EFIAPI DevMgrCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                 EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                 EFI_BROWSER_ACTION_REQUEST* ActionRequest);

struct DEVICE_MANAGER_MAC_ENTRY {
  EFI_STRING_ID StringId;
  EFI_QUESTION_ID QuestionId;
};

struct DEVICE_MANAGER_PRIVATE {
  UINT64 Signature;
  EFI_HII_HANDLE HiiHandle;
  EFI_HII_HANDLE DriverHealthHiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HANDLE DriverHealthHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
  EFI_HII_CONFIG_ACCESS_PROTOCOL DriverHealthAccess;
};

}  // namespace

EFI_STATUS EFIAPI DrvHealthCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                    EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                    EFI_BROWSER_ACTION_REQUEST* ActionRequest);

namespace {

DEVICE_MANAGER_PRIVATE DeviceManager = {SIGNATURE_32('D', 'M', 'C', 'B'),
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        {FrontPageExtractConfig, FrontPageRouteConfig, DevMgrCallback},
                                        {FrontPageExtractConfig, FrontPageRouteConfig, DrvHealthCallback}};

EFI_FORM_ID DevMgrNextShowFormId = DEVICE_LIST_FORM;

struct {
  UINTN Count;
  UINTN Capacity;
  DEVICE_MANAGER_MAC_ENTRY* Entries;
} DevMgrMacList;
CHAR16* DevMgrSelectedMac = nullptr;

// One link of the device list: a form set of a package list; the first one of a list is opened without a GUID.
struct FORM_SET_LINK {
  EFI_HII_HANDLE Handle;
  EFI_GUID* FormSetGuid;
};
struct FORM_SET_LINKS {
  FORM_SET_LINK* Entries = nullptr;
  UINTN Count = 0;
  UINTN Capacity = 0;
  ~FORM_SET_LINKS() {
    for (UINTN Index = 0; Index < Count; ++Index) PoolFree(Entries[Index].FormSetGuid);
    PoolFree(Entries);
  }
  // Takes ownership of Guid.
  BOOLEAN Append(EFI_HII_HANDLE Handle, EFI_GUID* Guid) {
    if (Count == Capacity) {
      const UINTN Grown = Capacity + 16;
      auto* Bigger = static_cast<FORM_SET_LINK*>(
          PoolRealloc(Capacity * sizeof(FORM_SET_LINK), Grown * sizeof(FORM_SET_LINK), Entries));
      if (!Bigger) {
        PoolFree(Guid);
        return FALSE;
      }
      Entries = Bigger;
      Capacity = Grown;
    }
    Entries[Count++] = {Handle, Guid};
    return TRUE;
  }
};

EFI_STATUS EFIAPI DevMgrCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION Action,
                                 EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE* Value,
                                 EFI_BROWSER_ACTION_REQUEST*) {
  if (Action != EFI_BROWSER_ACTION_CHANGING) return EFI_UNSUPPORTED;
  if (!Value) return EFI_INVALID_PARAMETER;
  FrontPageCallbackKey = QuestionId;
  if (QuestionId >= MAC_LINK_BASE && QuestionId <= MAC_LINK_LAST) {
    for (UINTN Index = 0; Index < DevMgrMacList.Count; ++Index) {
      if (DevMgrMacList.Entries[Index].QuestionId != QuestionId) continue;
      PoolFree(DevMgrSelectedMac);
      DevMgrSelectedMac = HiiStringGetBestLang(DeviceManager.HiiHandle, DevMgrMacList.Entries[Index].StringId, nullptr);
      break;
    }
  }
  return EFI_SUCCESS;
}

// The package list of Handle as exported, or NULL.
UINT8* ExportList(EFI_HII_HANDLE Handle, UINTN* Size) {
  *Size = 0;
  if (LibHiiDatabase->ExportPackageLists(LibHiiDatabase, Handle, Size, nullptr) != EFI_BUFFER_TOO_SMALL) return nullptr;
  PoolPtr<UINT8> List(static_cast<UINT8*>(PoolAllocZeroed(*Size)));
  if (!List || EFI_ERROR(LibHiiDatabase->ExportPackageLists(
                   LibHiiDatabase, Handle, Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(List.Get()))))
    return nullptr;
  return List.Release();
}

BOOLEAN FormSetHasClass(std::span<const UINT8> Op, const EFI_GUID* ClassGuid) {
  if (Op.size() <= FORM_SET_MIN_LENGTH) return TRUE;
  const UINTN Count = Op[FORM_SET_MIN_LENGTH] & 0x3;
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINTN At = FORM_SET_MIN_LENGTH + 1 + Index * sizeof(EFI_GUID);
    if (At + sizeof(EFI_GUID) > Op.size()) break;
    if (MemCompare(Op.data() + At, ClassGuid, sizeof(EFI_GUID)) == 0) return TRUE;
  }
  return FALSE;
}

}  // namespace

// The form sets of ClassGuid are counted; SkipCount of them are passed over. Every package and opcode is read
// within its container: a length below its header's size ends the walk.
BOOLEAN DevMgrGetFormSetInfo(EFI_HII_HANDLE HiiHandle, const EFI_GUID* ClassGuid, UINTN SkipCount, EFI_STRING_ID* Title,
                             EFI_STRING_ID* Help, EFI_GUID** FormSetGuid) {
  *Title = *Help = 0;
  *FormSetGuid = nullptr;
  UINTN Size = 0;
  PoolPtr<UINT8> List(ExportList(HiiHandle, &Size));
  if (!List || Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return FALSE;
  const UINTN ListLength = MemReadUnaligned32(List.Get() + 16) < Size ? MemReadUnaligned32(List.Get() + 16) : Size;
  ByteReader Packages(List.Get(), ListLength);
  Packages.Skip(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  while (!Packages.Overran() && Packages.Remaining() >= sizeof(EFI_HII_PACKAGE_HEADER)) {
    const UINT8* PackageStart = Packages.Here();
    const UINT32 Header = MemReadUnaligned32(PackageStart);
    const UINTN Length = Header & 0xFFFFFF;
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > Packages.Remaining()) break;
    Packages.Skip(Length);
    if ((Header >> 24) != EFI_HII_PACKAGE_FORMS) continue;
    ByteReader Ops(PackageStart + sizeof(EFI_HII_PACKAGE_HEADER), Length - sizeof(EFI_HII_PACKAGE_HEADER));
    while (Ops.Remaining() >= sizeof(EFI_IFR_OP_HEADER)) {
      const UINT8* Op = Ops.Here();
      const UINTN OpLength = Op[1] & 0x7F;
      if (OpLength < sizeof(EFI_IFR_OP_HEADER) || OpLength > Ops.Remaining()) break;
      Ops.Skip(OpLength);
      if (Op[0] != EFI_IFR_FORM_SET_OP || OpLength < FORM_SET_MIN_LENGTH) continue;
      if (!FormSetHasClass({Op, OpLength}, ClassGuid)) continue;
      if (SkipCount != 0) {
        --SkipCount;
        continue;
      }
      *Title = MemReadUnaligned16(Op + 18);
      *Help = MemReadUnaligned16(Op + 20);
      *FormSetGuid = static_cast<EFI_GUID*>(PoolAllocCopy(sizeof(EFI_GUID), Op + 2));
      return TRUE;
    }
  }
  return FALSE;
}

// "MAC:" and the address bytes, with "\" and the VLAN id when a VLAN node follows in the path.
CHAR16* DevMgrMacToString(const EFI_DEVICE_PATH_PROTOCOL* MacNode) {
  const auto* Mac = reinterpret_cast<const MAC_ADDR_DEVICE_PATH*>(MacNode);
  const UINTN Length = Mac->IfType == 0 || Mac->IfType == 1 ? 6 : 32;
  const UINTN Chars = 3 * Length + 9;
  auto* Text = static_cast<CHAR16*>(PoolAllocZeroed(Chars * sizeof(CHAR16)));
  if (!Text) return nullptr;
  StrCopySafe(Text, Chars, u"MAC:");
  for (UINTN Index = 0; Index < Length; ++Index) {
    CHAR16 Byte[4];
    FormatSPrint(Byte, sizeof(Byte), Index == 0 ? u"%02X" : u":%02X", Mac->MacAddress.Addr[Index]);
    StrAppendSafe(Text, Chars, Byte);
  }
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = DevPathNextNode(MacNode); !DevPathIsEnd(Node);
       Node = DevPathNextNode(Node)) {
    if (DevPathNodeType(Node) == MESSAGING_DEVICE_PATH && DevPathNodeSubType(Node) == MSG_VLAN_DP &&
        DevPathNodeLength(Node) >= VLAN_ID_OFFSET + sizeof(UINT16)) {
      CHAR16 Vlan[8];
      FormatSPrint(Vlan, sizeof(Vlan), u"\\%04x", MemReadUnaligned16(reinterpret_cast<const UINT8*>(Node) + 4));
      StrAppendSafe(Text, Chars, Vlan);
      break;
    }
  }
  return Text;
}

BOOLEAN DevMgrAddMacEntry(const CHAR16* MacText) {
  for (UINTN Index = 0; Index < DevMgrMacList.Count; ++Index) {
    PoolPtr<CHAR16> Known(
        HiiStringGetBestLang(DeviceManager.HiiHandle, DevMgrMacList.Entries[Index].StringId, nullptr));
    if (!Known || StrCompare(Known.Get(), MacText) == 0) return FALSE;
  }
  const EFI_STRING_ID Id = HiiStringSetAllLangs(DeviceManager.HiiHandle, 0, MacText, nullptr);
  if (Id == 0) return FALSE;
  if (DevMgrMacList.Capacity - DevMgrMacList.Count < 2) {
    const UINTN Capacity = DevMgrMacList.Capacity + MAC_LIST_STEP;
    auto* Grown = static_cast<DEVICE_MANAGER_MAC_ENTRY*>(PoolAllocZeroed(Capacity * sizeof(DEVICE_MANAGER_MAC_ENTRY)));
    if (!Grown) return FALSE;
    if (DevMgrMacList.Entries)
      MemCopy(Grown, DevMgrMacList.Entries, DevMgrMacList.Count * sizeof(DEVICE_MANAGER_MAC_ENTRY));
    PoolFree(DevMgrMacList.Entries);
    DevMgrMacList.Entries = Grown;
    DevMgrMacList.Capacity = Capacity;
  }
  DevMgrMacList.Entries[DevMgrMacList.Count] = {Id, EFI_QUESTION_ID(MAC_LINK_BASE + DevMgrMacList.Count)};
  ++DevMgrMacList.Count;
  return TRUE;
}

// Whether the path holds a MAC node; *Flag says whether it belongs on the form shown now.
BOOLEAN DevMgrIsNetworkDevice(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, BOOLEAN* Flag) {
  *Flag = FALSE;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = DevicePath; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    if (DevPathNodeType(Node) != MESSAGING_DEVICE_PATH || DevPathNodeSubType(Node) != MSG_MAC_ADDR_DP ||
        DevPathNodeLength(Node) < sizeof(MAC_ADDR_DEVICE_PATH))
      continue;
    if (DevMgrNextShowFormId == DEVICE_LIST_FORM) {
      *Flag = TRUE;
      return TRUE;
    }
    PoolPtr<CHAR16> Text(DevMgrMacToString(Node));
    if (!Text) return TRUE;
    if (DevMgrNextShowFormId == NETWORK_DEVICE_FORM)
      *Flag = DevMgrSelectedMac && StrCompare(Text.Get(), DevMgrSelectedMac) == 0;
    else
      *Flag = DevMgrAddMacEntry(Text.Get());
    return TRUE;
  }
  return FALSE;
}

// Whether the package list belongs to a network controller (on form 0x1001, *Count is the number of MAC
// entries it added).
BOOLEAN DevMgrCheckNetworkHandle(EFI_HII_HANDLE HiiHandle, UINTN* Count) {
  *Count = 0;
  EFI_HANDLE Driver = nullptr;
  if (EFI_ERROR(LibHiiDatabase->GetPackageListHandle(LibHiiDatabase, HiiHandle, &Driver)) || !Driver) return FALSE;
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  if (EFI_ERROR(
          LibBootServices->HandleProtocol(Driver, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path))))
    return FALSE;
  BOOLEAN Flag = FALSE;
  if (DevMgrIsNetworkDevice(Path, &Flag)) {
    if (DevMgrNextShowFormId == NETWORK_LIST_FORM && Flag) *Count = 1;
    return Flag;
  }
  EFI_DEVICE_PATH_PROTOCOL* Remaining = Path;
  EFI_HANDLE Controller = nullptr;
  if (EFI_ERROR(LibBootServices->LocateDevicePath(&EFI_PCI_IO_PROTOCOL_GUID, &Remaining, &Controller)) ||
      !DevPathIsEnd(Remaining))
    return FALSE;
  void* PciIo = nullptr;
  if (EFI_ERROR(LibBootServices->HandleProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, &PciIo))) return FALSE;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Openers = nullptr;
  UINTN OpenerCount = 0;
  if (EFI_ERROR(
          LibBootServices->OpenProtocolInformation(Controller, &EFI_PCI_IO_PROTOCOL_GUID, &Openers, &OpenerCount)))
    return FALSE;
  PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> OwnedOpeners(Openers);
  Flag = FALSE;
  for (UINTN Index = 0; Index < OpenerCount; ++Index) {
    if (!(Openers[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) continue;
    EFI_DEVICE_PATH_PROTOCOL* ChildPath = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Openers[Index].ControllerHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                  reinterpret_cast<void**>(&ChildPath))))
      continue;
    const BOOLEAN IsNetwork = DevMgrIsNetworkDevice(ChildPath, &Flag);
    if (!IsNetwork) continue;
    if (DevMgrNextShowFormId != NETWORK_LIST_FORM) break;
    if (Flag) ++*Count;
  }
  return Flag;
}

namespace {

BOOLEAN AnyDriverHealth() {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  return !EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_DRIVER_HEALTH_PROTOCOL_GUID, nullptr, &Count,
                                                        Handles.Out())) &&
         Count > 0;
}

// A new string of the device manager's list with the handle's string, or "Missing String".
EFI_STRING_ID CopyString(EFI_HII_HANDLE From, EFI_STRING_ID Id) {
  PoolPtr<CHAR16> Text(Id ? HiiStringGetBestLang(From, Id, nullptr) : nullptr);
  if (!Text) Text.Reset(HiiStringGetBestLang(DeviceManager.HiiHandle, STR_MISSING_STRING, nullptr));
  return Text ? HiiStringSetAllLangs(DeviceManager.HiiHandle, 0, Text.Get(), nullptr) : 0;
}

// The links of the form shown now, one per form set of the setup class (or per network device).
EFI_STATUS FillLinks(IFR_OPCODE_BUFFER* Start, FORM_SET_LINKS& Links, EFI_HII_HANDLE* Handles) {
  BOOLEAN NetworkListAdded = FALSE;
  for (UINTN HandleIndex = 0; Handles[HandleIndex]; ++HandleIndex) {
    for (UINTN SkipCount = 0;; ++SkipCount) {
      EFI_STRING_ID Title = 0, Help = 0;
      EFI_GUID* Guid = nullptr;
      if (!DevMgrGetFormSetInfo(Handles[HandleIndex], &EFI_HII_PLATFORM_SETUP_FORMSET_GUID, SkipCount, &Title, &Help,
                                &Guid))
        break;
      if (SkipCount == 0) {
        PoolFree(Guid);
        Guid = nullptr;
      }
      const UINTN Index = Links.Count;
      if (!Links.Append(Handles[HandleIndex], Guid)) return EFI_OUT_OF_RESOURCES;
      const EFI_STRING_ID Prompt = CopyString(Handles[HandleIndex], Title);
      const EFI_STRING_ID HelpText = CopyString(Handles[HandleIndex], Help);
      const auto Question = EFI_QUESTION_ID(FORM_SET_LINK_BASE + Index);
      UINTN Added = 0;
      const BOOLEAN Network = DevMgrCheckNetworkHandle(Handles[HandleIndex], &Added);
      // Links to forms the set lacks: following one leaves the browser with the key remembered.
      auto AddLink = [&](EFI_STRING_ID LinkPrompt, EFI_STRING_ID LinkHelp, EFI_QUESTION_ID Id) {
        return IfrOpAddGoto(Start, NO_SUCH_FORM, LinkPrompt, LinkHelp, EFI_IFR_FLAG_CALLBACK, Id) != nullptr;
      };
      BOOLEAN Built = TRUE;
      if (!Network) {
        if (DevMgrNextShowFormId == DEVICE_LIST_FORM) Built = AddLink(Prompt, HelpText, Question);
      } else if (DevMgrNextShowFormId == DEVICE_LIST_FORM) {
        if (!NetworkListAdded)
          Built = AddLink(STR_NETWORK_DEVICE_LIST, STR_NETWORK_DEVICE_LIST_HELP, NETWORK_LIST_LINK);
        NetworkListAdded = TRUE;
      } else if (DevMgrNextShowFormId == NETWORK_LIST_FORM) {
        for (UINTN Mac = DevMgrMacList.Count - Added; Mac < DevMgrMacList.Count && Built; ++Mac)
          Built = AddLink(DevMgrMacList.Entries[Mac].StringId, STR_NETWORK_DEVICE_HELP,
                          DevMgrMacList.Entries[Mac].QuestionId);
      } else {
        Built = AddLink(Prompt, HelpText, Question);
      }
      if (!Built) return EFI_OUT_OF_RESOURCES;
    }
  }
  if (AnyDriverHealth()) {
    PoolPtr<CHAR16> State(HiiStringGetBestLang(
        DeviceManager.HiiHandle, DrvHealthAllHealthy() ? STR_DRIVER_HEALTH_LINK : STR_SOME_DRIVERS_UNHEALTHY, nullptr));
    if (State) HiiStringSetAllLangs(DeviceManager.HiiHandle, STR_DRIVER_HEALTH_LINK, State.Get(), nullptr);
    if (!IfrOpAddSubtitle(Start, STR_DRIVER_HEALTH_HEADING, 0, 0, 0) ||
        !IfrOpAddGoto(Start, DRIVER_HEALTH_FORM, STR_DRIVER_HEALTH_LINK, STR_DRIVER_HEALTH_LINK_HELP,
                      EFI_IFR_FLAG_CALLBACK, DRIVER_HEALTH_LINK))
      return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

void ShowFormSet(const FORM_SET_LINK& Link) {
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_HII_HANDLE Handles[] = {Link.Handle};
  FrontPageFormBrowser->SendForm(FrontPageFormBrowser, Handles, 1, Link.FormSetGuid, 0, nullptr, &Request);
  if (Request == EFI_BROWSER_ACTION_REQUEST_RESET) BdsSetResetRequired();
}

}  // namespace

EFI_STATUS DevMgrInstall() {
  LibBootServices->InstallMultipleProtocolInterfaces(&DeviceManager.DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                     &DeviceManagerPath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                     &DeviceManager.Access, nullptr);
  DevMgrMacList.Count = 0;
  return LibBootServices->InstallMultipleProtocolInterfaces(
      &DeviceManager.DriverHealthHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &DriverHealthPath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &DeviceManager.DriverHealthAccess, nullptr);
}

EFI_HANDLE DrvHealthDriverHandle() { return DeviceManager.DriverHealthHandle; }

void DevMgrForget() {
  if (DeviceManager.DriverHandle)
    LibBootServices->UninstallMultipleProtocolInterfaces(DeviceManager.DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                         &DeviceManagerPath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                         &DeviceManager.Access, nullptr);
  if (DeviceManager.DriverHealthHandle)
    LibBootServices->UninstallMultipleProtocolInterfaces(
        DeviceManager.DriverHealthHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &DriverHealthPath,
        &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &DeviceManager.DriverHealthAccess, nullptr);
  DeviceManager.DriverHandle = DeviceManager.DriverHealthHandle = nullptr;
  PoolFree(DevMgrMacList.Entries);
  DevMgrMacList = {};
  PoolFree(DevMgrSelectedMac);
  DevMgrSelectedMac = nullptr;
  DevMgrNextShowFormId = DEVICE_LIST_FORM;
}

EFI_STATUS DevMgrRun() {
  FrontPageCallbackKey = 0;
  if (!FrontPageConnectAllDone) {
    BootOptConnectAllDrivers();
    FrontPageConnectAllDone = TRUE;
  }
  if (!FrontPageFormBrowser) return EFI_NOT_READY;
  DeviceManager.HiiHandle = HiiPackageListAdd(&DEVICE_MANAGER_FORMS_GUID, DeviceManager.DriverHandle,
                                              DeviceManagerForms, BdsStringPackages, nullptr);
  if (!DeviceManager.HiiHandle) return EFI_OUT_OF_RESOURCES;
  Defer Remove([] {
    HiiPackageListRemove(DeviceManager.HiiHandle);
    DeviceManager.HiiHandle = nullptr;
  });

  if (DevMgrNextShowFormId == NETWORK_LIST_FORM) DevMgrMacList.Count = 0;
  if (DevMgrNextShowFormId == NETWORK_DEVICE_FORM) {
    PoolPtr<CHAR16> Title(HiiStringGetBestLang(DeviceManager.HiiHandle, STR_NETWORK_DEVICE, nullptr));
    PoolPtr<CHAR16> Named(
        FormatAppendPrint(nullptr, u"%s %s", Title ? Title.Get() : u"", DevMgrSelectedMac ? DevMgrSelectedMac : u""));
    if (Named) HiiStringSetAllLangs(DeviceManager.HiiHandle, STR_NETWORK_DEVICE, Named.Get(), nullptr);
  }

  IFR_OPCODE_BUFFER* Start = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* End = IfrOpBufferCreate();
  PoolPtr<EFI_HII_HANDLE> Handles(HiiListHandles(nullptr));
  FORM_SET_LINKS Links;
  Defer Free([&] {
    IfrOpBufferFree(Start);
    IfrOpBufferFree(End);
  });
  if (!Start || !End || !IfrOpAddLabel(Start, DevMgrNextShowFormId + 0x100) || !IfrOpAddLabel(End, IFR_OP_END_LABEL))
    return EFI_OUT_OF_RESOURCES;
  if (Handles) TRY(FillLinks(Start, Links, Handles.Get()));
  TRY(IfrOpUpdateForm(DeviceManager.HiiHandle, &DEVICE_MANAGER_FORMS_GUID, DevMgrNextShowFormId, Start, End));

  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_HII_HANDLE Shown[] = {DeviceManager.HiiHandle};
  const EFI_STATUS Status = FrontPageFormBrowser->SendForm(FrontPageFormBrowser, Shown, 1, &DEVICE_MANAGER_FORMS_GUID,
                                                           DevMgrNextShowFormId, nullptr, &Request);
  if (Request == EFI_BROWSER_ACTION_REQUEST_RESET) BdsSetResetRequired();

  const UINTN Key = FrontPageCallbackKey;
  if (Key >= FORM_SET_LINK_BASE) {
    if (Key - FORM_SET_LINK_BASE < Links.Count) ShowFormSet(Links.Entries[Key - FORM_SET_LINK_BASE]);
    FrontPageCallbackKey = FRONT_PAGE_KEY_DEVICE_MANAGER;
  } else if (Key == DRIVER_HEALTH_LINK) {
    DrvHealthRun();
    FrontPageCallbackKey = FRONT_PAGE_KEY_DEVICE_MANAGER;
  } else if (Key == NETWORK_LIST_LINK) {
    DevMgrNextShowFormId = NETWORK_LIST_FORM;
    FrontPageCallbackKey = FRONT_PAGE_KEY_DEVICE_MANAGER;
  } else if (Key >= MAC_LINK_BASE && Key <= MAC_LINK_LAST) {
    DevMgrNextShowFormId = NETWORK_DEVICE_FORM;
    FrontPageCallbackKey = FRONT_PAGE_KEY_DEVICE_MANAGER;
  } else if (DevMgrNextShowFormId != DEVICE_LIST_FORM) {
    --DevMgrNextShowFormId;
    FrontPageCallbackKey = FRONT_PAGE_KEY_DEVICE_MANAGER;
  }
  return Status;
}
