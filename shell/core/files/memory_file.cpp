// Memory files, which carry a pipe's data from one command to the next, and wrappers that store a redirected
// stream's UCS-2 text as ASCII bytes in the file below them.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "shell/core/files/shell_files.h"

namespace {

struct MEM_FILE {
  EFI_FILE_PROTOCOL Protocol;
  UINT8* Buffer;  // NULL until the first write
  UINT64 Position;
  UINT64 BufferSize;  // allocated
  UINT64 End;         // bytes written: what a reader gets
  BOOLEAN Unicode;
};

struct WRAP_FILE {
  EFI_FILE_PROTOCOL Protocol;
  BOOLEAN Unicode;
  EFI_FILE_PROTOCOL* Inner;
};

MEM_FILE* MemOf(EFI_FILE_PROTOCOL* This) { return reinterpret_cast<MEM_FILE*>(This); }
WRAP_FILE* WrapOf(EFI_FILE_PROTOCOL* This) { return reinterpret_cast<WRAP_FILE*>(This); }

// Converts at most BufferSize / 2 characters of UCS-2 text into a new zero-terminated ASCII block.
CHAR8* Narrowed(UINTN BufferSize, const void* Buffer, UINTN* Length) {
  const UINTN Characters = StrLenBounded(static_cast<const CHAR16*>(Buffer), BufferSize / sizeof(CHAR16));
  auto* Text = static_cast<CHAR8*>(PoolAllocZeroed(Characters + 1));
  if (!Text) return nullptr;
  FormatSPrintAscii(Text, Characters + 1, "%.*S", UINTN(Characters), Buffer);
  *Length = AsciiStrLength(Text);
  return Text;
}

// Room for Needed bytes from the position on; the block at least doubles so that a pipe does not regrow on
// every write.
EFI_STATUS MemMakeRoom(MEM_FILE* File, UINT64 Needed) {
  if (File->Position + Needed <= File->BufferSize) return EFI_SUCCESS;
  UINT64 Size = File->BufferSize + Needed + 10;
  if (Size < File->BufferSize * 2) Size = File->BufferSize * 2;
  auto* Grown = static_cast<UINT8*>(PoolRealloc(File->BufferSize, Size, File->Buffer));
  if (!Grown) return EFI_OUT_OF_RESOURCES;
  File->Buffer = Grown;
  File->BufferSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileWrite(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const void* Buffer) {
  if (!BufferSize || (!Buffer && *BufferSize)) return EFI_INVALID_PARAMETER;
  MEM_FILE* File = MemOf(This);
  if (File->Unicode) {
    TRY(MemMakeRoom(File, *BufferSize));
    MemCopy(File->Buffer + File->Position, Buffer, *BufferSize);
    File->Position += *BufferSize;
  } else {
    // The terminator is stored but not counted: the next write overwrites it, so the data stays one text.
    UINTN Length;
    PoolPtr<CHAR8> Text(Narrowed(*BufferSize, Buffer, &Length));
    if (!Text) return EFI_OUT_OF_RESOURCES;
    TRY(MemMakeRoom(File, Length + 1));
    MemCopy(File->Buffer + File->Position, Text.Get(), Length + 1);
    File->Position += Length;
  }
  if (File->Position > File->End) File->End = File->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileRead(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  if (!BufferSize) return EFI_INVALID_PARAMETER;
  MEM_FILE* File = MemOf(This);
  const UINT64 Left = File->Position < File->End ? File->End - File->Position : 0;
  if (*BufferSize > Left) *BufferSize = UINTN(Left);
  if (*BufferSize == 0) return EFI_SUCCESS;
  if (!Buffer) return EFI_INVALID_PARAMETER;
  MemCopy(Buffer, File->Buffer + File->Position, *BufferSize);
  File->Position += *BufferSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileGetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
  if (!Position) return EFI_INVALID_PARAMETER;
  *Position = MemOf(This)->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileSetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
  MEM_FILE* File = MemOf(This);
  if (Position > File->End) return EFI_INVALID_PARAMETER;
  File->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileClose(EFI_FILE_PROTOCOL* This) {
  PoolFree(MemOf(This)->Buffer);
  PoolFree(This);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WrapOpen(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName,
                           UINT64 OpenMode, UINT64 Attributes) {
  EFI_FILE_PROTOCOL* Inner = WrapOf(This)->Inner;
  return Inner->Open(Inner, NewHandle, FileName, OpenMode, Attributes);
}

EFI_STATUS EFIAPI WrapClose(EFI_FILE_PROTOCOL* This) {
  EFI_FILE_PROTOCOL* Inner = WrapOf(This)->Inner;
  PoolFree(This);
  return Inner->Close(Inner);
}

EFI_STATUS EFIAPI WrapDelete(EFI_FILE_PROTOCOL* This) {
  EFI_FILE_PROTOCOL* Inner = WrapOf(This)->Inner;
  PoolFree(This);
  return Inner->Delete(Inner);
}

EFI_STATUS EFIAPI WrapRead(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  WRAP_FILE* File = WrapOf(This);
  if (File->Unicode) return File->Inner->Read(File->Inner, BufferSize, Buffer);
  if (!BufferSize) return EFI_INVALID_PARAMETER;
  UINTN Bytes = *BufferSize / sizeof(CHAR16);
  PoolPtr<CHAR8> Narrow(static_cast<CHAR8*>(PoolAllocZeroed(Bytes + 1)));
  if (!Narrow) return EFI_OUT_OF_RESOURCES;
  TRY(File->Inner->Read(File->Inner, &Bytes, Narrow.Get()));
  PoolPtr<CHAR16> Wide(static_cast<CHAR16*>(PoolAllocZeroed(*BufferSize + sizeof(CHAR16))));
  if (!Wide) return EFI_OUT_OF_RESOURCES;
  const UINTN Characters = FormatSPrint(Wide.Get(), *BufferSize + sizeof(CHAR16), u"%a", Narrow.Get());
  // A zero byte in the data would end the text early: such a file is no ASCII text.
  if (Characters != Bytes) return EFI_UNSUPPORTED;
  MemCopy(Buffer, Wide.Get(), Bytes * sizeof(CHAR16));
  *BufferSize = Bytes * sizeof(CHAR16);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WrapWrite(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const void* Buffer) {
  WRAP_FILE* File = WrapOf(This);
  if (File->Unicode) return File->Inner->Write(File->Inner, BufferSize, Buffer);
  if (!BufferSize || (!Buffer && *BufferSize)) return EFI_INVALID_PARAMETER;
  UINTN Length;
  PoolPtr<CHAR8> Text(Narrowed(*BufferSize, Buffer, &Length));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  return File->Inner->Write(File->Inner, &Length, Text.Get());
}

EFI_STATUS EFIAPI WrapGetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
  EFI_FILE_PROTOCOL* Inner = WrapOf(This)->Inner;
  return Inner->GetPosition(Inner, Position);
}

EFI_STATUS EFIAPI WrapSetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
  EFI_FILE_PROTOCOL* Inner = WrapOf(This)->Inner;
  return Inner->SetPosition(Inner, Position);
}

EFI_STATUS EFIAPI WrapGetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* BufferSize, void* Buffer) {
  EFI_FILE_PROTOCOL* Inner = WrapOf(This)->Inner;
  return Inner->GetInfo(Inner, Type, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WrapSetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN BufferSize, const void* Buffer) {
  EFI_FILE_PROTOCOL* Inner = WrapOf(This)->Inner;
  return Inner->SetInfo(Inner, Type, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WrapFlush(EFI_FILE_PROTOCOL* This) {
  EFI_FILE_PROTOCOL* Inner = WrapOf(This)->Inner;
  return Inner->Flush(Inner);
}

}  // namespace

EFI_FILE_PROTOCOL* MemFileCreate(BOOLEAN Unicode) {
  auto* File = static_cast<MEM_FILE*>(PoolAllocZeroed(sizeof(MEM_FILE)));
  if (!File) return nullptr;
  File->Protocol = {
      .Revision = EFI_FILE_PROTOCOL_REVISION,
      .Open = ConFileOpenNotFound,
      .Close = MemFileClose,
      .Delete = ConFileSuccess,
      .Read = MemFileRead,
      .Write = MemFileWrite,
      .GetPosition = MemFileGetPosition,
      .SetPosition = MemFileSetPosition,
      .GetInfo = ConFileGetInfoUnsupported,
      .SetInfo = ConFileSetInfoUnsupported,
      .Flush = ConFileSuccess,
  };
  File->Unicode = Unicode;
  return &File->Protocol;
}

EFI_FILE_PROTOCOL* WrapFileCreate(EFI_FILE_PROTOCOL* Inner, BOOLEAN Unicode) {
  if (!Inner) return nullptr;
  auto* File = static_cast<WRAP_FILE*>(PoolAllocZeroed(sizeof(WRAP_FILE)));
  if (!File) return nullptr;
  // The wrapper offers only the first revision's members: the asynchronous ones of the file below would be
  // handed the wrapper and would bypass the conversion.
  File->Protocol = {
      .Revision = EFI_FILE_PROTOCOL_REVISION,
      .Open = WrapOpen,
      .Close = WrapClose,
      .Delete = WrapDelete,
      .Read = WrapRead,
      .Write = WrapWrite,
      .GetPosition = WrapGetPosition,
      .SetPosition = WrapSetPosition,
      .GetInfo = WrapGetInfo,
      .SetInfo = WrapSetInfo,
      .Flush = WrapFlush,
  };
  File->Unicode = Unicode;
  File->Inner = Inner;
  return &File->Protocol;
}
