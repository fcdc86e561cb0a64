// The handle that opening ">i" gives: a view of the shell's standard input as it is at each call. Closing or
// deleting the view frees only the view, so the console, file or pipe behind StdIn stays open for its owner.
#include "foundation/memory/memory.h"
#include "shell/core/protocol/protocol_internal.h"

namespace {

EFI_FILE_PROTOCOL* Live() { return ShellCore.OwnParameters ? ShellCore.OwnParameters->StdIn : nullptr; }

EFI_STATUS EFIAPI ViewOpen(EFI_FILE_PROTOCOL*, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName, UINT64 OpenMode,
                           UINT64 Attributes) {
  EFI_FILE_PROTOCOL* In = Live();
  return In ? In->Open(In, NewHandle, FileName, OpenMode, Attributes) : EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI ViewClose(EFI_FILE_PROTOCOL* This) {
  PoolFree(This);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ViewDelete(EFI_FILE_PROTOCOL* This) {
  PoolFree(This);
  return EFI_WARN_DELETE_FAILURE;
}
EFI_STATUS EFIAPI ViewRead(EFI_FILE_PROTOCOL*, UINTN* BufferSize, void* Buffer) {
  EFI_FILE_PROTOCOL* In = Live();
  return In ? In->Read(In, BufferSize, Buffer) : EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI ViewWrite(EFI_FILE_PROTOCOL*, UINTN* BufferSize, const void* Buffer) {
  EFI_FILE_PROTOCOL* In = Live();
  return In ? In->Write(In, BufferSize, Buffer) : EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI ViewGetPosition(EFI_FILE_PROTOCOL*, UINT64* Position) {
  EFI_FILE_PROTOCOL* In = Live();
  return In ? In->GetPosition(In, Position) : EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI ViewSetPosition(EFI_FILE_PROTOCOL*, UINT64 Position) {
  EFI_FILE_PROTOCOL* In = Live();
  return In ? In->SetPosition(In, Position) : EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI ViewGetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID* Type, UINTN* BufferSize, void* Buffer) {
  EFI_FILE_PROTOCOL* In = Live();
  return In ? In->GetInfo(In, Type, BufferSize, Buffer) : EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI ViewSetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID* Type, UINTN BufferSize, const void* Buffer) {
  EFI_FILE_PROTOCOL* In = Live();
  return In ? In->SetInfo(In, Type, BufferSize, Buffer) : EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI ViewFlush(EFI_FILE_PROTOCOL*) {
  EFI_FILE_PROTOCOL* In = Live();
  return In ? In->Flush(In) : EFI_DEVICE_ERROR;
}

constexpr EFI_FILE_PROTOCOL VIEW_TEMPLATE = {
    .Revision = EFI_FILE_PROTOCOL_REVISION,
    .Open = ViewOpen,
    .Close = ViewClose,
    .Delete = ViewDelete,
    .Read = ViewRead,
    .Write = ViewWrite,
    .GetPosition = ViewGetPosition,
    .SetPosition = ViewSetPosition,
    .GetInfo = ViewGetInfo,
    .SetInfo = ViewSetInfo,
    .Flush = ViewFlush,
};

}  // namespace

// A new view for the caller to close; NULL when memory runs out.
EFI_FILE_PROTOCOL* ShellStdInViewCreate() {
  return static_cast<EFI_FILE_PROTOCOL*>(PoolAllocCopy(sizeof(VIEW_TEMPLATE), &VIEW_TEMPLATE));
}
