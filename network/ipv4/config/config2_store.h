// The configuration protocol's data items and their stored form: one NV+BS variable per NIC, named with its MAC
// text, holding a checksum, a table of records and their data packed from the end of the variable backwards.
#pragma once

#include "libraries/net/key_map.h"
#include "uefi/network/ip4_config2.h"

struct IP4_CONFIG2_STATE;

using IP4_CONFIG2_SET_DATA = EFI_STATUS (*)(IP4_CONFIG2_STATE* State, UINTN DataSize, void* Data);
using IP4_CONFIG2_GET_DATA = EFI_STATUS (*)(IP4_CONFIG2_STATE* State, UINTN* DataSize, void* Data);

constexpr UINTN IP4_CONFIG2_ITEM_COUNT = 5;
constexpr UINT8 IP4_CONFIG2_ATTR_FIXED_SIZE = 0x01;  // the data lives in the state record itself
constexpr UINT8 IP4_CONFIG2_ATTR_VOLATILE = 0x02;    // never stored

struct IP4_CONFIG2_ITEM_SLOT {
  IP4_CONFIG2_SET_DATA SetData;  // NULL: read-only
  IP4_CONFIG2_GET_DATA GetData;  // NULL: a plain copy of the data
  EFI_STATUS Status;             // success: holds data; EFI_NOT_FOUND: none; EFI_NOT_READY: being applied
  UINT8 Attribute;
  NET_KEY_MAP EventMap;  // keys are the registered events
  void* Data;
  UINTN DataSize;
};

#pragma pack(push, 1)
struct IP4_CONFIG2_STORED_RECORD {
  UINT16 Offset;
  UINT16 Reserved;
  UINT32 DataSize;
  UINT32 DataType;
};
#pragma pack(pop)
static_assert(sizeof(IP4_CONFIG2_STORED_RECORD) == 12);

// Fills the items from the variable. A variable that cannot be read, fails its checksum or whose record table
// does not fit is deleted, and the result is EFI_NOT_FOUND. Records of unknown types, of the wrong size for a
// fixed item, with data outside the variable, or with a policy other than static or DHCP are skipped.
EFI_STATUS Ip4Cfg2LoadVariable(const CHAR16* MacString, IP4_CONFIG2_ITEM_SLOT* Items);
// Writes every item that is not volatile and holds data, in type order.
EFI_STATUS Ip4Cfg2SaveVariable(const CHAR16* MacString, const IP4_CONFIG2_ITEM_SLOT* Items);
