// Device-path node headers and the bounded validity check; no service table needed.
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"

namespace {
constexpr UINT8 END_NODE[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
constexpr UINTN HEADER_SIZE = sizeof(EFI_DEVICE_PATH_PROTOCOL);

const UINT8* Bytes(const void* Node) { return static_cast<const UINT8*>(Node); }
}  // namespace

UINT8 DevPathNodeType(const void* Node) { return Bytes(Node)[0]; }
UINT8 DevPathNodeSubType(const void* Node) { return Bytes(Node)[1]; }
UINT16 DevPathNodeLength(const void* Node) { return MemReadUnaligned16(Bytes(Node) + 2); }

EFI_DEVICE_PATH_PROTOCOL* DevPathNextNode(const void* Node) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<UINT8*>(Bytes(Node)) + DevPathNodeLength(Node));
}

BOOLEAN DevPathIsEndType(const void* Node) { return DevPathNodeType(Node) == END_DEVICE_PATH_TYPE; }
BOOLEAN DevPathIsEnd(const void* Node) {
  return DevPathIsEndType(Node) && DevPathNodeSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

UINT16 DevPathSetNodeLength(void* Node, UINT16 Length) {
  MemWriteUnaligned16(static_cast<UINT8*>(Node) + 2, Length);
  return Length;
}

EFI_DEVICE_PATH_PROTOCOL* DevPathSetEndNode(void* Node) {
  MemCopy(Node, END_NODE, sizeof(END_NODE));
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Node);
}

BOOLEAN DevPathIsValid(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN MaxSize) {
  if (!Path) return FALSE;
  const UINT8* Node = Bytes(Path);
  UINTN Used = 0;
  for (;;) {
    if (MaxSize && MaxSize - Used < HEADER_SIZE) return FALSE;
    const UINTN Length = DevPathNodeLength(Node);
    if (Length < HEADER_SIZE) return FALSE;
    if (MaxSize && Length > MaxSize - Used) return FALSE;
    if (DevPathIsEnd(Node)) return Length == HEADER_SIZE;
    Used += Length;
    Node += Length;
  }
}
