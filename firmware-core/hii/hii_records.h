// The records of the HII database: package lists, their packages, parsed string packages and package notifications,
// and the routines that the protocol files share over them. Runs at TPL_CALLBACK or below; nothing here locks.
#pragma once

#include "foundation/byte_reader.h"
#include "foundation/status.h"
#include "uefi/hii/hii_database.h"
#include "uefi/hii/hii_font.h"
#include "uefi/system_table.h"

constexpr UINT32 HII_PACKAGE_LIST_SIGNATURE = SIGNATURE_32('h', 'i', 'i', 'l');
constexpr UINT32 HII_PACKAGE_MAX_LENGTH = 0xFFFFFF;

// Font ids are 8 bits; this one stands for a string without a font.
constexpr UINT16 HII_NO_FONT = 0x100;

struct HII_STRING {
  CHAR16* Text;  // pool; NULL when the id is reserved in this package but holds no string
  UINT16 FontId;
};

struct HII_STRING_FONT {
  UINT8 FontId;
  UINT16 FontSize;
  EFI_HII_FONT_STYLE FontStyle;
  CHAR16* FontName;  // pool
};

// A string package, parsed so that strings can be added and changed; written out again as UCS-2 blocks.
struct HII_STRING_PACKAGE {
  CHAR8* Language;  // pool: the primary language, then any secondary ones, ';'-separated
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  HII_STRING* Strings;  // pool; Strings[N] holds id N + 1
  UINTN Count;
  UINTN Capacity;
  HII_STRING_FONT* Fonts;  // pool
  UINTN FontCount;
};

// One package of a list. String packages are kept parsed, every other package as its bytes.
struct HII_PACKAGE {
  HII_PACKAGE* Next;
  UINT8 Type;
  UINT8* Bytes;                // pool, header included; NULL for a string package
  HII_STRING_PACKAGE* String;  // pool; NULL for any other package
};

struct HII_PACKAGE_LIST {
  UINT32 Signature;
  HII_PACKAGE_LIST* Next;
  EFI_GUID Guid;
  EFI_HANDLE DriverHandle;
  HII_PACKAGE* First;
  HII_PACKAGE* Last;
};

struct HII_NOTIFY {
  HII_NOTIFY* Next;
  UINT8 PackageType;
  EFI_GUID PackageGuid;
  EFI_HII_DATABASE_NOTIFY Function;
  EFI_HII_DATABASE_NOTIFY_TYPE NotifyType;
};

struct HII_DATABASE {
  EFI_BOOT_SERVICES* BootServices;
  HII_PACKAGE_LIST* Lists;  // in registration order
  HII_NOTIFY* Notifies;
  EFI_GUID CurrentKeyboardLayout;
  BOOLEAN HasKeyboardLayout;
};

extern HII_DATABASE HiiDatabase;

// The package list behind a handle, or NULL when the handle names none (a stale or foreign handle included).
HII_PACKAGE_LIST* HiiFindList(EFI_HII_HANDLE Handle);
void HiiListAppend(HII_PACKAGE_LIST* List, HII_PACKAGE* Package);
void HiiPackageFree(HII_PACKAGE* Package);
void HiiListFree(HII_PACKAGE_LIST* List);
// Removes every package list and notification.
void HiiDatabaseClear();

// Parses the packages of a package list into List, refusing a truncated or malformed one with
// EFI_INVALID_PARAMETER. List keeps what was parsed; the caller frees it either way.
EFI_STATUS HiiParsePackageList(const EFI_HII_PACKAGE_LIST_HEADER* Header, HII_PACKAGE_LIST* List);
// Adds the device path of the list's driver handle as a package, unless the list holds one.
void HiiAddDevicePathPackage(HII_PACKAGE_LIST* List);
// Checks one package other than strings against the layout of its type.
EFI_STATUS HiiCheckPackage(UINT8 Type, ByteReader Package);

EFI_STATUS HiiStringPackageParse(ByteReader Package, HII_STRING_PACKAGE** Out);
void HiiStringPackageFree(HII_STRING_PACKAGE* Package);
UINTN HiiStringPackageSize(const HII_STRING_PACKAGE* Package);
void HiiStringPackageWrite(const HII_STRING_PACKAGE* Package, UINT8* Out);
// Sets one string (Text copied, NULL clears it), growing the package to hold the id.
EFI_STATUS HiiStringPackageSet(HII_STRING_PACKAGE* Package, EFI_STRING_ID Id, const CHAR16* Text, UINT16 FontId);
// The font id of the font given, added to the package when it is new; HII_NO_FONT for no font.
EFI_STATUS HiiStringPackageFontId(HII_STRING_PACKAGE* Package, const EFI_FONT_INFO* Font, UINT16* FontId);
// A new string package for one language, holding no strings.
EFI_STATUS HiiStringPackageCreate(const CHAR8* Language, HII_STRING_PACKAGE** Out);

// The size of a package as it is exported, its header included.
UINTN HiiPackageSize(const HII_PACKAGE* Package);
void HiiPackageWrite(const HII_PACKAGE* Package, UINT8* Out);

// Calls the notifications registered for this package and type. The package must be in the database.
void HiiNotify(const HII_PACKAGE* Package, EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE Type);

// Text helpers over NUL-terminated strings.
UINTN HiiAsciiLength(const CHAR8* Text);
UINTN HiiUcs2Length(const CHAR16* Text);
// RFC 4646 tags compare without regard to letter case.
bool HiiLanguageEqual(const CHAR8* Left, UINTN LeftLength, const CHAR8* Right, UINTN RightLength);
// The primary language of a package's language field: its text up to the first ';'.
UINTN HiiPrimaryLength(const CHAR8* Language);
