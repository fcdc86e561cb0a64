// ImageTrustSetup: the "Secure Boot Configuration" form set, through which the user at the console switches
// secure boot, moves between the secure-boot modes and enrols or deletes the entries of PK, KEK, db, dbx and
// dbt. The variable store decides whether a key-database write is taken.
#pragma once

#include <span>

#include "foundation/collections/lists.h"
#include "key_config_forms.h"
#include "uefi/device-path/device_path.h"
#include "uefi/hii/hii_config_access.h"
#include "uefi/hii/hii_ifr.h"
#include "uefi/images/image_authentication.h"
#include "uefi/storage/simple_file_system.h"
#include "uefi/system_table.h"

using SECUREBOOT_CONFIGURATION = SECUREBOOT_CONFIGURATION_STORE;
inline constexpr CHAR16 SB_CFG_VARSTORE_NAME[] = u"SECUREBOOT_CONFIGURATION";

// String ids the driver rewrites or uses by number.
constexpr EFI_STRING_ID SB_CFG_STRING_EMPTY = 4;
constexpr EFI_STRING_ID SB_CFG_STRING_STATE = 7;
constexpr EFI_STRING_ID SB_CFG_STRING_MODE = 12;

enum SB_CFG_MODE : UINT8 { SB_MODE_USER = 0, SB_MODE_SETUP = 1, SB_MODE_AUDIT = 2, SB_MODE_DEPLOYED = 3 };

// The certificate picker's rows (volumes, directories, files) and what each stands for.
struct CERT_PICK_FILE_CONTEXT {
  EFI_HANDLE Handle;                     // the volume
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;  // the volume's path and one file-path node
  EFI_FILE_PROTOCOL* FHandle;  // a volume: its open root; a listed row: the directory it was read from (shared)
  CHAR16* FileName;            // from the volume root, starting with "\"
  void* Info;                  // a volume's label information
  UINT8 IsRoot;
  UINT8 IsDir;
  UINT8 IsRemovable;
  UINT8 IsLoadFile;
};

struct CERT_PICK_MENU_ENTRY {
  UINT64 Signature;
  LIST_LINK Link;
  UINTN OptionNumber;
  CHAR16* DisplayString;
  CHAR16* HelpString;
  EFI_STRING_ID DisplayStringToken;
  EFI_STRING_ID HelpStringToken;
  CERT_PICK_FILE_CONTEXT* Context;
};

struct CERT_PICK_MENU {
  UINT64 Signature;
  LIST_LINK Head;
  UINTN MenuNumber;
};

enum CERT_PICK_TARGET : UINT32 { PICK_NONE, PICK_PK, PICK_KEK, PICK_DB, PICK_DBX, PICK_DBT };
enum CERT_PICK_STATE : UINT32 { PICK_VOLUMES_SHOWN, PICK_DIRECTORY_SHOWN, PICK_START };

struct SB_CFG_PRIVATE {
  UINT64 Signature;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  UINT32 PickerTarget;
  UINT32 PickerState;
  // The chosen file: its handle, open for reading, and its own copy of the full name.
  CERT_PICK_FILE_CONTEXT* ChosenFile;
  EFI_GUID* OwnerGuid;  // typed on an enrol form, or NULL
};

constexpr UINT64 SB_CFG_PRIVATE_SIGNATURE = 0x42434553;  // "SECB"

// Driver and form set.
EFI_STATUS EFIAPI SbCfgDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI SbCfgDriverUnload(EFI_HANDLE ImageHandle);
EFI_STATUS SbCfgFormInstall(SB_CFG_PRIVATE* Private);
void SbCfgFormUninstall(SB_CFG_PRIVATE* Private);
EFI_STATUS EFIAPI SbCfgExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                     EFI_STRING* Progress, EFI_STRING* Results);
EFI_STATUS EFIAPI SbCfgRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                   EFI_STRING* Progress);
EFI_STATUS EFIAPI SbCfgCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                EFI_BROWSER_ACTION_REQUEST* ActionRequest);
// Releases the chosen file and the owner GUID, as a discard or the end of an enrolment does.
void SbCfgReleaseChoice(SB_CFG_PRIVATE* Private);

// Modes and configuration variables.
EFI_STATUS SbCfgSaveSecureBootEnable(UINT8 Value);
EFI_STATUS SbCfgSetCustomMode(UINT8 Mode);
void SbCfgGetCurrentMode(UINT8* Mode);
EFI_STATUS SbCfgModeTransition(UINT8 CurrentMode, UINT8 TargetMode);
EFI_STATUS SbCfgTransitionFromUserMode(UINT8 TargetMode);
EFI_STATUS SbCfgTransitionFromSetupMode(UINT8 TargetMode);
EFI_STATUS SbCfgTransitionFromAuditMode(UINT8 TargetMode);
EFI_STATUS SbCfgTransitionFromDeployedMode(UINT8 TargetMode);
void SbCfgLoadConfigData(SECUREBOOT_CONFIGURATION* Image);
BOOLEAN SbCfgUserPhysicalPresent();
const CHAR16* SbCfgModeName(UINT8 Mode);

// Enrolment.
BOOLEAN SbCfgIsX509FileName(const CHAR16* Suffix);
EFI_STATUS SbCfgAddTimeBasedHeader(UINTN* DataSize, void** Data);
// Takes ownership of Lists. Writes them behind a time-based header; with Append the append rule decides.
EFI_STATUS SbCfgWriteLists(const CHAR16* Name, const EFI_GUID* Vendor, void* Lists, UINTN Size, BOOLEAN Append);
EFI_STATUS SbCfgAppendAttributes(const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes);
EFI_STATUS SbCfgDeleteAuthVariable(const CHAR16* Name, const EFI_GUID* VendorGuid);
EFI_STATUS SbCfgCreatePkSignatureList(EFI_FILE_PROTOCOL* File, EFI_SIGNATURE_LIST** List, UINTN* ListSize);
EFI_STATUS SbCfgEnrollPk(SB_CFG_PRIVATE* Private);
EFI_STATUS SbCfgDeletePk();
EFI_STATUS SbCfgEnrollKek(SB_CFG_PRIVATE* Private);
EFI_STATUS SbCfgEnrollKekX509(SB_CFG_PRIVATE* Private);
EFI_STATUS SbCfgEnrollKekRsa2048(SB_CFG_PRIVATE* Private);
EFI_STATUS SbCfgEnrollToDatabase(SB_CFG_PRIVATE* Private, const CHAR16* VariableName);
EFI_STATUS SbCfgEnrollX509ToDatabase(SB_CFG_PRIVATE* Private, const CHAR16* VariableName);
BOOLEAN SbCfgIsX509InDatabase(const CHAR16* VariableName, const UINT8* Certificate, UINTN CertificateSize);
BOOLEAN SbCfgIsX509Revoked(SB_CFG_PRIVATE* Private);
EFI_STATUS SbCfgReadFileContent(EFI_FILE_PROTOCOL* File, void** Buffer, UINTN* Size, UINTN ExtraSize);
void SbCfgCloseFile(EFI_FILE_PROTOCOL* File);
EFI_STATUS SbCfgIntToOctets(const UINTN* Integer, UINTN WordCount, UINT8* OctetString, UINTN OctetCount);
EFI_STATUS SbCfgStrToGuid(const CHAR16* String, UINTN Length, EFI_GUID* Guid);
// Reads a whole key database into pool (NULL and 0 when it does not exist).
EFI_STATUS SbCfgReadDatabase(const CHAR16* Name, const EFI_GUID* Vendor, void** Data, UINTN* Size, UINT32* Attributes);

// Hashing.
BOOLEAN HashFindTbsCertificate(const UINT8* Certificate, UINTN CertificateSize, const UINT8** TbsStart,
                               UINTN* TbsLength);
BOOLEAN SbCfgHashTbsCertificate(const UINT8* Certificate, UINTN CertificateSize, UINT32 HashIndex, UINT8* Digest);
BOOLEAN SbCfgIsTbsHashInDbx(const UINT8* Certificate, UINTN CertificateSize);
BOOLEAN SbCfgFindSignatureListOfType(const UINT8* Data, UINTN DataSize, const EFI_GUID* Type, UINTN* Offset);
EFI_STATUS SbCfgEnrollX509HashToDbx(SB_CFG_PRIVATE* Private, UINT32 HashIndex, const EFI_HII_DATE* RevocationDate,
                                    const EFI_HII_TIME* RevocationTime, BOOLEAN AlwaysRevocation);
EFI_STATUS SbCfgLoadPeImage();
BOOLEAN SbCfgDigestPeImage(UINT8 HashIndex);
EFI_STATUS SbCfgHashSignedImage();
EFI_STATUS SbCfgEnrollImageHash(SB_CFG_PRIVATE* Private, const CHAR16* VariableName);
UINTN SbCfgHashDigestSize(UINT32 HashIndex);

// Deletion pages.
EFI_STATUS SbCfgBuildDeletePage(SB_CFG_PRIVATE* Private, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                UINT16 LabelNumber, UINT16 FormId, UINT16 QuestionIdBase);
EFI_STATUS SbCfgDeleteKekEntry(SB_CFG_PRIVATE* Private, UINT16 QuestionId);
EFI_STATUS SbCfgDeleteSignatureEntry(SB_CFG_PRIVATE* Private, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                     UINT16 LabelNumber, UINT16 FormId, UINT16 QuestionIdBase, UINTN DeleteIndex);
void SbCfgGuidToStr(const EFI_GUID* Guid, CHAR16* Buffer, UINTN BufferSize);
// At most this many rows a page, so that no row id reaches the next page's base.
constexpr UINTN SB_CFG_DELETE_ROWS_MAX = 0x1000;

// Certificate picker.
CERT_PICK_MENU_ENTRY* CertPickCreateMenuEntry();
void CertPickDestroyMenuEntry(CERT_PICK_MENU_ENTRY* Entry);
void CertPickMenuFree(CERT_PICK_MENU* Menu);
void CertPickSetStringTokens(EFI_HII_HANDLE HiiHandle, CERT_PICK_MENU* Menu);
CHAR16* CertPickAppendFileName(const CHAR16* Directory, const CHAR16* Name);
EFI_STATUS CertPickOpenFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL** DevicePath, EFI_FILE_PROTOCOL** File,
                                        UINT64 OpenMode, UINT64 Attributes);
EFI_STATUS CertPickListVolumes();
EFI_STATUS CertPickListDirectory(CERT_PICK_MENU_ENTRY* Entry);
void CertPickUpdatePage(EFI_HII_HANDLE HiiHandle, CERT_PICK_MENU* Menu, UINT32 Target);
BOOLEAN CertPickUpdateFromSelection(SB_CFG_PRIVATE* Private, UINT16 QuestionId);
void CertPickClearForm(UINT16 FormId, SB_CFG_PRIVATE* Private);
CHAR16* CertPickDevicePathText(EFI_DEVICE_PATH_PROTOCOL* DevicePath);
// The picker's two menus, and releasing both (selecting "Custom Secure Boot Options" does).
extern CERT_PICK_MENU CertPickVolumeMenu;
extern CERT_PICK_MENU CertPickDirectoryMenu;
void CertPickForgetMenus();
// At most this many rows a listing, so that row ids stay inside their range.
constexpr UINTN CERT_PICK_ROWS_MAX = 0x4000;
