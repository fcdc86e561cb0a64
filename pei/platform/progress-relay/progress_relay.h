// ProgressRelay: the early phase's status-code listener. It keeps the last codes in a HOB the DXE phase can
// read, and can write each code as a line on a 16550 UART.
#pragma once

#include "pi/pei_services.h"
#include "pi/status_code.h"

struct PROGRESS_SETTINGS {
  BOOLEAN SerialWorker;
  BOOLEAN MemoryWorker;
  BOOLEAN OemHook;
  UINT16 UartBase;
  UINT32 BaudRate;
  UINT8 DataBits;
  UINT8 StopBits;
  UINT8 Parity;
  UINT8 BreakSet;
};
extern const PROGRESS_SETTINGS PROGRESS_BUILD_SETTINGS;

constexpr UINTN PROGRESS_RECORD_BYTES = 1024;

#pragma pack(push, 1)
struct MEMORY_STATUS_CODE_ENTRY {
  UINT32 CodeType;
  UINT32 CodeValue;
  UINT32 Instance;
};
struct MEMORY_STATUS_CODE_RECORD {
  UINT16 WrapCount;
  UINT16 Index;
  UINT32 MaxEntries;
  MEMORY_STATUS_CODE_ENTRY Entries[PROGRESS_RECORD_BYTES / sizeof(MEMORY_STATUS_CODE_ENTRY)];
};
#pragma pack(pop)
static_assert(sizeof(MEMORY_STATUS_CODE_ENTRY) == 12);
static_assert(sizeof(MEMORY_STATUS_CODE_RECORD) == 1028);

EFI_STATUS EFIAPI ProgressInit(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
EFI_STATUS EFIAPI ProgressReportStatusCode(const EFI_PEI_SERVICES** PeiServices, EFI_STATUS_CODE_TYPE Type,
                                           EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                           const EFI_STATUS_CODE_DATA* Data);
EFI_STATUS ProgressMemoryInit();
EFI_STATUS ProgressMemoryRecord(UINT32 Type, UINT32 Value, UINT32 Instance);
EFI_STATUS ProgressSerialRecord(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID* CallerId,
                                const EFI_STATUS_CODE_DATA* Data);
EFI_STATUS Serial16550Init();
UINTN Serial16550Write(const UINT8* Buffer, UINTN Count);
BOOLEAN ProgressExtractAssertInfo(UINT32 Type, UINT32 Value, const EFI_STATUS_CODE_DATA* Data, const CHAR8** FileName,
                                  const CHAR8** Description, UINT32* Line);
BOOLEAN ProgressExtractDebugInfo(const EFI_STATUS_CODE_DATA* Data, UINT32* ErrorLevel, const UINT64** Slots,
                                 const CHAR8** Format);
UINTN ProgressFormatBaseList(CHAR8* Buffer, UINTN Size, const CHAR8* Format, const UINT64* Slots);
// The line the serial worker writes for one code, in Buffer of Size bytes; its length.
UINTN ProgressFormatLine(CHAR8* Buffer, UINTN Size, UINT32 Type, UINT32 Value, UINT32 Instance,
                         const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data);
