// The FACS that the resume checks for its waking vector, found from the configuration tables through the root
// table and the FADT. The tables are the host's: every length is checked before it is read.
#include "firmware-core/resume/resume_services.h"
#include "foundation/machine/seam.h"
#include "foundation/memory/memory.h"
#include "uefi/tables/acpi_table.h"
#include "uefi/tables/configuration_tables.h"

namespace {
const EFI_ACPI_DESCRIPTION_HEADER* AcpiTableAt(UINT64 Address) {
  const auto* Header = static_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(
      Address ? SeamPhysical(Address, sizeof(EFI_ACPI_DESCRIPTION_HEADER)) : nullptr);
  if (Header == nullptr || Header->Length < sizeof(*Header) || SeamPhysical(Address, Header->Length) == nullptr) {
    return nullptr;
  }
  return Header;
}

template <typename T>
T FieldAt(const EFI_ACPI_DESCRIPTION_HEADER* Table, UINTN Offset) {
  T Value = 0;
  if (Table->Length >= Offset + sizeof(T)) MemCopy(&Value, reinterpret_cast<const UINT8*>(Table) + Offset, sizeof(T));
  return Value;
}

const EFI_ACPI_DESCRIPTION_HEADER* FadtOf(const EFI_ACPI_DESCRIPTION_HEADER* Root, UINTN EntrySize) {
  if (Root == nullptr) return nullptr;
  for (UINTN Offset = sizeof(*Root); Offset + EntrySize <= Root->Length; Offset += EntrySize) {
    const UINT64 Address = EntrySize == 8 ? FieldAt<UINT64>(Root, Offset) : FieldAt<UINT32>(Root, Offset);
    const EFI_ACPI_DESCRIPTION_HEADER* Table = AcpiTableAt(Address);
    if (Table != nullptr && Table->Signature == EFI_ACPI_FADT_SIGNATURE) return Table;
  }
  return nullptr;
}
}  // namespace

UINT64 AcpiFacsAddress(const EFI_SYSTEM_TABLE* SystemTable) {
  const EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp = nullptr;
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; ++Index) {
    const EFI_CONFIGURATION_TABLE& Entry = SystemTable->ConfigurationTable[Index];
    if (Entry.VendorGuid == EFI_ACPI_20_TABLE_GUID || (Rsdp == nullptr && Entry.VendorGuid == ACPI_10_TABLE_GUID)) {
      Rsdp = static_cast<const EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(Entry.VendorTable);
    }
  }
  if (Rsdp == nullptr || Rsdp->Signature != EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_SIGNATURE) return 0;
  const EFI_ACPI_DESCRIPTION_HEADER* Fadt = nullptr;
  if (Rsdp->Revision >= EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER_REVISION) {
    Fadt = FadtOf(AcpiTableAt(Rsdp->XsdtAddress), 8);
  }
  if (Fadt == nullptr) Fadt = FadtOf(AcpiTableAt(Rsdp->RsdtAddress), 4);
  if (Fadt == nullptr) return 0;
  const UINT64 Extended = FieldAt<UINT64>(Fadt, EFI_ACPI_FADT_X_FIRMWARE_CTRL);
  return Extended != 0 ? Extended : FieldAt<UINT32>(Fadt, EFI_ACPI_FADT_FIRMWARE_CTRL);
}
