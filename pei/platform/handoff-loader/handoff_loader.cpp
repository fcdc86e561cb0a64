// HandoffLoader's entry and the DXE IPL: find the DXE core, load it, and hand the HOB list over.
#include "pei/platform/handoff-loader/handoff_loader.h"

#include "foundation/status.h"
#include "libraries/pei-platform/pei_platform.h"
#include "libraries/pei-services/pei_library.h"
#include "libraries/processor/bit_field.h"
#include "libraries/processor/cpu.h"
#include "libraries/processor/pci_config.h"
#include "libraries/processor/port_access.h"
#include "pi/boot_mode.h"
#include "pi/status_code.h"
#include "tolv/guids.h"

namespace {
constexpr UINT32 MAJOR_ERROR = EFI_ERROR_CODE | EFI_ERROR_MAJOR;
constexpr UINT32 NO_LOADER_FOR_DXE_CORE = EFI_SOFTWARE_PEI_MODULE | EFI_SW_EC_LOAD_ERROR;
constexpr UINT32 S3_RESUME_PPI_MISSING = 0x03031002;
constexpr UINT32 RECOVERY_BEGINS = 0x03031000;
constexpr UINT32 RECOVERY_PPI_MISSING = 0x03031006;
constexpr UINT32 RECOVERY_CAPSULE_LOADING = 0x03031001;
constexpr UINT32 RECOVERY_CAPSULE_FAILED = 0x03031000;
constexpr UINT32 RECOVERY_CAPSULE_LOADED = 0x03031002;
constexpr UINT32 NO_VOLUME_LEFT = 0x03031000;
constexpr UINT32 HANDING_OFF = 0x03021001;
constexpr UINTN MEMORY_TYPE_INFO_MAX = 128;
constexpr UINT32 MEMORY_TYPE_LAST = 15;  // the end entry of the memory-type table

const EFI_DXE_IPL_PPI IplPpi = {HandoffIplEntry};
const EFI_PEI_DECOMPRESS_PPI DecompressPpi = {HandoffDecompress};
const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI ExtractionPpi = {HandoffExtractSection};

const EFI_PEI_PPI_DESCRIPTOR IplPpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &EFI_DXE_IPL_PPI_GUID, const_cast<EFI_DXE_IPL_PPI*>(&IplPpi)},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &EFI_PEI_DECOMPRESS_PPI_GUID,
     const_cast<EFI_PEI_DECOMPRESS_PPI*>(&DecompressPpi)},
};

// The table in its HOB; its three addresses are made right again when the HOB list has moved.
EXTRACT_HANDLER_TABLE* ExtractHandlerTable() {
  EFI_HOB_GUID_TYPE* Hob = PeiHobFirstGuid(&HANDOFF_LOADER_CALLER_ID_GUID);
  EXTRACT_HANDLER_TABLE* Table = nullptr;
  if (Hob) {
    Table = reinterpret_cast<EXTRACT_HANDLER_TABLE*>(Hob + 1);
  } else {
    Table = static_cast<EXTRACT_HANDLER_TABLE*>(PeiHobBuildGuid(&HANDOFF_LOADER_CALLER_ID_GUID, sizeof(*Table)));
    if (!Table) return nullptr;
    __builtin_memset(Table, 0, sizeof(*Table));
    Table->Signature = HANDOFF_EXTRACT_TABLE_SIGNATURE;
  }
  if (Table->GuidArray != reinterpret_cast<UINT64>(Table->Guids)) {
    Table->GuidArray = reinterpret_cast<UINT64>(Table->Guids);
    Table->DecodeArray = reinterpret_cast<UINT64>(Table->Decode);
    Table->GetInfoArray = reinterpret_cast<UINT64>(Table->GetInfo);
  }
  return Table;
}

// The handler slot for a GUID-defined section, or -1.
INTN FindHandler(const EXTRACT_HANDLER_TABLE& Table, const void* InputSection) {
  const auto* Header = static_cast<const EFI_COMMON_SECTION_HEADER*>(InputSection);
  const bool Extended = (Header->Size[0] & Header->Size[1] & Header->Size[2]) == 0xFF;
  const auto* Guid = reinterpret_cast<const EFI_GUID*>(static_cast<const UINT8*>(InputSection) + (Extended ? 8 : 4));
  for (UINTN Index = 0; Index < Table.Count && Index < HANDOFF_MAX_EXTRACT_HANDLERS; ++Index) {
    if (Table.Guids[Index] == *Guid) return INTN(Index);
  }
  return -1;
}
}  // namespace

EFI_STATUS EFIAPI HandoffInit(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  // From the volume the module only asks to be shadowed; the foundation runs it again from permanent memory.
  if (PeiBootModeGet() != BOOT_ON_S3_RESUME && PeiSvcRegisterForShadow(FileHandle) == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  EFI_GUID* Guids = nullptr;
  const UINTN Count = ExtractHandlerGuids(&Guids);
  if (Count > 0) {
    auto* Descriptors = static_cast<EFI_PEI_PPI_DESCRIPTOR*>(PeiAllocZeroPool(Count * sizeof(EFI_PEI_PPI_DESCRIPTOR)));
    for (UINTN Index = Count; Descriptors && Index-- > 0;) {
      Descriptors[Index] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Guids[Index],
                            const_cast<EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI*>(&ExtractionPpi)};
      PeiSvcInstallPpi(&Descriptors[Index]);
    }
  }
  return PeiSvcInstallPpi(IplPpiList);
}

EFI_STATUS EFIAPI HandoffIplEntry(const EFI_DXE_IPL_PPI* This, EFI_PEI_SERVICES** PeiServices,
                                  EFI_PEI_HOB_POINTERS HobList) {
  const EFI_BOOT_MODE BootMode = PeiBootModeGet();
  if (BootMode == BOOT_ON_S3_RESUME) {
    EFI_PEI_S3_RESUME2_PPI* Resume = nullptr;
    if (EFI_ERROR(PeiSvcLocatePpi(&EFI_PEI_S3_RESUME2_PPI_GUID, 0, nullptr, reinterpret_cast<void**>(&Resume)))) {
      HandoffFatal(S3_RESUME_PPI_MISSING);
    }
    // Does not return when the operating system wakes; when it does, this boot goes on as a normal one.
    Resume->S3RestoreConfig2(Resume);
  } else if (BootMode == BOOT_IN_RECOVERY_MODE) {
    StatusCodeReport(EFI_PROGRESS_CODE, RECOVERY_BEGINS);
    EFI_PEI_RECOVERY_MODULE_PPI* Recovery = nullptr;
    if (EFI_ERROR(
            PeiSvcLocatePpi(&EFI_PEI_RECOVERY_MODULE_PPI_GUID, 0, nullptr, reinterpret_cast<void**>(&Recovery)))) {
      HandoffFatal(RECOVERY_PPI_MISSING);
    }
    StatusCodeReport(EFI_PROGRESS_CODE, RECOVERY_CAPSULE_LOADING);
    if (EFI_ERROR(Recovery->LoadRecoveryCapsule(PeiServices, Recovery))) HandoffFatal(RECOVERY_CAPSULE_FAILED);
    StatusCodeReport(EFI_PROGRESS_CODE, RECOVERY_CAPSULE_LOADED);
  }

  HandoffBuildMemoryTypeInfo();

  const EFI_PEI_FILE_HANDLE DxeCore = HandoffFindDxeCore();
  if (!DxeCore) {
    StatusCodeReport(EFI_PROGRESS_CODE, NO_VOLUME_LEFT);
    CpuHaltLoop();
  }
  EFI_PHYSICAL_ADDRESS ImageAddress = 0;
  UINT64 ImageSize = 0;
  EFI_PHYSICAL_ADDRESS EntryPoint = 0;
  bool Loaded = false;
  for (UINTN Instance = 0; !Loaded; ++Instance) {
    EFI_PEI_LOAD_FILE_PPI* Loader = nullptr;
    if (EFI_ERROR(PeiSvcLocatePpi(&EFI_PEI_LOAD_FILE_PPI_GUID, Instance, nullptr, reinterpret_cast<void**>(&Loader)))) {
      break;
    }
    UINT32 Authentication = 0;
    Loaded = !EFI_ERROR(Loader->LoadFile(Loader, DxeCore, &ImageAddress, &ImageSize, &EntryPoint, &Authentication));
  }
  if (!Loaded) HandoffFatal(NO_LOADER_FOR_DXE_CORE);

  EFI_FV_FILE_INFO Info{};
  PeiSvcFfsGetFileInfo(DxeCore, &Info);
  PeiHobBuildModuleAllocation(&Info.FileName, ImageAddress,
                              (ImageSize + EFI_PAGE_SIZE - 1) & ~UINT64(EFI_PAGE_SIZE - 1), EntryPoint);
  StatusCodeReport(EFI_PROGRESS_CODE, HANDING_OFF);
  HandoffStartDxeCore(EntryPoint, HobList.Raw);
}

void HandoffBuildMemoryTypeInfo() {
  if (PeiHobFirstGuid(&MEMORY_TYPE_INFORMATION_GUID)) return;
  EFI_PEI_READ_ONLY_VARIABLE2_PPI* Variables = nullptr;
  if (EFI_ERROR(
          PeiSvcLocatePpi(&EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, 0, nullptr, reinterpret_cast<void**>(&Variables)))) {
    return;
  }
  UINT8 Buffer[MEMORY_TYPE_INFO_MAX];
  UINTN Size = sizeof(Buffer);
  if (EFI_ERROR(Variables->GetVariable(Variables, u"MemoryTypeInformation", &MEMORY_TYPE_INFORMATION_GUID, nullptr,
                                       &Size, Buffer))) {
    return;
  }
  if (HandoffValidateMemoryTypeInfo(Buffer, Size)) PeiHobBuildGuidData(&MEMORY_TYPE_INFORMATION_GUID, Buffer, Size);
}

BOOLEAN HandoffValidateMemoryTypeInfo(const void* Data, UINTN Size) {
  if (!Data || Size == 0 || Size % 8 != 0) return FALSE;
  const auto* Bytes = static_cast<const UINT8*>(Data);
  const UINTN Count = Size / 8;
  for (UINTN Index = 0; Index < Count; ++Index) {
    UINT32 Type;
    __builtin_memcpy(&Type, Bytes + 8 * Index, sizeof(Type));
    if (Index + 1 == Count ? Type != MEMORY_TYPE_LAST : Type > MEMORY_TYPE_LAST - 1) return FALSE;
  }
  return TRUE;
}

EFI_PEI_FILE_HANDLE HandoffFindDxeCore() {
  for (UINTN Instance = 0;; ++Instance) {
    EFI_PEI_FV_HANDLE Volume = nullptr;
    if (EFI_ERROR(PeiSvcFfsFindNextVolume(Instance, &Volume))) return nullptr;
    EFI_PEI_FILE_HANDLE File = nullptr;
    if (!EFI_ERROR(PeiSvcFfsFindNextFile(EFI_FV_FILETYPE_DXE_CORE, Volume, &File))) return File;
  }
}

void HandoffFatal(UINT32 Value) {
  StatusCodeReport(MAJOR_ERROR, Value);
  CpuHaltLoop();
}

UINTN ExtractHandlerGuids(EFI_GUID** Guids) {
  EXTRACT_HANDLER_TABLE* Table = ExtractHandlerTable();
  if (!Table) {
    *Guids = nullptr;
    return 0;
  }
  *Guids = Table->Guids;
  return Table->Count;
}

EFI_STATUS ExtractHandlerRegister(const EFI_GUID* Guid, EXTRACT_GET_INFO_HANDLER GetInfo,
                                  EXTRACT_DECODE_HANDLER Decode) {
  EXTRACT_HANDLER_TABLE* Table = ExtractHandlerTable();
  if (!Table) return EFI_OUT_OF_RESOURCES;
  UINTN Index = 0;
  while (Index < Table->Count && !(Table->Guids[Index] == *Guid)) ++Index;
  if (Index == HANDOFF_MAX_EXTRACT_HANDLERS) return EFI_OUT_OF_RESOURCES;
  Table->Guids[Index] = *Guid;
  Table->GetInfo[Index] = reinterpret_cast<UINT64>(GetInfo);
  Table->Decode[Index] = reinterpret_cast<UINT64>(Decode);
  if (Index == Table->Count) ++Table->Count;
  return EFI_SUCCESS;
}

EFI_STATUS ExtractHandlerGetInfo(const void* InputSection, UINT32* OutputBufferSize, UINT32* ScratchBufferSize,
                                 UINT16* SectionAttribute) {
  EXTRACT_HANDLER_TABLE* Table = ExtractHandlerTable();
  const INTN Slot = Table ? FindHandler(*Table, InputSection) : -1;
  if (Slot < 0) return EFI_UNSUPPORTED;
  const auto Handler = reinterpret_cast<EXTRACT_GET_INFO_HANDLER>(Table->GetInfo[Slot]);
  return Handler(InputSection, OutputBufferSize, ScratchBufferSize, SectionAttribute);
}

EFI_STATUS ExtractHandlerDecode(const void* InputSection, void** OutputBuffer, void* ScratchBuffer,
                                UINT32* AuthenticationStatus) {
  EXTRACT_HANDLER_TABLE* Table = ExtractHandlerTable();
  const INTN Slot = Table ? FindHandler(*Table, InputSection) : -1;
  if (Slot < 0) return EFI_UNSUPPORTED;
  const auto Handler = reinterpret_cast<EXTRACT_DECODE_HANDLER>(Table->Decode[Slot]);
  return Handler(InputSection, OutputBuffer, ScratchBuffer, AuthenticationStatus);
}

EFI_STATUS EFIAPI HandoffExtractSection(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI* This, const void* InputSection,
                                        void** OutputBuffer, UINTN* OutputSize, UINT32* AuthenticationStatus) {
  UINT32 OutputBufferSize = 0;
  UINT32 ScratchBufferSize = 0;
  UINT16 SectionAttribute = 0;
  TRY(ExtractHandlerGetInfo(InputSection, &OutputBufferSize, &ScratchBufferSize, &SectionAttribute));
  void* Scratch = nullptr;
  if (ScratchBufferSize != 0) {
    Scratch = PeiAllocPages(EFI_SIZE_TO_PAGES(ScratchBufferSize));
    if (!Scratch) return EFI_OUT_OF_RESOURCES;
  }
  if ((SectionAttribute & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) && OutputBufferSize != 0) {
    // Data behind a 4-byte section header then starts on a page boundary.
    auto* Pages = static_cast<UINT8*>(PeiAllocPages(EFI_SIZE_TO_PAGES(OutputBufferSize) + 1));
    if (!Pages) return EFI_OUT_OF_RESOURCES;
    *OutputBuffer = Pages + 0xFFC;
  }
  TRY(ExtractHandlerDecode(InputSection, OutputBuffer, Scratch, AuthenticationStatus));
  *OutputSize = OutputBufferSize;
  return EFI_SUCCESS;
}
