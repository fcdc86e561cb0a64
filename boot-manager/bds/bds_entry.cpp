// The image's module entry, which installs the architectural protocol, and that protocol's entry: the whole
// boot-device-selection phase from the DXE core's call to the boot loop.
#include "boot-manager/bds/bds.h"
#include "boot-manager/options/boot_extensions.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "libraries/base-additions/boot_additions.h"
#include "libraries/dxe-services/pcd_client.h"
#include "libraries/dxe-services/performance.h"
#include "libraries/dxe-services/status_code.h"
#include "pi/arch_protocols.h"
#include "tolv/boot_manager.h"
#include "tolv/variable_lock.h"
#include "uefi/global_variable.h"

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr CHAR16 FIRMWARE_VENDOR[] = u"Talvik";
constexpr UINT32 FIRMWARE_REVISION = 0x10000;
constexpr UINTN SYSTEM_TABLE_CRC_BYTES = 120;
constexpr EFI_STATUS_CODE_VALUE BDS_STARTED_CODE = 0x03051005;
constexpr UINT16 TIMEOUT_UNCHANGED = 0xFFFF;
constexpr UINTN PERF_TABLE_PAGES = 4;
constexpr UINT64 BELOW_4G = 0xFFFFFFFF;

constexpr const CHAR16* LOCKED_VARIABLES[] = {u"PlatformLangCodes", u"LangCodes", u"BootOptionSupport",
                                              u"HwErrRecSupport", u"OsIndicationsSupported"};

EFI_BDS_ARCH_PROTOCOL BdsArch = {BdsArchEntry};
EFI_HANDLE BdsHandle = nullptr;

LIST_LINK DriverOptions;
LIST_LINK BootOptions;

void SetFirmwareVendor() {
  EFI_SYSTEM_TABLE* Table = LibSystemTable;
  auto* Vendor = static_cast<CHAR16*>(PoolAllocRuntimeCopy(sizeof(FIRMWARE_VENDOR), FIRMWARE_VENDOR));
  if (Vendor) Table->FirmwareVendor = Vendor;
  Table->FirmwareRevision = FIRMWARE_REVISION;
  Table->Hdr.CRC32 = 0;
  LibBootServices->CalculateCrc32(Table, SYSTEM_TABLE_CRC_BYTES, &Table->Hdr.CRC32);
}

void LockReadOnlyVariables() {
  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->LocateProtocol(&VARIABLE_LOCK_PROTOCOL_GUID, nullptr, &Interface))) return;
  auto* Lock = static_cast<VARIABLE_LOCK_PROTOCOL*>(Interface);
  for (const CHAR16* Name : LOCKED_VARIABLES) Lock->RequestToLock(Lock, Name, &EFI_GLOBAL_VARIABLE);
}

void WriteTimeout() {
  const UINT16 Timeout = PcdClientGetU16(DEFAULT_TIMEOUT_PCD_TOKEN);
  if (Timeout != TIMEOUT_UNCHANGED) {
    BdsSetVariableOrReport(u"Timeout", &EFI_GLOBAL_VARIABLE, NV_BS_RT, sizeof(Timeout), &Timeout);
  }
}

void LoadDriverOptions() {
  BootOptBuildList(&DriverOptions, u"DriverOrder");
  if (!ListIsEmpty(&DriverOptions)) BootOptLoadDrivers(&DriverOptions);
}

}  // namespace

void BdsReservePerfDataArea() {
  EFI_PHYSICAL_ADDRESS Address = BELOW_4G;
  if (EFI_ERROR(LibBootServices->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, PERF_TABLE_PAGES, &Address)))
    return;
  BdsSetVariableOrReport(u"PerfDataMemAddr", &PERF_DATA_VARIABLE_GUID, NV_BS_RT, sizeof(Address), &Address);
  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->LocateProtocol(&VARIABLE_LOCK_PROTOCOL_GUID, nullptr, &Interface))) return;
  auto* Lock = static_cast<VARIABLE_LOCK_PROTOCOL*>(Interface);
  Lock->RequestToLock(Lock, u"PerfDataMemAddr", &PERF_DATA_VARIABLE_GUID);
}

// The constructor list's empty place.
EFI_STATUS EFIAPI BdsEmptyConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI BdsModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return LibBootServices->InstallMultipleProtocolInterfaces(&BdsHandle, &EFI_BDS_ARCH_PROTOCOL_GUID, &BdsArch, nullptr);
}

// Performance measurement is off in this build; its steps are kept for a build that turns it on.
void EFIAPI BdsArchEntry(EFI_BDS_ARCH_PROTOCOL* This) {
  if (PerfIsEnabled()) {
    PerfEnd(nullptr, "DXE", nullptr, 0);
    PerfStart(nullptr, "BDS", nullptr, 0);
    BdsReservePerfDataArea();
  }
  ListInit(&DriverOptions);
  ListInit(&BootOptions);
  HotKeyInit();
  SetFirmwareVendor();
  BdsSanitizeGlobalVariables();
  LockReadOnlyVariables();
  if (StatusCodeProgressEnabled()) StatusCodeReport(EFI_PROGRESS_CODE, BDS_STARTED_CODE);
  BdsSetHwErrRecSupport();
  WriteTimeout();
  BdsRegisterStrings();
  BdsInitLanguages(TRUE);
  FrontPageInit(TRUE);
  if (PerfIsEnabled()) PerfStart(nullptr, "PlatformBds", "BDS", 0);
  PlatformEarlyInit();
  LoadDriverOptions();
  BdsBootNext = BootOptReadVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, &BdsBootNextSize);
  PlatformBootPolicy(&DriverOptions, &BootOptions, BdsHandleCapsules, BdsRunMemoryTest);
  if (PerfIsEnabled()) PerfEnd(nullptr, "PlatformBds", "BDS", 0);
  BdsBootLoop();
}
