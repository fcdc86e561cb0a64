// A DXE driver that reports on COM1 the tables the core made of the host's: the root pointer, the signatures that
// the RSDT and XSDT name (a '!' after one whose checksum is wrong), and the SMBIOS entry point.
#include "foundation/machine/seam.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "probe_report.h"
#include "uefi/tables/acpi_table.h"
#include "uefi/tables/configuration_tables.h"
#include "uefi/tables/smbios.h"

namespace {

UINT8 Sum(const void* Bytes, UINTN Length) {
  UINT8 Total = 0;
  for (UINTN Index = 0; Index < Length; Index++) Total = UINT8(Total + static_cast<const UINT8*>(Bytes)[Index]);
  return Total;
}

void* Table(EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID& Guid) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++)
    if (SystemTable->ConfigurationTable[Index].VendorGuid == Guid)
      return SystemTable->ConfigurationTable[Index].VendorTable;
  return nullptr;
}

void ReportList(const CHAR8* Name, UINT64 Address, UINTN Width) {
  CHAR8 Line[512];
  UINTN Length = FormatSPrintAscii(Line, sizeof(Line), "probe: %a", Name);
  if (Address) {
    const auto* List = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(Address);
    if (Sum(List, List->Length) != 0) Length += FormatSPrintAscii(Line + Length, sizeof(Line) - Length, "!");
    for (UINTN At = sizeof(*List); At + Width <= List->Length && Length + 8 < sizeof(Line); At += Width) {
      const UINT8* Entry = reinterpret_cast<const UINT8*>(List) + At;
      UINT64 Target = 0;
      for (UINTN Byte = 0; Byte < Width; Byte++) Target |= UINT64(Entry[Byte]) << (8 * Byte);
      const auto* Header = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(Target);
      const CHAR8 Signature[5] = {CHAR8(Header->Signature), CHAR8(Header->Signature >> 8),
                                  CHAR8(Header->Signature >> 16), CHAR8(Header->Signature >> 24), 0};
      Length += FormatSPrintAscii(Line + Length, sizeof(Line) - Length, " %a%a", Signature,
                                  Sum(Header, Header->Length) == 0 ? "" : "!");
    }
  } else {
    Length += FormatSPrintAscii(Line + Length, sizeof(Line) - Length, " none");
  }
  FormatSPrintAscii(Line + Length, sizeof(Line) - Length, "\r\n");
  ProbeSend(Line);
}
}  // namespace

EFI_STATUS EFIAPI TablesProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  CHAR8 Line[160];
  auto* Rsdp = static_cast<EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(Table(SystemTable, EFI_ACPI_20_TABLE_GUID));
  if (!Rsdp) Rsdp = static_cast<EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(Table(SystemTable, ACPI_10_TABLE_GUID));
  if (Rsdp) {
    const CHAR8 Signature[9] = {
        CHAR8(Rsdp->Signature),       CHAR8(Rsdp->Signature >> 8),  CHAR8(Rsdp->Signature >> 16),
        CHAR8(Rsdp->Signature >> 24), CHAR8(Rsdp->Signature >> 32), CHAR8(Rsdp->Signature >> 40),
        CHAR8(Rsdp->Signature >> 48), CHAR8(Rsdp->Signature >> 56), 0};
    FormatSPrintAscii(Line, sizeof(Line), "probe: rsdp \"%a\" revision %d sum %d\r\n", Signature,
                      UINT64(Rsdp->Revision), UINT64(Sum(Rsdp, 20)));
    ProbeSend(Line);
    ReportList("rsdt", Rsdp->RsdtAddress, 4);
    ReportList("xsdt", Rsdp->Revision >= 2 ? Rsdp->XsdtAddress : 0, 8);
  } else {
    ProbeSend("probe: rsdp none\r\n");
  }
  void* AcpiTable = nullptr;
  FormatSPrintAscii(Line, sizeof(Line), "probe: acpi table protocol %a\r\n",
                    EFI_ERROR(LibBootServices->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &AcpiTable))
                        ? "absent"
                        : "present");
  ProbeSend(Line);
  if (const auto* Entry = static_cast<const SMBIOS_TABLE_ENTRY_POINT*>(Table(SystemTable, SMBIOS_TABLE_GUID))) {
    FormatSPrintAscii(Line, sizeof(Line), "probe: smbios _SM_ %d.%d structures %d sum %d\r\n",
                      UINT64(Entry->MajorVersion), UINT64(Entry->MinorVersion), UINT64(Entry->NumberOfSmbiosStructures),
                      UINT64(Sum(Entry, Entry->EntryPointLength)));
    ProbeSend(Line);
  }
  if (const auto* Entry = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT*>(Table(SystemTable, SMBIOS3_TABLE_GUID))) {
    FormatSPrintAscii(Line, sizeof(Line), "probe: smbios _SM3_ %d.%d size %d sum %d\r\n", UINT64(Entry->MajorVersion),
                      UINT64(Entry->MinorVersion), UINT64(Entry->TableMaximumSize),
                      UINT64(Sum(Entry, Entry->EntryPointLength)));
    ProbeSend(Line);
  }
  ProbeSend("probe: tables done\r\n");
  return EFI_SUCCESS;
}
