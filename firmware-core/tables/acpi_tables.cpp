// The ACPI tables after the loader ran: the root pointer as configuration table, and the table protocol that adds
// tables to the RSDT and XSDT. Both lists are moved into memory of their own with room to grow, so that the host's
// blob is never written past its end.
#include "firmware-core/tables/tables.h"
#include "foundation/memory/memory.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/base-additions/ascii_strings.h"
#include "libraries/base-additions/bytes.h"
#include "uefi/tables/configuration_tables.h"

namespace {
constexpr CHAR8 RSDP_FILE[] = "etc/acpi/rsdp";
constexpr UINT64 BELOW_4G = 0xFFFFFFFF;
constexpr UINTN PAGE_SIZE = 4096;
// Tables that callers may add.
constexpr UINTN MAX_INSTALLED = 32;
constexpr UINTN HEADER_SIZE = sizeof(EFI_ACPI_DESCRIPTION_HEADER);

struct INSTALLED_TABLE {
  UINTN Key;
  UINT8* Copy;
  UINTN Pages;
};

// A list of table addresses, 4 bytes wide in the RSDT and 8 in the XSDT, in pages of its own.
struct ROOT_LIST {
  EFI_ACPI_DESCRIPTION_HEADER* Header;  // NULL when the host gave none
  UINTN Width;
  UINTN Capacity;  // entries
  UINTN Pages;
};

struct ACPI_STATE {
  EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp;
  UINTN RsdpSize;
  ROOT_LIST Rsdt;
  ROOT_LIST Xsdt;
  INSTALLED_TABLE Installed[MAX_INSTALLED];
  UINTN NextKey;
};
ACPI_STATE Acpi;

void FixChecksum(EFI_ACPI_DESCRIPTION_HEADER* Table) {
  Table->Checksum = 0;
  Table->Checksum = MemChecksum8(Table, Table->Length);
}

void FixRsdpChecksums() {
  Acpi.Rsdp->Checksum = 0;
  Acpi.Rsdp->Checksum = MemChecksum8(Acpi.Rsdp, sizeof(EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER));
  if (Acpi.RsdpSize < sizeof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER)) return;
  Acpi.Rsdp->ExtendedChecksum = 0;
  Acpi.Rsdp->ExtendedChecksum = MemChecksum8(Acpi.Rsdp, Acpi.Rsdp->Length);
}

// The blob holding [Address, Address + Size), or NULL.
const TABLE_BLOB* BlobHolding(const TABLE_LOADER_RESULT* Loaded, UINT64 Address, UINT64 Size) {
  for (UINTN Index = 0; Index < Loaded->BlobCount; Index++) {
    const TABLE_BLOB& Blob = Loaded->Blobs[Index];
    const UINT64 Start = reinterpret_cast<UINTN>(Blob.Bytes);
    if (Address >= Start && Address - Start <= Blob.Size && Size <= Blob.Size - (Address - Start)) return &Blob;
  }
  return nullptr;
}

// A table with Signature wholly inside a loaded blob, with a right checksum, or NULL.
EFI_ACPI_DESCRIPTION_HEADER* LoadedTable(const TABLE_LOADER_RESULT* Loaded, UINT64 Address, UINT32 Signature) {
  if (Address == 0 || !BlobHolding(Loaded, Address, HEADER_SIZE)) return nullptr;
  auto* Table = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(Address);
  if (Table->Signature != Signature || Table->Length < HEADER_SIZE || !BlobHolding(Loaded, Address, Table->Length) ||
      MemSum8(Table, Table->Length) != 0)
    return nullptr;
  return Table;
}

UINTN EntryCount(const ROOT_LIST& List) { return (List.Header->Length - HEADER_SIZE) / List.Width; }
UINT8* Entries(const ROOT_LIST& List) { return reinterpret_cast<UINT8*>(List.Header) + HEADER_SIZE; }

UINT64 EntryAt(const ROOT_LIST& List, UINTN Index) {
  const UINT8* At = Entries(List) + Index * List.Width;
  return List.Width == 4 ? MemReadUnaligned32(At) : MemReadUnaligned64(At);
}

void EntrySet(const ROOT_LIST& List, UINTN Index, UINT64 Address) {
  UINT8* At = Entries(List) + Index * List.Width;
  if (List.Width == 4)
    MemWriteUnaligned32(At, UINT32(Address));
  else
    MemWriteUnaligned64(At, Address);
}

// Copies the host's list into pages with room for every table a caller may add.
EFI_STATUS ListMove(const TABLE_LOADER_RESULT* Loaded, UINT64 Address, UINT32 Signature, UINTN Width, ROOT_LIST* List) {
  *List = {};
  if (Address == 0) return EFI_SUCCESS;
  const EFI_ACPI_DESCRIPTION_HEADER* Host = LoadedTable(Loaded, Address, Signature);
  if (!Host || (Host->Length - HEADER_SIZE) % Width != 0) return EFI_VOLUME_CORRUPTED;
  const UINTN Count = (Host->Length - HEADER_SIZE) / Width;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Every table the list names must be whole, or the operating system reads what is not there.
    const UINT8* At = reinterpret_cast<const UINT8*>(Host) + HEADER_SIZE + Index * Width;
    const UINT64 Entry = Width == 4 ? MemReadUnaligned32(At) : MemReadUnaligned64(At);
    if (!BlobHolding(Loaded, Entry, HEADER_SIZE)) return EFI_VOLUME_CORRUPTED;
    const UINT32 Length = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(Entry)->Length;
    if (Length < HEADER_SIZE || !BlobHolding(Loaded, Entry, Length)) return EFI_VOLUME_CORRUPTED;
  }
  const UINTN Capacity = Count + MAX_INSTALLED;
  const UINTN Pages = (HEADER_SIZE + Capacity * Width + PAGE_SIZE - 1) / PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Copy = BELOW_4G;
  TRY(LibBootServices->AllocatePages(AllocateMaxAddress, EfiACPIReclaimMemory, Pages, &Copy));
  MemZero(reinterpret_cast<void*>(Copy), Pages * PAGE_SIZE);
  MemCopy(reinterpret_cast<void*>(Copy), Host, Host->Length);
  *List = {reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(Copy), Width, Capacity, Pages};
  return EFI_SUCCESS;
}

void ListFree(ROOT_LIST* List) {
  if (List->Header) LibBootServices->FreePages(reinterpret_cast<UINTN>(List->Header), List->Pages);
  *List = {};
}

void ListAdd(const ROOT_LIST& List, UINT64 Address) {
  if (!List.Header) return;
  const UINTN Count = EntryCount(List);
  List.Header->Length += UINT32(List.Width);
  EntrySet(List, Count, Address);
  FixChecksum(List.Header);
}

void ListRemove(const ROOT_LIST& List, UINT64 Address) {
  if (!List.Header) return;
  const UINTN Count = EntryCount(List);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (EntryAt(List, Index) != Address) continue;
    for (UINTN Later = Index; Later + 1 < Count; Later++) EntrySet(List, Later, EntryAt(List, Later + 1));
    EntrySet(List, Count - 1, 0);
    List.Header->Length -= UINT32(List.Width);
    FixChecksum(List.Header);
    return;
  }
}

bool ListIsFull(const ROOT_LIST& List) { return List.Header && EntryCount(List) == List.Capacity; }

// The FADT, FACS and DSDT come with the host's tables, and there is one of each.
bool IsSingleton(UINT32 Signature) {
  return Signature == EFI_ACPI_FADT_SIGNATURE || Signature == EFI_ACPI_FACS_SIGNATURE ||
         Signature == EFI_ACPI_DSDT_SIGNATURE ||
         Signature == UINT32(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_SIGNATURE) ||
         Signature == EFI_ACPI_RSDT_SIGNATURE || Signature == EFI_ACPI_XSDT_SIGNATURE;
}

INSTALLED_TABLE* FreeSlot() {
  for (auto& Slot : Acpi.Installed)
    if (!Slot.Copy) return &Slot;
  return nullptr;
}

EFI_STATUS EFIAPI InstallAcpiTable(const EFI_ACPI_TABLE_PROTOCOL*, const void* AcpiTableBuffer,
                                   UINTN AcpiTableBufferSize, UINTN* TableKey) {
  if (!AcpiTableBuffer || !TableKey || AcpiTableBufferSize < HEADER_SIZE) return EFI_INVALID_PARAMETER;
  const auto* Given = static_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(AcpiTableBuffer);
  if (Given->Length != AcpiTableBufferSize) return EFI_INVALID_PARAMETER;
  if (IsSingleton(Given->Signature)) return EFI_ACCESS_DENIED;
  INSTALLED_TABLE* Slot = FreeSlot();
  if (!Slot || ListIsFull(Acpi.Rsdt) || ListIsFull(Acpi.Xsdt)) return EFI_OUT_OF_RESOURCES;
  // Below 4 GiB, so that the RSDT's 32-bit entries reach it too.
  const UINTN Pages = (AcpiTableBufferSize + PAGE_SIZE - 1) / PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Copy = BELOW_4G;
  TRY(LibBootServices->AllocatePages(AllocateMaxAddress, EfiACPIReclaimMemory, Pages, &Copy));
  auto* Table = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(Copy);
  MemCopy(Table, AcpiTableBuffer, AcpiTableBufferSize);
  FixChecksum(Table);
  ListAdd(Acpi.Rsdt, Copy);
  ListAdd(Acpi.Xsdt, Copy);
  FixRsdpChecksums();
  *Slot = {++Acpi.NextKey, reinterpret_cast<UINT8*>(Copy), Pages};
  *TableKey = Slot->Key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallAcpiTable(const EFI_ACPI_TABLE_PROTOCOL*, UINTN TableKey) {
  for (auto& Slot : Acpi.Installed) {
    if (!Slot.Copy || Slot.Key != TableKey) continue;
    const UINT64 Address = reinterpret_cast<UINTN>(Slot.Copy);
    ListRemove(Acpi.Rsdt, Address);
    ListRemove(Acpi.Xsdt, Address);
    FixRsdpChecksums();
    LibBootServices->FreePages(Address, Slot.Pages);
    Slot = {};
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// The root pointer in its blob: signature, checksums and length right.
EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER* RootPointer(const TABLE_LOADER_RESULT* Loaded, UINTN* Size) {
  for (UINTN Index = 0; Index < Loaded->BlobCount; Index++) {
    const TABLE_BLOB& Blob = Loaded->Blobs[Index];
    if (AsciiStrCompare(Blob.Name, RSDP_FILE) != 0) continue;
    if (Blob.Size < sizeof(EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER)) return nullptr;
    auto* Rsdp = reinterpret_cast<EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(Blob.Bytes);
    if (Rsdp->Signature != EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_SIGNATURE ||
        MemSum8(Rsdp, sizeof(EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER)) != 0)
      return nullptr;
    *Size = sizeof(EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER);
    if (Rsdp->Revision >= EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER_REVISION) {
      if (Blob.Size < sizeof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER) || Rsdp->Length < *Size + 16 ||
          Rsdp->Length > Blob.Size || MemSum8(Rsdp, Rsdp->Length) != 0)
        return nullptr;
      *Size = sizeof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER);
    }
    return Rsdp;
  }
  return nullptr;
}
}  // namespace

EFI_ACPI_TABLE_PROTOCOL AcpiTableProtocol = {InstallAcpiTable, UninstallAcpiTable};

EFI_STATUS AcpiTablesAdopt(EFI_SYSTEM_TABLE* SystemTable, const TABLE_LOADER_RESULT* Loaded) {
  AcpiTablesForget();
  UINTN RsdpSize = 0;
  EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp = RootPointer(Loaded, &RsdpSize);
  if (!Rsdp) return EFI_VOLUME_CORRUPTED;
  const bool Extended = RsdpSize == sizeof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER);
  ROOT_LIST Rsdt, Xsdt;
  TRY(ListMove(Loaded, Rsdp->RsdtAddress, EFI_ACPI_RSDT_SIGNATURE, 4, &Rsdt));
  const EFI_STATUS XsdtStatus = ListMove(Loaded, Extended ? Rsdp->XsdtAddress : 0, EFI_ACPI_XSDT_SIGNATURE, 8, &Xsdt);
  if (EFI_ERROR(XsdtStatus) || (!Rsdt.Header && !Xsdt.Header)) {
    ListFree(&Rsdt);
    ListFree(&Xsdt);
    return EFI_ERROR(XsdtStatus) ? XsdtStatus : EFI_VOLUME_CORRUPTED;
  }
  Acpi.Rsdp = Rsdp;
  Acpi.RsdpSize = RsdpSize;
  Acpi.Rsdt = Rsdt;
  Acpi.Xsdt = Xsdt;
  if (Rsdt.Header) Rsdp->RsdtAddress = UINT32(reinterpret_cast<UINTN>(Rsdt.Header));
  if (Xsdt.Header) Rsdp->XsdtAddress = reinterpret_cast<UINTN>(Xsdt.Header);
  FixRsdpChecksums();

  EFI_BOOT_SERVICES* Boot = SystemTable->BootServices;
  // The first 20 bytes of any root pointer are a whole ACPI 1.0 one.
  TRY(Boot->InstallConfigurationTable(&ACPI_10_TABLE_GUID, Rsdp));
  if (Extended) TRY(Boot->InstallConfigurationTable(&EFI_ACPI_20_TABLE_GUID, Rsdp));
  EFI_HANDLE Handle = nullptr;
  return Boot->InstallProtocolInterface(&Handle, &EFI_ACPI_TABLE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                        &AcpiTableProtocol);
}

void AcpiTablesForget() { Acpi = {}; }
