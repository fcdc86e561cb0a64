// HandoffLoader: ends the early phase. It loads the DXE core and starts it on a new stack with identity page
// tables, or, on S3 resume, hands over to the resume module.
#pragma once

#include "pi/hob.h"
#include "pi/pei_services.h"
#include "pi/ppis.h"

constexpr UINTN HANDOFF_MAX_EXTRACT_HANDLERS = 16;
constexpr UINT32 HANDOFF_EXTRACT_TABLE_SIGNATURE = SIGNATURE_32('P', 'E', 'H', 'I');
constexpr UINTN HANDOFF_STACK_PAGES = 32;
constexpr UINTN HANDOFF_STACK_SIZE = HANDOFF_STACK_PAGES * EFI_PAGE_SIZE;

// Build settings; the QEMU build uses the values given. What a setting switches off is still built and tested.
struct HANDOFF_SETTINGS {
  BOOLEAN BuildPageTables;
  BOOLEAN Use1GPages;
  BOOLEAN StandardDecompression;
};
extern const HANDOFF_SETTINGS HANDOFF_BUILD_SETTINGS;

using EXTRACT_GET_INFO_HANDLER = EFI_STATUS(EFIAPI*)(const void* InputSection, UINT32* OutputBufferSize,
                                                     UINT32* ScratchBufferSize, UINT16* SectionAttribute);
using EXTRACT_DECODE_HANDLER = EFI_STATUS(EFIAPI*)(const void* InputSection, void** OutputBuffer, void* ScratchBuffer,
                                                   UINT32* AuthenticationStatus);

#pragma pack(push, 1)
struct EXTRACT_HANDLER_TABLE {
  UINT32 Signature;
  UINT32 Count;
  UINT64 GuidArray;
  UINT64 DecodeArray;
  UINT64 GetInfoArray;
  EFI_GUID Guids[HANDOFF_MAX_EXTRACT_HANDLERS];
  UINT64 Decode[HANDOFF_MAX_EXTRACT_HANDLERS];
  UINT64 GetInfo[HANDOFF_MAX_EXTRACT_HANDLERS];
};
#pragma pack(pop)
static_assert(sizeof(EXTRACT_HANDLER_TABLE) == 544);
static_assert(offsetof(EXTRACT_HANDLER_TABLE, Decode) == 288);

EFI_STATUS EFIAPI HandoffInit(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
EFI_STATUS EFIAPI HandoffIplEntry(const EFI_DXE_IPL_PPI* This, EFI_PEI_SERVICES** PeiServices,
                                  EFI_PEI_HOB_POINTERS HobList);
EFI_STATUS EFIAPI HandoffExtractSection(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI* This, const void* InputSection,
                                        void** OutputBuffer, UINTN* OutputSize, UINT32* AuthenticationStatus);
EFI_STATUS EFIAPI HandoffDecompress(const EFI_PEI_DECOMPRESS_PPI* This, const EFI_COMPRESSION_SECTION* InputSection,
                                    void** OutputBuffer, UINTN* OutputSize);

// The handler GUIDs, the table HOB made when absent; 0 and NULL when it cannot be made.
UINTN ExtractHandlerGuids(EFI_GUID** Guids);
EFI_STATUS ExtractHandlerGetInfo(const void* InputSection, UINT32* OutputBufferSize, UINT32* ScratchBufferSize,
                                 UINT16* SectionAttribute);
EFI_STATUS ExtractHandlerDecode(const void* InputSection, void** OutputBuffer, void* ScratchBuffer,
                                UINT32* AuthenticationStatus);
EFI_STATUS ExtractHandlerRegister(const EFI_GUID* Guid, EXTRACT_GET_INFO_HANDLER GetInfo,
                                  EXTRACT_DECODE_HANDLER Decode);

EFI_PEI_FILE_HANDLE HandoffFindDxeCore();
BOOLEAN HandoffValidateMemoryTypeInfo(const void* Data, UINTN Size);
void HandoffBuildMemoryTypeInfo();

// The x64 hand-off.
[[noreturn]] void HandoffStartDxeCore(EFI_PHYSICAL_ADDRESS EntryPoint, void* HobList);
// The top-level table, or 0 when its pages could not be had.
UINT64 HandoffCreatePageTables(UINT64 StackBase, UINT64 StackSize);
void HandoffSplit1GPage(UINT64 PhysicalAddress, UINT64* Entry, UINT64 StackBase, UINT64 StackSize);
void HandoffSplit2MPage(UINT64 PhysicalAddress, UINT64* Entry, UINT64 StackBase, UINT64 StackSize);
void HandoffRewriteStackHob(UINT64 BaseAddress, UINT64 Length);
void HandoffEnableNx();
// The processor's physical address width for the tables, capped at 48.
UINT8 HandoffAddressWidth();
// Reports a major error and stops: the early phase cannot go on.
[[noreturn]] void HandoffFatal(UINT32 Value);
