// Reading and writing platform configuration tokens through the PCD token protocol, located on first use and
// kept. TokenStoreLate installs the protocol before the other drivers run; without it getters give 0 and
// setters EFI_NOT_FOUND.
#pragma once

#include "tolv/pcd.h"

PCD_TOKEN_PROTOCOL* PcdClientProtocol();

UINT16 PcdClientGetU16(UINTN TokenNumber);
UINT32 PcdClientGetU32(UINTN TokenNumber);
BOOLEAN PcdClientGetBool(UINTN TokenNumber);
EFI_STATUS PcdClientSetU32(UINTN TokenNumber, UINT32 Value);
// Returns the value given; the member's status is dropped.
UINT64 PcdClientSetU64(UINTN TokenNumber, UINT64 Value);
EFI_STATUS PcdClientSetBool(UINTN TokenNumber, BOOLEAN Value);
