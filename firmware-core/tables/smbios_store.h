// The SMBIOS records that the core keeps for the SMBIOS protocol, and the table laid out from them.
//
//   SmbiosStoreBegin(Kind, Anchor, Size);         the host's entry point, whose kind the table keeps
//   while (...) Offset += SmbiosStoreTake(...);   the host's structures, one record each
//   SmbiosStorePublish(SystemTable);              the configuration table and the protocol
//
// After that, each change through the protocol lays the table out again.
#pragma once

#include "uefi/system_table.h"
#include "uefi/tables/smbios.h"

enum SMBIOS_ENTRY_KIND { SMBIOS_ENTRY_21, SMBIOS_ENTRY_30 };

// Frees what an earlier store kept and starts a new one. EFI_INVALID_PARAMETER for an entry point over 32 bytes.
EFI_STATUS SmbiosStoreBegin(SMBIOS_ENTRY_KIND Kind, const UINT8* Anchor, UINTN AnchorSize);
// The size of the record at the start of Bytes, or 0 when it is not whole within Size bytes.
UINTN SmbiosRecordSize(const UINT8* Bytes, UINTN Size);
// Keeps the record at the start of Bytes and answers its size, or 0 when it is not whole within Size bytes (or no
// memory is left).
UINTN SmbiosStoreTake(const UINT8* Bytes, UINTN Size);
EFI_STATUS SmbiosStorePublish(EFI_SYSTEM_TABLE* SystemTable);
void SmbiosStoreRemove(EFI_SMBIOS_HANDLE Handle);
// Frees every record; the protocol stays, with nothing to walk.
void SmbiosStoreClear();
// For a fresh core: the records, the table and the protocol died with the old one.
void SmbiosStoreForget();

extern EFI_SMBIOS_PROTOCOL SmbiosProtocol;
