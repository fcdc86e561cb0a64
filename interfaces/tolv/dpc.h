// The deferred-procedure-call protocol that the firmware core produces: a call queued at a task priority level
// runs once, at that level, no later than the next dispatch. The network drivers queue calls from completion
// events at TPL_NOTIFY and dispatch them at the end of their own operations.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID DPC_PROTOCOL_GUID = {
    0x88e2fae3, 0xdd83, 0x4783, {0x83, 0x94, 0x53, 0xa8, 0x80, 0xfc, 0x78, 0x2d}};

using DPC_PROCEDURE = void(EFIAPI*)(void* Context);

struct DPC_PROTOCOL {
  EFI_STATUS(EFIAPI* Queue)(DPC_PROTOCOL* This, EFI_TPL DpcTpl, DPC_PROCEDURE Procedure, void* Context);
  EFI_STATUS(EFIAPI* Dispatch)(DPC_PROTOCOL* This);
};
static_assert(sizeof(DPC_PROTOCOL) == 16);
