// Evaluation of dependency expressions: a small stack machine over the section's bytes, read within its size.
#include "firmware-core/dxe/dispatch/depex.h"

#include "foundation/byte_reader.h"

namespace {
constexpr UINTN STACK_DEPTH = 64;
}

DEPEX_SCHEDULE DepexSchedule(const UINT8* Expression, UINTN Size) {
  DEPEX_SCHEDULE Schedule{};
  ByteReader Reader(Expression, Size);
  const auto Opcode = Reader.Take<UINT8>();
  if (Reader.Overran()) return Schedule;
  if (Opcode == DEPEX_BEFORE || Opcode == DEPEX_AFTER) {
    const auto Other = Reader.Take<EFI_GUID>();
    if (!Reader.Overran()) {
      Schedule.Order = Opcode == DEPEX_BEFORE ? DEPEX_ORDER::BEFORE : DEPEX_ORDER::AFTER;
      Schedule.Other = Other;
    }
  } else if (Opcode == DEPEX_SOR) {
    Schedule.OnRequest = true;
  }
  return Schedule;
}

bool DepexEvaluate(const UINT8* Expression, UINTN Size, bool (*Installed)(const EFI_GUID& Protocol)) {
  bool Stack[STACK_DEPTH];
  UINTN Depth = 0;
  ByteReader Reader(Expression, Size);
  for (bool First = true;; First = false) {
    const auto Opcode = Reader.Take<UINT8>();
    if (Reader.Overran()) return false;
    switch (Opcode) {
      case DEPEX_BEFORE:
      case DEPEX_AFTER:
        // Only as the whole expression: the order is the dispatcher's business.
        if (!First) return false;
        Reader.Take<EFI_GUID>();
        if (Reader.Overran()) return false;
        return Reader.Take<UINT8>() == DEPEX_END && !Reader.Overran();
      case DEPEX_SOR:
        if (!First) return false;
        break;
      case DEPEX_PUSH: {
        const auto Protocol = Reader.Take<EFI_GUID>();
        if (Reader.Overran() || Depth == STACK_DEPTH) return false;
        Stack[Depth++] = Installed(Protocol);
        break;
      }
      case DEPEX_TRUE:
      case DEPEX_FALSE:
        if (Depth == STACK_DEPTH) return false;
        Stack[Depth++] = Opcode == DEPEX_TRUE;
        break;
      case DEPEX_NOT:
        if (Depth < 1) return false;
        Stack[Depth - 1] = !Stack[Depth - 1];
        break;
      case DEPEX_AND:
      case DEPEX_OR:
        if (Depth < 2) return false;
        --Depth;
        Stack[Depth - 1] = Opcode == DEPEX_AND ? Stack[Depth - 1] && Stack[Depth] : Stack[Depth - 1] || Stack[Depth];
        break;
      case DEPEX_END: return Depth == 1 && Stack[0];
      default: return false;
    }
  }
}
