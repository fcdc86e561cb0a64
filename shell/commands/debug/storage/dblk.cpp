// dblk: consecutive blocks of a mapped block device, read through its Block I/O and shown as a hex dump.
#include "debug1_strings.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/commands/debug/profile/debug1_profile.h"
#include "uefi/storage/block_io.h"

namespace {
constexpr UINT64 MOST_BLOCKS = 0x10;

constexpr SHELL_COMMAND_SPEC DBLK = {
    .Name = u"dblk", .Profile = &DEBUG1, .MinArguments = 1, .MaxArguments = 3, .UsesCollation = TRUE};

// A hexadecimal number, or Default when the word is absent. FALSE (with the message) for one that is not.
bool Number(const SHELL_COMMAND& Command, UINTN Position, UINT64 Default, UINT64* Value) {
  const CHAR16* Word = Command.Argument(Position);
  *Value = Default;
  if (!Word) return true;
  if (!ShellLibIsValidNumber(Word, TRUE, FALSE) || EFI_ERROR(ShellLibStrToU64(Word, Value, TRUE, FALSE))) {
    Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Word);
    return false;
  }
  return true;
}

// A buffer that meets the medium's alignment, freed with its block.
struct ALIGNED_BUFFER {
  void* Block = nullptr;
  UINT8* Data = nullptr;
  ~ALIGNED_BUFFER() { PoolFree(Block); }
  bool Allocate(UINTN Size, UINT32 IoAlign) {
    const UINTN Align = IoAlign > 1 ? IoAlign : 1;
    Block = PoolAllocZeroed(Size + Align - 1);
    if (!Block) return false;
    Data = reinterpret_cast<UINT8*>((UINTN(Block) + Align - 1) / Align * Align);
    return true;
  }
};
}  // namespace

SHELL_STATUS DblkDisplayBlocks(const SHELL_COMMAND& Command, const EFI_DEVICE_PATH_PROTOCOL* Path, UINT64 Lba,
                               UINT8 Blocks) {
  auto* Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
  EFI_HANDLE Device = nullptr;
  if (EFI_ERROR(LibBootServices->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &Remaining, &Device)))
    return SHELL_NOT_FOUND;
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  if (EFI_ERROR(LibBootServices->OpenProtocol(Device, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&BlockIo),
                                              LibImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return SHELL_NOT_FOUND;
  }
  const UINT32 Size = BlockIo->Media->BlockSize * Blocks;
  SHELL_STATUS Status = SHELL_SUCCESS;
  ALIGNED_BUFFER Buffer;
  if (Size == 0)
    ShellLibPrintf(-1, -1, u"  BlockSize: 0x%08x, BlockCount: 0x%08x\r\n", BlockIo->Media->BlockSize, Blocks);
  // Without a buffer nothing is read: a size of 0 or no memory is a failed read.
  if (Size != 0 && Buffer.Allocate(Size, BlockIo->Media->IoAlign) &&
      !EFI_ERROR(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, Size, Buffer.Data))) {
    Command.Say(STR_GEN_BLOCK_INFO, Lba, Size, BlockIo);
    Debug1HexDump(2, 0, Size, Buffer.Data);
  } else {
    Status = Command.Complain(SHELL_DEVICE_ERROR, STR_GEN_READ_FAIL, u"BlockIo");
  }
  LibBootServices->CloseProtocol(Device, &EFI_BLOCK_IO_PROTOCOL_GUID, LibImageHandle, nullptr);
  return Status;
}

SHELL_STATUS EFIAPI CmdDblk(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(DBLK);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  const CHAR16* Name = Command.Argument(1);
  UINT64 Lba, Blocks;
  if (!Number(Command, 2, 0, &Lba) || !Number(Command, 3, 1, &Blocks)) return SHELL_INVALID_PARAMETER;
  if (Blocks == 0) return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Command.Argument(3));
  if (Blocks > MOST_BLOCKS) Blocks = MOST_BLOCKS;

  const EFI_DEVICE_PATH_PROTOCOL* Path = ShellLibShellProtocol->GetDevicePathFromMap(Name);
  if (!Path) return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Name);
  auto* Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
  EFI_HANDLE Device = nullptr;
  if (LibBootServices->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &Remaining, &Device) == EFI_NOT_FOUND)
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_MAP_PROTOCOL, Name, u"BlockIo");
  return DblkDisplayBlocks(Command, ShellLibShellProtocol->GetDevicePathFromMap(Name), Lba, UINT8(Blocks));
}
