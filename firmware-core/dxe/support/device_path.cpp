// Device-path walking for the core's own needs, bounded so that a malformed path is refused, never followed.
#include "firmware-core/dxe/core_private.h"

// Measures, copies and joins device paths, which are runs of variable-length nodes closed by an
// end node. Everything rests on the bounded walk in CoreDevicePathSize, whose result of 0 means
// "refused"; copying and joining call it first and touch no more bytes than it returned. New paths
// are blocks from CoreAlloc that the caller owns.
UINTN CoreDevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // Little endian, read byte by byte so that the node needs no alignment: {0x04, 0x01} gives
  // 0x0104, or 260.
  return UINTN(Node->Length[0]) | UINTN(Node->Length[1]) << 8;
}

bool CoreDevicePathIsEnd(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

const EFI_DEVICE_PATH_PROTOCOL* CoreDevicePathNext(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(Node) +
                                                           CoreDevicePathNodeLength(Node));
}

UINTN CoreDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit) {
  if (!Path) return 0;
  UINTN Size = 0;
  for (const auto* Node = Path;; Node = CoreDevicePathNext(Node)) {
    const UINTN Length = CoreDevicePathNodeLength(Node);
    // A length below the header size would stall the walk: with 0, Next would return the same node
    // for ever.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Size + Length > Limit) return 0;
    Size += Length;
    // Only the end of the entire path stops the walk, so a path of several instances is measured
    // whole.
    if (CoreDevicePathIsEnd(Node)) return Length == sizeof(EFI_DEVICE_PATH_PROTOCOL) ? Size : 0;
  }
}

EFI_DEVICE_PATH_PROTOCOL* CoreDevicePathCopy(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const UINTN Size = CoreDevicePathSize(Path);
  if (Size == 0) return nullptr;
  auto* Copy = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(CoreAlloc(Size));
  if (Copy) __builtin_memcpy(Copy, Path, Size);
  return Copy;
}

EFI_DEVICE_PATH_PROTOCOL* CoreDevicePathAppend(const EFI_DEVICE_PATH_PROTOCOL* First,
                                               const EFI_DEVICE_PATH_PROTOCOL* Second) {
  static constexpr EFI_DEVICE_PATH_PROTOCOL END = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  const UINTN FirstSize = First ? CoreDevicePathSize(First) : sizeof(END);
  const UINTN SecondSize = Second ? CoreDevicePathSize(Second) : sizeof(END);
  if (FirstSize == 0 || SecondSize == 0) return nullptr;
  // First loses its end node and Second's closes the result: sizes 20 and 12 give 20 - 4 + 12 =
  // 28. A null side counts as a bare end node, so two nulls give a path of 4 bytes.
  const UINTN Size = FirstSize - sizeof(END) + SecondSize;
  auto* Joined = static_cast<UINT8*>(CoreAlloc(Size));
  if (!Joined) return nullptr;
  __builtin_memcpy(Joined, First ? static_cast<const void*>(First) : &END, FirstSize - sizeof(END));
  __builtin_memcpy(Joined + FirstSize - sizeof(END), Second ? static_cast<const void*>(Second) : &END, SecondSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Joined);
}
