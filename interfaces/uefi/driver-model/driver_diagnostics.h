// Driver diagnostics and driver diagnostics 2: tests a driver runs on a controller it manages.
#pragma once

#include "uefi/base.h"

struct EFI_DRIVER_DIAGNOSTICS2_PROTOCOL;
inline constexpr EFI_GUID EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID = {
    0x0784924f, 0xe296, 0x11d4, {0x9a, 0x49, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID = {
    0x4d330321, 0x025f, 0x4aac, {0x90, 0xd8, 0x5e, 0xd9, 0x00, 0x17, 0x3b, 0x63}};

enum EFI_DRIVER_DIAGNOSTIC_TYPE : UINT32 {
  EfiDriverDiagnosticTypeStandard = 0,
  EfiDriverDiagnosticTypeExtended = 1,
  EfiDriverDiagnosticTypeManufacturing = 2,
  EfiDriverDiagnosticTypeCancel = 3,
  EfiDriverDiagnosticTypeMaximum
};

// Both share one layout; languages are ISO 639-2 codes for the first, RFC 4646 tags for the second.
// *Buffer is pool the caller frees.
struct EFI_DRIVER_DIAGNOSTICS2_PROTOCOL {
  EFI_STATUS(EFIAPI* RunDiagnostics)(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                     EFI_HANDLE ChildHandle, EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType, CHAR8* Language,
                                     EFI_GUID** ErrorType, UINTN* BufferSize, CHAR16** Buffer);
  CHAR8* SupportedLanguages;
};
using EFI_DRIVER_DIAGNOSTICS_PROTOCOL = EFI_DRIVER_DIAGNOSTICS2_PROTOCOL;
