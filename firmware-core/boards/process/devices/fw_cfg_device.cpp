// The process board's fw_cfg device.
#include "firmware-core/boards/process/devices/fw_cfg_device.h"

#include <cstring>

namespace {

constexpr UINT16 SELECTOR_PORT = 0x510;
constexpr UINT16 DIRECTORY_KEY = 0x19;
constexpr UINT16 FIRST_FILE_KEY = 0x20;

// Directory numbers are big-endian, so 0x1234 in two bytes is stored as 12 34.
void PutBigEndian(UINT8* At, UINT32 Value, UINTN Bytes) {
  for (UINTN Index = 0; Index < Bytes; Index++) At[Index] = UINT8(Value >> (8 * (Bytes - 1 - Index)));
}

// Rebuilt whenever a file is added, so that it always lists them all.
void BuildDirectory(PROCESS_FW_CFG* FwCfg) {
  UINT32 Files = 0;
  for (UINTN Index = 0; Index < FwCfg->Count; Index++) {
    const PROCESS_FW_CFG_ITEM& Item = FwCfg->Items[Index];
    if (Item.Name[0] == 0) continue;
    // Entries follow the 4-byte count, so the second file's entry starts at byte 68. Files counts
    // named items only and can lag behind Index.
    UINT8* Entry = FwCfg->Directory + 4 + 64 * Files++;
    std::memset(Entry, 0, 64);
    PutBigEndian(Entry, Item.Size, 4);
    PutBigEndian(Entry + 4, Item.Key, 2);
    std::memcpy(Entry + 8, Item.Name, sizeof(Item.Name));
  }
  PutBigEndian(FwCfg->Directory, Files, 4);
}

// The first item with the key wins, so a later item with the same key is not reachable.
const PROCESS_FW_CFG_ITEM* Find(const PROCESS_FW_CFG* FwCfg, UINT16 Key) {
  for (UINTN Index = 0; Index < FwCfg->Count; Index++) {
    if (FwCfg->Items[Index].Key == Key) return &FwCfg->Items[Index];
  }
  return nullptr;
}

}  // namespace

void ProcessFwCfgInit(PROCESS_FW_CFG* FwCfg) {
  std::memset(FwCfg, 0, sizeof(*FwCfg));
  // Four signature bytes, then the interface id 1 as a little-endian dword.
  std::memcpy(FwCfg->Fixed, "QEMU\x01\0\0\0", 8);
  ProcessFwCfgAddItem(FwCfg, 0x00, FwCfg->Fixed, 4);
  ProcessFwCfgAddItem(FwCfg, 0x01, FwCfg->Fixed + 4, 4);
  BuildDirectory(FwCfg);
  // Items point into Fixed and Directory of this same struct, so it must not be copied or moved
  // after this. Size 4 covers just the count, which is zero here.
  ProcessFwCfgAddItem(FwCfg, DIRECTORY_KEY, FwCfg->Directory, 4);
}

bool ProcessFwCfgAddItem(PROCESS_FW_CFG* FwCfg, UINT16 Key, const void* Data, UINT32 Size) {
  if (FwCfg->Count == PROCESS_FW_CFG_MAX_ITEMS) return false;
  PROCESS_FW_CFG_ITEM& Item = FwCfg->Items[FwCfg->Count++];
  std::memset(&Item, 0, sizeof(Item));
  Item.Key = Key;
  // Only the pointer is kept, so the data must outlive the device.
  Item.Data = static_cast<const UINT8*>(Data);
  Item.Size = Size;
  return true;
}

bool ProcessFwCfgAddFile(PROCESS_FW_CFG* FwCfg, const CHAR8* Name, const void* Data, UINT32 Size) {
  // The key depends on the number of named items so far: the third file gets 0x22, however many
  // numbered items there are.
  UINT16 Key = FIRST_FILE_KEY;
  for (UINTN Index = 0; Index < FwCfg->Count; Index++) {
    if (FwCfg->Items[Index].Name[0] != 0) Key++;
  }
  // The length test comes first, so a name that does not fit with its terminator takes no slot.
  if (std::strlen(Name) >= sizeof(PROCESS_FW_CFG_ITEM::Name) || !ProcessFwCfgAddItem(FwCfg, Key, Data, Size)) {
    return false;
  }
  // The name must be set before BuildDirectory, which skips items without one.
  std::strcpy(FwCfg->Items[FwCfg->Count - 1].Name, Name);
  BuildDirectory(FwCfg);
  for (UINTN Index = 0; Index < FwCfg->Count; Index++) {
    if (FwCfg->Items[Index].Key == DIRECTORY_KEY) {
      // The count is read back from the low two bytes of its big-endian field. With two files the
      // directory item becomes 132 bytes long.
      const UINT32 Files = UINT32(FwCfg->Directory[3]) | UINT32(FwCfg->Directory[2]) << 8;
      FwCfg->Items[Index].Size = 4 + 64 * Files;
    }
  }
  return true;
}

// Past the end of an item, and for an item that is not there, the device reads zeros.
UINT32 ProcessFwCfgRead(void* Context, UINT16 Port, UINT8 Width) {
  auto* FwCfg = static_cast<PROCESS_FW_CFG*>(Context);
  if (Port == SELECTOR_PORT) return 0;
  UINT32 Value = 0;
  const PROCESS_FW_CFG_ITEM* Item = Find(FwCfg, FwCfg->Selected);
  for (UINT8 Byte = 0; Byte < Width; Byte++) {
    const UINT8 Next = Item && FwCfg->Position < Item->Size ? Item->Data[FwCfg->Position] : 0;
    FwCfg->Position++;
    // The first byte of the item lands in the lowest bits, so one 4-byte read of the signature
    // gives 0x554D4551.
    Value |= UINT32(Next) << (8 * Byte);
  }
  return Value;
}

void ProcessFwCfgWrite(void* Context, UINT16 Port, UINT8 Width, UINT32 Value) {
  auto* FwCfg = static_cast<PROCESS_FW_CFG*>(Context);
  if (Port != SELECTOR_PORT) return;
  FwCfg->Selected = UINT16(Value);
  // Selecting an item rewinds it, even when it was already selected.
  FwCfg->Position = 0;
}
