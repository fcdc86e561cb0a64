// The early phase's PCD client.
#include "libraries/pei-platform/pei_platform.h"

PCD_TOKEN_PPI* PcdEarlyClientLocate() {
  EFI_PEI_PPI_DESCRIPTOR* Descriptor = nullptr;
  void* Ppi = nullptr;
  if (EFI_ERROR(PeiSvcLocatePpi(&PCD_TOKEN_PPI_GUID, 0, &Descriptor, &Ppi))) return nullptr;
  return static_cast<PCD_TOKEN_PPI*>(Ppi);
}

UINT16 PcdEarlyClientSet16(UINTN TokenNumber, UINT16 Value) {
  if (PCD_TOKEN_PPI* Pcd = PcdEarlyClientLocate()) Pcd->Set16(TokenNumber, Value);
  return Value;
}

UINT64 PcdEarlyClientSet64(UINTN TokenNumber, UINT64 Value) {
  if (PCD_TOKEN_PPI* Pcd = PcdEarlyClientLocate()) Pcd->Set64(TokenNumber, Value);
  return Value;
}

BOOLEAN PcdEarlyClientSetBool(UINTN TokenNumber, BOOLEAN Value) {
  if (PCD_TOKEN_PPI* Pcd = PcdEarlyClientLocate()) Pcd->SetBool(TokenNumber, Value);
  return Value;
}

BOOLEAN PcdEarlyClientGetBool(UINTN TokenNumber) {
  PCD_TOKEN_PPI* Pcd = PcdEarlyClientLocate();
  return Pcd != nullptr ? Pcd->GetBool(TokenNumber) : FALSE;
}
