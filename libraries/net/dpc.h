// Deferred procedure calls through the firmware's DPC protocol, located once per image.
#pragma once

#include "tolv/dpc.h"
#include "uefi/system_table.h"

extern DPC_PROTOCOL* DpcLibProtocol;

// Image constructor: locates the protocol. Always succeeds; without the protocol nothing can be queued later.
EFI_STATUS EFIAPI DpcLibInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
// The protocol's status; EFI_NOT_READY when the image found no DPC protocol.
EFI_STATUS DpcQueue(EFI_TPL DpcTpl, DPC_PROCEDURE Procedure, void* Context);
EFI_STATUS DpcRunQueued();
