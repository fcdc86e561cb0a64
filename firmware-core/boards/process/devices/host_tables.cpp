// The process board's host tables: a small but whole ACPI set and SMBIOS 2.1, with the loader commands that QEMU
// would write for them.
#include "firmware-core/boards/process/devices/host_tables.h"

#include <string.h>

#include "firmware-core/boards/process/process_board.h"

namespace {
constexpr CHAR8 TABLES[] = "etc/acpi/tables";
constexpr CHAR8 RSDP[] = "etc/acpi/rsdp";
constexpr UINT8 ZONE_HIGH = 1, ZONE_FSEG = 2;
constexpr UINT32 HEADER_SIZE = 36;
constexpr UINT32 FADT_SIZE = 244;
constexpr UINT32 FADT_FIRMWARE_CTRL = 36, FADT_DSDT = 40, FADT_X_FIRMWARE_CTRL = 132, FADT_X_DSDT = 140;

// Little-endian, as ACPI and the loader commands want it; the counterpart in the fw_cfg directory
// is big-endian.
void Put(UINT8* At, UINT64 Value, UINTN Size) {
  for (UINTN Byte = 0; Byte < Size; Byte++) At[Byte] = UINT8(Value >> (8 * Byte));
}

// Byte 9, the checksum, is left at zero. It is right only after the pointers are patched, so a
// loader command fills it in. The id fields have fixed widths, padded with blanks and not
// terminated.
void Header(UINT8* Table, const char* Signature, UINT32 Length, UINT8 Revision) {
  memcpy(Table, Signature, 4);
  Put(Table + 4, Length, 4);
  Table[8] = Revision;
  memcpy(Table + 10, "TOLV  ", 6);
  memcpy(Table + 16, "PROCESS ", 8);
  Put(Table + 24, 1, 4);
  memcpy(Table + 28, "TOLV", 4);
  Put(Table + 32, 1, 4);
}

// Reserves the next 128-byte entry and returns a pointer past its 4-byte kind, so offsets in the
// callers are 4 less than offsets in the entry. A full list is left unchanged.
UINT8* Command(PROCESS_HOST_TABLES* Tables, UINT32 Kind) {
  if (Tables->LoaderSize + PROCESS_LOADER_COMMAND_SIZE > sizeof(Tables->Loader)) return nullptr;
  UINT8* Entry = Tables->Loader + Tables->LoaderSize;
  Tables->LoaderSize += PROCESS_LOADER_COMMAND_SIZE;
  memset(Entry, 0, PROCESS_LOADER_COMMAND_SIZE);
  Put(Entry, Kind, 4);
  return Entry + 4;
}

// A name field has 56 bytes. Copying at most 55 into the zeroed entry leaves it terminated.
void Name(UINT8* Field, const CHAR8* File) { strncpy(reinterpret_cast<char*>(Field), File, 55); }

void BuildAcpi(PROCESS_HOST_TABLES* Tables) {
  UINT8* Blob = Tables->Tables;
  // The FACS has its own layout without the common header or a checksum, so Header is not used and
  // no checksum command names it.
  memcpy(Blob + PROCESS_TABLES_FACS, "FACS", 4);
  Put(Blob + PROCESS_TABLES_FACS + 4, 64, 4);
  // A header alone: the DSDT carries no AML.
  Header(Blob + PROCESS_TABLES_DSDT, "DSDT", HEADER_SIZE, 1);
  UINT8* Fadt = Blob + PROCESS_TABLES_FADT;
  Header(Fadt, "FACP", FADT_SIZE, 3);
  // Offsets into the blob, which the loader turns into addresses.
  Put(Fadt + FADT_FIRMWARE_CTRL, PROCESS_TABLES_FACS, 4);
  Put(Fadt + FADT_DSDT, PROCESS_TABLES_DSDT, 4);
  Put(Fadt + FADT_X_FIRMWARE_CTRL, PROCESS_TABLES_FACS, 8);
  Put(Fadt + FADT_X_DSDT, PROCESS_TABLES_DSDT, 8);
  Header(Blob + PROCESS_TABLES_RSDT, "RSDT", HEADER_SIZE + 4, 1);
  Put(Blob + PROCESS_TABLES_RSDT + HEADER_SIZE, PROCESS_TABLES_FADT, 4);
  Header(Blob + PROCESS_TABLES_XSDT, "XSDT", HEADER_SIZE + 8, 1);
  Put(Blob + PROCESS_TABLES_XSDT + HEADER_SIZE, PROCESS_TABLES_FADT, 8);
  // 448 + 36 + 8 = 492 bytes, which fits the 512 of the blob. Each table must also end before the
  // next one's offset: the FADT ends at 128 + 244 = 372, below 384.
  Tables->TablesSize = PROCESS_TABLES_XSDT + HEADER_SIZE + 8;

  UINT8* Rsdp = Tables->Rsdp;
  memcpy(Rsdp, "RSD PTR ", 8);
  memcpy(Rsdp + 9, "TOLV  ", 6);
  // Revision 2 announces the length, the XSDT address and the extended checksum that follow.
  Rsdp[15] = 2;
  Put(Rsdp + 16, PROCESS_TABLES_RSDT, 4);
  Put(Rsdp + 20, sizeof(Tables->Rsdp), 4);
  Put(Rsdp + 24, PROCESS_TABLES_XSDT, 8);
  Tables->RsdpSize = sizeof(Tables->Rsdp);

  // Commands run in list order, so both blobs are allocated before any command refers to them. The
  // root pointer goes to the F segment at a multiple of 16, where a scan for its signature looks.
  // The list starts empty and this function adds 16 of the 24 possible commands, so the results
  // are not checked.
  ProcessLoaderAllocate(Tables, RSDP, 16, ZONE_FSEG);
  ProcessLoaderAllocate(Tables, TABLES, 64, ZONE_HIGH);
  const UINT32 FadtAt = PROCESS_TABLES_FADT;
  // All four pointers in the FADT are patched before its checksum command, because patching
  // changes the bytes that are summed. The RSDT and XSDT below follow the same order.
  ProcessLoaderAddPointer(Tables, TABLES, TABLES, FadtAt + FADT_FIRMWARE_CTRL, 4);
  ProcessLoaderAddPointer(Tables, TABLES, TABLES, FadtAt + FADT_DSDT, 4);
  ProcessLoaderAddPointer(Tables, TABLES, TABLES, FadtAt + FADT_X_FIRMWARE_CTRL, 8);
  ProcessLoaderAddPointer(Tables, TABLES, TABLES, FadtAt + FADT_X_DSDT, 8);
  ProcessLoaderAddChecksum(Tables, TABLES, PROCESS_TABLES_DSDT + 9, PROCESS_TABLES_DSDT, HEADER_SIZE);
  ProcessLoaderAddChecksum(Tables, TABLES, FadtAt + 9, FadtAt, FADT_SIZE);
  ProcessLoaderAddPointer(Tables, TABLES, TABLES, PROCESS_TABLES_RSDT + HEADER_SIZE, 4);
  ProcessLoaderAddChecksum(Tables, TABLES, PROCESS_TABLES_RSDT + 9, PROCESS_TABLES_RSDT, HEADER_SIZE + 4);
  ProcessLoaderAddPointer(Tables, TABLES, TABLES, PROCESS_TABLES_XSDT + HEADER_SIZE, 8);
  ProcessLoaderAddChecksum(Tables, TABLES, PROCESS_TABLES_XSDT + 9, PROCESS_TABLES_XSDT, HEADER_SIZE + 8);
  ProcessLoaderAddPointer(Tables, RSDP, TABLES, 16, 4);
  ProcessLoaderAddPointer(Tables, RSDP, TABLES, 24, 8);
  // The first checksum covers the 20 bytes of the old root pointer. The second covers all 36,
  // including the first checksum's byte, so it has to come last.
  ProcessLoaderAddChecksum(Tables, RSDP, 8, 0, 20);
  ProcessLoaderAddChecksum(Tables, RSDP, 32, 0, 36);
}

// The first structure has 27 formatted bytes, with strings 1 and 2 after them; an extra zero ends
// its string set. The type 127 structure has no strings and ends with two zeros. The anchor's
// table address and checksums stay zero, and no loader command patches them.
void BuildSmbios(PROCESS_HOST_TABLES* Tables) {
  // Type 1 with a manufacturer and a product name, then the end of the table.
  static const UINT8 Structures[] = {1,    27,   0x00, 0x01, 1,    2,    0,    0,    0x11, 0x22, 0x33, 0x44,
                                     0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00,
                                     6,    0,    0,    'T',  'o',  'l',  'v',  0,    'P',  'r',  'o',  'c',
                                     'e',  's',  's',  0,    0,    127,  4,    0x01, 0x01, 0,    0};
  memcpy(Tables->SmbiosTables, Structures, sizeof(Structures));
  Tables->SmbiosTablesSize = sizeof(Structures);
  UINT8* Anchor = Tables->SmbiosAnchor;
  memcpy(Anchor, "_SM_", 4);
  Anchor[5] = sizeof(Tables->SmbiosAnchor);
  // Version 2.8 in two bytes, given again in BCD as 0x28 at 0x1E.
  Anchor[6] = 2;
  Anchor[7] = 8;
  memcpy(Anchor + 0x10, "_DMI_", 5);
  Anchor[0x1E] = 0x28;
  Tables->SmbiosAnchorSize = sizeof(Tables->SmbiosAnchor);
}
}  // namespace

bool ProcessLoaderAllocate(PROCESS_HOST_TABLES* Tables, const CHAR8* File, UINT32 Align, UINT8 Zone) {
  UINT8* Body = Command(Tables, 1);
  if (!Body) return false;
  Name(Body, File);
  Put(Body + 56, Align, 4);
  Body[60] = Zone;
  return true;
}

// The field at Offset in Destination already holds an offset into Source, and the loader adds
// Source's address to it. The root pointer's field at 16 holds 384; with the tables at 0x7F000000
// it becomes 0x7F000180.
bool ProcessLoaderAddPointer(PROCESS_HOST_TABLES* Tables, const CHAR8* Destination, const CHAR8* Source, UINT32 Offset,
                             UINT8 Size) {
  UINT8* Body = Command(Tables, 2);
  if (!Body) return false;
  Name(Body, Destination);
  Name(Body + 56, Source);
  Put(Body + 112, Offset, 4);
  Body[116] = Size;
  return true;
}

// The loader sets the byte at ResultOffset so that the range sums to zero modulo 256. That byte
// lies inside the range and is zero when the tables are built.
bool ProcessLoaderAddChecksum(PROCESS_HOST_TABLES* Tables, const CHAR8* File, UINT32 ResultOffset, UINT32 Start,
                              UINT32 Length) {
  UINT8* Body = Command(Tables, 3);
  if (!Body) return false;
  Name(Body, File);
  Put(Body + 56, ResultOffset, 4);
  Put(Body + 60, Start, 4);
  Put(Body + 64, Length, 4);
  return true;
}

// Tells the loader to write the address of Source plus SourceOffset back into the host's file
// Destination. The second offset moves the size to byte 120, where AddPointer has it at 116.
bool ProcessLoaderWritePointer(PROCESS_HOST_TABLES* Tables, const CHAR8* Destination, const CHAR8* Source,
                               UINT32 DestinationOffset, UINT32 SourceOffset, UINT8 Size) {
  UINT8* Body = Command(Tables, 4);
  if (!Body) return false;
  Name(Body, Destination);
  Name(Body + 56, Source);
  Put(Body + 112, DestinationOffset, 4);
  Put(Body + 116, SourceOffset, 4);
  Body[120] = Size;
  return true;
}

void ProcessHostTablesBuild(PROCESS_HOST_TABLES* Tables) {
  // The builders rely on zeroed memory: they skip zero fields, and Command appends at LoaderSize.
  memset(Tables, 0, sizeof(*Tables));
  BuildAcpi(Tables);
  BuildSmbios(Tables);
}

bool ProcessHostTablesAdd(PROCESS_FW_CFG* FwCfg, const PROCESS_HOST_TABLES* Tables) {
  // Sizes are taken now but bytes are read later, so a byte changed afterwards is seen while a
  // command appended afterwards is not. On a failure, the files already added stay in the device.
  return ProcessFwCfgAddFile(FwCfg, "etc/table-loader", Tables->Loader, Tables->LoaderSize) &&
         ProcessFwCfgAddFile(FwCfg, TABLES, Tables->Tables, Tables->TablesSize) &&
         ProcessFwCfgAddFile(FwCfg, RSDP, Tables->Rsdp, Tables->RsdpSize) &&
         ProcessFwCfgAddFile(FwCfg, "etc/smbios/smbios-anchor", Tables->SmbiosAnchor, Tables->SmbiosAnchorSize) &&
         ProcessFwCfgAddFile(FwCfg, "etc/smbios/smbios-tables", Tables->SmbiosTables, Tables->SmbiosTablesSize);
}

bool ProcessHostTablesWire() {
  // Static, because the items point into Tables and the port entry points to FwCfg after this
  // function returns. Registering last means that a failed build puts nothing on the ports.
  static PROCESS_FW_CFG FwCfg;
  static PROCESS_HOST_TABLES Tables;
  ProcessFwCfgInit(&FwCfg);
  ProcessHostTablesBuild(&Tables);
  return ProcessHostTablesAdd(&FwCfg, &Tables) &&
         ProcessPortsRegister({0x510, 2, &FwCfg, ProcessFwCfgRead, ProcessFwCfgWrite});
}
