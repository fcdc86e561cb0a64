// The tables a host hands the firmware through fw_cfg, as QEMU lays them out: a table-loader command list, the
// blob "etc/acpi/tables" (FACS, DSDT, FADT, RSDT, XSDT), the root pointer blob "etc/acpi/rsdp", and an SMBIOS 2.1
// entry point with its structures. Tests change the bytes before wiring them to damage them.
//
//   static PROCESS_FW_CFG FwCfg;
//   static PROCESS_HOST_TABLES Tables;
//   ProcessFwCfgInit(&FwCfg);
//   ProcessHostTablesBuild(&Tables);
//   ProcessHostTablesAdd(&FwCfg, &Tables);
#pragma once

#include "firmware-core/boards/process/devices/fw_cfg_device.h"

constexpr UINTN PROCESS_LOADER_COMMAND_SIZE = 128;

// Where the tables lie in their blob, before the loader moves them.
constexpr UINT32 PROCESS_TABLES_FACS = 0;
constexpr UINT32 PROCESS_TABLES_DSDT = 64;
constexpr UINT32 PROCESS_TABLES_FADT = 128;
constexpr UINT32 PROCESS_TABLES_RSDT = 384;
constexpr UINT32 PROCESS_TABLES_XSDT = 448;

struct PROCESS_HOST_TABLES {
  UINT8 Loader[PROCESS_LOADER_COMMAND_SIZE * 24];
  UINT32 LoaderSize;
  UINT8 Tables[512];
  UINT32 TablesSize;
  UINT8 Rsdp[36];
  UINT32 RsdpSize;
  UINT8 SmbiosAnchor[31];
  UINT32 SmbiosAnchorSize;
  UINT8 SmbiosTables[128];
  UINT32 SmbiosTablesSize;
};

void ProcessHostTablesBuild(PROCESS_HOST_TABLES* Tables);
// Appends one loader command; FALSE when the list is full. Names are at most 55 characters.
bool ProcessLoaderAllocate(PROCESS_HOST_TABLES* Tables, const CHAR8* File, UINT32 Align, UINT8 Zone);
bool ProcessLoaderAddPointer(PROCESS_HOST_TABLES* Tables, const CHAR8* Destination, const CHAR8* Source, UINT32 Offset,
                             UINT8 Size);
bool ProcessLoaderAddChecksum(PROCESS_HOST_TABLES* Tables, const CHAR8* File, UINT32 ResultOffset, UINT32 Start,
                              UINT32 Length);
bool ProcessLoaderWritePointer(PROCESS_HOST_TABLES* Tables, const CHAR8* Destination, const CHAR8* Source,
                               UINT32 DestinationOffset, UINT32 SourceOffset, UINT8 Size);
// Adds the five files to the device; the bytes stay in Tables.
bool ProcessHostTablesAdd(PROCESS_FW_CFG* FwCfg, const PROCESS_HOST_TABLES* Tables);

// tolv-process: a fw_cfg device with these tables on ports 0x510 and 0x511.
bool ProcessHostTablesWire();
