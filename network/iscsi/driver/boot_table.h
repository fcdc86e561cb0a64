// The iSCSI boot firmware table: how an operating system reaches the targets that the firmware logged in to.
#pragma once

#include "network/iscsi/session/iscsi_session.h"

constexpr UINTN IBFT_TABLE_LENGTH = 2048;

// Builds the table for the controllers in order into Table (IBFT_TABLE_LENGTH bytes, zeroed), with its checksum.
// Controllers whose strings no longer fit below the structures are left out, the last ones first. Returns how
// many controllers the table holds.
UINTN IbftBuild(UINT8* Table, const UINT8 (&OemId)[6], UINT64 OemTableId, ISCSI_NIC_CONTEXT* const* Contexts,
                UINTN Count);

// Replaces the installed table by one of every controller whose start succeeded; with none, no table is left.
// Every failure simply ends the publication.
void IbftPublish();
