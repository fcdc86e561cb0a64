// fw_cfg's DMA interface: the table loader's write-pointer command tells the host where a blob was placed, which the
// port interface cannot do, and the host's tables are read in one transfer each. Through the data port every
// byte is a separate I/O exit, and the tables run to a hundred KiB.
#include "firmware-core/tables/tables.h"
#include "foundation/defer.h"
#include "foundation/machine/seam.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "libraries/base-additions/bytes.h"
#include "libraries/fw-cfg/fw_cfg.h"

namespace {
constexpr UINT16 DMA_ADDRESS_HIGH_PORT = 0x514;
constexpr UINT16 DMA_ADDRESS_LOW_PORT = 0x518;  // writing the low half starts the transfer
constexpr UINT32 INTERFACE_DMA = 0x2;
constexpr UINT32 DMA_ERROR = 0x01, DMA_READ = 0x02, DMA_SKIP = 0x04, DMA_SELECT = 0x08, DMA_WRITE = 0x10;
// The host finishes a transfer before the port write returns; the bound only keeps a broken host from hanging us.
constexpr UINTN DMA_POLLS = 1000000;

// Big-endian on the wire; must lie in memory the host can reach.
struct FW_CFG_DMA_ACCESS {
  UINT32 Control;
  UINT32 Length;
  UINT64 Address;
};
static_assert(sizeof(FW_CFG_DMA_ACCESS) == 16);

UINT64 SwapBytes64(UINT64 Value) {
  return UINT64(MathSwapBytes32(UINT32(Value))) << 32 | MathSwapBytes32(UINT32(Value >> 32));
}

EFI_STATUS Transfer(FW_CFG_DMA_ACCESS* Access, UINT32 Control, UINT32 Length, const void* Data) {
  Access->Control = MathSwapBytes32(Control);
  Access->Length = MathSwapBytes32(Length);
  Access->Address = SwapBytes64(reinterpret_cast<UINTN>(Data));
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  const UINT64 Where = reinterpret_cast<UINTN>(Access);
  SeamIoWrite32(DMA_ADDRESS_HIGH_PORT, MathSwapBytes32(UINT32(Where >> 32)));
  SeamIoWrite32(DMA_ADDRESS_LOW_PORT, MathSwapBytes32(UINT32(Where)));
  for (UINTN Poll = 0; Poll < DMA_POLLS; Poll++) {
    const UINT32 Now = MathSwapBytes32(__atomic_load_n(&Access->Control, __ATOMIC_SEQ_CST));
    if (Now & DMA_ERROR) return EFI_DEVICE_ERROR;
    if (Now == 0) return EFI_SUCCESS;
    SeamPause();
  }
  return EFI_TIMEOUT;
}

bool DmaOffered() {
  if (!FwCfgIsAvailable()) return false;
  FwCfgSelect(FW_CFG_ITEM_INTERFACE_ID);
  return (FwCfgReadU32() & INTERFACE_DMA) != 0;
}
}  // namespace

EFI_STATUS FwCfgDmaWrite(UINT16 Item, UINT32 Offset, const void* Data, UINT32 Size) {
  if (!DmaOffered()) return EFI_UNSUPPORTED;
  // Both the request and the bytes come from pool, which the host reaches by physical address.
  auto* Access = static_cast<FW_CFG_DMA_ACCESS*>(PoolAllocZeroed(sizeof(FW_CFG_DMA_ACCESS) + Size));
  if (!Access) return EFI_OUT_OF_RESOURCES;
  Defer Free([&] { PoolFree(Access); });
  UINT8* Bytes = reinterpret_cast<UINT8*>(Access + 1);
  MemCopy(Bytes, Data, Size);
  const EFI_STATUS Status = Transfer(Access, UINT32(Item) << 16 | DMA_SELECT | DMA_SKIP, Offset, nullptr);
  if (EFI_ERROR(Status)) return Status;
  return Transfer(Access, DMA_WRITE, Size, Bytes);
}

void FwCfgReadItem(UINT16 Item, void* Data, UINT32 Size) {
  // The request lies on the stack, which the host reaches by physical address as it does pool.
  FW_CFG_DMA_ACCESS Access;
  if (DmaOffered() && !EFI_ERROR(Transfer(&Access, UINT32(Item) << 16 | DMA_SELECT | DMA_READ, Size, Data))) return;
  FwCfgSelect(Item);
  FwCfgRead(Size, Data);
}
