// ProgressRelay: every status code of the early phase reaches the workers the build switches on. The record HOB
// moves with the HOB list, so it is looked up on every call.
#include "pei/platform/progress-relay/progress_relay.h"

#include "foundation/machine/port_io.h"
#include "foundation/machine/seam.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "libraries/pei-platform/pei_platform.h"
#include "libraries/pei-services/pei_library.h"
#include "libraries/processor/bit_field.h"
#include "libraries/processor/cpu.h"
#include "libraries/processor/pci_config.h"
#include "libraries/processor/port_access.h"
#include "pi/ppis.h"
#include "tolv/guids.h"

namespace {
constexpr UINTN LINE_BYTES = 200;
constexpr UINT32 ASSERT_VALUE = 7;  // EFI_SW_EC_ILLEGAL_SOFTWARE_STATE within its class
constexpr UINT8 LSR_TRANSMIT_EMPTY = 0x20;
constexpr UINTN DEBUG_SLOTS = 12;

#pragma pack(push, 1)
struct DEBUG_DATA {
  EFI_STATUS_CODE_DATA Header;
  UINT32 ErrorLevel;
  UINT64 Slots[DEBUG_SLOTS];
  // The NUL-terminated ASCII format follows.
};
struct STRING_DATA {
  EFI_STATUS_CODE_DATA Header;
  UINT32 StringType;
  UINT64 String;
};
#pragma pack(pop)
static_assert(sizeof(DEBUG_DATA) == 120);
static_assert(offsetof(STRING_DATA, String) == 24);

const EFI_PEI_PROGRESS_CODE_PPI ProgressPpi = {ProgressReportStatusCode};
const EFI_PEI_PPI_DESCRIPTOR ProgressPpiList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                &EFI_PEI_STATUS_CODE_PPI_GUID,
                                                const_cast<EFI_PEI_PROGRESS_CODE_PPI*>(&ProgressPpi)};

// Appends formatted text at Used, cut to the room left.
template <typename... Arguments>
void Append(CHAR8* Buffer, UINTN Size, UINTN& Used, const CHAR8* Format, Arguments... Values) {
  if (Used + 1 >= Size) return;
  Used += FormatSPrintAscii(Buffer + Used, Size - Used, Format, Values...);
}

// The line end goes in byte for byte: the print engine would turn "\n\r" into "\r\n".
constexpr CHAR8 LINE_END[] = "\n\r";
void AppendLineEnd(CHAR8* Buffer, UINTN Size, UINTN& Used) {
  for (const CHAR8 Char : LINE_END) {
    if (Char == 0 || Used + 1 >= Size) break;
    Buffer[Used++] = Char;
  }
  Buffer[Used] = 0;
}
}  // namespace

EFI_STATUS EFIAPI ProgressInit(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  if (PROGRESS_BUILD_SETTINGS.SerialWorker) Serial16550Init();
  if (PROGRESS_BUILD_SETTINGS.MemoryWorker) ProgressMemoryInit();
  PeiSvcInstallPpi(&ProgressPpiList);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProgressReportStatusCode(const EFI_PEI_SERVICES** PeiServices, EFI_STATUS_CODE_TYPE Type,
                                           EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                           const EFI_STATUS_CODE_DATA* Data) {
  if (PROGRESS_BUILD_SETTINGS.SerialWorker) ProgressSerialRecord(Type, Value, Instance, CallerId, Data);
  if (PROGRESS_BUILD_SETTINGS.MemoryWorker) ProgressMemoryRecord(Type, Value, Instance);
  if (PROGRESS_BUILD_SETTINGS.OemHook) StatusCodeOemHookReport(Type, Value, Instance, CallerId, Data);
  return EFI_SUCCESS;
}

EFI_STATUS ProgressMemoryInit() {
  auto* Record = static_cast<MEMORY_STATUS_CODE_RECORD*>(
      PeiHobBuildGuid(&MEMORY_STATUS_CODE_RECORD_GUID, PROGRESS_RECORD_BYTES + 8));
  if (Record) {
    __builtin_memset(Record, 0, PROGRESS_RECORD_BYTES + 8);
    Record->MaxEntries = PROGRESS_RECORD_BYTES / sizeof(MEMORY_STATUS_CODE_ENTRY);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProgressMemoryRecord(UINT32 Type, UINT32 Value, UINT32 Instance) {
  EFI_HOB_GUID_TYPE* Hob = PeiHobFirstGuid(&MEMORY_STATUS_CODE_RECORD_GUID);
  if (!Hob) return EFI_SUCCESS;
  auto* Record = reinterpret_cast<MEMORY_STATUS_CODE_RECORD*>(Hob + 1);
  const UINT32 Capacity = PROGRESS_RECORD_BYTES / sizeof(MEMORY_STATUS_CODE_ENTRY);
  if (Record->MaxEntries == 0 || Record->MaxEntries > Capacity || Record->Index >= Record->MaxEntries) {
    return EFI_SUCCESS;
  }
  Record->Entries[Record->Index] = {Type, Value, Instance};
  if (++Record->Index == Record->MaxEntries) {
    Record->Index = 0;
    ++Record->WrapCount;
  }
  return EFI_SUCCESS;
}

BOOLEAN ProgressExtractAssertInfo(UINT32 Type, UINT32 Value, const EFI_STATUS_CODE_DATA* Data, const CHAR8** FileName,
                                  const CHAR8** Description, UINT32* Line) {
  if (!Data || (Type & 0xFF) != EFI_ERROR_CODE || (Type >> 24) != 0x90 || (Value & 0xFFFF) != ASSERT_VALUE) {
    return FALSE;
  }
  const auto* Bytes = reinterpret_cast<const UINT8*>(Data);
  __builtin_memcpy(Line, Bytes + 40, sizeof(*Line));
  *FileName = reinterpret_cast<const CHAR8*>(Bytes + 60);
  *Description = *FileName + AsciiStrLength(*FileName) + 1;
  return TRUE;
}

BOOLEAN ProgressExtractDebugInfo(const EFI_STATUS_CODE_DATA* Data, UINT32* ErrorLevel, const UINT64** Slots,
                                 const CHAR8** Format) {
  if (!Data || !(Data->Type == EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID)) return FALSE;
  const auto* Debug = reinterpret_cast<const DEBUG_DATA*>(Data);
  *ErrorLevel = Debug->ErrorLevel;
  *Slots = Debug->Slots;
  *Format = reinterpret_cast<const CHAR8*>(Debug + 1);
  return TRUE;
}

UINTN ProgressFormatBaseList(CHAR8* Buffer, UINTN Size, const CHAR8* Format, const UINT64* Slots) {
  return FormatEngine(Buffer, Size, 0, Format, nullptr, Slots);
}

UINTN ProgressFormatLine(CHAR8* Buffer, UINTN Size, UINT32 Type, UINT32 Value, UINT32 Instance,
                         const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data) {
  UINTN Used = 0;
  Buffer[0] = 0;
  const CHAR8* FileName = nullptr;
  const CHAR8* Description = nullptr;
  UINT32 Line = 0;
  UINT32 ErrorLevel = 0;
  const UINT64* Slots = nullptr;
  const CHAR8* Format = nullptr;
  if (ProgressExtractAssertInfo(Type, Value, Data, &FileName, &Description, &Line)) {
    AppendLineEnd(Buffer, Size, Used);
    Append(Buffer, Size, Used, "PEI_ASSERT!: %a (%d): %a", FileName, Line, Description);
    AppendLineEnd(Buffer, Size, Used);
  } else if (ProgressExtractDebugInfo(Data, &ErrorLevel, &Slots, &Format)) {
    Used = ProgressFormatBaseList(Buffer, Size, Format, Slots);
  } else if ((Type & 0xFF) == EFI_ERROR_CODE) {
    Append(Buffer, Size, Used, "ERROR: C%08x:V%08x I%x", Type, Value, Instance);
    if (CallerId) Append(Buffer, Size, Used, " %g", CallerId);
    if (Data) Append(Buffer, Size, Used, " %x", reinterpret_cast<UINTN>(Data));
    AppendLineEnd(Buffer, Size, Used);
  } else if ((Type & 0xFF) == EFI_PROGRESS_CODE) {
    Append(Buffer, Size, Used, "PROGRESS CODE: V%08x I%x", Value, Instance);
    AppendLineEnd(Buffer, Size, Used);
  } else if (Data && Data->Type == EFI_STATUS_CODE_DATA_TYPE_STRING_GUID &&
             reinterpret_cast<const STRING_DATA*>(Data)->StringType == 0) {
    Append(Buffer, Size, Used, "%a",
           reinterpret_cast<const CHAR8*>(reinterpret_cast<const STRING_DATA*>(Data)->String));
    AppendLineEnd(Buffer, Size, Used);
  } else {
    Append(Buffer, Size, Used, "Undefined: C%08x:V%08x I%x", Type, Value, Instance);
    AppendLineEnd(Buffer, Size, Used);
  }
  return Used;
}

EFI_STATUS ProgressSerialRecord(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID* CallerId,
                                const EFI_STATUS_CODE_DATA* Data) {
  CHAR8 Line[LINE_BYTES];
  const UINTN Length = ProgressFormatLine(Line, sizeof(Line), Type, Value, Instance, CallerId, Data);
  Serial16550Write(reinterpret_cast<const UINT8*>(Line), Length);
  return EFI_SUCCESS;
}

EFI_STATUS Serial16550Init() {
  const auto& Settings = PROGRESS_BUILD_SETTINGS;
  const UINT16 Base = Settings.UartBase;
  const UINT8 Lcr = UINT8((Settings.BreakSet & 1) << 6 | (Settings.Parity & 7) << 3 | (Settings.StopBits & 1) << 2 |
                          ((Settings.DataBits - 5) & 3));
  const UINT32 Divisor = 115200 / Settings.BaudRate;
  IoPortOut8(Base + 3, Lcr | 0x80);
  IoPortOut8(Base + 1, UINT8(Divisor >> 8));
  IoPortOut8(Base + 0, UINT8(Divisor & 0xFF));
  IoPortOut8(Base + 3, Lcr);
  return EFI_SUCCESS;
}

UINTN Serial16550Write(const UINT8* Buffer, UINTN Count) {
  if (!Buffer) return 0;
  const UINT16 Base = PROGRESS_BUILD_SETTINGS.UartBase;
  for (UINTN Index = 0; Index < Count; ++Index) {
    while ((IoPortIn8(Base + 5) & LSR_TRANSMIT_EMPTY) == 0) SeamPause();
    IoPortOut8(Base, Buffer[Index]);
  }
  return Count;
}
