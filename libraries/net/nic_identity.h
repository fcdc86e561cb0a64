// Who a network controller is: its VLAN id, its MAC address and the MAC text that names its settings variables,
// the controller behind a service child, and the VLAN child of a controller.
#pragma once

#include "uefi/base.h"

UINT16 NetVlanIdFromPath(EFI_HANDLE Handle);
// Mac receives AddressSize bytes of the current hardware address.
EFI_STATUS NetQueryMacAddress(EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS* Mac, UINTN* AddressSize);
// Upper-case hex digits of the address, then '\\' and four digits of the VLAN id when it is not 0. The caller
// frees the text.
EFI_STATUS NetFormatMacString(EFI_HANDLE ServiceHandle, EFI_HANDLE ImageHandle, CHAR16** MacString);
// The controller that opened Protocol BY_DRIVER on the child; NULL when nobody did.
EFI_HANDLE NetFindNicHandle(EFI_HANDLE ChildHandle, const EFI_GUID* Protocol);
// The handle whose path is exactly the controller's followed by the VLAN node of that id.
EFI_HANDLE NetFindVlanChild(EFI_HANDLE Controller, UINT16 VlanId);
// A seed from the real-time clock and the monotonic count.
UINT32 NetMakeRandomSeed();
