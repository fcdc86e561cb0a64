// The configuration keyword handler: settings read and written by their x-UEFI keywords.
#pragma once

#include "uefi/hii/hii_package.h"

struct EFI_CONFIG_KEYWORD_HANDLER_PROTOCOL;
inline constexpr EFI_GUID EFI_CONFIG_KEYWORD_HANDLER_PROTOCOL_GUID = {
    0x0a8badd5, 0x03b8, 0x4d19, {0xb1, 0x28, 0x7b, 0x8f, 0x0e, 0xda, 0xa5, 0x96}};

constexpr UINT32 KEYWORD_HANDLER_NO_ERROR = 0x00000000;
constexpr UINT32 KEYWORD_HANDLER_NAMESPACE_ID_NOT_FOUND = 0x00000001;
constexpr UINT32 KEYWORD_HANDLER_MALFORMED_STRING = 0x00000002;
constexpr UINT32 KEYWORD_HANDLER_KEYWORD_NOT_FOUND = 0x00000004;
constexpr UINT32 KEYWORD_HANDLER_INCOMPATIBLE_VALUE_DETECTED = 0x00000008;
constexpr UINT32 KEYWORD_HANDLER_ACCESS_NOT_PERMITTED = 0x00000010;
constexpr UINT32 KEYWORD_HANDLER_UNDEFINED_PROCESSING_ERROR = 0x80000000;

struct EFI_CONFIG_KEYWORD_HANDLER_PROTOCOL {
  EFI_STATUS(EFIAPI* SetData)(EFI_CONFIG_KEYWORD_HANDLER_PROTOCOL* This, const CHAR16* KeywordString,
                              EFI_STRING* Progress, UINT32* ProgressErr);
  EFI_STATUS(EFIAPI* GetData)(EFI_CONFIG_KEYWORD_HANDLER_PROTOCOL* This, const CHAR16* NameSpaceId,
                              const CHAR16* KeywordString, EFI_STRING* Progress, UINT32* ProgressErr,
                              EFI_STRING* Results);
};
