// IPv4 options: validity in either direction, and the copy that a fragment carries.
#include "network/ipv4/datagrams/options.h"

#include "foundation/memory/memory.h"

namespace {

enum : UINT8 {
  IP4_OPTION_EOP = 0,
  IP4_OPTION_NOP = 1,
  IP4_OPTION_RR = 7,
  IP4_OPTION_LSRR = 131,
  IP4_OPTION_SSRR = 137,
  IP4_OPTION_COPY_MASK = 0x80,
};

BOOLEAN RouteOptionValid(UINT8 Type, UINT32 Len, UINT32 Pointer, BOOLEAN Received) {
  if (Len < 3 || (Len - 3) % 4 != 0 || Pointer > Len + 1 || Pointer % 4 != 0) return FALSE;
  if (Type == IP4_OPTION_RR) return TRUE;
  return Received ? Pointer == Len + 1 : Pointer == 4;
}

}  // namespace

BOOLEAN Ip4OptionsValid(const UINT8* Options, UINT32 Length, BOOLEAN Received) {
  UINT32 Offset = 0;
  while (Offset < Length) {
    const UINT8 Type = Options[Offset];
    if (Type == IP4_OPTION_EOP) return TRUE;
    if (Type == IP4_OPTION_NOP) {
      ++Offset;
      continue;
    }
    if (Offset + 1 >= Length) return FALSE;
    const UINT32 Len = Options[Offset + 1];
    if (Len > Length - Offset || Len < 2) return FALSE;
    if (Type == IP4_OPTION_RR || Type == IP4_OPTION_LSRR || Type == IP4_OPTION_SSRR) {
      if (Len < 3 || !RouteOptionValid(Type, Len, Options[Offset + 2], Received)) return FALSE;
    }
    Offset += Len;
  }
  return TRUE;
}

EFI_STATUS Ip4OptionsForFragment(const UINT8* Options, UINT32 Length, BOOLEAN FirstFragment, UINT8* Buffer,
                                 UINT32* BufferLength) {
  UINT8 Copy[IP4_MAX_OPTIONS] = {};
  UINT32 Copied = 0;
  for (UINT32 Offset = 0; Offset < Length && Copied < IP4_MAX_OPTIONS;) {
    const UINT8 Type = Options[Offset];
    if (Type == IP4_OPTION_EOP) break;
    if (Type == IP4_OPTION_NOP) {
      Copy[Copied++] = Type;
      ++Offset;
      continue;
    }
    // The list was validated; a short length still must not loop or overrun.
    const UINT32 Len = Offset + 1 < Length ? Options[Offset + 1] : 0;
    if (Len < 2 || Len > Length - Offset) break;
    if (FirstFragment || (Type & IP4_OPTION_COPY_MASK)) {
      if (Copied + Len > IP4_MAX_OPTIONS) break;
      MemCopy(Copy + Copied, Options + Offset, Len);
      Copied += Len;
    }
    Offset += Len;
  }
  if (Copied == 0) {
    *BufferLength = 0;
    return EFI_SUCCESS;
  }
  // The padding's first byte is the end of the list; Copy is zero there already.
  const UINT32 Result = (Copied + 3) & ~3u;
  if (!Buffer || *BufferLength < Result) {
    *BufferLength = Result;
    return EFI_BUFFER_TOO_SMALL;
  }
  MemZero(Buffer, Result);
  MemCopy(Buffer, Copy, Copied);
  *BufferLength = Result;
  return EFI_SUCCESS;
}
