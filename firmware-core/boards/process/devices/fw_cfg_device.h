// The process board's fw_cfg: numbered items and named files behind the selector port 0x510 and the data port
// 0x511, as the host presents them (signature "QEMU", no DMA). The item bytes stay the caller's; register with
//
//   ProcessPortsRegister({0x510, 2, &FwCfg, ProcessFwCfgRead, ProcessFwCfgWrite});
#pragma once

#include "uefi/base.h"

constexpr UINTN PROCESS_FW_CFG_MAX_ITEMS = 32;

struct PROCESS_FW_CFG_ITEM {
  UINT16 Key;
  const UINT8* Data;
  UINT32 Size;
  CHAR8 Name[56];  // empty for a numbered item
};

struct PROCESS_FW_CFG {
  PROCESS_FW_CFG_ITEM Items[PROCESS_FW_CFG_MAX_ITEMS];
  UINTN Count;
  UINT16 Selected;
  UINT32 Position;
  UINT8 Directory[4 + 64 * PROCESS_FW_CFG_MAX_ITEMS];
  UINT8 Fixed[8];  // the signature and the interface id
};

// Signature and interface id items present, nothing else.
void ProcessFwCfgInit(PROCESS_FW_CFG* FwCfg);
// FALSE when the device is full.
bool ProcessFwCfgAddItem(PROCESS_FW_CFG* FwCfg, UINT16 Key, const void* Data, UINT32 Size);
// Files get keys from 0x20 on and appear in the directory (item 0x19) in the order added.
bool ProcessFwCfgAddFile(PROCESS_FW_CFG* FwCfg, const CHAR8* Name, const void* Data, UINT32 Size);
UINT32 ProcessFwCfgRead(void* Context, UINT16 Port, UINT8 Width);
void ProcessFwCfgWrite(void* Context, UINT16 Port, UINT8 Width, UINT32 Value);
