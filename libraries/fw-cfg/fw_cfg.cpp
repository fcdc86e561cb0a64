// Access to the host's fw_cfg device through its two I/O ports.
#include "libraries/fw-cfg/fw_cfg.h"

#include "foundation/machine/math64.h"
#include "foundation/machine/seam.h"
#include "foundation/memory/memory.h"
#include "libraries/base-additions/ascii_strings.h"
#include "libraries/base-additions/bytes.h"
#include "libraries/processor/port_access.h"

BOOLEAN FwCfgAvailableFlag = FALSE;

namespace {
constexpr CHAR8 SYSTEM_STATES_FILE[] = "etc/system-states";
constexpr UINTN SYSTEM_STATES_SIZE = 6;  // one byte for each of S0 to S5
constexpr UINTN S3_STATE = 3;
constexpr UINT8 STATE_ENABLED = 0x80;

template <typename T>
T ReadValue() {
  T Value = 0;
  FwCfgRead(sizeof(Value), &Value);
  return Value;
}
}  // namespace

EFI_STATUS EFIAPI FwCfgProbe(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // Present while probing, so that the two reads reach the ports.
  FwCfgAvailableFlag = TRUE;
  FwCfgSelect(FW_CFG_ITEM_SIGNATURE);
  const UINT32 Signature = FwCfgReadU32();
  FwCfgSelect(FW_CFG_ITEM_INTERFACE_ID);
  const UINT32 InterfaceId = FwCfgReadU32();
  FwCfgAvailableFlag = Signature == FW_CFG_SIGNATURE && InterfaceId != 0;
  return EFI_SUCCESS;
}

BOOLEAN FwCfgIsAvailable() { return FwCfgAvailableFlag; }

void FwCfgSelect(FW_CFG_ITEM Item) { SeamIoWrite16(FW_CFG_SELECTOR_PORT, UINT16(Item)); }

void FwCfgReadFifo(UINTN Size, void* Buffer) { IoPortReadFifo8(FW_CFG_DATA_PORT, Size, Buffer); }

void FwCfgRead(UINTN Size, void* Buffer) {
  if (FwCfgAvailableFlag) {
    FwCfgReadFifo(Size, Buffer);
  } else {
    MemZero(Buffer, Size);
  }
}

UINT16 FwCfgReadU16() { return ReadValue<UINT16>(); }
UINT32 FwCfgReadU32() { return ReadValue<UINT32>(); }
UINT64 FwCfgReadU64() { return ReadValue<UINT64>(); }

EFI_STATUS FwCfgLookupFile(const CHAR8* Name, UINT32* Item, UINTN* Size) {
  if (!FwCfgAvailableFlag) return EFI_UNSUPPORTED;
  FwCfgSelect(FW_CFG_ITEM_FILE_DIR);
  const UINT32 Count = MathSwapBytes32(FwCfgReadU32());
  for (UINT32 Index = 0; Index < Count; Index++) {
    const UINT32 FileSize = FwCfgReadU32();
    const UINT16 Select = FwCfgReadU16();
    FwCfgReadU16();
    // The host may fill all 56 name bytes: the extra byte ends the name in any case.
    CHAR8 FileName[sizeof(FW_CFG_FILE::Name) + 1];
    FwCfgReadFifo(sizeof(FW_CFG_FILE::Name), FileName);
    FileName[sizeof(FW_CFG_FILE::Name)] = 0;
    if (AsciiStrCompare(Name, FileName) == 0) {
      *Item = MathSwapBytes16(Select);
      *Size = MathSwapBytes32(FileSize);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

BOOLEAN FwCfgS3Supported() {
  UINT32 Item;
  UINTN Size;
  if (FwCfgLookupFile(SYSTEM_STATES_FILE, &Item, &Size) != EFI_SUCCESS || Size != SYSTEM_STATES_SIZE) return FALSE;
  UINT8 States[SYSTEM_STATES_SIZE];
  FwCfgSelect(Item);
  FwCfgRead(sizeof(States), States);
  return (States[S3_STATE] & STATE_ENABLED) != 0;
}
