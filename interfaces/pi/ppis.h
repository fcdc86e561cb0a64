// The PPIs of the early phase: markers, volume and file services, variables, status codes, reset, security,
// temporary memory, decompression, S3 resume, platform information, CPU and PCI access, stall, vectors.
#pragma once

#include "pi/hob.h"
#include "pi/pei_services.h"

// Markers: PPIs that carry no interface, only their presence.
inline constexpr EFI_GUID EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID = {
    0xf894643d, 0xc449, 0x42d1, {0x8e, 0xa8, 0x85, 0xbd, 0xd8, 0xc6, 0x5b, 0xde}};
inline constexpr EFI_GUID EFI_PEI_MASTER_BOOT_MODE_PPI_GUID = {
    0x7408d748, 0xfc8c, 0x4ee6, {0x92, 0x99, 0x93, 0x2c, 0x33, 0x18, 0x49, 0xc6}};
inline constexpr EFI_GUID EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI_GUID = {
    0x17ee496a, 0xd8e4, 0x4b9a, {0x94, 0xd1, 0xce, 0x82, 0x72, 0x30, 0x08, 0x50}};
inline constexpr EFI_GUID EFI_PEI_END_OF_PEI_PHASE_PPI_GUID = {
    0x605ea650, 0xc65c, 0x42e1, {0xba, 0x80, 0x91, 0xa5, 0x2a, 0xb6, 0x18, 0xc6}};

// The DXE initial program loader: the last thing the foundation calls.
struct EFI_DXE_IPL_PPI;
inline constexpr EFI_GUID EFI_DXE_IPL_PPI_GUID = {
    0x0ae8ce5d, 0xe448, 0x4437, {0xa8, 0xd7, 0xeb, 0xf5, 0xf1, 0x94, 0xf7, 0x31}};
struct EFI_DXE_IPL_PPI {
  EFI_STATUS(EFIAPI* Entry)(const EFI_DXE_IPL_PPI* This, EFI_PEI_SERVICES** PeiServices,
                            EFI_PEI_HOB_POINTERS HobList);
};

// Loads the executable image of a file into memory.
struct EFI_PEI_LOAD_FILE_PPI;
inline constexpr EFI_GUID EFI_PEI_LOAD_FILE_PPI_GUID = {
    0xb9e0abfe, 0x5979, 0x4914, {0x97, 0x7f, 0x6d, 0xee, 0x78, 0xc2, 0x78, 0xa6}};
struct EFI_PEI_LOAD_FILE_PPI {
  EFI_STATUS(EFIAPI* LoadFile)(const EFI_PEI_LOAD_FILE_PPI* This, EFI_PEI_FILE_HANDLE FileHandle,
                               EFI_PHYSICAL_ADDRESS* ImageAddress, UINT64* ImageSize,
                               EFI_PHYSICAL_ADDRESS* EntryPoint, UINT32* AuthenticationState);
};

// A volume format's services; installed with the format's GUID (the FFS2 or FFS3 GUID for the standard ones).
struct EFI_PEI_FIRMWARE_VOLUME_PPI;
inline constexpr EFI_GUID EFI_PEI_FIRMWARE_VOLUME_PPI_GUID = {
    0x36164812, 0xa023, 0x44e5, {0xbd, 0x85, 0x05, 0xbf, 0x3c, 0x77, 0x00, 0xaa}};
constexpr UINT32 EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE = SIGNATURE_32('P', 'F', 'V', 'P');
constexpr UINT32 EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION = 0x00010030;
struct EFI_PEI_FIRMWARE_VOLUME_PPI {
  EFI_STATUS(EFIAPI* ProcessVolume)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This, void* Buffer, UINTN BufferSize,
                                    EFI_PEI_FV_HANDLE* FvHandle);
  EFI_STATUS(EFIAPI* FindFileByType)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This, EFI_FV_FILETYPE SearchType,
                                     EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE* FileHandle);
  EFI_STATUS(EFIAPI* FindFileByName)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This, const EFI_GUID* FileName,
                                     EFI_PEI_FV_HANDLE* FvHandle, EFI_PEI_FILE_HANDLE* FileHandle);
  EFI_STATUS(EFIAPI* GetFileInfo)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This, EFI_PEI_FILE_HANDLE FileHandle,
                                  EFI_FV_FILE_INFO* FileInfo);
  EFI_STATUS(EFIAPI* GetVolumeInfo)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This, EFI_PEI_FV_HANDLE FvHandle,
                                    EFI_FV_INFO* VolumeInfo);
  EFI_STATUS(EFIAPI* FindSectionByType)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This, EFI_SECTION_TYPE SearchType,
                                        EFI_PEI_FILE_HANDLE FileHandle, void** SectionData);
  EFI_STATUS(EFIAPI* FindSectionByType2)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This, EFI_SECTION_TYPE SearchType,
                                         UINTN SearchInstance, EFI_PEI_FILE_HANDLE FileHandle, void** SectionData,
                                         UINT32* AuthenticationStatus);
  EFI_STATUS(EFIAPI* GetFileInfo2)(const EFI_PEI_FIRMWARE_VOLUME_PPI* This, EFI_PEI_FILE_HANDLE FileHandle,
                                   EFI_FV_FILE_INFO2* FileInfo);
  UINT32 Signature;
  UINT32 Revision;
};
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_PPI) == 72);

// Announces a volume for the foundation to dispatch from.
inline constexpr EFI_GUID EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID = {
    0x49edb1c1, 0xbf21, 0x4761, {0xbb, 0x12, 0xeb, 0x00, 0x31, 0xaa, 0xbb, 0x39}};
struct EFI_PEI_FIRMWARE_VOLUME_INFO_PPI {
  EFI_GUID FvFormat;
  void* FvInfo;
  UINT32 FvInfoSize;
  EFI_GUID* ParentFvName;
  EFI_GUID* ParentFileName;
};
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI) == 48);

inline constexpr EFI_GUID EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID = {
    0xea7ca24b, 0xded5, 0x4dad, {0xa3, 0x89, 0xbf, 0x82, 0x7e, 0x8f, 0x9b, 0x38}};
struct EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI {
  EFI_GUID FvFormat;
  void* FvInfo;
  UINT32 FvInfoSize;
  EFI_GUID* ParentFvName;
  EFI_GUID* ParentFileName;
  UINT32 AuthenticationStatus;
};
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) == 56);

// Read-only access to the variable store.
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;
inline constexpr EFI_GUID EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID = {
    0x2ab86ef5, 0xecb5, 0x4134, {0xb5, 0x56, 0x38, 0x54, 0xca, 0x1f, 0xe1, 0xb4}};
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_STATUS(EFIAPI* GetVariable)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This, const CHAR16* VariableName,
                                  const EFI_GUID* VariableGuid, UINT32* Attributes, UINTN* DataSize, void* Data);
  EFI_STATUS(EFIAPI* NextVariableName)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This, UINTN* VariableNameSize,
                                       CHAR16* VariableName, EFI_GUID* VariableGuid);
};

// Status codes: the service the foundation forwards to, and the handler registry behind it.
inline constexpr EFI_GUID EFI_PEI_STATUS_CODE_PPI_GUID = {
    0x229832d3, 0x7a30, 0x4b36, {0xb8, 0x27, 0xf4, 0x0c, 0xb7, 0xd4, 0x54, 0x36}};
using EFI_PEI_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                       EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                       UINT32 Instance, const EFI_GUID* CallerId,
                                                       const EFI_STATUS_CODE_DATA* Data);
struct EFI_PEI_PROGRESS_CODE_PPI {
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
};

inline constexpr EFI_GUID EFI_PEI_RSC_HANDLER_PPI_GUID = {
    0x0065d394, 0x9951, 0x4144, {0x82, 0xa3, 0x0a, 0xfc, 0x85, 0x79, 0xc2, 0x51}};
using EFI_PEI_RSC_HANDLER_CALLBACK = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                         EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                         UINT32 Instance, const EFI_GUID* CallerId,
                                                         const EFI_STATUS_CODE_DATA* Data);
struct EFI_PEI_RSC_HANDLER_PPI {
  EFI_STATUS(EFIAPI* Register)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
  EFI_STATUS(EFIAPI* Unregister)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
};

// Reset.
inline constexpr EFI_GUID EFI_PEI_RESET_PPI_GUID = {
    0xef398d58, 0x9dfd, 0x4103, {0xbf, 0x94, 0x78, 0xc6, 0xf4, 0xfe, 0x71, 0x2f}};
struct EFI_PEI_RESET_PPI {
  EFI_STATUS(EFIAPI* ResetSystem)(const EFI_PEI_SERVICES** PeiServices);
};

inline constexpr EFI_GUID EFI_PEI_RESET2_PPI_GUID = {
    0x6cc45765, 0xcce4, 0x42fd, {0xbc, 0x56, 0x01, 0x1a, 0xaa, 0xc6, 0xc9, 0xa8}};
struct EFI_PEI_RESET2_PPI {
  void(EFIAPI* ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, void* ResetData);
};

// Decides whether a file that failed or skipped authentication may run.
struct EFI_PEI_SECURITY2_PPI;
inline constexpr EFI_GUID EFI_PEI_SECURITY2_PPI_GUID = {
    0xdcd0be23, 0x9586, 0x40f4, {0xb6, 0x43, 0x06, 0x52, 0x2c, 0xed, 0x4e, 0xde}};
struct EFI_PEI_SECURITY2_PPI {
  EFI_STATUS(EFIAPI* AuthenticationState)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_SECURITY2_PPI* This,
                                          UINT32 AuthenticationStatus, EFI_PEI_FV_HANDLE FvHandle,
                                          EFI_PEI_FILE_HANDLE FileHandle, BOOLEAN* DeferExecution);
};

// Authentication status bits, as sections and the security services report them.
constexpr UINT32 EFI_AUTH_STATUS_PLATFORM_OVERRIDE = 0x01;
constexpr UINT32 EFI_AUTH_STATUS_IMAGE_SIGNED = 0x02;
constexpr UINT32 EFI_AUTH_STATUS_NOT_TESTED = 0x04;
constexpr UINT32 EFI_AUTH_STATUS_TEST_FAILED = 0x08;
constexpr UINT32 EFI_AUTH_STATUS_ALL = 0x0F;

// Temporary memory: moving its contents into permanent memory, and giving it up.
inline constexpr EFI_GUID EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID = {
    0xdbe23aa9, 0xa345, 0x4b97, {0x85, 0xb6, 0xb2, 0x26, 0xf1, 0x61, 0x73, 0x89}};
struct EFI_TEMPORARY_RAM_SUPPORT_PPI {
  EFI_STATUS(EFIAPI* TemporaryRamMigration)(const EFI_PEI_SERVICES** PeiServices,
                                            EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                            EFI_PHYSICAL_ADDRESS PermanentMemoryBase, UINTN CopySize);
};

inline constexpr EFI_GUID EFI_TEMPORARY_RAM_DONE_PPI_GUID = {
    0xceab683c, 0xec56, 0x4a2d, {0xa9, 0x06, 0x40, 0x53, 0xfa, 0x4e, 0x9c, 0x16}};
struct EFI_TEMPORARY_RAM_DONE_PPI {
  EFI_STATUS(EFIAPI* TemporaryRamDone)();
};

// Decompression of compression sections.
struct EFI_PEI_DECOMPRESS_PPI;
inline constexpr EFI_GUID EFI_PEI_DECOMPRESS_PPI_GUID = {
    0x1a36e4e7, 0xfab6, 0x476a, {0x8e, 0x75, 0x69, 0x5a, 0x05, 0x76, 0xfd, 0xd7}};
struct EFI_PEI_DECOMPRESS_PPI {
  EFI_STATUS(EFIAPI* Decompress)(const EFI_PEI_DECOMPRESS_PPI* This, const EFI_COMPRESSION_SECTION* InputSection,
                                 void** OutputBuffer, UINTN* OutputSize);
};

// Extraction of GUID-defined sections; installed under the section's definition GUID.
struct EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI;
struct EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI {
  EFI_STATUS(EFIAPI* ExtractSection)(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI* This, const void* InputSection,
                                     void** OutputBuffer, UINTN* OutputSize, UINT32* AuthenticationStatus);
};

// The S3 resume path: restores the saved configuration and wakes the operating system.
struct EFI_PEI_S3_RESUME2_PPI;
inline constexpr EFI_GUID EFI_PEI_S3_RESUME2_PPI_GUID = {
    0x6d582dbc, 0xdb85, 0x4514, {0x8f, 0xcc, 0x5a, 0xdf, 0x62, 0x27, 0xb1, 0x47}};
struct EFI_PEI_S3_RESUME2_PPI {
  EFI_STATUS(EFIAPI* S3RestoreConfig2)(EFI_PEI_S3_RESUME2_PPI* This);
};

// Recovery: loads a recovery capsule.
struct EFI_PEI_RECOVERY_MODULE_PPI;
inline constexpr EFI_GUID EFI_PEI_RECOVERY_MODULE_PPI_GUID = {
    0xfb6d9542, 0x612d, 0x4f45, {0x87, 0x2f, 0x5c, 0xff, 0x52, 0xe9, 0x3d, 0xcf}};
struct EFI_PEI_RECOVERY_MODULE_PPI {
  EFI_STATUS(EFIAPI* LoadRecoveryCapsule)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_RECOVERY_MODULE_PPI* This);
};

// What SEC learned of the processors' health.
union EFI_HEALTH_FLAGS {
  struct {
    UINT32 Status : 2;
    UINT32 Tested : 1;
    UINT32 Reserved1 : 13;
    UINT32 VirtualMemoryUnavailable : 1;
    UINT32 Ia32ExecutionUnavailable : 1;
    UINT32 FloatingPointUnavailable : 1;
    UINT32 MiscFeaturesUnavailable : 1;
    UINT32 Reserved2 : 12;
  } Bits;
  UINT32 Uint32;
};
static_assert(sizeof(EFI_HEALTH_FLAGS) == 4);

using X64_HANDOFF_STATUS = EFI_HEALTH_FLAGS;
using IA32_HANDOFF_STATUS = EFI_HEALTH_FLAGS;

struct ITANIUM_HANDOFF_STATUS {
  UINT8 BootPhase;
  UINT8 FWStatus;
  UINT16 Reserved1;
  UINT32 Reserved2;
  UINT16 ProcId;
  UINT16 Reserved3;
  UINT8 IdMask;
  UINT8 EidMask;
  UINT16 Reserved4;
  UINT64 PalCallAddress;
  UINT64 PalSpecialAddress;
  UINT64 SelfTestStatus;
  UINT64 SelfTestControl;
  UINT64 MemoryBufferRequired;
};

union EFI_SEC_PLATFORM_INFORMATION_RECORD {
  IA32_HANDOFF_STATUS IA32HealthFlags;
  X64_HANDOFF_STATUS x64HealthFlags;
  ITANIUM_HANDOFF_STATUS IteHealthFlags;
};

inline constexpr EFI_GUID EFI_SEC_PLATFORM_INFORMATION_GUID = {
    0x6f8c2b35, 0xfef4, 0x448d, {0x82, 0x56, 0xe1, 0x1b, 0x19, 0xd6, 0x10, 0x77}};
struct EFI_SEC_PLATFORM_INFORMATION_PPI {
  EFI_STATUS(EFIAPI* PlatformInformation)(const EFI_PEI_SERVICES** PeiServices, UINT64* StructureSize,
                                          EFI_SEC_PLATFORM_INFORMATION_RECORD* PlatformInformationRecord);
};

struct EFI_SEC_PLATFORM_INFORMATION_CPU {
  UINT32 CpuLocation;
  EFI_SEC_PLATFORM_INFORMATION_RECORD InfoRecord;
};

struct EFI_SEC_PLATFORM_INFORMATION_RECORD2 {
  UINT32 NumberOfCpus;
  EFI_SEC_PLATFORM_INFORMATION_CPU CpuInstance[1];
};

inline constexpr EFI_GUID EFI_SEC_PLATFORM_INFORMATION2_GUID = {
    0x9e9f374b, 0x8f16, 0x4230, {0x98, 0x24, 0x58, 0x46, 0xee, 0x76, 0x6a, 0x97}};
struct EFI_SEC_PLATFORM_INFORMATION2_PPI {
  EFI_STATUS(EFIAPI* PlatformInformation2)(const EFI_PEI_SERVICES** PeiServices, UINT64* StructureSize,
                                           EFI_SEC_PLATFORM_INFORMATION_RECORD2* PlatformInformationRecord2);
};

// CPU I/O: port and memory access, reached through EFI_PEI_SERVICES.CpuIo.
inline constexpr EFI_GUID EFI_PEI_CPU_IO_PPI_INSTALLED_GUID = {
    0xe6af1f7b, 0xfc3f, 0x46da, {0xa8, 0x28, 0xa3, 0xb4, 0x57, 0xa4, 0x42, 0x82}};

enum EFI_PEI_CPU_IO_PPI_WIDTH : UINT32 {
  EfiPeiCpuIoWidthUint8,
  EfiPeiCpuIoWidthUint16,
  EfiPeiCpuIoWidthUint32,
  EfiPeiCpuIoWidthUint64,
  EfiPeiCpuIoWidthFifoUint8,
  EfiPeiCpuIoWidthFifoUint16,
  EfiPeiCpuIoWidthFifoUint32,
  EfiPeiCpuIoWidthFifoUint64,
  EfiPeiCpuIoWidthFillUint8,
  EfiPeiCpuIoWidthFillUint16,
  EfiPeiCpuIoWidthFillUint32,
  EfiPeiCpuIoWidthFillUint64,
  EfiPeiCpuIoWidthMaximum
};

using EFI_PEI_CPU_IO_PPI_IO_MEM = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                      const EFI_PEI_CPU_IO_PPI* This, EFI_PEI_CPU_IO_PPI_WIDTH Width,
                                                      UINT64 Address, UINTN Count, void* Buffer);

struct EFI_PEI_CPU_IO_PPI_ACCESS {
  EFI_PEI_CPU_IO_PPI_IO_MEM Read;
  EFI_PEI_CPU_IO_PPI_IO_MEM Write;
};

struct EFI_PEI_CPU_IO_PPI {
  EFI_PEI_CPU_IO_PPI_ACCESS Mem;
  EFI_PEI_CPU_IO_PPI_ACCESS Io;
  UINT8(EFIAPI* IoRead8)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address);
  UINT16(EFIAPI* IoRead16)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address);
  UINT32(EFIAPI* IoRead32)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address);
  UINT64(EFIAPI* IoRead64)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address);
  void(EFIAPI* IoWrite8)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address,
                         UINT8 Data);
  void(EFIAPI* IoWrite16)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address,
                          UINT16 Data);
  void(EFIAPI* IoWrite32)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address,
                          UINT32 Data);
  void(EFIAPI* IoWrite64)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address,
                          UINT64 Data);
  UINT8(EFIAPI* MemRead8)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address);
  UINT16(EFIAPI* MemRead16)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address);
  UINT32(EFIAPI* MemRead32)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address);
  UINT64(EFIAPI* MemRead64)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address);
  void(EFIAPI* MemWrite8)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address,
                          UINT8 Data);
  void(EFIAPI* MemWrite16)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address,
                           UINT16 Data);
  void(EFIAPI* MemWrite32)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address,
                           UINT32 Data);
  void(EFIAPI* MemWrite64)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This, UINT64 Address,
                           UINT64 Data);
};
static_assert(sizeof(EFI_PEI_CPU_IO_PPI) == 160);
static_assert(offsetof(EFI_PEI_CPU_IO_PPI, IoRead8) == 32);
static_assert(offsetof(EFI_PEI_CPU_IO_PPI, MemRead8) == 96);

// PCI configuration space, reached through EFI_PEI_SERVICES.PciCfg.
inline constexpr EFI_GUID EFI_PEI_PCI_CFG2_PPI_GUID = {
    0x057a449a, 0x1fdc, 0x4c06, {0xbf, 0xc9, 0xf5, 0x3f, 0x6a, 0x99, 0xbb, 0x92}};

enum EFI_PEI_PCI_CFG_PPI_WIDTH : UINT32 {
  EfiPeiPciCfgWidthUint8,
  EfiPeiPciCfgWidthUint16,
  EfiPeiPciCfgWidthUint32,
  EfiPeiPciCfgWidthUint64,
  EfiPeiPciCfgWidthMaximum
};

// Address: register in bits 0-7, function 8-15, device 16-23, bus 24-31, extended register 32-63.
struct EFI_PEI_PCI_CFG_PPI_PCI_ADDRESS {
  UINT8 Register;
  UINT8 Function;
  UINT8 Device;
  UINT8 Bus;
  UINT32 ExtendedRegister;
};
static_assert(sizeof(EFI_PEI_PCI_CFG_PPI_PCI_ADDRESS) == 8);

constexpr UINT64 EFI_PEI_PCI_CFG_ADDRESS(UINT64 Bus, UINT64 Device, UINT64 Function, UINT64 Register) {
  return Register > 0xFF ? (Register << 32) | (Bus << 24) | (Device << 16) | (Function << 8)
                         : (Bus << 24) | (Device << 16) | (Function << 8) | Register;
}

struct EFI_PEI_PCI_CFG2_PPI {
  EFI_STATUS(EFIAPI* Read)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PCI_CFG2_PPI* This,
                           EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, void* Buffer);
  EFI_STATUS(EFIAPI* Write)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PCI_CFG2_PPI* This,
                            EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, void* Buffer);
  EFI_STATUS(EFIAPI* Modify)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PCI_CFG2_PPI* This,
                             EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, void* SetBits, void* ClearBits);
  UINT16 Segment;
};
static_assert(sizeof(EFI_PEI_PCI_CFG2_PPI) == 32);

// Stall: Resolution is the granularity of the delay in microseconds.
struct EFI_PEI_STALL_PPI;
inline constexpr EFI_GUID EFI_PEI_STALL_PPI_GUID = {
    0x1f4c6f90, 0xb06b, 0x48d8, {0xa2, 0x01, 0xba, 0xe5, 0xf1, 0xcd, 0x7d, 0x56}};
struct EFI_PEI_STALL_PPI {
  UINTN Resolution;
  EFI_STATUS(EFIAPI* Stall)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_STALL_PPI* This,
                            UINTN Microseconds);
};

// Interrupt vectors that SEC or PEI set up and the DXE phase must keep. The list ends with LAST_ENTRY.
constexpr UINT32 EFI_VECTOR_HANDOFF_DO_NOT_HOOK = 0x00000000;
constexpr UINT32 EFI_VECTOR_HANDOFF_HOOK_BEFORE = 0x00000001;
constexpr UINT32 EFI_VECTOR_HANDOFF_HOOK_AFTER = 0x00000002;
constexpr UINT32 EFI_VECTOR_HANDOFF_LAST_ENTRY = 0x80000000;

struct EFI_VECTOR_HANDOFF_INFO {
  UINT32 VectorNumber;
  UINT32 Attribute;
  EFI_GUID Owner;
};
static_assert(sizeof(EFI_VECTOR_HANDOFF_INFO) == 24);

inline constexpr EFI_GUID EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID = {
    0x3cd652b4, 0x6d33, 0x4dce, {0x89, 0xdb, 0x83, 0xdf, 0x97, 0x66, 0xfc, 0xca}};
struct EFI_PEI_VECTOR_HANDOFF_INFO_PPI {
  EFI_VECTOR_HANDOFF_INFO* Info;
};

// The same list as a DXE configuration table.
inline constexpr EFI_GUID EFI_VECTOR_HANDOF_TABLE_GUID = {
    0x996ec11c, 0x5397, 0x4e73, {0xb5, 0x8f, 0x82, 0x7e, 0x52, 0x90, 0x6d, 0xef}};
