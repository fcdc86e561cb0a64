// The early-phase service library: what every PEI image uses to reach the PEI services. The services pointer
// lives in the 8 bytes below the IDT base, so every routine here finds the current table anew and works before
// and after the move to permanent memory.
#pragma once

#include "foundation/debug/status_code_filter.h"
#include "foundation/machine/seam.h"
#include "pi/hob.h"
#include "pi/pei_services.h"
#include "pi/ppis.h"

// Each image supplies this build-time constant, and the status-code mask.
extern const EFI_GUID IMAGE_CALLER_ID_GUID;  // the image's own file GUID

// Processor primitives, over the machine seam.
void CpuReadIdtr(IA32_DESCRIPTOR* Idtr);
void CpuWriteIdtr(const IA32_DESCRIPTOR* Idtr);
[[noreturn]] void CpuSwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, void* Context1, void* Context2, void* NewStack);
// Stops for good after a fatal condition: interrupts off, halted. It goes through the seam, so the process
// board (and a test) sees the stop.
[[noreturn]] void CpuHaltLoop();

// The services pointer below the IDT.
const EFI_PEI_SERVICES** PeiSvcTableGet();
void PeiSvcTableSet(const EFI_PEI_SERVICES** PeiServices);
// Moves the IDT and the pointer below it into pages of permanent memory. EFI_OUT_OF_RESOURCES leaves both where
// they were.
EFI_STATUS PeiSvcTableMigrate();

// One wrapper per service; each passes the member's status through.
EFI_STATUS PeiSvcInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList);
EFI_STATUS PeiSvcReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* OldPpi, const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
EFI_STATUS PeiSvcLocatePpi(const EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, void** Ppi);
EFI_STATUS PeiSvcNotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
EFI_STATUS PeiSvcGetHobList(void** HobList);
EFI_STATUS PeiSvcCreateHob(UINT16 Type, UINT16 Length, void** Hob);
EFI_STATUS PeiSvcFfsFindSectionData(EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle, void** SectionData);
EFI_STATUS PeiSvcFfsFindSectionData3(EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                     EFI_PEI_FILE_HANDLE FileHandle, void** SectionData, UINT32* AuthenticationStatus);
EFI_STATUS PeiSvcAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
EFI_STATUS PeiSvcAllocatePool(UINTN Size, void** Buffer);
EFI_STATUS PeiSvcFfsGetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO* FileInfo);

// Announce a firmware volume. EFI_OUT_OF_RESOURCES when the PPI or its descriptor could not be made; then
// nothing is installed.
EFI_STATUS PeiSvcInstallFvInfoPpi(const EFI_GUID* FvFormat, void* FvInfo, UINT32 FvInfoSize,
                                  const EFI_GUID* ParentFvName, const EFI_GUID* ParentFileName);
EFI_STATUS PeiSvcInstallFvInfo2Ppi(const EFI_GUID* FvFormat, void* FvInfo, UINT32 FvInfoSize,
                                   const EFI_GUID* ParentFvName, const EFI_GUID* ParentFileName,
                                   UINT32 AuthenticationStatus);
EFI_STATUS PeiFvInfoPpiInstallWorker(BOOLEAN IsInfo, const EFI_GUID* FvFormat, void* FvInfo, UINT32 FvInfoSize,
                                     const EFI_GUID* ParentFvName, const EFI_GUID* ParentFileName,
                                     UINT32 AuthenticationStatus);

// HOB list.
void* PeiHobListGet();
void* PeiHobFirstOfType(UINT16 Type);
EFI_HOB_GUID_TYPE* PeiHobFirstGuid(const EFI_GUID* Guid);
// The first HOB of Type at or after Start, or NULL at the end of the list; a walk steps past a found HOB by its
// length first.
void* PeiHobNextOfType(UINT16 Type, const void* Start);
EFI_HOB_GUID_TYPE* PeiHobNextGuid(const EFI_GUID* Guid, const void* Start);
void* PeiHobCreate(UINT16 Type, UINT16 Length);
void PeiHobBuildResource(UINT32 ResourceType, UINT32 Attributes, UINT64 Start, UINT64 Length);
void PeiHobBuildFv(UINT64 Base, UINT64 Length);
void PeiHobBuildFv2(UINT64 Base, UINT64 Length, const EFI_GUID* FvName, const EFI_GUID* FileName);
void PeiHobBuildStack(UINT64 Base, UINT64 Length);
void PeiHobBuildMemoryAllocation(UINT64 Base, UINT64 Length, UINT32 MemoryType);

// Pages and pool; pool is never freed in this phase.
void* PeiAllocPagesOfType(UINT32 MemoryType, UINTN Pages);
void* PeiAllocPages(UINTN Pages);
void* PeiAllocAlignedPagesOfType(UINT32 MemoryType, UINTN Pages, UINTN Alignment);
void* PeiAllocAlignedPages(UINTN Pages, UINTN Alignment);
void* PeiAllocPool(UINTN Size);
void* PeiAllocZeroPool(UINTN Size);
void* PeiAllocCopyPool(UINTN Size, const void* Source);

// Status codes.
EFI_STATUS PeiStatusCodeReportWorker(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID* CallerId,
                                     const EFI_STATUS_CODE_DATA* Data);
EFI_STATUS PeiStatusCodeReportEx(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID* CallerId,
                                 const EFI_GUID* ExtendedDataGuid, const void* ExtendedData, UINTN ExtendedDataSize);
EFI_STATUS PeiStatusCodeReportWithData(UINT32 Type, UINT32 Value, const void* Data, UINTN DataSize);
EFI_STATUS StatusCodeReport(UINT32 Type, UINT32 Value);
EFI_STATUS StatusCodeOemHookInit();
EFI_STATUS StatusCodeOemHookReport(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID* CallerId,
                                   const EFI_STATUS_CODE_DATA* Data);

// The first 16-byte position of Buffer that holds Guid, within Length rounded down to 16.
const void* MemScanGuid(const void* Buffer, UINTN Length, const EFI_GUID* Guid);
