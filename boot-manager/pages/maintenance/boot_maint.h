// The boot maintenance manager: the setup page on which the user edits boot and driver options, consoles,
// serial terminals, BootNext and the time-out. Its private record, its varstore "BmmData", the menus of what it
// found at run time, and the routines that the file explorer shares with it. Everything runs on the boot
// manager's thread at TPL_APPLICATION, inside or around SendForm.
#pragma once

#include "foundation/collections/lists.h"
#include "libraries/hii-forms/ifr_builder.h"
#include "uefi/device-path/device_path.h"
#include "uefi/hii/form_browser2.h"
#include "uefi/hii/hii_config_access.h"
#include "uefi/storage/simple_file_system.h"

// ---- The varstores ----------------------------------------------------------------------------------------------

inline constexpr UINTN BMM_SLOTS = 100;  // entries of a menu that the pages and the writers handle
inline constexpr EFI_VARSTORE_ID BMM_VARSTORE_ID = 0x1000;
inline constexpr UINT16 BMM_QUESTION_BASE = 0x1200;  // + the byte offset of the question's field

#pragma pack(push, 1)
struct BMM_DATA {
  UINT16 TimeoutSeconds;
  UINT16 BootNextIndex;  // index in the boot menu; the menu's count means none
  UINT8 Reserved0[10];
  CHAR16 NewDriverDesc[100];
  CHAR16 NewDriverOptData[100];
  UINT8 NewDriverActive;
  UINT8 NewDriverReconnect;
  UINT8 Reserved1[106];
  UINT8 ConInChosen[BMM_SLOTS];
  UINT8 ConOutChosen[BMM_SLOTS];
  UINT8 ErrOutChosen[BMM_SLOTS];
  UINT8 Reserved2[2];
  UINT32 BootOrderSlots[BMM_SLOTS];  // option number + 1; 0 ends the list
  UINT32 DriverOrderSlots[BMM_SLOTS];
  UINT8 BootDeleteFlags[BMM_SLOTS];
  UINT8 BootDeleteMarks[BMM_SLOTS];
  UINT8 DriverDeleteFlags[BMM_SLOTS];
  UINT8 DriverDeleteMarks[BMM_SLOTS];
  UINT8 TermBaudSlot[BMM_SLOTS];
  UINT8 TermDataBitsSlot[BMM_SLOTS];
  UINT8 TermStopBitsSlot[BMM_SLOTS];
  UINT8 TermParitySlot[BMM_SLOTS];
  UINT8 TermKindSlot[BMM_SLOTS];
  UINT8 TermFlowSlot[BMM_SLOTS];
  UINT8 LegacyFloppyOrder[BMM_SLOTS];
  UINT8 LegacyHardDiskOrder[BMM_SLOTS];
  UINT8 LegacyCdRomOrder[BMM_SLOTS];
  UINT8 LegacyNetOrder[BMM_SLOTS];
  UINT8 LegacyBevOrder[BMM_SLOTS];
  UINT8 LegacyDisableMap[32];
  UINT16 ConOutModeSlot;
  UINT8 Reserved3[2];
};
#pragma pack(pop)
static_assert(sizeof(BMM_DATA) == 3160);
static_assert(offsetof(BMM_DATA, NewDriverDesc) == 0x00E);
static_assert(offsetof(BMM_DATA, NewDriverReconnect) == 0x19F);
static_assert(offsetof(BMM_DATA, ConInChosen) == 0x20A);
static_assert(offsetof(BMM_DATA, BootOrderSlots) == 0x338);
static_assert(offsetof(BMM_DATA, DriverOrderSlots) == 0x4C8);
static_assert(offsetof(BMM_DATA, BootDeleteFlags) == 0x658);
static_assert(offsetof(BMM_DATA, DriverDeleteMarks) == 0x784);
static_assert(offsetof(BMM_DATA, TermBaudSlot) == 0x7E8);
static_assert(offsetof(BMM_DATA, TermFlowSlot) == 0x9DC);
static_assert(offsetof(BMM_DATA, LegacyFloppyOrder) == 0xA40);
static_assert(offsetof(BMM_DATA, LegacyBevOrder) == 0xBD0);
static_assert(offsetof(BMM_DATA, LegacyDisableMap) == 0xC34);
static_assert(offsetof(BMM_DATA, ConOutModeSlot) == 0xC54);

// The file explorer's varstore "FeData".
#pragma pack(push, 1)
struct FE_DATA {
  CHAR16 FeBootDescription[75];
  CHAR16 FeBootOptionalData[127];
  CHAR16 FeDriverDescription[75];
  CHAR16 FeDriverOptionalData[127];
  UINT8 FeBootOptionChanged;
  UINT8 FeDriverOptionChanged;
  UINT8 Reserved;
  UINT8 FeForceReconnect;
};
#pragma pack(pop)
static_assert(sizeof(FE_DATA) == 812);
static_assert(offsetof(FE_DATA, FeBootOptionalData) == 0x096);
static_assert(offsetof(FE_DATA, FeDriverDescription) == 0x194);
static_assert(offsetof(FE_DATA, FeDriverOptionalData) == 0x22A);
static_assert(offsetof(FE_DATA, FeForceReconnect) == 0x32B);

// ---- Menus and their entries --------------------------------------------------------------------------------------

inline constexpr UINT64 BMM_MENU_SIGNATURE = SIGNATURE_32('m', 'e', 'n', 'u');
inline constexpr UINT64 BMM_ENTRY_SIGNATURE = SIGNATURE_32('e', 'n', 't', 'r');

struct BMM_MENU {
  UINT64 Signature;
  LIST_LINK Head;
  UINTN Count;
};

enum BMM_CONTEXT_KIND : UINTN {
  BMM_CONTEXT_LOAD = 0,
  BMM_CONTEXT_CONSOLE = 1,
  BMM_CONTEXT_FILE = 2,
  BMM_CONTEXT_HANDLE = 3,
  BMM_CONTEXT_TERMINAL = 5,
  BMM_CONTEXT_LEGACY = 9,
};

// An entry owns its texts and its context (BmmMenuEntryDestroy says what else).
struct BMM_MENU_ENTRY {
  UINT64 Signature;
  LIST_LINK Link;
  UINTN EntryNumber;
  CHAR16* TitleText;
  CHAR16* HelpText;
  EFI_STRING_ID TitleStringId;
  EFI_STRING_ID HelpStringId;
  UINTN ContextKind;
  void* Context;
};

struct BMM_OPTION_DETAILS {
  UINT8 NextBootFlag;
  UINT8 Deleted;
  UINT8 LegacyFlag;
  UINT8 ActiveFlag;
  UINT8 ReconnectFlag;
  UINTN OptDataSize;
  UINTN OptionVarSize;
  void* OptionVarData;
  UINT32 Attributes;
  UINT16 FilePathListLength;
  CHAR16* Description;  // the entry's TitleText
  EFI_DEVICE_PATH_PROTOCOL* FilePathList;
  void* OptionalData;
};

struct BMM_FILE_DETAILS {
  EFI_HANDLE Handle;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;
  EFI_FILE_PROTOCOL* FileHandle;
  CHAR16* FileName;
  EFI_FILE_SYSTEM_VOLUME_LABEL* VolumeLabel;
  UINT8 RootFlag;
  UINT8 DirFlag;
  UINT8 RemovableFlag;
  UINT8 LoadFileFlag;
  UINT8 LegacyBootFlag;
};

struct BMM_HANDLE_DETAILS {
  EFI_HANDLE Handle;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;  // the handle's own
};

struct BMM_CONSOLE_DETAILS {
  UINT8 ActiveFlag;
  UINT8 TerminalFlag;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;
};

struct BMM_TERMINAL_DETAILS {
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
  UINT8 BaudSlot;
  UINT8 DataBitsSlot;
  UINT8 ParitySlot;
  UINT8 StopBitsSlot;
  UINT8 FlowControl;
  UINT8 ConInMember;
  UINT8 ConOutMember;
  UINT8 ErrOutMember;
  UINT8 TermKind;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;
};

struct BBS_TABLE;
struct BMM_LEGACY_DETAILS {
  BBS_TABLE* BbsTableEntry;
  UINT16 BbsIndex;
  UINT16 BbsEntryCount;
  CHAR16* Description;  // the entry's TitleText
};

extern BMM_MENU BmmFsMenu, BmmConInMenu, BmmConOutMenu, BmmErrOutMenu, BmmBootMenu, BmmDriverMenu, BmmLegacyFloppyMenu,
    BmmLegacyHardDiskMenu, BmmLegacyCdRomMenu, BmmLegacyNetMenu, BmmLegacyBevMenu, BmmDirMenu, BmmDriverHandleMenu,
    BmmSerialTermMenu;

// ---- The private record -------------------------------------------------------------------------------------------

inline constexpr UINT64 BMM_PRIVATE_SIGNATURE = SIGNATURE_32('C', 'b', 'c', 'k');

enum BMM_EXPLORER_TASK : UINT32 {
  FE_TASK_NONE = 0,
  FE_TASK_BOOT_FROM_FILE = 1,
  FE_TASK_ADD_BOOT_OPTION = 2,
  FE_TASK_ADD_DRIVER_OPTION = 3,
};

struct BMM_PRIVATE {
  UINT64 Signature;
  BMM_MENU_ENTRY* ChosenEntry;
  BMM_HANDLE_DETAILS* ChosenHandleInfo;
  BMM_FILE_DETAILS* ActiveFileInfo;
  BMM_OPTION_DETAILS* PendingOptionInfo;  // the new option's load context; also owns the install-time block
  UINTN EditedTerminal;
  UINT8 LegacyDeviceType;
  EFI_HII_HANDLE BmmPackageHandle;
  EFI_HANDLE BmmFormsetHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL BmmAccessProtocol;
  UINT16 BmmPageNow;
  UINT16 BmmPageBefore;
  UINT8 BmmCommitOffered;
  alignas(8) BMM_DATA BmmData;  // aligned, so that its arrays of numbers are
  alignas(8) BMM_DATA BmmOldData;
  EFI_HII_HANDLE FePackageHandle;
  EFI_HANDLE FeFormsetHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL FeAccessProtocol;
  UINT32 FeShownKind;
  UINT32 FeStep;
  alignas(8) FE_DATA FeData;
};

inline BMM_PRIVATE* BmmFromAccess(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
  return BASE_CR(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(This), BMM_PRIVATE, BmmAccessProtocol);
}
inline BMM_PRIVATE* BmmFromExplorerAccess(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
  return BASE_CR(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(This), BMM_PRIVATE, FeAccessProtocol);
}

extern BMM_PRIVATE* BmmPrivateInstance;

// Form ids of the form set.
enum BMM_FORM : EFI_FORM_ID {
  BMM_FORM_MAIN = 4097,
  BMM_FORM_ADD_BOOT = 4098,
  BMM_FORM_DELETE_BOOT = 4099,
  BMM_FORM_BOOT_ORDER = 4100,
  BMM_FORM_ADD_DRIVER = 4101,
  BMM_FORM_DELETE_DRIVER = 4102,
  BMM_FORM_DRIVER_ORDER = 4103,
  BMM_FORM_CONSOLES = 4104,
  BMM_FORM_CON_IN = 4105,
  BMM_FORM_CON_OUT = 4106,
  BMM_FORM_ERR_OUT = 4107,
  BMM_FORM_ADD_DRIVER_FILE = 4110,
  BMM_FORM_DRIVER_HANDLES = 4111,
  BMM_FORM_DRIVER_DESCRIPTION = 4112,
  BMM_FORM_BOOT_NEXT = 4113,
  BMM_FORM_TIMEOUT = 4114,
  BMM_FORM_BOOT_OPTIONS = 4116,
  BMM_FORM_DRIVER_OPTIONS = 4117,
  BMM_FORM_TERMINALS = 4119,
  BMM_FORM_COM_ATTRIBUTES = 4120,
  BMM_FORM_LEGACY_FLOPPY = 4121,
  BMM_FORM_LEGACY_HARD_DISK = 4122,
  BMM_FORM_LEGACY_CD_ROM = 4123,
  BMM_FORM_LEGACY_NET = 4124,
  BMM_FORM_LEGACY_BEV = 4125,
  BMM_FORM_CON_MODE = 4129,
  BMM_FORM_BOOT_FROM_FILE = 4130,
};

// Question ids that are keys of the callback.
enum BMM_KEY : EFI_QUESTION_ID {
  BMM_KEY_GO_BACK = 0x1001,
  BMM_KEY_ADD_BOOT = 0x1002,
  BMM_KEY_DELETE_BOOT = 0x1003,
  BMM_KEY_BOOT_ORDER = 0x1004,
  BMM_KEY_DELETE_DRIVER = 0x1006,
  BMM_KEY_DRIVER_ORDER = 0x1007,
  BMM_KEY_CON_IN = 0x1009,
  BMM_KEY_CON_OUT = 0x100A,
  BMM_KEY_ERR_OUT = 0x100B,
  BMM_KEY_ADD_DRIVER_FILE = 0x100E,
  BMM_KEY_DRIVER_HANDLES = 0x100F,
  BMM_KEY_BOOT_NEXT = 0x1011,
  BMM_KEY_TIMEOUT = 0x1012,
  BMM_KEY_RESET = 0x1013,
  BMM_KEY_BOOT_OPTIONS = 0x1014,
  BMM_KEY_TERMINALS = 0x1017,
  BMM_KEY_LEGACY_FIRST = 0x1019,
  BMM_KEY_LEGACY_LAST = 0x101D,
  BMM_KEY_CON_MODE = 0x1021,
  BMM_KEY_COMMIT = 0x110B,
  BMM_KEY_DISCARD = 0x110C,
  BMM_KEY_BOOT_FROM_FILE = 0x110D,
  BMM_KEY_TERMINAL_BASE = 0x5000,
  BMM_KEY_DRIVER_HANDLE_BASE = 0x7000,
  BMM_KEY_DYNAMIC = 0x8000,
};

inline constexpr UINT16 BMM_LEGACY_LINKS_LABEL = 0x1016;
inline constexpr UINT16 BMM_PAGE_LABEL_END = 0xFFFF;

// ---- 7.120: installation, one run, string-id depositories ----------------------------------------------------------

EFI_STATUS BmmInstall();
void BmmUninstall();
EFI_STATUS BmmEnter();
EFI_STATUS BmmInitialize();
EFI_STATUS BmmFormLoop(BMM_PRIVATE* Private);
void BmmInitNvData(BMM_PRIVATE* Private);
EFI_STATUS BmmMenuNewStringTokens(BMM_PRIVATE* Private, EFI_HII_HANDLE HiiHandle, BMM_MENU* Menu);

struct BMM_STRING_SLOT {
  EFI_STRING_ID StringId;
  BMM_STRING_SLOT* Next;
};
struct BMM_STRING_POOL {
  UINT64 NodeCount;
  BMM_STRING_SLOT* Current;
  BMM_STRING_SLOT* First;
};
extern BMM_STRING_POOL* BmmStringPools;
extern BMM_STRING_POOL *BmmFileStrings, *BmmBootNameStrings, *BmmBootHelpStrings, *BmmDriverNameStrings,
    *BmmDriverHelpStrings;
void BmmInitStringDepository();
EFI_STRING_ID BmmNewString(BMM_PRIVATE* Private, BMM_STRING_POOL* Depository);
void BmmResetStringDepository();
void BmmFreeStringDepository();

// The page's opcodes, opened by the start label, and the end label alone. The labels are the first opcode of
// each buffer; a pointer to one goes stale when its buffer grows.
extern IFR_OPCODE_BUFFER* BmmHeadOps;
extern IFR_OPCODE_BUFFER* BmmTailOps;
IFR_GUID_LABEL* BmmHeadLabel();
IFR_GUID_LABEL* BmmTailLabel();

// ---- 7.121: menus ------------------------------------------------------------------------------------------------

BMM_MENU_ENTRY* BmmMenuEntryCreate(UINTN ContextKind);
void BmmMenuEntryDestroy(BMM_MENU_ENTRY* Entry);
BMM_MENU_ENTRY* BmmMenuEntryAt(BMM_MENU* Menu, UINTN Index);
void BmmMenuFree(BMM_MENU* Menu);
void BmmLoadMenus(BMM_PRIVATE* Private);
void BmmFreeMenus();
EFI_STATUS BmmLoadBootOptions(BMM_PRIVATE* Private);
EFI_STATUS BmmLoadDriverOptions(BMM_PRIVATE* Private);
EFI_STATUS BmmLoadLegacyMenus();
void BmmFreeLegacyMenus();
EFI_STATUS BmmFindFileSystems(BMM_PRIVATE* Private);
// The entries share the directory they were read from, which stays open until BmmCloseDirectory or the next
// BmmFindFiles; a directory entry's FileHandle is that directory.
EFI_STATUS BmmFindFiles(BMM_PRIVATE* Private, BMM_MENU_ENTRY* Directory);
void BmmCloseDirectory();
CHAR16* BmmAppendFileName(const CHAR16* Directory, const CHAR16* Name);
BOOLEAN BmmIsEfiFile(const CHAR16* FileName);
EFI_STATUS BmmLoadDriverHandles();
UINT16 BmmFreeOptionNumber(const CHAR16* Kind);
UINT16 BmmFreeBootOptionNumber();
UINT16 BmmFreeDriverOptionNumber();
void BmmNvDataBootOrder(BMM_PRIVATE* Private);
void BmmNvDataDriverOrder(BMM_PRIVATE* Private);

// ---- 7.122: page builders ---------------------------------------------------------------------------------------

void BmmNewStartOpCodes();
void BmmCleanPage(BMM_PRIVATE* Private);
void BmmPageEnd(BMM_PRIVATE* Private);
void BmmRefreshPage(UINT16 FormId, BMM_PRIVATE* Private);
void BmmBuildPage(UINT16 FormId, BMM_PRIVATE* Private);
void BmmPageDeleteBoot(BMM_PRIVATE* Private);
void BmmPageDeleteDriver(BMM_PRIVATE* Private);
void BmmPageOrder(BMM_PRIVATE* Private, UINT16 FormId, BMM_MENU* Menu);
void BmmPageConsoleSelect(BMM_PRIVATE* Private, UINT16 FormId, BMM_MENU* Menu);
void BmmPageDriverHandles(BMM_PRIVATE* Private);
void BmmPageDriverDescription(BMM_PRIVATE* Private);
void BmmPageBootNext(BMM_PRIVATE* Private);
void BmmPageTimeout(BMM_PRIVATE* Private);
void BmmPageTerminals(BMM_PRIVATE* Private);
void BmmPageComAttributes(BMM_PRIVATE* Private);
void BmmPageConsoleMode(BMM_PRIVATE* Private);

// ---- 7.123: option writers ----------------------------------------------------------------------------------------

EFI_STATUS BmmDeleteBootOptions();
EFI_STATUS BmmPruneBootOrder();
EFI_STATUS BmmDeleteDriverOptions();
EFI_STATUS BmmPruneDriverOrder();
EFI_STATUS BmmAddBootOption(BMM_PRIVATE* Private, FE_DATA* Data);
EFI_STATUS BmmAddDriverOption(BMM_PRIVATE* Private, EFI_HII_HANDLE HiiHandle, CHAR16* Description, CHAR16* OptionalData,
                              UINT8 ForceReconnect);
EFI_STATUS BmmWriteBootNext(BMM_PRIVATE* Private);
EFI_STATUS BmmWriteBootOrder(BMM_PRIVATE* Private);
EFI_STATUS BmmWriteDriverOrder(BMM_PRIVATE* Private);
EFI_STATUS BmmBootFromFile(BMM_FILE_DETAILS* File);
// BootNextIndex and the order slots of both copies of BmmData, after the menus changed.
void BmmRefreshOrderData(BMM_PRIVATE* Private);

// ---- 7.124: consoles and terminals --------------------------------------------------------------------------------

enum BMM_CONSOLE_KIND : UINTN { BMM_CONSOLE_IN = 6, BMM_CONSOLE_OUT = 7, BMM_CONSOLE_ERR = 8 };

struct BMM_COM_ROW {
  UINT64 Value;
  EFI_STRING_ID Text;
};
extern const BMM_COM_ROW BMM_BAUD_RATES[19];
extern const BMM_COM_ROW BMM_DATA_BITS[4];
extern const BMM_COM_ROW BMM_PARITIES[5];
extern const BMM_COM_ROW BMM_STOP_BITS[3];
extern const BMM_COM_ROW BMM_TERMINAL_KINDS[4];
extern const BMM_COM_ROW BMM_FLOW_CONTROLS[2];
extern const EFI_GUID* const BMM_TERMINAL_GUIDS[4];

EFI_STATUS BmmLoadTerminals();
EFI_STATUS BmmLoadConsoleMenus(UINTN Kind);
void BmmLoadAllConsoleMenus();
void BmmFreeConsoleMenus();
EFI_STATUS BmmWriteConsoleVar(const CHAR16* Name, BMM_MENU* Menu, UINT16 FormId);
EFI_STATUS BmmWriteConIn();
EFI_STATUS BmmWriteConOut();
EFI_STATUS BmmWriteErrOut();
EFI_STATUS BmmWriteConsoleMode(BMM_PRIVATE* Private);
EFI_STATUS BmmUpdateTerminalDevicePath(EFI_DEVICE_PATH_PROTOCOL** DevicePath, BOOLEAN UpdateTerminal);
EFI_STATUS BmmReadComAttributesFromPath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
BOOLEAN BmmTerminalTypeOf(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINTN* TerminalType, UINT32* Uid);
BOOLEAN BmmSerialUid(EFI_HANDLE Handle, UINT32* Uid);
void BmmSortTerminalsByUid(EFI_HANDLE* Handles, UINTN Count);
BOOLEAN BmmIsSerialAcpiNode(const EFI_DEVICE_PATH_PROTOCOL* Node);
BOOLEAN BmmIsFlowControlNode(const EFI_DEVICE_PATH_PROTOCOL* Node);
// The terminal of the menu whose ACPI UID is Uid, or NULL.
BMM_TERMINAL_DETAILS* BmmTerminalByUid(UINT32 Uid);
void BmmNvDataConsoleMode(BMM_PRIVATE* Private);
void BmmNvDataConsoleChecks(BMM_PRIVATE* Private);
void BmmNvDataConOutChecks(BMM_PRIVATE* Private);
void BmmNvDataErrOutChecks(BMM_PRIVATE* Private);
void BmmNvDataTerminals(BMM_PRIVATE* Private);

// ---- 7.125: legacy device order -----------------------------------------------------------------------------------

EFI_STATUS BmmAddLegacyOrderLinks();
void BmmPageLegacyOrder(UINT16 FormId, BMM_PRIVATE* Private);
void BmmLegacyPositionEdit(BMM_PRIVATE* Private, EFI_QUESTION_ID QuestionId, UINT8* Value);
void BmmNvDataLegacyOrders(BMM_PRIVATE* Private);
EFI_STATUS BmmWriteLegacyDevOrder(BMM_PRIVATE* Private, UINT16 FormId);
void BmmReorderLegacyOptions(const UINT16* Indices, UINTN Count, UINT16** Enabled, UINTN* EnabledCount,
                             UINT16** Disabled, UINTN* DisabledCount);
void BmmGroupLegacyOptions();

// ---- 7.126: configuration access ----------------------------------------------------------------------------------

EFI_STATUS EFIAPI BmmExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                   EFI_STRING* Progress, EFI_STRING* Results);
EFI_STATUS EFIAPI BmmRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                 EFI_STRING* Progress);
EFI_STATUS EFIAPI BmmCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                              EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                              EFI_BROWSER_ACTION_REQUEST* ActionRequest);
void BmmTrackFormId(BMM_PRIVATE* Private, UINT16 Key);

// ---- Shared helpers of the maintenance pages and the file explorer -----------------------------------------------

void* BmmReadVariable(const CHAR16* Name, const EFI_GUID* VendorGuid);
// The whole variable and its size, or NULL.
void* BmmReadVariableSized(const CHAR16* Name, const EFI_GUID* VendorGuid, UINTN* Size);
EFI_STATUS BmmDeleteVariable(const CHAR16* Name, const EFI_GUID* VendorGuid);
UINTN BmmPathInstanceCount(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
CHAR16* BmmDevicePathDisplayName(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
EFI_STATUS BmmLegacyBiosPresent(const EFI_GUID* Protocol, void** Interface);
EFI_FILE_PROTOCOL* FileExpOpenRoot(EFI_HANDLE Device);
BOOLEAN FileExpGrowBuffer(EFI_STATUS* Status, void** Buffer, UINTN Size);
EFI_FILE_SYSTEM_VOLUME_LABEL* FileExpVolumeLabel(EFI_FILE_PROTOCOL* File);
EFI_FILE_INFO* FileExpFileInfo(EFI_FILE_PROTOCOL* File);
CHAR16* FileExpStrDup(const CHAR16* String);

// ---- What the file explorer and the front page provide ---------------------------------------------------------

// The front page's browser; NULL until it found one, and then the form loop looks for it itself.
extern EFI_FORM_BROWSER2_PROTOCOL* FrontPageFormBrowser;

BOOLEAN FileExpUpdatePage(BMM_PRIVATE* Private, UINT16 KeyValue);
EFI_STATUS EFIAPI FileExpRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                     EFI_STRING* Progress);
EFI_STATUS EFIAPI FileExpCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                  EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                  EFI_BROWSER_ACTION_REQUEST* ActionRequest);
EFI_STATUS EFIAPI FrontPageExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                         EFI_STRING* Progress, EFI_STRING* Results);
// The file explorer's form package (a u32 total length, then the package).
extern const UINT8 FileExplorerForms[];
