// Device-path routines: node headers, walking, a bounded validity check, and building paths through the
// firmware's device-path utilities and text protocols. Every pool result is the caller's to free.
#pragma once

#include "uefi/device-path/device_path.h"
#include "uefi/system_table.h"

struct EFI_DEVICE_PATH_UTILITIES_PROTOCOL;
struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL;
struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL;

extern EFI_DEVICE_PATH_UTILITIES_PROTOCOL* LibDevPathUtilities;
extern EFI_DEVICE_PATH_TO_TEXT_PROTOCOL* LibDevPathToText;
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* LibDevPathFromText;

UINT8 DevPathNodeType(const void* Node);
UINT8 DevPathNodeSubType(const void* Node);
UINT16 DevPathNodeLength(const void* Node);
// Node + its Length, unchecked: walk only paths that DevPathIsValid accepted.
EFI_DEVICE_PATH_PROTOCOL* DevPathNextNode(const void* Node);
BOOLEAN DevPathIsEndType(const void* Node);
BOOLEAN DevPathIsEnd(const void* Node);
UINT16 DevPathSetNodeLength(void* Node, UINT16 Length);
// Writes the end node 7F FF 04 00.
EFI_DEVICE_PATH_PROTOCOL* DevPathSetEndNode(void* Node);

// The check for every path read from a variable, a file or another outside source: every node header fits, no
// node is shorter than its 4-byte header, the path ends with an end node of length 4, and with MaxSize (bytes,
// 0 = no limit) nothing reaches past MaxSize.
BOOLEAN DevPathIsValid(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN MaxSize);

// Constructor: locates the device-path utilities protocol and returns that status.
EFI_STATUS EFIAPI DevPathSupportInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Through the utilities protocol; 0 or NULL without it.
UINTN DevPathSize(const EFI_DEVICE_PATH_PROTOCOL* Path);
EFI_DEVICE_PATH_PROTOCOL* DevPathDuplicate(const EFI_DEVICE_PATH_PROTOCOL* Path);
EFI_DEVICE_PATH_PROTOCOL* DevPathAppend(const EFI_DEVICE_PATH_PROTOCOL* First, const EFI_DEVICE_PATH_PROTOCOL* Second);
EFI_DEVICE_PATH_PROTOCOL* DevPathAppendNode(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Node);
// A copy of the current instance; *Path moves to the next one (NULL after the last).
EFI_DEVICE_PATH_PROTOCOL* DevPathNextInstance(EFI_DEVICE_PATH_PROTOCOL** Path, UINTN* InstanceSize);

// The handle's own device-path interface (not a copy; never freed), NULL when it has none.
EFI_DEVICE_PATH_PROTOCOL* DevPathOfHandle(EFI_HANDLE Handle);
// Device's path (none for NULL), a media file-path node holding FileName, and the end node.
EFI_DEVICE_PATH_PROTOCOL* DevPathForFile(EFI_HANDLE Device, const CHAR16* FileName);

// Through the text protocols, located on first use (a failed lookup is tried again next time); NULL without them.
CHAR16* DevPathToText(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
EFI_DEVICE_PATH_PROTOCOL* DevPathFromText(const CHAR16* Text);
void* DevPathLocateProtocol(const EFI_GUID* Protocol);
