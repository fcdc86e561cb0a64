// Variable files: a shell variable behind the file interface. Write appends text to the variable, Read returns
// its whole value, Close drops the last line end.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "shell/core/environment/environment_store.h"
#include "shell/core/files/shell_files.h"

namespace {

struct VAR_FILE {
  EFI_FILE_PROTOCOL Protocol;
  CHAR16 Name[1];  // the variable's name, terminated, runs on past the record
};

const CHAR16* NameOf(EFI_FILE_PROTOCOL* This) { return reinterpret_cast<VAR_FILE*>(This)->Name; }

EFI_STATUS GetValue(const CHAR16* Name, UINT32* Attributes, UINTN* Size, void* Value) {
  return LibRuntimeServices->GetVariable(Name, &SHELL_ENV_VARIABLE_GUID, Attributes, Size, Value);
}

EFI_STATUS SetValue(const CHAR16* Name, UINT32 Attributes, UINTN Size, const void* Value) {
  return LibRuntimeServices->SetVariable(Name, &SHELL_ENV_VARIABLE_GUID, Attributes, Size, Value);
}

// The value in a zero-filled pool block with Spare more bytes; *Size is the value's size. A missing variable
// gives EFI_NOT_FOUND and an empty block.
EFI_STATUS ReadValue(const CHAR16* Name, UINTN Spare, PoolPtr<UINT8>& Value, UINTN* Size, UINT32* Attributes) {
  *Size = 0;
  EFI_STATUS Status = GetValue(Name, Attributes, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_NOT_FOUND && Status != EFI_SUCCESS) return Status;
  if (Status != EFI_BUFFER_TOO_SMALL) *Size = 0;
  Value.Reset(static_cast<UINT8*>(PoolAllocZeroed(*Size + Spare)));
  if (!Value) return EFI_OUT_OF_RESOURCES;
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  return GetValue(Name, Attributes, Size, Value.Get());
}

EFI_STATUS EFIAPI VarFileRead(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  if (!BufferSize) return EFI_INVALID_PARAMETER;
  return GetValue(NameOf(This), nullptr, BufferSize, Buffer);
}

// The text goes after the value's last character; the result is always stored with its terminator. Only a
// missing variable is created: one that cannot be read is left alone.
EFI_STATUS EFIAPI VarFileWriteVolatile(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const void* Buffer) {
  if (!BufferSize || (!Buffer && *BufferSize)) return EFI_INVALID_PARAMETER;
  const UINTN Added = *BufferSize;
  PoolPtr<UINT8> Value;
  UINTN Size;
  UINT32 Attributes;
  const EFI_STATUS Read = ReadValue(NameOf(This), Added + 3, Value, &Size, &Attributes);
  if (EFI_ERROR(Read) && Read != EFI_NOT_FOUND) return Read;
  auto* Text = reinterpret_cast<CHAR16*>(Value.Get());
  UINTN End = Size / sizeof(CHAR16);
  while (End > 0 && Text[End - 1] == 0) --End;
  MemCopy(Text + End, Buffer, Added);
  const UINTN Length = StrLenBounded(Text, (End * sizeof(CHAR16) + Added + 1) / sizeof(CHAR16));
  return SetValue(NameOf(This), SHELL_ENV_VOLATILE, (Length + 1) * sizeof(CHAR16), Text);
}

// The text goes after the value's whole data.
EFI_STATUS EFIAPI VarFileWriteNonVolatile(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const void* Buffer) {
  if (!BufferSize || (!Buffer && *BufferSize)) return EFI_INVALID_PARAMETER;
  PoolPtr<UINT8> Value;
  UINTN Size;
  UINT32 Attributes;
  const EFI_STATUS Read = ReadValue(NameOf(This), *BufferSize, Value, &Size, &Attributes);
  if (EFI_ERROR(Read) && Read != EFI_NOT_FOUND) return Read;
  MemCopy(Value.Get() + Size, Buffer, *BufferSize);
  return SetValue(NameOf(This), SHELL_ENV_NON_VOLATILE, Size + *BufferSize, Value.Get());
}

// Drops one trailing CR LF of a value longer than the line end alone.
EFI_STATUS EFIAPI VarFileClose(EFI_FILE_PROTOCOL* This) {
  PoolPtr<EFI_FILE_PROTOCOL> Handle(This);
  PoolPtr<UINT8> Value;
  UINTN Size;
  UINT32 Attributes = 0;
  const EFI_STATUS Read = ReadValue(NameOf(This), 2, Value, &Size, &Attributes);
  if (EFI_ERROR(Read)) return Read;
  auto* Text = reinterpret_cast<CHAR16*>(Value.Get());
  UINTN Length = StrLenBounded(Text, (Size + 1) / sizeof(CHAR16));
  if ((Length + 1) * sizeof(CHAR16) <= 6 || Text[Length - 2] != u'\r' || Text[Length - 1] != u'\n') return Read;
  Length -= 2;
  Text[Length] = 0;
  const UINT32 Kept = Attributes & SHELL_ENV_NON_VOLATILE ? Attributes & SHELL_ENV_NON_VOLATILE : SHELL_ENV_VOLATILE;
  return SetValue(NameOf(This), Kept, (Length + 1) * sizeof(CHAR16), Text);
}

EFI_STATUS EFIAPI VarFileDelete(EFI_FILE_PROTOCOL* This) {
  const EFI_STATUS Status = SetValue(NameOf(This), 0, 0, nullptr);
  PoolFree(This);
  return Status;
}

}  // namespace

EFI_FILE_PROTOCOL* VarFileCreate(const CHAR16* Name) {
  if (!Name) return nullptr;
  const UINTN NameBytes = StrByteSize(Name);
  auto* File = static_cast<VAR_FILE*>(PoolAllocZeroed(offsetof(VAR_FILE, Name) + NameBytes));
  if (!File) return nullptr;
  MemCopy(File->Name, Name, NameBytes);
  File->Protocol = {
      .Revision = EFI_FILE_PROTOCOL_REVISION,
      .Open = ConFileOpenNotFound,
      .Close = VarFileClose,
      .Delete = VarFileDelete,
      .Read = VarFileRead,
      .Write = ShellEnvIsVolatile(Name) ? VarFileWriteVolatile : VarFileWriteNonVolatile,
      .GetPosition = ConFileGetPositionUnsupported,
      .SetPosition = ConFileSetPositionUnsupported,
      .GetInfo = ConFileGetInfoUnsupported,
      .SetInfo = ConFileSetInfoUnsupported,
      .Flush = ConFileSuccess,
  };
  return &File->Protocol;
}
