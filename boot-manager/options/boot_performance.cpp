// The boot performance table: reserved memory below 4 GiB, found through "PerfDataMemAddr", into which the boot
// manager writes the time up to the start of an operating-system loader and the duration of each measured
// module, just before it starts one. The S3 resume fills the table's other part.
#include "boot-manager/options/boot_extensions.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "libraries/dxe-services/performance.h"
#include "libraries/pe-coff/pe_coff.h"
#include "libraries/processor/acpi_timer.h"
#include "tolv/boot_manager.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/images/loaded_image.h"

namespace {
// Where the table lies, read from the variable once.
EFI_PHYSICAL_ADDRESS TableAddress;

// The measurement's end of the counter: a start or end of 1 stands for the timer's start value.
UINT64 Ticks(UINT64 Stamp, UINT64 TimerStart) { return Stamp == 1 ? TimerStart : Stamp; }

// The table's records, from the measurements that the walk gives; names from the handles that are images.
void FillRecords(BOOT_PERF_TABLE* Header, BOOT_PERF_RECORD* Records, const EFI_HANDLE* Handles, UINTN HandleCount,
                 BOOT_PERF_WALK Walk, UINT64 TimerStart, BOOLEAN CountsUp) {
  const UINT64 PerMillisecond = Header->TicksPerMillisecond;
  const void* Handle;
  const CHAR8 *Token, *Module;
  UINT64 Start, End;
  for (UINTN Key = Walk(0, &Handle, &Token, &Module, &Start, &End);
       Key != 0 && Header->BootManagerRecords < BOOT_PERF_MAX_RECORDS;
       Key = Walk(Key, &Handle, &Token, &Module, &Start, &End)) {
    if (End == 0 || PerMillisecond == 0) continue;
    Start = Ticks(Start, TimerStart);
    End = Ticks(End, TimerStart);
    const UINT64 Duration = (CountsUp ? End - Start : Start - End) / PerMillisecond;
    if (Duration == 0) continue;

    BOOT_PERF_RECORD Record{};
    BOOLEAN Named = FALSE;
    for (UINTN Index = 0; Index < HandleCount && !Named; ++Index) {
      if (Handles[Index] == Handle) {
        BootPerfImageName(const_cast<EFI_HANDLE>(Handle), Record.Name);
        Named = TRUE;
      }
    }
    for (UINTN At = 0; !Named && Token && Token[At] && At < sizeof(Record.Name) - 1; ++At) Record.Name[At] = Token[At];
    Record.Duration = UINT32(Duration);
    MemCopy(&Records[Header->BootManagerRecords++], &Record, sizeof(Record));
  }
}
}  // namespace

void BootPerfModuleName(const CHAR8* PdbName, CHAR8* Name) {
  MemZero(Name, BOOT_PERF_NAME_SIZE);
  if (!PdbName) {
    Name[0] = ' ';
    return;
  }
  UINTN Length = 0, Slash = 0, Dot = 0;
  BOOLEAN HasSlash = FALSE, HasDot = FALSE;
  for (; PdbName[Length]; ++Length) {
    if (PdbName[Length] == '\\') Slash = Length, HasSlash = TRUE;
    if (PdbName[Length] == '.') Dot = Length, HasDot = TRUE;
  }
  const UINTN First = HasSlash ? Slash + 1 : 0;
  const UINTN Last = HasDot ? Dot : Length;
  for (UINTN At = First; At < Last && At - First < BOOT_PERF_NAME_SIZE - 1; ++At) Name[At - First] = PdbName[At];
}

void BootPerfImageName(EFI_HANDLE Handle, CHAR8* Name) {
  MemZero(Name, BOOT_PERF_NAME_SIZE);
  Name[0] = ' ';
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  if (EFI_ERROR(
          LibBootServices->HandleProtocol(Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Image)))) {
    EFI_DRIVER_BINDING_PROTOCOL* Binding = nullptr;
    if (EFI_ERROR(LibBootServices->OpenProtocol(Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                reinterpret_cast<void**>(&Binding), nullptr, nullptr,
                                                EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
        EFI_ERROR(LibBootServices->HandleProtocol(Binding->ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                  reinterpret_cast<void**>(&Image)))) {
      return;
    }
  }
  if (const CHAR8* Pdb = PeCoffGetPdbPointer(Image->ImageBase)) BootPerfModuleName(Pdb, Name);
}

void BootPerfFill(BOOT_PERF_TABLE* Table, BOOT_PERF_WALK Walk) {
  UINT64 Start = 0, End = 0;
  const UINT64 Frequency = AcpiTimerProperties(&Start, &End);
  const UINT64 Now = AcpiTimerRead();
  const BOOLEAN CountsUp = End >= Start;

  BOOT_PERF_TABLE Header{};
  Header.TicksPerMillisecond = Frequency / 1000;
  Header.ElapsedTicks = CountsUp ? Now - Start : Start - Now;
  Header.BootManagerRecords = 0;

  UINTN HandleCount = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &Handles))) return;
  FillRecords(&Header, Table->Records, Handles, HandleCount, Walk, Start, CountsUp);
  LibBootServices->FreePool(Handles);
  Header.Signature = BOOT_PERF_SIGNATURE;
  MemCopy(Table, &Header, BOOT_PERF_HEADER_SIZE);
}

void EFIAPI BootPerfWriteRecord(EFI_EVENT Event, void* Context) {
  if (PerfIsEnabled()) PerfEnd(nullptr, "BDS", nullptr, 0);
  if (TableAddress == 0) {
    UINTN Size = sizeof(TableAddress);
    if (EFI_ERROR(LibRuntimeServices->GetVariable(u"PerfDataMemAddr", &PERF_DATA_VARIABLE_GUID, nullptr, &Size,
                                                  &TableAddress)) ||
        Size != sizeof(TableAddress)) {
      TableAddress = 0;
      return;
    }
  }
  BootPerfFill(reinterpret_cast<BOOT_PERF_TABLE*>(UINTN(TableAddress)), PerfGetEntry);
}
