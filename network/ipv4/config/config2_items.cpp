// DNS servers, gateways and the manual address's shape.
#include "network/ipv4/config/config2_items.h"

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "libraries/net/ip4_address.h"

namespace {

UINT32 HostOrder(const UINT8* Bytes) {
  return UINT32(Bytes[0]) << 24 | UINT32(Bytes[1]) << 16 | UINT32(Bytes[2]) << 8 | Bytes[3];
}

UINT32 AddressAt(const void* Data, UINTN Index) { return HostOrder(static_cast<const UINT8*>(Data) + 4 * Index); }

// Every address a usable host and none twice.
EFI_STATUS CheckHostList(UINTN Count, const void* Data) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINT32 Address = AddressAt(Data, Index);
    if (!NetAddrIsUnicast(Address, 0)) return EFI_INVALID_PARAMETER;
    for (UINTN Earlier = 0; Earlier < Index; ++Earlier)
      if (AddressAt(Data, Earlier) == Address) return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

BOOLEAN Holds(const IP4_CONFIG2_ITEM_SLOT* Item, UINT32 Address) {
  if (EFI_ERROR(Item->Status)) return FALSE;
  for (UINTN Index = 0; Index < Item->DataSize / 4; ++Index)
    if (AddressAt(Item->Data, Index) == Address) return TRUE;
  return FALSE;
}

// Stores a copy of Data, reusing the old buffer when the size is the same.
EFI_STATUS Store(IP4_CONFIG2_ITEM_SLOT* Item, UINTN DataSize, const void* Data) {
  if (!Item->Data || Item->DataSize != DataSize) {
    void* Fresh = PoolAlloc(DataSize);
    if (!Fresh) return EFI_OUT_OF_RESOURCES;
    if (Item->Data) PoolFree(Item->Data);
    Item->Data = Fresh;
  }
  MemCopy(Item->Data, Data, DataSize);
  Item->DataSize = DataSize;
  Item->Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS Ip4Cfg2SetDnsList(IP4_CONFIG2_ITEM_SLOT* Dns, UINTN DataSize, const void* Data) {
  if (DataSize == 0 || DataSize % 4 != 0) return EFI_BAD_BUFFER_SIZE;
  const UINTN Count = DataSize / 4;
  if (EFI_ERROR(CheckHostList(Count, Data))) return EFI_INVALID_PARAMETER;
  BOOLEAN AllKnown = !EFI_ERROR(Dns->Status) && Dns->DataSize == DataSize;
  for (UINTN Index = 0; AllKnown && Index < Count; ++Index) AllKnown = Holds(Dns, AddressAt(Data, Index));
  if (AllKnown) return EFI_ABORTED;
  return Store(Dns, DataSize, Data);
}

EFI_STATUS Ip4Cfg2SetGateways(IP4_CONFIG2_ITEM_SLOT* Gateway, UINT32 Policy, IP4_ROUTE_AREA* DefaultRoutes,
                              UINTN DataSize, const void* Data) {
  if (DataSize == 0 || DataSize % 4 != 0) return EFI_BAD_BUFFER_SIZE;
  if (Policy != Ip4Config2PolicyStatic) return EFI_WRITE_PROTECTED;
  if (EFI_ERROR(CheckHostList(DataSize / 4, Data))) return EFI_INVALID_PARAMETER;
  // Allocated before any route changes, so that a lack of memory changes nothing.
  void* Fresh = nullptr;
  if (!Gateway->Data || Gateway->DataSize != DataSize) {
    Fresh = PoolAlloc(DataSize);
    if (!Fresh) return EFI_OUT_OF_RESOURCES;
  }
  if (DefaultRoutes && Gateway->Data && !EFI_ERROR(Gateway->Status)) {
    for (UINTN Index = 0; Index < Gateway->DataSize / 4; ++Index)
      Ip4RouteDelete(DefaultRoutes, 0, 0, AddressAt(Gateway->Data, Index));
  }
  if (DefaultRoutes) {
    for (UINTN Index = 0; Index < DataSize / 4; ++Index) Ip4RouteAdd(DefaultRoutes, 0, 0, AddressAt(Data, Index));
  }
  if (Fresh) {
    if (Gateway->Data) PoolFree(Gateway->Data);
    Gateway->Data = Fresh;
  }
  MemCopy(Gateway->Data, Data, DataSize);
  Gateway->DataSize = DataSize;
  Gateway->Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

void Ip4Cfg2AddGatewayRoutes(const IP4_CONFIG2_ITEM_SLOT* Gateway, IP4_ROUTE_AREA* DefaultRoutes) {
  if (!DefaultRoutes || EFI_ERROR(Gateway->Status)) return;
  for (UINTN Index = 0; Index < Gateway->DataSize / 4; ++Index)
    Ip4RouteAdd(DefaultRoutes, 0, 0, AddressAt(Gateway->Data, Index));
}

EFI_STATUS Ip4Cfg2CheckManualAddress(UINTN DataSize, const void* Data) {
  if (DataSize == 0 || DataSize % sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) != 0) return EFI_BAD_BUFFER_SIZE;
  const UINT32 Mask = AddressAt(Data, 1);
  return NetAddrMaskToPrefix(Mask) > 32 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
