// The string and variable helpers that the members of the shell protocol share.
#include "foundation/memory/memory.h"
#include "shell/core/protocol/protocol_internal.h"

CHAR16* ShellProtoStrJoin(std::initializer_list<const CHAR16*> Parts) {
  UINTN Characters = 1;
  for (const CHAR16* Part : Parts) Characters += Part ? StrLength(Part) : 0;
  auto* Joined = static_cast<CHAR16*>(PoolAllocZeroed(Characters * sizeof(CHAR16)));
  if (!Joined) return nullptr;
  for (const CHAR16* Part : Parts) {
    if (Part) StrAppendSafe(Joined, Characters, Part);
  }
  return Joined;
}

EFI_STATUS ShellProtoReadVariable(const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes, CHAR16** Value) {
  *Value = nullptr;
  UINTN Size = 0;
  UINT32 Found = 0;
  EFI_STATUS Status = ShellProtoRt()->GetVariable(Name, Vendor, &Found, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  // Rounded up to whole characters, and one more for the terminator.
  const UINTN Room = ((Size + 1) & ~UINTN(1)) + sizeof(CHAR16);
  PoolPtr<CHAR16> Data(static_cast<CHAR16*>(PoolAllocZeroed(Room)));
  if (!Data) return EFI_OUT_OF_RESOURCES;
  UINTN Read = Room - sizeof(CHAR16);
  TRY(ShellProtoRt()->GetVariable(Name, Vendor, &Found, &Read, Data.Get()));
  if (Attributes) *Attributes = Found;
  *Value = Data.Release();
  return EFI_SUCCESS;
}

const CHAR16* ShellProtoFindColon(const CHAR16* Text) {
  for (; Text && *Text; ++Text) {
    if (*Text == u':') return Text;
  }
  return nullptr;
}

CHAR16* ShellProtoAbsolutePath(const CHAR16* Path) {
  const CHAR16* Cwd = ShellProtoGetCurDir(nullptr);
  if (!Cwd) return nullptr;
  PoolPtr<CHAR16> Base(ShellProtoStrCopy(Cwd));
  if (!Base) return nullptr;
  if (*Path == u'\\') {
    while (StrPathCutLastItem(Base.Get())) {
    }
    ++Path;
  }
  const UINTN Length = StrLength(Base.Get());
  const BOOLEAN Separated = Length && Base[Length - 1] == u'\\';
  return ShellProtoStrJoin({Base.Get(), Separated ? nullptr : u"\\", Path});
}
