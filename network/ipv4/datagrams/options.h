// The IPv4 option rules that sending and receiving share, and the options each fragment carries.
#pragma once

#include "uefi/base.h"

constexpr UINT32 IP4_MAX_OPTIONS = 40;

// Received: source routes must have been walked to their end; to be sent: not yet begun.
BOOLEAN Ip4OptionsValid(const UINT8* Options, UINT32 Length, BOOLEAN Received);
// Only for lists that Ip4OptionsValid accepted. The first fragment carries every option, later ones only those
// with the copy bit; the result is padded to a multiple of four.
EFI_STATUS Ip4OptionsForFragment(const UINT8* Options, UINT32 Length, BOOLEAN FirstFragment, UINT8* Buffer,
                                 UINT32* BufferLength);
