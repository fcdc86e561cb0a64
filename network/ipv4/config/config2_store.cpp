// Reading and writing the per-NIC IPv4 settings variable.
#include "network/ipv4/config/config2_store.h"

#include "foundation/byte_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "libraries/net/packet_buffer.h"

namespace {

constexpr UINT32 STORED_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINTN STORED_HEADER = 4;

BOOLEAN IsStored(const IP4_CONFIG2_ITEM_SLOT& Item) {
  return !(Item.Attribute & IP4_CONFIG2_ATTR_VOLATILE) && !EFI_ERROR(Item.Status);
}

void DeleteVariable(const CHAR16* MacString) {
  LibRuntimeServices->SetVariable(MacString, &EFI_IP4_CONFIG2_PROTOCOL_GUID, STORED_ATTRIBUTES, 0, nullptr);
}

// Applies one record whose data lies inside the variable.
void LoadRecord(IP4_CONFIG2_ITEM_SLOT* Items, const IP4_CONFIG2_STORED_RECORD& Record, const UINT8* Bytes) {
  if (Record.DataType == Ip4Config2DataTypeInterfaceInfo || Record.DataType >= IP4_CONFIG2_ITEM_COUNT) return;
  if (Record.DataType == Ip4Config2DataTypePolicy &&
      (Record.DataSize != sizeof(UINT32) || MemReadUnaligned32(Bytes) >= Ip4Config2PolicyMax))
    return;
  IP4_CONFIG2_ITEM_SLOT& Item = Items[Record.DataType];
  if (Item.Attribute & IP4_CONFIG2_ATTR_FIXED_SIZE) {
    if (Item.DataSize != Record.DataSize) return;
  } else {
    void* Copy = PoolAlloc(Record.DataSize == 0 ? 1 : Record.DataSize);
    if (!Copy) return;
    if (Item.Data) PoolFree(Item.Data);
    Item.Data = Copy;
  }
  MemCopy(Item.Data, Bytes, Record.DataSize);
  Item.DataSize = Record.DataSize;
  Item.Status = EFI_SUCCESS;
}

}  // namespace

EFI_STATUS Ip4Cfg2LoadVariable(const CHAR16* MacString, IP4_CONFIG2_ITEM_SLOT* Items) {
  UINTN Size = 0;
  EFI_STATUS Status =
      LibRuntimeServices->GetVariable(MacString, &EFI_IP4_CONFIG2_PROTOCOL_GUID, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(PoolAlloc(Size)));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  Status = LibRuntimeServices->GetVariable(MacString, &EFI_IP4_CONFIG2_PROTOCOL_GUID, nullptr, &Size, Bytes.Get());

  ByteReader Reader(Bytes.Get(), Size);
  Reader.Take<UINT16>();
  const UINT16 Count = Reader.Take<UINT16>();
  // A record table that does not fit is as untrustworthy as a bad checksum.
  if (EFI_ERROR(Status) || Size < STORED_HEADER || Size > 0xFFFFFFFFu ||
      NetChecksumBytes(Bytes.Get(), UINT32(Size)) != 0xFFFF || STORED_HEADER + UINTN(Count) * 12 > Size) {
    DeleteVariable(MacString);
    return EFI_NOT_FOUND;
  }
  for (UINT16 Index = 0; Index < Count; ++Index) {
    const auto Record = Reader.Take<IP4_CONFIG2_STORED_RECORD>();
    if (Reader.Overran()) break;
    if (UINTN(Record.Offset) + Record.DataSize > Size) continue;
    LoadRecord(Items, Record, Bytes.Get() + Record.Offset);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Ip4Cfg2SaveVariable(const CHAR16* MacString, const IP4_CONFIG2_ITEM_SLOT* Items) {
  UINTN Size = STORED_HEADER;
  UINT16 Count = 0;
  for (UINTN Type = 0; Type < IP4_CONFIG2_ITEM_COUNT; ++Type) {
    if (!IsStored(Items[Type])) continue;
    Size += sizeof(IP4_CONFIG2_STORED_RECORD) + Items[Type].DataSize;
    ++Count;
  }
  // Record offsets are 16 bits wide.
  if (Size > 0xFFFF) return EFI_BAD_BUFFER_SIZE;
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(PoolAllocZeroed(Size)));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;

  MemWriteUnaligned16(Bytes.Get() + 2, Count);
  UINT8* Record = Bytes.Get() + STORED_HEADER;
  UINTN DataEnd = Size;
  for (UINTN Type = 0; Type < IP4_CONFIG2_ITEM_COUNT; ++Type) {
    const IP4_CONFIG2_ITEM_SLOT& Item = Items[Type];
    if (!IsStored(Item)) continue;
    DataEnd -= Item.DataSize;
    const IP4_CONFIG2_STORED_RECORD Stored = {
        .Offset = UINT16(DataEnd), .Reserved = 0, .DataSize = UINT32(Item.DataSize), .DataType = UINT32(Type)};
    MemCopy(Record, &Stored, sizeof(Stored));
    Record += sizeof(Stored);
    MemCopy(Bytes.Get() + DataEnd, Item.Data, Item.DataSize);
  }
  MemWriteUnaligned16(Bytes.Get(), UINT16(~NetChecksumBytes(Bytes.Get(), UINT32(Size))));
  return LibRuntimeServices->SetVariable(MacString, &EFI_IP4_CONFIG2_PROTOCOL_GUID, STORED_ATTRIBUTES, Size,
                                         Bytes.Get());
}
