// The globally defined variables: their vendor GUID and names, load options, boot keys and OS indications.
#pragma once

#include "uefi/console/simple_text.h"

inline constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

// Variable names. Numbered variables are the prefix and four upper-case hexadecimal digits ("Boot000A").
inline constexpr const CHAR16* EFI_AUDIT_MODE_VARIABLE_NAME = u"AuditMode";
inline constexpr const CHAR16* EFI_BOOT_CURRENT_VARIABLE_NAME = u"BootCurrent";
inline constexpr const CHAR16* EFI_BOOT_NEXT_VARIABLE_NAME = u"BootNext";
inline constexpr const CHAR16* EFI_BOOT_ORDER_VARIABLE_NAME = u"BootOrder";
inline constexpr const CHAR16* EFI_BOOT_OPTION_SUPPORT_VARIABLE_NAME = u"BootOptionSupport";
inline constexpr const CHAR16* EFI_CON_IN_VARIABLE_NAME = u"ConIn";
inline constexpr const CHAR16* EFI_CON_IN_DEV_VARIABLE_NAME = u"ConInDev";
inline constexpr const CHAR16* EFI_CON_OUT_VARIABLE_NAME = u"ConOut";
inline constexpr const CHAR16* EFI_CON_OUT_DEV_VARIABLE_NAME = u"ConOutDev";
inline constexpr const CHAR16* EFI_DB_DEFAULT_VARIABLE_NAME = u"dbDefault";
inline constexpr const CHAR16* EFI_DBR_DEFAULT_VARIABLE_NAME = u"dbrDefault";
inline constexpr const CHAR16* EFI_DBT_DEFAULT_VARIABLE_NAME = u"dbtDefault";
inline constexpr const CHAR16* EFI_DBX_DEFAULT_VARIABLE_NAME = u"dbxDefault";
inline constexpr const CHAR16* EFI_DEPLOYED_MODE_VARIABLE_NAME = u"DeployedMode";
inline constexpr const CHAR16* EFI_DEV_AUTH_BOOT_VARIABLE_NAME = u"devAuthBoot";
inline constexpr const CHAR16* EFI_DRIVER_ORDER_VARIABLE_NAME = u"DriverOrder";
inline constexpr const CHAR16* EFI_ERR_OUT_VARIABLE_NAME = u"ErrOut";
inline constexpr const CHAR16* EFI_ERR_OUT_DEV_VARIABLE_NAME = u"ErrOutDev";
inline constexpr const CHAR16* EFI_HW_ERR_REC_SUPPORT_VARIABLE_NAME = u"HwErrRecSupport";
inline constexpr const CHAR16* EFI_KEK_VARIABLE_NAME = u"KEK";
inline constexpr const CHAR16* EFI_KEK_DEFAULT_VARIABLE_NAME = u"KEKDefault";
inline constexpr const CHAR16* EFI_LANG_VARIABLE_NAME = u"Lang";
inline constexpr const CHAR16* EFI_LANG_CODES_VARIABLE_NAME = u"LangCodes";
inline constexpr const CHAR16* EFI_OS_INDICATIONS_VARIABLE_NAME = u"OsIndications";
inline constexpr const CHAR16* EFI_OS_INDICATIONS_SUPPORT_VARIABLE_NAME = u"OsIndicationsSupported";
inline constexpr const CHAR16* EFI_OS_RECOVERY_ORDER_VARIABLE_NAME = u"OsRecoveryOrder";
inline constexpr const CHAR16* EFI_PK_VARIABLE_NAME = u"PK";
inline constexpr const CHAR16* EFI_PK_DEFAULT_VARIABLE_NAME = u"PKDefault";
inline constexpr const CHAR16* EFI_PLATFORM_LANG_VARIABLE_NAME = u"PlatformLang";
inline constexpr const CHAR16* EFI_PLATFORM_LANG_CODES_VARIABLE_NAME = u"PlatformLangCodes";
inline constexpr const CHAR16* EFI_PLATFORM_RECOVERY_ORDER_VARIABLE_NAME = u"PlatformRecoveryOrder";
inline constexpr const CHAR16* EFI_SECURE_BOOT_MODE_VARIABLE_NAME = u"SecureBoot";
inline constexpr const CHAR16* EFI_SETUP_MODE_VARIABLE_NAME = u"SetupMode";
inline constexpr const CHAR16* EFI_SIGNATURE_SUPPORT_VARIABLE_NAME = u"SignatureSupport";
inline constexpr const CHAR16* EFI_SYS_PREP_ORDER_VARIABLE_NAME = u"SysPrepOrder";
inline constexpr const CHAR16* EFI_TIME_OUT_VARIABLE_NAME = u"Timeout";
inline constexpr const CHAR16* EFI_VENDOR_KEYS_VARIABLE_NAME = u"VendorKeys";
inline constexpr const CHAR16* EFI_BOOT_OPTION_VARIABLE_PREFIX = u"Boot";
inline constexpr const CHAR16* EFI_DRIVER_OPTION_VARIABLE_PREFIX = u"Driver";
inline constexpr const CHAR16* EFI_KEY_OPTION_VARIABLE_PREFIX = u"Key";
inline constexpr const CHAR16* EFI_SYS_PREP_OPTION_VARIABLE_PREFIX = u"SysPrep";
inline constexpr const CHAR16* EFI_PLATFORM_RECOVERY_OPTION_VARIABLE_PREFIX = u"PlatformRecovery";

// Load options (Boot####, Driver####, SysPrep####): this record, then
//   CHAR16 Description[]                      NUL-terminated,
//   EFI_DEVICE_PATH_PROTOCOL FilePathList[]   FilePathListLength bytes of one or more paths,
//   UINT8 OptionalData[]                      the rest of the variable.
#pragma pack(push, 1)
struct EFI_LOAD_OPTION {
  UINT32 Attributes;
  UINT16 FilePathListLength;
};
#pragma pack(pop)
static_assert(sizeof(EFI_LOAD_OPTION) == 6);

constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;
constexpr UINT32 LOAD_OPTION_CATEGORY = 0x00001F00;
constexpr UINT32 LOAD_OPTION_CATEGORY_BOOT = 0x00000000;
constexpr UINT32 LOAD_OPTION_CATEGORY_APP = 0x00000100;

// BootOptionSupport bits; the key count (0-3) sits in EFI_BOOT_OPTION_SUPPORT_COUNT.
constexpr UINT32 EFI_BOOT_OPTION_SUPPORT_KEY = 0x00000001;
constexpr UINT32 EFI_BOOT_OPTION_SUPPORT_APP = 0x00000002;
constexpr UINT32 EFI_BOOT_OPTION_SUPPORT_SYSPREP = 0x00000010;
constexpr UINT32 EFI_BOOT_OPTION_SUPPORT_COUNT = 0x00000300;

// Hot keys (Key####): modifier state and key count, then the keys.
union EFI_BOOT_KEY_DATA {
  struct {
    UINT32 Revision : 8;
    UINT32 ShiftPressed : 1;
    UINT32 ControlPressed : 1;
    UINT32 AltPressed : 1;
    UINT32 LogoPressed : 1;
    UINT32 MenuPressed : 1;
    UINT32 SysReqPressed : 1;
    UINT32 Reserved : 16;
    UINT32 InputKeyCount : 2;
  } Options;
  UINT32 PackedValue;
};
static_assert(sizeof(EFI_BOOT_KEY_DATA) == 4);

#pragma pack(push, 1)
struct EFI_KEY_OPTION {
  EFI_BOOT_KEY_DATA KeyData;
  UINT32 BootOptionCrc;
  UINT16 BootOption;
  // EFI_INPUT_KEY Keys[KeyData.Options.InputKeyCount] follows.
};
#pragma pack(pop)
static_assert(sizeof(EFI_KEY_OPTION) == 10);

// OsIndications and OsIndicationsSupported bits.
constexpr UINT64 EFI_OS_INDICATIONS_BOOT_TO_FW_UI = 0x0000000000000001ULL;
constexpr UINT64 EFI_OS_INDICATIONS_TIMESTAMP_REVOCATION = 0x0000000000000002ULL;
constexpr UINT64 EFI_OS_INDICATIONS_FILE_CAPSULE_DELIVERY_SUPPORTED = 0x0000000000000004ULL;
constexpr UINT64 EFI_OS_INDICATIONS_FMP_CAPSULE_SUPPORTED = 0x0000000000000008ULL;
constexpr UINT64 EFI_OS_INDICATIONS_CAPSULE_RESULT_VAR_SUPPORTED = 0x0000000000000010ULL;
constexpr UINT64 EFI_OS_INDICATIONS_START_OS_RECOVERY = 0x0000000000000020ULL;
constexpr UINT64 EFI_OS_INDICATIONS_START_PLATFORM_RECOVERY = 0x0000000000000040ULL;
constexpr UINT64 EFI_OS_INDICATIONS_JSON_CONFIG_DATA_REFRESH = 0x0000000000000080ULL;
