// The boot services of the libraries' tests.
#include "libraries/support/fake_boot_services.h"

#include <cstdlib>
#include <cstring>

#include "foundation/services/services.h"

// The tests are an image of their own: debug-only code on.
extern const UINT8 DEBUG_FEATURE_BYTE = 0x2F;

namespace {
FakeBootServices* Installed = nullptr;

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void** Buffer) {
  FakeBootServices& Services = FakeBootServices::Current();
  if (Services.AllocationsBeforeFailure == 0) return EFI_OUT_OF_RESOURCES;
  if (Services.AllocationsBeforeFailure > 0) Services.AllocationsBeforeFailure--;
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  Services.Blocks.insert(*Buffer);
  Services.PoolTypes.push_back(Type);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(void* Buffer) {
  FakeBootServices& Services = FakeBootServices::Current();
  if (Services.Blocks.erase(Buffer) == 0) return EFI_INVALID_PARAMETER;
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) {
  FakeBootServices& Services = FakeBootServices::Current();
  const EFI_TPL Old = Services.Tpl;
  Services.Tpl = NewTpl;
  Services.Raises++;
  return Old;
}

void EFIAPI RestoreTPL(EFI_TPL OldTpl) { FakeBootServices::Current().Tpl = OldTpl; }

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, void* Registration, void** Interface) {
  auto& Protocols = FakeBootServices::Current().Protocols;
  auto Found = Protocols.find(*Protocol);
  if (Found == Protocols.end()) return EFI_NOT_FOUND;
  *Interface = Found->second;
  return EFI_SUCCESS;
}
}  // namespace

bool FakeBootServices::GuidLess::operator()(const EFI_GUID& A, const EFI_GUID& B) const {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) < 0;
}

FakeBootServices::FakeBootServices() {
  Table.AllocatePool = AllocatePool;
  Table.FreePool = FreePool;
  Table.RaiseTPL = RaiseTPL;
  Table.RestoreTPL = RestoreTPL;
  Table.LocateProtocol = LocateProtocol;
  System.Hdr.Revision = (2 << 16) | 70;
  System.BootServices = &Table;
  System.RuntimeServices = &Runtime;
  Installed = this;
  LibBootServices = &Table;
  LibRuntimeServices = &Runtime;
  LibSystemTable = &System;
}

FakeBootServices::~FakeBootServices() {
  for (void* Block : Blocks) std::free(Block);
  Installed = nullptr;
  LibBootServices = nullptr;
  LibRuntimeServices = nullptr;
  LibSystemTable = nullptr;
}

FakeBootServices& FakeBootServices::Current() { return *Installed; }
