// The install-1 profile: it registers bcfg.
#pragma once

#include "uefi/system_table.h"

EFI_STATUS EFIAPI Install1ProfileRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI Install1ProfileUnregister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
