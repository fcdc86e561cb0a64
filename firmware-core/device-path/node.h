// Reading and writing device-path node headers.
#pragma once

#include "uefi/device-path/device_path.h"

inline UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return UINT16(Node->Length[0] | Node->Length[1] << 8);
}

inline void NodeSetHeader(EFI_DEVICE_PATH_PROTOCOL* Node, UINT8 Type, UINT8 SubType, UINT16 Length) {
  Node->Type = Type;
  Node->SubType = SubType;
  Node->Length[0] = UINT8(Length);
  Node->Length[1] = UINT8(Length >> 8);
}

inline bool NodeIsEnd(const EFI_DEVICE_PATH_PROTOCOL* Node) { return Node->Type == END_DEVICE_PATH_TYPE; }
inline bool NodeIsEndEntire(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

inline const EFI_DEVICE_PATH_PROTOCOL* NodeNext(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(Node) + NodeLength(Node));
}
