// The PEI services table, PPI and notify descriptors, and what SEC hands to the PEI foundation.
#pragma once

#include "pi/boot_mode.h"
#include "pi/firmware_volume.h"
#include "pi/status_code.h"
#include "uefi/system_table.h"

struct EFI_PEI_SERVICES;
struct EFI_PEI_NOTIFY_DESCRIPTOR;
struct EFI_PEI_CPU_IO_PPI;
struct EFI_PEI_PCI_CFG2_PPI;

// Status codes that the platform standards add to the UEFI ones (EFI_NOT_AVAILABLE_YET is below).
constexpr EFI_STATUS EFI_INTERRUPT_PENDING = EncodeError(0x2000000000000000ULL | 0);
constexpr EFI_STATUS EFI_REQUEST_UNLOAD_IMAGE = EncodeError(0x2000000000000000ULL | 1);

using EFI_PEI_FV_HANDLE = void*;
using EFI_PEI_FILE_HANDLE = void*;

// Descriptor flags. The last descriptor of a list carries EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST.
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PIC = 0x00000001;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES = 0x00000060;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  void* Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24);

using EFI_PEIM_NOTIFY_ENTRY_POINT = EFI_STATUS(EFIAPI*)(EFI_PEI_SERVICES** PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, void* Ppi);

struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 24);

// Either descriptor, as a mixed list holds them.
union EFI_PEI_DESCRIPTOR {
  EFI_PEI_PPI_DESCRIPTOR Ppi;
  EFI_PEI_NOTIFY_DESCRIPTOR Notify;
};

// What the volume services report about a file and a volume.
struct EFI_FV_FILE_INFO {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  void* Buffer;
  UINT32 BufferSize;
};
static_assert(sizeof(EFI_FV_FILE_INFO) == 40);
static_assert(offsetof(EFI_FV_FILE_INFO, Buffer) == 24);

struct EFI_FV_FILE_INFO2 {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  void* Buffer;
  UINT32 BufferSize;
  UINT32 AuthenticationStatus;
};
static_assert(sizeof(EFI_FV_FILE_INFO2) == 40);

struct EFI_FV_INFO {
  EFI_FVB_ATTRIBUTES_2 FvAttributes;
  EFI_GUID FvFormat;
  EFI_GUID FvName;
  void* FvStart;
  UINT64 FvSize;
};
static_assert(sizeof(EFI_FV_INFO) == 56);
static_assert(offsetof(EFI_FV_INFO, FvStart) == 40);

constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ULL;  // "PEI SERV"
constexpr UINT32 PEI_SPECIFICATION_MAJOR_REVISION = 1;
constexpr UINT32 PEI_SPECIFICATION_MINOR_REVISION = 70;
constexpr UINT32 PEI_SERVICES_REVISION = (PEI_SPECIFICATION_MAJOR_REVISION << 16) | PEI_SPECIFICATION_MINOR_REVISION;

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_STATUS(EFIAPI* InstallPpi)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PPI_DESCRIPTOR* PpiList);
  EFI_STATUS(EFIAPI* ReInstallPpi)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                   const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
  EFI_STATUS(EFIAPI* LocatePpi)(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid, UINTN Instance,
                                EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, void** Ppi);
  EFI_STATUS(EFIAPI* NotifyPpi)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);

  EFI_STATUS(EFIAPI* GetBootMode)(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE* BootMode);
  EFI_STATUS(EFIAPI* SetBootMode)(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE BootMode);

  EFI_STATUS(EFIAPI* GetHobList)(const EFI_PEI_SERVICES** PeiServices, void** HobList);
  EFI_STATUS(EFIAPI* CreateHob)(const EFI_PEI_SERVICES** PeiServices, UINT16 Type, UINT16 Length, void** Hob);

  EFI_STATUS(EFIAPI* FfsFindNextVolume)(const EFI_PEI_SERVICES** PeiServices, UINTN Instance,
                                        EFI_PEI_FV_HANDLE* VolumeHandle);
  EFI_STATUS(EFIAPI* FfsFindNextFile)(const EFI_PEI_SERVICES** PeiServices, EFI_FV_FILETYPE SearchType,
                                      EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE* FileHandle);
  EFI_STATUS(EFIAPI* FfsFindSectionData)(const EFI_PEI_SERVICES** PeiServices, EFI_SECTION_TYPE SectionType,
                                         EFI_PEI_FILE_HANDLE FileHandle, void** SectionData);

  EFI_STATUS(EFIAPI* InstallPeiMemory)(const EFI_PEI_SERVICES** PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin,
                                       UINT64 MemoryLength);
  EFI_STATUS(EFIAPI* AllocatePages)(const EFI_PEI_SERVICES** PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS* Memory);
  EFI_STATUS(EFIAPI* AllocatePool)(const EFI_PEI_SERVICES** PeiServices, UINTN Size, void** Buffer);
  void(EFIAPI* CopyMem)(void* Destination, void* Source, UINTN Length);
  void(EFIAPI* SetMem)(void* Buffer, UINTN Size, UINT8 Value);

  EFI_STATUS(EFIAPI* ReportStatusCode)(const EFI_PEI_SERVICES** PeiServices, EFI_STATUS_CODE_TYPE Type,
                                       EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                       const EFI_STATUS_CODE_DATA* Data);
  EFI_STATUS(EFIAPI* ResetSystem)(const EFI_PEI_SERVICES** PeiServices);

  EFI_PEI_CPU_IO_PPI* CpuIo;
  EFI_PEI_PCI_CFG2_PPI* PciCfg;

  EFI_STATUS(EFIAPI* FfsFindFileByName)(const EFI_GUID* FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                        EFI_PEI_FILE_HANDLE* FileHandle);
  EFI_STATUS(EFIAPI* FfsGetFileInfo)(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO* FileInfo);
  EFI_STATUS(EFIAPI* FfsGetVolumeInfo)(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO* VolumeInfo);
  EFI_STATUS(EFIAPI* RegisterForShadow)(EFI_PEI_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI* FindSectionData3)(const EFI_PEI_SERVICES** PeiServices, EFI_SECTION_TYPE SectionType,
                                       UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle, void** SectionData,
                                       UINT32* AuthenticationStatus);
  EFI_STATUS(EFIAPI* FfsGetFileInfo2)(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2* FileInfo);
  void(EFIAPI* ResetSystem2)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, void* ResetData);
  EFI_STATUS(EFIAPI* FreePages)(const EFI_PEI_SERVICES** PeiServices, EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
};
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 24);
static_assert(offsetof(EFI_PEI_SERVICES, GetHobList) == 72);
static_assert(offsetof(EFI_PEI_SERVICES, InstallPeiMemory) == 112);
static_assert(offsetof(EFI_PEI_SERVICES, CpuIo) == 168);
static_assert(offsetof(EFI_PEI_SERVICES, FfsFindFileByName) == 184);
static_assert(sizeof(EFI_PEI_SERVICES) == 248);

using EFI_PEIM_ENTRY_POINT2 = EFI_STATUS(EFIAPI*)(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);

// What SEC tells the PEI foundation about the boot volume and temporary memory.
struct EFI_SEC_PEI_HAND_OFF {
  UINT16 DataSize;
  void* BootFirmwareVolumeBase;
  UINTN BootFirmwareVolumeSize;
  void* TemporaryRamBase;
  UINTN TemporaryRamSize;
  void* PeiTemporaryRamBase;
  UINTN PeiTemporaryRamSize;
  void* StackBase;
  UINTN StackSize;
};
static_assert(sizeof(EFI_SEC_PEI_HAND_OFF) == 72);
static_assert(offsetof(EFI_SEC_PEI_HAND_OFF, PeiTemporaryRamBase) == 40);

// SEC calls the foundation's entry with the hand-off and a list of PPIs it offers.
using EFI_PEI_CORE_ENTRY_POINT = void(EFIAPI*)(const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                                               const EFI_PEI_PPI_DESCRIPTOR* PpiList);

// A service that cannot work yet in this phase (before permanent memory, or before its PPI is installed).
constexpr EFI_STATUS EFI_NOT_AVAILABLE_YET = 0xA000000000000002ULL;
