// The system table, the boot-services and runtime-services tables, configuration tables and the small services:
// CRC-32, memory copy and fill, the monotonic count. The tables stay writable; the core keeps their CRCs right
// whenever it changes them.
#include "firmware-core/boards/board.h"
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/dxe_core.h"

// Holds the three UEFI tables and fills them at start-up, then keeps the configuration-table array
// as entries come and go. CoreTablesInit clears each table, sets its header and members, and
// computes its CRC last. Any later change to a table needs another CoreTableCrcUpdate on that
// table's header. The checksum code also backs the CalculateCrc32 boot service, and both
// monotonic-count services share one 64-bit counter.
EFI_SYSTEM_TABLE gCoreSystemTable;
EFI_BOOT_SERVICES gCoreBootServices;
EFI_RUNTIME_SERVICES gCoreRuntimeServices;

namespace {
constexpr UINT32 FIRMWARE_REVISION = 0x00010000;
CHAR16 FirmwareVendor[] = u"Tolv";

struct CRC_TABLE {
  UINT32 Entries[256];
};

// Builds the byte-wise table for the reflected CRC-32 at compile time. Entry 128 shows the steps:
// seven shifts bring it down to 1, and the eighth shifts that out and leaves 0xEDB88320.
constexpr CRC_TABLE MakeCrcTable() {
  CRC_TABLE Table{};
  for (UINT32 Index = 0; Index < 256; ++Index) {
    UINT32 Value = Index;
    for (int Bit = 0; Bit < 8; ++Bit) Value = (Value & 1) ? (Value >> 1) ^ 0xEDB88320u : Value >> 1;
    Table.Entries[Index] = Value;
  }
  return Table;
}
constexpr CRC_TABLE CRC = MakeCrcTable();

// Capacity is the number of entries that the configuration array has room for; the number in use
// is NumberOfTableEntries in the system table.
struct TABLE_STATE {
  UINTN Capacity;
  UINT64 MonotonicCount;
};
TABLE_STATE Tables;

// Starts from all ones and inverts at the end, as standard CRC-32 does: the text "123456789" gives
// 0xCBF43926, and no bytes at all give 0.
UINT32 Crc32(const void* Data, UINTN Size) {
  UINT32 Value = ~0u;
  const auto* Byte = static_cast<const UINT8*>(Data);
  for (UINTN Index = 0; Index < Size; ++Index) Value = CRC.Entries[(Value ^ Byte[Index]) & 0xFF] ^ (Value >> 8);
  return ~Value;
}

EFI_STATUS EFIAPI CalculateCrc32(const void* Data, UINTN DataSize, UINT32* Crc32Out) {
  if (!Data || DataSize == 0 || !Crc32Out) return EFI_INVALID_PARAMETER;
  *Crc32Out = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

void EFIAPI CopyMem(void* Destination, const void* Source, UINTN Length) {
  // memmove, because the two ranges may overlap.
  if (Length) __builtin_memmove(Destination, Source, Length);
}
void EFIAPI SetMem(void* Buffer, UINTN Size, UINT8 Value) {
  if (Size) __builtin_memset(Buffer, Value, Size);
}

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64* Count) {
  if (!Count) return EFI_INVALID_PARAMETER;
  *Count = Tables.MonotonicCount++;
  return EFI_SUCCESS;
}

// Any service not yet provided: the argument types come from the member it fills.
template <typename... ARGUMENTS>
EFI_STATUS EFIAPI Unsupported(ARGUMENTS...) {
  return EFI_UNSUPPORTED;
}

void EFIAPI DefaultResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS, UINTN, const void*) { BoardReset(ResetType); }

EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32* HighCount) {
  if (!HighCount) return EFI_INVALID_PARAMETER;
  // Steps the high half and clears the low one, so 0x0000000100000005 becomes 0x0000000200000000.
  // GetNextMonotonicCount goes on from there, above the values it gave before, until the 64 bits
  // wrap.
  Tables.MonotonicCount = (Tables.MonotonicCount & 0xFFFFFFFF00000000ULL) + (1ULL << 32);
  *HighCount = UINT32(Tables.MonotonicCount >> 32);
  return EFI_SUCCESS;
}
}  // namespace

void CoreTableCrcUpdate(EFI_TABLE_HEADER* Header) {
  // The field lies inside the range being summed, so it has to be 0 during the sum, as it is for
  // whoever verifies it. HeaderSize must be set beforehand, since it decides how many bytes are
  // covered.
  Header->CRC32 = 0;
  Header->CRC32 = Crc32(Header, Header->HeaderSize);
}

void CoreTablesInit() {
  // Cleared together with the system table below: a capacity of 0 has to go with a null
  // ConfigurationTable, or an install would write to an array that is not there.
  Tables = TABLE_STATE{};
  gCoreRuntimeServices = EFI_RUNTIME_SERVICES{};
  auto& Rt = gCoreRuntimeServices;
  Rt.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_SYSTEM_TABLE_REVISION, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  // Until the variable, time and reset services install themselves, each member answers EFI_UNSUPPORTED.
  Rt.GetTime = Unsupported;
  Rt.SetTime = Unsupported;
  Rt.GetWakeupTime = Unsupported;
  Rt.SetWakeupTime = Unsupported;
  Rt.SetVirtualAddressMap = Unsupported;
  Rt.ConvertPointer = Unsupported;
  Rt.GetVariable = Unsupported;
  Rt.GetNextVariableName = Unsupported;
  Rt.SetVariable = Unsupported;
  Rt.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  Rt.ResetSystem = DefaultResetSystem;
  Rt.UpdateCapsule = Unsupported;
  Rt.QueryCapsuleCapabilities = Unsupported;
  Rt.QueryVariableInfo = Unsupported;
  // A service that later replaces one of these members has to update this CRC again.
  CoreTableCrcUpdate(&Rt.Hdr);

  gCoreBootServices = EFI_BOOT_SERVICES{};
  auto& Bs = gCoreBootServices;
  Bs.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_SYSTEM_TABLE_REVISION, sizeof(EFI_BOOT_SERVICES), 0, 0};
  Bs.RaiseTPL = CoreRaiseTpl;
  Bs.RestoreTPL = CoreRestoreTpl;
  Bs.AllocatePages = CoreAllocatePages;
  Bs.FreePages = CoreFreePages;
  Bs.GetMemoryMap = CoreGetMemoryMap;
  Bs.AllocatePool = CoreAllocatePool;
  Bs.FreePool = CoreFreePool;
  Bs.CreateEvent = CoreCreateEvent;
  Bs.SetTimer = CoreSetTimer;
  Bs.WaitForEvent = CoreWaitForEvent;
  Bs.SignalEvent = CoreSignalEvent;
  Bs.CloseEvent = CoreCloseEvent;
  Bs.CheckEvent = CoreCheckEvent;
  Bs.CreateEventEx = CoreCreateEventEx;
  Bs.InstallConfigurationTable = CoreInstallConfigurationTable;
  Bs.Stall = CoreStall;
  Bs.CalculateCrc32 = CalculateCrc32;
  Bs.CopyMem = CopyMem;
  Bs.SetMem = SetMem;
  Bs.GetNextMonotonicCount = GetNextMonotonicCount;
  // These calls write their members straight into the table, so they come before its CRC.
  CoreHandleServicesInstall(&Bs);
  CoreImageServicesInstall(&Bs);
  CoreMiscServicesInstall(&Bs);
  CoreTableCrcUpdate(&Bs.Hdr);

  gCoreSystemTable = EFI_SYSTEM_TABLE{};
  auto& St = gCoreSystemTable;
  St.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_SYSTEM_TABLE_REVISION, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  St.FirmwareVendor = FirmwareVendor;
  St.FirmwareRevision = FIRMWARE_REVISION;
  St.RuntimeServices = &gCoreRuntimeServices;
  St.BootServices = &gCoreBootServices;
  // Covers the system table's own bytes, including the pointers to the other two tables but not
  // their contents.
  CoreTableCrcUpdate(&St.Hdr);
}

EFI_SYSTEM_TABLE* DxeCoreSystemTable() { return &gCoreSystemTable; }

// Guid and Table together select the action. A known GUID has its pointer replaced, or its entry
// removed when Table is null; an unknown GUID is appended, or answered with EFI_NOT_FOUND when
// Table is null.
EFI_STATUS EFIAPI CoreInstallConfigurationTable(const EFI_GUID* Guid, void* Table) {
  if (!Guid) return EFI_INVALID_PARAMETER;
  auto& St = gCoreSystemTable;
  UINTN Index = 0;
  while (Index < St.NumberOfTableEntries && !(St.ConfigurationTable[Index].VendorGuid == *Guid)) ++Index;
  if (Index < St.NumberOfTableEntries) {
    if (Table) {
      St.ConfigurationTable[Index].VendorTable = Table;
    } else {
      // Closes the gap and keeps the order: removing index 1 of 5 moves 5 - 1 - 1 = 3 entries
      // down. The ranges overlap, hence memmove.
      __builtin_memmove(&St.ConfigurationTable[Index], &St.ConfigurationTable[Index + 1],
                        (St.NumberOfTableEntries - Index - 1) * sizeof(EFI_CONFIGURATION_TABLE));
      --St.NumberOfTableEntries;
    }
  } else {
    if (!Table) return EFI_NOT_FOUND;
    // Also true on the first install, when both are 0. The array then grows to 16, 32, 64 entries
    // and so on.
    if (St.NumberOfTableEntries == Tables.Capacity) {
      // The array lives in runtime memory: the operating system reads it after boot services end.
      const UINTN NewCapacity = Tables.Capacity ? Tables.Capacity * 2 : 16;
      void* Grown = nullptr;
      // On failure the old array and its count are still in place and unchanged.
      if (EFI_ERROR(CoreAllocatePool(EfiRuntimeServicesData, NewCapacity * sizeof(EFI_CONFIGURATION_TABLE), &Grown)))
        return EFI_OUT_OF_RESOURCES;
      if (St.ConfigurationTable) {
        __builtin_memcpy(Grown, St.ConfigurationTable, St.NumberOfTableEntries * sizeof(EFI_CONFIGURATION_TABLE));
        // Growth moves the array, so a ConfigurationTable pointer saved earlier goes stale; read
        // it from the system table each time.
        CoreFreePool(St.ConfigurationTable);
      }
      St.ConfigurationTable = static_cast<EFI_CONFIGURATION_TABLE*>(Grown);
      Tables.Capacity = NewCapacity;
    }
    St.ConfigurationTable[St.NumberOfTableEntries++] = {*Guid, Table};
  }
  // Count and array address are part of the checksum. It is renewed before the signal, so that
  // handlers find the table consistent; they are signalled for a removal too.
  CoreTableCrcUpdate(&St.Hdr);
  // Whoever waits for this table waits on the event group of its GUID.
  CoreSignalGroup(*Guid);
  return EFI_SUCCESS;
}
