// The boot-device-selection flow: the architectural protocol's entry, the boot loop, the checks on the global
// variables, the languages, the platform policy of the virtual machine and the front page it ends in.
#pragma once

#include "foundation/collections/lists.h"
#include "uefi/hii/hii_package.h"
#include "uefi/system_table.h"

struct BOOT_OPTION_RECORD;
struct EFI_BDS_ARCH_PROTOCOL;

// Image entry and the architectural entry.
EFI_STATUS EFIAPI BdsModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
void EFIAPI BdsArchEntry(EFI_BDS_ARCH_PROTOCOL* This);
// Reserves the boot performance table and names it in "PerfDataMemAddr", which is then locked.
void BdsReservePerfDataArea();

// The boot loop and the global variables. BdsBootNext is the pool copy of "BootNext" that BdsArchEntry read
// (NULL without one) with its size; the loop consumes and frees it.
extern void* BdsBootNext;
extern UINTN BdsBootNextSize;
void BdsBootLoop();
void EFIAPI BdsConInConnectNotify(EFI_EVENT Event, void* Context);
void BdsSanitizeGlobalVariables();
void BdsCheckConsoleVariable(const CHAR16* Name);
void BdsSetHwErrRecSupport();
EFI_STATUS BdsSetVariableOrReport(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                  const void* Data);

// Strings and languages.
void BdsRegisterStrings();
CHAR16* BdsGetString(EFI_STRING_ID StringId);
void BdsInitLanguages(BOOLEAN WriteLists);
void BdsRegisterFontPackage();
// Forgets the registration (a new HII database, as in a test).
void BdsFontPackageForget();
void BdsLangInitVariable(const CHAR16* Name, const CHAR8* Supported, const CHAR8* Default, BOOLEAN Iso639);
BOOLEAN BdsLangIsSupported(const CHAR8* Supported, const CHAR8* Language, UINTN LanguageSize, BOOLEAN Iso639);
void BdsLangNextCode(const CHAR8** Cursor, CHAR8* Code);

// Hot keys. HotKeyNotify runs as a key-notify callback; HotKeyReset forgets every sequence and a pending option
// (the start of a new boot in a test).
struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL;
struct EFI_KEY_DATA;
EFI_STATUS HotKeyInit();
EFI_STATUS HotKeyBootSelected();
EFI_STATUS HotKeyRegisterOnInput(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Device);
EFI_STATUS EFIAPI HotKeyNotify(EFI_KEY_DATA* KeyData);
void HotKeyReset();

// The memory test (always EFI_SUCCESS), its progress bar (0-100, drawn from Previous), and status lines: the
// strings after Output up to a NULL.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
EFI_STATUS BdsRunMemoryTest(UINTN Level);
EFI_STATUS BdsShowProgressBar(UINT32 TitleForeground, UINT32 TitleBackground, const CHAR16* Title,
                              UINT32 ProgressColour, UINTN Progress, UINTN Previous);
EFI_STATUS EFIAPI BdsPrintLines(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output, ...);

// The quiet-boot logo. LogoBmpToBlt converts an uncompressed 1-, 4-, 8- or 24-bit BMP into a top-down GOP blt
// buffer (allocated when *GopBlt is NULL; EFI_BUFFER_TOO_SMALL with the size needed when the caller's is short).
// LogoShow draws the supplier's logos, or the raw section of LogoFile, on the console's display and tells the
// boot-logo protocol where; EFI_UNSUPPORTED without graphics. LogoHide turns the cursor on again.
EFI_STATUS LogoBmpToBlt(const void* BmpImage, UINTN BmpImageSize, void** GopBlt, UINTN* GopBltSize, UINTN* PixelHeight,
                        UINTN* PixelWidth);
EFI_STATUS LogoShow(const EFI_GUID* LogoFile);
EFI_STATUS LogoHide();

// Capsules on a flash-update boot (EFI_INVALID_PARAMETER in any other boot mode), and the reset reminder of
// the setup pages.
EFI_STATUS BdsHandleCapsules(UINT32 BootMode);
void BdsSetResetRequired();
BOOLEAN BdsIsResetRequired();
BOOLEAN BdsResetReminderEnabled();
void BdsResetReminder();
void PlatformCapsuleHook();

// The platform hooks of the virtual machine.
void PlatformEarlyInit();
using BDS_CAPSULE_OPERATION = EFI_STATUS (*)(UINT32 BootMode);
using BDS_MEMORY_TEST_OPERATION = EFI_STATUS (*)(UINTN Level);
void PlatformBootPolicy(LIST_LINK* DriverList, LIST_LINK* BootList, BDS_CAPSULE_OPERATION Capsules,
                        BDS_MEMORY_TEST_OPERATION MemoryTest);
void PlatformDiagnostics(UINTN Level, BOOLEAN Quiet, BDS_MEMORY_TEST_OPERATION MemoryTest);
void PlatformBootSucceeded(BOOT_OPTION_RECORD* Record);
void PlatformBootFailed(BOOT_OPTION_RECORD* Record, EFI_STATUS Status, CHAR16* ExitData, UINTN ExitDataSize);
EFI_STATUS PlatformConnectConsoles();
EFI_STATUS PlatformNoConsoleAction();

// The front page. FrontPageInit registers the setup pages (TRUE, once) and rebuilds the language choice. FrontPageRun
// takes a firmware-UI request of "OsIndications", else counts TimeoutSeconds down (0xFFFF: no countdown, the page
// opens) with hot keys honoured; a key other than Enter opens the page. FrontPageCountdown answers EFI_TIMEOUT to boot
// now, EFI_SUCCESS to open the page; FrontPageWaitForKey waits for Event, at most Timeout (100 ns units, 0: for ever),
// EFI_TIMEOUT when the time ran out. BdsSwitchConsoleMode puts the display and the text consoles in their boot (FALSE)
// or setup (TRUE) mode.
EFI_STATUS FrontPageInit(BOOLEAN InitializeHiiData);
void FrontPageRun(UINT16 TimeoutDefault, BOOLEAN ConnectAllHappened);
EFI_STATUS FrontPageCountdown(UINT16 TimeoutDefault);
EFI_STATUS FrontPageWaitForKey(EFI_EVENT Event, UINT64 Timeout);
EFI_STATUS BdsSwitchConsoleMode(BOOLEAN IsSetupMode);
// The setup text mode (the console-mode page changes it), and whether every driver is known to be connected.
extern UINT32 SetupTextColumns;
extern UINT32 SetupTextRows;
extern BOOLEAN FrontPageConnectAllDone;
// Forgets the captured console modes and the connect-all flag, as a fresh boot would. FrontPageLeave forgets the
// language list read while the front page was shown.
void FrontPageStateReset();
void FrontPageLeave();
