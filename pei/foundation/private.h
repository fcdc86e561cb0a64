// EarlyCore's private record, its build-time settings and the routines its parts share.
#pragma once

#include "foundation/status.h"
#include "libraries/pei-services/pei_library.h"
#include "pi/firmware_volume.h"
#include "pi/hob.h"
#include "pi/pei_services.h"
#include "pi/ppis.h"

// Build-time settings. Nothing in the image writes them; every limit is read from here at run time. Tests set
// other values to reach what this build switches off.
struct PEI_FOUNDATION_SETTINGS {
  UINT32 MaxVolumes;
  UINT32 MaxPeimsPerVolume;
  UINT32 PpiSlots;
  UINT32 MaxNewStackSize;
  UINT8 TeBeforePe32;
  UINT8 SearchUnregisteredVolumes;
  UINT64 FixedAddressLoading;
  UINT8 ShadowOnS3;
  UINT8 ShadowOnNormalBoot;
  UINT8 DebugPropertyMask;
  UINT8 PerformancePropertyMask;
  UINT32 FixedPeiCodePages;
  UINT32 FixedBootCodePages;
  UINT32 FixedRuntimeCodePages;
};
extern PEI_FOUNDATION_SETTINGS PeiSettings;

// Upper bounds of the settings above, for arrays that live in the private record.
constexpr UINTN PEI_MAX_VOLUMES_LIMIT = 16;
constexpr UINTN PEI_SECTION_CACHE_ENTRIES = 16;
constexpr UINTN PEI_DEPEX_STACK_ENTRIES = 64;
constexpr UINT64 PEI_FOUNDATION_SIGNATURE = SIGNATURE_32('P', 'e', 'i', 'C');

// Status codes of the PEI foundation.
constexpr UINT32 PEI_CODE_FOUNDATION_INIT = 0x03020000;
constexpr UINT32 PEI_CODE_PEIM_ENTRY_BEGIN = 0x03020002;
constexpr UINT32 PEI_CODE_PEIM_ENTRY_END = 0x03020003;
constexpr UINT32 PEI_CODE_RESET_NOT_AVAILABLE = 0x03021000;
constexpr UINT32 PEI_CODE_DXE_IPL_NOT_FOUND = 0x03021001;
// Fatal ends of the start and the move to permanent memory: the foundation cannot go on.
constexpr UINT32 PEI_CODE_START_RESOURCES = 0x03021002;
constexpr UINT32 PEI_CODE_MIGRATION_TOO_SMALL = 0x03021003;

// PEIM states (one byte per file slot of a volume record); a state only grows.
constexpr UINT8 PEIM_STATE_NOT_DISPATCHED = 0;
constexpr UINT8 PEIM_STATE_DISPATCHED = 1;
constexpr UINT8 PEIM_STATE_REGISTER_FOR_SHADOW = 2;
constexpr UINT8 PEIM_STATE_SHADOWED = 3;

// The foundation's own search type for dispatchable files: PEIMs, combined PEIM/drivers and volume images.
constexpr UINT8 PEI_SEARCH_DISPATCHABLE = 0xFF;

struct PEI_PPI_DATABASE {
  INTN NextPpi;
  INTN NotifyEnd;
  INTN DispatchNotifyEnd;
  INTN LastDispatchedInstall;
  INTN LastDispatchedNotify;
  // Shared by PPIs (growing upward) and notifications (growing downward). Notify descriptors share the layout of
  // PPI descriptors: flags, GUID pointer, then the notify function in place of the PPI.
  EFI_PEI_PPI_DESCRIPTOR** Slots;
};

struct PEI_FV_RECORD {
  EFI_FIRMWARE_VOLUME_HEADER* Header;
  EFI_PEI_FIRMWARE_VOLUME_PPI* Ppi;
  EFI_PEI_FV_HANDLE Handle;
  UINT8* PeimState;
  EFI_PEI_FILE_HANDLE* FileHandles;
  BOOLEAN Scanned;
  UINT32 AuthenticationStatus;
  // How many handles at the head of FileHandles came from the a priori file; kept per volume, so that a volume
  // whose order was cached dispatches its other PEIMs by their dependencies.
  UINTN AprioriCount;
};

// A volume announced in a format no FV PPI handles yet. Entries stay in place once used, because their notify
// descriptors remain registered.
struct PEI_UNKNOWN_FV_RECORD {
  EFI_GUID Format;
  void* FvInfo;
  UINT32 FvInfoSize;
  UINT32 AuthenticationStatus;
  EFI_PEI_NOTIFY_DESCRIPTOR Notify;
  BOOLEAN Used;
};

struct PEI_SECTION_CACHE {
  const void* Section[PEI_SECTION_CACHE_ENTRIES];
  void* Data[PEI_SECTION_CACHE_ENTRIES];
  UINTN DataSize[PEI_SECTION_CACHE_ENTRIES];
  UINT32 AuthenticationStatus[PEI_SECTION_CACHE_ENTRIES];
  UINTN Count;
  UINTN NextIndex;
};

struct PEI_MIGRATION_HOLE {
  UINT64 Base;
  UINT64 Size;
  UINT64 Offset;
  BOOLEAN OffsetPositive;
};

struct PEI_FOUNDATION_PRIVATE;
using PEI_FOUNDATION_MAIN = void(EFIAPI*)(const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                                          const EFI_PEI_PPI_DESCRIPTOR* PpiList, PEI_FOUNDATION_PRIVATE* OldCoreData);

struct PEI_FOUNDATION_PRIVATE {
  UINT64 Signature;
  // Its address is the services double pointer handed to every PEIM, notification and PPI member.
  EFI_PEI_SERVICES* Services;
  PEI_PPI_DATABASE Ppis;

  UINTN VolumeCount;
  PEI_FV_RECORD* Volumes;
  PEI_UNKNOWN_FV_RECORD* UnknownVolumes;
  UINTN UnknownVolumeCount;

  EFI_PEI_FILE_HANDLE* CurrentList;
  UINTN AprioriCount;
  UINTN CurrentVolume;
  UINTN CurrentPeim;
  EFI_PEI_FILE_HANDLE CurrentFile;
  BOOLEAN PeimsWaiting;
  BOOLEAN DispatchedThisPass;
  BOOLEAN Reentered;

  EFI_HOB_HANDOFF_INFO_TABLE* Phit;
  BOOLEAN SwitchStackSignal;
  BOOLEAN MemoryInstalled;
  EFI_PEI_CPU_IO_PPI** CpuIoSlot;
  EFI_PEI_SECURITY2_PPI* SecurityPpi;
  EFI_PEI_SERVICES ServicesTable;
  EFI_PEI_PPI_DESCRIPTOR* LoadFileDescriptor;

  EFI_PHYSICAL_ADDRESS PermanentBase;
  UINT64 PermanentLength;
  EFI_PHYSICAL_ADDRESS PermanentFreeTop;

  UINT64 HeapOffset;
  BOOLEAN HeapOffsetPositive;
  UINT64 StackOffset;
  BOOLEAN StackOffsetPositive;
  PEI_FOUNDATION_MAIN ShadowedMain;

  PEI_SECTION_CACHE SectionCache;

  EFI_PHYSICAL_ADDRESS FixedTop;
  UINT64* FixedPageBitmap;
  void* ShadowReadCopy;

  EFI_PEI_FILE_HANDLE* ScratchHandles;
  EFI_GUID* ScratchNames;
  PEI_MIGRATION_HOLE Holes[3];
};

inline PEI_FOUNDATION_PRIVATE* PeiPrivateFromServices(const EFI_PEI_SERVICES** PeiServices) {
  return BASE_CR(const_cast<EFI_PEI_SERVICES**>(PeiServices), PEI_FOUNDATION_PRIVATE, Services);
}
inline const EFI_PEI_SERVICES** PeiServicesOf(PEI_FOUNDATION_PRIVATE* Private) {
  return const_cast<const EFI_PEI_SERVICES**>(&Private->Services);
}
inline bool PeiGuidEqual(const EFI_GUID* A, const EFI_GUID* B) { return __builtin_memcmp(A, B, 16) == 0; }
inline bool PeiOnS3Resume(PEI_FOUNDATION_PRIVATE* Private) { return Private->Phit->BootMode == BOOT_ON_S3_RESUME; }
// Whether this boot copies PEIMs into permanent memory once it exists.
inline bool PeiShadowThisBoot(PEI_FOUNDATION_PRIVATE* Private) {
  return PeiOnS3Resume(Private) ? PeiSettings.ShadowOnS3 != 0 : PeiSettings.ShadowOnNormalBoot != 0;
}
inline UINT64 PeiMoved(UINT64 Value, UINT64 Offset, BOOLEAN Positive) {
  return Positive ? Value + Offset : Value - Offset;
}
template <typename T>
T* PeiMovedPointer(T* Pointer, UINT64 Offset, BOOLEAN Positive) {
  return reinterpret_cast<T*>(PeiMoved(reinterpret_cast<UINT64>(Pointer), Offset, Positive));
}

// Start-up (start.cpp).
extern "C" void EFIAPI PeiFoundationEntry(const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                                          const EFI_PEI_PPI_DESCRIPTOR* PpiList);
void EFIAPI PeiFoundationMain(const EFI_SEC_PEI_HAND_OFF* SecCoreData, const EFI_PEI_PPI_DESCRIPTOR* PpiList,
                              PEI_FOUNDATION_PRIVATE* OldCoreData);
void EFIAPI PeiFoundationReentry(void* SecCoreData, void* Private);
PEI_FOUNDATION_MAIN PeiFoundationShadowSelf(PEI_FOUNDATION_PRIVATE* Private);
EFI_STATUS EFIAPI PeiNullConstructorList(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
extern const EFI_PEI_SERVICES PEI_SERVICES_TEMPLATE;
// The PPI table, volume records and dispatch lists of the first run, from the PEI pool; halts without them.
void PeiAllocateStartTables(PEI_FOUNDATION_PRIVATE* Private);
// Reports a fatal error code and stops.
[[noreturn]] void PeiFatal(UINT32 ErrorCode);

// PPI database (ppi_database.cpp).
EFI_STATUS EFIAPI PeiFndInstallPpi(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PPI_DESCRIPTOR* PpiList);
EFI_STATUS EFIAPI PeiFndReInstallPpi(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                     const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
EFI_STATUS EFIAPI PeiFndLocatePpi(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid, UINTN Instance,
                                  EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, void** Ppi);
EFI_STATUS EFIAPI PeiFndNotifyPpi(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
void PeiPpiDbInit(PEI_FOUNDATION_PRIVATE* Private, PEI_FOUNDATION_PRIVATE* OldCoreData);
void PeiPpiProcessNotify(PEI_FOUNDATION_PRIVATE* Private, UINTN NotifyType, INTN InstallStart, INTN InstallStop,
                         INTN NotifyStart, INTN NotifyStop);
void PeiPpiDispatchNotifications(PEI_FOUNDATION_PRIVATE* Private);
void PeiPpiDbConvertAfterMigration(const EFI_SEC_PEI_HAND_OFF* SecCoreData, PEI_FOUNDATION_PRIVATE* Private);

// Memory and HOB list (memory.cpp).
EFI_STATUS EFIAPI PeiFndGetHobList(const EFI_PEI_SERVICES** PeiServices, void** HobList);
EFI_STATUS EFIAPI PeiFndCreateHob(const EFI_PEI_SERVICES** PeiServices, UINT16 Type, UINT16 Length, void** Hob);
EFI_STATUS EFIAPI PeiFndInstallPeiMemory(const EFI_PEI_SERVICES** PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin,
                                         UINT64 MemoryLength);
EFI_STATUS EFIAPI PeiFndAllocatePages(const EFI_PEI_SERVICES** PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                      EFI_PHYSICAL_ADDRESS* Memory);
EFI_STATUS EFIAPI PeiFndAllocatePool(const EFI_PEI_SERVICES** PeiServices, UINTN Size, void** Buffer);
void PeiFoundationInitMemory(PEI_FOUNDATION_PRIVATE* Private, const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                             PEI_FOUNDATION_PRIVATE* OldCoreData);
EFI_STATUS PeiHobBuildHandoffTable(UINT32 BootMode, UINT64 MemoryBegin, UINT64 MemoryLength);

// Firmware volumes, files and sections (volumes.cpp, ffs.cpp).
EFI_STATUS EFIAPI PeiFndFindNextVolume(const EFI_PEI_SERVICES** PeiServices, UINTN Instance,
                                       EFI_PEI_FV_HANDLE* VolumeHandle);
EFI_STATUS EFIAPI PeiFndFindNextFile(const EFI_PEI_SERVICES** PeiServices, EFI_FV_FILETYPE SearchType,
                                     EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE* FileHandle);
EFI_STATUS EFIAPI PeiFndFindSectionData(const EFI_PEI_SERVICES** PeiServices, EFI_SECTION_TYPE SectionType,
                                        EFI_PEI_FILE_HANDLE FileHandle, void** SectionData);
EFI_STATUS EFIAPI PeiFndFindSectionData3(const EFI_PEI_SERVICES** PeiServices, EFI_SECTION_TYPE SectionType,
                                         UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle, void** SectionData,
                                         UINT32* AuthenticationStatus);
EFI_STATUS EFIAPI PeiFndFindFileByName(const EFI_GUID* FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                       EFI_PEI_FILE_HANDLE* FileHandle);
EFI_STATUS EFIAPI PeiFndGetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO* FileInfo);
EFI_STATUS EFIAPI PeiFndGetFileInfo2(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2* FileInfo);
EFI_STATUS EFIAPI PeiFndGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO* VolumeInfo);
// EFI_OUT_OF_RESOURCES when the boot volume's PPIs cannot be installed or it has no PPI for its format.
EFI_STATUS PeiFvInitCore(PEI_FOUNDATION_PRIVATE* Private, const EFI_SEC_PEI_HAND_OFF* SecCoreData);
void PeiFvPpiReinstall(PEI_FOUNDATION_PRIVATE* Private);
EFI_STATUS PeiFvProcessFvFile(PEI_FOUNDATION_PRIVATE* Private, PEI_FV_RECORD* Parent, EFI_PEI_FILE_HANDLE File);
PEI_FV_RECORD* PeiFvFindByHandle(PEI_FOUNDATION_PRIVATE* Private, EFI_PEI_FV_HANDLE Handle);
PEI_FV_RECORD* PeiFvFindByAddress(PEI_FOUNDATION_PRIVATE* Private, const void* Address);
PEI_FV_RECORD* PeiFvGetByIndex(PEI_FOUNDATION_PRIVATE* Private, UINTN Index);
EFI_STATUS PeiFfsFindFile(const EFI_FIRMWARE_VOLUME_HEADER* Volume, const EFI_GUID* FileName, UINT8 SearchType,
                          EFI_PEI_FILE_HANDLE* FileHandle, EFI_PEI_FILE_HANDLE* AprioriFile);
EFI_STATUS PeiFfsProcessSection(const EFI_PEI_SERVICES** PeiServices, UINT8 SectionType, UINTN* Instance,
                                const void* Stream, UINTN StreamSize, void** Output, UINT32* Authentication,
                                BOOLEAN IsFfs3);
// The size of a file's data and where it starts (24- or 32-byte header); EFI_VOLUME_CORRUPTED for a header whose
// sizes lie.
UINT64 PeiFfsFileSize(const EFI_FFS_FILE_HEADER* File);
UINTN PeiFfsFileHeaderSize(const EFI_FFS_FILE_HEADER* File);
// The size of the section whose data starts at SectionData (found by a section search), or 0 when the header
// before it does not describe such a section.
UINTN PeiSectionDataSize(const void* SectionData, UINT8 SectionType);
extern const EFI_PEI_FIRMWARE_VOLUME_PPI* const PEI_FFS2_PPI;
extern const EFI_PEI_FIRMWARE_VOLUME_PPI* const PEI_FFS3_PPI;

// Dispatcher (dispatcher.cpp, depex.cpp, migration.cpp).
void PeiFndDispatchInit(PEI_FOUNDATION_PRIVATE* Private, PEI_FOUNDATION_PRIVATE* OldCoreData,
                        const EFI_SEC_PEI_HAND_OFF* SecCoreData);
void PeiFndDispatchLoop(const EFI_SEC_PEI_HAND_OFF* SecCoreData, PEI_FOUNDATION_PRIVATE* Private);
void PeiDispatchAprioriOrder(PEI_FOUNDATION_PRIVATE* Private, PEI_FV_RECORD* Volume);
bool PeiDepexSatisfied(PEI_FOUNDATION_PRIVATE* Private, EFI_PEI_FILE_HANDLE FileHandle, UINTN PeimIndex);
// Evaluates Size bytes of expression; running off the end gives false.
bool PeiDepexEvaluate(const EFI_PEI_SERVICES** PeiServices, const void* Expression, UINTN Size);
EFI_STATUS EFIAPI PeiFndRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle);
void PeiMigrateToPermanentMemory(const EFI_SEC_PEI_HAND_OFF* SecCoreData, PEI_FOUNDATION_PRIVATE* Private);

// Image loading (image.cpp).
void PeiInstallLoadFilePpi(PEI_FOUNDATION_PRIVATE* Private, PEI_FOUNDATION_PRIVATE* OldCoreData);
// Fixed-address loading (fixed_address.cpp): only with the setting on and not on S3 resume.
bool PeiFixedAddressOn(PEI_FOUNDATION_PRIVATE* Private);
void PeiFixedAddressReserveMemory(PEI_FOUNDATION_PRIVATE* Private);
bool PeiResourceIsFree(PEI_FOUNDATION_PRIVATE* Private, const EFI_HOB_RESOURCE_DESCRIPTOR* Resource);
// Marks the PEI code pages of [Base, Base + Size); EFI_NOT_FOUND when the range leaves the PEI code range or a page
// is taken.
EFI_STATUS PeiFixedAddressCheckRange(PEI_FOUNDATION_PRIVATE* Private, UINT64 Base, UINT64 Size);
EFI_STATUS PeiFndLoadPeim(const EFI_PEI_SERVICES** PeiServices, EFI_PEI_FILE_HANDLE FileHandle, UINT8 PeimState,
                          EFI_PHYSICAL_ADDRESS* EntryPoint, UINT32* AuthenticationState);
EFI_STATUS PeiFndLoadFileImage(const EFI_PEI_SERVICES** PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                               EFI_PHYSICAL_ADDRESS* ImageAddress, UINT64* ImageSize, EFI_PHYSICAL_ADDRESS* EntryPoint,
                               UINT32* AuthenticationState);
BOOLEAN PeiImageRelocsStripped(const void* Image);

// Boot mode, status code, reset, security and placeholders (small_services.cpp).
EFI_STATUS EFIAPI PeiFndGetBootMode(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE* BootMode);
EFI_STATUS EFIAPI PeiFndSetBootMode(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE BootMode);
EFI_STATUS EFIAPI PeiFndReportStatusCode(const EFI_PEI_SERVICES** PeiServices, EFI_STATUS_CODE_TYPE Type,
                                         EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                         const EFI_STATUS_CODE_DATA* Data);
EFI_STATUS EFIAPI PeiFndResetSystem(const EFI_PEI_SERVICES** PeiServices);
void EFIAPI PeiFndResetSystem2(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, void* ResetData);
void PeiSecurityNotifyRegister(const EFI_PEI_SERVICES** PeiServices, PEI_FOUNDATION_PRIVATE* OldCoreData);
EFI_STATUS PeiVerifyPeim(PEI_FOUNDATION_PRIVATE* Private, EFI_PEI_FV_HANDLE VolumeHandle,
                         EFI_PEI_FILE_HANDLE FileHandle, UINT32 AuthenticationStatus);
EFI_STATUS PeiVerifyFv(const EFI_FIRMWARE_VOLUME_HEADER* Volume);
extern EFI_PEI_CPU_IO_PPI PEI_STUB_CPU_IO_PPI;
extern EFI_PEI_PCI_CFG2_PPI PEI_STUB_PCI_CFG_PPI;
