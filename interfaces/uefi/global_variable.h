// The vendor GUID of the architecturally defined variables, and their names.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

inline constexpr const CHAR16* EFI_LANG_CODES_VARIABLE_NAME = u"LangCodes";
inline constexpr const CHAR16* EFI_LANG_VARIABLE_NAME = u"Lang";
inline constexpr const CHAR16* EFI_TIME_OUT_VARIABLE_NAME = u"Timeout";
inline constexpr const CHAR16* EFI_PLATFORM_LANG_CODES_VARIABLE_NAME = u"PlatformLangCodes";
inline constexpr const CHAR16* EFI_PLATFORM_LANG_VARIABLE_NAME = u"PlatformLang";
inline constexpr const CHAR16* EFI_CON_OUT_VARIABLE_NAME = u"ConOut";
inline constexpr const CHAR16* EFI_STD_ERR_VARIABLE_NAME = u"ErrOut";
inline constexpr const CHAR16* EFI_CON_IN_VARIABLE_NAME = u"ConIn";
inline constexpr const CHAR16* EFI_CON_OUT_DEV_VARIABLE_NAME = u"ConOutDev";
inline constexpr const CHAR16* EFI_ERR_OUT_DEV_VARIABLE_NAME = u"ErrOutDev";
inline constexpr const CHAR16* EFI_CON_IN_DEV_VARIABLE_NAME = u"ConInDev";
inline constexpr const CHAR16* EFI_BOOT_ORDER_VARIABLE_NAME = u"BootOrder";
inline constexpr const CHAR16* EFI_BOOT_NEXT_VARIABLE_NAME = u"BootNext";
inline constexpr const CHAR16* EFI_BOOT_CURRENT_VARIABLE_NAME = u"BootCurrent";
inline constexpr const CHAR16* EFI_BOOT_OPTION_SUPPORT_VARIABLE_NAME = u"BootOptionSupport";
inline constexpr const CHAR16* EFI_DRIVER_ORDER_VARIABLE_NAME = u"DriverOrder";
inline constexpr const CHAR16* EFI_HW_ERR_REC_SUPPORT_VARIABLE_NAME = u"HwErrRecSupport";
inline constexpr const CHAR16* EFI_SETUP_MODE_NAME = u"SetupMode";
inline constexpr const CHAR16* EFI_KEY_EXCHANGE_KEY_NAME = u"KEK";
inline constexpr const CHAR16* EFI_PLATFORM_KEY_NAME = u"PK";
inline constexpr const CHAR16* EFI_SIGNATURE_SUPPORT_NAME = u"SignatureSupport";
inline constexpr const CHAR16* EFI_SECURE_BOOT_MODE_NAME = u"SecureBoot";
inline constexpr const CHAR16* EFI_OS_INDICATIONS_SUPPORT_VARIABLE_NAME = u"OsIndicationsSupported";
inline constexpr const CHAR16* EFI_OS_INDICATIONS_VARIABLE_NAME = u"OsIndications";
inline constexpr const CHAR16* EFI_VENDOR_KEYS_VARIABLE_NAME = u"VendorKeys";
