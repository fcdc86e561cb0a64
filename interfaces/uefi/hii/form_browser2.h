// The form browser protocol: shows form sets and gives callbacks access to the browser's copy of their values.
#pragma once

#include "uefi/hii/hii_config_access.h"

struct EFI_FORM_BROWSER2_PROTOCOL;
inline constexpr EFI_GUID EFI_FORM_BROWSER2_PROTOCOL_GUID = {
    0xb9d4c360, 0xbcfb, 0x4f9b, {0x92, 0x98, 0x53, 0xc1, 0x36, 0x98, 0x22, 0x58}};

// The part of the screen the browser may use; columns and rows, right and bottom exclusive.
struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};
static_assert(sizeof(EFI_SCREEN_DESCRIPTOR) == 32);

struct EFI_FORM_BROWSER2_PROTOCOL {
  EFI_STATUS(EFIAPI* SendForm)(const EFI_FORM_BROWSER2_PROTOCOL* This, EFI_HII_HANDLE* Handle, UINTN HandleCount,
                               const EFI_GUID* FormSetGuid, EFI_FORM_ID FormId,
                               const EFI_SCREEN_DESCRIPTOR* ScreenDimensions,
                               EFI_BROWSER_ACTION_REQUEST* ActionRequest);
  // ResultsData is a configuration string; RetrieveData reads it from the browser, otherwise writes it there.
  EFI_STATUS(EFIAPI* BrowserCallback)(const EFI_FORM_BROWSER2_PROTOCOL* This, UINTN* ResultsDataSize,
                                      EFI_STRING ResultsData, BOOLEAN RetrieveData, const EFI_GUID* VariableGuid,
                                      const CHAR16* VariableName);
};
