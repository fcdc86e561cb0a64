// The DXE-side PCD client.
#include "libraries/dxe-services/pcd_client.h"

#include "foundation/services/services.h"

namespace {
PCD_TOKEN_PROTOCOL* Cached = nullptr;
}

PCD_TOKEN_PROTOCOL* PcdClientProtocol() {
  if (Cached == nullptr && LibBootServices != nullptr) {
    void* Interface = nullptr;
    if (!EFI_ERROR(LibBootServices->LocateProtocol(&PCD_TOKEN_PROTOCOL_GUID, nullptr, &Interface))) {
      Cached = static_cast<PCD_TOKEN_PROTOCOL*>(Interface);
    }
  }
  return Cached;
}

UINT16 PcdClientGetU16(UINTN TokenNumber) {
  PCD_TOKEN_PROTOCOL* Pcd = PcdClientProtocol();
  return Pcd != nullptr ? Pcd->Get16(TokenNumber) : 0;
}

UINT32 PcdClientGetU32(UINTN TokenNumber) {
  PCD_TOKEN_PROTOCOL* Pcd = PcdClientProtocol();
  return Pcd != nullptr ? Pcd->Get32(TokenNumber) : 0;
}

BOOLEAN PcdClientGetBool(UINTN TokenNumber) {
  PCD_TOKEN_PROTOCOL* Pcd = PcdClientProtocol();
  return Pcd != nullptr ? Pcd->GetBool(TokenNumber) : FALSE;
}

EFI_STATUS PcdClientSetU32(UINTN TokenNumber, UINT32 Value) {
  PCD_TOKEN_PROTOCOL* Pcd = PcdClientProtocol();
  return Pcd != nullptr ? Pcd->Set32(TokenNumber, Value) : EFI_NOT_FOUND;
}

UINT64 PcdClientSetU64(UINTN TokenNumber, UINT64 Value) {
  if (PCD_TOKEN_PROTOCOL* Pcd = PcdClientProtocol()) Pcd->Set64(TokenNumber, Value);
  return Value;
}

EFI_STATUS PcdClientSetBool(UINTN TokenNumber, BOOLEAN Value) {
  PCD_TOKEN_PROTOCOL* Pcd = PcdClientProtocol();
  return Pcd != nullptr ? Pcd->SetBool(TokenNumber, Value) : EFI_NOT_FOUND;
}
